// A refused feed or installer in the host's language.
#include "updater/feed_refusal.h"

#include <QCoreApplication>

#include <string>
#include <vector>

namespace mixtrel::updater {
namespace {

// The contexts of the refusals' texts (marked for lupdate in feed_error.cpp), and of the
// sentences they are told in.
constexpr const char* kFeedRefusalContext = "mixtrel::updater::FeedRefusal";
struct UpdatePath {
    Q_DECLARE_TR_FUNCTIONS(mixtrel::updater::UpdatePath)
};

QString kindName(const FeedError& error)
{
    return QString::fromLatin1(feedErrorKindName(error.kind()));
}

} // namespace

QString feedReasonPattern(FeedReason reason)
{
    // The table's texts are literals, so the view ends where its C string does.
    return QCoreApplication::translate(kFeedRefusalContext, feedReasonText(reason).data());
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
