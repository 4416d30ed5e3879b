// The text forms of bytes: base64, hex, UTF-8 and blanks.
#include "updater/text_encoding.h"

#include <cstdint>

namespace mixtrel::updater {

// Packs three bytes into a 24-bit group and writes it as four 6-bit digits, highest first. The
// single byte 0x4D becomes the group 0x4D0000, digits 19 and 16, so "TQ==".
std::string encodeBase64(std::span<const unsigned char> bytes)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        // The tests on `left` keep a short last group from reading past the end; its absent bytes
        // count as zero.
        const std::uint32_t group = (std::uint32_t(bytes[i]) << 16) | (left > 1 ? std::uint32_t(bytes[i + 1]) << 8 : 0)
                                    | (left > 2 ? std::uint32_t(bytes[i + 2]) : 0);
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
        out += left > 2 ? kAlphabet[group & 63] : '=';
    }
    return out;
}

std::optional<std::vector<unsigned char>> decodeBase64(std::string_view text)
{
    const auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    // Whole groups keep text[i + 3] in range below. Empty text passes and decodes to an empty
    // vector, not nullopt.
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::vector<unsigned char> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Counted in the last group alone, two at most. Any other '=' reaches value(), which gives
        // -1, so "TQ=A" and "T===" are refused.
        const std::size_t padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const int v = j >= 4 - padding ? 0 : value(text[i + j]);
            if (v < 0)
                return std::nullopt;
            group = group << 6 | static_cast<std::uint32_t>(v);
        }
        // Bits the padding drops must be zero: one text for each byte string.
        if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0))
            return std::nullopt;
        // The first byte is always there; each padding character drops one from the end, so "TQ=="
        // yields just 0x4D.
        out.push_back(static_cast<unsigned char>(group >> 16));
        if (padding < 2)
            out.push_back(static_cast<unsigned char>(group >> 8));
        if (padding < 1)
            out.push_back(static_cast<unsigned char>(group));
    }
    return out;
}

std::string toHex(std::span<const unsigned char> bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const unsigned char byte : bytes) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 15];
    }
    return out;
}

// The negative result is what decodeHex tests to refuse a character.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isValidUtf8(std::string_view text)
{
    // Zero has to end the loop, since adding it would never advance.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8SequenceAt(text, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

// The lead byte sets the length and, for some leads, a narrower range for the second byte. `at`
// must lie inside the text, as a lead past the end would read as 0 and count as ASCII.
std::size_t utf8SequenceAt(std::string_view text, std::size_t at)
{
    // Past the end reads as 0, which no continuation range includes, so a sequence cut short gives
    // 0.
    const auto byte = [&](std::size_t i) { return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u; };
    const auto continuation = [&](std::size_t i, unsigned low = 0x80, unsigned high = 0xBF) {
        return byte(i) >= low && byte(i) <= high;
    };
    const unsigned lead = byte(0);
    if (lead < 0x80)
        return 1;
    // 0xC0 and 0xC1 could only spell code points below U+0080, which is overlong.
    if (lead >= 0xC2 && lead <= 0xDF)
        return continuation(1) ? 2 : 0;
    // A second byte below 0xA0 would be an overlong form of something under U+0800.
    if (lead == 0xE0)
        return continuation(1, 0xA0) && continuation(2) ? 3 : 0;
    if (lead == 0xED) // no surrogates
        return continuation(1, 0x80, 0x9F) && continuation(2) ? 3 : 0;
    // Spans 0xED too, so the surrogate test must stay above it.
    if (lead >= 0xE1 && lead <= 0xEF)
        return continuation(1) && continuation(2) ? 3 : 0;
    // A second byte below 0x90 would spell a code point under U+10000, which fits in three bytes.
    if (lead == 0xF0)
        return continuation(1, 0x90) && continuation(2) && continuation(3) ? 4 : 0;
    if (lead >= 0xF1 && lead <= 0xF3)
        return continuation(1) && continuation(2) && continuation(3) ? 4 : 0;
    if (lead == 0xF4) // nothing above U+10FFFF
        return continuation(1, 0x80, 0x8F) && continuation(2) && continuation(3) ? 4 : 0;
    return 0;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The result views the caller's characters and is valid only as long as they are; all-blank text
// gives an empty view.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace mixtrel::updater
