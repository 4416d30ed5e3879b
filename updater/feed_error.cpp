// Why a feed or an installer was refused.
#include "updater/feed_error.h"

#include <iterator>
#include <utility>

namespace mixtrel::updater {

// Turns a FeedReason into the three things a refusal needs: its kind, its English text and the
// exception that carries both. refuse() builds a FeedError, whose constructor takes the reason's
// text from kReasons and has fillIn() put the details into it, which gives what(). kind() on that
// exception goes back to the same table through feedErrorKindOf(), so kind and text come from one
// row and cannot disagree. The table is found by position, so its rows must stand in the order of
// the enum, which is checked while compiling. Nothing here changes at run time.
std::string_view feedErrorKindName(FeedErrorKind kind)
{
    // Without a default label a compiler that checks switches over enums can warn when a new kind
    // has no case here.
    switch (kind) {
    case FeedErrorKind::Unsigned: return "Unsigned";
    case FeedErrorKind::UnknownKey: return "UnknownKey";
    case FeedErrorKind::BadSignature: return "BadSignature";
    case FeedErrorKind::TooLarge: return "TooLarge";
    case FeedErrorKind::Malformed: return "Malformed";
    case FeedErrorKind::DuplicateField: return "DuplicateField";
    case FeedErrorKind::UnknownField: return "UnknownField";
    case FeedErrorKind::MissingField: return "MissingField";
    case FeedErrorKind::WrongType: return "WrongType";
    case FeedErrorKind::BadValue: return "BadValue";
    case FeedErrorKind::WrongProduct: return "WrongProduct";
    case FeedErrorKind::Expired: return "Expired";
    case FeedErrorKind::NotYetPublished: return "NotYetPublished";
    case FeedErrorKind::Rollback: return "Rollback";
    case FeedErrorKind::NotNewer: return "NotNewer";
    case FeedErrorKind::BelowMinimum: return "BelowMinimum";
    case FeedErrorKind::InstallerUnreadable: return "InstallerUnreadable";
    case FeedErrorKind::InstallerMismatch: return "InstallerMismatch";
    }
    // Reached only by a value that is none of the enumerators, such as one cast from an integer.
    return "unknown";
}

namespace {

// One row of the table: everything fixed about a reason. The details that differ from one refusal
// to the next are kept in the FeedError.
struct ReasonText {
    // Lookups go by the row's position and do not read this; it is here so that the order can be
    // checked while compiling.
    FeedReason reason;
    // Several reasons may share a kind: both FeedTooLarge and FeedLargerThan are TooLarge, so code
    // that needs the exact rule must ask for the reason.
    FeedErrorKind kind;
    // A view of a string literal, so it stays valid for the whole run and can be handed out
    // without a copy.
    std::string_view text;
};

using enum FeedReason;
using Kind = FeedErrorKind;

// In the order of FeedReason. lupdate reads the texts from here, in the context the component's
// Qt side translates them in (feed_refusal.cpp), so that each is written once. This file has no Qt:
// the marker lupdate looks for is defined as what it is to the compiler, the text itself.
#define QT_TRANSLATE_NOOP(context, text) text
// The second column needs its Kind:: prefix, since Expired, NotNewer, BelowMinimum and
// InstallerUnreadable are names in both enums and the bare ones here mean the reason. The texts
// must stay literals for lupdate to find them, and as Qt looks translations up by source text,
// rewording one parts it from its existing translation. Nothing checks the markers against the
// details: whoever refuses must pass them in the order %1, %2, %3 of the row.
constexpr ReasonText kReasons[] = {
    {FeedTooLarge, Kind::TooLarge,
     QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal", "the feed has %1 bytes, more than %2")},
    {FeedLargerThan, Kind::TooLarge,
     QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal", "the feed is larger than %1 bytes")},
    {SignatureFileLargerThan, Kind::BadSignature,
     QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal", "the signature file is larger than %1 bytes")},
    {SignatureFileTooLong, Kind::BadSignature,
     QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal", "the signature file is larger than a signature line")},
    {NotSigned, Kind::Unsigned, QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal", "the feed is not signed")},
    {SignatureLineMalformed, Kind::BadSignature,
     QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal",
                       "the signature file is not a key id and an Ed25519 signature in base64 on one line")},
    {KeyNotPinned, Kind::UnknownKey,
     QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal", "the feed is signed with the key %1, which is not pinned")},
    {SignatureDoesNotVerify, Kind::BadSignature,
     QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal",
                       "the feed's signature does not verify under the key %1: the feed has been changed")},
    {FieldTwice, Kind::DuplicateField,
     QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal", "the feed names the field \"%1\" twice")},
    {FieldUnknown, Kind::UnknownField,
     QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal", "the feed has a field \"%1\" that this reader does not know")},
    {ExpectedFieldName, Kind::Malformed,
     QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal",
                       "the feed is not one flat JSON object: at byte %1, expected a field name in quotes")},
    {ExpectedNothingAfterObject, Kind::Malformed,
     QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal",
                       "the feed is not one flat JSON object: at byte %1, expected nothing after the object")},
    {ExpectedCharacter, Kind::Malformed,
     QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal",
                       "the feed is not one flat JSON object: at byte %1, expected \"%2\"")},
    {ExpectedValue, Kind::Malformed,
     QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal",
                       "the feed is not one flat JSON object: at byte %1, expected a value")},
    {LeadingZero, Kind::Malformed,
     QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal",
                       "the feed is not one flat JSON object: at byte %1, expected a number without leading zeros")},
    {ExpectedDigit, Kind::Malformed,
     QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal",
                       "the feed is not one flat JSON object: at byte %1, expected a digit")},
    {ExpectedFractionDigit, Kind::Malformed,
     QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal",
                       "the feed is not one flat JSON object: at byte %1, expected a digit after the decimal point")},
    {ExpectedExponentDigit, Kind::Malformed,
     QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal",
                       "the feed is not one flat JSON object: at byte %1, expected a digit in the exponent")},
    {ExpectedHexDigits, Kind::Malformed,
     QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal",
                       "the feed is not one flat JSON object: at byte %1, expected four hex digits after \\u")},
    {StringNotClosed, Kind::Malformed,
     QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal",
                       "the feed is not one flat JSON object: at byte %1, expected the end of the string")},
    {ControlCharacterInString, Kind::Malformed,
     QT_TRANSLATE_NOOP(
         "mixtrel::updater::FeedRefusal",
         "the feed is not one flat JSON object: at byte %1, expected no control character inside a string")},
    {NotUtf8, Kind::Malformed,
     QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal",
                       "the feed is not one flat JSON object: at byte %1, expected UTF-8")},
    {LowSurrogateAlone, Kind::Malformed,
     QT_TRANSLATE_NOOP(
         "mixtrel::updater::FeedRefusal",
         "the feed is not one flat JSON object: at byte %1, expected no low surrogate without a high one")},
    {HighSurrogateAlone, Kind::Malformed,
     QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal",
                       "the feed is not one flat JSON object: at byte %1, expected a low surrogate after a high one")},
    {UnknownEscape, Kind::Malformed,
     QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal", "the feed is not one flat JSON object: at byte %1, expected "
                                                        "one of the escapes \\\" \\\\ \\/ \\b \\f \\n \\r \\t "
                                                        "\\u")},
    {FieldHoldsArray, Kind::WrongType,
     QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal",
                       "the feed's \"%1\" holds an array; the feed is one flat object of strings and integers")},
    {FieldHoldsObject, Kind::WrongType,
     QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal",
                       "the feed's \"%1\" holds an object; the feed is one flat object of strings and integers")},
    {FieldMissing, Kind::MissingField, QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal", "the feed has no \"%1\"")},
    {StringExpectedNotInteger, Kind::WrongType,
     QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal", "the feed's \"%1\" must be a string, not an integer")},
    {StringExpected, Kind::WrongType,
     QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal", "the feed's \"%1\" must be a string, not %2")},
    {IntegerExpectedNotString, Kind::WrongType,
     QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal", "the feed's \"%1\" must be an integer, not a string")},
    {IntegerExpected, Kind::WrongType,
     QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal", "the feed's \"%1\" must be an integer, not %2")},
    {NotDottedDigits, Kind::BadValue,
     QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal", "the feed's \"%1\" \"%2\" is not dotted digits")},
    {NotUtcTime, Kind::BadValue,
     QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal",
                       "the feed's \"%1\" \"%2\" is no UTC time such as 2026-12-15T20:00:00Z")},
    {SizeNotByteCount, Kind::BadValue,
     QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal", "the feed's \"size\" %1 is no byte count")},
    {SizeTooLarge, Kind::BadValue,
     QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal",
                       "the feed's \"size\" %1 is more than the largest file size, %2 bytes")},
    {Sha256NotHex, Kind::BadValue,
     QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal", "the feed's \"sha256\" is not 64 hex digits")},
    {ProductEmpty, Kind::BadValue,
     QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal", "the feed's \"product\" is empty")},
    {UrlEmpty, Kind::BadValue, QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal", "the feed's \"url\" is empty")},
    {ControlCharacter, Kind::BadValue,
     QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal", "the feed's \"%1\" holds a control character")},
    {ExpiresBeforePublished, Kind::BadValue,
     QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal", "the feed expires before it is published")},
    {Expired, Kind::Expired, QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal", "the feed expired at %1")},
    {PublishedAhead, Kind::NotYetPublished,
     QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal",
                       "the feed is published at %1, ahead of this clock by more than %2 s")},
    {OtherProduct, Kind::WrongProduct,
     QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal", "the feed is for \"%1\", not \"%2\"")},
    {OlderVersion, Kind::Rollback,
     QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal", "the feed offers %1, older than the %2 offered before")},
    {PublishedBeforeLast, Kind::Rollback,
     QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal",
                       "the feed was published at %1, before the one accepted last (%2)")},
    {NotNewer, Kind::NotNewer,
     QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal", "the feed offers %1, not newer than the running %2")},
    {BelowMinimum, Kind::BelowMinimum,
     QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal", "version %1 installs only over %2 or later, not over %3")},
    {InstallerUnreadable, Kind::InstallerUnreadable,
     QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal", "cannot read the installer: %1")},
    {InstallerNotRegularFile, Kind::InstallerUnreadable,
     QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal", "cannot read the installer: it is not a regular file")},
    {InstallerCannotOpen, Kind::InstallerUnreadable,
     QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal", "cannot open the installer %1: %2")},
    {InstallerSizeDiffers, Kind::InstallerMismatch,
     QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal", "the installer's size of %1 bytes is not the feed's")},
    {InstallerSha256Differs, Kind::InstallerMismatch,
     QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal", "the installer's SHA-256 %1 is not the feed's")},
    {InstallerLargerThanFeed, Kind::InstallerMismatch,
     QT_TRANSLATE_NOOP("mixtrel::updater::FeedRefusal",
                       "the installer is larger than the %1 bytes the feed names: the download was stopped there")},
};
#undef QT_TRANSLATE_NOOP
// The count is taken from the last enumerator, so a reason added after InstallerLargerThanFeed
// must also be put into kFeedReasonCount for this check to demand its row.
static_assert(std::size(kReasons) == kFeedReasonCount);
// The size alone would not notice two rows that changed places, which would give each reason the
// other's kind and text; this compares every row with its position and stops the build.
static_assert([] {
    // It relies on the enumerators counting up from 0 without values of their own: FeedTooLarge is
    // row 0, FieldTwice row 8.
    for (std::size_t i = 0; i < std::size(kReasons); ++i)
        if (static_cast<std::size_t>(kReasons[i].reason) != i)
            return false;
    return true;
}());

// The position is not checked at run time, so `reason` must be one of the enumerators, not a
// number cast to the type.
const ReasonText& entry(FeedReason reason)
{
    return kReasons[static_cast<std::size_t>(reason)];
}

} // namespace

// The kind is looked up each time and not stored in the exception, so moving a reason to another
// kind takes a change to its row alone.
FeedErrorKind feedErrorKindOf(FeedReason reason)
{
    return entry(reason).kind;
}

// The markers are still in the text, so a caller that wants a readable sentence passes it through
// fillIn() with the details.
std::string_view feedReasonText(FeedReason reason)
{
    return entry(reason).text;
}

// One pass from left to right that never reads its own output again, which is why markers inside a
// detail stay as they are: "%1, not %2" with the details "%2" and "b" gives "%2, not b".
std::string fillIn(std::string_view text, const std::vector<std::string>& details)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // At the last character there is no next one; the '\0' matches no digit, so a '%' that
        // ends the text is copied like any other character.
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        // A marker is a single digit from 1 to 9, so "%12" is %1 followed by a 2, and "%0" is
        // plain text. With two details "%3" has index 2, which is not below 2, so it stays visible
        // in the result instead of reading past the end.
        if (text[i] == '%' && next >= '1' && next <= '9'
            && static_cast<std::size_t>(next - '1') < details.size()) {
            // Markers count from 1 and details from 0: for "%1" the index is '1' - '1' = 0.
            out += details[static_cast<std::size_t>(next - '1')];
            // Steps onto the digit; the loop's own increment then passes it, so that it is not
            // copied after the detail.
            ++i;
            continue;
        }
        // Also takes a '%' that starts no usable marker; its digit follows in the next round.
        out += text[i];
    }
    return out;
}

// The base class is initialised before the members, so fillIn() reads `details` while it is still
// whole, and only afterwards is it moved into details_. The details are kept beside the finished
// English text so that a translated text can be filled with the same values.
FeedError::FeedError(FeedReason reason, std::vector<std::string> details)
    : std::runtime_error(fillIn(feedReasonText(reason), details))
    , reason_(reason)
    , details_(std::move(details))
{
}

// Being [[noreturn]], it lets a caller end a branch with it and write no return value after it.
void refuse(FeedReason reason, std::vector<std::string> details)
{
    // Moved on through the constructor into the exception, so the strings are not copied on the
    // way.
    throw FeedError(reason, std::move(details));
}

// Quotes inside the text are not escaped: the result is for people to read, not for parsing.
std::string inQuotes(std::string_view text)
{
    // Built in place: GCC 12 warns falsely (-Wrestrict) on a literal added to a temporary string.
    std::string quoted;
    // Room for the text and its two quotes, so that the appends need no further allocation: "size"
    // takes 4 + 2 = 6 characters.
    quoted.reserve(text.size() + 2);
    quoted += '"';
    quoted += text;
    quoted += '"';
    return quoted;
}

} // namespace mixtrel::updater
