#pragma once

#include "mixtrel/updater/dialog_options.h"

#include <QWidget>

#include <cstdint>
#include <memory>

class QLabel;
class QProgressBar;

namespace mixtrel::updater {

// The updater's small progress window: "Checking for updates..." during a check; a title, a bar
// and a byte count during a download. It has no caption buttons; Escape ends the check or the
// download it shows.
class TfrmUpdater : public QWidget {
    Q_OBJECT
public:
    TfrmUpdater();

    QProgressBar* prb1;
    QLabel* lblProgress;
    QLabel* img1;
    QLabel* lblTitle;
    QLabel* lblChecking;
};

// The window of the running check or download of the TkuWebUpdater; empty whenever none runs.
extern std::unique_ptr<TfrmUpdater> frmUpdater;

enum class WindowUse { Check, Download };

// Reveals what a check or a download shows, dressed as the options say (fonts, colour, picture),
// then shows the window with the keyboard focus and paints it at once: the caller may block
// right after. Throws std::runtime_error for a picture that cannot be loaded, naming it and the
// reason Qt's image reader gives, in the installed language (UTF-8).
void openUpdateWindow(TfrmUpdater& window, const TkuDialogOptions& options, WindowUse use);

// A transfer of an announced `total` bytes (0: unknown) begins: the bar's range.
void beginTransfer(TfrmUpdater& window, std::int64_t total);

// `received` bytes of `total` have arrived: the bar, and the label "N of M bytes"; both are
// painted at once.
void showTransfer(TfrmUpdater& window, std::int64_t received, std::int64_t total);

} // namespace mixtrel::updater
