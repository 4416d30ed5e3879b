/*
 * Finds the signature at the end of a PE file, works out which bytes its digest covers, and reads
 * the file's version number from those bytes alone. parsePeSignature comes first, because
 * readPeFileVersion takes its result and refuses resource data that does not lie within one of its
 * digest ranges. Both start by running parseHeaders over the bytes, and they share no other state.
 * Broken input raises VerificationError. A missing version is no error and gives nullopt.
 */
#include "updater/pe_image.h"

#include "updater/pe_bytes.h"

#include <algorithm>
#include <string>

namespace mixtrel::updater {
namespace {

constexpr std::uint64_t kDosHeaderSize = 0x40;
constexpr std::uint64_t kPeOffsetField = 0x3C;
constexpr std::uint64_t kCoffHeaderSize = 20;
constexpr std::uint16_t kMagicPe32 = 0x10b;
constexpr std::uint16_t kMagicPe32Plus = 0x20b;
constexpr std::uint64_t kCheckSumField = 64; // from the optional header's start, both kinds
constexpr std::uint64_t kSectionHeaderSize = 40;
constexpr std::uint32_t kResourceDirectory = 2;
constexpr std::uint32_t kCertificateDirectory = 4;
constexpr std::uint32_t kMaxDirectories = 16;
constexpr std::uint64_t kWinCertificateHeaderSize = 8;
constexpr std::uint16_t kWinCertRevision2 = 0x0200;
constexpr std::uint16_t kWinCertTypePkcs7 = 0x0002;

std::size_t toSize(std::uint64_t value)
{
    return static_cast<std::size_t>(value); // callers only pass values bounded by the file size
}

// The headers every later step relies on, checked for being inside the file.
struct PeHeaders {
    // Decides where the directory count sits, and so where every directory offset starts.
    bool pe32Plus = false;
    std::uint64_t checkSum = 0; // offset of the CheckSum field
    std::uint64_t directories = 0; // offset of the first data directory
    std::uint32_t directoryCount = 0; // as the header says; only the first 16 exist
    std::uint64_t directoriesEnd = 0;
    std::uint64_t sectionTable = 0;
    std::uint64_t sectionTableEnd = 0;

