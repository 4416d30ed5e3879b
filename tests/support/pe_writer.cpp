/*
 * Builds small PE images field by field in a zero-filled buffer, so a field that is not written
 * reads as zero. The offsets for a shape are worked out first and makePe writes at those same
 * offsets, so a test can call offsetsOf with the same shape to find and alter a field in the
 * result. The tiny form ends after its data directories; the realistic one goes on with a DOS
 * stub, a .text section and, when a version is given, a .rsrc section.
 */
#include "tests/support/pe_writer.h"

#include <algorithm>
#include <string>

namespace testsupport {
namespace {

// The version resource inside .rsrc: three directory levels (type RT_VERSION, name 1,
// language 0x409), one data entry, then VS_VERSIONINFO holding VS_FIXEDFILEINFO.
constexpr std::size_t kTypeDirectory = 0x00;
// A directory is a 16-byte header plus one 8-byte entry, so the three follow each other 0x18 apart
// and the data entry comes next at 0x48.
constexpr std::size_t kNameDirectory = 0x18;
constexpr std::size_t kLanguageDirectory = 0x30;
constexpr std::size_t kDataEntry = 0x48;
constexpr std::size_t kVersionInfo = 0x60;
// The words take 6 bytes and the 15-character key with its terminator 32; that makes 38, padded to
// 40 for 32-bit alignment.
constexpr std::size_t kFixedInfo = kVersionInfo + 40; // after the three words, the key and padding
constexpr std::size_t kVersionInfoLength = 40 + 52;
// With this bit set, an entry's target is another directory; without it, a data entry.
constexpr std::uint32_t kSubdirectory = 0x80000000;

void directory(Bytes& pe, std::size_t at, std::uint32_t id, std::uint32_t target)
{
    put16(pe, at + 14, 1); // NumberOfIdEntries
    put32(pe, at + 16, id);
    put32(pe, at + 20, target);
}

void writeVersionResource(Bytes& pe, const FileVersion& version)
{
    const std::size_t r = kResources;
    directory(pe, r + kTypeDirectory, 16, kSubdirectory | kNameDirectory); // RT_VERSION
    directory(pe, r + kNameDirectory, 1, kSubdirectory | kLanguageDirectory);
    directory(pe, r + kLanguageDirectory, 0x409, kDataEntry);
    // Directory targets count from the start of the section, but a data entry holds an RVA, here
    // 0x2060.
    put32(pe, r + kDataEntry, kResourcesRva + kVersionInfo);
    put32(pe, r + kDataEntry + 4, kVersionInfoLength);

    const std::size_t v = r + kVersionInfo;
    put16(pe, v, kVersionInfoLength);
    put16(pe, v + 2, 52); // wValueLength: the VS_FIXEDFILEINFO
    const std::u16string key = u"VS_VERSION_INFO";
    for (std::size_t i = 0; i < key.size(); ++i)
        put16(pe, v + 6 + 2 * i, key[i]);
    const std::size_t f = r + kFixedInfo;
    put32(pe, f, 0xFEEF04BD);
    put32(pe, f + 4, 0x00010000);
    put32(pe, f + 8, static_cast<std::uint32_t>(version[0]) << 16 | version[1]);
    put32(pe, f + 12, static_cast<std::uint32_t>(version[2]) << 16 | version[3]);
    put32(pe, f + 16, static_cast<std::uint32_t>(version[0]) << 16 | version[1]); // product version
    put32(pe, f + 20, static_cast<std::uint32_t>(version[2]) << 16 | version[3]);
    put32(pe, f + 24, 0x3F); // dwFileFlagsMask
    put32(pe, f + 32, 0x00040004); // VOS_NT_WINDOWS32
    put32(pe, f + 36, 1); // VFT_APP
}

} // namespace

std::uint32_t get32(const Bytes& b, std::size_t at)
{
    return static_cast<std::uint32_t>(b.at(at)) | static_cast<std::uint32_t>(b.at(at + 1)) << 8
           | static_cast<std::uint32_t>(b.at(at + 2)) << 16 | static_cast<std::uint32_t>(b.at(at + 3)) << 24;
}

// Little-endian, as PE requires. A position past the end throws std::out_of_range; the buffer
// never grows.
void put16(Bytes& b, std::size_t at, std::uint16_t value)
{
    b.at(at) = static_cast<unsigned char>(value);
    b.at(at + 1) = static_cast<unsigned char>(value >> 8);
}

void put32(Bytes& b, std::size_t at, std::uint32_t value)
{
    put16(b, at, static_cast<std::uint16_t>(value));
    put16(b, at + 2, static_cast<std::uint16_t>(value >> 16));
}

// For PE32+ with a section, opt is 0x98, the directory count is at 0x104 and the section table at
// 0x188. An explicit optionalHeaderSize moves only the section table; the directories stay where
// they are.
PeOffsets offsetsOf(const PeShape& shape)
{
    const std::size_t pe = shape.withSection ? 0x80 : 0x40;
    const std::size_t opt = pe + 24;
    const std::size_t countField = opt + (shape.pe32Plus ? 108 : 92);
    const std::size_t dirCount = shape.withSection ? 16 : 5;
    const std::size_t sectionTable
        = shape.optionalHeaderSize ? opt + *shape.optionalHeaderSize : countField + 4 + 8 * dirCount;
    return {pe,
            pe + 4,
            opt,
            opt + 64,
            countField,
            countField + 4 + 2 * 8,
            countField + 4 + 4 * 8,
            sectionTable,
            kResources + kFixedInfo,
            kResources + kDataEntry};
}

Bytes makePe(const PeShape& shape)
{
    const PeOffsets at = offsetsOf(shape);
    const bool resources = shape.withSection && shape.version;
    // osslsigncode refuses files under 240 bytes, so the tiny PE32 gets zeros after its headers.
    const std::size_t size = !shape.withSection ? std::max<std::size_t>(at.sectionTable, 240)
                                                : (resources ? kResources + 0x200 : kBody + kBodySize);
    Bytes pe(size, 0);
    pe[0] = 'M';
    pe[1] = 'Z';
    put32(pe, 0x3C, static_cast<std::uint32_t>(at.peHeader));
    put32(pe, at.peHeader, 0x00004550); // "PE\0\0"
    put16(pe, at.coff, shape.pe32Plus ? 0x8664 : 0x014C);
    put32(pe, at.coff + 4, 0x66000000); // TimeDateStamp
    // The section table is found through this size, so it is derived from the table's position:
    // 0x188 - 0x98 = 0xF0 for ordinary PE32+.
    put16(pe, at.coff + 16, static_cast<std::uint16_t>(at.sectionTable - at.opt));
    put16(pe, at.coff + 18, shape.pe32Plus ? 0x0022 : 0x0102);
    put16(pe, at.opt, shape.pe32Plus ? 0x20b : 0x10b);
    put32(pe, at.directoryCount, shape.withSection ? 16 : 5);
    if (!shape.withSection)
        return pe;

    const std::string stub = "This program cannot be run in DOS mode.\r\r\n$";
    // The 43 bytes of text end at 0x79, short of the PE header at 0x80.
    std::copy(stub.begin(), stub.end(), pe.begin() + 0x4E);
    put16(pe, at.coff + 2, resources ? 2 : 1); // NumberOfSections
    put32(pe, at.opt + 16, 0x1000); // AddressOfEntryPoint
    // PE32+ has a 64-bit ImageBase at 24, written as two halves; PE32 has a 32-bit one at 28.
    if (shape.pe32Plus) {
        put32(pe, at.opt + 24, 0x40000000); // ImageBase 0x140000000
        put32(pe, at.opt + 28, 0x1);
    } else {
        put32(pe, at.opt + 28, 0x400000); // ImageBase
    }
    put32(pe, at.opt + 32, 0x1000); // SectionAlignment
    put32(pe, at.opt + 36, 0x200); // FileAlignment
    put16(pe, at.opt + 40, 6); // MajorOperatingSystemVersion
    put16(pe, at.opt + 48, 6); // MajorSubsystemVersion
    // One 0x1000 page for the headers and one for each section.
    put32(pe, at.opt + 56, resources ? 0x3000 : 0x2000); // SizeOfImage
    put32(pe, at.opt + 60, 0x200); // SizeOfHeaders
    put16(pe, at.opt + 68, 2); // Subsystem: Windows GUI

    // Fills one 40-byte section header at s. The name field holds 8 bytes, so a longer name would
    // run into VirtualSize.
    const auto section
        = [&](std::size_t s, const char* name, std::uint32_t rva, std::size_t offset, std::uint32_t flags) {
        std::copy(name, name + std::char_traits<char>::length(name), pe.begin() + static_cast<long>(s));
        put32(pe, s + 8, 0x200); // VirtualSize
        put32(pe, s + 12, rva); // VirtualAddress
        put32(pe, s + 16, 0x200); // SizeOfRawData
        put32(pe, s + 20, static_cast<std::uint32_t>(offset)); // PointerToRawData
        put32(pe, s + 36, flags);
    };
    section(at.sectionTable, ".text", 0x1000, kBody, 0x60000020); // code, execute, read
    for (std::size_t i = 0; i < kBodySize; ++i)
        pe[kBody + i] = static_cast<unsigned char>(i * 7 + 3);
    pe[kBody] = 0xC3; // ret
    if (resources) {
        section(at.sectionTable + 40, ".rsrc", kResourcesRva, kResources, 0x40000040); // initialised data, read
        put32(pe, at.resourceEntry, kResourcesRva);
        put32(pe, at.resourceEntry + 4, 0x200);
        writeVersionResource(pe, *shape.version);
    }
    return pe;
}

} // namespace testsupport
