/*
 * Turns bases into rows of a BaseListModel and rows back into bases. Both append functions add the
 * captioned row first and then its cells from left to right in one shared layout: amount in cell
 * 0, PG, VG, PEG400 and H2O in 1 to 4, nicotine in 5, weight in 6. readRow picks cells by these
 * numbers, so a change of order has to be made in all three.
 */
#include "calculator/base_rows.h"

#include "calculator/mixing.h"
#include "calculator/number_conversion.h"
#include "calculator/number_format.h"

namespace mixtrel::calculator {

namespace {

constexpr auto kResultCaption = "RESULTING eLIQUID BASE";

QString formatted(double value, std::string_view decimalSeparator)
{
    return QString::fromStdString(formatGeneral(value, decimalSeparator));
}

} // namespace

QString fixedDecimals(double value, int decimals, std::string_view decimalSeparator)
{
    QString text = QString::number(value, 'f', decimals);
    // QString::number writes a point whatever the locale, and it sits just before the decimals:
    // "34.4" with one decimal has it at index 4 - 1 - 1 = 2. With no decimals there is no point,
    // and the condition keeps a digit from being replaced.
    if (decimals > 0)
        text.replace(text.size() - decimals - 1, 1, QString::fromUtf8(decimalSeparator.data(),
                                                                       static_cast<qsizetype>(decimalSeparator.size())));
    return text;
}

int appendInputRow(BaseListModel& rows, const TLiquidBase& base, std::string_view decimalSeparator)
{
    const int row = rows.addRow(BaseListModel::kInputGroup, QString::fromStdString(base.Title));
    rows.appendCell(row, QString::number(base.Size));
    for (const double value : {base.PG, base.VG, base.PEG400, base.H2O, base.Nikotin})
        rows.appendCell(row, formatted(value, decimalSeparator));
    rows.appendCell(row, fixedDecimals(weightInGrams(base), 1, decimalSeparator));
    return row;
}

int appendResultRow(BaseListModel& rows, const TLiquidBase& total, double grams, std::string_view decimalSeparator)
{
    const int row = rows.addRow(BaseListModel::kResultGroup, QString::fromLatin1(kResultCaption));
    rows.appendCell(row, formatted(total.Size, decimalSeparator));
    // Tool tips start at cell 1 because the amount gets none; the counter moves along with the
    // appended cells and stands at 5 for the nicotine.
    int cell = 1;
    for (const double percent : {total.PG, total.VG, total.PEG400, total.H2O}) {
        rows.appendCell(row, QString::number(roundHalfEven(percent)));
        // The whole numbers need not add up to 100; the exact shares behind them do.
        rows.setToolTip(row, cell++, fixedDecimals(percent, 2, decimalSeparator) + QStringLiteral(" %"));
    }
    rows.appendCell(row, formatted(total.Nikotin, decimalSeparator));
    rows.setToolTip(row, cell++, fixedDecimals(total.Nikotin, 2, decimalSeparator) + QStringLiteral(" mg/ml"));
    rows.appendCell(row, fixedDecimals(grams, 1, decimalSeparator));
    return row;
}

TLiquidBase readRow(const BaseListModel& rows, int row, std::string_view decimalSeparator)
{
    const auto text = [&](int cell) { return rows.cell(row, cell).toStdString(); };
    TLiquidBase base;
    base.Title = rows.caption(row).toStdString();
    base.Size = strToInt(text(0));
    base.PG = strToInt(text(1));
    base.VG = strToInt(text(2));
    base.PEG400 = strToInt(text(3));
    base.H2O = strToInt(text(4));
    // Of the cells read here, only this one may hold a separator, and it must be the one the row
    // was written with.
    base.Nikotin = strToFloat(text(5), decimalSeparator);
    return base;
}

} // namespace mixtrel::calculator
