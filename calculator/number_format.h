#pragma once

#include <string>
#include <string_view>

namespace mixtrel::calculator {

// The list's general number format: at most 15 significant digits (a sixteenth digit of 5 or
// more rounds the magnitude up), no grouping, no trailing zeros; fixed notation from 0.0001 up
// to below 1E15, otherwise scientific such as 5E-5 or 1E15; zero is 0.
std::string formatGeneral(double value, std::string_view decimalSeparator);

} // namespace mixtrel::calculator
