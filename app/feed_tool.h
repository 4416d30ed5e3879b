#pragma once

// The maker's side of the signed update feed, as commands of mixtrel-checkscript: make a signing
// key, sign a feed for a new installer, and read a feed as a program would.

#include <string_view>

namespace mixtrel::app {

// The commands' lines of the usage text.
inline constexpr const char* kFeedUsage
    = "       mixtrel-checkscript keygen PRIVATE_KEY_FILE PUBLIC_KEY_FILE\n"
      "       mixtrel-checkscript sign-feed --key PRIVATE_KEY_FILE --product NAME --version X.Y.Z\n"
      "                 --url INSTALLER_URL --installer FILE --notes NOTES_FILE --expires-in DURATION\n"
      "                 [--minimum-version X.Y] --out FEED_FILE\n"
      "       mixtrel-checkscript verify-feed --key PUBLIC_KEY_FILE [--key ...] FEED_FILE\n";

// Whether the first argument names one of the feed's commands.
bool isFeedCommand(std::string_view argument);

// Runs the command argv[1] with its arguments (argv as main() has it). Returns the exit status:
// 0 done, 1 it could not be done (nothing is written then; for verify-feed: the feed was refused),
// 2 a wrong command line. Every failure is told on one line of standard error.
int runFeedCommand(int argc, char** argv);

} // namespace mixtrel::app
