// The pour plan: hand-worked cases, the rule every plan keeps (fed back through the mixing
// calculation), and its optimality against searches that share nothing with the solver: exact
// integer arithmetic over every grid point for up to four bottles, and for fifty bottles of a few
// kinds the same search over how much of each kind, with a knapsack over the bottles of each kind
// for a given volume.

#include "calculator/mixing.h"
#include "calculator/pour_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <functional>
#include <limits>
#include <numeric>
#include <optional>
#include <random>
#include <tuple>
#include <vector>

using namespace mixtrel::calculator;

namespace {

TLiquidBase bottle(int ml, double pg, double vg, double nicotine, double peg400 = 0, double h2o = 0)
{
    return TLiquidBase{"", ml, pg, vg, peg400, h2o, nicotine};
}

// A mixer's shelf of rests: 30 ml 0 mg 50/50, 12 ml 18 mg 30/70, 7 ml 3 mg VG, a 10 ml 20 mg shot.
const std::vector<TLiquidBase> kShelf{bottle(30, 50, 50, 0), bottle(12, 30, 70, 18), bottle(7, 0, 100, 3),
                                      bottle(10, 50, 50, 20)};

const PourTolerance kExact{0, 0};

PourPlan planOf(const PourAnswer& answer)
{
    const auto* plan = std::get_if<PourPlan>(&answer);
    if (plan == nullptr)
        throw std::logic_error("no plan: " + std::to_string(static_cast<int>(std::get<Unreachable>(answer).why)));
    return *plan;
}

Unreachable refusalOf(const PourAnswer& answer)
{
    const auto* refusal = std::get_if<Unreachable>(&answer);
    if (refusal == nullptr)
        throw std::logic_error("a plan where none was expected");
    return *refusal;
}

long long pouredTenths(const PourPlan& plan)
{
    return std::accumulate(plan.tenths.begin(), plan.tenths.end(), 0LL);
}

// What every plan must be, checked with the program's mixing calculation: within the tolerance,
// no bottle poured beyond what it holds, the pours and the scale readings adding up.
void expectKeepsTheRule(const std::vector<TLiquidBase>& bottles, const PourTarget& target,
                        const PourTolerance& tolerance, const PourPlan& plan)
{
    ASSERT_EQ(plan.tenths.size(), bottles.size());
    double reading = 0;
    std::size_t next = 0;
    for (std::size_t i = 0; i < bottles.size(); ++i) {
        EXPECT_GE(plan.tenths[i], 0);
        EXPECT_LE(plan.tenths[i], bottles[i].Size * 10) << "bottle " << i;
        if (plan.tenths[i] == 0)
            continue;
        if (target.nicotine == 0) {
            EXPECT_EQ(bottles[i].Nikotin, 0) << "nicotine poured into a mix without it";
        }
        ASSERT_LT(next, plan.pours.size());
        const Pour& pour = plan.pours[next++];
        EXPECT_EQ(pour.bottle, static_cast<int>(i)); // list order
        EXPECT_EQ(pour.tenths, plan.tenths[i]);
        TLiquidBase part = bottles[i];
        part.Size = plan.tenths[i];
        EXPECT_NEAR(pour.grams, weightInGrams(part) / 10, 1e-12);
        reading += pour.grams;
        EXPECT_NEAR(pour.scaleReading, reading, 1e-9);
    }
    EXPECT_EQ(next, plan.pours.size());

    std::vector<TLiquidBase> poured;
    for (std::size_t i = 0; i < bottles.size(); ++i) {
        if (plan.tenths[i] > 0) {
            poured.push_back(bottles[i]);
            poured.back().Size = plan.tenths[i];
        }
    }
    ASSERT_FALSE(poured.empty());
    const TLiquidBase mix = mixBases(poured);
    EXPECT_DOUBLE_EQ(plan.mix.ml, mix.Size / 10.0);
    EXPECT_DOUBLE_EQ(plan.mix.nicotine, mix.Nikotin);
    EXPECT_DOUBLE_EQ(plan.mix.vg, mix.VG);
    EXPECT_DOUBLE_EQ(plan.mix.pg, mix.PG);
    EXPECT_DOUBLE_EQ(plan.mix.peg400, mix.PEG400);
    EXPECT_DOUBLE_EQ(plan.mix.h2o, mix.H2O);
    EXPECT_NEAR(plan.mix.grams, reading, 1e-9);
    // A billionth for the doubles' own rounding; exact figures never need it.
    EXPECT_LE(std::abs(mix.Nikotin - target.nicotine), tolerance.nicotine + 1e-9);
    if (target.vg) {
        EXPECT_LE(std::abs(mix.VG - *target.vg), tolerance.percent + 1e-9);
    }
    if (target.pg) {
        EXPECT_LE(std::abs(mix.PG - *target.pg), tolerance.percent + 1e-9);
    }
    if (target.volume) {
        EXPECT_EQ(mix.Size, std::llround(*target.volume * 10));
    }
}

// ---- Hand-worked cases ----

struct PlanCase {
    const char* name;
    std::vector<TLiquidBase> bottles;
    PourTarget target;
    PourTolerance tolerance;
    std::vector<int> tenths; // the plan, worked out by hand
    friend void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }
};

class HandWorkedPlans : public testing::TestWithParam<PlanCase> { };

TEST_P(HandWorkedPlans, AreFound)
{
    const PlanCase& c = GetParam();
    const PourPlan plan = planOf(planPour(c.bottles, c.target, c.tolerance));
    EXPECT_EQ(plan.tenths, c.tenths);
    expectKeepsTheRule(c.bottles, c.target, c.tolerance, plan);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HandWorkedPlans,
    testing::Values(
        // 30 ml at 0 mg take 6 ml at 18 mg: 108 mg in 36 ml.
        PlanCase{"threeMgExactly", {kShelf[0], kShelf[1]}, {3, {}, {}, {}}, kExact, {300, 60}},
        // Allowed up to 3.05 mg: 18x <= 3.05 (30 + x) gives x <= 6.12, so 6.1 ml (3.04 mg).
        PlanCase{"threeMgWithinTolerance", {kShelf[0], kShelf[1]}, {3, {}, {}, {}}, {}, {300, 61}},
        // VG 70 and 3 mg exactly: a = 1.5 c and b = 0.3 c with all 7 ml of the VG: 10.5 + 2.1 + 7.
        PlanCase{"shelfAtSeventyVg", kShelf, {3, 70, {}, {}}, kExact, {105, 21, 70, 0}},
        PlanCase{"oneBottleIsTheTarget", {bottle(20, 50, 50, 6)}, {6, 50, 50, {}}, kExact, {200}},
        PlanCase{"oneBottleAmongOthersIsTheTarget",
                 {bottle(20, 30, 70, 12), bottle(15, 50, 50, 6), bottle(20, 100, 0, 0)},
                 {6, 50, 50, 15},
                 kExact,
                 {0, 150, 0}},
        // Three rests of one base, 35 ml wanted: two bottles do it; of the pairs the smaller rests
        // (30 and 7, not 30 and 12), and the 7 ml emptied.
        PlanCase{"identicalBottlesSmallestRestEmptied",
                 {bottle(30, 50, 50, 3), bottle(12, 50, 50, 3), bottle(7, 50, 50, 3)},
                 {3, 50, {}, 35},
                 kExact,
                 {280, 0, 70}},
        // 8.5 ml from rests of 2, 4, 5 and 8 ml: no one bottle holds it, and of the pairs that do,
        // 2 + 8 and 4 + 5 have the same sum of ranks (1 + 4, 2 + 3); pouring the most from the
        // smaller of each, 4 + 4.5 weighs 2 * 40 + 3 * 45 = 215 against 1 * 20 + 4 * 65 = 280.
        PlanCase{"pairsOfEqualRanksByTheirPours",
                 {bottle(2, 50, 50, 3), bottle(4, 50, 50, 3), bottle(5, 50, 50, 3), bottle(8, 50, 50, 3)},
                 {3, 50, {}, 8.5},
                 kExact,
                 {0, 40, 45, 0}},
        // All three identical rests poured when the most is asked.
        PlanCase{"identicalBottlesAllPoured",
                 {bottle(30, 50, 50, 3), bottle(12, 50, 50, 3), bottle(7, 50, 50, 3)},
                 {3, 50, {}, {}},
                 {},
                 {300, 120, 70}},
        // No trace of nicotine when none is asked, however wide the tolerance.
        PlanCase{"zeroMgLeavesNicotineOut",
                 {bottle(100, 50, 50, 0), bottle(12, 30, 70, 18)},
                 {0, {}, {}, {}},
                 {1, 0.5},
                 {1000, 0}},
        // PEG400 and water come along: PG 40 / PEG400 10 / H2O 10 with pure VG to 60 % VG... 20 ml
        // of the first, all 10 ml... VG = (20*40 + 10*100) / 30 = 60.
        PlanCase{"pegAndWaterComeAlong",
                 {bottle(20, 40, 40, 0, 10, 10), bottle(10, 0, 100, 0)},
                 {0, 60, {}, {}},
                 kExact,
                 {200, 100}},
        // The add dialog takes PG 120 / VG -20: 10 ml of it and 10 ml of pure VG give VG 40.
        PlanCase{"negativePercentages",
                 {bottle(10, 120, -20, 0), bottle(10, 0, 100, 0)},
                 {0, 40, 60, {}},
                 kExact,
                 {100, 100}},
        // VG 50 +-0.2 from 10 ml of 50/50 and pure VG: 500 + 100 x <= 50.2 (10 + x) gives
        // x <= 0.04 ml, under the 0.1 ml a plan pours, so the VG is left out.
        PlanCase{"pourUnderATenthLeftOut",
                 {bottle(10, 50, 50, 0), bottle(10, 0, 100, 0)},
                 {0, 50, {}, {}},
                 {0, 0.2},
                 {100, 0}}));

