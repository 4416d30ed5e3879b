#include "calculator/pour_plan.h"

#include "calculator/mixing.h"

#include <glpk.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numeric>
#include <string>

namespace mixtrel::calculator {

namespace {

// The mixing calculation works in doubles, to about 1e-15 of a value; a mix this little beyond the
// tolerance counts as within it. Exact figures (tenths, mg/ml with a few decimals) never fall in
// between.
constexpr double kRoundingSlack = 1e-9;
// Should the solver's own feasibility tolerance leave a plan a hair outside, it tries again with
// its rows this much further inside (mg/ml or percentage points), then ten times as much.
constexpr double kSolverMargin = 1e-7;
// Nearest-mix distances weigh 0.1 mg/ml like one percentage point.
constexpr double kNicotineScale = 0.1;
constexpr double kPercentScale = 1.0;

// One time limit for the whole plan, however many programs it takes: each solve gets what is left.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds limit)
        : end_(std::chrono::steady_clock::now() + limit)
    {
    }

    // Whole milliseconds left, at least 1; none left ends the plan.
    int remainingMs() const
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            throw PourPlanError(PourPlanError::Kind::TooSlow);
        return static_cast<int>(std::min<long long>(left.count(), INT_MAX));
    }

    void check() const { (void)remainingMs(); }

private:
    std::chrono::steady_clock::time_point end_;
};

struct ProblemDeleter {
    void operator()(glp_prob* problem) const noexcept { glp_delete_prob(problem); }
};
using Problem = std::unique_ptr<glp_prob, ProblemDeleter>;


enum class Kind { Nicotine, Vg, Pg };

double valueOf(const Composition& bottle, Kind kind)
{
    switch (kind) {
    case Kind::Nicotine: return bottle.nicotine;
    case Kind::Vg: return bottle.vg;
    case Kind::Pg: return bottle.pg;
    }
    return 0;
}

double& valueOf(Composition& bottle, Kind kind)
{
    switch (kind) {
    case Kind::Nicotine: return bottle.nicotine;
    case Kind::Vg: return bottle.vg;
    case Kind::Pg: break;
    }
    return bottle.pg;
}

// A property the target names: its value, how far off the mix may be, and how a distance beyond
// that counts when looking for the nearest mix.
struct Band {
    Kind kind;
    double target;
    double tolerance;
    double scale;
};

// How far from the target the solver lets a mix lie: the tolerance and half the rounding slack,
// less `margin` when it must keep further inside.
double halfWidth(const Band& band, double margin)
{
    return std::max(0.0, band.tolerance + kRoundingSlack / 2 - margin);
}

using Terms = std::vector<std::pair<int, double>>;

// A linear program of GLPK's, built row by row; columns are numbered from 1.
class Model {
public:
    Model(int columns, const Deadline& deadline)
        : problem_(glp_create_prob())
        , deadline_(deadline)
    {
        if (columns > 0)
            glp_add_cols(problem_.get(), columns);
    }

    int addColumns(int count) { return glp_add_cols(problem_.get(), count); }

    void setBounds(int column, int type, double low, double high)
    {
        glp_set_col_bnds(problem_.get(), column, type, low, high);
    }
    void setInteger(int column) { glp_set_col_kind(problem_.get(), column, GLP_IV); }
    void setBinary(int column) { glp_set_col_kind(problem_.get(), column, GLP_BV); }

    void addRow(const Terms& terms, int type, double low, double high)
    {
        const int row = glp_add_rows(problem_.get(), 1);
        std::vector<int> index{0}; // GLPK counts from 1
        std::vector<double> value{0};
        for (const auto& [column, coefficient] : terms) {
            if (coefficient != 0) {
                index.push_back(column);
                value.push_back(coefficient);
            }
        }
        glp_set_mat_row(problem_.get(), row, static_cast<int>(index.size()) - 1, index.data(), value.data());
        glp_set_row_bnds(problem_.get(), row, type, low, high);
    }

