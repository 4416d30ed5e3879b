#include "number_format.h"

#include <array>
#include <charconv>
#include <cmath>

namespace {

constexpr int kSignificantDigits = 15;

// The value's significant decimal digits rounded to kSignificantDigits, and the power of ten of
// the first one. The digits are taken from the correctly rounded 17-digit form, which names the
// double exactly; its sixteenth digit decides the rounding.
struct Decimal {
    std::string digits; // without trailing zeros, at least one digit
    int exponent = 0;
};

Decimal roundedDigits(double magnitude)
{
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude,
                                      std::chars_format::scientific, 16);
    const std::string_view text(buffer.data(), result.ptr);
    // text is "d.dddddddddddddddde[+-]xx"
    std::string digits;
    digits += text[0];
    digits.append(text.substr(2, 16));
    const std::size_t e = text.find('e');
    int exponent = 0;
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);

    const bool roundUp = digits[kSignificantDigits] >= '5';
    digits.resize(kSignificantDigits);
    if (roundUp) {
        int i = kSignificantDigits - 1;
        while (i >= 0 && digits[i] == '9')
            digits[i--] = '0';
        if (i >= 0) {
            ++digits[i];
        } else {
            digits.insert(digits.begin(), '1');
            digits.pop_back();
            ++exponent;
        }
    }
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    return {digits, exponent};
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

    const auto [digits, exponent] = roundedDigits(std::fabs(value));
    std::string out;
    if (value < 0)
        out += '-';

    if (exponent >= -4 && exponent < 15) {
        if (exponent < 0) {
            out += '0';
            out += decimalSeparator;
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        } else {
            const auto integerDigits = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() <= integerDigits) {
                out += digits;
                out.append(integerDigits - digits.size(), '0');
            } else {
                out.append(digits, 0, integerDigits);
                out += decimalSeparator;
                out.append(digits, integerDigits);
            }
        }
        return out;
    }

    out += digits[0];
    if (digits.size() > 1) {
        out += decimalSeparator;
        out.append(digits, 1);
    }
    out += 'E';
    out += std::to_string(exponent);
    return out;
}
