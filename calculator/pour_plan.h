#pragma once

// What to pour from the bottles in the list to make a target mix.
//
// Every bottle holds its Size in ml at most. A plan pours whole tenths of a millilitre from each,
// because that is what it shows and what a scale and a syringe can measure; the plan as shown is
// the plan that is checked. Among all plans on that grid whose mix lies within the tolerance of
// the target, it takes the most liquid, or for a given volume the fewest bottles, pouring as much
// as it can from the smaller rests so that they are emptied first. Those are small integer
// programs; GLPK solves them, and the mix of the plan it finds is worked out again by the
// program's own mixing calculation and compared with the target before it is shown.

#include "calculator/liquid_base.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <stdexcept>
#include <variant>
#include <vector>

namespace mixtrel::calculator {

// Where a plan is not looked for: more bottles than this; more than this many ml in them together
// (beyond it GLPK's floating point no longer answers such rows reliably); a figure (mg/ml, %, or a
// tolerance) larger than this either way, which would make GLPK's scaling abort the program; and
// a plan that takes longer than this in all.
inline constexpr std::size_t kPourMostBottles = 1000;
inline constexpr int kPourMostMl = 100000;
inline constexpr double kPourLargestFigure = 1e6;
inline constexpr std::chrono::milliseconds kPourTimeLimit{5000};

// The mix the user wants. A percentage left out may come out as anything; PEG400 and water always
// come as the bottles bring them.
struct PourTarget {
    double nicotine = 0; // mg/ml; 0 means none at all, so no bottle with nicotine is used
    std::optional<double> vg;
    std::optional<double> pg;
    std::optional<double> volume; // ml; none: as much as the bottles give
};

// How far the plan's mix may lie from the target, either way.
struct PourTolerance {
    double nicotine = 0.05; // mg/ml
    double percent = 0.5;   // percentage points of VG and of PG
};

// A mixture as the mixing calculation gives it, with its weight.
struct Mixture {
    double ml = 0;
    double pg = 0;
    double vg = 0;
    double peg400 = 0;
    double h2o = 0;
    double nicotine = 0;
    double grams = 0;
};

struct Pour {
    int bottle = 0;          // position among the bottles given
    int tenths = 0;          // of a millilitre
    double grams = 0;        // what this pour weighs
    double scaleReading = 0; // grams on the scale once it is poured, the earlier pours included
};

struct PourPlan {
    std::vector<int> tenths; // for every bottle given, in their order; 0 for the ones not used
    std::vector<Pour> pours; // the bottles used, in list order, which is the order to pour them
    Mixture mix;
    // False when the time ran out before the plan was proven best. It keeps the target, the amount
    // and every bottle's content all the same; only a better plan (more liquid, or fewer bottles
    // and smaller rests) may exist.
    bool provenBest = true;
    // When "as much as possible" was not proven: no plan pours more than this many ml.
    double mostPossibleMl = 0;
};

// Where the composition space ends: the lowest and highest a property can be mixed to.
struct Range {
    double low = 0;
    double high = 0;
};

struct Composition {
    double nicotine = 0;
    double vg = 0;
    double pg = 0;
};

// Common bottles a mixer can buy, offered when one of them alone makes the target reachable.
enum class StockBottle { PurePg, PureVg, Base5050, Base3070, Shot20, Water };

// Why no plan exists, and what would help.
struct Unreachable {
    enum class Why {
        NoBottles,     // no bottles given at all
        EmptyBottles,  // every bottle holds 0 ml or less
        NicotineInAll, // the target has no nicotine, and every bottle that holds any has some
        Composition,   // no mix of these bottles lies within the tolerance of the target
        Volume,        // the target can be mixed, but not as much as asked: mostMl is the most
        Grid,          // the target can be mixed only with amounts finer than 0.1 ml, or not at
                       // all at this volume within the tolerance
    };
    Why why = Why::NoBottles;
    // Nicotine these bottles can be mixed to at the target's VG (over all mixes when the target
    // names no VG); none when no mix reaches that VG.
    std::optional<Range> nicotineAtVg;
    // VG at the target's nicotine; none when no mix reaches that nicotine.
    std::optional<Range> vgAtNicotine;
    // The reachable mix nearest to the target, weighing 0.1 mg/ml like one percentage point.
    Composition nearest;
    // The way from `nearest` to the target, for each property the target names: +1 the target
    // has more, -1 less, 0 `nearest` is already within the tolerance. A bottle on the far side of
    // the target along that way makes it reachable (the target lies between it and `nearest`).
    // None can that lies the other way beyond the tolerance in every property with a side: for
    // side +1 below target - tolerance, for -1 above target + tolerance (a plane through `nearest`
    // parts the bottles' mixes from the target's box, and such a bottle lies on the mixes' side).
    int nicotineSide = 0;
    int vgSide = 0;
    int pgSide = 0;
    // One bottle beyond the target along that way, in 0.1 mg/ml and whole percent where those
    // work, else 0.01 mg/ml and 0.1 %; a percentage the target leaves open is made up to 100 with
    // the other, as a PG/VG base is.
    std::optional<Composition> example;
    std::vector<StockBottle> stockFixes;
    double mostMl = 0;
};

using PourAnswer = std::variant<PourPlan, Unreachable>;

// Why no plan was looked for at all.
class PourPlanError : public std::runtime_error {
public:
    enum class Kind {
        VolumeTooSmall, // the amount to make is under 0.1 ml, or not a number
        TooManyBottles, // more than kPourMostBottles
        TooMuchLiquid,  // the bottles that could be used hold more than kPourMostMl together
        BottleFigure,   // a figure of bottle `bottle()` is not finite, or beyond kPourLargestFigure
        TargetFigure,   // the same of the target or a tolerance, or a tolerance below 0
        TooSlow,        // the solver did not finish within the time allowed
    };
    enum class Figure { None, Nicotine, Vg, Pg, Peg400, H2o, NicotineTolerance, PercentTolerance };

    explicit PourPlanError(Kind kind, Figure figure = Figure::None, int bottle = -1);

    Kind kind() const noexcept { return kind_; }
    Figure figure() const noexcept { return figure_; }
    int bottle() const noexcept { return bottle_; }

private:
    Kind kind_;
    Figure figure_;
    int bottle_;
};

// Plans what to pour from `bottles` (their Size in ml, percentages and nicotine; titles unused).
// Once `timeLimit` has passed it answers with the best plan found so far, marked as not proven
// best, or gives up with PourPlanError::Kind::TooSlow when it has found none.
PourAnswer planPour(std::span<const TLiquidBase> bottles, const PourTarget& target,
                    const PourTolerance& tolerance = {},
                    std::chrono::milliseconds timeLimit = kPourTimeLimit);

// What pouring `tenths` (per bottle, as in a plan) gives, by the mixing calculation; throws
// std::domain_error when nothing is poured.
Mixture mixPoured(std::span<const TLiquidBase> bottles, std::span<const int> tenths);

// Whether `mix` lies within `tolerance` of `target` (nicotine, and VG and PG where named).
bool withinTolerance(const Mixture& mix, const PourTarget& target, const PourTolerance& tolerance);

// The composition of a stock bottle.
TLiquidBase stockBottle(StockBottle kind);

} // namespace mixtrel::calculator
