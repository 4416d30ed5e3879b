// The base list's rows and the records they store, without any window.
#include "calculator/base_rows.h"
#include "calculator/number_conversion.h"
#include "calculator/number_format.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace mixtrel::calculator;

namespace {

// Compared whole against a literal list, the result also checks the number of cells. The tests
// expect seven texts, in the order size, PG, VG, PEG400, H2O, nicotine and weight.
std::vector<QString> cells(const BaseListModel& rows, int row)
{
    std::vector<QString> texts;
    for (int i = 0; i < BaseListModel::kCellCount; ++i)
        texts.push_back(rows.cell(row, i));
    return texts;
}

using Texts = std::vector<QString>;

TEST(BaseRows, InputRowHoldsTheBaseInTheListsFormats)
{
    BaseListModel rows;
    const TLiquidBase base{"Base A", 10, 50, 40, 0, 10, 4.5};
    const int row = appendInputRow(rows, base, ",");
    EXPECT_EQ(rows.group(row), BaseListModel::kInputGroup);
    EXPECT_EQ(rows.caption(row), QStringLiteral("Base A"));
    // The last text is the weight, which the record does not hold. The mix has a density of 0.5 *
    // 1.036 + 0.4 * 1.261 + 0.1 * 1.000 = 1.1224, so 10 ml weigh 10 * (0.0045 + (1 - 4.5/1010) *
    // 1.1224) = 11.219 g, shown as 11,2.
    EXPECT_EQ(cells(rows, row), (Texts{"10", "50", "40", "0", "10", "4,5", "11,2"}));
}

TEST(BaseRows, RowsReadBackAsTheBasesTheyStore)
{
    // The bases cover an empty and a non-ASCII title, the largest 32-bit size, a nicotine value
    // that 15 digits cannot hold exactly and one small enough to be written with an exponent.
    const TLiquidBase bases[] = {
        {"", 1, 100, 0, 0, 0, 0},
        {"Ünïcode 名前", 2147483647, 0, 100, 0, 0, 1.0 / 3.0},
        {"Long name of a base bought somewhere", 30, 25, 25, 25, 25, 18},
        {"tiny", 5, 0, 0, 100, 0, 0.00005},
    };
    for (const char* separator : {".", ","}) {
        BaseListModel rows;
        for (const TLiquidBase& base : bases) {
            SCOPED_TRACE(base.Title + " with " + separator);
            // Writing and reading must be given the same separator, because strToFloat rejects a
            // point where a comma is expected and the other way round.
            const TLiquidBase back = readRow(rows, appendInputRow(rows, base, separator), separator);
            EXPECT_EQ(back.Title, base.Title);
            EXPECT_EQ(back.Size, base.Size);
            EXPECT_EQ(back.PG, base.PG);
            EXPECT_EQ(back.VG, base.VG);
            EXPECT_EQ(back.PEG400, base.PEG400);
            EXPECT_EQ(back.H2O, base.H2O);
            // The list keeps the nicotine as its text: read back, it is exactly what that text
            // reads as, and it shows as the same text again.
            const std::string text = formatGeneral(base.Nikotin, separator);
            // For 1.0 / 3.0 the text is 0.333333333333333, which reads as a slightly different
            // double. A comparison with base.Nikotin itself would therefore fail.
            EXPECT_EQ(back.Nikotin, strToFloat(text, separator));
            EXPECT_EQ(formatGeneral(back.Nikotin, separator), text);
        }
    }
}

TEST(BaseRows, ResultRowRoundsThePercentagesHalfToEven)
{
    BaseListModel rows;
    // All four percentages are ties: 37.5 goes up to 38, 12.5 down to 12, 49.5 up to 50 and 0.5
    // down to 0. The nicotine keeps its 15 digits, and the weight passed in, 45.26, is shown to
    // one decimal.
    const TLiquidBase total{"", 40, 37.5, 12.5, 49.5, 0.5, 50.0 / 11.0};
    const int row = appendResultRow(rows, total, 45.26, ".");
    EXPECT_EQ(rows.group(row), BaseListModel::kResultGroup);
    EXPECT_EQ(rows.caption(row), QStringLiteral("RESULTING eLIQUID BASE"));
    EXPECT_EQ(cells(rows, row), (Texts{"40", "38", "12", "50", "0", "4.54545454545455", "45.3"}));
}

// The whole numbers of the result need not add up to 100; the tool tips show the exact shares
// behind them, to two decimals, in the locale's form.
TEST(BaseRows, ResultRowCarriesTheExactSharesAsToolTips)
{
    struct ShareCase {
        const char* name;
        TLiquidBase total;
        const char* separator;
        Texts shown;
        Texts tips;
    };
    // The shown numbers of the first case add up to 99 and those of the second to 101 (67 + 17 +
    // 17), so the tips are needed to see the real shares.
    const ShareCase cases[] = {
        {"three thirds", {"", 30, 100.0 / 3, 100.0 / 3, 100.0 / 3, 0, 0}, ".", {"33", "33", "33", "0", "0"},
         {"33.33 %", "33.33 %", "33.33 %", "0.00 %", "0.00 mg/ml"}},
        {"2 ml PG and 1 ml VG50/H2O50", {"", 3, 200.0 / 3, 50.0 / 3, 0, 50.0 / 3, 0}, ",", {"67", "17", "0", "17", "0"},
         {"66,67 %", "16,67 %", "0,00 %", "16,67 %", "0,00 mg/ml"}},
        {"nicotine", {"", 3, 50, 50, 0, 0, 10.0 / 3}, ".", {"50", "50", "0", "0", "3.33333333333333"},
         {"50.00 %", "50.00 %", "0.00 %", "0.00 %", "3.33 mg/ml"}},
    };
    for (const ShareCase& c : cases) {
        SCOPED_TRACE(c.name);
        BaseListModel rows;
        const int row = appendResultRow(rows, c.total, 0, c.separator);
        // Cell 0 is the size and cell 6 the weight, neither of which is in the table, so cell n is
        // compared with entry n - 1.
        for (int cell = 1; cell <= 5; ++cell) {
            EXPECT_EQ(rows.cell(row, cell), c.shown[cell - 1]);
            EXPECT_EQ(rows.toolTip(row, cell), c.tips[cell - 1]);
            // The same tip has to arrive through the Qt model interface. There the row is child 0
            // of the result group, being the only one added, and its columns lie one beyond the
            // cell numbers.
            EXPECT_EQ(rows.data(rows.index(0, cell + 1, rows.index(BaseListModel::kResultGroup, 0)), Qt::ToolTipRole)
                          .toString(),
                      c.tips[cell - 1]);
        }
    }
}

// The weight is worked out from the record, never read back: a weight cell of any text leaves
// the record as it was.
TEST(BaseRows, TheWeightCellIsNotReadBack)
{
    BaseListModel rows;
    const int row = rows.addRow(BaseListModel::kInputGroup, QStringLiteral("Edited"));
    // Appending the texts directly, in cell order, allows a weight that appendInputRow would not
    // produce.
    for (const char* text : {"10", "50", "50", "0", "0", "3", "not a weight"})
        rows.appendCell(row, QString::fromLatin1(text));
    const TLiquidBase back = readRow(rows, row, ".");
    EXPECT_EQ(back, (TLiquidBase{"Edited", 10, 50, 50, 0, 0, 3}));
}

TEST(BaseRows, ACellThatDoesNotReadBackNamesItsText)
{
    BaseListModel rows;
    const int row = rows.addRow(BaseListModel::kInputGroup, QStringLiteral("Edited"));
    // Only the sixth text, the nicotine, is malformed, so the error has to come from that cell.
    for (const char* text : {"10", "50", "50", "0", "0", "4;5", "11.5"})
        rows.appendCell(row, QString::fromLatin1(text));
    try {
        readRow(rows, row, ".");
        ADD_FAILURE() << "4;5 was read as a number";
    } catch (const std::exception& error) {
        EXPECT_NE(std::string(error.what()).find("4;5"), std::string::npos) << error.what();
    }
}

} // namespace
