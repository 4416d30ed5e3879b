#pragma once

// A signed, expiring update feed that any static web host can serve: two plain files.
//
//   FEED      the exact bytes of one flat JSON object (product, version, published, expires, url,
//             size, sha256, notes, optional minimumVersion);
//   FEED.sig  one line: the signing key's id, a space, and the base64 of the 64-byte Ed25519
//             signature over FEED's bytes exactly as served.
//
// The signature covers bytes, not a JSON value, so nobody ever needs canonical JSON, and nothing
// is parsed before its signature has verified. The key id in FEED.sig is not trusted: it only
// picks which pinned key the signature must verify under, and it tells a key that is not pinned
// from bytes that were changed. Keys are raw 32-byte Ed25519 public keys; a key's id is the hex
// of the first 8 bytes of the SHA-256 of its raw bytes. No toolkit here.

#include <array>
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mixtrel::updater {

// The largest feed read; it is refused before anything else is done with it, so memory stays
// bounded whatever the server sends.
inline constexpr std::size_t kMaxFeedSize = 64 * 1024;
// The largest signature file read (its line takes about a hundred bytes).
inline constexpr std::size_t kMaxFeedSignatureSize = 256;
// How far a feed's publication may lie ahead of the reader's clock by default.
inline constexpr std::chrono::seconds kDefaultFeedSkew{5 * 60};
// The signature file's name is the feed's with this added.
inline constexpr std::string_view kFeedSignatureSuffix = ".sig";

enum class FeedErrorKind {
    Unsigned, // no signature at all
    UnknownKey, // signed by a key that is not pinned
    BadSignature, // the signature does not verify, or its file is malformed
    TooLarge, // larger than kMaxFeedSize
    Malformed, // not one flat JSON object in UTF-8
    DuplicateField,
    UnknownField,
    MissingField,
    WrongType, // a field holds another JSON type than its own
    BadValue, // a field of the right type whose value is not of its form
    WrongProduct,
    Expired,
    NotYetPublished, // published further ahead than the allowed skew
    Rollback, // older than the feed accepted last time
    NotNewer, // offers no version above the running one
    BelowMinimum, // the running version is too old to update directly
    InstallerUnreadable,
    InstallerMismatch, // the installer's size or SHA-256 is not the feed's
};

// The kind's name as written above, for logs and tests.
std::string_view feedErrorKindName(FeedErrorKind kind);

// Why a feed or an installer was refused, in plain English.
class FeedError : public std::runtime_error {
public:
    FeedError(FeedErrorKind kind, const std::string& text)
        : std::runtime_error(text)
        , kind_(kind)
    {
    }
    FeedErrorKind kind() const noexcept { return kind_; }

private:
    FeedErrorKind kind_;
};

using Ed25519PublicKey = std::array<unsigned char, 32>;
using Ed25519Signature = std::array<unsigned char, 64>;
using Sha256Digest = std::array<unsigned char, 32>;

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

struct UpdateFeed {
    std::string product;
    std::string version; // dotted digits
    std::chrono::sys_seconds published{};
    std::chrono::sys_seconds expires{};
    std::string url;
    std::uint64_t size = 0;
    Sha256Digest sha256{};
    std::string notes;
    std::optional<std::string> minimumVersion; // dotted digits
    // The id of the pinned key whose signature was verified; not part of the signed bytes.
    std::string signedBy;

    bool operator==(const UpdateFeed&) const = default;
};

// What the reader knows: its product, its running version, its clock and what it accepted last.
// After a feed is accepted, keep its version and published time and hand them back next time,
// so that an older feed, though validly signed and not yet expired, cannot roll the offer back.
struct FeedExpectations {
    std::string product;
    std::string currentVersion; // dotted digits
    std::chrono::system_clock::time_point now; // the epoch, unless set: every feed lies ahead
    std::chrono::seconds allowedSkew = kDefaultFeedSkew;
    std::optional<std::string> lastAcceptedVersion;
    std::optional<std::chrono::sys_seconds> lastAcceptedPublished;
};

// The whole reading: size, signature, format, then the expectations. Throws FeedError.
// std::invalid_argument when the expectations' versions are not dotted digits.
UpdateFeed readSignedFeed(std::span<const unsigned char> bytes, std::span<const unsigned char> signature,
                          const std::vector<PinnedKey>& keys, const FeedExpectations& expectations);

// The steps of readSignedFeed, for the maker's tool.
// Checks the size and the signature file against the bytes; returns the id of the key that signed.
std::string verifyFeedSignature(std::span<const unsigned char> bytes, std::span<const unsigned char> signature,
                                const std::vector<PinnedKey>& keys);
// The feed's fields (signedBy left empty); only for bytes whose signature has verified.
UpdateFeed parseFeed(std::span<const unsigned char> bytes);
// Refuses a feed that has expired (now > expires) or is published beyond now + skew.
void checkFeedTimes(const UpdateFeed& feed, std::chrono::system_clock::time_point now, std::chrono::seconds skew);
// Everything the expectations ask, the times among it.
void checkFeedExpectations(const UpdateFeed& feed, const FeedExpectations& expectations);

// The feed as the maker's tool writes it: these bytes are what gets signed. Throws
// std::invalid_argument for a field parseFeed would refuse.
std::string serializeFeed(const UpdateFeed& feed);
// The signature file's line, ended by a line feed.
std::string formatFeedSignature(std::string_view keyId, const Ed25519Signature& signature);

// Dotted digits: one or more runs of digits, separated by single dots ("2.4.1", "1003").
bool isDottedVersion(std::string_view version);
// Part by part as numbers of any length (2.10 > 2.9); missing parts count as 0 (2.4 == 2.4.0).
// Throws std::invalid_argument unless both are dotted digits.
std::strong_ordering compareVersions(std::string_view a, std::string_view b);

// RFC 3339 in UTC to the second, exactly as "2026-12-15T20:00:00Z"; years 0000 to 9999.
std::string formatFeedTime(std::chrono::sys_seconds time); // std::out_of_range beyond them
std::optional<std::chrono::sys_seconds> parseFeedTime(std::string_view text);

// The size and SHA-256 of the open regular file `fd`, read from its start in pieces (the
// descriptor's offset is left alone). Throws FeedError (InstallerUnreadable).
struct InstallerDigest {
    std::uint64_t size = 0;
    Sha256Digest sha256{};
};
InstallerDigest digestInstaller(int fd);

// Throws FeedError (InstallerMismatch) unless the installer has the feed's size and SHA-256;
// InstallerUnreadable when it cannot be read. A pipe or device is refused without blocking.
void checkInstallerAgainstFeed(int fd, const UpdateFeed& feed);
void checkInstallerAgainstFeed(const std::filesystem::path& installer, const UpdateFeed& feed);

// Standard base64 with padding. Decoding is strict: nothing but the alphabet, padding only at
// the end, unused bits zero; nullopt otherwise.
std::string encodeBase64(std::span<const unsigned char> bytes);
std::optional<std::vector<unsigned char>> decodeBase64(std::string_view text);
std::string toHex(std::span<const unsigned char> bytes);
// UTF-8 as RFC 3629 has it: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text);

} // namespace mixtrel::updater
