#include "mixtrel/updater/web_updater.h"

#include "platform/desktop.h"
#include "updater/check_script.h"
#include "updater/desktop_seam.h"
#include "updater/http_client.h"
#include "updater/update_core.h"
#include "updater/update_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QScopeGuard>
#include <QWindow>

#include <optional>
#include <stdexcept>
#include <variant>

namespace mixtrel::updater {

using platform::Desktop;
using platform::Message;

namespace {

enum class Operation { Check, Download };

// The update window of one check or download: opened by the constructor, closed by the
// destructor, so it goes on every path out of the operation.
class UpdateWindow {
public:
    UpdateWindow(const TkuDialogOptions& options, WindowUse use)
    {
        frmUpdater = std::make_unique<TfrmUpdater>();
        try {
            openUpdateWindow(*frmUpdater, options, use);
        } catch (...) {
            frmUpdater.reset();
            throw;
        }
    }
    ~UpdateWindow() { frmUpdater.reset(); }
    UpdateWindow(const UpdateWindow&) = delete;
    UpdateWindow& operator=(const UpdateWindow&) = delete;
};

// While a check or a download holds the GUI thread, the update window keeps being painted and
// Escape ends the transfer; other input meant for any other window is dropped, and timers wait
// until the transfer has ended. What still comes (a queued call, say) cannot start a second
// check or download: the component refuses to be entered twice.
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
        // Escape ends the transfer whichever of the program's windows has the keyboard.
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            escaped_ = true;
            return true;
        }
        return !inUpdateWindow(watched);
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

// The component's fields, in the order the original declared them, and what it adds.
struct TkuWebUpdater::Private {
    Desktop ownDesktop;
    Desktop* desktop = &ownDesktop; // or the program's own (DesktopSeam)
    TUpdateMode FUpdateMode = TUpdateMode::umAuto;
    std::unique_ptr<CookieStore> FIdCookie; // before the client, which uses it until it goes
    std::unique_ptr<HttpClient> FIdHttp;
    bool FActive = false;
    UpdateSettings settings; // FDownloadUrl, FCheckUrl, FVersionNumber, FApplicationName and the rest
    bool FRunning = false;
    std::unique_ptr<TkuDialogOptions> FDialogOptions = std::make_unique<TkuDialogOptions>();
    std::int64_t workCountMax = 0;
    bool busy = false; // a check or a download runs, and handles events meanwhile

    // Without a designer: the HTTP client and its cookie store, progress told to the window.
    void construct(TkuWebUpdater& q, bool designing)
    {
        if (designing)
            return;
        FIdCookie = std::make_unique<CookieStore>();
        FIdHttp = std::make_unique<HttpClient>(*FIdCookie);
        FIdHttp->setUserAgent(settings.applicationName.isEmpty() ? std::string("Undefined Application")
                                                                 : settings.applicationName.toStdString());
        FIdHttp->setProgressHandlers([&q](std::int64_t max) { q.HttpWorkBegin(max); },
                                     [&q](std::int64_t count) { q.HttpWork(count); });
        FRunning = true;
    }

    void showError(const QString& text)
    {
        desktop->showMessage(Message::systemError(settings.applicationName, text));
    }
    void showInformation(const QString& text)
    {
        desktop->showMessage(Message::systemInformation(settings.applicationName, text));
    }

