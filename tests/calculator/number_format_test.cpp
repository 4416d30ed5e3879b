/*
 * Checks formatGeneral, which writes a double with up to 15 significant digits, in fixed or
 * scientific form. Hand-written tables fix the form, and random values must read back through
 * strToFloat within half a unit of the fifteenth digit. The second half builds a slow reference:
 * exactDecimal expands a double into all its decimal digits with big-integer arithmetic, and
 * referenceFormat rounds and lays them out. The reference is itself checked against known values
 * before formatGeneral is compared with it on a large random table.
 */
#include "calculator/number_conversion.h"
#include "calculator/number_format.h"
#include "tests/support/format_bounds.h"

#include <gtest/gtest.h>

#include "calculator/mixing.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <regex>
#include <string>
#include <utility>
#include <vector>

using namespace mixtrel::calculator;
using testsupport::withinHalfAUnit;

namespace {

struct FormatCase {
    const char* name;
    double value;
    const char* expected;
    friend void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }
};

class FormatGeneral : public testing::TestWithParam<FormatCase> { };

TEST_P(FormatGeneral, PointSeparator)
{
    EXPECT_EQ(formatGeneral(GetParam().value, "."), GetParam().expected);
}

// Fixed form runs from 0.0001 up to, but not including, 1E15, and the choice is made after
// rounding: 999999999999999.9 has 9 as its sixteenth digit, rounds up and becomes 1E15. Trailing
// zeros of a fraction are dropped, an exponent has neither a plus sign nor leading zeros, and
// negative zero is written without its sign.
INSTANTIATE_TEST_SUITE_P(
    Table, FormatGeneral,
    testing::Values(
        FormatCase{"zero", 0.0, "0"}, FormatCase{"negativeZero", -0.0, "0"}, FormatCase{"whole", 50, "50"},
        FormatCase{"wholeWithZeros", 1000, "1000"}, FormatCase{"half", 4.5, "4.5"},
        FormatCase{"negative", -12.25, "-12.25"}, FormatCase{"oneThird", 1.0 / 3.0, "0.333333333333333"},
        FormatCase{"tenThirds", 10.0 / 3.0, "3.33333333333333"},
        FormatCase{"twoThirds", 2.0 / 3.0, "0.666666666666667"}, FormatCase{"pointOne", 0.1, "0.1"},
        FormatCase{"sumOfTenths", 0.1 + 0.2, "0.3"}, FormatCase{"smallestFixed", 0.0001, "0.0001"},
        FormatCase{"largestScientificBelow", 0.00005, "5E-5"}, FormatCase{"scientificDigits", 0.000012345, "1.2345E-5"},
        FormatCase{"belowE15", 999999999999999.0, "999999999999999"},
        FormatCase{"roundsUpToE15", 999999999999999.9, "1E15"}, FormatCase{"e15", 1e15, "1E15"},
        FormatCase{"largeScientific", 1.5e20, "1.5E20"}, FormatCase{"negativeScientific", -2.5e-7, "-2.5E-7"},
        FormatCase{"roundsUpAtSixteenthDigit", 0.12345678901234567, "0.123456789012346"},
        FormatCase{"keepsAtSixteenthDigitBelowFive", 1.234567890123449, "1.23456789012345"},
        FormatCase{"carryThroughNines", 0.99999999999999995, "1"},
        FormatCase{"roundsUpToFixedThreshold", 0.000099999999999999995, "0.0001"},
        FormatCase{"maxDouble", std::numeric_limits<double>::max(), "1.79769313486232E308"},
        FormatCase{"denormal", 5e-324, "4.94065645841247E-324"}, FormatCase{"int32Min", -2147483648.0, "-2147483648"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormatGeneralSeparator, UsesTheGivenSeparatorEverywhere)
{
    EXPECT_EQ(formatGeneral(4.5, ","), "4,5");
    EXPECT_EQ(formatGeneral(12, ","), "12");
    EXPECT_EQ(formatGeneral(1.5e-7, ","), "1,5E-7");
    EXPECT_EQ(formatGeneral(10.0 / 3.0, ","), "3,33333333333333");
}

// Found by fuzzing: the text must come from the value's own sixteenth digit. The double's exact
// value is -1.00019431151296497...E29, so its sixteenth digit is a 4, although the correctly
// rounded 17-digit form reads -1.0001943115129650E29.
TEST(FormatGeneralSeparator, SixteenthDigitIsTheValuesOwn)
{
    const double value = -1.000194311512965e+29;
    const std::string text = formatGeneral(value, ".");
    EXPECT_EQ(text, "-1.00019431151296E29");
    const double back = strToFloat(text, ".");
    // The double read back differs from the original value, but writing it again must not move the
    // text any further.
    EXPECT_EQ(formatGeneral(back, "."), text);
    EXPECT_TRUE(withinHalfAUnit(value, back));
}

TEST(FormatGeneralSeparator, LargestDoubleReadsBack)
{
    const double largest = std::numeric_limits<double>::max();
    // The text, 1.79769313486232E308, lies above the largest double, so reading it back works only
    // because strToFloat does not count it as an overflow.
    EXPECT_EQ(strToFloat(formatGeneral(largest, ","), ","), largest);
    EXPECT_EQ(strToFloat(formatGeneral(-largest, "."), "."), -largest);
}

// Found by fuzzing once the digits were exact: 1.001281678676605002...: the sixteenth digit 5
// rounds up to ...661, half a unit of the fifteenth digit less 2.6e-21 away, and the double of
// the text adds its own 1.1e-16: 5.1013e-15 of the value in all, within the rule's bound though
// above a flat 5.1e-15.
TEST(FormatGeneralSeparator, ReadBackStaysWithinHalfAUnitAndHalfAnUlp)
{
    // Written in hex so that the bits are exactly the ones wanted, with no decimal rounding in
    // between.
    const double value = 0x1.0053fefffffffp+0;
    const std::string text = formatGeneral(value, ",");
    EXPECT_EQ(text, "1,00128167867661");
    const double back = strToFloat(text, ",");
    EXPECT_TRUE(withinHalfAUnit(value, back));
    // The double read back lies above the value, so one step towards 2.0 moves it further away,
    // and that single step must already break the bound.
    EXPECT_FALSE(withinHalfAUnit(value, std::nextafter(back, 2.0))) << "the bound is tight";
}

// Whatever the value, the text reads back through the decimal conversion as the same number to
// 15 significant digits, and has the shape the list expects.
TEST(FormatGeneralProperty, RoundTripsToFifteenDigits)
{
    // The alternatives are zero without a sign, numbers from 1 up with an optional fraction that
    // does not end in 0, numbers below 1 with at most three zeros after the separator, and the
    // scientific form with one digit in front. Its exponent may have a minus but no plus and no
    // leading zero.
    const std::regex grammar(
        R"(0|-?[1-9][0-9]*(,[0-9]*[1-9])?|-?0,0{0,3}[1-9][0-9]*|-?[1-9](,[0-9]*[1-9])?E-?[1-9][0-9]*)");
    std::mt19937_64 random(20261215);
    std::uniform_int_distribution<std::uint64_t> bits;
    for (int i = 0; i < 20000; ++i) {
        // Any 64-bit pattern can come up, which favours huge and tiny magnitudes and includes
        // infinities and NaNs; those are skipped below.
        double value = std::bit_cast<double>(bits(random));
        if (!std::isfinite(value))
            continue;
        // ldexp with the negated ilogb brings the magnitude into the range from 1 to below 2. As i
        // is even here, the power of ten then runs from -20 to 18 in steps of two, which covers
        // both forms and the borders between them.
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
        ASSERT_TRUE(withinHalfAUnit(value, back)) << text << " from " << value;
    }
}

// ---------------------------------------------------------------------------------------------
// An independent reference: the double's exact decimal value, worked out with a small big
// integer, rounded at its sixteenth digit and written by the rule.

// Base 10^9 digits, least significant first.
using BigDecimal = std::vector<std::uint32_t>;

// Schoolbook multiplication in place. A limb is below 10^9 and the carry stays below the factor,
// so the product plus carry fits in 64 bits for any 32-bit factor.
void multiply(BigDecimal& number, std::uint32_t factor)
{
    std::uint64_t carry = 0;
    for (std::uint32_t& limb : number) {
        const std::uint64_t product = std::uint64_t{limb} * factor + carry;
        limb = static_cast<std::uint32_t>(product % 1'000'000'000);
        carry = product / 1'000'000'000;
    }
    // A loop and not a single push, because the last carry can itself reach 10^9: with a factor of
    // 5^13 = 1220703125 it can need two more limbs.
    while (carry > 0) {
        number.push_back(static_cast<std::uint32_t>(carry % 1'000'000'000));
        carry /= 1'000'000'000;
    }
}

std::string decimalDigits(const BigDecimal& number)
{
    std::string text = std::to_string(number.back());
    // Every limb but the top one must be padded to nine digits, or zeros inside the number would
    // be lost: the limbs {5, 1} stand for 1000000005, not 15. The number must have at least one
    // limb.
    for (auto limb = number.rbegin() + 1; limb != number.rend(); ++limb) {
        const std::string part = std::to_string(*limb);
        text += std::string(9 - part.size(), '0') + part;
    }
    return text;
}

// The significant digits of a positive finite double, exactly, and the power of ten of the first.
std::pair<std::string, int> exactDecimal(double magnitude)
{
    const auto bits = std::bit_cast<std::uint64_t>(magnitude);
    // This is the bare exponent field only because the magnitude is positive; a set sign bit would
    // end up in it.
    const auto biased = static_cast<int>(bits >> 52);
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    int binaryExponent = -1074; // magnitude = mantissa * 2^binaryExponent
    // Normal numbers have an implied leading bit that is not stored. Subnormals have none and keep
    // the exponent -1074, the same that a field of 1 gives (1 - 1075).
    if (biased != 0) {
        mantissa |= std::uint64_t{1} << 52;
        binaryExponent = biased - 1075;
    }
    BigDecimal number{static_cast<std::uint32_t>(mantissa % 1'000'000'000),
                      static_cast<std::uint32_t>(mantissa / 1'000'000'000 % 1'000'000'000),
                      static_cast<std::uint32_t>(mantissa / 1'000'000'000'000'000'000)};
    // Zero limbs at the top must go, because decimalDigits writes the top limb unpadded and a
    // leading 0 would make the exponent one too large. One limb is kept in any case, so that
    // back() stays valid.
    while (number.size() > 1 && number.back() == 0)
        number.pop_back();
    int tenths = 0; // magnitude = number * 10^tenths
    // The power of two is applied in portions of at most 2^29, which fit the 32-bit factor. The
    // body leaves e alone, so the step subtracts the same portion that was just multiplied in.
    for (int e = binaryExponent; e > 0; e -= std::min(e, 29))
        multiply(number, std::uint32_t{1} << std::min(e, 29));
    // 5^13 is the largest power of five that fits in 32 bits. For 4.5 the mantissa is 9 * 2^49 and
    // the exponent -50, so four rounds multiply by 5^50 and leave 45 * 10^49 with tenths at -50.
    for (int e = -binaryExponent; e > 0; e -= std::min(e, 13)) { // 2^-k = 5^k / 10^k
        std::uint32_t power = 1;
        for (int i = 0; i < std::min(e, 13); ++i)
            power *= 5;
        multiply(number, power);
        tenths -= std::min(e, 13);
    }
    std::string digits = decimalDigits(number);
    // Has to be worked out before the trailing zeros are erased, since it counts all digits. For
    // 4.5 there are 51 of them, which gives 51 - 1 - 50 = 0.
    const int exponent = static_cast<int>(digits.size()) - 1 + tenths;
    digits.erase(digits.find_last_not_of('0') + 1);
    return {digits, exponent};
}

std::string referenceFormat(double value, const std::string& separator)
{
    // Catches negative zero as well, and has to come first: exactDecimal would find no significant
    // digit in a zero and return an empty text.
    if (value == 0)
        return "0";
    auto [digits, exponent] = exactDecimal(std::fabs(value));
    // Short expansions are filled up to 16 digits so that digits[15] exists; 45 becomes
    // 4500000000000000. Longer ones stay whole.
    digits.resize(std::max<std::size_t>(digits.size(), 16), '0');
    std::string kept = digits.substr(0, 15);
    if (digits[15] >= '5') { // five or more at the sixteenth digit rounds the magnitude up
        // The carry runs leftwards over nines. If all 15 are nines, as with 999999999999999.5, the
        // digits become a 1 and 14 zeros and the exponent goes from 14 to 15.
        int i = 14;
        while (i >= 0 && kept[static_cast<std::size_t>(i)] == '9')
            kept[static_cast<std::size_t>(i--)] = '0';
        if (i < 0) {
            kept = "1" + std::string(14, '0');
            ++exponent;
        } else {
            ++kept[static_cast<std::size_t>(i)];
        }
    }
    kept.erase(std::max<std::size_t>(kept.find_last_not_of('0') + 1, 1));
    std::string text = value < 0 ? "-" : "";
    // Tested only after the rounding, because a carry can move the exponent across either border:
    // the double just below 0.0001 starts at -5 and ends at -4, which is fixed form.
    if (exponent < -4 || exponent >= 15) {
        text += kept.substr(0, 1);
        if (kept.size() > 1)
            text += separator + kept.substr(1);
        return text + "E" + std::to_string(exponent);
    }
    // The exponent is -4 to -1 here, so zero to three zeros follow the separator: -4 with the
    // digit 1 gives 0.0001.
    if (exponent < 0)
        return text + "0" + separator + std::string(static_cast<std::size_t>(-exponent - 1), '0') + kept;
    // The number of digits in front of the separator. With exponent 3 a kept 1 is filled up to
    // 1000, and with exponent 1 a kept 1225 is split into 12 and 25.
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    if (kept.size() <= whole)
        return text + kept + std::string(whole - kept.size(), '0');
    return text + kept.substr(0, whole) + separator + kept.substr(whole);
}

// These values do not depend on formatGeneral, so they can vouch for the big-integer arithmetic.
// The smallest subnormal is 2^-1074 = 5^1074 / 10^1074, and 5^1074 has 751 digits, none of them a
// trailing zero.
TEST(FormatGeneralExact, ReferenceKnowsTheExactValues)
{
    EXPECT_EQ(exactDecimal(0.1).first, "1000000000000000055511151231257827021181583404541015625");
    EXPECT_EQ(exactDecimal(0.1).second, -1);
    EXPECT_EQ(exactDecimal(4.5), (std::pair<std::string, int>{"45", 0}));
    EXPECT_EQ(exactDecimal(std::ldexp(1.0, 60)), (std::pair<std::string, int>{"1152921504606846976", 18}));
    EXPECT_EQ(exactDecimal(5e-324).second, -324);
    EXPECT_EQ(exactDecimal(5e-324).first.size(), 751u);
}

struct ExactCase {
    const char* name;
    double value;
    const char* expected;
};

// Where the sixteenth digit is close to deciding the other way.
TEST(FormatGeneralExact, BoundaryCases)
{
    // Mixing gives a double a little below the quotient 50.0 / 11.0. The sixteenth digit is a 4 in
    // one and a 5 in the other, so the two texts differ in their last digit.
    const TLiquidBase userMix[] = {{"", 1, 0, 0, 0, 0, 0}, {"", 10, 0, 0, 0, 0, 5}};
    const ExactCase cases[] = {
        // The stored double is 4.545454545454544970..., while 50/11 in doubles is 4.5454545454545454...
        {"1 ml at 0 mg with 10 ml at 5 mg", mixBases(userMix).Nikotin, "4.54545454545454"},
        {"50 / 11", 50.0 / 11.0, "4.54545454545455"},
        {"17-digit form ends in 50, value below the tie", -1.000194311512965e+29, "-1.00019431151296E29"},
        {"exact tie in an integer", 1234567890123455.0, "1.23456789012346E15"},
        {"just below that tie", 1234567890123454.0, "1.23456789012345E15"},
        {"exact tie in a fraction: 2^-22", std::ldexp(1.0, -22), "2.38418579101563E-7"},
        {"exact tie of nines carries into 1E15", 999999999999999.5, "1E15"},
        {"below it stays fixed", 999999999999999.4, "999999999999999"},
        {"a tie of nines carries to the next power of ten", 99999999999999.95, "100000000000000"},
        {"0.0001", 0.0001, "0.0001"},
        {"the double below 0.0001 rounds up to it", std::nextafter(0.0001, 0.0), "0.0001"},
        {"fixed threshold from far below", 0.000099999999999999, "9.9999999999999E-5"},
        {"1E15", 1e15, "1E15"},
        {"the double below 1E15", std::nextafter(1e15, 0.0), "1E15"},
        {"smallest subnormal", std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
        {"largest subnormal", std::nextafter(std::numeric_limits<double>::min(), 0.0), "2.2250738585072E-308"},
        {"smallest normal", std::numeric_limits<double>::min(), "2.2250738585072E-308"},
        {"largest double", std::numeric_limits<double>::max(), "1.79769313486232E308"},
        {"largest double, negative", -std::numeric_limits<double>::max(), "-1.79769313486232E308"},
    };
    for (const ExactCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The reference is held against the written text first, which shows whether a failure lies
        // in it or in formatGeneral.
        EXPECT_EQ(referenceFormat(c.value, "."), c.expected) << "the reference itself";
        EXPECT_EQ(formatGeneral(c.value, "."), c.expected);
    }
}

// A large seeded table against the reference: random bit patterns (subnormals and the extremes
// included), everyday magnitudes, and the nicotine of two-base mixtures a user can enter.
TEST(FormatGeneralExact, MatchesTheReferenceEverywhere)
{
    std::mt19937_64 random(20261215);
    std::uniform_int_distribution<std::uint64_t> bits;
    std::uniform_int_distribution<int> amount(1, 1000);
    std::uniform_int_distribution<int> strength(0, 100);
    int mismatches = 0;
    // Mismatches do not stop the test at once, so that a pattern among them can be seen, but ten
    // are enough to end the loop.
    for (int i = 0; i < 300000 && mismatches < 10; ++i) {
        double value = 0;
        switch (i % 3) {
        case 0:
            value = std::bit_cast<double>(bits(random));
            break;
        case 1:
            // Shifting by 11 leaves 53 bits, which a double holds exactly, and ldexp scales them
            // into the range from 0 to below 1. The power of ten runs from -22 to 21.
            value = std::ldexp(static_cast<double>(bits(random) >> 11), -53) * std::pow(10.0, i % 44 - 22);
            break;
        default: {
            // An amount is at least 1, so the total size is never zero. The draws happen in a
            // fixed order, because the entries of a braced list are evaluated from left to right.
            const TLiquidBase bases[] = {{"", amount(random), 0, 0, 0, 0, static_cast<double>(strength(random))},
                                         {"", amount(random), 0, 0, 0, 0, static_cast<double>(strength(random))}};
            value = mixBases(bases).Nikotin;
        }
        }
        if (!std::isfinite(value))
            continue;
        const std::string expected = referenceFormat(value, ",");
        const std::string actual = formatGeneral(value, ",");
        if (actual != expected) {
            ++mismatches;
            // Printed in hex so that the failing double can be put into a test bit for bit.
            ADD_FAILURE() << std::hexfloat << value << ": " << actual << " instead of " << expected;
        }
    }
}

} // namespace