    // Keeps sum(x_i * v_i) / sum(x_i) within the band (narrowed by `margin`) with rows that are
    // homogeneous in x: sum(x_i * (v_i - target -+ tolerance)) on the right side of 0.
    void addBand(const Band& band, const std::vector<Composition>& bottles, const std::vector<int>& columns,
                 double margin)
    {
        const double half = halfWidth(band, margin);
        Terms upper, lower, exact;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const double offset = valueOf(bottles[i], band.kind) - band.target;
            upper.emplace_back(columns[i], offset - half);
            lower.emplace_back(columns[i], offset + half);
            exact.emplace_back(columns[i], offset);
        }
        if (half <= 0) {
            addRow(exact, GLP_FX, 0, 0);
            return;
        }
        addRow(upper, GLP_UP, 0, 0);
        addRow(lower, GLP_LO, 0, 0);
    }

    void setObjective(int direction, const Terms& terms)
    {
        glp_set_obj_dir(problem_.get(), direction);
        for (int column = 1; column <= glp_get_num_cols(problem_.get()); ++column)
            glp_set_obj_coef(problem_.get(), column, 0);
        for (const auto& [column, coefficient] : terms)
            glp_set_obj_coef(problem_.get(), column, coefficient);
    }

    // The optimum with every column continuous; none when no point is feasible.
    std::optional<double> solveContinuous()
    {
        glp_smcp parameters;
        glp_init_smcp(&parameters);
        parameters.msg_lev = GLP_MSG_OFF;
        parameters.presolve = GLP_ON;
        parameters.tm_lim = deadline_.remainingMs();
        const int status = glp_simplex(problem_.get(), &parameters);
        if (status == GLP_ETMLIM)
            throw PourPlanError(PourPlanError::Kind::TooSlow);
        if (status != 0 || glp_get_status(problem_.get()) != GLP_OPT)
            return std::nullopt;
        return glp_get_obj_val(problem_.get());
    }

    // The optimum with the integer columns integral, for an objective that is a whole number at
    // every integer point and at most `largest` in size; none when no integer point is feasible.
    // When the time runs out after a point was found, that point, and cutShort() says so.
    std::optional<double> solveInteger(double largest, bool cuts)
    {
        relaxed_ = solveContinuous();
        if (!relaxed_)
            return std::nullopt;
        glp_iocp parameters;
        glp_init_iocp(&parameters);
        parameters.msg_lev = GLP_MSG_OFF;
        // A plan whose objective is within less than 1 of the bound is the best there is, since
        // the objective takes whole values; a relative gap that small proves it long before the
        // search would end by itself.
        parameters.mip_gap = 0.9 / (largest + 1);
        // GLPK's default lets a column 1e-5 off a whole number count as one; a plan of a hundred
        // thousand tenths rounded from such a point can leave rows of width 0 it seemed to keep.
        parameters.tol_int = 1e-9;
        // Shelves as people have them are solved in milliseconds; a pathological one is given up
        // rather than let the window hang.
        parameters.tm_lim = deadline_.remainingMs();
        // Not the mixed-integer rounding cuts: on rows this narrow they cut off every plan, and
        // GLPK then reports none (exactly 3 mg/ml at 70 % VG from four bottles of 5 litres).
        if (cuts)
            parameters.gmi_cuts = GLP_ON;
        const int status = glp_intopt(problem_.get(), &parameters);
        const int found = glp_mip_status(problem_.get());
        if (status == GLP_ETMLIM) {
            if (found != GLP_FEAS)
                throw PourPlanError(PourPlanError::Kind::TooSlow);
            cutShort_ = true;
            return glp_mip_obj_val(problem_.get());
        }
        if (!((status == 0 && found == GLP_OPT) || (status == GLP_EMIPGAP && found == GLP_FEAS)))
            return std::nullopt;
        return glp_mip_obj_val(problem_.get());
    }

    bool cutShort() const { return cutShort_; }
    // The optimum of the last solve with every column continuous: a bound on the integer one.
    std::optional<double> relaxedOptimum() const { return relaxed_; }

    double continuousValue(int column) const { return glp_get_col_prim(problem_.get(), column); }
    long long integerValue(int column) const { return std::llround(glp_mip_col_val(problem_.get(), column)); }

private:
    Problem problem_;
    const Deadline& deadline_;
    std::optional<double> relaxed_;
    bool cutShort_ = false;
};

std::vector<int> columnsFrom(int first, int count)
{
    std::vector<int> columns(static_cast<std::size_t>(count));
    std::iota(columns.begin(), columns.end(), first);
    return columns;
}

Terms weighted(const std::vector<int>& columns, const std::vector<double>& weights)
{
    Terms terms;
    for (std::size_t i = 0; i < columns.size(); ++i)
        terms.emplace_back(columns[i], weights[i]);
    return terms;
}

Terms ones(const std::vector<int>& columns)
{
    return weighted(columns, std::vector<double>(columns.size(), 1.0));
}

// The bottles a plan may draw on, and the properties the target names.
struct Setting {
    const Deadline* deadline = nullptr;
    std::vector<int> usable;   // positions among the bottles given
    std::vector<int> capacity; // tenths of a millilitre, of each usable bottle
    std::vector<Composition> bottles;
    std::vector<Band> bands;
    bool anyHolding = false; // whether any bottle given holds more than 0 ml
};

Composition compositionOf(const TLiquidBase& bottle)
{
    return {bottle.Nikotin, bottle.VG, bottle.PG};
}

Setting settingFor(std::span<const TLiquidBase> bottles, const PourTarget& target, const PourTolerance& tolerance,
                   const Deadline& deadline)
{
    Setting setting;
    setting.deadline = &deadline;
    std::int64_t total = 0;
    for (std::size_t i = 0; i < bottles.size(); ++i) {
        const TLiquidBase& bottle = bottles[i];
        if (bottle.Size <= 0)
            continue;
        setting.anyHolding = true;
        // A mix without nicotine must not get a trace of it, whatever the tolerance.
        if (target.nicotine == 0 && bottle.Nikotin != 0)
            continue;
        total += bottle.Size;
        if (total > kPourMostMl)
            throw PourPlanError(PourPlanError::Kind::TooMuchLiquid);
        setting.usable.push_back(static_cast<int>(i));
        setting.capacity.push_back(bottle.Size * 10);
        setting.bottles.push_back(compositionOf(bottle));
    }
    if (target.nicotine != 0)
        setting.bands.push_back({Kind::Nicotine, target.nicotine, tolerance.nicotine, kNicotineScale});
    if (target.vg)
        setting.bands.push_back({Kind::Vg, *target.vg, tolerance.percent, kPercentScale});
    if (target.pg)
        setting.bands.push_back({Kind::Pg, *target.pg, tolerance.percent, kPercentScale});
    return setting;
}

