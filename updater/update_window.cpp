#include "updater/update_window.h"

#include "platform/fonts.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QScreen>
#include <QWindow>

#include <limits>
#include <stdexcept>

namespace mixtrel::updater {

using platform::pixelFont;

std::unique_ptr<TfrmUpdater> frmUpdater;

namespace {

void wear(QLabel* label, const TkuFont& font)
{
    label->setFont(font.font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, font.color);
    label->setPalette(palette);
    // The program's style sheet would otherwise paint over the colour the host chose.
    label->setStyleSheet(QStringLiteral("color: %1;").arg(font.color.name(QColor::HexArgb)));
    label->adjustSize();
    label->show();
}

// The bar's range is a signed 32-bit value: while the maximum fits, the bar takes the low 32 bits
// of a count as they are; a larger transfer is scaled down together with its maximum.
int barValue(std::int64_t value, std::int64_t max)
{
    int shift = 0;
    while ((max >> shift) > std::numeric_limits<int>::max())
        ++shift;
    return static_cast<int>(static_cast<std::uint32_t>(value >> shift));
}

} // namespace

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
    lblProgress = new QLabel(tr("Percentage"), this);
    img1 = new QLabel(this);
    lblTitle = new QLabel(tr("Please, wait while downloading updates..."), this);
    lblChecking = new QLabel(tr("Checking for updates..."), this);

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

void openUpdateWindow(TfrmUpdater& window, const TkuDialogOptions& options, WindowUse use)
{
    if (use == WindowUse::Check) {
        wear(window.lblChecking, options.CheckingLabelFont());
    } else {
        wear(window.lblProgress, options.ProgressLabelFont());
        wear(window.lblTitle, options.TitleLabelFont());
        window.prb1->show();
    }
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, options.DialogColor());
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    window.setStyleSheet(
        QStringLiteral("#frmUpdater { background-color: %1; }").arg(options.DialogColor().name(QColor::HexArgb)));
    if (options.Picture().isEmpty()) {
        window.img1->clear();
        window.img1->hide();
    } else {
        QImageReader reader(options.Picture());
        const QImage image = reader.read();
        if (image.isNull())
            throw std::runtime_error(TfrmUpdater::tr("The picture \"%1\" cannot be loaded: %2")
                                         .arg(options.Picture(), reader.errorString())
                                         .toStdString());
        window.img1->setPixmap(QPixmap::fromImage(image));
        window.img1->show();
    }
    // The caller may block in a request right after this, so the window must be on screen and
    // painted now: wait (briefly) until the window system shows it, then paint.
    window.show();
    QElapsedTimer waited;
    waited.start();
    while (window.windowHandle() != nullptr && !window.windowHandle()->isExposed() && waited.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
    // It takes the keyboard, so that Escape can end the transfer.
    window.activateWindow();
    window.setFocus(Qt::ActiveWindowFocusReason);
    window.repaint();
}

void beginTransfer(TfrmUpdater& window, std::int64_t total)
{
    QProgressBar* bar = window.prb1;
    if (total > 0) {
        bar->setMaximum(barValue(total, total));
    } else {
        // Unknown length: a bar of range 0..0 would turn into Qt's busy indicator; this one
        // simply shows no progress (showTransfer leaves it alone).
        bar->setRange(0, 1);
        bar->reset();
    }
}

void showTransfer(TfrmUpdater& window, std::int64_t received, std::int64_t total)
{
    QProgressBar* bar = window.prb1;
    if (total > 0)
        bar->setValue(barValue(received, total));
    bar->repaint();
    QLabel* label = window.lblProgress;
    label->setText(TfrmUpdater::tr("%1 of %2 bytes").arg(received).arg(total));
    label->adjustSize();
    label->repaint();
}

} // namespace mixtrel::updater
