/*
 * Turns the bytes of an HTTP body into UTF-16, with the Content-Type header deciding how.
 * decodeBody reads the charset parameter, gives text types a default, and lets only plainly
 * spelled names through to iconv. When no usable charset comes out of this, or iconv refuses the
 * bytes, the result falls back to one character per byte, so bad input yields text and not an
 * error. No state is kept between calls.
 */
#include "updater/charset.h"

#include "platform/unique_handle.h"

#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>

namespace mixtrel::updater {
namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

char toLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (toLower(text[i]) != toLower(prefix[i]))
            return false;
    }
    return true;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // The sizes are compared first because the prefix test alone would let "charset2" pass for
    // "charset".
    return a.size() == b.size() && startsWithIgnoringCase(a, b);
}

// The value of the charset parameter: nullopt when there is none, empty when it is malformed.
std::optional<std::string> charsetParameter(std::string_view contentType)
{
    // Each round begins with at on a ';', and npos, being larger than the size, ends the loop. For
    // "text/html; charset=utf-8" it starts at 9, and the name runs from 10 to the '=' and is
    // trimmed to "charset".
    std::size_t at = contentType.find(';');
    while (at < contentType.size()) {
        ++at; // past ';'
        const std::size_t nameEnd = contentType.find_first_of("=;", at);
        if (nameEnd == std::string_view::npos)
            return std::nullopt;
        const std::string_view name = trim(contentType.substr(at, nameEnd - at));
        at = nameEnd;
        if (contentType[at] == ';')
            continue; // a parameter without value
        ++at; // past '='
        while (at < contentType.size() && isBlank(contentType[at]))
            ++at;

        std::string value;
        bool wellFormed = true;
        if (at < contentType.size() && contentType[at] == '"') {
            // A quoted string may hold ';' and backslash escapes.
            ++at;
            bool closed = false;
            while (at < contentType.size()) {
                char c = contentType[at++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\' && at < contentType.size())
                    c = contentType[at++];
                value += c;
            }
            wellFormed = closed;
            // Text after the closing quote is skipped up to the next ';'. Without a closing quote
            // the rest has been used up and find gives npos.
            at = contentType.find(';', at);
        } else {
            const std::size_t end = contentType.find(';', at);
            value = trim(contentType.substr(at, end == std::string_view::npos ? end : end - at));
            at = end;
        }
        // The first charset parameter decides; later ones are not read. A malformed one gives an
        // empty string rather than nullopt, which keeps decodeBody from applying its default for
        // text types.
        if (equalsIgnoringCase(name, "charset"))
            return wellFormed ? value : std::string();
    }
    return std::nullopt;
}

// Only plain registry-style names reach iconv: it would read "" as the locale's charset and
// "x//IGNORE" or "x//TRANSLIT" as instructions to drop or replace what it cannot decode.
bool isPlainCharsetName(std::string_view name)
{
    constexpr std::size_t longestRegisteredName = 40;
    if (name.empty() || name.size() > longestRegisteredName)
        return false;
    for (char c : name) {
        const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alphanumeric && c != '-' && c != '_' && c != '.' && c != ':' && c != '+')
            return false;
    }
    return true;
}

std::u16string byteForByte(std::string_view bytes)
{
    std::u16string text;
    text.reserve(bytes.size());
    // Taken as unsigned char: where char is signed, 0xE9 would otherwise widen to 0xFFE9 instead
    // of 0x00E9.
    for (unsigned char byte : bytes)
        text.push_back(byte);
    return text;
}

// nullopt when iconv does not know the charset or rejects the bytes, an incomplete last
// sequence included.
std::optional<std::u16string> decodeWithIconv(std::string_view bytes, const std::string& charset)
{
    // The byte order is named so that iconv writes no byte-order mark and the byte pairs can be
    // joined below in a fixed order.
    const platform::UniqueIconv handle("UTF-16LE", charset.c_str());
    if (!handle)
        return std::nullopt;

    // iconv's historical signature takes non-const input; it does not write through it.
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    std::string utf16le;
    std::array<char, 4096> buffer;
    for (;;) {
        char* out = buffer.data();
        std::size_t outLeft = buffer.size();
        // Once the input is used up, one more call with null input writes out whatever the
        // converter still holds back; an empty body goes straight to it.
        const bool flushing = inLeft == 0;
        const std::size_t result = flushing ? iconv(handle.get(), nullptr, nullptr, &out, &outLeft)
                                            : iconv(handle.get(), &in, &inLeft, &out, &outLeft);
        // Kept before the result is looked at, because a call that stops with E2BIG has already
        // produced output and moved in forward.
        utf16le.append(buffer.data(), buffer.size() - outLeft);
        if (result != static_cast<std::size_t>(-1)) {
            if (flushing)
                break;
            continue;
        }
        if (errno != E2BIG)
            return std::nullopt;
    }

    std::u16string text(utf16le.size() / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto low = static_cast<unsigned char>(utf16le[2 * i]);
        const auto high = static_cast<unsigned char>(utf16le[2 * i + 1]);
        // The bytes 0xAC 0x20 give 0x20AC on any host, whatever its own byte order.
        text[i] = static_cast<char16_t>(low | high << 8);
    }
    return text;
}

} // namespace

std::u16string decodeBody(std::string_view bytes, std::string_view contentType)
{
    const std::string_view mediaType = trim(contentType.substr(0, contentType.find(';')));
    std::optional<std::string> charset = charsetParameter(contentType);
    if (!charset && startsWithIgnoringCase(mediaType, "text/"))
        charset = "ISO-8859-1";
    if (!charset || !isPlainCharsetName(*charset))
        return byteForByte(bytes);
    if (std::optional<std::u16string> text = decodeWithIconv(bytes, *charset))
        return std::move(*text);
    return byteForByte(bytes);
}

} // namespace mixtrel::updater
