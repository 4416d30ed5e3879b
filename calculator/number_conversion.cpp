#include "calculator/number_conversion.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <optional>
#include <limits>

namespace mixtrel::calculator {

namespace {

[[noreturn]] void rejectInt(std::string_view text)
{
    throw ConvertError("'" + std::string(text) + "' ist kein gültiger Integerwert");
}

[[noreturn]] void rejectFloat(std::string_view text)
{
    throw ConvertError("'" + std::string(text) + "' ist kein gültiger Gleitkommawert");
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int hexValue(char c)
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::size_t skipSpaces(std::string_view s, std::size_t i)
{
    while (i < s.size() && s[i] == ' ')
        ++i;
    return i;
}

// The power of ten of the leading non-zero digit of a canonical number, saturated; only its sign
// matters, to tell an overflow from an underflow.
long long decimalOrder(std::string_view canonical)
{
    const std::size_t e = canonical.find('e');
    const std::string_view mantissa = canonical.substr(0, e);
    long long exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view digits = canonical.substr(e + 1);
        const bool negative = digits.starts_with('-');
        if (digits.starts_with('-') || digits.starts_with('+'))
            digits.remove_prefix(1);
        for (char c : digits)
            exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000LL);
        if (negative)
            exponent = -exponent;
    }
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t lead = mantissa.find_first_of("123456789");
    if (lead == std::string_view::npos)
        return 0;
    const long long position
        = lead < point ? static_cast<long long>(point - lead - 1) : -static_cast<long long>(lead - point);
    return position + exponent;
}

// The general path for numbers with many digits or a large exponent: the text rebuilt in the C
// form ("-123.45e6") and read by from_chars, correctly rounded to a double. Going through
// extended precision first could differ only where the exact value lies within a hair of the
// middle between two doubles; libstdc++ reads long doubles about twenty times slower.
// The grammar is already checked.
double convertLong(std::string_view text, std::string_view decimalSeparator)
{
    std::string canonical;
    canonical.reserve(text.size() + 2);
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ' ' || text[i] == '+') {
            ++i;
        } else if (!decimalSeparator.empty() && text.substr(i).starts_with(decimalSeparator)) {
            canonical += '.';
            i += decimalSeparator.size();
        } else {
            canonical += text[i++] == 'E' ? 'e' : text[i - 1];
        }
    }
    double value = 0;
    const char* first = canonical.data();
    const char* last = first + canonical.size();
    const auto [end, error] = std::from_chars(first, last, value);
    if (end != last)
        rejectFloat(text);
    if (error == std::errc::result_out_of_range) {
        // Underflow reads as zero; overflow is no number at all, except up to the largest double
        // as the list writes it (1.79769313486232E308), so that every text it shows reads back.
        const bool negative = canonical.starts_with('-');
        if (decimalOrder(canonical) <= 0)
            return negative ? -0.0 : 0.0;
        long double extended = 0;
        if (std::from_chars(first, last, extended).ec != std::errc() || std::fabs(extended) > 1.79769313486232e308L)
            rejectFloat(text);
        value = negative ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max();
    }
    if (!std::isfinite(value))
        rejectFloat(text);
    return value;
}

} // namespace

std::string_view trimControl(std::string_view text)
{
    auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::int32_t strToInt(std::string_view text)
{
    std::size_t i = skipSpaces(text, 0);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';

    const std::string_view rest = text.substr(i);
    std::size_t hexStart = 0;
    if (rest.starts_with('$') || rest.starts_with('x') || rest.starts_with('X'))
        hexStart = 1;
    else if (rest.starts_with("0x") || rest.starts_with("0X"))
        hexStart = 2;

    if (hexStart != 0) {
        const std::string_view digits = rest.substr(hexStart);
        if (digits.empty())
            rejectInt(text);
        std::uint64_t pattern = 0;
        for (char c : digits) {
            const int v = hexValue(c);
            if (v < 0)
                rejectInt(text);
            pattern = pattern * 16 + static_cast<unsigned>(v);
            if (pattern > 0xFFFFFFFFu)
                rejectInt(text);
        }
        // The digits are a 32-bit two's-complement pattern; a sign before the prefix negates it.
        auto bits = static_cast<std::uint32_t>(pattern);
        if (negative)
            bits = 0u - bits;
        return static_cast<std::int32_t>(bits);
    }

    if (rest.empty())
        rejectInt(text);
    std::int64_t magnitude = 0;
    for (char c : rest) {
        if (!isDigit(c))
            rejectInt(text);
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > std::int64_t{1} << 31)
            rejectInt(text);
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<std::int32_t>::max())
        rejectInt(text);
    return static_cast<std::int32_t>(value);
}

