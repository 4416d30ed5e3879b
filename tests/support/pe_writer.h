#pragma once

// Small Windows PE files written by the tests, with every offset worked out here rather than
// taken from the code under test.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace testsupport {

using Bytes = std::vector<unsigned char>;
using FileVersion = std::array<std::uint16_t, 4>;

struct PeShape {
    bool pe32Plus = true;
    bool withSection = true; // false: the tiny form, headers and five data directories only
    // A version resource (in a .rsrc section) carrying this file version; only withSection.
    std::optional<FileVersion> version;
    // SizeOfOptionalHeader, when the section table is to start elsewhere than after the data
    // directories; only withSection, without a version.
    std::optional<std::uint16_t> optionalHeaderSize;
};

// Where the fields of a makePe file lie.
struct PeOffsets {
    std::size_t peHeader;
    std::size_t coff;
    std::size_t opt;
    std::size_t checkSum;
    std::size_t directoryCount;
    std::size_t resourceEntry; // data directory 2
    std::size_t certEntry; // data directory 4
    std::size_t sectionTable;
    std::size_t fixedFileInfo; // VS_FIXEDFILEINFO, when there is a version resource
    std::size_t versionDataEntry; // the IMAGE_RESOURCE_DATA_ENTRY of the version resource
};

inline constexpr std::size_t kBody = 0x200; // the .text section's data in the realistic form
inline constexpr std::size_t kBodySize = 0x200;
inline constexpr std::size_t kResources = 0x400; // the .rsrc section's data
inline constexpr std::uint32_t kResourcesRva = 0x2000;

PeOffsets offsetsOf(const PeShape& shape);
Bytes makePe(const PeShape& shape);

std::uint32_t get32(const Bytes& bytes, std::size_t at);
void put16(Bytes& bytes, std::size_t at, std::uint16_t value);
void put32(Bytes& bytes, std::size_t at, std::uint32_t value);

} // namespace testsupport
