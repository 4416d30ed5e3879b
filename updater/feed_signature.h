#pragma once

// The feed's signature: the pinned Ed25519 keys, and the FEED.sig line that names one of them
// and carries the signature over the feed's bytes exactly as served.
//
// Keys are raw 32-byte Ed25519 public keys; a key's id is the hex of the first 8 bytes of the
// SHA-256 of its raw bytes. The key id in FEED.sig is not trusted: it only picks which pinned key
// the signature must verify under, and it tells a key that is not pinned from bytes that were
// changed.

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mixtrel::updater {

// The largest feed read; it is refused before anything else is done with it, so memory stays
// bounded whatever the server sends.
inline constexpr std::size_t kMaxFeedSize = 64 * 1024;
// The largest signature file read (its line takes about a hundred bytes).
inline constexpr std::size_t kMaxFeedSignatureSize = 256;
// The signature file's name is the feed's with this added.
inline constexpr std::string_view kFeedSignatureSuffix = ".sig";

using Ed25519PublicKey = std::array<unsigned char, 32>;
using Ed25519Signature = std::array<unsigned char, 64>;

// A public key the reader trusts, with its id.
struct PinnedKey {
    Ed25519PublicKey raw{};
    std::string id;

    bool operator==(const PinnedKey&) const = default;
};

std::string feedKeyId(const Ed25519PublicKey& raw);
PinnedKey pinnedKey(const Ed25519PublicKey& raw);
// A key as a maker writes it: base64 (44 characters) or hex (64) of the raw 32 bytes, blanks
// around it allowed. Throws std::invalid_argument for anything else.
PinnedKey parsePinnedKey(std::string_view text);

// Checks the size and the signature file against the bytes; returns the id of the key that signed.
// Throws FeedError.
std::string verifyFeedSignature(std::span<const unsigned char> bytes, std::span<const unsigned char> signature,
                                const std::vector<PinnedKey>& keys);
// The signature file's line, ended by a line feed.
std::string formatFeedSignature(std::string_view keyId, const Ed25519Signature& signature);

} // namespace mixtrel::updater
