#include "mixtrel/updater/async_updater.h"

#include "platform/desktop.h"
#include "updater/http_client.h"
#include "updater/installer_file.h"
#include "updater/update_core.h"
#include "updater/update_window.h"

#include <QCoreApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>

#include <stop_token>
#include <thread>
#include <utility>
#include <variant>

namespace mixtrel::updater {

using platform::Desktop;

namespace {

// What a worker brings back to the updater's own thread.
struct Cancelled { };
struct Failed {
    QString reason;
};
struct Refused {
    QString reason;
};
struct CheckDone {
    bool updateExists;
};
struct DownloadDone {
    std::unique_ptr<InstallerFile> file;
    QString path;
};
using Outcome = std::variant<Cancelled, Failed, Refused, CheckDone, DownloadDone>;

// Escape on the progress window cancels, as it ends the blocking component's transfers.
class EscapeCancels : public QObject {
public:
    EscapeCancels(QWidget& window, AsyncUpdater& updater)
        : QObject(&window)
        , updater_(updater)
    {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            updater_.cancel();
            return true;
        }
        return false;
    }

private:
    AsyncUpdater& updater_;
};

} // namespace

struct AsyncUpdater::Private {
    Private(AsyncUpdater& q, UpdateSettings settings, Desktop* desktop)
        : q(q)
        , ownDesktop(desktop == nullptr ? std::make_unique<Desktop>() : nullptr)
        , desktop(desktop == nullptr ? *ownDesktop : *desktop)
        , settings(std::move(settings))
        , client(cookies)
    {
    }

    AsyncUpdater& q;
    std::unique_ptr<Desktop> ownDesktop;
    Desktop& desktop;
    UpdateSettings settings;
    State state = State::Idle;
    bool windowShown = false;
    std::unique_ptr<TfrmUpdater> window;
    CookieStore cookies;
    HttpClient client; // used by one worker at a time, never by this thread while one runs
    std::unique_ptr<InstallerFile> installer; // verified, waiting for install()
    QString installerPath;
    std::int64_t total = 0;
    std::stop_source stop; // of the running operation; made before its window, so no cancel is lost
    std::thread worker; // the destructor waits for it before any member goes

    ~Private()
    {
        stop.request_stop();
        if (worker.joinable())
            worker.join();
    }

    // Tells the state it is in now. False when a slot destroyed the updater meanwhile: then
    // nothing of it, this part included, may be touched any more.
    [[nodiscard]] bool tellState()
    {
        QPointer guard(&q);
        emit q.stateChanged(state);
        return !guard.isNull();
    }

    [[nodiscard]] bool setState(State next)
    {
        if (state == next)
            return true;
        state = next;
        return tellState();
    }

    // Runs `work` on the worker thread and hands its outcome to finish() on this one. Whatever
    // the work throws becomes a failure: nothing may leave a thread's body.
    template <class Work>
    void start(State running, Work work)
    {
        if (worker.joinable())
            worker.join(); // the last one, which has told its outcome already
        stop = std::stop_source();
        if (!setState(running))
            return; // a slot destroyed the updater: nothing to start
        openWindow(running);
        worker = std::thread([this, running, work = std::move(work), token = stop.get_token()]() mutable {
            client.setCancelCheck([&token] { return token.stop_requested(); });
            Outcome outcome = Cancelled{};
            try {
                outcome = work(token);
            } catch (const std::exception& error) {
                outcome = Failed{QString::fromLocal8Bit(error.what())};
            } catch (...) {
                outcome = Failed{QStringLiteral("an unknown error")};
            }
            client.setCancelCheck({});
            // Queued to the updater's thread; dropped there if the updater has gone meanwhile.
            QMetaObject::invokeMethod(
                &q, [this, running, outcome = std::make_shared<Outcome>(std::move(outcome))]() mutable {
                finish(running, std::move(*outcome));
            }, Qt::QueuedConnection);
        });
    }

    // Tells what `operation` came to. A slot may destroy the updater or start the next operation
    // at any signal, so the kind is the operation's own, everything a signal tells is in place
    // before it, and nothing of the updater is touched after one that destroyed it.
    void finish(State operation, Outcome outcome)
    {
        window.reset();
        if (stop.stop_requested())
            outcome = Cancelled{}; // a finished download's file goes before anyone hears of it
        if (auto* done = std::get_if<DownloadDone>(&outcome)) {
            installer = std::move(done->file);
            installerPath = done->path;
            const QString path = installerPath;
            if (!setState(State::ReadyToInstall) || state != State::ReadyToInstall)
                return; // destroyed, or a slot has installed or cancelled it already
            emit q.readyToInstall(path);
            return;
        }
        if (!setState(State::Idle))
            return;
        if (std::holds_alternative<Cancelled>(outcome)) {
            emit q.cancelled();
        } else if (const auto* check = std::get_if<CheckDone>(&outcome)) {
            if (check->updateExists)
                emit q.updateAvailable();
            else
                emit q.upToDate();
        } else if (const auto* failed = std::get_if<Failed>(&outcome)) {
            if (operation == State::Checking)
                emit q.checkFailed(failed->reason);
            else
                emit q.downloadFailed(failed->reason);
        } else if (const auto* refused = std::get_if<Refused>(&outcome)) {
            emit q.installerRefused(refused->reason);
        }
    }

    // Says so from the event loop, as every outcome is said.
    void failLater(State running, const QString& reason)
    {
        QMetaObject::invokeMethod(&q, [this, running, reason] {
            if (running == State::Checking)
                emit q.checkFailed(reason);
            else
                emit q.downloadFailed(reason);
        }, Qt::QueuedConnection);
    }

