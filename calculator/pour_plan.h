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

#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace mixtrel::calculator {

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
        NoBottles,   // no bottle in the list can be used for this target
        Composition, // no mix of these bottles lies within the tolerance of the target
        Volume,      // the target can be mixed, but not as much as asked: mostMl is the most
        Grid,        // the target can be mixed only with amounts finer than 0.1 ml, or not at all
                     // at this volume within the tolerance
    };
    Why why = Why::NoBottles;
    // Nicotine these bottles can be mixed to at the target's VG (over all mixes when the target
    // names no VG); none when no mix reaches that VG.
    std::optional<Range> nicotineAtVg;
    // VG at the target's nicotine; none when no mix reaches that nicotine.
    std::optional<Range> vgAtNicotine;
    // The reachable mix nearest to the target, weighing 0.1 mg/ml like one percentage point.
    Composition nearest;
    // A bottle that would make the target reachable lies beyond the target, away from `nearest`:
    // for each property the side it must be on (+1 more, -1 less, 0 as the target), with one
    // such bottle worked out as an example.
    int nicotineSide = 0;
    int vgSide = 0;
    int pgSide = 0;
    std::optional<Composition> example;
    std::vector<StockBottle> stockFixes;
    double mostMl = 0;
};

using PourAnswer = std::variant<PourPlan, Unreachable>;

// Plans what to pour from `bottles` (their Size in ml, percentages and nicotine; titles unused).
PourAnswer planPour(std::span<const TLiquidBase> bottles, const PourTarget& target,
                    const PourTolerance& tolerance = {});

// What pouring `tenths` (per bottle, as in a plan) gives, by the mixing calculation; throws
// std::domain_error when nothing is poured.
Mixture mixPoured(std::span<const TLiquidBase> bottles, std::span<const int> tenths);

// Whether `mix` lies within `tolerance` of `target` (nicotine, and VG and PG where named).
bool withinTolerance(const Mixture& mix, const PourTarget& target, const PourTolerance& tolerance);

// The composition of a stock bottle.
TLiquidBase stockBottle(StockBottle kind);

} // namespace mixtrel::calculator
