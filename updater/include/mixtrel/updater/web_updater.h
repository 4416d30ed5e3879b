#pragma once

// TkuWebUpdater: a non-visual component that keeps a program up to date from a web server. Its
// calls block the calling thread, which must be the GUI thread: CheckForUpdates() asks the
// server's check script whether a newer version exists, DownloadUpdates() fetches the installer
// with a progress window, verifies its code signature, starts it and asks the program to end.
// Loaded() runs both at start, CreateScript() writes the server's check script. It reports to
// the user in message boxes of its own; the signals tell a host why something failed.
//
// A host that must not block its GUI thread uses AsyncUpdater instead (async_updater.h).

#include "mixtrel/updater/dialog_options.h"
#include "mixtrel/updater/export.h"
#include "mixtrel/updater/update_settings.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

namespace mixtrel::updater {

// Whether the component checks by itself when its owner's layout has been read (Loaded()).
enum class TUpdateMode : std::uint8_t { umAuto = 0, umManual = 1 };

class MIXTREL_UPDATER_EXPORT TkuWebUpdater : public QObject {
    Q_OBJECT
public:
    // designing: true inside a form designer, where the component has no HTTP client: its check
    // and download do nothing, and Loaded() only reports a missing address.
    explicit TkuWebUpdater(QObject* owner = nullptr, bool designing = false);
    ~TkuWebUpdater() override;

    // The settings, each with a plain setter that stores it (the meaning of each is that of the
    // same field of UpdateSettings). Defaults: empty texts, umAuto, refusing older installers,
    // the default UpdateTimeouts; an empty DownloadFolder is the program's own folder.
    const QString& DownloadUrl() const;
    void SetDownloadUrl(const QString& value);
    const QString& CheckUrl() const;
    void SetCheckUrl(const QString& value);
    TUpdateMode UpdateMode() const;
    void SetUpdateMode(TUpdateMode value);
    TkuDialogOptions& DialogOptions();
    const QString& VersionNumber() const;
    void SetVersionNumber(const QString& value);
    const QString& ApplicationName() const;
    void SetApplicationName(const QString& value);
    const QString& InstallerPublisher() const;
    void SetInstallerPublisher(const QString& value);
    const QString& TrustStore() const;
    void SetTrustStore(const QString& value);
    const QString& InstallerKeys() const;
    void SetInstallerKeys(const QString& value);
    const QString& CurrentVersion() const;
    void SetCurrentVersion(const QString& value);
    bool RefuseOlderInstallers() const;
    void SetRefuseOlderInstallers(bool value);
    const UpdateTimeouts& Timeouts() const;
    void SetTimeouts(const UpdateTimeouts& timeouts);
    const QString& DownloadFolder() const;
    void SetDownloadFolder(const QString& value);

    // Whether an update run is wanted: set by Loaded(), cleared when a check finds nothing or a
    // download ends.
    bool Active() const;
    // The User-Agent of the next request: "Undefined Application" until a check or download
    // copies ApplicationName in; empty inside a designer.
    QString UserAgent() const;

    // Whether the system has a network connection configured; no server is contacted.
    bool IsInternetConnected() const;
    // Asks the server whether an update exists, showing "Checking for updates..." meanwhile;
    // true when one does. A failure, no network connection included, is shown in a box (and told
    // by checkFailed) and counts as none. Escape ends the check without a box. Raises for a
    // picture that cannot be loaded, and std::invalid_argument for an ApplicationName with a line
    // break (no valid User-Agent). Called while a check or a download of the component runs, it
    // returns false at once.
    bool CheckForUpdates();
    // Downloads the installer into DownloadFolder (empty: the program's folder) with a progress
    // window, verifies it and, if it passes, hands it to the desktop's opener and, once the opener
    // has taken it, asks the application to quit. Every other outcome, an opener that is missing
    // or fails included, is shown in a box, told by a signal, and removes the file. Escape ends
    // the download
    // without a box. Raises as CheckForUpdates() does; does nothing while one of them runs.
    void DownloadUpdates();
    // Writes the server's check script for VersionNumber into the program's folder: "PHP"
    // writes checkUpdates.php, "ASP" checkUpdates.asp, anything else nothing. A version of
    // anything but digits and dots writes nothing and says why in the error box.
    void CreateScript(const QString& Lang);

    // Load hook: call once the owner's settings are in place. In umAuto it checks and, when an
    // update exists, downloads and hands over, all before it returns.
    void Loaded();

signals:
    // A check failed; why, in the component's words. The user has been shown a box.
    void checkFailed(const QString& reason);
    // A download failed; why. The user has been shown a box.
    void downloadFailed(const QString& reason);
    // A downloaded installer was not started; why, such as the verifier's reason. The user has
    // been shown a box, and the file has been removed.
    void installerRefused(const QString& reason);

private:
    friend struct DesktopSeam; // the program's own desktop, for it and its tests; not installed
    void SetActive(bool Value);
    void HttpWorkBegin(std::int64_t AWorkCountMax);
    void HttpWork(std::int64_t AWorkCount);

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace mixtrel::updater
