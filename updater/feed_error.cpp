// Why a feed or an installer was refused.
#include "updater/feed_error.h"

namespace mixtrel::updater {

std::string_view feedErrorKindName(FeedErrorKind kind)
{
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
    return "unknown";
}

void refuse(FeedErrorKind kind, const std::string& text)
{
    throw FeedError(kind, text);
}

std::string inQuotes(std::string_view text)
{
    // Built in place: GCC 12 warns falsely (-Wrestrict) on a literal added to a temporary string.
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '"';
    quoted += text;
    quoted += '"';
    return quoted;
}

} // namespace mixtrel::updater
