#include "mixtrel/updater/web_updater.h"

#include "platform/desktop.h"
#include "updater/authenticode.h"
#include "updater/check_script.h"
#include "updater/http_client.h"
#include "updater/installer_file.h"
#include "updater/update_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWindow>
#include <QFile>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QProgressBar>

#include <limits>
#include <optional>

namespace mixtrel::updater {

using platform::Desktop;
using platform::Message;

namespace {

const QString kConnectionBroken = QStringLiteral("Internet connection is broken.");
const QString kCannotContact = QStringLiteral(
    "Cannot contact the server to check if an update exists. Please, ensure to be connected to the Internet and "
    "then retry.");

TkuFont defaultFont()
{
    return {QApplication::font(), QApplication::palette().color(QPalette::WindowText)};
}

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

enum class WindowUse { Check, Download };

// A dotted version of one to four numbers, each 0 to 65535, missing ones taken as 0 ("2.5"
// is 2.5.0.0); nullopt for anything else.
std::optional<FileVersion> dottedVersion(const QString& text)
{
    const QStringList parts = text.split(u'.');
    if (parts.size() > 4)
        return std::nullopt;
    FileVersion version{};
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString& part = parts[i];
        bool number = !part.isEmpty() && part.size() <= 5;
        for (const QChar c : part)
            number = number && c >= u'0' && c <= u'9';
        const uint value = part.toUInt();
        if (!number || value > 0xFFFF)
            return std::nullopt;
        version[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(value);
    }
    return version;
}

// The version an installer must exceed: CurrentVersion when it is set, else VersionNumber when
// it is a dotted version. Digits alone ("1002") say nothing about the four numbers.
FileVersion runningVersion(const QString& currentVersion, const QString& versionNumber)
{
    if (!currentVersion.isEmpty()) {
        if (const auto version = dottedVersion(currentVersion))
            return *version;
        throw VerificationError("the setting CurrentVersion, \"" + currentVersion.toStdString()
                                + "\", is not a dotted version such as 1.0.0.2");
    }
    if (versionNumber.contains(u'.'))
        if (const auto version = dottedVersion(versionNumber))
            return *version;
    throw VerificationError("the running program's version is unknown, so the installer may be older: set "
                            "CurrentVersion to it (such as 1.0.0.2), or give VersionNumber with its dots");
}

// The update window of one check or download: opened by the constructor, closed by the
// destructor, so it goes on every path out of the operation.
class UpdateWindow {
public:
    UpdateWindow(const TkuDialogOptions& options, WindowUse use)
    {
        frmUpdater = std::make_unique<TfrmUpdater>();
        try {
            open(options, use);
        } catch (...) {
            frmUpdater.reset();
            throw;
        }
    }
    ~UpdateWindow() { frmUpdater.reset(); }
    UpdateWindow(const UpdateWindow&) = delete;
    UpdateWindow& operator=(const UpdateWindow&) = delete;

private:
    static void open(const TkuDialogOptions& options, WindowUse use)
    {
        TfrmUpdater& window = *frmUpdater;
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
                throw std::runtime_error(QStringLiteral("Die Grafik \"%1\" kann nicht geladen werden: %2")
                                             .arg(options.Picture(), reader.errorString())
                                             .toStdString());
            window.img1->setPixmap(QPixmap::fromImage(image));
            window.img1->show();
        }
        // The caller blocks in a request right after this, so the window must be on screen and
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
};

// While a check or a download holds the GUI thread, the update window keeps being painted and
// takes Escape, which ends the transfer; input meant for any other window is dropped, so nothing
// else can be started meanwhile, and timers wait until the transfer has ended.
class TransferEvents : public QObject {
public:
    explicit TransferEvents(HttpClient& client)
        : client_(client)
    {
        QCoreApplication::instance()->installEventFilter(this);
        client_.setCancelCheck([this] { return pump(); });
    }
    ~TransferEvents() override
    {
        client_.setCancelCheck({});
        QCoreApplication::instance()->removeEventFilter(this);
    }
    TransferEvents(const TransferEvents&) = delete;
    TransferEvents& operator=(const TransferEvents&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!event->isInputEvent() && event->type() != QEvent::Close)
            return false;
        if (!inUpdateWindow(watched))
            return true;
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            escaped_ = true;
            return true;
        }
        return false;
    }

private:
    static bool inUpdateWindow(QObject* object)
    {
        if (!frmUpdater)
            return false;
        if (const auto* widget = qobject_cast<QWidget*>(object))
            return widget->window() == frmUpdater.get();
        return object == frmUpdater->windowHandle();
    }

    bool pump()
    {
        // About thirty times a second is enough to paint and to notice a key.
        if (!sincePump_.isValid() || sincePump_.elapsed() >= 30) {
            sincePump_.start();
            QCoreApplication::processEvents(QEventLoop::X11ExcludeTimers);
        }
        return escaped_;
    }