// Every figure that reaches the solver, and the rest of a bottle's too, finite and of a size GLPK
// can scale: 1e308 mg/ml made it abort the program.
void checkFigures(std::span<const TLiquidBase> bottles, const PourTarget& target, const PourTolerance& tolerance)
{
    using Figure = PourPlanError::Figure;
    const auto sane = [](double value) { return std::isfinite(value) && std::abs(value) <= kPourLargestFigure; };
    // The target first: its fields are the ones in front of the user.
    const auto checkTarget = [&](std::optional<double> value, Figure figure, bool tolerance) {
        if (value && (!sane(*value) || (tolerance && *value < 0)))
            throw PourPlanError(PourPlanError::Kind::TargetFigure, figure);
    };
    checkTarget(target.nicotine, Figure::Nicotine, false);
    checkTarget(target.vg, Figure::Vg, false);
    checkTarget(target.pg, Figure::Pg, false);
    checkTarget(tolerance.nicotine, Figure::NicotineTolerance, true);
    checkTarget(tolerance.percent, Figure::PercentTolerance, true);
    for (std::size_t i = 0; i < bottles.size(); ++i) {
        const TLiquidBase& bottle = bottles[i];
        for (const auto& [value, figure] : {std::pair{bottle.Nikotin, Figure::Nicotine}, std::pair{bottle.VG, Figure::Vg},
                                            std::pair{bottle.PG, Figure::Pg}, std::pair{bottle.PEG400, Figure::Peg400},
                                            std::pair{bottle.H2O, Figure::H2o}}) {
            if (!sane(value))
                throw PourPlanError(PourPlanError::Kind::BottleFigure, figure, static_cast<int>(i));
        }
    }
}

// Mixes in proportions w_i >= 0 that add up to 1, as much of each bottle as wanted: what can be
// reached at all, whatever the amounts.
class Proportions {
public:
    Proportions(const std::vector<Composition>& bottles, const std::vector<Band>& bands, const Deadline& deadline)
        : bottles_(bottles)
        , model_(static_cast<int>(bottles.size()), deadline)
        , columns_(columnsFrom(1, static_cast<int>(bottles.size())))
    {
        for (const int column : columns_)
            model_.setBounds(column, GLP_LO, 0, 0);
        model_.addRow(ones(columns_), GLP_FX, 1, 1);
        for (const Band& band : bands)
            model_.addBand(band, bottles_, columns_, 0);
    }

    bool feasible()
    {
        model_.setObjective(GLP_MIN, {});
        return model_.solveContinuous().has_value();
    }

    std::optional<Range> range(Kind kind)
    {
        std::vector<double> values;
        for (const Composition& bottle : bottles_)
            values.push_back(valueOf(bottle, kind));
        model_.setObjective(GLP_MIN, weighted(columns_, values));
        const auto low = model_.solveContinuous();
        model_.setObjective(GLP_MAX, weighted(columns_, values));
        const auto high = model_.solveContinuous();
        if (!low || !high)
            return std::nullopt;
        return Range{*low, *high};
    }

private:
    std::vector<Composition> bottles_;
    Model model_;
    std::vector<int> columns_;
};

bool reaches(std::vector<Composition> bottles, const std::vector<Band>& bands, const Deadline& deadline,
             const std::optional<Composition>& extra = std::nullopt)
{
    if (extra)
        bottles.push_back(*extra);
    return !bottles.empty() && Proportions(bottles, bands, deadline).feasible();
}

std::vector<Band> bandsOf(const std::vector<Band>& bands, Kind kind)
{
    std::vector<Band> chosen;
    for (const Band& band : bands) {
        if (band.kind == kind)
            chosen.push_back(band);
    }
    return chosen;
}

// The reachable mix that needs the least widening of the bands, the widening weighed by each
// band's scale.
Composition nearestMix(const Setting& setting)
{
    const int count = static_cast<int>(setting.bottles.size());
    Model model(count, *setting.deadline);
    const std::vector<int> columns = columnsFrom(1, count);
    for (const int column : columns)
        model.setBounds(column, GLP_LO, 0, 0);
    const int widening = model.addColumns(1);
    model.setBounds(widening, GLP_LO, 0, 0);
    model.addRow(ones(columns), GLP_FX, 1, 1);
    for (const Band& band : setting.bands) {
        Terms terms;
        for (int i = 0; i < count; ++i)
            terms.emplace_back(columns[static_cast<std::size_t>(i)],
                               valueOf(setting.bottles[static_cast<std::size_t>(i)], band.kind) - band.target);
        Terms above = terms, below = terms;
        above.emplace_back(widening, -band.scale);
        below.emplace_back(widening, band.scale);
        model.addRow(above, GLP_UP, 0, band.tolerance);
        model.addRow(below, GLP_LO, -band.tolerance, 0);
    }
    model.setObjective(GLP_MIN, {{widening, 1.0}});
    Composition nearest;
    if (!model.solveContinuous())
        return nearest;
    for (int i = 0; i < count; ++i) {
        const double share = model.continuousValue(columns[static_cast<std::size_t>(i)]);
        const Composition& bottle = setting.bottles[static_cast<std::size_t>(i)];
        nearest.nicotine += share * bottle.nicotine;
        nearest.vg += share * bottle.vg;
        nearest.pg += share * bottle.pg;
    }
    return nearest;
}

bool validBottle(const Composition& bottle)
{
    return bottle.nicotine >= 0 && bottle.vg >= 0 && bottle.pg >= 0 && bottle.vg + bottle.pg <= 100 + kRoundingSlack;
}

// Whether `bottle` lies the way `way` points for every band: beyond the target where it names a
// side, within the tolerance where it names none.
bool goesTheWay(const Composition& bottle, const std::vector<Band>& bands, const Composition& way)
{
    for (const Band& band : bands) {
        const double offset = valueOf(bottle, band.kind) - band.target;
        const double side = valueOf(way, band.kind);
        if (side != 0 ? offset * side <= 0 : std::abs(offset) > band.tolerance)
            return false;
    }
    return true;
}

