#pragma once

#include <QWidget>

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

// The window of the running check or download; empty whenever none runs.
extern std::unique_ptr<TfrmUpdater> frmUpdater;

} // namespace mixtrel::updater
