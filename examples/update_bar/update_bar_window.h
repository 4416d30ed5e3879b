#pragma once

// The window of a program that keeps itself up to date with the updater's asynchronous front.
// It checks in the background as it opens; when an update exists, a bar at its top offers to
// download it, shows the progress, then asks before it installs. Nothing of this holds the
// window: the user may go on working all the while.

#include <mixtrel/updater/async_updater.h>

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

class UpdateBarWindow : public QWidget {
    Q_OBJECT
public:
    explicit UpdateBarWindow(const mixtrel::updater::UpdateSettings& settings, QWidget* parent = nullptr);

private:
    void showBar(const QString& text, bool offerDownload);
    void askToInstall();

    mixtrel::updater::AsyncUpdater updater_;
    QWidget* bar_;
    QLabel* barText_;
    QPushButton* download_;
    QProgressBar* progress_;
};