namespace {

constexpr std::uint64_t kExactInDouble = std::uint64_t{1} << 53;

// a * b as the exact sum of the rounded product and its error (Dekker's product: halves of 26
// bits multiply exactly).
struct ExactProduct {
    double rounded;
    double error;
};

ExactProduct exactProduct(double a, double b)
{
    const auto split = [](double x) {
        const double c = 134217729.0 * x; // 2^27 + 1
        const double high = c - (c - x);
        return std::pair{high, x - high};
    };
    const double p = a * b;
    const auto [ah, al] = split(a);
    const auto [bh, bl] = split(b);
    return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

// m * 10^power, or m / 10^-power, where m and the power of ten are exact doubles, so the double
// result r is the exact value q correctly rounded. Reading in extended precision rounds q to 64
// bits first and then to a double; that gives r too unless q lies within 2^-12 of a unit in the
// last place of the middle between two doubles. Such values, and a result at a power of two
// (where the unit changes), are left to the extended reading: none here.
std::optional<double> quickDouble(std::uint64_t mantissa, int power)
{
    static constexpr double tens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const auto m = static_cast<double>(mantissa);
    const double ten = tens[power >= 0 ? power : -power];
    double result = 0;
    double offBy = 0; // |q - result|, times ten for a quotient
    double scale = 1;
    if (power >= 0) {
        const ExactProduct product = exactProduct(m, ten);
        result = product.rounded;
        offBy = std::fabs(product.error);
    } else {
        result = m / ten;
        const ExactProduct back = exactProduct(result, ten); // result * ten, exactly
        offBy = std::fabs((m - back.rounded) - back.error);
        scale = ten;
    }
    const auto bits = std::bit_cast<std::uint64_t>(result);
    const std::uint64_t biasedExponent = bits >> 52; // positive and normal here
    if ((bits & ((std::uint64_t{1} << 52) - 1)) == 0 || biasedExponent <= 52)
        return std::nullopt;
    const double unit = std::bit_cast<double>((biasedExponent - 52) << 52);
    if (offBy >= (unit / 2 - unit / 256) * scale) // a generous margin for the quotient's own rounding
        return std::nullopt;
    return result;
}

} // namespace

double strToFloat(std::string_view text, std::string_view decimalSeparator)
{
    // One pass checks the grammar and keeps up to 19 significant digits as an integer.
    std::size_t i = skipSpaces(text, 0);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';

    std::uint64_t mantissa = 0;
    int kept = 0;
    bool allKept = true;
    long long scale = 0; // the value is mantissa * 10^scale
    bool mantissaSeen = false;
    // Digits before and after the separator, each in a loop of its own: up to 19 significant ones
    // are kept, leading zeros are not counted, and a digit past them only moves the scale.
    const auto digits = [&]<bool fraction>() {
        while (i < text.size()) {
            const auto digit = static_cast<unsigned>(static_cast<unsigned char>(text[i]) - '0');
            if (digit > 9)
                return;
            ++i;
            mantissaSeen = true;
            if (kept < 19) {
                mantissa = mantissa * 10 + digit;
                kept += mantissa != 0;
                scale -= fraction;
            } else {
                allKept = allKept && digit == 0;
                scale += !fraction;
            }
        }
    };
    digits.template operator()<false>();
    const bool separator = decimalSeparator.size() == 1
        ? i < text.size() && text[i] == decimalSeparator[0]
        : !decimalSeparator.empty() && text.substr(i).starts_with(decimalSeparator);
    if (separator) {
        i += decimalSeparator.size();
        mantissaSeen = true;
        digits.template operator()<true>();
    }
    if (!mantissaSeen)
        rejectFloat(text);

    long long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            negativeExponent = text[i++] == '-';
        const std::size_t exponentStart = i;
        while (i < text.size() && isDigit(text[i]))
            exponent = std::min(exponent * 10 + (text[i++] - '0'), 1'000'000'000LL);
        if (i == exponentStart)
            rejectFloat(text);
        if (negativeExponent)
            exponent = -exponent;
    }
    if (skipSpaces(text, i) != text.size())
        rejectFloat(text);

    // Exact operands give one rounding to extended precision, then the double the caller keeps.
    static constexpr auto powers = [] {
        std::array<long double, 28> p{};
        p[0] = 1;
        for (std::size_t k = 1; k < p.size(); ++k)
            p[k] = p[k - 1] * 10;
        return p;
    }();
    const long long power = scale + exponent;
    if (mantissa == 0)
        return negative ? -0.0 : 0.0;
    if (allKept && power >= -22 && power <= 22 && mantissa <= kExactInDouble) {
        if (const auto quick = quickDouble(mantissa, static_cast<int>(power)))
            return negative ? -*quick : *quick;
    }
    if (allKept && power >= -27 && power <= 27) {
        const auto m = static_cast<long double>(mantissa);
        const long double extended
            = power >= 0 ? m * powers[static_cast<std::size_t>(power)] : m / powers[static_cast<std::size_t>(-power)];
        return static_cast<double>(negative ? -extended : extended);
    }
    return convertLong(text, decimalSeparator);
}

} // namespace mixtrel::calculator
