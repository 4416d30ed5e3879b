// Any text with either separator: a finite double, or the conversion message naming the text.
#include "calculator/number_conversion.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace mixtrel::calculator;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const char* separator = data[0] % 2 ? "," : ".";
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        if (!std::isfinite(strToFloat(text, separator)))
            std::abort();
    } catch (const ConvertError& e) {
        // what() is a C string: the message ends at a NUL the text may hold.
        const std::string expected = "'" + text + "' ist kein gültiger Gleitkommawert";
        if (std::strcmp(e.what(), expected.c_str()) != 0)
            std::abort();
    }
    return 0;
}
