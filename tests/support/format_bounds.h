#pragma once

// How far the list's 15-digit text of a value may lie from it, read back, by the rule: half a
// unit of the text's fifteenth significant digit, plus half an ulp of the double it reads as.

#include <cmath>

namespace testsupport {

inline bool withinHalfAUnit(double value, double back)
{
    const long double magnitude = std::fabs(static_cast<long double>(back));
    // Scaled a hair up, so a text that is an exact power of ten whose double lies just below it
    // still counts in that decade.
    const int exponent = static_cast<int>(std::floor(std::log10(magnitude * (1 + 1e-15L))));
    const long double halfUnit = 0.5L * std::pow(10.0L, exponent - 14);
    const long double halfUlp = 0.5L * (std::nextafter(std::fabs(back), INFINITY) - std::fabs(back));
    return std::fabs(static_cast<long double>(back) - value) <= (halfUnit + halfUlp) * (1 + 1e-12L);
}

} // namespace testsupport