    void openWindow(State running)
    {
        if (!windowShown)
            return;
        window = std::make_unique<TfrmUpdater>();
        new EscapeCancels(*window, q);
        try {
            openUpdateWindow(*window, TkuDialogOptions(),
                             running == State::Checking ? WindowUse::Check : WindowUse::Download);
        } catch (const std::exception&) {
            window.reset(); // the default look has no picture to fail on
        }
    }

    void beginProgress(std::int64_t announced)
    {
        total = announced;
        if (window)
            beginTransfer(*window, total);
    }

    void progress(std::int64_t received)
    {
        if (window)
            showTransfer(*window, received, total);
        emit q.downloadProgress(received, total);
    }

};

AsyncUpdater::AsyncUpdater(UpdateSettings settings, QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Private>(*this, std::move(settings), nullptr))
{
}

AsyncUpdater::AsyncUpdater(UpdateSettings settings, Desktop& desktop, QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Private>(*this, std::move(settings), &desktop))
{
}

AsyncUpdater::~AsyncUpdater() = default; // the private part stops the worker and waits for it

const UpdateSettings& AsyncUpdater::settings() const
{
    return d->settings;
}

void AsyncUpdater::setSettings(const UpdateSettings& settings)
{
    d->settings = settings;
}

AsyncUpdater::State AsyncUpdater::state() const
{
    return d->state;
}

bool AsyncUpdater::progressWindowShown() const
{
    return d->windowShown;
}

void AsyncUpdater::setProgressWindowShown(bool shown)
{
    d->windowShown = shown;
}

bool AsyncUpdater::checkForUpdates()
{
    if (d->state != State::Idle)
        return false;
    if (!d->desktop.isInternetConnected()) {
        d->failLater(State::Checking, tr("Internet connection is broken."));
        return true;
    }
    d->client.setProgressHandlers({}, {});
    d->start(State::Checking, [settings = d->settings, &client = d->client](std::stop_token) -> Outcome {
        try {
            return CheckDone{serverHasUpdate(client, settings)};
        } catch (const HttpCancelled&) {
            return Cancelled{};
        }
    });
    return true;
}

bool AsyncUpdater::downloadUpdate()
{
    if (d->state != State::Idle)
        return false;
    if (!d->desktop.isInternetConnected()) {
        d->failLater(State::Downloading, tr("Internet connection is broken."));
        return true;
    }
    const QString folder = d->settings.downloadFolder.isEmpty() ? d->desktop.executableFolder()
                                                                : d->settings.downloadFolder;
    const QString name = installerFileName(d->desktop.now());
    const QString path = folder.endsWith(u'/') ? folder + name : folder + u'/' + name;

    d->total = 0;
    // Told on the worker, shown here; the worker is gone before this object is.
    d->client.setProgressHandlers(
        [this](std::int64_t total) {
        QMetaObject::invokeMethod(this, [this, total] { d->beginProgress(total); }, Qt::QueuedConnection);
    },
        [this](std::int64_t received) {
        QMetaObject::invokeMethod(this, [this, received] { d->progress(received); }, Qt::QueuedConnection);
    });
    d->start(State::Downloading, [settings = d->settings, &client = d->client, folder, name,
                                  path](std::stop_token stop) -> Outcome {
        std::unique_ptr<InstallerFile> file;
        try {
            file = std::make_unique<InstallerFile>(QFile::encodeName(folder).toStdString(),
                                                   QFile::encodeName(name).toStdString());
        } catch (const SharedFolderError& error) {
            return Failed{AsyncUpdater::tr("The update was not downloaded: other accounts can change the folder %1 "
                                           "(%2), so they could swap the installer before it starts.")
                              .arg(QFile::decodeName(error.folder().c_str()), QString::fromLocal8Bit(error.what()))};
        } catch (const InstallerFileError& error) {
            return Failed{AsyncUpdater::tr("The update cannot be saved as %1: %2")
                              .arg(path, QString::fromLocal8Bit(error.what()))};
        }
        try {
            downloadInstaller(client, settings, file->descriptor());
        } catch (const HttpCancelled&) {
            return Cancelled{};
        }
        if (stop.stop_requested())
            return Cancelled{};
        try {
            verifyInstaller(file->descriptor(), settings);
            file->makeReadOnly();
        } catch (const std::exception& error) {
            return Refused{QString::fromStdString(error.what())};
        }
        return DownloadDone{std::move(file), path};
    });
    return true;
}

void AsyncUpdater::cancel()
{
    switch (d->state) {
    case State::Idle:
        return;
    case State::Checking:
    case State::Downloading:
        d->stop.request_stop(); // the worker's outcome says cancelled()
        return;
    case State::ReadyToInstall:
        d->installer.reset();
        if (!d->setState(State::Idle))
            return;
        QMetaObject::invokeMethod(this, &AsyncUpdater::cancelled, Qt::QueuedConnection);
        return;
    }
}

bool AsyncUpdater::install()
{
    if (d->state != State::ReadyToInstall)
        return false;
    // Handed over or removed before stateChanged() says Idle, so that a slot finds it so; Idle
    // already, so that nothing is installed twice meanwhile.
    std::unique_ptr<InstallerFile> file = std::move(d->installer);
    d->state = State::Idle;
    const QString path = d->installerPath;
    const bool handedOver = file->isStillAtItsPath();
    if (handedOver) {
        file->keep();
        d->desktop.openDocument(path);
    }
    file.reset();
    if (!d->tellState() || handedOver)
        return handedOver;
    const QString reason = tr("the file at %1 was replaced after it had been verified").arg(path);
    QMetaObject::invokeMethod(this, [this, reason] { emit installerRefused(reason); }, Qt::QueuedConnection);
    return false;
}

} // namespace mixtrel::updater
