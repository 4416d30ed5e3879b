#pragma once

// Checks the Authenticode signature embedded in a downloaded Windows installer (a PE file) with
// OpenSSL 3 alone: the PE layout is parsed by a pure function of the bytes (pe_image.h), then the
// PKCS#7 signature, its time stamp (timestamp_check.h), its certificate chain and the signer's
// name and key (chain_policy.h) are checked against a trust store. This part ties them together.

#include "updater/c_handle.h"
#include "updater/pe_image.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/x509_vfy.h>

namespace mixtrel::updater {

// The largest file taken for an installer; a download stops as soon as it grows beyond this.
inline constexpr std::uint64_t kMaxInstallerSize = 512ull * 1024 * 1024;

// Key pins as a maker writes them: SHA-256 hashes (hex) of SubjectPublicKeyInfo, separated by
// ";", blanks allowed. Throws SettingError (KeyPins) for anything else.
std::vector<std::string> parseKeyPins(std::string_view text);

// Where the Debian package ca-certificates keeps the system's CA bundle: the trust store when
// none is given. The environment (SSL_CERT_FILE, SSL_CERT_DIR) is never read.
inline constexpr const char* kSystemCaBundle = "/etc/ssl/certs/ca-certificates.crt";

// Judges an installer's Authenticode signature as strictly as the platform's own verifier does:
// every certificate is judged at OpenSSL's security level 2 (no MD5 or SHA-1 signatures, RSA
// and DSA keys of 2048 bits or more, EC keys of 224 or more), every certificate of the chain
// that lists extended key usages allows code signing, the signer is no CA, and CRLs in the
// trust-store file are applied to the whole chain; all of it in one verification of one chain.
// A time stamp (RFC 3161 or the older countersignature) that verifies moves the moment the chain
// is judged at to its time; one that does not verify fails the signature. The time-stamping
// authority's chain is judged the same way, each of its CAs that lists usages allowing time
// stamping. Only the first signature is judged; a nested second one is left unread. On top of
// that, optionally: key pins and a floor for the installer's own version. Not for use by two
// threads at once.
class InstallerVerifier {
public:
    struct Options {
        std::vector<std::string> keyPins; // see parseKeyPins; empty: any key
        std::optional<FileVersion> newerThan; // the installer's own version must be greater
    };

    // caFile: PEM file of the trusted CAs, and of CRLs if any; empty: kSystemCaBundle.
    // Throws SettingError when the trust store cannot be loaded or a pin is malformed.
    explicit InstallerVerifier(std::string caFile, Options options = {});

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

    CHandle<X509_STORE, &X509_STORE_free> store_;
    bool crls_ = false;
    Options options_;
};

} // namespace mixtrel::updater
