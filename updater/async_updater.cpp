#include "mixtrel/updater/async_updater.h"

#include "platform/desktop.h"
#include "updater/desktop_seam.h"
#include "updater/http_client.h"
#include "updater/update_core.h"
#include "updater/update_window.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>

#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <variant>

namespace mixtrel::updater {

using platform::Desktop;

namespace {

// What a worker brings back to the updater's own thread: how a step of the update path ended,
// or the verified installer.
using WorkResult = std::variant<Cancelled, UpdateFailure, CheckAnswer, InstallerDownload>;

template <class Value>
WorkResult workResult(Outcome<Value>&& outcome)
{
    return std::visit([](auto&& ended) -> WorkResult { return std::move(ended); }, std::move(outcome));
}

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
    Private(AsyncUpdater& q, UpdateSettings settings)
        : q(q)
        , settings(std::move(settings))
        , client(cookies)
    {
    }

    AsyncUpdater& q;
    Desktop ownDesktop;
    Desktop* desktop = &ownDesktop; // or the program's own (DesktopSeam)
    UpdateSettings settings;
    State state = State::Idle;
    bool windowShown = false;
    std::unique_ptr<TfrmUpdater> window;
    CookieStore cookies;
    HttpClient client; // used by one worker at a time, never by this thread while one runs
    InstallerDownload installer; // verified, waiting for install(); no file when none waits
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
            WorkResult outcome = Cancelled{};
            try {
                outcome = work(token);
            } catch (const std::exception& error) {
                outcome = UpdateFailure{UpdateFailure::Kind::Other, QString::fromLocal8Bit(error.what())};
            } catch (...) {
                outcome = UpdateFailure{UpdateFailure::Kind::Other, QStringLiteral("an unknown error")};
            }
            client.setCancelCheck({});
            // Queued to the updater's thread; dropped there if the updater has gone meanwhile.
            QMetaObject::invokeMethod(
                &q, [this, running, outcome = std::make_shared<WorkResult>(std::move(outcome))]() mutable {
                finish(running, std::move(*outcome));
            }, Qt::QueuedConnection);
        });
    }

    // Tells what `operation` came to. A slot may destroy the updater or start the next operation
    // at any signal, so the kind is the operation's own, everything a signal tells is in place
    // before it, and nothing of the updater is touched after one that destroyed it.
    void finish(State operation, WorkResult outcome)
    {
        window.reset();
        if (stop.stop_requested())
            outcome = Cancelled{}; // a finished download's file goes before anyone hears of it
        if (auto* verified = std::get_if<InstallerDownload>(&outcome)) {
            installer = std::move(*verified);
            const QString path = installer.path;
            if (!setState(State::ReadyToInstall) || state != State::ReadyToInstall)
                return; // destroyed, or a slot has installed or cancelled it already
            emit q.readyToInstall(path);
            return;
        }
        if (!setState(State::Idle))
            return;
        if (std::holds_alternative<Cancelled>(outcome)) {
            emit q.cancelled();
        } else if (const auto* answer = std::get_if<CheckAnswer>(&outcome)) {
            if (*answer == CheckAnswer::UpdateExists)
                emit q.updateAvailable();
            else
                emit q.upToDate();
        } else if (const auto* failure = std::get_if<UpdateFailure>(&outcome)) {
            if (failure->kind == UpdateFailure::Kind::Refused)
                emit q.installerRefused(failure->reason);
            else if (operation == State::Checking)
                emit q.checkFailed(failure->reason);
            else
                emit q.downloadFailed(failure->reason);
        }
    }

    // Without a network connection an operation fails before it starts; that is said from the
    // event loop, as every outcome is said.
    [[nodiscard]] bool failedOffline(State running)
    {
        const std::optional<UpdateFailure> offline = connectionFailure(*desktop);
        if (!offline)
            return false;
        QMetaObject::invokeMethod(&q, [this, running, reason = offline->reason] {
            if (running == State::Checking)
                emit q.checkFailed(reason);
            else
                emit q.downloadFailed(reason);
        }, Qt::QueuedConnection);
        return true;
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
    , d(std::make_unique<Private>(*this, std::move(settings)))
{
}

void DesktopSeam::use(AsyncUpdater& updater, Desktop& desktop)
{
    updater.d->desktop = &desktop;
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
    if (d->failedOffline(State::Checking))
        return true;
    d->client.setProgressHandlers({}, {});
    d->start(State::Checking, [settings = d->settings, &client = d->client](std::stop_token) {
        return workResult(askServer(client, settings));
    });
    return true;
}

bool AsyncUpdater::downloadUpdate()
{
    if (d->state != State::Idle)
        return false;
    if (d->failedOffline(State::Downloading))
        return true;
    const InstallerTarget target = installerTarget(d->settings, *d->desktop);

    d->total = 0;
    // Told on the worker, shown here; the worker is gone before this object is.
    d->client.setProgressHandlers(
        [this](std::int64_t total) {
        QMetaObject::invokeMethod(this, [this, total] { d->beginProgress(total); }, Qt::QueuedConnection);
    },
        [this](std::int64_t received) {
        QMetaObject::invokeMethod(this, [this, received] { d->progress(received); }, Qt::QueuedConnection);
    });
    d->start(State::Downloading,
             [settings = d->settings, &client = d->client, target](std::stop_token stop) -> WorkResult {
        Outcome<InstallerDownload> fetched = fetchInstaller(client, settings, target);
        auto* installer = std::get_if<InstallerDownload>(&fetched);
        if (installer == nullptr)
            return workResult(std::move(fetched));
        if (stop.stop_requested())
            return Cancelled{}; // the file goes with `fetched`
        if (std::optional<UpdateFailure> refused = verifyInstaller(*installer, settings))
            return std::move(*refused);
        return std::move(*installer);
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
        d->installer = {};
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
    InstallerDownload installer = std::exchange(d->installer, {});
    d->state = State::Idle;
    const std::optional<UpdateFailure> refused = handOver(installer);
    if (!refused)
        d->desktop->openDocument(installer.path);
    installer.file.reset();
    if (!d->tellState() || !refused)
        return !refused;
    QMetaObject::invokeMethod(this, [this, reason = refused->reason] { emit installerRefused(reason); },
                              Qt::QueuedConnection);
    return false;
}

} // namespace mixtrel::updater
