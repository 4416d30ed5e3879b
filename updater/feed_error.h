#pragma once

// Why a feed or an installer was refused: the one exception every step of the feed's reading
// throws, its kinds, and the small helpers their texts share.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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

// Every way a rule of the feed can fail, each with a text of its own whose %1, %2, %3 are filled
// with the refusal's details (names, values, times, sizes); the kind follows from it. The texts
// are English here; the component's Qt side translates each one (feed_refusal.h).
enum class FeedReason {
    FeedTooLarge, // %1 bytes, more than %2
    FeedLargerThan, // %1 bytes, as it arrives
    SignatureFileLargerThan, // %1 bytes, as it arrives
    SignatureFileTooLong,
    NotSigned,
    SignatureLineMalformed,
    KeyNotPinned, // %1 key id
    SignatureDoesNotVerify, // %1 key id
    FieldTwice, // %1 field
    FieldUnknown, // %1 field
    // Not one flat JSON object: at byte %1, ...
    ExpectedFieldName,
    ExpectedNothingAfterObject,
    ExpectedCharacter, // %2 the character
    ExpectedValue,
    LeadingZero,
    ExpectedDigit,
    ExpectedFractionDigit,
    ExpectedExponentDigit,
    ExpectedHexDigits,
    StringNotClosed,
    ControlCharacterInString,
    NotUtf8,
    LowSurrogateAlone,
    HighSurrogateAlone,
    UnknownEscape,
    FieldHoldsArray, // %1 field
    FieldHoldsObject, // %1 field
    FieldMissing, // %1 field
    StringExpectedNotInteger, // %1 field
    StringExpected, // %1 field, %2 the JSON value
    IntegerExpectedNotString, // %1 field
    IntegerExpected, // %1 field, %2 the JSON value
    NotDottedDigits, // %1 field, %2 value
    NotUtcTime, // %1 field, %2 value
    SizeNotByteCount, // %1 value
    SizeTooLarge, // %1 value, %2 the largest
    Sha256NotHex,
    ProductEmpty,
    UrlEmpty,
    ControlCharacter, // %1 field
    ExpiresBeforePublished,
    Expired, // %1 time
    PublishedAhead, // %1 time, %2 seconds
    OtherProduct, // %1 the feed's, %2 the reader's
    OlderVersion, // %1 the feed's, %2 the last accepted
    PublishedBeforeLast, // %1 the feed's time, %2 the last accepted one's
    NotNewer, // %1 the feed's, %2 the running version
    BelowMinimum, // %1 the feed's, %2 its minimum, %3 the running version
    InstallerUnreadable, // %1 the system's reason
    InstallerNotRegularFile,
    InstallerCannotOpen, // %1 path, %2 the system's reason
    InstallerSizeDiffers, // %1 bytes
    InstallerSha256Differs, // %1 hex
    InstallerLargerThanFeed, // %1 the feed's size in bytes
};
inline constexpr std::size_t kFeedReasonCount = static_cast<std::size_t>(FeedReason::InstallerLargerThanFeed) + 1;

FeedErrorKind feedErrorKindOf(FeedReason reason);
// The English text, with its %1, %2, %3.
std::string_view feedReasonText(FeedReason reason);
// `text` with each %1..%9 replaced by that detail, all at once (a detail's own "%1" stays).
std::string fillIn(std::string_view text, const std::vector<std::string>& details);

// Why a feed or an installer was refused; what() is the English text, filled in.
class FeedError : public std::runtime_error {
public:
    explicit FeedError(FeedReason reason, std::vector<std::string> details = {});
    FeedErrorKind kind() const noexcept { return feedErrorKindOf(reason_); }
    FeedReason reason() const noexcept { return reason_; }
    const std::vector<std::string>& details() const noexcept { return details_; }

private:
    FeedReason reason_;
    std::vector<std::string> details_;
};

// Throws FeedError.
[[noreturn]] void refuse(FeedReason reason, std::vector<std::string> details = {});

// The text between double quotes, as the refusals name fields and values.
std::string inQuotes(std::string_view text);

} // namespace mixtrel::updater
