#pragma once

#include "calculator/liquid_base.h"

#include <span>
#include <stdexcept>

namespace mixtrel::calculator {

// The amounts of the bases add up to more than a 32-bit total can hold.
class TotalTooLargeError : public std::runtime_error {
public:
    TotalTooLargeError();
};

// What pouring all bases together gives: the summed amount and the volume-weighted percentages
// and nicotine. Title is left empty.
TLiquidBase mixBases(std::span<const TLiquidBase> bases);

// What a base weighs on the scale, in grams. The nicotine takes Nikotin / 1010 of the volume (pure
// nicotine holds 1010 mg in a millilitre); the rest is shared out by the four percentages. Each
// part weighs its volume times its density at room temperature, in g/ml: propylene glycol 1.036
// and vegetable glycerine 1.261 (CRC Handbook of Chemistry and Physics, 20 °C; the figures every
// mixing calculator uses), polyethylene glycol 400 1.128 (manufacturers' data sheets, 25 °C),
// water 1.000 and nicotine 1.010 (CRC Handbook, 20 °C). Mixing them changes the volume by well
// under one per cent, which the model leaves out.
double weightInGrams(const TLiquidBase& base);

// Rounds to the nearest whole number, ties to the even neighbour (12.5 gives 12, 13.5 gives 14).
long long roundHalfEven(double value);

} // namespace mixtrel::calculator
