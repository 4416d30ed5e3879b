#pragma once

// Bounds-checked reading of a PE file and of DER headers, shared by the PE parser and the
// signature checks. Offsets are 64-bit, so the sum of two 32-bit fields never wraps.

#include "updater/pe_image.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mixtrel::updater {

class FileBytes {
public:
    explicit FileBytes(std::span<const unsigned char> data)
        : data_(data)
    {
    }

    std::uint64_t size() const { return data_.size(); }

    bool has(std::uint64_t offset, std::uint64_t length) const { return offset <= size() && length <= size() - offset; }

    std::span<const unsigned char> at(std::uint64_t offset, std::uint64_t length, const char* what) const
    {
        if (!has(offset, length))
            throw VerificationError(std::string("the file ends inside ") + what);
        return data_.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
    }

    std::uint16_t u16(std::uint64_t offset, const char* what) const
    {
        const auto b = at(offset, 2, what);
        return static_cast<std::uint16_t>(b[0] | b[1] << 8);
    }

    std::uint32_t u32(std::uint64_t offset, const char* what) const
    {
        const auto b = at(offset, 4, what);
        return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8
               | static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    }

private:
    std::span<const unsigned char> data_;
};

struct DerHeader {
    unsigned char tag = 0;
    std::size_t headerLength = 0;
    std::size_t contentLength = 0;
};

// The tag and definite length at the start of `der`; nullopt when malformed or when the
// content would run past the end of `der`.
inline std::optional<DerHeader> readDerHeader(std::span<const unsigned char> der)
{
    if (der.size() < 2 || (der[0] & 0x1F) == 0x1F) // multi-byte tags never occur here
        return std::nullopt;
    DerHeader header{der[0], 2, der[1]};
    if (der[1] & 0x80) {
        const std::size_t count = der[1] & 0x7F;
        if (count == 0 || count > 4 || der.size() < 2 + count) // 0 is BER's indefinite length
            return std::nullopt;
        header.contentLength = 0;
        for (std::size_t i = 0; i < count; ++i)
            header.contentLength = header.contentLength << 8 | der[2 + i];
        header.headerLength += count;
    }
    if (header.contentLength > der.size() - header.headerLength)
        return std::nullopt;
    return header;
}

// The tag and definite length of a DER element with `length` bytes of content.
inline std::vector<unsigned char> derHeader(unsigned char tag, std::size_t length)
{
    std::vector<unsigned char> header{tag};
    if (length < 0x80) {
        header.push_back(static_cast<unsigned char>(length));
        return header;
    }
    std::vector<unsigned char> digits;
    for (std::size_t rest = length; rest > 0; rest >>= 8)
        digits.insert(digits.begin(), static_cast<unsigned char>(rest & 0xFF));
    header.push_back(static_cast<unsigned char>(0x80 | digits.size()));
    header.insert(header.end(), digits.begin(), digits.end());
    return header;
}

} // namespace mixtrel::updater
