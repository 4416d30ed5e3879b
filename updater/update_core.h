#pragma once

// The update path both fronts run, one step at a time: ask the server's check script, then fetch
// the installer into the folder the settings name, verify it and make it read-only, and at last
// hand it over. Every way a step can end short of its goal comes back as one value, with its
// text written here once: the blocking front maps it to its boxes and signals, the asynchronous
// one to its signals. Nothing here touches a window, so the asynchronous front runs the check,
// the fetch and the verification on its worker thread.
//
// Which exception ends which way:
//   the transfer:        HttpCancelled -> Cancelled; any other HttpError -> Transfer
//   the file:            SharedFolderError -> SharedFolder; any other InstallerFileError -> CannotSave
//   the verification:    SettingError (a setting the verifier cannot use) -> Refused, its text
//                        led by the setting's name as the front's host spells it; any other
//                        std::exception (the verifier's VerificationError, and whatever else
//                        stops it) -> Refused, with its text
//   the hand-over:       the desktop's opener did not take the installer -> NotOpened, with its words
//   the signed feed:     FeedError -> FeedRefused (a feed with nothing newer: up to date); an
//                        installer that is not the feed's -> Refused
// A download follows up to kMaxRedirects redirections, all within its bounds, as mirrors and
// release pages move files about, and so does a signed feed, which its signature vouches for
// wherever it is served from; the check script's answer follows none, so it comes from the
// address the program was given or not at all.
// Anything else, such as an applicationName that cannot be a User-Agent (std::invalid_argument),
// is a misuse and is not caught here: the blocking front raises it to its caller, the
// asynchronous front, which has no caller to raise to, tells it as a failure of kind Other.

#include "mixtrel/updater/update_settings.h"
#include "updater/authenticode.h"
#include "updater/http_client.h"
#include "updater/installer_file.h"
#include "updater/update_feed.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace mixtrel::platform {
class Desktop;
} // namespace mixtrel::platform

namespace mixtrel::updater {

// Why a step of the update path failed.
struct UpdateFailure {
    enum class Kind {
        NotConnected, // the system has no network connection: nothing was sent
        Transfer, // the server could not be reached, or its answer could not be taken
        SharedFolder, // another account can change the folder, or one above it: nothing was fetched
        CannotSave, // the installer's file cannot be made in the folder
        Refused, // the installer arrived but is not trusted, or its file changed after verification
        NotOpened, // the verified installer was not taken by the desktop's opener, and was removed
        FeedRefused, // the signed feed broke one of its rules (the asynchronous front only)
        Other, // anything else (the asynchronous front only; see above)
    };
    Kind kind;
    // The updater's own words, translated, for the folder, the connection and a refused feed or
    // installer (FeedRefusal); the network's and the Authenticode verifier's own, in English, for
    // a transfer and a verification.
    QString reason;
};

// The user ended the transfer (Escape, cancel()); nothing to report.
struct Cancelled { };

template <class Value>
using Outcome = std::variant<Value, Cancelled, UpdateFailure>;

// How many redirections a download follows.
inline constexpr int kMaxRedirects = 5;

// How a front names the settings in the texts its host receives: the blocking component by its
// properties (CurrentVersion), the asynchronous front by the fields of UpdateSettings
// (currentVersion).
enum class SettingNames { Properties, Fields };

// Where a download goes when the settings name no folder: the running program's own folder (the
// blocking component, as Mixtrel has always done), or the user's private folder of
// privateDownloadFolder() (the asynchronous front, whose host may well be installed where its
// user cannot write).
enum class DefaultFolder { Program, Private };

enum class CheckAnswer { UpdateExists, UpToDate };

// Where the installer of a download goes: `folder` (with a trailing separator) is the settings'
// downloadFolder, or the default folder when it names none; `name` is
// update<yyyyMMdd_HHmmss>.exe for the moment the download starts.
struct InstallerTarget {
    QString folder;
    QString name;
    bool makeFolder = false; // the private default: made, open to the user alone, when missing