// A bottle on the far side of the target from the nearest mix: the target then lies between the
// two, so it can be mixed. Rounded away from the nearest mix to figures a shop would sell, or
// failing that to figures the dialog can still show; a percentage the target leaves open makes it
// a PG/VG base.
std::optional<Composition> exampleBottle(const Setting& setting, const PourTarget& target, const Composition& aim,
                                         const Composition& nearest, const Composition& way)
{
    const auto makeUp = [&](Composition bottle) {
        if (!target.vg && !target.pg) {
            bottle.vg = 50;
            bottle.pg = 50;
        } else if (!target.vg) {
            bottle.vg = 100 - bottle.pg;
        } else if (!target.pg) {
            bottle.pg = 100 - bottle.vg;
        }
        return bottle;
    };
    const auto along = [&](double step) {
        return makeUp({aim.nicotine + step * (aim.nicotine - nearest.nicotine), aim.vg + step * (aim.vg - nearest.vg),
                       aim.pg + step * (aim.pg - nearest.pg)});
    };
    // Outward on a side; where there is none, the nearest mix's figure rounded, or the target's,
    // whichever stays within the tolerance.
    const auto rounded = [&](double value, Kind kind, double unit) {
        const double side = valueOf(way, kind);
        if (side > 0)
            return std::ceil(value / unit - kRoundingSlack) * unit;
        if (side < 0)
            return std::floor(value / unit + kRoundingSlack) * unit;
        const double near = std::round(value / unit) * unit;
        for (const Band& band : setting.bands) {
            if (band.kind == kind && std::abs(near - band.target) > band.tolerance)
                return std::round(band.target / unit) * unit;
        }
        return near;
    };
    for (double step = 1; step > 1e-3; step /= 2) {
        const Composition exact = along(step);
        if (!validBottle(exact))
            continue;
        for (const auto& [nicotineUnit, percentUnit] : {std::pair{0.1, 1.0}, std::pair{0.01, 0.1}}) {
            const Composition shown = makeUp({rounded(exact.nicotine, Kind::Nicotine, nicotineUnit),
                                              rounded(exact.vg, Kind::Vg, percentUnit),
                                              rounded(exact.pg, Kind::Pg, percentUnit)});
            if (validBottle(shown) && goesTheWay(shown, setting.bands, way)
                && reaches(setting.bottles, setting.bands, *setting.deadline, shown))
                return shown;
        }
    }
    return std::nullopt;
}

Unreachable explainComposition(const Setting& setting, const PourTarget& target)
{
    const Deadline& deadline = *setting.deadline;
    Unreachable answer;
    answer.why = Unreachable::Why::Composition;
    answer.nicotineAtVg = Proportions(setting.bottles, bandsOf(setting.bands, Kind::Vg), deadline).range(Kind::Nicotine);
    answer.vgAtNicotine = Proportions(setting.bottles, bandsOf(setting.bands, Kind::Nicotine), deadline).range(Kind::Vg);
    const Composition nearest = nearestMix(setting);
    answer.nearest = nearest;

    // The way to go is where the nearest mix lies outside a band; within one, that property needs
    // no change. Every band on which the nearest mix sits at its widened edge gets a side, which
    // is what makes "none that lies the other way" true.
    Composition aim = nearest, way;
    for (const Band& band : setting.bands) {
        const double offset = band.target - valueOf(nearest, band.kind);
        if (std::abs(offset) > band.tolerance + kRoundingSlack) {
            valueOf(aim, band.kind) = band.target;
            valueOf(way, band.kind) = offset > 0 ? 1 : -1;
        }
    }
    if (target.nicotine == 0)
        aim.nicotine = 0;
    answer.nicotineSide = static_cast<int>(way.nicotine);
    answer.vgSide = static_cast<int>(way.vg);
    answer.pgSide = static_cast<int>(way.pg);
    answer.example = exampleBottle(setting, target, aim, nearest, way);

    for (const StockBottle kind : {StockBottle::PurePg, StockBottle::PureVg, StockBottle::Base5050,
                                   StockBottle::Base3070, StockBottle::Shot20, StockBottle::Water}) {
        const TLiquidBase stock = stockBottle(kind);
        if (target.nicotine == 0 && stock.Nikotin != 0)
            continue;
        if (reaches(setting.bottles, setting.bands, deadline, compositionOf(stock)))
            answer.stockFixes.push_back(kind);
    }
    return answer;
}

