// Any Content-Type and body: decoding never reads outside the body and never yields more
// characters than the body has bytes.
#include "updater/charset.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string_view contentType = newline == std::string_view::npos ? input : input.substr(0, newline);
    const std::string_view body = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
    if (mixtrel::updater::decodeBody(body, contentType).size() > body.size())
        std::abort();
    return 0;
}
