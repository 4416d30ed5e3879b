#include "calculator/number_format.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace mixtrel::calculator {

namespace {

constexpr int kSignificantDigits = 15;

// The value's significant decimal digits rounded to kSignificantDigits, without trailing zeros,
// and the power of ten of the first one.
struct Decimal {
    std::array<char, kSignificantDigits> digits;
    int count;
    int exponent;
};

// The value's own sixteenth significant digit decides the rounding. The correctly rounded
// 17-digit form tells it except when that form ends in "50": then the value may lie just below
// the tie (its exact digits 16 to 18 reading 49x, x >= 5) or on or above it, and only the exact
// expansion, which a double always has within 767 significant digits, can say which.
char exactSixteenthDigit(double magnitude, const char* rounded17)
{
    const char sixteenth = rounded17[kSignificantDigits + 1]; // after "d." and 14 more digits
    if (sixteenth != '5' || rounded17[kSignificantDigits + 2] != '0')
        return sixteenth;
    std::array<char, 800> exact{};
    std::to_chars(exact.data(), exact.data() + exact.size(), magnitude, std::chars_format::scientific, 767);
    return exact[kSignificantDigits + 1];
}

Decimal roundedDigits(double magnitude)
{
    std::array<char, 32> text{};
    const auto result
        = std::to_chars(text.data(), text.data() + text.size(), magnitude, std::chars_format::scientific, 16);
    // text is "d.dddddddddddddddde[+-]xx"
    Decimal decimal{};
    decimal.digits[0] = text[0];
    std::memcpy(decimal.digits.data() + 1, text.data() + 2, kSignificantDigits - 1);
    const char* exponentText = text.data() + 18 + (text[19] == '+' ? 2 : 1);
    std::from_chars(exponentText, result.ptr, decimal.exponent);
    // Where the 17-digit form has carried into the first fifteen digits (even into a new power
    // of ten), the exact sixteenth digit was a 9 and the carry is the rounding up it asks for.
    if (exactSixteenthDigit(magnitude, text.data()) >= '5') {
        int i = kSignificantDigits - 1;
        while (i >= 0 && decimal.digits[i] == '9')
            decimal.digits[i--] = '0';
        if (i >= 0) {
            ++decimal.digits[i];
        } else {
            decimal.digits[0] = '1';
            ++decimal.exponent;
        }
    }
    decimal.count = kSignificantDigits;
    while (decimal.count > 1 && decimal.digits[decimal.count - 1] == '0')
        --decimal.count;
    return decimal;
}

} // namespace

std::string formatGeneral(double value, std::string_view decimalSeparator)
{
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    if (value == 0)
        return "0";

    const Decimal d = roundedDigits(std::fabs(value));
    const std::string_view digits(d.digits.data(), static_cast<std::size_t>(d.count));
    std::string out;
    out.reserve(24 + decimalSeparator.size());
    if (value < 0)
        out += '-';

    if (d.exponent >= -4 && d.exponent < 15) {
        if (d.exponent < 0) {
            out += '0';
            out += decimalSeparator;
            out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
            out += digits;
        } else {
            const auto integerDigits = static_cast<std::size_t>(d.exponent) + 1;
            if (digits.size() <= integerDigits) {
                out += digits;
                out.append(integerDigits - digits.size(), '0');
            } else {
                out += digits.substr(0, integerDigits);
                out += decimalSeparator;
                out += digits.substr(integerDigits);
            }
        }
        return out;
    }

    out += digits[0];
    if (digits.size() > 1) {
        out += decimalSeparator;
        out += digits.substr(1);
    }
    out += 'E';
    char exponent[8];
    out.append(exponent, std::to_chars(exponent, exponent + sizeof exponent, d.exponent).ptr);
    return out;
}

} // namespace mixtrel::calculator