    // Does no bounds check. Callers first make sure directoryCount is greater than the index,
    // which for an index below 16 puts the 8-byte entry inside the range parseHeaders checked.
    // Index 4 lies 32 bytes after the first entry.
    std::uint64_t directory(std::uint32_t index) const { return directories + 8ull * index; }
};

// On return the data directories and the section table both lie inside the file, and the section
// table starts no earlier than directoriesEnd. The offset arithmetic in both public functions
// relies on this.
PeHeaders parseHeaders(const FileBytes& bytes)
{
    // Covers the reads at 0 and at 0x3C below, and gives a tiny file the same message as one that
    // is not a PE at all.
    if (!bytes.has(0, kDosHeaderSize))
        throw VerificationError("not a PE file: no MZ header");
    const auto mz = bytes.at(0, 2, "the DOS header");
    if (mz[0] != 'M' || mz[1] != 'Z')
        throw VerificationError("not a PE file: no MZ header");

    const std::uint64_t peHeader = bytes.u32(kPeOffsetField, "the DOS header");
    if (peHeader < kDosHeaderSize)
        throw VerificationError("the PE header overlaps the DOS header");
    const auto signature = bytes.at(peHeader, 4, "the PE signature");
    if (signature[0] != 'P' || signature[1] != 'E' || signature[2] != 0 || signature[3] != 0)
        throw VerificationError("not a PE file: no PE signature");

    const std::uint64_t coff = peHeader + 4;
    const std::uint16_t sectionCount = bytes.u16(coff + 2, "the COFF header");
    const std::uint16_t optionalHeaderSize = bytes.u16(coff + 16, "the COFF header");
    const std::uint64_t opt = coff + kCoffHeaderSize;

    PeHeaders headers;
    const std::uint16_t magic = bytes.u16(opt, "the optional header");
    if (magic != kMagicPe32 && magic != kMagicPe32Plus)
        throw VerificationError("unknown optional header magic");
    headers.pe32Plus = magic == kMagicPe32Plus;

    headers.checkSum = opt + kCheckSumField;
    // The two kinds differ by 16 bytes here because PE32+ stores the four stack and heap sizes in
    // 8 bytes each instead of 4.
    const std::uint64_t directoryCountField = opt + (headers.pe32Plus ? 108 : 92);
    headers.directories = directoryCountField + 4;
    headers.directoryCount = bytes.u32(directoryCountField, "the optional header");
    // The count is a raw 32-bit field, so it is capped before it sizes anything. With 16
    // directories in a PE32+ file they run from opt + 112 to opt + 240, so the optional header
    // must declare at least 240 bytes.
    headers.directoriesEnd = headers.directories + 8ull * std::min(headers.directoryCount, kMaxDirectories);
    if (!bytes.has(headers.directories, headers.directoriesEnd - headers.directories))
        throw VerificationError("the file ends inside the data directories");
    // A shorter optional header would lay the section table over fields the digest leaves out
    // (the CheckSum, the certificate table's entry), so a section could be moved after signing.
    if (opt + optionalHeaderSize < headers.directoriesEnd)
        throw VerificationError("the optional header is too short for its data directories");

    headers.sectionTable = opt + optionalHeaderSize;
    // The count has 16 bits, so the table is at most 65535 * 40 = 2621400 bytes long and the sum
    // cannot wrap.
    headers.sectionTableEnd = headers.sectionTable + kSectionHeaderSize * sectionCount;
    if (!bytes.has(headers.sectionTable, headers.sectionTableEnd - headers.sectionTable))
        throw VerificationError("the file ends inside the section table");
    return headers;
}

// The file offset of [rva, rva + length) through the section that holds it in the file.
std::optional<std::uint64_t> fileOffsetOf(const FileBytes& bytes, const PeHeaders& headers, std::uint64_t rva,
                                          std::uint64_t length)
{
    // The first section that fits wins. The size in the file counts, not the size in memory, so an
    // address in a section's zero-filled tail, which has no bytes in the file, is not found.
    for (std::uint64_t s = headers.sectionTable; s < headers.sectionTableEnd; s += kSectionHeaderSize) {
        const std::uint64_t address = bytes.u32(s + 12, "the section table");
        const std::uint64_t rawSize = bytes.u32(s + 16, "the section table");
        const std::uint64_t rawOffset = bytes.u32(s + 20, "the section table");
        // Subtracting only after the comparison keeps the unsigned values from wrapping. With
        // address 0x3000, raw size 0x200 and raw offset 0x1000, rva 0x3050 and length 0x40 give
        // 0x50 < 0x200 and 0x40 <= 0x1B0, so the result is 0x1050. That offset is not compared
        // with the file size here; callers pass it to insideOneRange.
        if (rva >= address && rva - address < rawSize && length <= rawSize - (rva - address))
            return rawOffset + (rva - address);
    }
    return std::nullopt;
}

} // namespace

AuthenticodeSignature parsePeSignature(std::span<const unsigned char> file)
{
    const FileBytes bytes(file);
    const PeHeaders headers = parseHeaders(bytes);
    // Entry 4 exists only when the header counts at least five directories.
    if (headers.directoryCount <= kCertificateDirectory)
        throw VerificationError("the file is not signed: it has no certificate table entry");

    const std::uint64_t certEntry = headers.directory(kCertificateDirectory);
    // Unlike the other directories, this one holds a file offset rather than a memory address, so
    // it does not go through fileOffsetOf.
    const std::uint64_t certOffset = bytes.u32(certEntry, "the data directories");
    const std::uint64_t certSize = bytes.u32(certEntry + 4, "the data directories");
    if (certOffset == 0 || certSize == 0)
        throw VerificationError("the file is not signed: its certificate table is empty");
    if (certSize > kMaxSignatureSize)
        throw VerificationError("the certificate table holds " + std::to_string(certSize)
                                + " bytes, more than any real signature needs (at most "
                                + std::to_string(kMaxSignatureSize) + ")");

    const std::uint64_t headersEnd = std::max(headers.directoriesEnd, headers.sectionTableEnd);
    if (certOffset % 8 != 0)
        throw VerificationError("the certificate table is not 8-byte aligned");
    if (certOffset < headersEnd)
        throw VerificationError("the certificate table overlaps the PE headers");
    // The last digest range stops where the table starts, so bytes behind the table would belong
    // to no range and could change unnoticed.
    if (certOffset + certSize != bytes.size())
        throw VerificationError("the certificate table does not end at the end of the file");
    // Section data inside the table would be loaded but not covered by the image digest.
    for (std::uint64_t s = headers.sectionTable; s < headers.sectionTableEnd; s += kSectionHeaderSize) {
        const std::uint64_t rawSize = bytes.u32(s + 16, "the section table");
        const std::uint64_t rawOffset = bytes.u32(s + 20, "the section table");
        // A section without data in the file may carry any offset, so only those with a raw size
        // are compared.
        if (rawSize != 0 && rawOffset + rawSize > certOffset)
            throw VerificationError("a section's data runs into the certificate table");
    }

    if (certSize < kWinCertificateHeaderSize)
        throw VerificationError("the certificate table is too short for its header");
    // The entry starts with a 4-byte length that includes this 8-byte header, then a 2-byte
    // revision and a 2-byte type.
    const std::uint64_t certLength = bytes.u32(certOffset, "the certificate table");
    if (bytes.u16(certOffset + 4, "the certificate table") != kWinCertRevision2)
        throw VerificationError("the certificate table entry is not revision 2.0");
    if (bytes.u16(certOffset + 6, "the certificate table") != kWinCertTypePkcs7)
        throw VerificationError("the certificate table entry is not PKCS#7 signed data");
    // Rounded up to a multiple of 8, the entry must fill the table, which leaves no room for a
    // second entry. A length of 1003 becomes 1010 / 8 * 8 = 1008, so the table must hold exactly
    // 1008 bytes.
    if (certLength < kWinCertificateHeaderSize || certLength > certSize || (certLength + 7) / 8 * 8 != certSize)
        throw VerificationError("the certificate entry's length does not match the certificate table");

    const auto body = bytes.at(certOffset + kWinCertificateHeaderSize, certLength - kWinCertificateHeaderSize,
                               "the certificate entry");
    const auto der = readDerHeader(body);
    if (!der || der->tag != 0x30)
        throw VerificationError("the certificate entry does not hold a DER SEQUENCE");
    // readDerHeader has already made sure that the content fits in the body, so this end cannot
    // pass the end of the file.
    const std::uint64_t derEnd = certOffset + kWinCertificateHeaderSize + der->headerLength + der->contentLength;
    const auto padding = bytes.at(derEnd, bytes.size() - derEnd, "the certificate table");
    // The padding is in no digest range, so it may hold nothing but zeros and only as many as
    // alignment needs. In a table of 1008 bytes, a 995-byte signature after the 8-byte header
    // leaves 5.
    if (padding.size() >= 8 || std::any_of(padding.begin(), padding.end(), [](unsigned char b) { return b != 0; }))
        throw VerificationError("the signature is followed by data other than zero padding");

    AuthenticodeSignature result;
    result.pe32Plus = headers.pe32Plus;
    result.pkcs7Der = body.first(der->headerLength + der->contentLength);
    // The gaps are the 4-byte CheckSum, the 8-byte certificate entry and the table itself, all of
    // which change when a file is signed. For a PE32+ file with its PE header at 128, the optional
    // header is at 152, the CheckSum at 216 and the entry at 296, so the ranges are {0, 216},
    // {220, 76} and {304, certOffset - 304}. No subtraction goes below zero, since the entry ends
    // by directoriesEnd and the table starts after it.
    result.digestRanges = {{
        {0, toSize(headers.checkSum)},
        {toSize(headers.checkSum + 4), toSize(certEntry - (headers.checkSum + 4))},
        {toSize(certEntry + 8), toSize(certOffset - (certEntry + 8))},
    }};
    return result;
}

namespace {

constexpr std::uint32_t kRtVersion = 16;
// The top bit of an entry's target says that it leads to another directory; the remaining 31 bits
// are an offset from the start of the tree.
constexpr std::uint32_t kSubdirectory = 0x80000000;
constexpr std::uint64_t kDirectoryHeaderSize = 16;
constexpr std::uint64_t kEntrySize = 8;
// Three 2-byte fields and the 16 UTF-16 units of the key, its final zero included, make 38 bytes,
// padded to 40.
constexpr std::uint64_t kFixedInfoOffset = 40; // after wLength, wValueLength, wType, the key and padding
constexpr std::uint64_t kFixedInfoSize = 52;
constexpr std::uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr char16_t kVersionKey[] = u"VS_VERSION_INFO";

// The resource directory tree, read only inside its own extent.
class ResourceTree {
public:
    // Only a reference to the bytes is kept, so they must outlive the tree. Offsets passed to the
    // methods count from `start`, not from the beginning of the file.
    ResourceTree(const FileBytes& bytes, std::uint64_t start, std::uint64_t size)
        : bytes_(bytes)
        , start_(start)
        , size_(size)
    {
    }