    HttpClient& client_;
    QElapsedTimer sincePump_;
    bool escaped_ = false;
};

} // namespace

TkuDialogOptions::TkuDialogOptions()
    : FDialogColor(QApplication::palette().color(QPalette::Button))
    , FlblProgressFont(defaultFont())
    , FlblTitleFont(defaultFont())
    , FlblCheckingFont(defaultFont())
{
}

void TkuDialogOptions::SetPicture(const QString& value)
{
    FPicture = value;
}
void TkuDialogOptions::SetDialogColor(const QColor& value)
{
    FDialogColor = value;
}
void TkuDialogOptions::SetProgressLabelFont(const TkuFont& value)
{
    FlblProgressFont = value;
}
void TkuDialogOptions::SetTitleLabelFont(const TkuFont& value)
{
    FlblTitleFont = value;
}
void TkuDialogOptions::SetCheckingLabelFont(const TkuFont& value)
{
    FlblCheckingFont = value;
}

TkuWebUpdater::TkuWebUpdater(Desktop& desktop, QObject* owner, bool designing)
    : QObject(owner)
    , desktop_(desktop)
    , FDialogOptions(std::make_unique<TkuDialogOptions>())
{
    if (designing)
        return;
    FIdCookie = std::make_unique<updater::CookieStore>();
    FIdHttp = std::make_unique<updater::HttpClient>(*FIdCookie);
    FIdHttp->setUserAgent(FApplicationName.isEmpty() ? std::string("Undefined Application")
                                                     : FApplicationName.toStdString());
    FIdHttp->setProgressHandlers([this](std::int64_t max) { HttpWorkBegin(max); },
                                 [this](std::int64_t count) { HttpWork(count); });
    FRunning = true;
}

TkuWebUpdater::~TkuWebUpdater()
{
    FIdHttp.reset();
    FIdCookie.reset();
}

bool TkuWebUpdater::IsInternetConnected() const
{
    return desktop_.isInternetConnected();
}

void TkuWebUpdater::showError(const QString& text)
{
    desktop_.showMessage(Message::systemError(FApplicationName, text));
}

void TkuWebUpdater::showInformation(const QString& text)
{
    desktop_.showMessage(Message::systemInformation(FApplicationName, text));
}

bool TkuWebUpdater::CheckForUpdates()
{
    bool result = false;
    if (!FRunning)
        return false;
    if (!IsInternetConnected()) {
        desktop_.showMessage(Message::errorDialog(kConnectionBroken));
        return false;
    }

    const UpdateWindow window(*FDialogOptions, WindowUse::Check);
    FIdHttp->setUserAgent(FApplicationName.toStdString());
    FIdHttp->setTimeouts({timeouts_.connect, timeouts_.stall, timeouts_.checkDeadline, {}});
    const QString digits = QString(FVersionNumber).remove(u'.');
    const std::string address = (FCheckUrl + QStringLiteral("?ver=") + digits).toStdString();
    QString body;
    try {
        const TransferEvents events(*FIdHttp);
        const std::u16string text = FIdHttp->getText(address);
        body = QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
    } catch (const HttpCancelled&) {
        // The user pressed Escape: no update now, and nothing to report.
    } catch (const HttpError&) {
        showError(kCannotContact);
    }
    frmUpdater->lblChecking->hide();
    if (body.contains(QStringLiteral("Outdated"), Qt::CaseInsensitive))
        result = true;
    else
        FActive = false;
    return result;
}

