#pragma once

// Why a feed or an installer was refused: the one exception every step of the feed's reading
// throws, its kinds, and the small helpers their texts share.

#include <stdexcept>
#include <string>
#include <string_view>

namespace mixtrel::updater {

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

// Throws FeedError.
[[noreturn]] void refuse(FeedErrorKind kind, const std::string& text);

// The text between double quotes, as the refusals name fields and values.
std::string inQuotes(std::string_view text);

} // namespace mixtrel::updater
