#pragma once

// Checks the Authenticode signature embedded in a downloaded Windows installer
// (a PE file) with OpenSSL 3 alone: the PE layout is parsed by a pure function of
// the bytes, then the PKCS#7 signature, its certificate chain and the signer's
// name are checked against a trust store.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/types.h>

namespace updater {

// The largest file taken for an installer; a download stops as soon as it grows beyond this.
inline constexpr std::uint64_t kMaxInstallerSize = 512ull * 1024 * 1024;

// Why a file was refused, in plain English (for logs and tests; the UI words its own text).
class VerificationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The bytes [offset, offset + length) of the file.
struct ByteRange {
    std::size_t offset = 0;
    std::size_t length = 0;
};

// What the PE layout says about the embedded signature.
struct AuthenticodeSignature {
    bool pe32Plus = false;
    // Exactly the PKCS#7 DER (its SEQUENCE), without the WIN_CERTIFICATE header or padding.
    std::vector<unsigned char> pkcs7Der;
    // The image digest covers these ranges in order: everything before the certificate
    // table except the CheckSum field and the table's own directory entry.
    std::array<ByteRange, 3> digestRanges{};
};

// Parses the PE32 / PE32+ headers and the certificate table. Reads nothing outside
// `file`; throws VerificationError on anything malformed, unsigned or not a PE file.
AuthenticodeSignature parsePeSignature(std::span<const unsigned char> file);

class InstallerVerifier {
public:
    // caFile: PEM file of the trusted CAs; empty: the system's default CA bundle.
    // Throws VerificationError when the trust store cannot be loaded.
    explicit InstallerVerifier(std::string caFile);

    // Throws VerificationError unless the open file `fd` (read from its start, left open)
    // carries a valid signature that chains to the trust store and whose signer certificate
    // names `publisher` (never empty). Anything but a regular file is refused at once.
    void verify(int fd, std::string_view publisher) const;

    // The same for the file at a path; a pipe or device there is refused without blocking.
    void verify(const std::filesystem::path& file, std::string_view publisher) const;

    // The same checks on a file already in memory.
    void verifyImage(std::span<const unsigned char> image, std::string_view publisher) const;

private:
    // afterPiece, if set, is told each piece of the file once it has been hashed.
    void verifyImage(std::span<const unsigned char> image, std::string_view publisher,
                     const std::function<void(std::size_t, std::size_t)>& afterPiece) const;

    struct StoreFree {
        void operator()(X509_STORE* store) const noexcept;
    };
    std::unique_ptr<X509_STORE, StoreFree> store_;
};

}  // namespace updater