// Pours on the 0.1 ml grid: one integer column of tenths per usable bottle, the bands as rows
// sum(k_i * (v_i - target -+ half)) on the right side of 0.
class Grid {
public:
    Grid(const Setting& setting, double margin)
        : setting_(setting)
        , margin_(margin)
    {
        for (const Band& band : setting.bands) {
            const double half = halfWidth(band, margin);
            std::vector<long double> upper, lower;
            for (const Composition& bottle : setting.bottles) {
                const long double offset = static_cast<long double>(valueOf(bottle, band.kind)) - band.target;
                upper.push_back(offset - half);
                lower.push_back(offset + half);
            }
            rows_.push_back({std::move(upper), std::move(lower)});
        }
        std::vector<int> order(setting.bottles.size());
        std::iota(order.begin(), order.end(), 0);
        // By rest, smallest first; equal rests in list order.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return setting.capacity[static_cast<std::size_t>(a)] < setting.capacity[static_cast<std::size_t>(b)];
        });
        rank_.resize(order.size());
        for (std::size_t place = 0; place < order.size(); ++place)
            rank_[static_cast<std::size_t>(order[place])] = static_cast<double>(place + 1);
    }

    // The plan that pours the most; none when no plan pours anything.
    std::optional<std::vector<int>> most()
    {
        Model model(count(), *setting_.deadline);
        const std::vector<int> columns = pourColumns(model, setting_.capacity);
        model.setObjective(GLP_MAX, ones(columns));
        const double capacity = std::accumulate(setting_.capacity.begin(), setting_.capacity.end(), 0.0);
        if (!model.solveInteger(capacity, true))
            return std::nullopt;
        std::vector<int> tenths;
        for (const int column : columns)
            tenths.push_back(static_cast<int>(model.integerValue(column)));
        const long long poured = std::accumulate(tenths.begin(), tenths.end(), 0LL);
        if (model.cutShort()) {
            // Pouring nothing keeps every row: found when the time ran out, it tells nothing.
            if (poured == 0)
                throw PourPlanError(PourPlanError::Kind::TooSlow);
            // Whole tenths, the floating point's error allowed for upwards: a bound may be a
            // tenth too generous, never too low.
            const double relaxed = *model.relaxedOptimum();
            const auto bound = static_cast<long long>(std::floor(relaxed + std::max(1e-6, 1e-9 * relaxed)));
            if (bound > poured) {
                cutShort_ = true;
                mostBound_ = bound;
            }
        }
        if (poured == 0)
            return std::nullopt;
        return tenths;
    }

    // A plan pouring exactly `total` tenths: from as few bottles as can, of those the smallest
    // rests (by the sum of their ranks), pouring as much as it can from the smaller ones; none
    // when there is none.
    std::optional<std::vector<int>> fewestBottles(long long total)
    {
        if (auto plan = fromOne(total))
            return plan;
        if (auto plan = fromTwo(total))
            return plan;
        if (!poolsGive(total))
            return std::nullopt;
        return fromMore(total);
    }

    // Whether the time ran out before the last plan found was proven best; for the most, no plan
    // pours more than mostBound() tenths then.
    bool cutShort() const { return cutShort_; }
    long long mostBound() const { return mostBound_; }

    // The most, where it must be exact (it is named to the user as the most); gives up when the
    // time ran out before it was proven.
    std::optional<std::vector<int>> provenMost()
    {
        auto found = most();
        if (cutShort_)
            throw PourPlanError(PourPlanError::Kind::TooSlow);
        return found;
    }

