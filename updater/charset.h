#pragma once

#include <string>
#include <string_view>

namespace mixtrel::updater {

// Decodes an HTTP body into UTF-16 after the charset parameter of its Content-Type (matched
// without regard to case, quoted or not). A text/* type without a charset is ISO-8859-1. When
// the charset is unknown or unusable, when a non-text type names no charset, or when the bytes
// are not valid in the named charset, each byte becomes the character of the same code.
std::u16string decodeBody(std::string_view bytes, std::string_view contentType);

} // namespace mixtrel::updater
