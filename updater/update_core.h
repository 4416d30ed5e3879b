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
//   the verification:    any std::exception (the verifier's VerificationError, and whatever else
//                        stops it) -> Refused, with its text
// Anything else, such as an applicationName that cannot be a User-Agent (std::invalid_argument),
// is a misuse and is not caught here: the blocking front raises it to its caller, the
// asynchronous front, which has no caller to raise to, tells it as a failure of kind Other.

#include "mixtrel/updater/update_settings.h"
#include "updater/http_client.h"
#include "updater/installer_file.h"

#include <QString>

#include <memory>
#include <optional>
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
        Other, // anything else (the asynchronous front only; see above)
    };
    Kind kind;
    // The updater's own words, translated, for the folder and the connection; the network's and
    // the verifier's own, in English, for a transfer and a refusal.
    QString reason;
};

// The user ended the transfer (Escape, cancel()); nothing to report.
struct Cancelled { };

template <class Value>
using Outcome = std::variant<Value, Cancelled, UpdateFailure>;

enum class CheckAnswer { UpdateExists, UpToDate };

// Where the installer of a download goes: `folder` (with a trailing separator) is the settings'
// downloadFolder, or the running program's folder when it names none; `name` is
// update<yyyyMMdd_HHmmss>.exe for the moment the download starts.
struct InstallerTarget {
    QString folder;
    QString name;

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

// The target of a download that starts now; neither reads nor writes the folder.
InstallerTarget installerTarget(const UpdateSettings& settings, const platform::Desktop& desktop);

// Asks the check script at checkUrl + "?ver=" + the version digits, with the settings'
// User-Agent and bounds; an update exists when the answer says "Outdated" in any letter case.
Outcome<CheckAnswer> askServer(HttpClient& client, const UpdateSettings& settings);

// Creates the installer's file at `target` for this run alone and fetches the installer into it,
// at most kMaxInstallerSize. Nothing is requested when the file cannot be made; the file of a
// transfer that fails or is cancelled is removed before this returns.
Outcome<InstallerDownload> fetchInstaller(HttpClient& client, const UpdateSettings& settings,
                                          const InstallerTarget& target);

// Verifies the fetched installer, through the descriptor that wrote it, as the settings ask (the
// publisher, the trust store, key pins, a version above the running one), then takes away every
// write permission. A refusal removes the file before it returns.
std::optional<UpdateFailure> verifyInstaller(InstallerDownload& installer, const UpdateSettings& settings);

// Keeps the verified installer for the desktop's opener, provided its path still leads to the
// very file that was verified: the file then stays when `installer` goes, which the caller lets
// happen once the opener has it. Otherwise the file is removed at once and the failure says so
// (Refused).
std::optional<UpdateFailure> handOver(InstallerDownload& installer);

} // namespace mixtrel::updater