private:
    struct Row {
        std::vector<long double> upper; // sum(k_i * upper_i) <= 0
        std::vector<long double> lower; // sum(k_i * lower_i) >= 0
    };

    int count() const { return static_cast<int>(setting_.bottles.size()); }

    bool holds(const std::vector<std::pair<int, long long>>& pours) const
    {
        for (const Row& row : rows_) {
            long double above = 0, below = 0;
            for (const auto& [bottle, tenths] : pours) {
                above += row.upper[static_cast<std::size_t>(bottle)] * tenths;
                below += row.lower[static_cast<std::size_t>(bottle)] * tenths;
            }
            if (above > 0 || below < 0)
                return false;
        }
        return true;
    }

    std::vector<int> planOf(const std::vector<std::pair<int, long long>>& pours) const
    {
        std::vector<int> tenths(setting_.bottles.size(), 0);
        for (const auto& [bottle, amount] : pours)
            tenths[static_cast<std::size_t>(bottle)] = static_cast<int>(amount);
        return tenths;
    }

    // One bottle that holds enough and is itself within the bands: the smallest such rest.
    std::optional<std::vector<int>> fromOne(long long total) const
    {
        std::optional<int> best;
        for (int i = 0; i < count(); ++i) {
            if (setting_.capacity[static_cast<std::size_t>(i)] >= total && holds({{i, total}})
                && (!best || rank_[static_cast<std::size_t>(i)] < rank_[static_cast<std::size_t>(*best)]))
                best = i;
        }
        if (!best)
            return std::nullopt;
        return planOf({{*best, total}});
    }

    // Two bottles, i with s tenths and j with total - s, both more than 0: each row is linear in
    // s, so the feasible s form an interval. Of the pairs that have one, the smallest ranks; the
    // most from the smaller of the two.
    std::optional<std::vector<int>> fromTwo(long long total)
    {
        struct Pair {
            double ranks, cost;
            int small, large;
            long long fromSmall;
        };
        std::optional<Pair> best;
        for (int i = 0; i < count(); ++i) {
            // Half a million pairs for a thousand bottles: out of time, the best pair so far stands.
            try {
                setting_.deadline->check();
            } catch (const PourPlanError&) {
                if (!best)
                    throw;
                cutShort_ = true;
                break;
            }
            for (int j = i + 1; j < count(); ++j) {
                const double ranks = rank_[static_cast<std::size_t>(i)] + rank_[static_cast<std::size_t>(j)];
                if (best && ranks > best->ranks)
                    continue;
                const bool iSmaller = rank_[static_cast<std::size_t>(i)] < rank_[static_cast<std::size_t>(j)];
                const int small = iSmaller ? i : j, large = iSmaller ? j : i;
                const auto most = mostFromFirst(small, large, total);
                if (!most)
                    continue;
                const double cost = rank_[static_cast<std::size_t>(small)] * static_cast<double>(*most)
                    + rank_[static_cast<std::size_t>(large)] * static_cast<double>(total - *most);
                if (!best || ranks < best->ranks || cost < best->cost)
                    best = Pair{ranks, cost, small, large, *most};
            }
        }
        if (!best)
            return std::nullopt;
        return planOf({{best->small, best->fromSmall}, {best->large, total - best->fromSmall}});
    }

    // The most tenths s of bottle a, with total - s of bottle b, both more than 0, within the
    // bands and the two rests; none when no s is.
    std::optional<long long> mostFromFirst(int a, int b, long long total) const
    {
        const auto at = [](int bottle) { return static_cast<std::size_t>(bottle); };
        long double low = std::max<long long>(1, total - setting_.capacity[at(b)]);
        long double high = std::min<long long>(total - 1, setting_.capacity[at(a)]);
        // s * c_a + (total - s) * c_b <= 0, that is s * (c_a - c_b) <= -total * c_b; the same for
        // the lower rows with the sign turned.
        const auto bound = [&](long double ca, long double cb) {
            const long double slope = ca - cb, rest = -static_cast<long double>(total) * cb;
            if (slope > 0)
                high = std::min(high, rest / slope);
            else if (slope < 0)
                low = std::max(low, rest / slope);
            else if (rest < 0)
                low = high + 1;
        };
        for (const Row& row : rows_) {
            bound(row.upper[at(a)], row.upper[at(b)]);
            bound(-row.lower[at(a)], -row.lower[at(b)]);
        }
        if (low > high + 1e-6L)
            return std::nullopt;
        // The division may be a hair off either way; the rows decide at the ends.
        const auto fits = [&](long long s) {
            return s >= 1 && s <= total - 1 && s <= setting_.capacity[at(a)] && total - s <= setting_.capacity[at(b)]
                && holds({{a, s}, {b, total - s}});
        };
        const long long top = static_cast<long long>(std::floor(high));
        for (long long s = top + 1; s >= top - 1 && s >= 1; --s) {
            if (fits(s))
                return s;
        }
        const long long bottom = static_cast<long long>(std::ceil(low));
        for (long long s = bottom - 1; s <= bottom + 1 && s <= top; ++s) {
            if (fits(s))
                return s; // the interval holds a single point near its low end
        }
        return std::nullopt;
    }

    // Three bottles or more, with GLPK: first the fewest bottles and, of such sets, the smallest
    // sum of ranks (each bottle used costs more than all ranks together); then, among the sets of
    // that size and sum, the amounts that pour the most from the smaller rests.
    std::optional<std::vector<int>> fromMore(long long total)
    {
        Model model(count(), *setting_.deadline);
        const std::vector<int> pours = pourColumns(model, setting_.capacity);
        model.addRow(ones(pours), GLP_FX, static_cast<double>(total), static_cast<double>(total));
        const std::vector<int> used = columnsFrom(model.addColumns(count()), count());
        model.addRow(ones(used), GLP_LO, 3, 0);
        const double perBottle = static_cast<double>(count()) * (count() + 1) / 2 + 1;
        std::vector<double> cost;
        for (int i = 0; i < count(); ++i) {
            const auto at = static_cast<std::size_t>(i);
            model.setBinary(used[at]);
            // Pouring from a bottle marks it used.
            const double most = std::min<double>(setting_.capacity[at], static_cast<double>(total));
            model.addRow({{pours[at], 1.0}, {used[at], -most}}, GLP_UP, 0, 0);
            cost.push_back(perBottle + rank_[at]);
        }
        // Of two bottles alike in the target's properties and in what they hold, a best plan uses
        // the one ranked first if either, and pours at least as much from it: swapping them would
        // otherwise make it better. Said as rows, this spares the search the mirror images of
        // every plan, which made a dozen rests of the same base take seconds.
        for (const auto& [earlier, later] : twins()) {
            model.addRow({{used[earlier], 1.0}, {used[later], -1.0}}, GLP_LO, 0, 0);
            model.addRow({{pours[earlier], 1.0}, {pours[later], -1.0}}, GLP_LO, 0, 0);
        }
        model.setObjective(GLP_MIN, weighted(used, cost));
        const auto chosen = model.solveInteger(std::accumulate(cost.begin(), cost.end(), 0.0), false);
        if (!chosen)
            return std::nullopt;
        const auto poured = [&] {
            std::vector<int> tenths;
            for (const int column : pours)
                tenths.push_back(static_cast<int>(model.integerValue(column)));
            return tenths;
        };
        if (model.cutShort()) {
            // Out of time with a plan that pours the amount: it is shown, not proven fewest.
            cutShort_ = true;
            return poured();
        }
        const double bottles = std::floor(*chosen / perBottle);
        const double ranks = std::round(*chosen - bottles * perBottle);
        model.addRow(ones(used), GLP_FX, bottles, bottles);
        model.addRow(weighted(used, rank_), GLP_FX, ranks, ranks);
        model.setObjective(GLP_MIN, weighted(pours, rank_));
        // Should the time run out before this second program has a plan, the first one's stands:
        // it has the fewest bottles, and only the shares among them are not proven.
        const std::vector<int> fewest = poured();
        try {
            // The first program's plan keeps these rows; only the floating point can say none does.
            if (!model.solveInteger(static_cast<double>(total) * count(), true))
                return fewest;
        } catch (const PourPlanError& e) {
            if (e.kind() != PourPlanError::Kind::TooSlow)
                throw;
            cutShort_ = true;
            return fewest;
        }
        cutShort_ = model.cutShort();
        return poured();
    }

    // Whether any plan pours exactly `total` tenths. Bottles alike in every band make one pool, as
    // a pool's share can be split among them any way, so the search runs over the pools: it shows
    // in milliseconds that there is none where the search over every bottle took seconds.
    bool poolsGive(long long total) const
    {
        std::vector<Composition> pools;
        std::vector<int> held;
        for (int i = 0; i < count(); ++i) {
            const Composition& bottle = setting_.bottles[static_cast<std::size_t>(i)];
            const auto same = std::find_if(pools.begin(), pools.end(), [&](const Composition& pool) {
                return std::all_of(setting_.bands.begin(), setting_.bands.end(), [&](const Band& band) {
                    return valueOf(pool, band.kind) == valueOf(bottle, band.kind);
                });
            });
            if (same == pools.end()) {
                pools.push_back(bottle);
                held.push_back(setting_.capacity[static_cast<std::size_t>(i)]);
            } else {
                held[static_cast<std::size_t>(same - pools.begin())] += setting_.capacity[static_cast<std::size_t>(i)];
            }
        }
        Model model(static_cast<int>(pools.size()), *setting_.deadline);
        const std::vector<int> columns = columnsFrom(1, static_cast<int>(pools.size()));
        for (std::size_t i = 0; i < pools.size(); ++i) {
            model.setInteger(columns[i]);
            model.setBounds(columns[i], GLP_DB, 0, held[i]);
        }
        model.addRow(ones(columns), GLP_FX, static_cast<double>(total), static_cast<double>(total));
        for (const Band& band : setting_.bands)
            model.addBand(band, pools, columns, margin_);
        model.setObjective(GLP_MIN, {});
        return model.solveInteger(0, false).has_value();
    }

    // Pairs of bottles alike in every band and in capacity, each with the next of its kind by rank.
    std::vector<std::pair<std::size_t, std::size_t>> twins() const
    {
        std::vector<std::size_t> order(static_cast<std::size_t>(count()));
        std::iota(order.begin(), order.end(), std::size_t{0});
        const auto key = [&](std::size_t i) {
            std::vector<double> values{static_cast<double>(setting_.capacity[i])};
            for (const Band& band : setting_.bands)
                values.push_back(valueOf(setting_.bottles[i], band.kind));
            return values;
        };
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            const auto ka = key(a), kb = key(b);
            return ka != kb ? ka < kb : rank_[a] < rank_[b];
        });
        std::vector<std::pair<std::size_t, std::size_t>> pairs;
        for (std::size_t place = 1; place < order.size(); ++place) {
            if (key(order[place - 1]) == key(order[place]))
                pairs.emplace_back(order[place - 1], order[place]);
        }
        return pairs;
    }

    std::vector<int> pourColumns(Model& model, const std::vector<int>& capacity) const
    {
        const std::vector<int> columns = columnsFrom(1, count());
        for (int i = 0; i < count(); ++i) {
            const auto at = static_cast<std::size_t>(i);
            model.setInteger(columns[at]);
            if (capacity[at] > 0)
                model.setBounds(columns[at], GLP_DB, 0, capacity[at]);
            else
                model.setBounds(columns[at], GLP_FX, 0, 0);
        }
        for (const Band& band : setting_.bands)
            model.addBand(band, setting_.bottles, columns, margin_);
        return columns;
    }

    const Setting& setting_;
    double margin_;
    std::vector<Row> rows_;
    std::vector<double> rank_;
    bool cutShort_ = false;
    long long mostBound_ = 0;
};

