// Any text: either a whole number that reads back from its own decimal form, or the conversion
// message naming the text.
#include "calculator/number_conversion.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace mixtrel::calculator;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const std::int32_t value = strToInt(text);
        if (strToInt(std::to_string(value)) != value)
            std::abort();
    } catch (const ConvertError& e) {
        // what() is a C string: the message ends at a NUL the text may hold.
        const std::string expected = "'" + text + "' ist kein gültiger Integerwert";
        if (std::strcmp(e.what(), expected.c_str()) != 0)
            std::abort();
    }
    return 0;
}
