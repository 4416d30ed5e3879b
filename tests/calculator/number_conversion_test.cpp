/*
 * Checks how text is turned into numbers: strToInt for 32-bit integers, strToFloat for decimals
 * with a given separator, and trimControl for cutting the ends of a text. Tables of accepted and
 * rejected texts fix the grammar, and rejected ones must raise ConvertError with a message that
 * quotes the text unchanged. Random numbers then check the last bit of strToFloat against
 * std::from_chars, read as long double and narrowed to double. The generators have fixed seeds, so
 * a failing text turns up again on the next run with the same standard library.
 */
#include "calculator/number_conversion.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <random>
#include <limits>

using namespace mixtrel::calculator;

namespace {

// Both integer suites share this type. The rejecting one looks only at the text, so its expected
// values of 0 have no meaning.
struct IntCase {
    const char* name;
    const char* text;
    std::int32_t expected;
    friend void PrintTo(const IntCase& c, std::ostream* os) { *os << c.name; }
};

class StrToIntAccepts : public testing::TestWithParam<IntCase> { };

TEST_P(StrToIntAccepts, Value)
{
    EXPECT_EQ(strToInt(GetParam().text), GetParam().expected);
}

// Hex digits are taken as a 32-bit pattern, and the sign is applied afterwards: $FFFFFFFF is -1,
// so -$FFFFFFFF is 1. Leading zeros do not count towards the eight digits, which is why $000000001
// passes. The smallest number, -2147483648, has to pass although 2147483648 without its sign does
// not fit.
INSTANTIATE_TEST_SUITE_P(Table, StrToIntAccepts,
                         testing::Values(IntCase{"zero", "0", 0}, IntCase{"plain", "70", 70},
                                         IntCase{"leadingZeros", "0070", 70}, IntCase{"leadingSpaces", "   42", 42},
                                         IntCase{"plusSign", "+5", 5}, IntCase{"minusSign", "-20", -20},
                                         IntCase{"spaceBeforeSign", "  -7", -7},
                                         IntCase{"max", "2147483647", 2147483647},
                                         IntCase{"min", "-2147483648", std::numeric_limits<std::int32_t>::min()},
                                         IntCase{"dollarHex", "$32", 50}, IntCase{"zeroXHex", "0x32", 50},
                                         IntCase{"upperZeroXHex", "0X32", 50}, IntCase{"xHex", "x1f", 31},
                                         IntCase{"upperXHex", "XfF", 255},
                                         IntCase{"eightFsIsMinusOne", "$FFFFFFFF", -1},
                                         IntCase{"hexSignBit", "$80000000", std::numeric_limits<std::int32_t>::min()},
                                         IntCase{"negatedHex", "-$10", -16}, IntCase{"negatedAllOnes", "-$FFFFFFFF", 1},
                                         IntCase{"hexLeadingZeros", "$000000001", 1}, IntCase{"plusHex", "+0x10", 16}),
                         [](const auto& info) { return std::string(info.param.name); });

class StrToIntRejects : public testing::TestWithParam<IntCase> { };

TEST_P(StrToIntRejects, WithMessageNamingTheText)
{
    // Kept as a string because the expected message is built around it, including leading and
    // trailing spaces.
    const std::string text = GetParam().text;
    try {
        strToInt(text);
        // FAIL returns from the test, so this line is reached, and ends it, only when nothing was
        // thrown. An exception of another type is not caught here and fails the test too.
        FAIL() << "accepted '" << text << "'";
    } catch (const ConvertError& e) {
        EXPECT_EQ(std::string(e.what()), "'" + text + "' ist kein gültiger Integerwert");
    }
}

// Spaces may stand only in front: one after the number or between sign and digits is an error, and
// a tab does not count as a space. A hex prefix needs at least one digit after it and cannot be
// followed by a second prefix. The range is tested one step beyond either end, 2147483648 and
// -2147483649.
INSTANTIATE_TEST_SUITE_P(
    Table, StrToIntRejects,
    testing::Values(IntCase{"empty", "", 0}, IntCase{"onlySpaces", "   ", 0}, IntCase{"trailingSpace", "5 ", 0},
                    IntCase{"decimalPoint", "50.5", 0}, IntCase{"decimalComma", "50,5", 0},
                    IntCase{"letters", "abc", 0}, IntCase{"signOnly", "-", 0}, IntCase{"doubleSign", "--5", 0},
                    IntCase{"spaceAfterSign", "- 5", 0}, IntCase{"aboveMax", "2147483648", 0},
                    IntCase{"belowMin", "-2147483649", 0}, IntCase{"hugeDecimal", "99999999999999999999999", 0},
                    IntCase{"prefixOnly", "$", 0}, IntCase{"zeroXOnly", "0x", 0},
                    IntCase{"nineHexDigits", "$100000000", 0}, IntCase{"badHexDigit", "$1G", 0},
                    IntCase{"doublePrefix", "0x$1", 0}, IntCase{"tabBefore", "\t5", 0}, IntCase{"exponent", "1E2", 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct FloatCase {
    const char* name;
    const char* text;
    // A string and not a char, because a separator can take several bytes in UTF-8; the table has
    // one of two bytes.
    const char* separator;
    double expected;
    friend void PrintTo(const FloatCase& c, std::ostream* os) { *os << c.name; }
};

class StrToFloatAccepts : public testing::TestWithParam<FloatCase> { };

TEST_P(StrToFloatAccepts, Value)
{
    const double value = strToFloat(GetParam().text, GetParam().separator);
    // The comparison is exact, with no tolerance: each text has to give the very double that the
    // compiler makes of the literal.
    EXPECT_EQ(value, GetParam().expected);
    // 0.0 and -0.0 compare equal, so the sign is checked separately. The text -1E-5000 must give a
    // negative zero.
    EXPECT_EQ(std::signbit(value), std::signbit(GetParam().expected));
}

// Unlike strToInt, the decimal reading allows spaces behind the number, and a separator without
// digits counts as 0. The text 1.79769313486232E308 is slightly above the largest double but is
// how formatGeneral writes it, so it has to read as that double. The literal with the two-byte
// separator is split because a hex escape takes in all hex digits that follow, and the 5 would
// become part of it.
INSTANTIATE_TEST_SUITE_P(
    Table, StrToFloatAccepts,
    testing::Values(
        FloatCase{"integer", "12", ".", 12}, FloatCase{"point", "4.5", ".", 4.5}, FloatCase{"comma", "4,5", ",", 4.5},
        FloatCase{"spacesAround", "  4.5  ", ".", 4.5}, FloatCase{"negative", "-0.25", ".", -0.25},
        FloatCase{"plus", "+3", ".", 3}, FloatCase{"leadingSeparator", ".5", ".", 0.5},
        FloatCase{"trailingSeparator", "5.", ".", 5}, FloatCase{"loneSeparator", ".", ".", 0},
        FloatCase{"loneSeparatorExponent", ",E5", ",", 0}, FloatCase{"exponent", "1E1", ".", 10},
        FloatCase{"lowerExponent", "2.5e-3", ".", 0.0025}, FloatCase{"signedExponent", "1e+2", ".", 100},
        FloatCase{"oneThird", "0.333333333333333", ".", 0.333333333333333},
        FloatCase{"maxDouble", "1.7976931348623157E308", ".", std::numeric_limits<double>::max()},
        FloatCase{"largestDoubleAsShown", "1.79769313486232E308", ".", std::numeric_limits<double>::max()},
        FloatCase{"negativeLargestAsShown", "-1,79769313486232E308", ",", -std::numeric_limits<double>::max()},
        FloatCase{"underflowIsZero", "1E-5000", ".", 0}, FloatCase{"negativeUnderflow", "-1E-5000", ".", -0.0},
        FloatCase{"manyDigits", "0.1000000000000000055511151231257827", ".", 0.1},
        FloatCase{"multiByteSeparator",
                  "1\xd9\xab"
                  "5",
                  "\xd9\xab", 1.5}),
    [](const auto& info) { return std::string(info.param.name); });

class StrToFloatRejects : public testing::TestWithParam<FloatCase> { };

TEST_P(StrToFloatRejects, WithMessageNamingTheText)
{
    const std::string text = GetParam().text;
    try {
        strToFloat(text, GetParam().separator);
        FAIL() << "accepted '" << text << "'";
    } catch (const ConvertError& e) {
        EXPECT_EQ(std::string(e.what()), "'" + text + "' ist kein gültiger Gleitkommawert");
    }
}

// An exponent needs digits before and after it, so E5, 1E and 1E+ fail, while ,E5 in the table
// above passes thanks to its separator. Too large a number is an error, whereas too small a one
// becomes zero. The limit lies just above the shown form of the largest double:
// 1.79769313486232E308 is read, 1.797693134862321E308 is not. Hex, INF and NAN are not numbers
// here.
INSTANTIATE_TEST_SUITE_P(
    Table, StrToFloatRejects,
    testing::Values(FloatCase{"empty", "", ".", 0}, FloatCase{"letters", "abc", ".", 0},
                    FloatCase{"otherSeparator", "4.5", ",", 0}, FloatCase{"commaInPointLocale", "4,5", ".", 0},
                    FloatCase{"twoSeparators", "1.2.3", ".", 0}, FloatCase{"grouping", "1,000.5", ".", 0},
                    FloatCase{"signOnly", "-", ".", 0}, FloatCase{"exponentOnly", "E5", ".", 0},
                    FloatCase{"exponentWithoutDigits", "1E", ".", 0}, FloatCase{"exponentSignOnly", "1E+", ".", 0},
                    FloatCase{"trailingLetters", "4.5mg", ".", 0}, FloatCase{"spaceInside", "4 5", ".", 0},
                    FloatCase{"hex", "0x10", ".", 0}, FloatCase{"infinityWord", "INF", ".", 0},
                    FloatCase{"nanWord", "NAN", ".", 0}, FloatCase{"overflow", "1E400", ".", 0},
                    FloatCase{"overflowBeyondExtended", "1E99999", ".", 0},
                    FloatCase{"justAboveTheLargestShown", "1.797693134862321E308", ".", 0},
                    FloatCase{"negativeOverflow", "-2E308", ".", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Found by fuzzing: a NUL inside the text is a character like any other, not the end of it.
TEST(Conversions, EmbeddedNulIsRejected)
{
    // The length is passed explicitly, because a string built from the bare literal would end
    // before the NUL and hold a valid 5.
    EXPECT_THROW(strToInt(std::string("5\0", 2)), ConvertError);
    EXPECT_THROW(strToFloat(std::string("4.5\0", 4), "."), ConvertError);
    // The literal is in two pieces because \01 in one piece would be a single octal escape, not a
    // NUL followed by the digit 1.
    EXPECT_THROW(strToFloat(std::string("\0"
                                        "1",
                                        2),
                            "."),
                 ConvertError);
}

// Only the ends are cut, so the two spaces inside "a  b" stay. Bytes have to be compared as
// unsigned: where char is signed, those above 127 are negative and would pass for codes below the
// space.
TEST(TrimControl, StripsCodesUpToSpaceOnBothEnds)
{
    EXPECT_EQ(trimControl(" \t\r\n\x01 Base 1 \x1f\x20"), "Base 1");
    // The explicit length of 3 keeps both NULs in the view, so that there is something to strip.
    EXPECT_EQ(trimControl(std::string_view("\0x\0", 3)), "x");
    EXPECT_EQ(trimControl("   "), "");
    EXPECT_EQ(trimControl(""), "");
    EXPECT_EQ(trimControl("a  b"), "a  b");
    // Bytes of multi-byte UTF-8 characters are above 127 and stay.
    EXPECT_EQ(trimControl(" \xc3\xa4 "), "\xc3\xa4");
}

} // namespace

namespace {

// Everyday numbers are formed in extended precision and then rounded to a double; compare with
// the library's long double reading of the same text.
TEST(StrToFloatExtended, MatchesLongDoubleReadingThenDouble)
{
    std::mt19937_64 random(7);
    // The upper bound is the largest number of 19 digits, which still fits in 64 bits.
    std::uniform_int_distribution<std::uint64_t> mantissas(1, 9'999'999'999'999'999'999ULL);
    std::uniform_int_distribution<int> digitsAfterPoint(0, 19);
    std::uniform_int_distribution<int> exponents(-12, 12);
    for (int i = 0; i < 100000; ++i) {
        std::string text = std::to_string(mantissas(random));
        // Capped at the number of digits so that the insertion stays inside the text. With 1234,
        // two digits after the separator give 12,34, four give ,1234 and none gives 1234, with the
        // separator at the end.
        const int after = std::min<int>(digitsAfterPoint(random), static_cast<int>(text.size()));
        text.insert(text.size() - static_cast<std::size_t>(after), ",");
        if (i % 3 == 0)
            text += "E" + std::to_string(exponents(random));
        std::string c = text;
        // std::from_chars knows only the point, so it gets a copy of the text with the separator
        // replaced.
        c[c.find(',')] = '.';
        // Read as long double and narrowed in the comparison, so the value is rounded twice.
        // Reading straight into a double rounds once and can end on the neighbouring double where
        // the first rounding lands on a midpoint.
        long double expected = 0;
        std::from_chars(c.data(), c.data() + c.size(), expected);
        ASSERT_EQ(strToFloat(text, ","), static_cast<double>(expected)) << text;
    }
}

// Up to 16 digits and a power of ten within 22, the values the list holds: read with double
// arithmetic where that gives the same double as the extended reading, the extended reading where
// the two could differ (a value next to the middle between two doubles). Both must agree with
// the library's long double reading, rounded.
TEST(StrToFloatExtended, ShortNumbersMatchTheExtendedReading)
{
    std::mt19937_64 random(29);
    std::uniform_int_distribution<int> lengths(1, 16);
    std::uniform_int_distribution<int> digit(0, 9);
    std::uniform_int_distribution<int> exponents(-22, 22);
    for (int i = 0; i < 300000; ++i) {
        // The first digit is 1 to 9, never 0, so the length drawn below is the true number of
        // significant digits.
        std::string text(1, static_cast<char>('1' + digit(random) % 9));
        const int length = lengths(random);
        for (int d = 1; d < length; ++d)
            text += static_cast<char>('0' + digit(random));
        text += "E" + std::to_string(exponents(random)); // the whole power of ten, within 22
        long double expected = 0;
        std::from_chars(text.data(), text.data() + text.size(), expected);
        ASSERT_EQ(strToFloat(text, "."), static_cast<double>(expected)) << text;
    }
    // Halfway cases of doubles given with the digits that make them exact: 2^53 + 1 lies midway
    // between 2^53 and 2^53 + 2, and rounds to the even one either way.
    for (const char* text : {"9007199254740993", "9007199254740993E0", "0.5", "4.5E-1", "1E22", "1E-22",
                             "123456789012345.6", "3.33333333333333", "0.1", "8.5"}) {
        long double expected = 0;
        const std::string_view view(text);
        std::from_chars(view.data(), view.data() + view.size(), expected);
        EXPECT_EQ(strToFloat(text, "."), static_cast<double>(expected)) << text;
    }
}

} // namespace
