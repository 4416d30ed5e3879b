/*
 * Checks the arithmetic behind a mixture: averages weighted by size, rounding to whole
 * percentages, the limit on the total size and the weight in grams. The rows of the mixing table
 * go through mixBases and then through roundHalfEven and formatGeneral, so their expected values
 * are shown numbers, not raw doubles. The rounding also has a table of its own, which helps to
 * tell a fault there from one in the averages. The weights are compared as doubles within a narrow
 * bound, against figures worked out by hand.
 */
#include "calculator/mixing.h"
#include "calculator/number_format.h"

#include <gtest/gtest.h>

#include <vector>

using namespace mixtrel::calculator;

namespace {

// The title stays empty because the checks here look at numbers only.
TLiquidBase base(std::int32_t size, double pg, double vg, double peg, double h2o, double nicotine)
{
    return TLiquidBase{"", size, pg, vg, peg, h2o, nicotine};
}

struct MixCase {
    const char* name;
    std::vector<TLiquidBase> bases;
    std::int32_t size;
    long long pg, vg, peg, h2o;
    const char* nicotine;
    // GoogleTest finds this by argument-dependent lookup and prints the case's name in its
    // messages; without it, the struct would be shown as raw bytes.
    friend void PrintTo(const MixCase& c, std::ostream* os) { *os << c.name; }
};

class MixBases : public testing::TestWithParam<MixCase> { };

TEST_P(MixBases, ShownCells)
{
    const MixCase& c = GetParam();
    const TLiquidBase total = mixBases(c.bases);
    EXPECT_EQ(total.Size, c.size);
    // For twoBases the PG is (10 * 50 + 20 * 30) / 30 = 36.67, shown as 37, and the nicotine is 20
    // * 6 / 30 = 4.
    EXPECT_EQ(roundHalfEven(total.PG), c.pg);
    EXPECT_EQ(roundHalfEven(total.VG), c.vg);
    EXPECT_EQ(roundHalfEven(total.PEG400), c.peg);
    EXPECT_EQ(roundHalfEven(total.H2O), c.h2o);
    EXPECT_EQ(formatGeneral(total.Nikotin, "."), c.nicotine);
}

// Averages of 12.5 and 87.5 become 12 and 88, and the 27/73 row gives 13.5 and 86.5, which become
// 14 and 86. Percentages outside 0 to 100 are averaged like others: 120 and 100 make 110, -20 and
// 0 make -10. The largest total is exactly 2147483647, the last one that fits. The names end up in
// the test names, so they have to be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, MixBases,
    testing::Values(
        MixCase{"twoBases", {base(10, 50, 50, 0, 0, 0), base(20, 30, 70, 0, 0, 6)}, 30, 37, 63, 0, 0, "4"},
        MixCase{"threeThirds",
                {base(10, 100, 0, 0, 0, 0), base(10, 0, 100, 0, 0, 0), base(10, 0, 0, 0, 100, 0)},
                30,
                33,
                33,
                0,
                33,
                "0"},
        MixCase{"tieGoesDownToEven", {base(10, 25, 75, 0, 0, 0), base(10, 0, 100, 0, 0, 0)}, 20, 12, 88, 0, 0, "0"},
        MixCase{"noTie", {base(10, 27, 73, 0, 0, 0), base(10, 0, 100, 0, 0, 0)}, 20, 14, 86, 0, 0, "0"},
        MixCase{"nicotineUnrounded",
                {base(2, 50, 50, 0, 0, 0), base(1, 50, 50, 0, 0, 10)},
                3,
                50,
                50,
                0,
                0,
                "3.33333333333333"},
        MixCase{"negativePercentages", {base(1, 120, -20, 0, 0, 0), base(1, 100, 0, 0, 0, 0)}, 2, 110, -10, 0, 0, "0"},
        MixCase{"pegAndWater", {base(5, 40, 40, 10, 10, 3), base(5, 60, 40, 0, 0, 0)}, 10, 50, 40, 5, 5, "1.5"},
        MixCase{"largeTotal",
                {base(2147483646, 50, 50, 0, 0, 0), base(1, 0, 100, 0, 0, 0)},
                2147483647,
                50,
                50,
                0,
                0,
                "0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MixBasesTotal, OverflowPastInt32IsRejected)
{
    // The sum is 2147483648, one more than the total that the table above still accepts.
    const std::vector<TLiquidBase> bases{base(2147483647, 50, 50, 0, 0, 0), base(1, 50, 50, 0, 0, 0)};
    EXPECT_THROW(mixBases(bases), TotalTooLargeError);
}

TEST(RoundHalfEven, TiesGoToTheEvenNeighbour)
{
    // Ties below zero go to the even side as well: -0.5 to 0, -1.5 to -2, -2.5 to -2. The value
    // 12.499999999999998 is the double next below 12.5 and no tie, so it must go down on its own
    // account.
    const std::vector<std::pair<double, long long>> cases{{12.5, 12},
                                                          {13.5, 14},
                                                          {87.5, 88},
                                                          {0.5, 0},
                                                          {1.5, 2},
                                                          {-0.5, 0},
                                                          {-1.5, -2},
                                                          {-2.5, -2},
                                                          {36.666666666666664, 37},
                                                          {63.33333333333333, 63},
                                                          {12.499999999999998, 12},
                                                          {-12.6, -13}};
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(roundHalfEven(value), expected) << value;
}

// Weights for the scale, worked out by hand from the densities (PG 1.036, VG 1.261, PEG400
// 1.128, water 1.000, nicotine 1.010 g/ml; the nicotine takes mg/ml / 1010 of the volume).
TEST(Weights, BasesWeighWhatTheirPartsWeigh)
{
    struct WeightCase {
        const char* name;
        TLiquidBase base;
        double grams;
    };
    // A quarter of each part has a density of (1.036 + 1.261 + 1.128 + 1.000) / 4 = 1.10625, hence
    // 110.625 g for 100 ml. At 1010 mg/ml the nicotine takes the whole volume, so PG and VG add
    // nothing and 1 ml weighs 1.01 g.
    const WeightCase cases[] = {
        // 30 * (3/1010 * 1.01 + (1 - 3/1010) * 1.1485) = 30 * (0.003 + 1.14508861...) = 34.44266
        {"30 ml 50/50 at 3 mg", base(30, 50, 50, 0, 0, 3), 34.442658415841584},
        {"20 ml VG", base(20, 0, 100, 0, 0, 0), 25.22},
        // 10 * (0.02 + (1 - 20/1010) * 1.1485) = 10 * (0.02 + 1.12575742...) = 11.45757
        {"10 ml 50/50 at 20 mg", base(10, 50, 50, 0, 0, 20), 11.457574257425742},
        {"10 ml PG", base(10, 100, 0, 0, 0, 0), 10.36},
        {"10 ml PEG400", base(10, 0, 0, 100, 0, 0), 11.28},
        {"10 ml water", base(10, 0, 0, 0, 100, 0), 10.0},
        {"100 ml of each a quarter", base(100, 25, 25, 25, 25, 0), 110.625},
        {"1 ml of pure nicotine", base(1, 50, 50, 0, 0, 1010), 1.01},
    };
    for (const WeightCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The figures are the exact values, rounded once to a double; the sum in doubles comes
        // within a few units in the last place of them, far inside this bound and far below 0.05 g.
        EXPECT_NEAR(weightInGrams(c.base), c.grams, 1e-12);
    }
}

} // namespace
