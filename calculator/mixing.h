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

// Rounds to the nearest whole number, ties to the even neighbour (12.5 gives 12, 13.5 gives 14).
long long roundHalfEven(double value);

} // namespace mixtrel::calculator
