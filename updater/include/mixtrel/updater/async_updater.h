#pragma once

// AsyncUpdater: the updater for hosts whose GUI thread must never wait. Each call returns at
// once (install() once the desktop's opener has answered, at most 10 s); the check and the
// download run on a worker thread of the updater's own, and every
// outcome comes back as a signal, emitted on the thread the AsyncUpdater lives in (normally the
// GUI thread) from its event loop, never from inside a call and never from the worker (only
// stateChanged() comes at once, from the call that changes the state). It shows no message
// boxes: what the user sees is the host's to decide, with the built-in progress window as an
// option.
//
//   check:    checkForUpdates() -> updateAvailable() | offerSuppressed() | upToDate()
//                                  | checkFailed(reason) | cancelled()
//   download: downloadUpdate()  -> downloadProgress(received, total)...
//                               -> readyToInstall(path) | downloadFailed(reason)
//                                  | installerRefused(reason) | cancelled()
//   then:     install() hands the verified installer to the desktop's opener and says whether it
//             took it; quitting the program, so that the installer can replace it, is the
//             host's to do (or not).
//
// With no downloadFolder in the settings the installer goes to the user's own cache folder
// (~/.cache/<organization>/<application>/updates, made open to the user alone), never beside the
// program, which its user may not be able to write.
//
// A slot may call any of its methods, or destroy it (delete or deleteLater), from any of its
// signals. What it was about to say after a delete is dropped; a cancel() or install() from
// stateChanged(ReadyToInstall) means no readyToInstall() follows; and an outcome is told as that
// of the operation it ends, even when a slot of stateChanged(Idle) has started the next one.

#include "mixtrel/updater/export.h"
#include "mixtrel/updater/update_settings.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

class QSettings;

namespace mixtrel::updater {

// What a check found. From a signed feed every field is the feed's; from a check script only
// that an update exists, so url is downloadUrl and the rest stays empty.
struct UpdateOffer {
    QString version; // dotted digits, such as "2.5.0"
    QString notes; // the release notes, plain text
    qint64 size = 0; // the installer's size in bytes
    QString url; // where the installer is downloaded from
    QDateTime published; // when the feed was signed, in UTC
};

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

    // The offer of the last check that found one, told by updateAvailable() or offerSuppressed();
    // empty (no url) once a check finds the program up to date. A check that fails or is
    // cancelled leaves it, so that an offer on screen can still be installed.
    const UpdateOffer& offer() const;

    // Where the updater keeps what must outlast a run: the host's own QSettings, which it owns and
    // which must live on the updater's thread. The updater keeps a guarded pointer, so a store
    // that goes away is simply no longer used. Null, the default: everything is kept for the
    // updater's own life only, and nothing is written anywhere. The keys, in the store's current
    // group:
    //   mixtrel-updater/lastCheck          when the last check that got an answer started (UTC, ISO 8601)
    //   mixtrel-updater/skippedVersion     the version skipVersion() named
    //   mixtrel-updater/remindUntil        until when remindLater() holds offers back (UTC, ISO 8601)
    //   mixtrel-updater/acceptedVersion    the version of the feed accepted last
    //   mixtrel-updater/acceptedPublished  its publication time, as the feed gives it
    QSettings* store() const;
    void setStore(QSettings* store);

    // Checks in the background: once startScheduledChecks() has been called, a check starts
    // whenever `interval` has passed since the last check that got an answer (up to date, or an
    // offer) started, one of an earlier run that the store remembers included, provided the
    // updater is Idle then; while it is not, the check waits another interval. A check that got
    // no answer (offline, a failure, a refused feed, a cancel) does not count: the next comes an
    // hour after it started, or after the interval if that is shorter. 0, the default, checks
    // nothing by itself.
    // The outcomes are those of checkForUpdates(). Takes effect at once.
    std::chrono::milliseconds checkInterval() const;
    void setCheckInterval(std::chrono::milliseconds interval);
    bool scheduledChecksRunning() const;

    // "Skip this version": checks that find exactly this version (2.5 and 2.5.0 are the same)
    // say offerSuppressed() instead of updateAvailable(); any other version is offered as
    // before. Empty skips none. Kept in the store.
    void skipVersion(const QString& version);
    QString skippedVersion() const;
    // "Remind me later": for `period` from now, checks that find an update say offerSuppressed()
    // instead of updateAvailable(). 0 ends a reminder period. Kept in the store.
    void remindLater(std::chrono::milliseconds period);
    // The end of the reminder period; invalid when none was asked for.
    QDateTime remindUntil() const;

public slots:
    // Starts a check; false (and nothing starts) unless Idle. With a feedUrl, the check reads
    // the signed feed and takes it only when every rule of the feed holds (its signature under a
    // pinned key, the product, its times against the desktop's clock, newer than the running
    // version and not older than the feed accepted last); otherwise checkFailed() says which rule
    // failed, by the refusal's name in parentheses, such as "(Expired)". An accepted feed is
    // remembered (see setStore()) whether it is offered or suppressed.
    bool checkForUpdates();
    // Starts downloading and verifying the installer; false unless Idle, and with a feedUrl also
    // unless the last check accepted a feed. With a feed the installer comes from the feed's
    // address and must have its size and SHA-256 before its signature is judged: both must
    // hold, else installerRefused().
    bool downloadUpdate();
    // Ends the running check or download, or drops the installer that waits; the partial or
    // waiting file is removed and cancelled() follows. Does nothing when Idle.
    void cancel();
    // Starts and stops the checks of checkInterval(). The first comes at once, from the event
    // loop, when the interval has passed since the last check or no check is known; stopping
    // leaves a running check alone.
    void startScheduledChecks();
    void stopScheduledChecks();
    // Hands the waiting installer to the desktop's opener, provided its path still leads to the
    // very file that was verified, and waits for the opener's answer; true when it took the
    // installer: it started and, if it ended within 10 s, ended well. Otherwise (the file was
    // replaced, no opener, an opener that failed) installerRefused(reason) follows and the file
    // is removed. False as well when no installer waits. stateChanged(Idle) comes once the
    // installer has been handed over or removed.
    bool install();

signals:
    void stateChanged(mixtrel::updater::AsyncUpdater::State state);
    void updateAvailable();
    // A check found an update that skipVersion() or remindLater() holds back; offer() has it.
    void offerSuppressed();
    void upToDate();
    void checkFailed(const QString& reason);
    // total is the announced length, 0 when the server announces none.
    void downloadProgress(qint64 received, qint64 total);
    void downloadFailed(const QString& reason);
    // The installer arrived but was not trusted, or the desktop's opener did not take it; why
    // (the verifier's or the opener's reason). Removed.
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
