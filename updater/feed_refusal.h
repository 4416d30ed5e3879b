#pragma once

// A refused feed or installer as the host is told of it: the refusal's own text translated (context
// mixtrel::updater::FeedRefusal), its details (names, values, times, sizes) filled in as they are.

#include "updater/feed_error.h"
#include "updater/update_core.h"

#include <QString>

namespace mixtrel::updater {

// The refusal's text in the installed language; the English of FeedError::what() without one.
QString feedRefusalText(const FeedError& error);
// The same for a bare reason: its text with %1, %2, %3 still in it.
QString feedReasonPattern(FeedReason reason);

// FeedRefused: "The update feed was refused (KIND): text".
UpdateFailure feedRefusal(const FeedError& error);
// Refused: "The installer is not the one the update feed names (KIND): text".
UpdateFailure installerRefusal(const FeedError& error);

} // namespace mixtrel::updater
