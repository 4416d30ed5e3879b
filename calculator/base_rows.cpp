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

int appendInputRow(BaseListModel& rows, const TLiquidBase& base, std::string_view decimalSeparator)
{
    const int row = rows.addRow(BaseListModel::kInputGroup, QString::fromStdString(base.Title));
    rows.appendCell(row, QString::number(base.Size));
    for (const double value : {base.PG, base.VG, base.PEG400, base.H2O, base.Nikotin})
        rows.appendCell(row, formatted(value, decimalSeparator));
    return row;
}

int appendResultRow(BaseListModel& rows, const TLiquidBase& total, std::string_view decimalSeparator)
{
    const int row = rows.addRow(BaseListModel::kResultGroup, QString::fromLatin1(kResultCaption));
    rows.appendCell(row, formatted(total.Size, decimalSeparator));
    for (const double percent : {total.PG, total.VG, total.PEG400, total.H2O})
        rows.appendCell(row, QString::number(roundHalfEven(percent)));
    rows.appendCell(row, formatted(total.Nikotin, decimalSeparator));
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
    base.Nikotin = strToFloat(text(5), decimalSeparator);
    return base;
}

} // namespace mixtrel::calculator
