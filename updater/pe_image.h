#pragma once

// The layout of a PE file (PE32 or PE32+): where its signature lies, which bytes the signature
// covers, and the version its resource carries. Pure functions of the bytes; nothing outside
// them is read. The lowest layer of the installer's verification, so the reason a file is
// refused is declared here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace mixtrel::updater {

// Why a file was refused, in plain English (for logs and tests; the UI words its own text).
class VerificationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A refusal that no file could have passed: a setting the verifier was given cannot be used. It
// says which, and a front names it as its host spells it.
class SettingError : public VerificationError {
public:
    enum class Setting { Publisher, KeyPins, TrustStore };

    SettingError(Setting setting, const std::string& what)
        : VerificationError(what)
        , setting_(setting)
    {
    }
    Setting setting() const { return setting_; }

private:
    Setting setting_;
};

// The largest certificate table taken for a signature. Real Authenticode signatures, with a
// chain of three or four certificates, a nested second signature and time stamps, take a few KiB
// up to some tens of KiB; a quarter of a MiB leaves a wide margin above that. Decoding costs
// OpenSSL up to about a hundred bytes of memory per byte of a signature made of tiny ASN.1
// elements, so the bound also caps what a hostile file can cost, at some tens of MiB, and it is
// applied before any decoding.
inline constexpr std::uint64_t kMaxSignatureSize = 256 * 1024;

// The bytes [offset, offset + length) of the file.
struct ByteRange {
    std::size_t offset = 0;
    std::size_t length = 0;
};

// What the PE layout says about the embedded signature.
struct AuthenticodeSignature {
    bool pe32Plus = false;
    // Exactly the PKCS#7 DER (its SEQUENCE), without the WIN_CERTIFICATE header or padding: a
    // view into the parsed file's bytes, valid as long as they are.
    std::span<const unsigned char> pkcs7Der;
    // The image digest covers these ranges in order: everything before the certificate
    // table except the CheckSum field and the table's own directory entry.
    std::array<ByteRange, 3> digestRanges{};
};

// Parses the PE32 / PE32+ headers and the certificate table. Reads nothing outside
// `file`; throws VerificationError on anything malformed, unsigned or not a PE file, and on a
// certificate table larger than kMaxSignatureSize.
AuthenticodeSignature parsePeSignature(std::span<const unsigned char> file);

// A file version: major, minor, patch, build.
using FileVersion = std::array<std::uint16_t, 4>;

// The file version in the fixed part (VS_FIXEDFILEINFO) of the file's version resource, which
// must lie inside the bytes the signature covers. nullopt when the file has no version
// resource; VerificationError when it is malformed.
std::optional<FileVersion> readPeFileVersion(std::span<const unsigned char> file,
                                             const AuthenticodeSignature& signature);

} // namespace mixtrel::updater
