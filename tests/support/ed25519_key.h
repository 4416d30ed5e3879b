#pragma once

// An Ed25519 key pair of a test's own, and what a maker publishes with it, made with OpenSSL
// alone (its own SHA-256 and base64), so that the feed's reader is checked against another writer
// than its own.

#include "updater/openssl_handles.h"

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace testsupport {

std::span<const unsigned char> asBytes(std::string_view text);
std::string hex(std::span<const unsigned char> bytes);
std::string base64(std::span<const unsigned char> bytes);
std::array<unsigned char, 32> sha256(std::span<const unsigned char> bytes);

class Ed25519Key {
public:
    Ed25519Key();

    const std::array<unsigned char, 32>& raw() const { return raw_; }
    // The key id: hex of the first 8 bytes of the SHA-256 of the raw public key.
    std::string id() const;
    // The public key as a host pins it: base64 of its 32 bytes.
    std::string pin() const { return base64(raw_); }
    // Base64 of the 64-byte signature of exactly these bytes.
    std::string signature(std::string_view bytes) const;
    // The signature file: the key id, a space, the signature, a line feed.
    std::string signatureFile(std::string_view bytes) const { return id() + " " + signature(bytes) + "\n"; }

private:
    mixtrel::updater::PkeyPtr key_;
    std::array<unsigned char, 32> raw_{};
};

} // namespace testsupport
