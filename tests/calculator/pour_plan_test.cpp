// The pour plan: hand-worked cases, the rule every plan keeps (fed back through the mixing
// calculation), and its optimality against searches that share nothing with the solver: exact
// integer arithmetic over every grid point for up to three bottles, and for fifty bottles of a
// few kinds the same search over how much of each kind.

#include "calculator/mixing.h"
#include "calculator/pour_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <numeric>
#include <optional>
#include <random>
#include <vector>

using namespace mixtrel::calculator;

namespace {

TLiquidBase bottle(int ml, double pg, double vg, double nicotine, double peg400 = 0, double h2o = 0)
{
    return TLiquidBase{"", ml, pg, vg, peg400, h2o, nicotine};
}

// The bottles the review tried: 30 ml 0 mg 50/50, 12 ml 18 mg 30/70, 7 ml 3 mg VG, a 10 ml 20 mg shot.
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
        PlanCase{"reviewShelfAtSeventyVg", kShelf, {3, 70, {}, {}}, kExact, {105, 21, 70, 0}},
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

TEST(PourPlan, TheReviewShelfAtThreeMgAndSeventyVgPoursMoreWithinTheTolerance)
{
    const PourTarget target{3, 70, {}, {}};
    const PourPlan exact = planOf(planPour(kShelf, target, kExact));
    const PourPlan tolerant = planOf(planPour(kShelf, target));
    expectKeepsTheRule(kShelf, target, {}, tolerant);
    EXPECT_EQ(pouredTenths(exact), 196);
    EXPECT_GE(pouredTenths(tolerant), 196);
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
            more.back().Size = 100000;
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
            // On the named side of the target.
            if (why->nicotineSide != 0) {
                EXPECT_GT((e.nicotine - target.nicotine) * why->nicotineSide, 0);
            }
            if (why->vgSide != 0) {
                EXPECT_GT((e.vg - *target.vg) * why->vgSide, 0);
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

TEST(PourPlan, EdgesOfTheList)
{
    EXPECT_EQ(refusalOf(planPour(std::vector<TLiquidBase>{}, {3, {}, {}, {}})).why, Unreachable::Why::NoBottles);
    // Every bottle has nicotine and none is asked.
    EXPECT_EQ(refusalOf(planPour(std::vector{kShelf[1], kShelf[3]}, {0, {}, {}, {}})).why, Unreachable::Why::NoBottles);
    // A single bottle that is not the target.
    EXPECT_EQ(refusalOf(planPour(std::vector{kShelf[1]}, {3, {}, {}, {}})).why, Unreachable::Why::Composition);
    // 0.2 mg in 10 ml needs 0.02 ml of the 100 mg bottle: not on the 0.1 ml grid.
    EXPECT_EQ(refusalOf(planPour(std::vector{bottle(10, 50, 50, 0), bottle(10, 50, 50, 100)}, {0.2, {}, {}, 10}, {0.05, 0.5})).why,
              Unreachable::Why::Grid);
    EXPECT_THROW(planPour(kShelf, {3, {}, {}, 0}), std::invalid_argument);
    EXPECT_THROW(planPour(kShelf, {3, {}, {}, 0.04}), std::invalid_argument);
    // An amount beyond all the bottles hold, however large, names the most they make.
    for (const double huge : {60.0, 1e19, 1e300}) {
        const Unreachable why = refusalOf(planPour(kShelf, {3, {}, {}, huge}, kExact));
        EXPECT_EQ(why.why, Unreachable::Why::Volume) << huge;
        EXPECT_DOUBLE_EQ(why.mostMl, static_cast<double>(pouredTenths(planOf(planPour(kShelf, {3, {}, {}, {}}, kExact)))) / 10);
    }
    // A list too long to plan for is said so rather than worked at for minutes.
    EXPECT_THROW(planPour(std::vector<TLiquidBase>(1001, bottle(10, 50, 50, 3)), {3, {}, {}, {}}), std::invalid_argument);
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

// The most grid steps any plan pours: every amount of all bottles but the last, and for the last
// the largest amount the rows allow. Each row, sum k_i (d_i -+ e) on its side of 0, is linear in
// the last amount, so that amount's bounds follow by exact integer division.
long long mostByExhaustion(const ExactShelf& shelf)
{
    const std::size_t last = shelf.capacity.size() - 1;
    std::vector<long long> k(shelf.capacity.size(), 0);
    long long best = 0;
    const auto lastAmount = [&]() -> std::optional<long long> {
        long long low = 0, high = shelf.allowed(last) ? shelf.capacity[last] : 0;
        const auto bound = [&](const std::vector<long long>& value, long long target, bool named, long long e) {
            if (!named)
                return;
            // The upper row, sum k_i (d_i - e) <= 0, and the lower one, sum k_i (d_i + e) >= 0,
            // turned round to sum k_i (-d_i - e) <= 0.
            for (const bool upper : {true, false}) {
                long long rest = 0;
                for (std::size_t i = 0; i < last; ++i) {
                    const long long c = upper ? value[i] - target - e : -(value[i] - target + e);
                    rest += k[i] * c;
                }
                const long long c = upper ? value[last] - target - e : -(value[last] - target + e);
                // rest + c * x <= 0
                if (c > 0)
                    high = std::min(high, floorDiv(-rest, c));
                else if (c < 0)
                    low = std::max(low, ceilDiv(-rest, c));
                else if (rest > 0)
                    low = high + 1;
            }
        };
        bound(shelf.nicotine, shelf.targetNicotine, shelf.targetNicotine != 0, shelf.nicotineTolerance);
        bound(shelf.vg, shelf.targetVg, shelf.vgNamed, shelf.percentTolerance);
        bound(shelf.pg, shelf.targetPg, shelf.pgNamed, shelf.percentTolerance);
        if (low > high)
            return std::nullopt;
        return high;
    };
    const std::function<void(std::size_t)> walk = [&](std::size_t i) {
        if (i == last) {
            for (std::size_t j = 0; j < last; ++j) {
                if (k[j] > 0 && !shelf.allowed(j))
                    return;
            }
            if (const auto amount = lastAmount()) {
                k[last] = *amount;
                const long long total = std::accumulate(k.begin(), k.end(), 0LL);
                if (total > 0 && shelf.holds(k))
                    best = std::max(best, total);
                k[last] = 0;
            }
            return;
        }
        for (long long amount = 0; amount <= shelf.capacity[i]; ++amount) {
            k[i] = amount;
            walk(i + 1);
        }
        k[i] = 0;
    };
    walk(0);
    return best;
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

RandomCase randomCase(std::mt19937& random, int maxMl, int maxBottles = 3)
{
    static const double kNicotine[] = {0, 0, 3, 6, 12, 18, 20};
    static const double kNicotineTolerance[] = {0, 0.05, 0.05, 0.1, 0.3};
    static const double kPercentTolerance[] = {0, 0.5, 0.5, 1, 2};
    RandomCase c;
    const int count = 2 + static_cast<int>(random() % static_cast<unsigned>(maxBottles - 1));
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

TEST(PourPlan, TheMostIsWhatEveryGridPointAgrees)
{
    std::mt19937 random(2026);
    int planned = 0;
    for (int round = 0; round < 400; ++round) {
        const RandomCase c = randomCase(random, 12);
        const PourAnswer answer = planPour(c.bottles, c.target, c.tolerance);
        const long long exhaustive = mostByExhaustion(exactShelf(c.bottles, c.target, c.tolerance, 10));
        if (const auto* plan = std::get_if<PourPlan>(&answer)) {
            ++planned;
            expectKeepsTheRule(c.bottles, c.target, c.tolerance, *plan);
            EXPECT_EQ(pouredTenths(*plan), exhaustive) << "round " << round;
            // On the finer 0.01 ml grid a plan can only pour as much or more.
            if (round % 8 == 0) {
                const long long finer = mostByExhaustion(exactShelf(c.bottles, c.target, c.tolerance, 100));
                EXPECT_GE(finer, pouredTenths(*plan) * 10) << "round " << round;
            }
        } else {
            EXPECT_EQ(exhaustive, 0) << "round " << round << " why " << static_cast<int>(std::get<Unreachable>(answer).why);
        }
    }
    EXPECT_GT(planned, 100);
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

} // namespace
