// A refused feed or installer in the host's language.
#include "updater/feed_refusal.h"

#include <QCoreApplication>

#include <string>
#include <vector>

namespace mixtrel::updater {
namespace {

// The contexts of the refusals' texts, and of the sentences they are told in.
struct FeedRefusal {
    Q_DECLARE_TR_FUNCTIONS(mixtrel::updater::FeedRefusal)
};
struct UpdatePath {
    Q_DECLARE_TR_FUNCTIONS(mixtrel::updater::UpdatePath)
};

QString kindName(const FeedError& error)
{
    return QString::fromLatin1(feedErrorKindName(error.kind()));
}

} // namespace

// The same texts as feed_error.cpp's, which the tests hold against each other.
QString feedReasonPattern(FeedReason reason)
{
    switch (reason) {
    case FeedReason::FeedTooLarge:
        return FeedRefusal::tr("the feed has %1 bytes, more than %2");
    case FeedReason::FeedLargerThan:
        return FeedRefusal::tr("the feed is larger than %1 bytes");
    case FeedReason::SignatureFileLargerThan:
        return FeedRefusal::tr("the signature file is larger than %1 bytes");
    case FeedReason::SignatureFileTooLong:
        return FeedRefusal::tr("the signature file is larger than a signature line");
    case FeedReason::NotSigned:
        return FeedRefusal::tr("the feed is not signed");
    case FeedReason::SignatureLineMalformed:
        return FeedRefusal::tr("the signature file is not a key id and an Ed25519 signature in base64 on one line");
    case FeedReason::KeyNotPinned:
        return FeedRefusal::tr("the feed is signed with the key %1, which is not pinned");
    case FeedReason::SignatureDoesNotVerify:
        return FeedRefusal::tr("the feed's signature does not verify under the key %1: the feed has been changed");
    case FeedReason::FieldTwice:
        return FeedRefusal::tr("the feed names the field \"%1\" twice");
    case FeedReason::FieldUnknown:
        return FeedRefusal::tr("the feed has a field \"%1\" that this reader does not know");
    case FeedReason::ExpectedFieldName:
        return FeedRefusal::tr("the feed is not one flat JSON object: at byte %1, expected a field name in quotes");
    case FeedReason::ExpectedNothingAfterObject:
        return FeedRefusal::tr("the feed is not one flat JSON object: at byte %1, expected nothing after the object");
    case FeedReason::ExpectedCharacter:
        return FeedRefusal::tr("the feed is not one flat JSON object: at byte %1, expected \"%2\"");
    case FeedReason::ExpectedValue:
        return FeedRefusal::tr("the feed is not one flat JSON object: at byte %1, expected a value");
    case FeedReason::LeadingZero:
        return FeedRefusal::tr(
            "the feed is not one flat JSON object: at byte %1, expected a number without leading zeros");
    case FeedReason::ExpectedDigit:
        return FeedRefusal::tr("the feed is not one flat JSON object: at byte %1, expected a digit");
    case FeedReason::ExpectedFractionDigit:
        return FeedRefusal::tr(
            "the feed is not one flat JSON object: at byte %1, expected a digit after the decimal point");
    case FeedReason::ExpectedExponentDigit:
        return FeedRefusal::tr("the feed is not one flat JSON object: at byte %1, expected a digit in the exponent");
    case FeedReason::ExpectedHexDigits:
        return FeedRefusal::tr("the feed is not one flat JSON object: at byte %1, expected four hex digits after \\u");
    case FeedReason::StringNotClosed:
        return FeedRefusal::tr("the feed is not one flat JSON object: at byte %1, expected the end of the string");
    case FeedReason::ControlCharacterInString:
        return FeedRefusal::tr(
            "the feed is not one flat JSON object: at byte %1, expected no control character inside a string");
    case FeedReason::NotUtf8:
        return FeedRefusal::tr("the feed is not one flat JSON object: at byte %1, expected UTF-8");
    case FeedReason::LowSurrogateAlone:
        return FeedRefusal::tr(
            "the feed is not one flat JSON object: at byte %1, expected no low surrogate without a high one");
    case FeedReason::HighSurrogateAlone:
        return FeedRefusal::tr(
            "the feed is not one flat JSON object: at byte %1, expected a low surrogate after a high one");
    case FeedReason::UnknownEscape:
        return FeedRefusal::tr("the feed is not one flat JSON object: at byte %1, expected one of the escapes \\\" "
                               "\\\\ \\/ \\b \\f \\n \\r \\t "
                               "\\u");
    case FeedReason::FieldHoldsArray:
        return FeedRefusal::tr("the feed's \"%1\" holds an array; the feed is one flat object of strings and integers");
    case FeedReason::FieldHoldsObject:
        return FeedRefusal::tr(
            "the feed's \"%1\" holds an object; the feed is one flat object of strings and integers");
    case FeedReason::FieldMissing:
        return FeedRefusal::tr("the feed has no \"%1\"");
    case FeedReason::StringExpectedNotInteger:
        return FeedRefusal::tr("the feed's \"%1\" must be a string, not an integer");
    case FeedReason::StringExpected:
        return FeedRefusal::tr("the feed's \"%1\" must be a string, not %2");
    case FeedReason::IntegerExpectedNotString:
        return FeedRefusal::tr("the feed's \"%1\" must be an integer, not a string");
    case FeedReason::IntegerExpected:
        return FeedRefusal::tr("the feed's \"%1\" must be an integer, not %2");
    case FeedReason::NotDottedDigits:
        return FeedRefusal::tr("the feed's \"%1\" \"%2\" is not dotted digits");
    case FeedReason::NotUtcTime:
        return FeedRefusal::tr("the feed's \"%1\" \"%2\" is no UTC time such as 2026-12-15T20:00:00Z");
    case FeedReason::SizeNotByteCount:
        return FeedRefusal::tr("the feed's \"size\" %1 is no byte count");
    case FeedReason::SizeTooLarge:
        return FeedRefusal::tr("the feed's \"size\" %1 is more than the largest file size, %2 bytes");
    case FeedReason::Sha256NotHex:
        return FeedRefusal::tr("the feed's \"sha256\" is not 64 hex digits");
    case FeedReason::ProductEmpty:
        return FeedRefusal::tr("the feed's \"product\" is empty");
    case FeedReason::UrlEmpty:
        return FeedRefusal::tr("the feed's \"url\" is empty");
    case FeedReason::ControlCharacter:
        return FeedRefusal::tr("the feed's \"%1\" holds a control character");
    case FeedReason::ExpiresBeforePublished:
        return FeedRefusal::tr("the feed expires before it is published");
    case FeedReason::Expired:
        return FeedRefusal::tr("the feed expired at %1");
    case FeedReason::PublishedAhead:
        return FeedRefusal::tr("the feed is published at %1, ahead of this clock by more than %2 s");
    case FeedReason::OtherProduct:
        return FeedRefusal::tr("the feed is for \"%1\", not \"%2\"");
    case FeedReason::OlderVersion:
        return FeedRefusal::tr("the feed offers %1, older than the %2 offered before");
    case FeedReason::PublishedBeforeLast:
        return FeedRefusal::tr("the feed was published at %1, before the one accepted last (%2)");
    case FeedReason::NotNewer:
        return FeedRefusal::tr("the feed offers %1, not newer than the running %2");
    case FeedReason::BelowMinimum:
        return FeedRefusal::tr("version %1 installs only over %2 or later, not over %3");
    case FeedReason::InstallerUnreadable:
        return FeedRefusal::tr("cannot read the installer: %1");
    case FeedReason::InstallerNotRegularFile:
        return FeedRefusal::tr("cannot read the installer: it is not a regular file");
    case FeedReason::InstallerCannotOpen:
        return FeedRefusal::tr("cannot open the installer %1: %2");
    case FeedReason::InstallerSizeDiffers:
        return FeedRefusal::tr("the installer's size of %1 bytes is not the feed's");
    case FeedReason::InstallerSha256Differs:
        return FeedRefusal::tr("the installer's SHA-256 %1 is not the feed's");
    case FeedReason::InstallerLargerThanFeed:
        return FeedRefusal::tr(
            "the installer is larger than the %1 bytes the feed names: the download was stopped there");
    }
    return QString::fromUtf8(feedReasonText(reason));
}

QString feedRefusalText(const FeedError& error)
{
    // Filled in as the English is, so that a detail holding "%1" stays as it is.
    return QString::fromStdString(fillIn(feedReasonPattern(error.reason()).toStdString(), error.details()));
}

UpdateFailure feedRefusal(const FeedError& error)
{
    return {UpdateFailure::Kind::FeedRefused,
            UpdatePath::tr("The update feed was refused (%1): %2").arg(kindName(error), feedRefusalText(error))};
}

UpdateFailure installerRefusal(const FeedError& error)
{
    return {UpdateFailure::Kind::Refused, UpdatePath::tr("The installer is not the one the update feed names (%1): %2")
                                              .arg(kindName(error), feedRefusalText(error))};
}

} // namespace mixtrel::updater