    // The target of the first entry of the directory at `offset` that `matches` its name or id.
    template <class Matches>
    std::optional<std::uint32_t> find(std::uint64_t offset, Matches matches) const
    {
        // Entries with names come before those with ids, so an entry's position tells which kind
        // it is. The counts come from the file, but each entry read is checked, so an inflated
        // count ends in an exception once it leaves the tree.
        const std::uint64_t named = u16(offset + 12);
        const std::uint64_t ids = u16(offset + 14);
        for (std::uint64_t i = 0; i < named + ids; ++i) {
            const std::uint64_t entry = offset + kDirectoryHeaderSize + i * kEntrySize;
            const std::uint32_t name = u32(entry);
            if (matches(i >= named, name))
                return u32(entry + 4);
        }
        return std::nullopt;
    }

    std::uint32_t u32(std::uint64_t offset) const
    {
        check(offset, 4);
        return bytes_.u32(start_ + offset, "the resource directory");
    }

private:
    std::uint16_t u16(std::uint64_t offset) const
    {
        check(offset, 2);
        return bytes_.u16(start_ + offset, "the resource directory");
    }
    void check(std::uint64_t offset, std::uint64_t length) const
    {
        // The offset is compared first, so the subtraction cannot wrap.
        if (offset > size_ || length > size_ - offset)
            throw VerificationError("the version resource points outside the resource directory");
    }