void TkuWebUpdater::DownloadUpdates()
{
    if (!FRunning)
        return;
    if (!IsInternetConnected()) {
        desktop_.showMessage(Message::errorDialog(kConnectionBroken));
        return;
    }

    const UpdateWindow window(*FDialogOptions, WindowUse::Download);
    const auto finish = [this] {
        frmUpdater->lblProgress->hide();
        frmUpdater->lblTitle->hide();
        frmUpdater->prb1->hide();
        FActive = false;
    };
    FIdHttp->setUserAgent(FApplicationName.toStdString());
    FIdHttp->setTimeouts(
        {timeouts_.connect, timeouts_.stall, timeouts_.downloadDeadline,
         {timeouts_.downloadFloorBytes, timeouts_.downloadFloorWindow}});
    const QString folder = desktop_.executableFolder();
    const QString name = QStringLiteral("update") + desktop_.now().toString(QStringLiteral("yyyyMMdd_HHmmss"))
                         + QStringLiteral(".exe");
    const QString path = folder + name;

    // Created before the request and locked while the body streams in; removed again on every
    // path that does not hand it over.
    std::optional<updater::InstallerFile> file;
    try {
        file.emplace(QFile::encodeName(folder).toStdString(), QFile::encodeName(name).toStdString());
    } catch (const updater::SharedFolderError& error) {
        showError(QStringLiteral("The update was not downloaded: other accounts can change the folder %1 (%2), so "
                                 "they could swap the installer before it starts.")
                      .arg(QFile::decodeName(error.folder().c_str()), QString::fromLocal8Bit(error.what())));
        finish();
        return;
    } catch (const updater::InstallerFileError& error) {
        showError(
            QStringLiteral("The update cannot be saved as %1: %2").arg(path, QString::fromLocal8Bit(error.what())));
        finish();
        return;
    }

    try {
        const TransferEvents events(*FIdHttp);
        FileSink sink(file->descriptor(), kMaxInstallerSize);
        FIdHttp->get(FDownloadUrl.toStdString(), sink);
    } catch (const HttpCancelled&) {
        file.reset(); // the user pressed Escape: the partial file goes, and nothing to report
        finish();
        return;
    } catch (const HttpError&) {
        file.reset();
        showError(QStringLiteral("File not found!"));
        finish();
        return;
    }

    showInformation(QStringLiteral("All files have been downloaded successfully."));
    // Verified through the descriptor that wrote it, then started only if its name still leads
    // to that very file: nothing another process puts at the name in the meantime is started.
    QString refusal;
    try {
        verifyInstaller(file->descriptor());
        file->makeReadOnly();
        if (!file->isStillAtItsPath())
            refusal = QStringLiteral("the file at %1 was replaced after it had been verified").arg(path);
    } catch (const VerificationError& error) {
        refusal = QString::fromStdString(error.what());
    } catch (const InstallerFileError& error) {
        refusal = QString::fromStdString(error.what());
    }
    if (!refusal.isEmpty()) {
        emit installerRefused(refusal);
        file.reset();
        showError(QStringLiteral("The downloaded update could not be verified and has been removed. "
                                 "Nothing was installed."));
        finish();
        return;
    }

    file->keep();
    desktop_.openDocument(path);
    desktop_.requestQuit(); // posted: the window still closes below
    finish();
}

void TkuWebUpdater::verifyInstaller(int fd) const
{
    if (FInstallerPublisher.isEmpty())
        throw updater::VerificationError("no publisher is configured");
    updater::InstallerVerifier::Options options;
    options.keyPins = updater::parseKeyPins(FInstallerKeys.toStdString());
    if (FRefuseOlderInstallers)
        options.newerThan = runningVersion(FCurrentVersion, FVersionNumber);
    const updater::InstallerVerifier verifier(FTrustStore.toStdString(), std::move(options));
    verifier.verify(fd, FInstallerPublisher.toStdString());
}

void TkuWebUpdater::Loaded()
{
    if (FUpdateMode == TUpdateMode::umAuto)
        SetActive(true);
}

void TkuWebUpdater::SetActive(bool Value)
{
    if (!FRunning) {
        if (FCheckUrl.isEmpty())
            showError(QStringLiteral("CheckUrl property cannot be empty."));
        else if (FDownloadUrl.isEmpty())
            showError(QStringLiteral("DownloadUrl property cannot be empty."));
        return;
    }
    if (FCheckUrl.isEmpty() || FDownloadUrl.isEmpty())
        return;
    FActive = Value;
    if (FActive && FUpdateMode == TUpdateMode::umAuto && CheckForUpdates())
        DownloadUpdates();
}

void TkuWebUpdater::HttpWorkBegin(std::int64_t AWorkCountMax)
{
    if (!frmUpdater)
        return;
    workCountMax_ = AWorkCountMax;
    QProgressBar* bar = frmUpdater->prb1;
    if (AWorkCountMax > 0) {
        bar->setMaximum(barValue(AWorkCountMax, AWorkCountMax));
    } else {
        // Unknown length: a bar of range 0..0 would turn into Qt's busy indicator; this one
        // simply shows no progress (HttpWork leaves it alone).
        bar->setRange(0, 1);
        bar->reset();
    }
}

void TkuWebUpdater::HttpWork(std::int64_t AWorkCount)
{
    if (!frmUpdater)
        return;
    QProgressBar* bar = frmUpdater->prb1;
    if (workCountMax_ > 0)
        bar->setValue(barValue(AWorkCount, workCountMax_));
    bar->repaint();
    QLabel* label = frmUpdater->lblProgress;
    label->setText(QStringLiteral("%1 of %2 bytes").arg(AWorkCount).arg(workCountMax_));
    label->adjustSize();
    label->repaint();
}

void TkuWebUpdater::CreateScript(const QString& Lang)
{
    const std::optional<updater::ScriptLanguage> language = updater::scriptLanguage(Lang.toStdString());
    if (!language)
        return;
    const QString folder = desktop_.executableFolder();
    const QString name = QString::fromStdString(updater::scriptFileName(*language));
    try {
        updater::writeCheckScript(QFile::encodeName(folder + name).toStdString(), *language,
                                  FVersionNumber.toStdString());
    } catch (const std::exception&) {
        showError(QString::fromUtf8(updater::kScriptFailedText));
        return;
    }
    showInformation(QString::fromStdString(updater::scriptCreatedText(*language, folder.toStdString())));
}

} // namespace mixtrel::updater
