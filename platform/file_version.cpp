/*
 * Reads a version record out of a named section of a 64-bit ELF file. ElfFile gives bounds-checked
 * access to the bytes, versionSection walks the section headers to find the section by name, and
 * readFixedFileInfo checks size and signature before the numbers are used. Each failure on the way
 * is thrown as an OSError with an errno code, so callers get either a complete record or an
 * exception.
 */
#include "platform/file_version.h"

#include "platform/os_error.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include <elf.h>

namespace mixtrel::platform {

namespace {

// An open file together with its size, which is taken once at opening and bounds each later read.
class ElfFile {
public:
    explicit ElfFile(const std::string& path)
        : stream_(path, std::ios::binary)
    {
        // errno may still be zero after a failed open, as the stream doesn't promise to set it;
        // ENOENT then stands in.
        if (!stream_)
            throw OSError(errno != 0 ? errno : ENOENT);
        stream_.seekg(0, std::ios::end);
        size_ = static_cast<std::uint64_t>(stream_.tellg());
    }

    // Reads size bytes at offset; a range outside the file means the file is not what it claims.
    std::vector<char> read(std::uint64_t offset, std::uint64_t size)
    {
        // Written as a subtraction because offset + size could wrap around for huge header values
        // and pass the test. The first half guarantees that size_ - offset doesn't go below zero.
        if (offset > size_ || size > size_ - offset)
            throw OSError(ENOEXEC);
        std::vector<char> bytes(size);
        stream_.seekg(static_cast<std::streamoff>(offset));
        if (!stream_.read(bytes.data(), static_cast<std::streamsize>(size)))
            throw OSError(EIO);
        return bytes;
    }

    template <typename T>
    T readStruct(std::uint64_t offset)
    {
        // The bytes are copied into a real T, so the offset in the file needs no particular
        // alignment.
        const std::vector<char> bytes = read(offset, sizeof(T));
        T value;
        std::memcpy(&value, bytes.data(), sizeof(T));
        return value;
    }

private:
    std::ifstream stream_;
    std::uint64_t size_ = 0;
};

// The bytes of the version section; empty when the file has none.
std::vector<char> versionSection(ElfFile& file)
{
    const auto header = file.readStruct<Elf64_Ehdr>(0);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64
        || header.e_shentsize != sizeof(Elf64_Shdr))
        throw OSError(ENOEXEC);
    // Without a valid index for the section name table no section can be looked up by name, which
    // counts as having no version.
    if (header.e_shstrndx >= header.e_shnum)
        return {};
    const auto names
        = file.readStruct<Elf64_Shdr>(header.e_shoff + std::uint64_t{header.e_shstrndx} * sizeof(Elf64_Shdr));
    const std::vector<char> nameTable = file.read(names.sh_offset, names.sh_size);
    const std::string_view wanted = kFileVersionSection;
    for (std::uint64_t i = 0; i < header.e_shnum; ++i) {
        const auto section = file.readStruct<Elf64_Shdr>(header.e_shoff + i * sizeof(Elf64_Shdr));
        // A name offset beyond the table would point outside the buffer, and a SHT_NOBITS section
        // occupies no bytes in the file.
        if (section.sh_name >= nameTable.size() || section.sh_type == SHT_NOBITS)
            continue;
        const char* name = nameTable.data() + section.sh_name;
        // strnlen stops at the table's end, so a last name without a terminating zero isn't read
        // past the buffer.
        if (std::string_view(name, strnlen(name, nameTable.size() - section.sh_name)) == wanted)
            return file.read(section.sh_offset, section.sh_size);
    }
    return {};
}

} // namespace

FixedFileInfo readFixedFileInfo(const std::string& executablePath)
{
    ElfFile file(executablePath);
    const std::vector<char> info = versionSection(file);
    if (info.empty())
        throw OSError(ENODATA);
    FixedFileInfo fixed{};
    // A longer section is accepted; only its leading bytes are used.
    if (info.size() < sizeof fixed)
        throw OSError(EBADMSG);
    std::memcpy(&fixed, info.data(), sizeof fixed);
    if (fixed.signature != kFixedFileInfoSignature)
        throw OSError(EBADMSG);
    return fixed;
}

std::string readFileVersion(const std::string& executablePath)
{
    const FixedFileInfo fixed = readFixedFileInfo(executablePath);
    char text[64];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", static_cast<int>(fixed.fileVersionMS >> 16),
                  static_cast<int>(fixed.fileVersionMS & 0xFFFF), static_cast<int>(fixed.fileVersionLS >> 16),
                  static_cast<int>(fixed.fileVersionLS & 0xFFFF));
    return text;
}

QString GetAppVersionStr()
{
    return QString::fromStdString(readFileVersion(QCoreApplication::applicationFilePath().toStdString()));
}

} // namespace mixtrel::platform
