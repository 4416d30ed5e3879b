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
#include <QSettings>
#include <QTimer>
#include <QVariantMap>

#include <algorithm>
#include <chrono>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

namespace mixtrel::updater {

using platform::Desktop;

namespace {

// What a worker brings back to the updater's own thread: how a step of the update path ended,
// or the verified installer.
using WorkResult = std::variant<Cancelled, UpdateFailure, CheckAnswer, InstallerDownload, UpdateFeed>;

template <class Value>
WorkResult workResult(Outcome<Value>&& outcome)
{
    return std::visit([](auto&& ended) -> WorkResult { return std::move(ended); }, std::move(outcome));
}

// A feed that offers nothing newer is an answer like the check script's "Updated".
WorkResult feedResult(Outcome<std::optional<UpdateFeed>>&& asked)
{
    if (auto* found = std::get_if<std::optional<UpdateFeed>>(&asked))
        return *found ? WorkResult(std::move(**found)) : WorkResult(CheckAnswer::UpToDate);
    if (auto* failure = std::get_if<UpdateFailure>(&asked))
        return std::move(*failure);
    return Cancelled{};
}

std::chrono::system_clock::time_point timePoint(const QDateTime& time)
{
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(time.toMSecsSinceEpoch()));
}

UpdateOffer offerOf(const UpdateFeed& feed)
{
    UpdateOffer offer;
    offer.version = QString::fromStdString(feed.version);
    offer.notes = QString::fromStdString(feed.notes);
    offer.size = static_cast<qint64>(feed.size);
    offer.url = QString::fromStdString(feed.url);
    offer.published = QDateTime::fromSecsSinceEpoch(feed.published.time_since_epoch().count(), Qt::UTC);
    return offer;
}

// 2.5 and 2.5.0 name one version; anything else compares as text.
bool sameVersion(const QString& a, const QString& b)
{
    const std::string left = a.toStdString();
    const std::string right = b.toStdString();
    if (isDottedVersion(left) && isDottedVersion(right))
        return compareVersions(left, right) == 0;
    return a == b;
}

// A wait on the schedule is at most this long: a long interval is looked at again every hour, so
// that a clock that was set or a machine that slept is noticed.
constexpr std::chrono::milliseconds kLongestScheduledWait = std::chrono::hours(1);

// A scheduled check that got no answer (offline, a server down, a refused feed) is tried again
// after this, or after the interval if that is shorter: a laptop that was offline at its daily
// check should not wait a day for the next.
constexpr std::chrono::milliseconds kRetryAfterFailure = std::chrono::hours(1);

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
        , schedule(new QTimer(&q))
    {
        schedule->setSingleShot(true);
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
    UpdateOffer offer; // of the last check that found one
    std::optional<UpdateFeed> acceptedFeed; // of the last check, when it accepted one
    QPointer<QSettings> store; // the host's; null: `memory` holds what it would
    QVariantMap memory;
    QTimer* schedule; // a child, so that it goes wherever the updater moves
    std::chrono::milliseconds interval{0};
    bool scheduled = false;
    QDateTime attempt; // when the last check of this run started, answered or not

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
        try {
            launch(running, std::move(work));
        } catch (const std::system_error& error) {
            // No thread to run it on: the operation fails as any other would, from the event loop.
            QMetaObject::invokeMethod(
                &q, [this, running, reason = QString::fromLocal8Bit(error.what())] {
                finish(running, UpdateFailure{UpdateFailure::Kind::Other, reason});
            }, Qt::QueuedConnection);
        }
    }