    // The component's box for a failure of the update path, then the signal that tells the host
    // why. A transfer's box is the component's own words, the folder's says what the failure
    // says; the reason is the failure's, whatever the box showed.
    void tell(TkuWebUpdater& q, const UpdateFailure& failure, Operation operation)
    {
        using Kind = UpdateFailure::Kind;
        switch (failure.kind) {
        case Kind::NotConnected:
            desktop->showMessage(Message::errorDialog(failure.reason));
            break;
        case Kind::Transfer:
            showError(operation == Operation::Check
                          ? TkuWebUpdater::tr("Cannot contact the server to check if an update exists. Please, "
                                              "ensure to be connected to the Internet and then retry.")
                          : TkuWebUpdater::tr("File not found!"));
            break;
        case Kind::SharedFolder:
        case Kind::CannotSave:
        case Kind::FeedRefused: // the component reads no feed; told as any other failure
        case Kind::Other:
            showError(failure.reason);
            break;
        case Kind::Refused:
            showError(TkuWebUpdater::tr(
                "The downloaded update could not be verified and has been removed. Nothing was installed."));
            emit q.installerRefused(failure.reason);
            return;
        case Kind::NotOpened:
            showError(failure.reason);
            emit q.installerRefused(failure.reason);
            return;
        }
        if (operation == Operation::Check)
            emit q.checkFailed(failure.reason);
        else
            emit q.downloadFailed(failure.reason);
    }
};

TkuWebUpdater::TkuWebUpdater(QObject* owner, bool designing)
    : QObject(owner)
    , d(std::make_unique<Private>())
{
    d->construct(*this, designing);
}

void DesktopSeam::use(TkuWebUpdater& updater, Desktop& desktop)
{
    updater.d->desktop = &desktop;
}

TkuWebUpdater::~TkuWebUpdater() = default;

const QString& TkuWebUpdater::DownloadUrl() const
{
    return d->settings.downloadUrl;
}
void TkuWebUpdater::SetDownloadUrl(const QString& value)
{
    d->settings.downloadUrl = value;
}
const QString& TkuWebUpdater::CheckUrl() const
{
    return d->settings.checkUrl;
}
void TkuWebUpdater::SetCheckUrl(const QString& value)
{
    d->settings.checkUrl = value;
}
TUpdateMode TkuWebUpdater::UpdateMode() const
{
    return d->FUpdateMode;
}
void TkuWebUpdater::SetUpdateMode(TUpdateMode value)
{
    d->FUpdateMode = value;
}
TkuDialogOptions& TkuWebUpdater::DialogOptions()
{
    return *d->FDialogOptions;
}
const QString& TkuWebUpdater::VersionNumber() const
{
    return d->settings.versionNumber;
}
void TkuWebUpdater::SetVersionNumber(const QString& value)
{
    d->settings.versionNumber = value;
}
const QString& TkuWebUpdater::ApplicationName() const
{
    return d->settings.applicationName;
}
void TkuWebUpdater::SetApplicationName(const QString& value)
{
    d->settings.applicationName = value;
}
const QString& TkuWebUpdater::InstallerPublisher() const
{
    return d->settings.installerPublisher;
}
void TkuWebUpdater::SetInstallerPublisher(const QString& value)
{
    d->settings.installerPublisher = value;
}
const QString& TkuWebUpdater::TrustStore() const
{
    return d->settings.trustStore;
}
void TkuWebUpdater::SetTrustStore(const QString& value)
{
    d->settings.trustStore = value;
}
const QString& TkuWebUpdater::InstallerKeys() const
{
    return d->settings.installerKeys;
}
void TkuWebUpdater::SetInstallerKeys(const QString& value)
{
    d->settings.installerKeys = value;
}
const QString& TkuWebUpdater::CurrentVersion() const
{
    return d->settings.currentVersion;
}
void TkuWebUpdater::SetCurrentVersion(const QString& value)
{
    d->settings.currentVersion = value;
}
bool TkuWebUpdater::RefuseOlderInstallers() const
{
    return d->settings.refuseOlderInstallers;
}
void TkuWebUpdater::SetRefuseOlderInstallers(bool value)
{
    d->settings.refuseOlderInstallers = value;
}
const UpdateTimeouts& TkuWebUpdater::Timeouts() const
{
    return d->settings.timeouts;
}
void TkuWebUpdater::SetTimeouts(const UpdateTimeouts& timeouts)
{
    d->settings.timeouts = timeouts;
}
const QString& TkuWebUpdater::DownloadFolder() const
{
    return d->settings.downloadFolder;
}
void TkuWebUpdater::SetDownloadFolder(const QString& value)
{
    d->settings.downloadFolder = value;
}
bool TkuWebUpdater::Active() const
{
    return d->FActive;
}
QString TkuWebUpdater::UserAgent() const
{
    return d->FIdHttp ? QString::fromStdString(d->FIdHttp->userAgent()) : QString();
}

bool TkuWebUpdater::IsInternetConnected() const
{
    return d->desktop->isInternetConnected();
}

bool TkuWebUpdater::CheckForUpdates()
{
    if (!d->FRunning || d->busy)
        return false;
    d->busy = true;
    const auto idle = qScopeGuard([this] { d->busy = false; });
    if (const std::optional<UpdateFailure> offline = connectionFailure(*d->desktop)) {
        d->tell(*this, *offline, Operation::Check);
        return false;
    }

    const UpdateWindow window(*d->FDialogOptions, WindowUse::Check);
    const Outcome<CheckAnswer> answer = [this] {
        const TransferEvents events(*d->FIdHttp);
        return askServer(*d->FIdHttp, d->settings);
    }();
    // Cancelled: the user pressed Escape, so no update now, and nothing to report.
    if (const auto* failure = std::get_if<UpdateFailure>(&answer))
        d->tell(*this, *failure, Operation::Check);
    const auto* told = std::get_if<CheckAnswer>(&answer);
    const bool result = told != nullptr && *told == CheckAnswer::UpdateExists;
    frmUpdater->lblChecking->hide();
    if (!result)
        d->FActive = false;
    return result;
}

void TkuWebUpdater::DownloadUpdates()
{
    if (!d->FRunning || d->busy)
        return;
    d->busy = true;
    const auto idle = qScopeGuard([this] { d->busy = false; });
    if (const std::optional<UpdateFailure> offline = connectionFailure(*d->desktop)) {
        d->tell(*this, *offline, Operation::Download);
        return;
    }

    const UpdateWindow window(*d->FDialogOptions, WindowUse::Download);
    const auto finish = qScopeGuard([this] {
        frmUpdater->lblProgress->hide();
        frmUpdater->lblTitle->hide();
        frmUpdater->prb1->hide();
        d->FActive = false;
    });
    const InstallerTarget target = installerTarget(d->settings, *d->desktop);
    Outcome<InstallerDownload> fetched = [this, &target] {
        const TransferEvents events(*d->FIdHttp);
        return fetchInstaller(*d->FIdHttp, d->settings, target);
    }();
    if (std::holds_alternative<Cancelled>(fetched))
        return; // the user pressed Escape: the partial file is gone, and nothing to report
    if (const auto* failure = std::get_if<UpdateFailure>(&fetched)) {
        d->tell(*this, *failure, Operation::Download);
        return;
    }

    InstallerDownload& installer = std::get<InstallerDownload>(fetched);
    d->showInformation(tr("All files have been downloaded successfully."));
    std::optional<UpdateFailure> refused = verifyInstaller(installer, d->settings);
    if (!refused)
        refused = handOver(installer, *d->desktop);
    if (refused) {
        d->tell(*this, *refused, Operation::Download);
        return;
    }
    // Ending for an installer that never started would leave the user with neither it nor the program.
    d->desktop->requestQuit(); // posted: the window still closes on the way out
}

void TkuWebUpdater::Loaded()
{
    if (d->FUpdateMode == TUpdateMode::umAuto)
        SetActive(true);
}

void TkuWebUpdater::SetActive(bool Value)
{
    if (!d->FRunning) {
        if (d->settings.checkUrl.isEmpty())
            d->showError(tr("CheckUrl property cannot be empty."));
        else if (d->settings.downloadUrl.isEmpty())
            d->showError(tr("DownloadUrl property cannot be empty."));
        return;
    }
    if (d->settings.checkUrl.isEmpty() || d->settings.downloadUrl.isEmpty())
        return;
    d->FActive = Value;
    if (d->FActive && d->FUpdateMode == TUpdateMode::umAuto && CheckForUpdates())
        DownloadUpdates();
}

void TkuWebUpdater::HttpWorkBegin(std::int64_t AWorkCountMax)
{
    if (!frmUpdater)
        return;
    d->workCountMax = AWorkCountMax;
    beginTransfer(*frmUpdater, AWorkCountMax);
}

void TkuWebUpdater::HttpWork(std::int64_t AWorkCount)
{
    if (!frmUpdater)
        return;
    showTransfer(*frmUpdater, AWorkCount, d->workCountMax);
}

void TkuWebUpdater::CreateScript(const QString& Lang)
{
    const std::optional<ScriptLanguage> language = scriptLanguage(Lang.toStdString());
    if (!language)
        return;
    const QString folder = d->desktop->executableFolder();
    const QString name = QString::fromStdString(scriptFileName(*language));
    // The maker's tool says the same words, untranslated, so they are written once, beside the
    // script writer.
    const QString failed = tr(kScriptFailedText);
    try {
        writeCheckScript(QFile::encodeName(folder + name).toStdString(), *language,
                         d->settings.versionNumber.toStdString());
    } catch (const std::invalid_argument& error) {
        // A version that could not go into the script as it is: say why.
        d->showError(failed + u'\n' + QString::fromStdString(error.what()));
        return;
    } catch (const std::exception&) {
        d->showError(failed);
        return;
    }
    d->showInformation(tr("The script %1 has been correcly created in %2").arg(name, folder));
}

} // namespace mixtrel::updater
