#pragma once

// The text forms of bytes the feed's files are written in: base64, hex and UTF-8, and the blanks
// a line may carry around them. No toolkit here.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mixtrel::updater {

// Standard base64 with padding. Decoding is strict: nothing but the alphabet, padding only at
// the end, unused bits zero; nullopt otherwise.
std::string encodeBase64(std::span<const unsigned char> bytes);
std::optional<std::vector<unsigned char>> decodeBase64(std::string_view text);

std::string toHex(std::span<const unsigned char> bytes);
// The value of one hex digit of either case, or -1.
int hexValue(char c);
// Exactly 2 * N hex digits of either case, or nullopt.
template <std::size_t N>
std::optional<std::array<unsigned char, N>> decodeHex(std::string_view text)
{
    if (text.size() != 2 * N)
        return std::nullopt;
    std::array<unsigned char, N> bytes{};
    for (std::size_t i = 0; i < N; ++i) {
        const int high = hexValue(text[2 * i]);
        const int low = hexValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return bytes;
}

// UTF-8 as RFC 3629 has it: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text);
// The length of the UTF-8 sequence at text[at], or 0 when none starts there (RFC 3629, table 6).
std::size_t utf8SequenceAt(std::string_view text, std::size_t at);

// Space, tab, carriage return and line feed: JSON's blanks, and those around a key or a
// signature line.
bool isBlank(char c);
std::string_view trimmed(std::string_view text);

} // namespace mixtrel::updater
