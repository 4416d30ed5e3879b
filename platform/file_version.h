#pragma once

#include <cstdint>
#include <string>

#include <QString>

namespace mixtrel::platform {

// The fixed part of an executable's version information, kept in an ELF section of its own so
// that it can be read from the file like a Windows version resource.
struct FixedFileInfo {
    std::uint32_t signature;
    std::uint32_t structVersion;
    std::uint32_t fileVersionMS; // major << 16 | minor
    std::uint32_t fileVersionLS; // patch << 16 | build
};

inline constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
inline constexpr const char* kFileVersionSection = "mixtrel_version";

// The fixed file information stored in the executable at the path. A file that cannot be read
// or has no version information raises OSError.
FixedFileInfo readFixedFileInfo(const std::string& executablePath);

// The file version stored in the executable at the path, as "%d.%d.%d.%d". A file that cannot
// be read or has no version information raises OSError.
std::string readFileVersion(const std::string& executablePath);

// The file version of the running program.
QString GetAppVersionStr();

} // namespace mixtrel::platform
