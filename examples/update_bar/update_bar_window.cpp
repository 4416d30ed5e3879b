/*
 * Leads the updater from check to install in one window, by one of two routes the constructor
 * picks by whether a feed URL is set. Without one, the bar offers the update, its button starts
 * the download, and askToInstall asks before the installer runs. With one, UpdateDialog makes the
 * offer and the bar reports, until a failed download brings its button back. Signals of updater_
 * drive both routes, so they are connected before the first check is started.
 */
#include "update_bar_window.h"

#include <mixtrel/updater/update_dialog.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include <chrono>

using mixtrel::updater::AsyncUpdater;
using mixtrel::updater::UpdateDialog;

UpdateBarWindow::UpdateBarWindow(const mixtrel::updater::UpdateSettings& settings, QSettings* store, QWidget* parent)
    : QWidget(parent)
    , updater_(settings)
    , bar_(new QWidget(this))
    , barText_(new QLabel(bar_))
    , download_(new QPushButton(tr("Download"), bar_))
    , progress_(new QProgressBar(bar_))
{
    setWindowTitle(tr("Update bar example"));
    bar_->setObjectName(QStringLiteral("updateBar"));
    download_->setObjectName(QStringLiteral("download"));
    progress_->setObjectName(QStringLiteral("progress"));
    auto* barLayout = new QHBoxLayout(bar_);
    barLayout->addWidget(barText_, 1);
    barLayout->addWidget(progress_);
    barLayout->addWidget(download_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(bar_);
    layout->addWidget(new QTextEdit(tr("The program's own work goes on here while it looks for updates."), this));
    bar_->hide();
    progress_->hide();
    resize(520, 320);

    const bool fromFeed = !settings.feedUrl.isEmpty();
    if (!fromFeed)
        connect(&updater_, &AsyncUpdater::updateAvailable, this,
                [this] { showBar(tr("A new version is available."), true); });
    // Connected on both routes, since a failed download shows the button again. It is disabled
    // only once downloadUpdate has returned true, so otherwise it can be clicked again.
    connect(download_, &QPushButton::clicked, this, [this] {
        if (updater_.downloadUpdate()) {
            download_->setEnabled(false);
            progress_->show();
        }
    });
    connect(&updater_, &AsyncUpdater::downloadProgress, this, [this](qint64 received, qint64 total) {
        progress_->setRange(0, total > 0 ? 1000 : 0); // a busy bar when no length is known
        // Byte counts can exceed the int that QProgressBar takes, so progress is scaled to 1000:
        // 3,000,000 of 12,000,000 bytes gives 250.
        if (total > 0)
            progress_->setValue(static_cast<int>(received * 1000 / total));
    });
    if (fromFeed) {
        // The user chose Install in the dialog already: a verified installer is handed over.
        connect(&updater_, &AsyncUpdater::stateChanged, this, [this](AsyncUpdater::State state) {
            if (state == AsyncUpdater::State::Downloading) {
                // showBar hides the progress bar, so show() has to follow it.
                showBar(tr("Downloading version %1...").arg(updater_.offer().version), false);
                progress_->show();
            }
        });
        connect(&updater_, &AsyncUpdater::readyToInstall, this, [this] {
            if (updater_.install())
                close(); // the installer takes over; the program ends with its last window
        });
    } else {
        connect(&updater_, &AsyncUpdater::readyToInstall, this, &UpdateBarWindow::askToInstall);
    }
    // A failed download may be tried again from the bar; a refused installer gets no button.
    connect(&updater_, &AsyncUpdater::downloadFailed, this,
            [this](const QString& reason) { showBar(tr("The update could not be downloaded: %1").arg(reason), true); });
    connect(&updater_, &AsyncUpdater::installerRefused, this,
            [this](const QString& reason) { showBar(tr("The update was not trusted: %1").arg(reason), false); });
    // Up to date, the update held back, or the check failed: the program simply goes on; a real
    // one might log why.

    if (fromFeed) {
        UpdateDialog::offerUpdates(updater_, this, std::chrono::hours(24));
        // Store and interval are set before startScheduledChecks, so that the first check already
        // goes by them.
        updater_.setStore(store);
        updater_.setCheckInterval(std::chrono::hours(24));
        updater_.startScheduledChecks();
    } else {
        updater_.checkForUpdates();
    }
}

// Resets the button and the progress bar whatever came before, so a caller that wants progress
// seen must show it afterwards.
void UpdateBarWindow::showBar(const QString& text, bool offerDownload)
{
    barText_->setText(text);
    download_->setVisible(offerDownload);
    download_->setEnabled(true);
    progress_->hide();
    bar_->show();
}

void UpdateBarWindow::askToInstall()
{
    showBar(tr("The update is ready."), false);
    auto* question = new QMessageBox(QMessageBox::Question, tr("Install the update"),
                                     tr("Install the new version now? The program closes so that it can be replaced."),
                                     QMessageBox::Yes | QMessageBox::No, this);
    question->setObjectName(QStringLiteral("installQuestion"));
    question->setAttribute(Qt::WA_DeleteOnClose);
    // Yes is tested again in the second branch so that an install that did not start does not
    // cancel the update; any other answer, Escape included, does.
    connect(question, &QMessageBox::finished, this, [this](int answer) {
        if (answer == QMessageBox::Yes && updater_.install())
            close(); // the installer takes over; the program ends with its last window
        else if (answer != QMessageBox::Yes)
            updater_.cancel(); // not now: the downloaded file goes again
    });
    question->open(); // not blocking: the window stays usable
}
