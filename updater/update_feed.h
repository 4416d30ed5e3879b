#pragma once

// A signed, expiring update feed that any static web host can serve: two plain files.
//
//   FEED      the exact bytes of one flat JSON object (product, version, published, expires, url,
//             size, sha256, notes, optional minimumVersion);
//   FEED.sig  one line: the signing key's id, a space, and the base64 of the 64-byte Ed25519
//             signature over FEED's bytes exactly as served.
//
// The signature covers bytes, not a JSON value, so nobody ever needs canonical JSON, and nothing
// is parsed before its signature has verified (feed_signature.h). This file reads the feed's
// fields, holds them against what the reader expects, and writes a feed for the maker's tool.
// No toolkit here.

#include "updater/feed_signature.h"
#include "updater/installer_check.h"

// What a reader of the feed meets beside it: its refusals, versions, times and encodings.
#include "updater/dotted_version.h"
#include "updater/feed_error.h"
#include "updater/feed_time.h"
#include "updater/text_encoding.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mixtrel::updater {

// How far a feed's publication may lie ahead of the reader's clock by default.
inline constexpr std::chrono::seconds kDefaultFeedSkew{5 * 60};

// The largest size a feed may give: what a file's signed size (off_t, qint64) can hold.
inline constexpr std::uint64_t kMaxFeedInstallerSize = std::numeric_limits<std::int64_t>::max();

// Whether `text` (UTF-8) holds a control character: U+0000..U+001F, U+007F or U+0080..U+009F.
// The feed's product and url may hold none.
bool holdsControlCharacter(std::string_view text);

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

// The steps of readSignedFeed after verifyFeedSignature, for the maker's tool.
// The feed's fields (signedBy left empty); only for bytes whose signature has verified.
UpdateFeed parseFeed(std::span<const unsigned char> bytes);
// Refuses a feed that has expired (now > expires) or is published beyond now + skew.
void checkFeedTimes(const UpdateFeed& feed, std::chrono::system_clock::time_point now, std::chrono::seconds skew);
// Everything the expectations ask, the times among it.
void checkFeedExpectations(const UpdateFeed& feed, const FeedExpectations& expectations);

// The feed as the maker's tool writes it: these bytes are what gets signed. Throws
// std::invalid_argument for a field parseFeed would refuse.
std::string serializeFeed(const UpdateFeed& feed);

} // namespace mixtrel::updater
