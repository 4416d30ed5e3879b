#pragma once

// The base list's rows and the records they store: a base becomes texts in the list's number
// formats, and texts become a base again through the number conversions.

#include "calculator/base_list_model.h"
#include "calculator/liquid_base.h"

#include <string_view>

namespace mixtrel::calculator {

// Appends an input row for `base`: its caption, then the amount, the five numbers and its weight
// in grams. When a conversion throws, the row stays with the cells filled so far.
int appendInputRow(BaseListModel& rows, const TLiquidBase& base, std::string_view decimalSeparator);

// Appends the result row: the amount, the percentages rounded to whole numbers, the nicotine and
// the weight, `grams`. The percentages and the nicotine carry their exact values, to two
// decimals, as tool tips.
int appendResultRow(BaseListModel& rows, const TLiquidBase& total, double grams, std::string_view decimalSeparator);

// A number with a fixed count of decimals and the locale's separator ("34,4").
QString fixedDecimals(double value, int decimals, std::string_view decimalSeparator);

// The base a row stores (its weight is worked out again, never read). Throws the conversion's error, naming the text, when a cell does not
// read back.
TLiquidBase readRow(const BaseListModel& rows, int row, std::string_view decimalSeparator);

} // namespace mixtrel::calculator