    QString path() const { return folder + name; }
};

// The installer's file at its path, handed from one step to the next: read and written only
// through its own descriptor, and removed when this goes unless it was handed over.
struct InstallerDownload {
    std::unique_ptr<InstallerFile> file;
    QString path;
};

// NotConnected when the desktop says the system has no network connection.
std::optional<UpdateFailure> connectionFailure(const platform::Desktop& desktop);

// The user's own folder for downloads, with a trailing separator: "updates" in the program's
// cache folder (QStandardPaths::CacheLocation, such as ~/.cache/<organization>/<application>).
QString privateDownloadFolder();

// The target of a download that starts now; neither reads nor writes the folder.
InstallerTarget installerTarget(const UpdateSettings& settings, const platform::Desktop& desktop,
                                DefaultFolder fallback = DefaultFolder::Program);

// Asks the check script at checkUrl + "?ver=" + the version digits, with the settings'
// User-Agent and bounds; an update exists when the answer says "Outdated" in any letter case.
Outcome<CheckAnswer> askServer(HttpClient& client, const UpdateSettings& settings);

// Creates the installer's file at `target` for this run alone and fetches the installer into it,
// at most kMaxInstallerSize bytes, or the size a signed feed gives when that is less, so that a
// server cannot fill the disk beyond it: an installer larger than the feed's is refused there
// (Refused, InstallerMismatch). A folder the target says to make is made first, each missing
// step with mode 0700; it is then judged as any other. Nothing is requested when the file cannot
// be made; the file of a transfer that fails or is cancelled is removed before this returns.
Outcome<InstallerDownload> fetchInstaller(HttpClient& client, const UpdateSettings& settings,
                                          const InstallerTarget& target,
                                          std::optional<std::uint64_t> signedSize = std::nullopt);

// Verifies the fetched installer, through the descriptor that wrote it, as the settings ask (the
// publisher, the trust store, key pins, a version above the running one), then takes away every
// write permission. A refusal removes the file before it returns; one that is about a setting
// names it as `names` says.
std::optional<UpdateFailure> verifyInstaller(InstallerDownload& installer, const UpdateSettings& settings,
                                             SettingNames names = SettingNames::Properties);

// Hands the verified installer to the desktop's opener, provided its path still leads to the very
// file that was verified (else Refused), and keeps it when the opener took it: started and, if it
// ended within its patience, ended well (Desktop::openInstaller). The file then stays when
// `installer` goes. Otherwise it is removed at once and the failure says why (NotOpened).
std::optional<UpdateFailure> handOver(InstallerDownload& installer, platform::Desktop& desktop);

// The signed feed, in place of the check script: what the host accepted last, handed back at the
// next check so that an older feed cannot roll the offer back (see FeedExpectations).
struct FeedHistory {
    std::optional<std::string> version;
    std::optional<std::chrono::sys_seconds> published;
};

// Reads the feed at the settings' feedUrl and its signature at feedUrl + ".sig", each within its
// size cap and the check's bounds (following redirections as a download does: the signature, not
// the address, vouches for the feed), and takes it only as readSignedFeed does: signed under one
// of pinnedKeys, for productName, current at `now`, not older than `last`, and newer than the
// running version (currentVersion, else versionNumber). A feed that breaks no rule but the last
// offers no update: nothing (the answer "up to date"). Any other refused feed is a failure of kind
// FeedRefused whose reason names the refusal's kind in parentheses; a signature the server does
// not have (404) leaves the feed unsigned. A pinned key or a running version that cannot be read
// is a misuse (std::invalid_argument, naming the setting).
Outcome<std::optional<UpdateFeed>> askFeed(HttpClient& client, const UpdateSettings& settings,
                                           std::chrono::system_clock::time_point now, const FeedHistory& last);

// Checks the fetched installer against the feed's size and SHA-256 through the descriptor that
// wrote it. A mismatch, or a file that cannot be read, removes it and is a refusal (Refused)
// whose reason names the kind in parentheses. Run before verifyInstaller(): both must hold.
std::optional<UpdateFailure> checkAgainstFeed(InstallerDownload& installer, const UpdateFeed& feed);

} // namespace mixtrel::updater
