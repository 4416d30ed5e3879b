/*
 * Works out what a mixture holds and what an amount weighs, in functions that share no state.
 * mixBases checks the summed amount first and then adds up each base's values times its share of
 * the total. weightInGrams is proportional to Size, so an amount in tenths of a millilitre gives
 * ten times the grams.
 */
#include "calculator/mixing.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace mixtrel::calculator {

TotalTooLargeError::TotalTooLargeError()
    : std::runtime_error("The amounts of all bases add up to more than 2147483647 ml; "
                         "the mixture cannot be calculated.")
{
}

namespace {

// The running total is kept as a double; each product and sum is formed in extended precision.
void accumulate(double& total, double value, double factor)
{
    total = static_cast<double>(static_cast<long double>(total)
                                + static_cast<long double>(value) * static_cast<long double>(factor));
}

} // namespace

TLiquidBase mixBases(std::span<const TLiquidBase> bases)
{
    // 64 bits keep the sum from wrapping before the range check sees it.
    std::int64_t size = 0;
    for (const TLiquidBase& base : bases)
        size += base.Size;
    if (size > std::numeric_limits<std::int32_t>::max() || size < std::numeric_limits<std::int32_t>::min())
        throw TotalTooLargeError();
    // Reached by an empty span as well as by amounts that cancel out; it has to come before the
    // division by the total.
    if (size == 0)
        throw std::domain_error("Gleitkommadivision durch Null");

    TLiquidBase total;
    total.Size = static_cast<std::int32_t>(size);
    for (const TLiquidBase& base : bases) {
        // 30 ml in a total of 120 ml gives 0.25, so a VG of 50 adds 12.5.
        const auto factor = static_cast<double>(static_cast<long double>(base.Size) / total.Size);
        accumulate(total.Nikotin, base.Nikotin, factor);
        accumulate(total.PG, base.PG, factor);
        accumulate(total.VG, base.VG, factor);
        accumulate(total.PEG400, base.PEG400, factor);
        accumulate(total.H2O, base.H2O, factor);
    }
    return total;
}

double weightInGrams(const TLiquidBase& base)
{
    constexpr double kPg = 1.036, kVg = 1.261, kPeg400 = 1.128, kWater = 1.000, kNicotine = 1.010;
    constexpr double kPureNicotine = 1010; // mg/ml
    const double nicotineShare = base.Nikotin / kPureNicotine;
    const double carrierDensity = (base.PG * kPg + base.VG * kVg + base.PEG400 * kPeg400 + base.H2O * kWater) / 100;
    // 100 ml with 20 mg/ml and PG and VG at 50 each: the nicotine share is 0.0198, the carrier
    // density 1.1485, the weight 114.58 g.
    return base.Size * (nicotineShare * kNicotine + (1 - nicotineShare) * carrierDensity);
}

long long roundHalfEven(double value)
{
    double rounded = std::floor(value);
    const double fraction = value - rounded;
    // The remainder of an odd negative number is -1, hence the test against 0 and not 1: -0.5
    // becomes 0, while -1.5 stays at its floor, -2.
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(rounded, 2.0) != 0))
        rounded += 1;
    return static_cast<long long>(rounded);
}

} // namespace mixtrel::calculator