std::string describe(PourPlanError::Kind kind)
{
    switch (kind) {
    case PourPlanError::Kind::VolumeTooSmall: return "the amount to make is under 0.1 ml";
    case PourPlanError::Kind::TooManyBottles: return "more bottles than a pour plan works with";
    case PourPlanError::Kind::TooMuchLiquid: return "the bottles hold more than a pour plan works with";
    case PourPlanError::Kind::BottleFigure: return "a bottle's figure is beyond what a pour plan works with";
    case PourPlanError::Kind::TargetFigure: return "a target's figure is beyond what a pour plan works with";
    case PourPlanError::Kind::TooSlow: return "the pour plan took too long";
    }
    return "no pour plan";
}

} // namespace

PourPlanError::PourPlanError(Kind kind, Figure figure, int bottle)
    : std::runtime_error(describe(kind))
    , kind_(kind)
    , figure_(figure)
    , bottle_(bottle)
{
}

TLiquidBase stockBottle(StockBottle kind)
{
    TLiquidBase bottle;
    bottle.Size = 1;
    switch (kind) {
    case StockBottle::PurePg: bottle.PG = 100; break;
    case StockBottle::PureVg: bottle.VG = 100; break;
    case StockBottle::Base5050: bottle.PG = 50; bottle.VG = 50; break;
    case StockBottle::Base3070: bottle.PG = 30; bottle.VG = 70; break;
    case StockBottle::Shot20: bottle.PG = 50; bottle.VG = 50; bottle.Nikotin = 20; break;
    case StockBottle::Water: bottle.H2O = 100; break;
    }
    return bottle;
}

Mixture mixPoured(std::span<const TLiquidBase> bottles, std::span<const int> tenths)
{
    // The mixing calculation weighs by amount, so it takes tenths as it takes millilitres.
    std::vector<TLiquidBase> poured;
    double grams = 0;
    for (std::size_t i = 0; i < bottles.size() && i < tenths.size(); ++i) {
        if (tenths[i] == 0)
            continue;
        TLiquidBase part = bottles[i];
        part.Size = tenths[i];
        grams += weightInGrams(part) / 10;
        poured.push_back(part);
    }
    const TLiquidBase total = mixBases(poured);
    return {total.Size / 10.0, total.PG, total.VG, total.PEG400, total.H2O, total.Nikotin, grams};
}

