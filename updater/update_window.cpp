#include "updater/update_window.h"

#include "platform/fonts.h"

#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>

namespace mixtrel::updater {

using platform::pixelFont;

std::unique_ptr<TfrmUpdater> frmUpdater;

TfrmUpdater::TfrmUpdater()
    : QWidget(nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("frmUpdater"));
    setFocusPolicy(Qt::StrongFocus); // for Escape, which ends the running check or download
    setFixedSize(311, 122);
    setFont(pixelFont(QStringLiteral("MS Sans Serif"), 11));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }

    prb1 = new QProgressBar(this);
    lblProgress = new QLabel(QStringLiteral("Percentage"), this);
    img1 = new QLabel(this);
    lblTitle = new QLabel(QStringLiteral("Please, wait while downloading updates..."), this);
    lblChecking = new QLabel(QStringLiteral("Checking for updates..."), this);

    img1->setGeometry(0, 0, 311, 122);
    img1->setScaledContents(false);
    img1->setAlignment(Qt::AlignLeft | Qt::AlignTop); // drawn from its top-left corner, cut at right and bottom
    img1->lower();
    lblTitle->setGeometry(33, 16, 246, 16);
    lblTitle->setFont(pixelFont(QStringLiteral("MS Sans Serif"), 13));
    lblProgress->setGeometry(37, 44, 55, 13);
    lblChecking->setGeometry(88, 53, 135, 16);
    lblChecking->setFont(pixelFont(QStringLiteral("MS Sans Serif"), 13));
    QPalette black = lblChecking->palette();
    black.setColor(QPalette::WindowText, Qt::black);
    lblChecking->setPalette(black);
    for (QLabel* label : {lblTitle, lblProgress, lblChecking}) {
        label->setAttribute(Qt::WA_TranslucentBackground);
        label->setAutoFillBackground(false);
        label->hide();
    }

    prb1->setGeometry(37, 64, 236, 17);
    prb1->setRange(0, 100);
    prb1->setValue(0);
    prb1->setTextVisible(false); // a smooth, continuous bar
    prb1->hide();
}

} // namespace mixtrel::updater
