// Any double: the general format has the list's shape and reads back as the same value to 15
// significant digits.
#include "calculator/number_conversion.h"
#include "calculator/number_format.h"
#include "tests/support/format_bounds.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace mixtrel::calculator;
using testsupport::withinHalfAUnit;

namespace {

bool digits(const std::string& s, std::size_t& i)
{
    const std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        ++i;
    return i > start;
}

// 0 | -?D+(,D*[1-9])? | -?D(,D*[1-9])?E-?[1-9]D*  (no leading zeros but in "0,…")
bool hasListShape(const std::string& s, char separator)
{
    if (s == "0")
        return true;
    std::size_t i = s.starts_with('-') ? 1 : 0;
    const std::size_t integerStart = i;
    if (!digits(s, i))
        return false;
    const std::size_t integerDigits = i - integerStart;
    if (integerDigits > 1 && s[integerStart] == '0')
        return false;
    if (i < s.size() && s[i] == separator) {
        ++i;
        if (!digits(s, i) || s[i - 1] == '0')
            return false;
    }
    if (i == s.size())
        return true;
    if (s[i] != 'E' || integerDigits != 1 || s[integerStart] == '0')
        return false;
    ++i;
    if (i < s.size() && s[i] == '-')
        ++i;
    if (i >= s.size() || s[i] == '0')
        return false;
    return digits(s, i) && i == s.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < sizeof(double) + 1)
        return 0;
    double value;
    std::memcpy(&value, data, sizeof value);
    if (!std::isfinite(value))
        return 0;
    const char separator = data[sizeof value] % 2 ? ',' : '.';
    const std::string text = formatGeneral(value, std::string(1, separator));
    if (!hasListShape(text, separator))
        std::abort();
    // Read back, the text is the same number to 15 significant digits: it formats to the same text,
    // and lies within half a unit of the fifteenth digit, plus half an ulp of the double it reads as.
    const double back = strToFloat(text, std::string(1, separator));
    if (formatGeneral(back, std::string(1, separator)) != text)
        std::abort();
    if (back != value && (value == 0 || !withinHalfAUnit(value, back)))
        std::abort();
    return 0;
}
