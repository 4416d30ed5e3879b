#pragma once

// UpdateDialog: a ready-made window that offers an update, for hosts that do not build their
// own. It shows the version, the release notes (read-only, plain text) and the download size,
// and asks with three buttons: Install, Remind me later, Skip this version. Escape and closing
// the window mean "Remind me later". Every control has an accessible name, and every text goes
// through Qt's translation system (context mixtrel::updater::UpdateDialog; see translation.h).
//
//   UpdateDialog::offerUpdates(updater, window);   // every offer of `updater`, in a dialog
//   connect(&updater, &AsyncUpdater::readyToInstall, window, [&] {
//       if (updater.install())
//           window->close();                       // the installer takes over
//   });

#include "mixtrel/updater/async_updater.h"
#include "mixtrel/updater/export.h"

#include <QDialog>
#include <QMetaObject>

#include <chrono>
#include <memory>

namespace mixtrel::updater {

class MIXTREL_UPDATER_EXPORT UpdateDialog : public QDialog {
    Q_OBJECT
public:
    enum class Choice {
        Install,
        RemindLater, // also Escape, and closing the window
        SkipVersion,
    };
    Q_ENUM(Choice)

    // The dialog for `offer`. Without a version (a check script's offer) it has no "Skip this
    // version"; without notes or a size it leaves them out.
    explicit UpdateDialog(const UpdateOffer& offer, QWidget* parent = nullptr);
    ~UpdateDialog() override;

    const UpdateOffer& offer() const;
    // What the user chose; RemindLater until the dialog has been answered.
    Choice choice() const;

    // Shows the dialog modally and returns the user's choice.
    static Choice ask(const UpdateOffer& offer, QWidget* parent = nullptr);

    // From now on, every updateAvailable() of `updater` opens an UpdateDialog over `parent`
    // (without blocking; one at a time: an offer that comes while one is open is not shown again)
    // and carries out the choice: Install calls downloadUpdate() (once a running check has ended,
    // if one runs, and only if the offer still stands: after a check that found the program up to
    // date nothing is downloaded, and a newer version it found is shown first), Remind me later
    // calls remindLater(remindPeriod), Skip this version calls skipVersion() with the offer's
    // version. What follows the download (readyToInstall(), then
    // install() and quitting) stays the host's. No dialog opens while the updater is not Idle.
    // Disconnect the connection returned to stop; it also ends with the updater or `parent`.
    static QMetaObject::Connection offerUpdates(AsyncUpdater& updater, QWidget* parent = nullptr,
                                                std::chrono::milliseconds remindPeriod = std::chrono::hours(24));

signals:
    // Told once, when the dialog closes.
    void chosen(mixtrel::updater::UpdateDialog::Choice choice);

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();
    void answer(Choice choice);

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace mixtrel::updater