// Within the default tolerance: 11 + 2.2 + 7 gives (2.2 * 18 + 7 * 3) / 20.2 = 3 mg/ml and
// (11 * 50 + 2.2 * 70 + 700) / 20.2 = 69.5 % VG; the exhaustive search below finds nothing more.
TEST(PourPlan, TheShelfAtThreeMgAndSeventyVgPoursMoreWithinTheTolerance)
{
    const PourTarget target{3, 70, {}, {}};
    const PourPlan tolerant = planOf(planPour(kShelf, target));
    expectKeepsTheRule(kShelf, target, {}, tolerant);
    EXPECT_EQ(tolerant.tenths, (std::vector<int>{110, 22, 70, 0}));
    EXPECT_EQ(pouredTenths(planOf(planPour(kShelf, target, kExact))), 196);
}

// ---- When the target cannot be made ----

TEST(PourPlan, AnUnreachableTargetIsExplained)
{
    // The 18 mg bottle brings more VG than 50 %: at 50 % VG the two give 0 mg, and every mix
    // with nicotine has more VG.
    const std::vector<TLiquidBase> two{kShelf[0], kShelf[1]};
    const PourTarget target{3, 50, {}, {}};
    const Unreachable why = refusalOf(planPour(two, target));
    EXPECT_EQ(why.why, Unreachable::Why::Composition);
    ASSERT_TRUE(why.nicotineAtVg);
    EXPECT_NEAR(why.nicotineAtVg->low, 0, 1e-9);
    // VG 50.5 at most: 50 + 20 s <= 50.5 gives s = 1/40 of the 18 mg bottle, 0.45 mg.
    EXPECT_NEAR(why.nicotineAtVg->high, 0.45, 1e-9);
    ASSERT_TRUE(why.vgAtNicotine);
    // 3 -+ 0.05 mg is s = 2.95/18 to 3.05/18 of the 18 mg bottle: VG 50 + 20 s.
    EXPECT_NEAR(why.vgAtNicotine->low, 50 + 20 * 2.95 / 18, 1e-9);
    EXPECT_NEAR(why.vgAtNicotine->high, 50 + 20 * 3.05 / 18, 1e-9);
    // More nicotine and less VG than the nearest mix, which lies on the line between the two.
    EXPECT_EQ(why.nicotineSide, 1);
    EXPECT_EQ(why.vgSide, -1);
    EXPECT_NEAR(why.nearest.vg, 50 + 20 * why.nearest.nicotine / 18, 1e-6);
    EXPECT_LT(why.nearest.nicotine, 3);
    EXPECT_GT(why.nearest.vg, 50);
    // Pure PG thins the VG; a 20 mg shot of 50/50 brings nicotine without VG.
    EXPECT_NE(std::find(why.stockFixes.begin(), why.stockFixes.end(), StockBottle::PurePg), why.stockFixes.end());
    EXPECT_NE(std::find(why.stockFixes.begin(), why.stockFixes.end(), StockBottle::Shot20), why.stockFixes.end());
    EXPECT_EQ(std::find(why.stockFixes.begin(), why.stockFixes.end(), StockBottle::PureVg), why.stockFixes.end());
}

// Whatever the explanation offers must work: with the example bottle, or any stock bottle it
// names, on the shelf, a plan exists; a stock bottle it leaves out must not be able to help.
TEST(PourPlan, WhatWouldHelpDoesHelp)
{
    std::mt19937 random(23);
    int explained = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<TLiquidBase> bottles;
        const int count = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < count; ++i) {
            const double vg = static_cast<double>(random() % 101);
            const double pg = static_cast<double>(random() % static_cast<unsigned>(101 - vg));
            bottles.push_back(bottle(1 + static_cast<int>(random() % 40), pg, vg, (random() % 5) * 4.5,
                                     100 - vg - pg));
        }
        PourTarget target{static_cast<double>(random() % 13), static_cast<double>(random() % 101), {}, {}};
        if (random() % 2)
            target.pg = static_cast<double>(random() % static_cast<unsigned>(101 - *target.vg));
        const PourAnswer answer = planPour(bottles, target);
        const auto* why = std::get_if<Unreachable>(&answer);
        if (why == nullptr || why->why != Unreachable::Why::Composition)
            continue;
        ++explained;
        // With the bottle on the shelf the target can be mixed: a plan, or at worst one that
        // small rests cannot pour to 0.1 ml. Composition, not amount, is the question.
        const auto helps = [&](const TLiquidBase& extra) {
            std::vector<TLiquidBase> more = bottles;
            more.push_back(extra);
            more.back().Size = 50000;
            const PourAnswer again = planPour(more, target);
            const auto* still = std::get_if<Unreachable>(&again);
            return still == nullptr || still->why == Unreachable::Why::Grid;
        };
        if (why->example) {
            const Composition& e = *why->example;
            EXPECT_TRUE(helps(bottle(1, e.pg, e.vg, e.nicotine, 0, 100 - e.vg - e.pg))) << "round " << round;
            EXPECT_GE(e.nicotine, 0);
            EXPECT_GE(e.vg, 0);
            EXPECT_GE(e.pg, 0);
            EXPECT_LE(e.vg + e.pg, 100);
            // On the named side of the target, or within its tolerance where no side is named.
            const auto goesTheWay = [&](double value, double aim, double allowed, int side) {
                return side != 0 ? (value - aim) * side > 0 : std::abs(value - aim) <= allowed + 1e-9;
            };
            if (target.nicotine != 0) {
                EXPECT_TRUE(goesTheWay(e.nicotine, target.nicotine, 0.05, why->nicotineSide)) << "round " << round;
            } else {
                EXPECT_EQ(e.nicotine, 0);
            }
            EXPECT_TRUE(goesTheWay(e.vg, *target.vg, 0.5, why->vgSide)) << "round " << round;
            if (target.pg) {
                EXPECT_TRUE(goesTheWay(e.pg, *target.pg, 0.5, why->pgSide)) << "round " << round;
            } else {
                EXPECT_EQ(e.pg, 100 - e.vg); // made up to a PG/VG base
            }
        }
        for (const StockBottle kind : {StockBottle::PurePg, StockBottle::PureVg, StockBottle::Base5050,
                                       StockBottle::Base3070, StockBottle::Shot20, StockBottle::Water}) {
            const bool named = std::find(why->stockFixes.begin(), why->stockFixes.end(), kind) != why->stockFixes.end();
            EXPECT_EQ(named, helps(stockBottle(kind))) << "round " << round << " stock " << static_cast<int>(kind);
        }
    }
    EXPECT_GT(explained, 50);
}

TEST(PourPlan, AVolumeAboveTheMostNamesTheMost)
{
    const Unreachable why = refusalOf(planPour(kShelf, {3, {}, {}, 200}, kExact));
    EXPECT_EQ(why.why, Unreachable::Why::Volume);
    // The most it names is what the plan for the most pours, and that much can be asked for.
    const PourPlan most = planOf(planPour(kShelf, {3, {}, {}, {}}, kExact));
    EXPECT_DOUBLE_EQ(why.mostMl, static_cast<double>(pouredTenths(most)) / 10);
    const PourPlan atMost = planOf(planPour(kShelf, {3, {}, {}, why.mostMl}, kExact));
    EXPECT_EQ(pouredTenths(atMost), pouredTenths(most));
}

PourPlanError::Kind errorOf(const std::function<void()>& plan)
{
    try {
        plan();
    } catch (const PourPlanError& e) {
        return e.kind();
    }
    throw std::logic_error("no PourPlanError");
}