    const FileBytes& bytes_;
    std::uint64_t start_;
    std::uint64_t size_;
};

bool insideOneRange(const AuthenticodeSignature& signature, std::uint64_t offset, std::uint64_t length)
{
    // One range must hold everything, because data reaching from one into the next would include
    // bytes the digest skips. With the range {220, 76}, offset 290 and length 10 fail: only 6
    // bytes are left after the first 70.
    return std::any_of(signature.digestRanges.begin(), signature.digestRanges.end(), [&](const ByteRange& range) {
        return offset >= range.offset && offset - range.offset <= range.length
               && length <= range.length - (offset - range.offset);
    });
}

} // namespace

// The signature must come from parsePeSignature on these same bytes, or its ranges mean nothing
// here. No digest is computed in this function.
std::optional<FileVersion> readPeFileVersion(std::span<const unsigned char> file,
                                             const AuthenticodeSignature& signature)
{
    const FileBytes bytes(file);
    const PeHeaders headers = parseHeaders(bytes);
    if (headers.directoryCount <= kResourceDirectory)
        return std::nullopt;
    const std::uint64_t rva = bytes.u32(headers.directory(kResourceDirectory), "the data directories");
    const std::uint64_t size = bytes.u32(headers.directory(kResourceDirectory) + 4, "the data directories");
    if (rva == 0 || size == 0)
        return std::nullopt;
    const auto start = fileOffsetOf(bytes, headers, rva, size);
    if (!start || !insideOneRange(signature, *start, size))
        throw VerificationError("the resource directory lies outside the signed sections");

    // Type RT_VERSION, then its first name, then its first language: a data entry.
    const ResourceTree tree(bytes, *start, size);
    // The kind must be tested too, since the first field of a named entry is the position of its
    // name and not an id.
    const auto type = tree.find(0, [](bool isId, std::uint32_t name) { return isId && name == kRtVersion; });
    if (!type)
        return std::nullopt;
    const auto any = [](bool, std::uint32_t) { return true; };
    if (!(*type & kSubdirectory))
        throw VerificationError("the version resource is malformed: its type has no directory");
    // Clearing the flag leaves the offset: 0x80000030 leads to the directory at 0x30. The depth is
    // fixed at three levels, so directories that point back at each other cannot cause an endless
    // walk.
    const auto name = tree.find(*type & ~kSubdirectory, any);
    if (!name || !(*name & kSubdirectory))
        throw VerificationError("the version resource is malformed: it has no name directory");
    const auto language = tree.find(*name & ~kSubdirectory, any);
    // At this level the flag must be clear, for the target has to be a data entry and not one more
    // directory.
    if (!language || (*language & kSubdirectory))
        throw VerificationError("the version resource is malformed: it has no data entry");
    const std::uint64_t dataRva = tree.u32(*language);
    const std::uint64_t dataSize = tree.u32(*language + 4);

    // The data entry gives a memory address, not an offset in the tree, so it is mapped through
    // the sections again. The data may lie outside the resource directory, which is why it gets a
    // range check of its own.
    const auto data = fileOffsetOf(bytes, headers, dataRva, dataSize);
    if (!data || !insideOneRange(signature, *data, dataSize))
        throw VerificationError("the version resource lies outside the signed sections");
    // At least 40 + 52 = 92 bytes are needed, so every fixed read below stays inside the data just
    // checked.
    if (dataSize < kFixedInfoOffset + kFixedInfoSize)
        throw VerificationError("the version resource is too short for its fixed part");
    const std::uint16_t length = bytes.u16(*data, "the version resource");
    const std::uint16_t valueLength = bytes.u16(*data + 2, "the version resource");
    if (length < kFixedInfoOffset + kFixedInfoSize || length > dataSize || valueLength != kFixedInfoSize)
        throw VerificationError("the version resource's lengths are not those of VS_VERSIONINFO");
    // The array's size counts its final zero, so a longer key that merely begins with this text is
    // refused.
    for (std::size_t i = 0; i < std::size(kVersionKey); ++i)
        if (bytes.u16(*data + 6 + 2 * i, "the version resource") != kVersionKey[i])
            throw VerificationError("the version resource is not VS_VERSION_INFO");
    const std::uint64_t fixed = *data + kFixedInfoOffset;
    if (bytes.u32(fixed, "the version resource") != kFixedInfoSignature)
        throw VerificationError("the version resource has no VS_FIXEDFILEINFO");
    // The file version is two 32-bit values, each with the more significant part in its upper
    // half. 0x00020005 and 0x0001000A give 2, 5, 1 and 10.
    const std::uint32_t most = bytes.u32(fixed + 8, "the version resource");
    const std::uint32_t least = bytes.u32(fixed + 12, "the version resource");
    return FileVersion{static_cast<std::uint16_t>(most >> 16), static_cast<std::uint16_t>(most),
                       static_cast<std::uint16_t>(least >> 16), static_cast<std::uint16_t>(least)};
}

} // namespace mixtrel::updater
