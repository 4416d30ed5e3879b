#pragma once

// The window of a program that keeps itself up to date with the updater's asynchronous front.
// Nothing of this holds the window: the user may go on working all the while.
//
// From a check script, it checks in the background as it opens; when an update exists, a bar at
// its top offers to download it, shows the progress, then asks before it installs.
//
// From a signed feed, it checks once a day (at once when the last check is a day old, as the
// store remembers) and offers each update in the updater's ready-made dialog, with the release
// notes: Install downloads it with progress in the bar and hands it over once it is verified;
// Remind me later and Skip this version are kept in the store.

#include <mixtrel/updater/async_updater.h>

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QSettings;

class UpdateBarWindow : public QWidget {
    Q_OBJECT
public:
    // `store` (may be null) keeps the updater's memory between runs; it must outlive the window.
    explicit UpdateBarWindow(const mixtrel::updater::UpdateSettings& settings, QSettings* store = nullptr,
                             QWidget* parent = nullptr);

private:
    void showBar(const QString& text, bool offerDownload);
    void askToInstall();

    mixtrel::updater::AsyncUpdater updater_;
    QWidget* bar_;
    QLabel* barText_;
    QPushButton* download_;
    QProgressBar* progress_;
};