TEST(PourPlan, EdgesOfTheList)
{
    using Kind = PourPlanError::Kind;
    EXPECT_EQ(refusalOf(planPour(std::vector<TLiquidBase>{}, {3, {}, {}, {}})).why, Unreachable::Why::NoBottles);
    // Nothing in any bottle, whatever the target: a reason of its own.
    for (const double nicotine : {0.0, 3.0}) {
        EXPECT_EQ(refusalOf(planPour(std::vector{bottle(0, 50, 50, 0), bottle(-5, 30, 70, 0)}, {nicotine, {}, {}, {}})).why,
                  Unreachable::Why::EmptyBottles);
    }
    // Every bottle that holds any has nicotine and none is asked; the empty one does not count.
    EXPECT_EQ(refusalOf(planPour(std::vector{kShelf[1], kShelf[3], bottle(0, 50, 50, 0)}, {0, {}, {}, {}})).why,
              Unreachable::Why::NicotineInAll);
    // A single bottle that is not the target.
    EXPECT_EQ(refusalOf(planPour(std::vector{kShelf[1]}, {3, {}, {}, {}})).why, Unreachable::Why::Composition);
    // 0.2 mg in 10 ml needs 0.02 ml of the 100 mg bottle: not on the 0.1 ml grid.
    EXPECT_EQ(refusalOf(planPour(std::vector{bottle(10, 50, 50, 0), bottle(10, 50, 50, 100)}, {0.2, {}, {}, 10}, {0.05, 0.5})).why,
              Unreachable::Why::Grid);
    for (const double tooLittle : {0.0, 0.04, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_EQ(errorOf([&] { planPour(kShelf, {3, {}, {}, tooLittle}); }), Kind::VolumeTooSmall) << tooLittle;
    }
    EXPECT_EQ(pouredTenths(planOf(planPour(kShelf, {3, {}, {}, 0.05}))), 1); // rounds to a tenth
    // An amount beyond all the bottles hold, however large, names the most they make.
    for (const double huge : {60.0, 1e19, 1e300}) {
        const Unreachable why = refusalOf(planPour(kShelf, {3, {}, {}, huge}, kExact));
        EXPECT_EQ(why.why, Unreachable::Why::Volume) << huge;
        EXPECT_DOUBLE_EQ(why.mostMl, static_cast<double>(pouredTenths(planOf(planPour(kShelf, {3, {}, {}, {}}, kExact)))) / 10);
    }
    // A list too long to plan for is said so rather than worked at for minutes; so is more liquid
    // than the solver answers reliably for.
    EXPECT_EQ(errorOf([] { planPour(std::vector<TLiquidBase>(1001, bottle(1, 50, 50, 3)), {3, {}, {}, {}}); }),
              Kind::TooManyBottles);
    EXPECT_EQ(pouredTenths(planOf(planPour(std::vector<TLiquidBase>(1000, bottle(1, 50, 50, 3)), {3, {}, {}, {}}))), 10000);
    EXPECT_EQ(errorOf([] { planPour(std::vector{bottle(60000, 50, 50, 3), bottle(40001, 50, 50, 3)}, {3, {}, {}, {}}); }),
              Kind::TooMuchLiquid);
    // Bottles a 0 mg target cannot use do not count.
    EXPECT_EQ(pouredTenths(planOf(planPour(std::vector{bottle(60000, 50, 50, 0), bottle(40000, 50, 50, 0), bottle(50000, 50, 50, 3)},
                                           {0, {}, {}, {}}))),
              1000000);
}

// The time limit ends the plan: nothing left ends it before any program runs, and a shelf that
// takes longer is ended soon after the limit.
TEST(PourPlan, TheTimeLimitHoldsForTheWholePlan)
{
    using namespace std::chrono;
    EXPECT_EQ(errorOf([] { planPour(kShelf, {3, 70, {}, {}}, {}, milliseconds(0)); }), PourPlanError::Kind::TooSlow);
    EXPECT_EQ(errorOf([] { planPour(kShelf, {3, 50, {}, {}}, {}, milliseconds(0)); }), PourPlanError::Kind::TooSlow);
    // A thousand bottles take longer than 100 ms; the plan ends soon after that, with a plan cut
    // short or none. Told by the processor time this thread used, which a busy machine can only
    // make smaller: the deadline runs on the clock, so a thread kept waiting reaches it with less
    // work done.
    std::mt19937 random(1000);
    std::vector<TLiquidBase> many;
    for (int i = 0; i < 1000; ++i) {
        const double vg = static_cast<double>(random() % 11 * 10);
        many.push_back(bottle(1 + static_cast<int>(random() % 60), 100 - vg, vg, (random() % 6) * 4.0));
    }
    const auto worked = [] {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return seconds(now.tv_sec) + nanoseconds(now.tv_nsec);
    };
    const auto start = worked();
    try {
        // Within 100 ms it may have a plan that pours the amount, shown as not proven, or none.
        const PourPlan cut = planOf(planPour(many, {3, 70, {}, 500}, {}, milliseconds(100)));
        EXPECT_FALSE(cut.provenBest);
        EXPECT_EQ(pouredTenths(cut), 5000);
    } catch (const PourPlanError& e) {
        EXPECT_EQ(e.kind(), PourPlanError::Kind::TooSlow);
    }
    EXPECT_LT(worked() - start, milliseconds(300));
}

// Five hundred rests whose most GLPK cannot prove even in minutes: the plan found by then is
// shown, marked as not proven, with a bound on the most. It keeps every rule a proven plan keeps.
TEST(PourPlan, APlanCutShortKeepsTheRules)
{
    using namespace std::chrono;
    // The benchmark's third shelf: the mixer's four bottles, then rests drawn as it draws them.
    std::mt19937 random(29);
    const auto drawn = [&random](std::size_t count) {
        static const double kNicotine[] = {0, 3, 6, 12, 18, 20};
        std::vector<TLiquidBase> shelf = kShelf;
        while (shelf.size() < count) {
            const double vg = static_cast<double>(random() % 11 * 10);
            const int ml = 1 + static_cast<int>(random() % 60);
            shelf.push_back(bottle(ml, 100 - vg, vg, kNicotine[random() % 6]));
        }
        return shelf;
    };
    drawn(5);
    drawn(50);
    const std::vector<TLiquidBase> shelf = drawn(500);
    const PourTarget target{3, 70, {}, {}};
    const PourTolerance tolerance;
    // GLPK finds a first plan in about a tenth of a second here and proves none in minutes; a
    // machine too busy to find one in the time given is given more.
    std::optional<PourPlan> found;
    for (const auto limit : {seconds(2), seconds(8), seconds(30)}) {
        try {
            found = planOf(planPour(shelf, target, tolerance, limit));
            break;
        } catch (const PourPlanError& e) {
            ASSERT_EQ(e.kind(), PourPlanError::Kind::TooSlow);
        }
    }
    ASSERT_TRUE(found) << "no plan found in 30 s";
    const PourPlan& cut = *found;
    ASSERT_FALSE(cut.provenBest) << "proven in time: pick a harder shelf";
    expectKeepsTheRule(shelf, target, tolerance, cut);
    EXPECT_GE(std::llround(cut.mostPossibleMl * 10), pouredTenths(cut));
    double held = 0;
    for (const TLiquidBase& bottle : shelf)
        held += bottle.Size;
    EXPECT_LE(cut.mostPossibleMl, held);
    // A shelf solved in time says it is proven and names no bound.
    const PourPlan small = planOf(planPour(kShelf, target, tolerance, milliseconds(1000)));
    EXPECT_TRUE(small.provenBest);
    EXPECT_EQ(small.mostPossibleMl, 0);
}

// ---- Independent searches ----

// The rule in exact integers: every figure in hundredths, so that the check shares no rounding
// with the solver. A plan is k_i tenths (or hundredths) of each bottle.
struct ExactShelf {
    std::vector<long long> capacity; // in grid steps
    std::vector<long long> nicotine, vg, pg; // hundredths
    long long targetNicotine, targetVg, targetPg, nicotineTolerance, percentTolerance; // hundredths
    bool vgNamed, pgNamed;

    bool allowed(std::size_t i) const { return targetNicotine != 0 || nicotine[i] == 0; }

    // sum k_i (v_i - t) within +-e * sum k_i, for each property named.
    bool holds(const std::vector<long long>& k) const
    {
        long long total = 0, n = 0, v = 0, p = 0;
        for (std::size_t i = 0; i < k.size(); ++i) {
            if (k[i] == 0)
                continue;
            if (!allowed(i))
                return false;
            total += k[i];
            n += k[i] * (nicotine[i] - targetNicotine);
            v += k[i] * (vg[i] - targetVg);
            p += k[i] * (pg[i] - targetPg);
        }
        if (total == 0)
            return false;
        if (targetNicotine != 0 && std::llabs(n) > nicotineTolerance * total)
            return false;
        if (vgNamed && std::llabs(v) > percentTolerance * total)
            return false;
        if (pgNamed && std::llabs(p) > percentTolerance * total)
            return false;
        return true;
    }
};

long long hundredths(double value)
{
    return std::llround(value * 100);
}

ExactShelf exactShelf(const std::vector<TLiquidBase>& bottles, const PourTarget& target, const PourTolerance& tolerance,
                      int stepsPerMl)
{
    ExactShelf shelf;
    for (const TLiquidBase& b : bottles) {
        shelf.capacity.push_back(static_cast<long long>(b.Size) * stepsPerMl);
        shelf.nicotine.push_back(hundredths(b.Nikotin));
        shelf.vg.push_back(hundredths(b.VG));
        shelf.pg.push_back(hundredths(b.PG));
    }
    shelf.targetNicotine = hundredths(target.nicotine);
    shelf.targetVg = hundredths(target.vg.value_or(0));
    shelf.targetPg = hundredths(target.pg.value_or(0));
    shelf.nicotineTolerance = hundredths(tolerance.nicotine);
    shelf.percentTolerance = hundredths(tolerance.percent);
    shelf.vgNamed = target.vg.has_value();
    shelf.pgNamed = target.pg.has_value();
    return shelf;
}

long long floorDiv(long long a, long long b)
{
    const long long q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

long long ceilDiv(long long a, long long b)
{
    return -floorDiv(-a, b);
}

struct Exhaustive {
    long long most = 0;          // grid steps
    long long ways = 0;          // how many plans pour that much
    std::vector<long long> one;  // one of them
};

// The most grid steps any plan pours: every amount of all bottles but the largest, and for the
// largest the most the rows allow. Each row, sum k_i (d_i -+ e) on its side of 0, is linear in
// that amount, so its bounds follow by exact integer division.
Exhaustive exhaustiveMost(const ExactShelf& shelf)
{
    const std::size_t n = shelf.capacity.size();
    const auto last = static_cast<std::size_t>(
        std::max_element(shelf.capacity.begin(), shelf.capacity.end()) - shelf.capacity.begin());
    // Every row as sum k_i c_i <= 0.
    std::vector<std::vector<long long>> rows;
    const auto addRows = [&](const std::vector<long long>& value, long long target, bool named, long long e) {
        if (!named)
            return;
        std::vector<long long> upper, lower;
        for (std::size_t i = 0; i < n; ++i) {
            upper.push_back(value[i] - target - e);
            lower.push_back(-(value[i] - target + e));
        }
        rows.push_back(std::move(upper));
        rows.push_back(std::move(lower));
    };
    addRows(shelf.nicotine, shelf.targetNicotine, shelf.targetNicotine != 0, shelf.nicotineTolerance);
    addRows(shelf.vg, shelf.targetVg, shelf.vgNamed, shelf.percentTolerance);
    addRows(shelf.pg, shelf.targetPg, shelf.pgNamed, shelf.percentTolerance);

    std::vector<std::size_t> others;
    for (std::size_t i = 0; i < n; ++i) {
        if (i != last)
            others.push_back(i);
    }
    std::vector<long long> k(n, 0), rest(rows.size(), 0);
    long long poured = 0;
    Exhaustive best;
    const std::function<void(std::size_t)> walk = [&](std::size_t depth) {
        if (depth == others.size()) {
            long long low = 0, high = shelf.allowed(last) ? shelf.capacity[last] : 0;
            for (std::size_t r = 0; r < rows.size(); ++r) {
                const long long c = rows[r][last]; // rest + c * x <= 0
                if (c > 0)
                    high = std::min(high, floorDiv(-rest[r], c));
                else if (c < 0)
                    low = std::max(low, ceilDiv(-rest[r], c));
                else if (rest[r] > 0)
                    low = high + 1;
            }
            if (low > high || poured + high == 0 || poured + high < best.most)
                return;
            k[last] = high;
            EXPECT_TRUE(shelf.holds(k));
            if (poured + high > best.most)
                best = {poured + high, 1, k};
            else
                ++best.ways;
            k[last] = 0;
            return;
        }
        const std::size_t i = others[depth];
        const long long top = shelf.allowed(i) ? shelf.capacity[i] : 0;
        for (long long amount = 0; amount <= top; ++amount) {
            k[i] = amount;
            walk(depth + 1);
            for (std::size_t r = 0; r < rows.size(); ++r)
                rest[r] += rows[r][i];
            ++poured;
        }
        for (std::size_t r = 0; r < rows.size(); ++r)
            rest[r] -= rows[r][i] * (top + 1);
        poured -= top + 1;
        k[i] = 0;
    };
    walk(0);
    return best;
}

long long mostByExhaustion(const ExactShelf& shelf)
{
    return exhaustiveMost(shelf).most;
}

struct Ranked {
    int bottles;
    long long rankSum;
    long long weighted; // sum of rank * tenths
    friend bool operator<(const Ranked& a, const Ranked& b)
    {
        return std::tie(a.bottles, a.rankSum, a.weighted) < std::tie(b.bottles, b.rankSum, b.weighted);
    }
    friend bool operator==(const Ranked&, const Ranked&) = default;
};

std::vector<long long> ranksOf(const std::vector<TLiquidBase>& bottles, const PourTarget& target)
{
    // By rest, smallest first, equal rests in list order, over the bottles the target may use.
    std::vector<std::size_t> usable;
    for (std::size_t i = 0; i < bottles.size(); ++i) {
        if (target.nicotine != 0 || bottles[i].Nikotin == 0)
            usable.push_back(i);
    }
    std::stable_sort(usable.begin(), usable.end(), [&](std::size_t a, std::size_t b) { return bottles[a].Size < bottles[b].Size; });
    std::vector<long long> rank(bottles.size(), 0);
    for (std::size_t place = 0; place < usable.size(); ++place)
        rank[usable[place]] = static_cast<long long>(place + 1);
    return rank;
}

Ranked rankedOf(const std::vector<int>& tenths, const std::vector<long long>& rank)
{
    Ranked r{0, 0, 0};
    for (std::size_t i = 0; i < tenths.size(); ++i) {
        if (tenths[i] > 0) {
            ++r.bottles;
            r.rankSum += rank[i];
            r.weighted += rank[i] * tenths[i];
        }
    }
    return r;
}

// The best plan of exactly `total` tenths by the rule's order, over every split of it: fewest
// bottles, then the smallest rests (the sum of their ranks), then the most from the smaller ones.
std::optional<Ranked> fewestByExhaustion(const ExactShelf& shelf, long long total, const std::vector<long long>& rank)
{
    std::optional<Ranked> best;
    std::vector<long long> k(shelf.capacity.size(), 0);
    const std::function<void(std::size_t, long long)> walk = [&](std::size_t i, long long left) {
        if (i + 1 == k.size()) {
            if (left > shelf.capacity[i])
                return;
            k[i] = left;
            if (shelf.holds(k)) {
                std::vector<int> tenths(k.begin(), k.end());
                const Ranked r = rankedOf(tenths, rank);
                if (!best || r < *best)
                    best = r;
            }
            k[i] = 0;
            return;
        }
        for (long long amount = 0; amount <= std::min(left, shelf.capacity[i]); ++amount) {
            k[i] = amount;
            walk(i + 1, left - amount);
        }
        k[i] = 0;
    };
    walk(0, total);
    return best;
}

// Random shelves of two or three bottles with figures a shop sells, and targets near them.
struct RandomCase {
    std::vector<TLiquidBase> bottles;
    PourTarget target;
    PourTolerance tolerance;
};

RandomCase randomCase(std::mt19937& random, int maxMl, int maxBottles = 3, int minBottles = 2)
{
    static const double kNicotine[] = {0, 0, 3, 6, 12, 18, 20};
    static const double kNicotineTolerance[] = {0, 0.05, 0.05, 0.1, 0.3};
    static const double kPercentTolerance[] = {0, 0.5, 0.5, 1, 2};
    RandomCase c;
    const int count = minBottles + static_cast<int>(random() % static_cast<unsigned>(maxBottles - minBottles + 1));
    for (int i = 0; i < count; ++i) {
        const double vg = static_cast<double>(random() % 11 * 10);
        const double pg = random() % 3 == 0 ? 0 : 100 - vg;
        c.bottles.push_back(bottle(1 + static_cast<int>(random() % static_cast<unsigned>(maxMl)), pg, vg,
                                   kNicotine[random() % 7], 0, 100 - vg - pg));
    }
    // Mostly a mix of the bottles, rounded as a user would type it; now and then anything.
    std::vector<double> share;
    for (std::size_t i = 0; i < c.bottles.size(); ++i)
        share.push_back(static_cast<double>(random() % 5));
    const double shares = std::accumulate(share.begin(), share.end(), 0.0);
    const bool mixed = random() % 4 != 0 && shares > 0;
    const auto blend = [&](auto field) {
        double sum = 0;
        for (std::size_t i = 0; i < c.bottles.size(); ++i)
            sum += share[i] * field(c.bottles[i]);
        return sum / shares;
    };
    c.target.nicotine = mixed ? std::round(blend([](const TLiquidBase& b) { return b.Nikotin; }) * 10) / 10
                              : kNicotine[random() % 7];
    if (random() % 4 != 0)
        c.target.vg = mixed ? std::round(blend([](const TLiquidBase& b) { return b.VG; }))
                            : static_cast<double>(30 + random() % 71);
    if (random() % 3 == 0)
        c.target.pg = mixed ? std::round(blend([](const TLiquidBase& b) { return b.PG; }))
                            : static_cast<double>(random() % 71);
    c.tolerance = {kNicotineTolerance[random() % 5], kPercentTolerance[random() % 5]};
    return c;
}

// Random shelves, each planned and searched exhaustively: the plan pours what the search finds
// most, and a refusal comes only where the search finds nothing.
void expectTheMostAgreesWithExhaustion(std::uint32_t seed, int rounds, int atLeastPlanned,
                                       const std::function<RandomCase(std::mt19937&)>& draw)
{
    std::mt19937 random(seed);
    int planned = 0;
    for (int round = 0; round < rounds; ++round) {
        const RandomCase c = draw(random);
        const PourAnswer answer = planPour(c.bottles, c.target, c.tolerance);
        const long long exhaustive = mostByExhaustion(exactShelf(c.bottles, c.target, c.tolerance, 10));
        if (const auto* plan = std::get_if<PourPlan>(&answer)) {
            ++planned;
            expectKeepsTheRule(c.bottles, c.target, c.tolerance, *plan);
            EXPECT_EQ(pouredTenths(*plan), exhaustive) << "round " << round;
        } else {
            EXPECT_EQ(exhaustive, 0) << "round " << round << " why " << static_cast<int>(std::get<Unreachable>(answer).why);
        }
    }
    EXPECT_GT(planned, atLeastPlanned);
}

TEST(PourPlan, TheMostIsWhatEveryGridPointAgrees)
{
    expectTheMostAgreesWithExhaustion(2026, 400, 100, [](std::mt19937& random) { return randomCase(random, 12); });
}

TEST(PourPlan, TheMostFromFourBottlesIsWhatEveryGridPointAgrees)
{
    expectTheMostAgreesWithExhaustion(4, 150, 40, [](std::mt19937& random) { return randomCase(random, 5, 4, 4); });
}

// The mixer's shelf itself, every grid point of it: within the default tolerance and exactly, and
// with the shot's 50/50 made pure PG (which the plan does not use either way).
TEST(PourPlan, TheShelfIsWhatEveryGridPointAgrees)
{
    std::vector<TLiquidBase> pgShot = kShelf;
    pgShot[3].PG = 100;
    pgShot[3].VG = 0;
    for (const auto& shelf : {kShelf, pgShot}) {
        for (const PourTolerance& tolerance : {PourTolerance{}, kExact}) {
            const PourTarget target{3, 70, {}, {}};
            const Exhaustive exhaustive = exhaustiveMost(exactShelf(shelf, target, tolerance, 10));
            const PourPlan plan = planOf(planPour(shelf, target, tolerance));
            expectKeepsTheRule(shelf, target, tolerance, plan);
            EXPECT_EQ(pouredTenths(plan), exhaustive.most);
            EXPECT_EQ(exhaustive.ways, 1);
            EXPECT_EQ(std::vector<long long>(plan.tenths.begin(), plan.tenths.end()), exhaustive.one);
            EXPECT_EQ(exhaustive.most, tolerance.percent == 0 ? 196 : 202);
        }
    }
}

TEST(PourPlan, AGivenVolumeTakesTheFewestBottlesAndTheSmallestRests)
{
    std::mt19937 random(15);
    int planned = 0;
    for (int round = 0; round < 600; ++round) {
        // Four bottles let two pairs tie on the sum of their ranks (1 + 4 and 2 + 3).
        RandomCase c = randomCase(random, 6, 4);
        // Mostly a volume the bottles can give, now and then one beyond.
        const PourAnswer most = planPour(c.bottles, c.target, c.tolerance);
        const long long mostTenths = std::holds_alternative<PourPlan>(most) ? pouredTenths(std::get<PourPlan>(most)) : 0;
        c.target.volume = static_cast<double>(1 + random() % static_cast<unsigned long>(mostTenths + 20)) / 10;
        const long long total = std::llround(*c.target.volume * 10);
        const PourAnswer answer = planPour(c.bottles, c.target, c.tolerance);
        const auto rank = ranksOf(c.bottles, c.target);
        const auto exhaustive = fewestByExhaustion(exactShelf(c.bottles, c.target, c.tolerance, 10), total, rank);
        if (const auto* plan = std::get_if<PourPlan>(&answer)) {
            ++planned;
            expectKeepsTheRule(c.bottles, c.target, c.tolerance, *plan);
            ASSERT_TRUE(exhaustive) << "round " << round;
            EXPECT_EQ(rankedOf(plan->tenths, rank), *exhaustive) << "round " << round;
        } else {
            EXPECT_FALSE(exhaustive) << "round " << round;
        }
    }
    EXPECT_GT(planned, 150);
}

// Fifty bottles of three kinds: which bottles of a kind are poured does not change the mix, so
// the most is the most over how much of each kind, searched exhaustively.
TEST(PourPlan, FiftyBottlesOfAFewKinds)
{
    std::mt19937 random(50);
    int planned = 0;
    for (int round = 0; round < 12; ++round) {
        const TLiquidBase kinds[] = {bottle(0, 50, 50, 0), bottle(0, 30, 70, 18), bottle(0, 0, 100, 3)};
        std::vector<TLiquidBase> bottles;
        std::vector<TLiquidBase> pooled(3);
        for (int k = 0; k < 3; ++k)
            pooled[static_cast<std::size_t>(k)] = kinds[k];
        for (int i = 0; i < 50; ++i) {
            const int kind = static_cast<int>(random() % 3);
            bottles.push_back(kinds[kind]);
            bottles.back().Size = 1 + static_cast<int>(random() % 3);
            pooled[static_cast<std::size_t>(kind)].Size += bottles.back().Size;
        }
        const PourTarget target{static_cast<double>(1 + random() % 6), static_cast<double>(55 + random() % 40), {}, {}};
        const PourTolerance tolerance{0.05, 0.5};
        const PourAnswer answer = planPour(bottles, target, tolerance);
        const long long exhaustive = mostByExhaustion(exactShelf(pooled, target, tolerance, 10));
        if (const auto* plan = std::get_if<PourPlan>(&answer)) {
            ++planned;
            expectKeepsTheRule(bottles, target, tolerance, *plan);
            EXPECT_EQ(pouredTenths(*plan), exhaustive) << "round " << round;
        } else {
            EXPECT_EQ(exhaustive, 0) << "round " << round;
        }
    }
    EXPECT_GT(planned, 6);
}

TEST(PourPlan, FiftyRandomBottlesKeepTheRule)
{
    std::mt19937 random(5);
    for (int round = 0; round < 20; ++round) {
        std::vector<TLiquidBase> bottles;
        for (int i = 0; i < 50; ++i) {
            const double vg = static_cast<double>(random() % 101);
            bottles.push_back(bottle(1 + static_cast<int>(random() % 60), 100 - vg, vg, (random() % 5) * 4.5));
        }
        for (const std::optional<double> volume : {std::optional<double>{}, std::optional<double>{50}}) {
            const PourTarget target{3, 60, {}, volume};
            const PourPlan plan = planOf(planPour(bottles, target));
            expectKeepsTheRule(bottles, target, {}, plan);
        }
    }
}

// ---- What a refusal says, checked by exhaustion ----

constexpr StockBottle kStock[] = {StockBottle::PurePg, StockBottle::PureVg, StockBottle::Base5050,
                                  StockBottle::Base3070, StockBottle::Shot20, StockBottle::Water};

TLiquidBase bottleOf(const Composition& c)
{
    return bottle(1, c.pg, c.vg, c.nicotine, 0, 100 - c.vg - c.pg);
}

// Whether some plan hits the target once `extra` stands beside `bottles`, as much of it as wanted:
// it is the largest, so the search solves for its amount exactly, and the others are poured in
// steps as fine as keep the search to some hundred thousand points.
bool helpsByExhaustion(std::vector<TLiquidBase> bottles, TLiquidBase extra, const PourTarget& target,
                       const PourTolerance& tolerance)
{
    int steps = 100;
    const auto points = [&](int perMl) {
        double product = 1;
        for (const TLiquidBase& b : bottles)
            product *= b.Size * perMl + 1;
        return product;
    };
    while (steps > 10 && points(steps) > 2e5)
        steps /= 2;
    extra.Size = 10000;
    bottles.push_back(extra);
    return mostByExhaustion(exactShelf(bottles, target, tolerance, steps)) > 0;
}

// What the dialog says of a refusal, each part against the exhaustive search: the example bottle
// makes the target reachable, each stock bottle named does and each left out does not, and no
// bottle helps that lies the other way from every side named, by more than the tolerance. Returns
// how many such bottles it tried.
int expectTheExplanationHolds(const std::vector<TLiquidBase>& bottles, const PourTarget& target,
                              const PourTolerance& tolerance, const Unreachable& why, std::mt19937& random)
{
    if (why.example) {
        EXPECT_TRUE(helpsByExhaustion(bottles, bottleOf(*why.example), target, tolerance))
            << why.example->nicotine << " mg/ml, " << why.example->vg << " % VG, " << why.example->pg << " % PG";
    }
    for (const StockBottle kind : kStock) {
        if (target.nicotine == 0 && stockBottle(kind).Nikotin != 0)
            continue;
        const bool named = std::find(why.stockFixes.begin(), why.stockFixes.end(), kind) != why.stockFixes.end();
        EXPECT_EQ(helpsByExhaustion(bottles, stockBottle(kind), target, tolerance), named)
            << "stock " << static_cast<int>(kind);
    }
    struct Side {
        int side;
        double target, tolerance;
        double Composition::*field;
    };
    std::vector<Side> sides;
    if (target.nicotine != 0 && why.nicotineSide != 0)
        sides.push_back({why.nicotineSide, target.nicotine, tolerance.nicotine, &Composition::nicotine});
    if (target.vg && why.vgSide != 0)
        sides.push_back({why.vgSide, *target.vg, tolerance.percent, &Composition::vg});
    if (target.pg && why.pgSide != 0)
        sides.push_back({why.pgSide, *target.pg, tolerance.percent, &Composition::pg});
    if (sides.empty())
        return 0;
    // Strictly beyond: a bottle just at the tolerance's edge of every side can be the target itself.
    const double beyond[] = {0.01, 0.1, 0.5, 3, 30};
    int tried = 0;
    for (int trial = 0; trial < 8; ++trial) {
        Composition other{target.nicotine == 0 ? 0 : static_cast<double>(random() % 41) / 2,
                          static_cast<double>(random() % 101), 0};
        other.pg = static_cast<double>(random() % static_cast<unsigned>(101 - other.vg));
        for (const Side& side : sides) {
            // For side +1 less than target - tolerance, for -1 more than target + tolerance.
            const double bound = side.target - side.side * side.tolerance;
            other.*side.field = bound - side.side * beyond[random() % 5];
        }
        EXPECT_FALSE(helpsByExhaustion(bottles, bottleOf(other), target, tolerance))
            << other.nicotine << " mg/ml, " << other.vg << " % VG, " << other.pg << " % PG";
        ++tried;
    }
    return tried;
}

// The mix `point` is one of `bottles` (one or two of them) mixed: on the segment between them.
void expectMixOf(const std::vector<TLiquidBase>& bottles, const Composition& point)
{
    ASSERT_FALSE(bottles.empty());
    const TLiquidBase& a = bottles.front();
    const TLiquidBase& b = bottles.back();
    const double dn = b.Nikotin - a.Nikotin, dv = b.VG - a.VG, dp = b.PG - a.PG;
    const double widest = std::max({std::abs(dn), std::abs(dv), std::abs(dp)});
    double share = 0;
    if (widest > 0) {
        share = std::abs(dn) == widest ? (point.nicotine - a.Nikotin) / dn
              : std::abs(dv) == widest ? (point.vg - a.VG) / dv
                                       : (point.pg - a.PG) / dp;
    }
    // The mix is worked out in doubles from the solver's shares of figures up to 100: a few units
    // in the last place of 100 (1.4e-14 each) at most; 1e-12 allows that and nothing a solver's
    // tolerance (1e-7) would leave.
    EXPECT_GE(share, -1e-12);
    EXPECT_LE(share, 1 + 1e-12);
    EXPECT_NEAR(point.nicotine, a.Nikotin + share * dn, 1e-12);
    EXPECT_NEAR(point.vg, a.VG + share * dv, 1e-12);
    EXPECT_NEAR(point.pg, a.PG + share * dp, 1e-12);
}

// Hand-worked refusals: the ranges, the nearest mix (1 mg/ml weighing as 10 percentage points), the
// way to go and the stock bottles that would each help.
struct RefusalCase {
    const char* name;
    std::vector<TLiquidBase> bottles;
    PourTarget target;
    Unreachable::Why why;
    std::optional<Range> nicotineAtVg;
    std::optional<Range> vgAtNicotine;
    Composition nearest;
    int nicotineSide, vgSide, pgSide;
    std::vector<StockBottle> stock;
    std::vector<TLiquidBase> usable; // the bottles the nearest mix is mixed of
    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class HandWorkedRefusals : public testing::TestWithParam<RefusalCase> { };

TEST_P(HandWorkedRefusals, AreExplained)
{
    const RefusalCase& c = GetParam();
    const PourTolerance tolerance; // the default
    const Unreachable why = refusalOf(planPour(c.bottles, c.target, tolerance));
    ASSERT_EQ(why.why, c.why);
    if (c.why != Unreachable::Why::Composition)
        return;
    const auto expectRange = [](const std::optional<Range>& seen, const std::optional<Range>& expected) {
        ASSERT_EQ(seen.has_value(), expected.has_value());
        if (expected) {
            EXPECT_NEAR(seen->low, expected->low, 1e-9);
            EXPECT_NEAR(seen->high, expected->high, 1e-9);
        }
    };
    expectRange(why.nicotineAtVg, c.nicotineAtVg);
    expectRange(why.vgAtNicotine, c.vgAtNicotine);
    EXPECT_NEAR(why.nearest.nicotine, c.nearest.nicotine, 1e-9);
    EXPECT_NEAR(why.nearest.vg, c.nearest.vg, 1e-9);
    EXPECT_NEAR(why.nearest.pg, c.nearest.pg, 1e-9);
    expectMixOf(c.usable, why.nearest);
    EXPECT_EQ(why.nicotineSide, c.nicotineSide);
    EXPECT_EQ(why.vgSide, c.vgSide);
    EXPECT_EQ(why.pgSide, c.pgSide);
    EXPECT_EQ(why.stockFixes, c.stock);
    std::mt19937 random(7);
    expectTheExplanationHolds(c.bottles, c.target, tolerance, why, random);
}

const TLiquidBase kFree3070 = bottle(12, 30, 70, 0);

INSTANTIATE_TEST_SUITE_P(
    Table, HandWorkedRefusals,
    testing::Values(
        // The worked example. At 50 +- 0.5 % VG: 50 + 20 s <= 50.5 with s of the 18 mg bottle, so
        // s <= 1/40 and 0 to 0.45 mg/ml. At 3 -+ 0.05 mg/ml: s = 2.95/18 to 3.05/18, VG 50 + 20 s,
        // 53.28 to 53.39 %. Nearest: widen the nicotine by (2.95 - 18 s) / 0.1 and the VG by
        // 50 + 20 s - 50.5; the two meet at s = 0.15, 2.70 mg/ml, 53.0 % VG, 47.0 % PG. Pure PG or
        // water thin the VG, a 50/50 shot brings nicotine without it.
        RefusalCase{"workedExampleAtFiftyVg", {kShelf[0], kShelf[1]}, {3, 50, {}, {}}, Unreachable::Why::Composition,
                    Range{0, 0.45}, Range{50 + 20 * 2.95 / 18, 50 + 20 * 3.05 / 18}, {2.7, 53, 47}, 1, -1, 0,
                    {StockBottle::PurePg, StockBottle::Shot20, StockBottle::Water}, {kShelf[0], kShelf[1]}},
        // One 0 mg 50/50: the nearest is the bottle; more nicotine at the same VG is the way, and
        // only the 50/50 shot goes it.
        RefusalCase{"oneFiftyFiftyAtThreeMg", {kShelf[0]}, {3, 50, {}, {}}, Unreachable::Why::Composition,
                    Range{0, 0}, std::nullopt, {0, 50, 50}, 1, 0, 0, {StockBottle::Shot20}, {kShelf[0]}},
        // One 0 mg 40/60 at 3 mg/ml and 50 % VG: widening 29.5 for the nicotine, 9.5 for the VG;
        // no stock bottle brings the nicotine without the VG far enough (the shot gives 58.5 %).
        RefusalCase{"oneFortySixtyAtThreeMgAndFiftyVg", {bottle(30, 40, 60, 0)}, {3, 50, {}, {}},
                    Unreachable::Why::Composition, std::nullopt, std::nullopt, {0, 60, 40}, 1, -1, 0, {},
                    {bottle(30, 40, 60, 0)}},
        // No nicotine, VG 70: the 18 mg bottle is left out, so only the 50/50 remains.
        RefusalCase{"zeroMgAtSeventyVg", {kShelf[0], kShelf[1]}, {0, 70, {}, {}}, Unreachable::Why::Composition,
                    std::nullopt, Range{50, 50}, {0, 50, 50}, 0, 1, 0, {StockBottle::PureVg, StockBottle::Base3070},
                    {kShelf[0]}},
        // PG only, 80 %: the bottles reach 30 to 50 % PG; nothing but pure PG lifts it.
        RefusalCase{"pgOnly", {kShelf[0], kFree3070}, {0, {}, 80, {}}, Unreachable::Why::Composition, Range{0, 0},
                    Range{50, 70}, {0, 50, 50}, 0, 0, 1, {StockBottle::PurePg}, {kShelf[0], kFree3070}},
        // Pure PG from two bases: the 50/50 is 49.5 points off on both; only pure PG itself helps.
        RefusalCase{"purePg", {kShelf[0], kFree3070}, {0, 0, 100, {}}, Unreachable::Why::Composition, std::nullopt,
                    Range{50, 70}, {0, 50, 50}, 0, -1, 1, {StockBottle::PurePg}, {kShelf[0], kFree3070}},
        RefusalCase{"zeroMgFromNicotineBottlesOnly", {kShelf[1], kShelf[3]}, {0, {}, {}, {}},
                    Unreachable::Why::NicotineInAll, {}, {}, {}, 0, 0, 0, {}, {}},
        RefusalCase{"everyBottleEmpty", {bottle(0, 50, 50, 0), bottle(-3, 50, 50, 0)}, {0, 50, {}, {}},
                    Unreachable::Why::EmptyBottles, {}, {}, {}, 0, 0, 0, {}, {}}));

// The worked example's example bottle, and counterexamples to a claim the dialog no
// longer makes: bottles with more nicotine and less VG (or more nicotine alone) need not help.
TEST(PourPlan, TheWayToGoIsTrueAndTheExampleWorks)
{
    const PourTolerance tolerance;
    const Unreachable worked = refusalOf(planPour(std::vector{kShelf[0], kShelf[1]}, {3, 50, {}, {}}));
    ASSERT_TRUE(worked.example);
    // Beyond the target from the nearest mix: 3 + (3 - 2.7) mg/ml, 50 - (53 - 50) % VG.
    EXPECT_NEAR(worked.example->nicotine, 3.3, 1e-9);
    EXPECT_NEAR(worked.example->vg, 47, 1e-9);
    EXPECT_NEAR(worked.example->pg, 53, 1e-9);

    const std::vector<TLiquidBase> fortySixty{bottle(30, 40, 60, 0)};
    const PourTarget fifty{3, 50, {}, {}};
    const Unreachable one = refusalOf(planPour(fortySixty, fifty));
    // 100 mg/ml at 49 % VG has more nicotine and less VG, yet mixes only to about 59.7 % VG at 3 mg/ml.
    EXPECT_FALSE(helpsByExhaustion(fortySixty, bottle(1, 51, 49, 100), fifty, tolerance));
    ASSERT_TRUE(one.example);
    EXPECT_TRUE(helpsByExhaustion(fortySixty, bottleOf(*one.example), fifty, tolerance));

    const std::vector<TLiquidBase> fiftyFifty{kShelf[0]};
    const Unreachable alone = refusalOf(planPour(fiftyFifty, fifty));
    // More nicotine alone is not enough: 20 mg/ml of pure VG lifts the VG as well.
    EXPECT_FALSE(helpsByExhaustion(fiftyFifty, bottle(1, 0, 100, 20), fifty, tolerance));
    ASSERT_TRUE(alone.example);
    EXPECT_NEAR(alone.example->vg, 50, 1e-9); // the VG is kept within the tolerance
    EXPECT_TRUE(helpsByExhaustion(fiftyFifty, bottleOf(*alone.example), fifty, tolerance));
}

// The same over random shelves of one to three bottles: every part of every explanation.
TEST(PourPlan, EveryExplanationHoldsByExhaustion)
{
    std::mt19937 random(33);
    int explained = 0, examples = 0, excluded = 0;
    for (int round = 0; round < 400 && explained < 60; ++round) {
        RandomCase c = randomCase(random, 3, 3, 1);
        c.tolerance = random() % 2 ? PourTolerance{} : PourTolerance{0.1, 1};
        const PourAnswer answer = planPour(c.bottles, c.target, c.tolerance);
        const auto* why = std::get_if<Unreachable>(&answer);
        if (why == nullptr || why->why != Unreachable::Why::Composition)
            continue;
        ++explained;
        examples += why->example ? 1 : 0;
        SCOPED_TRACE("round " + std::to_string(round));
        excluded += expectTheExplanationHolds(c.bottles, c.target, c.tolerance, *why, random);
    }
    EXPECT_GE(explained, 60);
    EXPECT_GT(examples, explained * 3 / 4);
    EXPECT_GT(excluded, 200);
}

// ---- Figures the solver cannot take ----

TEST(PourPlan, FiguresBeyondWhatTheSolverTakesAreNamed)
{
    using Figure = PourPlanError::Figure;
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        TLiquidBase bad;
        Figure figure;
    };
    // The second bottle carries the figure; 1e308 mg/ml made GLPK abort the program.
    for (const Case& c : {Case{bottle(12, 30, 70, 1e308), Figure::Nicotine}, Case{bottle(12, 30, 70, -1e308), Figure::Nicotine},
                          Case{bottle(12, 30, 70, 1000000.5), Figure::Nicotine}, Case{bottle(12, 30, 70, inf), Figure::Nicotine},
                          Case{bottle(12, 30, 70, nan), Figure::Nicotine}, Case{bottle(12, 30, 1e18, 18), Figure::Vg},
                          Case{bottle(12, -1e18, 70, 18), Figure::Pg}, Case{bottle(12, 30, 70, 18, nan), Figure::Peg400},
                          Case{bottle(12, 30, 70, 18, 0, -inf), Figure::H2o}}) {
        for (const PourTarget& target : {PourTarget{3, 50, {}, {}}, PourTarget{3, 70, {}, {}}, PourTarget{0, {}, {}, 10}}) {
            try {
                planPour(std::vector{kShelf[0], c.bad}, target);
                ADD_FAILURE() << "no error for figure " << static_cast<int>(c.figure);
            } catch (const PourPlanError& e) {
                EXPECT_EQ(e.kind(), PourPlanError::Kind::BottleFigure);
                EXPECT_EQ(e.figure(), c.figure);
                EXPECT_EQ(e.bottle(), 1);
            }
        }
    }
    struct TargetCase {
        PourTarget target;
        PourTolerance tolerance;
        Figure figure;
    };
    for (const TargetCase& c : {TargetCase{{1e308, 70, {}, {}}, {}, Figure::Nicotine}, TargetCase{{nan, 70, {}, {}}, {}, Figure::Nicotine},
                                TargetCase{{3, inf, {}, {}}, {}, Figure::Vg}, TargetCase{{3, 70, -2e6, {}}, {}, Figure::Pg},
                                TargetCase{{3, 70, {}, {}}, {1e308, 0.5}, Figure::NicotineTolerance},
                                TargetCase{{3, 70, {}, {}}, {0.05, -1}, Figure::PercentTolerance},
                                TargetCase{{3, 70, {}, {}}, {0.05, nan}, Figure::PercentTolerance}}) {
        try {
            planPour(kShelf, c.target, c.tolerance);
            ADD_FAILURE() << "no error for target figure " << static_cast<int>(c.figure);
        } catch (const PourPlanError& e) {
            EXPECT_EQ(e.kind(), PourPlanError::Kind::TargetFigure);
            EXPECT_EQ(e.figure(), c.figure);
        }
    }
}

// At the bounds the solver still answers, in every mode, without aborting; what it plans keeps
// the rule. Negative nicotine is mixed as the mixing calculation mixes it.
TEST(PourPlan, FiguresAtTheBoundsAreAnswered)
{
    const double big = kPourLargestFigure;
    int answered = 0;
    for (const double nicotine : {big, -big, 1e-300, -5.0}) {
        for (const double pg : {30.0, big, 100 - big}) {
            const std::vector<TLiquidBase> bottles{kShelf[0], bottle(12, pg, 100 - pg, nicotine), kShelf[2]};
            for (const PourTarget& target : {PourTarget{3, 50, {}, {}}, PourTarget{3, 70, {}, {}}, PourTarget{big, big, -big, {}},
                                             PourTarget{3, {}, {}, 5}, PourTarget{-big, 70, 30, 10}}) {
                for (const PourTolerance& tolerance : {PourTolerance{}, kExact, PourTolerance{big, big}}) {
                    const PourAnswer answer = planPour(bottles, target, tolerance);
                    if (const auto* plan = std::get_if<PourPlan>(&answer))
                        expectKeepsTheRule(bottles, target, tolerance, *plan);
                    ++answered;
                }
            }
        }
    }
    EXPECT_EQ(answered, 4 * 3 * 5 * 3);
    // -5 mg/ml and 20 mg/ml to 3 mg/ml: 20 a - 5 b = 3 (a + b), so 17 a = 8 b; the grid agrees.
    const std::vector<TLiquidBase> negative{bottle(10, 50, 50, 20), bottle(10, 50, 50, -5)};
    for (const PourTolerance& tolerance : {kExact, PourTolerance{}}) {
        const PourPlan plan = planOf(planPour(negative, {3, {}, {}, {}}, tolerance));
        expectKeepsTheRule(negative, {3, {}, {}, {}}, tolerance, plan);
        EXPECT_EQ(pouredTenths(plan), mostByExhaustion(exactShelf(negative, {3, {}, {}, {}}, tolerance, 10)));
    }
    EXPECT_EQ(planOf(planPour(negative, {3, {}, {}, {}}, kExact)).tenths, (std::vector<int>{40, 85}));
}

// Up to the most liquid a plan takes, the plans are still found: four bottles of up to 25 litres.
// Exactly 3 mg/ml at 70 % VG is a of the 0 mg base, b of the 18 mg, c of the VG and d of the shot
// with 3 a = 15 b + 17 d and 3 c = 2 (a + d). With s tenths in each bottle, a = s - s mod 30,
// b = a / 5 and c = 2 a / 3 are such a plan; none pours more than 1.8667 a + 0.5333 d with
// a <= s, c <= s, d <= 3 a / 17. Whatever the most, asking for it must give a plan.
TEST(PourPlan, TheMostLiquidAPlanTakesIsStillPlanned)
{
    ASSERT_EQ(25000 * 4, kPourMostMl);
    const PourTarget target{3, 70, {}, {}};
    for (const int ml : {2000, 5000, 12000, 25000}) {
        std::vector<TLiquidBase> large = kShelf;
        for (TLiquidBase& b : large)
            b.Size = ml;
        const long long s = ml * 10LL, a = s - s % 30;
        const long long handMade = a + a / 5 + 2 * a / 3;
        const double bound = (28.0 * s + 8.0 * (3.0 * s / 17)) / 15;
        for (const PourTolerance& tolerance : {kExact, PourTolerance{}, PourTolerance{0.3, 2}}) {
            SCOPED_TRACE(std::to_string(ml) + " ml, tolerance " + std::to_string(tolerance.percent));
            const PourPlan most = planOf(planPour(large, target, tolerance));
            expectKeepsTheRule(large, target, tolerance, most);
            EXPECT_GE(pouredTenths(most), handMade);
            if (tolerance.percent == 0) {
                EXPECT_LE(static_cast<double>(pouredTenths(most)), bound);
            }
            PourTarget some = target;
            for (const double volume : {static_cast<double>(pouredTenths(most)) / 10, static_cast<double>(handMade) / 10}) {
                some.volume = volume;
                const PourPlan plan = planOf(planPour(large, some, tolerance));
                expectKeepsTheRule(large, some, tolerance, plan);
            }
        }
    }
}

// ---- A given volume from many bottles ----

Ranked operator+(const Ranked& a, const Ranked& b)
{
    return {a.bottles + b.bottles, a.rankSum + b.rankSum, a.weighted + b.weighted};
}

// The best plan of exactly `total` tenths by the rule's order, for bottles of a few kinds. The mix
// depends only on how much of each kind is poured, so every split of the total among the kinds is
// tried; for each kind and share, the best choice of its bottles is a knapsack over them. The
// order compares sums lexicographically, so the best of each kind adds up to the best of all.
std::optional<Ranked> fewestByKinds(const std::vector<TLiquidBase>& bottles, const std::vector<int>& kindOf,
                                    const std::vector<TLiquidBase>& kinds, const PourTarget& target,
                                    const PourTolerance& tolerance, long long total)
{
    const std::vector<long long> rank = ranksOf(bottles, target);
    std::vector<std::vector<std::optional<Ranked>>> best(kinds.size());
    std::vector<TLiquidBase> pooled = kinds;
    for (std::size_t kind = 0; kind < kinds.size(); ++kind) {
        pooled[kind].Size = 0;
        auto& of = best[kind];
        of.assign(static_cast<std::size_t>(total + 1), std::nullopt);
        of[0] = Ranked{0, 0, 0};
        for (std::size_t i = 0; i < bottles.size(); ++i) {
            if (kindOf[i] != static_cast<int>(kind) || rank[i] == 0)
                continue;
            pooled[kind].Size += bottles[i].Size;
            const auto before = of;
            for (long long amount = 1; amount <= total; ++amount) {
                for (long long poured = 1; poured <= std::min<long long>(amount, bottles[i].Size * 10); ++poured) {
                    const auto& rest = before[static_cast<std::size_t>(amount - poured)];
                    if (!rest)
                        continue;
                    const Ranked with = *rest + Ranked{1, rank[i], rank[i] * poured};
                    auto& here = of[static_cast<std::size_t>(amount)];
                    if (!here || with < *here)
                        here = with;
                }
            }
        }
    }
    const ExactShelf shelf = exactShelf(pooled, target, tolerance, 10);
    std::optional<Ranked> overall;
    std::vector<long long> shares(kinds.size(), 0);
    const std::function<void(std::size_t, long long)> split = [&](std::size_t kind, long long left) {
        if (kind + 1 == kinds.size()) {
            shares[kind] = left;
            if (!best[kind][static_cast<std::size_t>(left)] || !shelf.holds(shares))
                return;
            Ranked sum{0, 0, 0};
            for (std::size_t k = 0; k < kinds.size(); ++k)
                sum = sum + *best[k][static_cast<std::size_t>(shares[k])];
            if (!overall || sum < *overall)
                overall = sum;
            return;
        }
        for (long long share = 0; share <= left; ++share) {
            if (!best[kind][static_cast<std::size_t>(share)])
                continue;
            shares[kind] = share;
            split(kind + 1, left - share);
        }
    };
    split(0, total);
    return overall;
}

TEST(PourPlan, AGivenVolumeFromManyBottlesOfAFewKinds)
{
    std::mt19937 random(10);
    const std::vector<TLiquidBase> kinds{bottle(0, 50, 50, 0), bottle(0, 30, 70, 18), bottle(0, 0, 100, 3),
                                         bottle(0, 50, 50, 20)};
    int planned = 0, fromThreeOrMore = 0;
    for (int round = 0; round < 60; ++round) {
        const int count = 10 + static_cast<int>(random() % 41);
        const int kindCount = 2 + static_cast<int>(random() % 3);
        std::vector<TLiquidBase> bottles;
        std::vector<int> kindOf;
        for (int i = 0; i < count; ++i) {
            kindOf.push_back(static_cast<int>(random() % static_cast<unsigned>(kindCount)));
            bottles.push_back(kinds[static_cast<std::size_t>(kindOf.back())]);
            bottles.back().Size = 1 + static_cast<int>(random() % 3);
        }
        const std::vector<TLiquidBase> used(kinds.begin(), kinds.begin() + kindCount);
        // A mix of the kinds, rounded as a user would type it.
        double shares = 0, nicotine = 0, vg = 0;
        for (const TLiquidBase& kind : used) {
            const double share = static_cast<double>(random() % 4);
            shares += share;
            nicotine += share * kind.Nikotin;
            vg += share * kind.VG;
        }
        shares = std::max(shares, 1.0);
        PourTarget target{std::round(nicotine / shares * 10) / 10, std::round(vg / shares), {}, {}};
        const PourTolerance tolerance = random() % 2 ? PourTolerance{} : PourTolerance{0.1, 1};
        const PourAnswer most = planPour(bottles, target, tolerance);
        const long long mostTenths = std::holds_alternative<PourPlan>(most) ? pouredTenths(std::get<PourPlan>(most)) : 0;
        const long long total = 1 + static_cast<long long>(random() % static_cast<unsigned long>(mostTenths + 20));
        target.volume = static_cast<double>(total) / 10;
        const PourAnswer answer = planPour(bottles, target, tolerance);
        const auto exhaustive = fewestByKinds(bottles, kindOf, used, target, tolerance, total);
        if (const auto* plan = std::get_if<PourPlan>(&answer)) {
            ++planned;
            expectKeepsTheRule(bottles, target, tolerance, *plan);
            const Ranked ranked = rankedOf(plan->tenths, ranksOf(bottles, target));
            fromThreeOrMore += ranked.bottles >= 3 ? 1 : 0;
            ASSERT_TRUE(exhaustive) << "round " << round;
            EXPECT_EQ(ranked, *exhaustive) << "round " << round;
        } else {
            EXPECT_FALSE(exhaustive) << "round " << round;
        }
    }
    EXPECT_GT(planned, 30);
    EXPECT_GT(fromThreeOrMore, 10);
}

} // namespace
