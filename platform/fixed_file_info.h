#pragma once

// Without Qt: each executable compiles the record of its own version words against this.

#include <cstdint>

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

} // namespace mixtrel::platform
