#pragma once

// AsyncUpdater: the updater for hosts whose GUI thread must never wait. Each call returns at
// once; the check and the download run on a worker thread of the updater's own, and every
// outcome comes back as a signal, emitted on the thread the AsyncUpdater lives in (normally the
// GUI thread) from its event loop, never from inside a call and never from the worker (only
// stateChanged() comes at once, from the call that changes the state). It shows no message
// boxes: what the user sees is the host's to decide, with the built-in progress window as an
// option.
//
//   check:    checkForUpdates() -> updateAvailable() | upToDate() | checkFailed(reason) | cancelled()
//   download: downloadUpdate()  -> downloadProgress(received, total)...
//                               -> readyToInstall(path) | downloadFailed(reason)
//                                  | installerRefused(reason) | cancelled()
//   then:     install() hands the verified installer to the desktop's opener; quitting the
//             program, so that the installer can replace it, is the host's to do (or not).
//
// A slot may call any of its methods, or destroy it (delete or deleteLater), from any of its
// signals. What it was about to say after a delete is dropped; a cancel() or install() from
// stateChanged(ReadyToInstall) means no readyToInstall() follows; and an outcome is told as that
// of the operation it ends, even when a slot of stateChanged(Idle) has started the next one.

#include "mixtrel/updater/export.h"
#include "mixtrel/updater/update_settings.h"

#include <QObject>
#include <QString>

#include <memory>

namespace mixtrel::updater {

class MIXTREL_UPDATER_EXPORT AsyncUpdater : public QObject {
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(bool progressWindowShown READ progressWindowShown WRITE setProgressWindowShown)
public:
    enum class State {
        Idle, // nothing runs; a check or a download may start
        Checking,
        Downloading, // and verifying
        ReadyToInstall, // a verified installer waits for install() or cancel()
    };
    Q_ENUM(State)

    explicit AsyncUpdater(UpdateSettings settings, QObject* parent = nullptr);
    // Ends what runs as cancel() does and waits for the worker: about a second while it
    // transfers, as long as the verification takes once it verifies (a large installer's hash);
    // an installer not handed over is removed.
    ~AsyncUpdater() override;

    const UpdateSettings& settings() const;
    // Takes effect with the next check or download.
    void setSettings(const UpdateSettings& settings);

    State state() const;

    // The built-in update window during a check or a download: "Checking for updates...", then
    // a title, a bar and a byte count; Escape on it cancels. Off by default.
    bool progressWindowShown() const;
    void setProgressWindowShown(bool shown);

public slots:
    // Starts a check; false (and nothing starts) unless Idle.
    bool checkForUpdates();
    // Starts downloading and verifying the installer; false unless Idle.
    bool downloadUpdate();
    // Ends the running check or download, or drops the installer that waits; the partial or
    // waiting file is removed and cancelled() follows. Does nothing when Idle.
    void cancel();
    // Hands the waiting installer to the desktop's opener, provided its path still leads to the
    // very file that was verified; true when it was handed over. Otherwise installerRefused()
    // follows and the file is removed. False as well when no installer waits. stateChanged(Idle)
    // comes once the installer has been handed over or removed.
    bool install();

signals:
    void stateChanged(mixtrel::updater::AsyncUpdater::State state);
    void updateAvailable();
    void upToDate();
    void checkFailed(const QString& reason);
    // total is the announced length, 0 when the server announces none.
    void downloadProgress(qint64 received, qint64 total);
    void downloadFailed(const QString& reason);
    // The installer arrived but was not trusted; why (the verifier's reason). Removed.
    void installerRefused(const QString& reason);
    // A verified installer waits at installerPath for install().
    void readyToInstall(const QString& installerPath);
    void cancelled();

private:
    friend struct DesktopSeam; // the program's own desktop, for its tests; not installed
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace mixtrel::updater
