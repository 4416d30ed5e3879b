#include "calculator/number_conversion.h"
#include "calculator/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <regex>

namespace {

struct FormatCase {
    const char* name;
    double value;
    const char* expected;
    friend void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }
};

class FormatGeneral : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatGeneral, PointSeparator)
{
    EXPECT_EQ(formatGeneral(GetParam().value, "."), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, FormatGeneral, testing::Values(
    FormatCase{"zero", 0.0, "0"},
    FormatCase{"negativeZero", -0.0, "0"},
    FormatCase{"whole", 50, "50"},
    FormatCase{"wholeWithZeros", 1000, "1000"},
    FormatCase{"half", 4.5, "4.5"},
    FormatCase{"negative", -12.25, "-12.25"},
    FormatCase{"oneThird", 1.0 / 3.0, "0.333333333333333"},
    FormatCase{"tenThirds", 10.0 / 3.0, "3.33333333333333"},
    FormatCase{"twoThirds", 2.0 / 3.0, "0.666666666666667"},
    FormatCase{"pointOne", 0.1, "0.1"},
    FormatCase{"sumOfTenths", 0.1 + 0.2, "0.3"},
    FormatCase{"smallestFixed", 0.0001, "0.0001"},
    FormatCase{"largestScientificBelow", 0.00005, "5E-5"},
    FormatCase{"scientificDigits", 0.000012345, "1.2345E-5"},
    FormatCase{"belowE15", 999999999999999.0, "999999999999999"},
    FormatCase{"roundsUpToE15", 999999999999999.9, "1E15"},
    FormatCase{"e15", 1e15, "1E15"},
    FormatCase{"largeScientific", 1.5e20, "1.5E20"},
    FormatCase{"negativeScientific", -2.5e-7, "-2.5E-7"},
    FormatCase{"roundsUpAtSixteenthDigit", 0.12345678901234567, "0.123456789012346"},
    FormatCase{"keepsAtSixteenthDigitBelowFive", 1.234567890123449, "1.23456789012345"},
    FormatCase{"carryThroughNines", 0.99999999999999995, "1"},
    FormatCase{"roundsUpToFixedThreshold", 0.000099999999999999995, "0.0001"},
    FormatCase{"maxDouble", std::numeric_limits<double>::max(), "1.79769313486232E308"},
    FormatCase{"denormal", 5e-324, "4.94065645841247E-324"},
    FormatCase{"int32Min", -2147483648.0, "-2147483648"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormatGeneralSeparator, UsesTheGivenSeparatorEverywhere)
{
    EXPECT_EQ(formatGeneral(4.5, ","), "4,5");
    EXPECT_EQ(formatGeneral(12, ","), "12");
    EXPECT_EQ(formatGeneral(1.5e-7, ","), "1,5E-7");
    EXPECT_EQ(formatGeneral(10.0 / 3.0, ","), "3,33333333333333");
}

// Found by fuzzing: a sixteenth digit of exactly 5 rounds up by half a unit of the fifteenth
// digit, and reading the text back adds the double's own rounding on top.
TEST(FormatGeneralSeparator, HalfUnitRoundingReadsBackWithinItsBound)
{
    const double value = -1.000194311512965e+29;
    const std::string text = formatGeneral(value, ".");
    EXPECT_EQ(text, "-1.00019431151297E29");
    const double back = strToFloat(text, ".");
    EXPECT_EQ(formatGeneral(back, "."), text);
    EXPECT_LE(std::fabs(back - value) / std::fabs(value), 5.3e-15);
}

TEST(FormatGeneralSeparator, LargestDoubleReadsBack)
{
    const double largest = std::numeric_limits<double>::max();
    EXPECT_EQ(strToFloat(formatGeneral(largest, ","), ","), largest);
    EXPECT_EQ(strToFloat(formatGeneral(-largest, "."), "."), -largest);
}

// Whatever the value, the text reads back through the decimal conversion as the same number to
// 15 significant digits, and has the shape the list expects.
TEST(FormatGeneralProperty, RoundTripsToFifteenDigits)
{
    const std::regex grammar(R"(0|-?[1-9][0-9]*(,[0-9]*[1-9])?|-?0,0{0,3}[1-9][0-9]*|-?[1-9](,[0-9]*[1-9])?E-?[1-9][0-9]*)");
    std::mt19937_64 random(20261215);
    std::uniform_int_distribution<std::uint64_t> bits;
    for (int i = 0; i < 20000; ++i) {
        double value = std::bit_cast<double>(bits(random));
        if (!std::isfinite(value))
            continue;
        if (i % 2 == 0) // plenty of everyday magnitudes, too
            value = std::ldexp(value, -std::ilogb(value)) * std::pow(10.0, i % 40 - 20);
        const std::string text = formatGeneral(value, ",");
        ASSERT_TRUE(std::regex_match(text, grammar)) << text;
        const double back = strToFloat(text, ",");
        ASSERT_EQ(formatGeneral(back, ","), text) << " from " << value;
        if (value == 0) {
            EXPECT_EQ(back, 0);
            continue;
        }
        // Half a unit of the fifteenth digit, plus the double's own rounding of the text.
        const double relative = std::fabs(back - value) / std::fabs(value);
        ASSERT_LE(relative, 5.3e-15) << text << " from " << value;
    }
}

} // namespace
