#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace mixtrel::calculator {

// A text that does not read as the requested kind of number. The message names the text.
class ConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Strips leading and trailing characters with codes 0 to 32 (spaces and control characters).
std::string_view trimControl(std::string_view text);

// A 32-bit signed whole number: leading spaces, an optional sign, then decimal digits or
// hexadecimal digits after "$", "x", "X", "0x" or "0X". Nothing may follow.
std::int32_t strToInt(std::string_view text);

// A decimal number with the given decimal separator (UTF-8, usually one character): optional
// spaces, sign, digits with at most one separator, an optional exponent, optional spaces.
double strToFloat(std::string_view text, std::string_view decimalSeparator);

} // namespace mixtrel::calculator