bool withinTolerance(const Mixture& mix, const PourTarget& target, const PourTolerance& tolerance)
{
    const auto near = [](double value, double aim, double allowed) {
        return std::abs(value - aim) <= allowed + kRoundingSlack;
    };
    if (target.nicotine == 0 ? mix.nicotine != 0 : !near(mix.nicotine, target.nicotine, tolerance.nicotine))
        return false;
    if (target.vg && !near(mix.vg, *target.vg, tolerance.percent))
        return false;
    if (target.pg && !near(mix.pg, *target.pg, tolerance.percent))
        return false;
    return true;
}

PourAnswer planPour(std::span<const TLiquidBase> bottles, const PourTarget& target, const PourTolerance& tolerance,
                    std::chrono::milliseconds timeLimit)
{
    const Deadline deadline(timeLimit);
    // Whatever rounds to no tenth at all, a negative amount or not a number.
    if (target.volume && !(*target.volume >= 0.05))
        throw PourPlanError(PourPlanError::Kind::VolumeTooSmall);
    if (bottles.size() > kPourMostBottles)
        throw PourPlanError(PourPlanError::Kind::TooManyBottles);
    checkFigures(bottles, target, tolerance);
    const Setting setting = settingFor(bottles, target, tolerance, deadline);
    if (setting.usable.empty()) {
        Unreachable none;
        none.why = bottles.empty()        ? Unreachable::Why::NoBottles
                   : !setting.anyHolding ? Unreachable::Why::EmptyBottles
                                          : Unreachable::Why::NicotineInAll;
        return none;
    }
    if (!reaches(setting.bottles, setting.bands, deadline))
        return explainComposition(setting, target);
    // More than all the bottles hold together cannot be poured, however they are mixed; said
    // before the amount is turned into tenths, which a huge one would not fit.
    const double held = std::accumulate(setting.capacity.begin(), setting.capacity.end(), 0.0) / 10;
    if (target.volume && *target.volume > held) {
        const auto most = Grid(setting, 0).provenMost();
        Unreachable tooMuch;
        tooMuch.why = most ? Unreachable::Why::Volume : Unreachable::Why::Grid;
        tooMuch.mostMl = most ? static_cast<double>(std::accumulate(most->begin(), most->end(), 0LL)) / 10 : 0;
        return tooMuch;
    }

    Unreachable onGrid;
    onGrid.why = Unreachable::Why::Grid;
    onGrid.nearest = {target.nicotine, target.vg.value_or(0), target.pg.value_or(0)};
    const long long asked = target.volume ? std::llround(*target.volume * 10) : 0;
    // The rows without a margin are the tolerance itself: the most they allow bounds every plan,
    // also one found under the narrower rows of a later margin.
    std::optional<long long> mostAllowed;
    bool cutShort = false;
    for (const double margin : {0.0, kSolverMargin, 10 * kSolverMargin}) {
        Grid grid(setting, margin);
        std::optional<std::vector<int>> chosen;
        if (target.volume) {
            chosen = grid.fewestBottles(asked);
            if (!chosen) {
                const auto most = grid.provenMost();
                const long long mostTenths = most ? std::accumulate(most->begin(), most->end(), 0LL) : 0;
                if (asked > mostTenths) {
                    Unreachable tooMuch;
                    tooMuch.why = mostTenths > 0 ? Unreachable::Why::Volume : Unreachable::Why::Grid;
                    tooMuch.mostMl = static_cast<double>(mostTenths) / 10;
                    return tooMuch;
                }
                onGrid.mostMl = static_cast<double>(mostTenths) / 10;
                return onGrid;
            }
        } else {
            // The most liquid is the aim; which bottles give it is the solver's choice.
            chosen = grid.most();
            if (!chosen)
                return onGrid;
            if (!mostAllowed)
                mostAllowed = grid.cutShort() ? grid.mostBound() : std::accumulate(chosen->begin(), chosen->end(), 0LL);
        }
        cutShort = cutShort || grid.cutShort();

        PourPlan plan;
        plan.tenths.assign(bottles.size(), 0);
        for (std::size_t i = 0; i < chosen->size(); ++i)
            plan.tenths[static_cast<std::size_t>(setting.usable[i])] = (*chosen)[i];
        plan.mix = mixPoured(bottles, plan.tenths);
        if (!withinTolerance(plan.mix, target, tolerance))
            continue;
        if (grid.cutShort()) {
            plan.provenBest = false;
            if (!target.volume)
                plan.mostPossibleMl = static_cast<double>(std::max(*mostAllowed, std::llround(plan.mix.ml * 10))) / 10;
        }
        double reading = 0;
        for (std::size_t i = 0; i < bottles.size(); ++i) {
            if (plan.tenths[i] == 0)
                continue;
            TLiquidBase part = bottles[i];
            part.Size = plan.tenths[i];
            const double grams = weightInGrams(part) / 10;
            reading += grams;
            plan.pours.push_back({static_cast<int>(i), plan.tenths[i], grams, reading});
        }
        return plan;
    }
    // A plan found when the time ran out missed the tolerance: that proves no refusal.
    if (cutShort)
        throw PourPlanError(PourPlanError::Kind::TooSlow);
    return onGrid;
}

} // namespace mixtrel::calculator