    template <class Work>
    void launch(State running, Work work)
    {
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
        const std::optional<bool> offered = takeOffer(outcome);
        if (operation == State::Checking && (offered || std::holds_alternative<CheckAnswer>(outcome))) {
            rememberTime("lastCheck", attempt); // answered: the next is due a whole interval later
            arm();
        }
        if (!setState(State::Idle))
            return;
        if (std::holds_alternative<Cancelled>(outcome)) {
            emit q.cancelled();
        } else if (offered) {
            if (*offered)
                emit q.updateAvailable();
            else
                emit q.offerSuppressed();
        } else if (std::holds_alternative<CheckAnswer>(outcome)) {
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

    // What outlasts a run, in the host's store under "mixtrel-updater/", or in memory without one.
    static QString key(const char* name) { return QStringLiteral("mixtrel-updater/") + QLatin1String(name); }
    QVariant recall(const char* name) const { return store ? store->value(key(name)) : memory.value(key(name)); }
    void remember(const char* name, const QVariant& value)
    {
        if (store)
            store->setValue(key(name), value);
        else
            memory.insert(key(name), value);
    }
    QDateTime recallTime(const char* name) const
    {
        return QDateTime::fromString(recall(name).toString(), Qt::ISODateWithMs);
    }
    void rememberTime(const char* name, const QDateTime& time)
    {
        remember(name, time.toUTC().toString(Qt::ISODateWithMs));
    }

    // The feed accepted last; what cannot be read counts as none, rather than failing every check.
    FeedHistory history() const
    {
        FeedHistory last;
        const std::string version = recall("acceptedVersion").toString().toStdString();
        if (!isDottedVersion(version))
            return last;
        last.version = version;
        last.published = parseFeedTime(recall("acceptedPublished").toString().toStdString());
        return last;
    }

    bool heldBack(const UpdateOffer& found) const
    {
        const QDateTime until = recallTime("remindUntil");
        if (until.isValid() && desktop->now() < until)
            return true;
        const QString skipped = recall("skippedVersion").toString();
        return !skipped.isEmpty() && !found.version.isEmpty() && sameVersion(skipped, found.version);
    }

    // Takes what a check found as the offer, remembering an accepted feed: whether it is offered
    // (false: held back), nothing when the check found no update.
    std::optional<bool> takeOffer(const WorkResult& outcome)
    {
        if (const auto* feed = std::get_if<UpdateFeed>(&outcome)) {
            acceptedFeed = *feed;
            offer = offerOf(*feed);
            remember("acceptedVersion", offer.version);
            remember("acceptedPublished", QString::fromStdString(formatFeedTime(feed->published)));
        } else if (const auto* answer = std::get_if<CheckAnswer>(&outcome);
                   answer && *answer == CheckAnswer::UpdateExists) {
            offer = UpdateOffer{};
            offer.url = settings.downloadUrl;
        } else {
            // Up to date now: an earlier offer no longer stands. A failed check leaves it, so
            // that an offer a user is looking at can still be installed.
            if (std::holds_alternative<CheckAnswer>(outcome)) {
                offer = UpdateOffer{};
                acceptedFeed.reset();
            }
            return std::nullopt;
        }
        return !heldBack(offer);
    }

    void checkStarted()
    {
        attempt = desktop->now();
        arm();
    }

    // A time of the past, or invalid: one ahead of the clock (which has been set back) counts as
    // none, so that the next check is due at once rather than after the clock has caught up.
    QDateTime notAhead(const QDateTime& time) const
    {
        return time.isValid() && time <= desktop->now() ? time : QDateTime();
    }

    // When the next scheduled check is due: `interval` after the last check that got an answer
    // started, sooner after one that got none; at once when no check is known.
    QDateTime nextCheck() const
    {
        const QDateTime answered = notAhead(recallTime("lastCheck"));
        const QDateTime tried = notAhead(attempt);
        if (tried.isValid() && (!answered.isValid() || tried > answered))
            return tried.addMSecs(std::min(interval, kRetryAfterFailure).count());
        return answered.isValid() ? answered.addMSecs(interval.count()) : desktop->now();
    }

    // Sets the timer for the next scheduled check.
    void arm()
    {
        if (!scheduled || interval <= std::chrono::milliseconds(0)) {
            schedule->stop();
            return;
        }
        using std::chrono::milliseconds;
        const milliseconds wait(desktop->now().msecsTo(nextCheck()));
        schedule->start(std::clamp(wait, milliseconds(0), kLongestScheduledWait));
    }

    void scheduledCheck()
    {
        if (desktop->now() < nextCheck()) {
            arm(); // woken before the time: a long interval's hourly look, or a clock that was set
            return;
        }
        if (state == State::Idle) {
            q.checkForUpdates(); // which sets the timer again
            return;
        }
        schedule->start(std::clamp(interval, std::chrono::milliseconds(0), kLongestScheduledWait));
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
    connect(d->schedule, &QTimer::timeout, this, [this] { d->scheduledCheck(); });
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

const UpdateOffer& AsyncUpdater::offer() const
{
    return d->offer;
}

QSettings* AsyncUpdater::store() const
{
    return d->store;
}

void AsyncUpdater::setStore(QSettings* store)
{
    d->store = store;
    d->arm(); // the store may know of a later check
}

std::chrono::milliseconds AsyncUpdater::checkInterval() const
{
    return d->interval;
}

void AsyncUpdater::setCheckInterval(std::chrono::milliseconds interval)
{
    d->interval = interval;
    d->arm();
}

bool AsyncUpdater::scheduledChecksRunning() const
{
    return d->scheduled;
}

void AsyncUpdater::startScheduledChecks()
{
    d->scheduled = true;
    d->arm();
}

void AsyncUpdater::stopScheduledChecks()
{
    d->scheduled = false;
    d->arm();
}

void AsyncUpdater::skipVersion(const QString& version)
{
    d->remember("skippedVersion", version);
}

QString AsyncUpdater::skippedVersion() const
{
    return d->recall("skippedVersion").toString();
}

void AsyncUpdater::remindLater(std::chrono::milliseconds period)
{
    d->rememberTime("remindUntil", d->desktop->now().addMSecs(period.count()));
}

QDateTime AsyncUpdater::remindUntil() const
{
    return d->recallTime("remindUntil");
}

bool AsyncUpdater::checkForUpdates()
{
    if (d->state != State::Idle)
        return false;
    d->checkStarted();
    if (d->failedOffline(State::Checking))
        return true;
    d->client.setProgressHandlers({}, {});
    if (d->settings.feedUrl.isEmpty()) {
        d->start(State::Checking, [settings = d->settings, &client = d->client](std::stop_token) {
            return workResult(askServer(client, settings));
        });
        return true;
    }
    // The clock and the history are read here, on the thread the host's store belongs to.
    d->start(State::Checking, [settings = d->settings, &client = d->client, now = timePoint(d->desktop->now()),
                               last = d->history()](std::stop_token) {
        return feedResult(askFeed(client, settings, now, last));
    });
    return true;
}

bool AsyncUpdater::downloadUpdate()
{
    if (d->state != State::Idle)
        return false;
    // With a feed, the installer is the one the last check accepted, from the feed's address.
    const bool fromFeed = !d->settings.feedUrl.isEmpty();
    if (fromFeed && !d->acceptedFeed)
        return false;
    const std::optional<UpdateFeed> feed = fromFeed ? d->acceptedFeed : std::nullopt;
    UpdateSettings settings = d->settings;
    if (feed)
        settings.downloadUrl = QString::fromStdString(feed->url);
    if (d->failedOffline(State::Downloading))
        return true;
    const InstallerTarget target = installerTarget(d->settings, *d->desktop, DefaultFolder::Private);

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
             [settings = std::move(settings), feed, &client = d->client, target](std::stop_token stop) -> WorkResult {
        Outcome<InstallerDownload> fetched
            = fetchInstaller(client, settings, target, feed ? std::optional(feed->size) : std::nullopt);
        auto* installer = std::get_if<InstallerDownload>(&fetched);
        if (installer == nullptr)
            return workResult(std::move(fetched));
        if (stop.stop_requested())
            return Cancelled{}; // the file goes with `fetched`
        if (feed)
            if (std::optional<UpdateFailure> mismatch = checkAgainstFeed(*installer, *feed))
                return std::move(*mismatch);
        if (std::optional<UpdateFailure> refused = verifyInstaller(*installer, settings, SettingNames::Fields))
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
    // Waits for the opener's answer, at most its patience: whether the installer started is what
    // this returns.
    const std::optional<UpdateFailure> refused = handOver(installer, *d->desktop);
    installer.file.reset();
    if (!d->tellState() || !refused)
        return !refused;
    QMetaObject::invokeMethod(this, [this, reason = refused->reason] { emit installerRefused(reason); },
                              Qt::QueuedConnection);
    return false;
}

} // namespace mixtrel::updater
