// The signed update feed through the asynchronous front, the whole way through a static web host
// on loopback: feeds signed with real Ed25519 keys made here, the offer and its notes in the
// ready-made dialog, skip and remind kept in a real QSettings file, scheduled checks, every kind
// of refused feed, and installers judged twice (against the feed, then by their Authenticode
// signature) before they are handed over.
#include "mixtrel/updater/async_updater.h"
#include "mixtrel/updater/update_dialog.h"

#include "updater/desktop_seam.h"
#include "updater/openssl_handles.h"
#include "updater/update_feed.h"

#include "tests/support/ed25519_key.h"
#include "tests/support/loopback_servers.h"
#include "tests/support/qt_bytes.h"
#include "tests/support/recording_desktop.h"
#include "tests/support/signing_lab.h"

#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

using namespace mixtrel::updater;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// An Ed25519 key pair of the test's own, the way a maker's keygen makes one.
struct FeedKey : testsupport::Ed25519Key {
    // As a host pins it.
    QString pin() const { return QString::fromStdString(Ed25519Key::pin()); }
};

// A static web host: files by path, replaced by the test between requests as a maker uploads
// them; a file it does not have is a 404.
class StaticSite {
public:
    void put(const std::string& path, std::string bytes)
    {
        const std::lock_guard lock(mutex_);
        files_[path] = std::move(bytes);
    }
    void remove(const std::string& path)
    {
        const std::lock_guard lock(mutex_);
        files_.erase(path);
    }
    void route(httplib::Server& server)
    {
        server.Get(R"(/site/.*)", [this](const httplib::Request& request, httplib::Response& response) {
            const std::lock_guard lock(mutex_);
            const auto file = files_.find(request.path);
            if (file == files_.end()) {
                response.status = 404;
                return;
            }
            response.set_content(file->second, "application/octet-stream");
        });
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::string> files_;
};

Sha256Digest sha256(const QByteArray& bytes)
{
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.constData(), static_cast<std::size_t>(bytes.size()), digest.data(), &length, EVP_sha256(),
                   nullptr)
        != 1)
        throw std::runtime_error("cannot hash");
    return digest;
}

sys_seconds secondsAgo(seconds ago)
{
    return floor<seconds>(system_clock::now()) - ago;
}

// Every outcome of a check or a download, counted.
struct Outcomes {
    explicit Outcomes(AsyncUpdater& updater)
        : available(&updater, &AsyncUpdater::updateAvailable)
        , suppressed(&updater, &AsyncUpdater::offerSuppressed)
        , upToDate(&updater, &AsyncUpdater::upToDate)
        , checkFailed(&updater, &AsyncUpdater::checkFailed)
        , downloadFailed(&updater, &AsyncUpdater::downloadFailed)
        , refused(&updater, &AsyncUpdater::installerRefused)
        , ready(&updater, &AsyncUpdater::readyToInstall)
        , cancelled(&updater, &AsyncUpdater::cancelled)
    {
    }
    int count() const
    {
        return int(available.size() + suppressed.size() + upToDate.size() + checkFailed.size() + downloadFailed.size()
                   + refused.size() + ready.size() + cancelled.size());
    }
    // Waits, within a generous bound, until `more` further outcomes have come.
    bool waitFor(int before, int more = 1)
    {
        for (int waited = 0; count() < before + more && waited < 20000; waited += 10)
            QTest::qWait(10);
        return count() == before + more;
    }

    QSignalSpy available, suppressed, upToDate, checkFailed, downloadFailed, refused, ready, cancelled;
};

} // namespace

class FeedUpdaterTest : public QObject {
    Q_OBJECT

    std::unique_ptr<testsupport::SigningLab> lab;
    QByteArray good; // a trusted installer, version 1.0.0.3
    QByteArray other; // another trusted installer, other bytes
    QByteArray foreign; // signed, but by somebody else
    FeedKey key;
    FeedKey otherKey;
    StaticSite site; // declared before the server, which uses it until it goes
    std::unique_ptr<LoopbackHttpServer> server;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<UpdaterDesktop> desktop;

    std::string url(const std::string& path) const { return server->url(path); }

    UpdateSettings settings() const
    {
        UpdateSettings s;
        s.feedUrl = QString::fromStdString(url("/site/update.json"));
        s.pinnedKeys = {key.pin()};
        s.productName = QStringLiteral("Host");
        s.checkUrl = QString::fromStdString(url("/check-script")); // never asked while there is a feed
        s.downloadUrl = QString::fromStdString(url("/site/not-this.exe"));
        s.versionNumber = QStringLiteral("1.0.0.2");
        s.applicationName = QStringLiteral("Host");
        s.installerPublisher = QString::fromLatin1(testsupport::kPublisher);
        s.trustStore = QString::fromStdString(lab->trustedRoots().string());
        s.downloadFolder = dir->filePath(QStringLiteral("downloads"));
        s.timeouts = {.connect = 2000ms, .stall = 3s, .checkDeadline = 5s, .downloadDeadline = 10s};
        return s;
    }

    // A feed as the maker's tool writes one: current for a month, for the installer at `path`.
    UpdateFeed feed(const std::string& version, const QByteArray& installer,
                    const std::string& path = "/site/good.exe") const
    {
        UpdateFeed f;
        f.product = "Host";
        f.version = version;
        f.published = secondsAgo(1h);
        f.expires = f.published + days(30);
        f.url = url(path);
        f.size = static_cast<std::uint64_t>(installer.size());
        f.sha256 = sha256(installer);
        f.notes = "Mixes faster.\nShows <b>totals</b> as they are.";
        return f;
    }

    // Uploads the feed and its signature, as sign-feed writes them.
    void publish(const UpdateFeed& f, const FeedKey& signer)
    {
        const std::string bytes = serializeFeed(f);
        site.put("/site/update.json", bytes);
        site.put("/site/update.json.sig", signer.signatureFile(bytes));
    }
    void publish(const UpdateFeed& f) { publish(f, key); }

    std::unique_ptr<AsyncUpdater> updater(QSettings* store = nullptr) const
    {
        auto made = std::make_unique<AsyncUpdater>(settings());
        DesktopSeam::use(*made, *desktop);
        made->setStore(store);
        return made;
    }

    std::unique_ptr<QSettings> store() const
    {
        return std::make_unique<QSettings>(dir->filePath(QStringLiteral("host.ini")), QSettings::IniFormat);
    }

    int feedRequests() const
    {
        int n = 0;
        for (const ServedRequest& request : server->seen())
            n += request.path == "/site/update.json" ? 1 : 0;
        return n;
    }

    QStringList downloads() const
    {
        return QDir(dir->filePath(QStringLiteral("downloads"))).entryList(QDir::Files | QDir::Hidden);
    }

private slots:
    void initTestCase()
    {
        lab = std::make_unique<testsupport::SigningLab>();
        good = testsupport::toQByteArray(lab->installer());
        other = testsupport::toQByteArray(lab->installer());
        foreign = testsupport::toQByteArray(lab->installer("Somebody Else"));
        QVERIFY(good != other);
        site.put("/site/good.exe", good.toStdString());
        site.put("/site/foreign.exe", foreign.toStdString());
        server = std::make_unique<LoopbackHttpServer>([this](httplib::Server& s) {
            site.route(s);
            serve(s, "/check-script", "Outdated");
            // /hops/N/site/... reaches /site/... after N redirections; /to-file/... leaves http.
            s.Get(R"(/hops/(\d+)(/site/.*))", [](const httplib::Request& request, httplib::Response& response) {
                const int left = std::stoi(request.matches[1].str());
                response.status = 302;
                response.set_header("Location", (left > 1 ? "/hops/" + std::to_string(left - 1) : std::string())
                                                    + request.matches[2].str());
            });
            s.Get(R"(/to-file/.*)", [](const httplib::Request&, httplib::Response& response) {
                response.status = 301;
                response.set_header("Location", "file:///etc/passwd");
            });
        });
    }

    void cleanupTestCase() { server.reset(); }

    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("downloads")));
        desktop = std::make_unique<UpdaterDesktop>(); // the real clock, unless a test sets one
        site.remove("/site/update.json");
        site.remove("/site/update.json.sig");
    }

    void cleanup()
    {
        desktop.reset();
        dir.reset();
    }

    // The check reads the feed and its signature, never the check script, and offers what the
    // feed says; the dialog shows the version, the size and the notes as they are written, every
    // control with an accessible name, and Escape on it is "Remind me later".
    void aSignedFeedIsOfferedWithItsNotesInTheDialog()
    {
        const UpdateFeed offered = feed("1.0.0.3", good);
        publish(offered);
        QWidget host;
        const auto updating = updater();
        UpdateDialog::offerUpdates(*updating, &host, 10min);
        Outcomes told(*updating);
        QVERIFY(updating->checkForUpdates());
        QVERIFY(told.waitFor(0));
        QCOMPARE(told.available.size(), 1);

        const UpdateOffer& offer = updating->offer();
        QCOMPARE(offer.version, QStringLiteral("1.0.0.3"));
        QCOMPARE(offer.notes, QString::fromStdString(offered.notes));
        QCOMPARE(offer.size, qint64(good.size()));
        QCOMPARE(offer.url, QString::fromStdString(url("/site/good.exe")));
        QCOMPARE(offer.published.toSecsSinceEpoch(), qint64(offered.published.time_since_epoch().count()));
        QStringList asked;
        for (const ServedRequest& request : server->seen())
            asked << QString::fromStdString(request.path);
        QVERIFY2(asked.contains(u"/site/update.json") && asked.contains(u"/site/update.json.sig"),
                 qPrintable(asked.join(u' ')));
        QVERIFY(!asked.contains(u"/check-script"));

        UpdateDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = host.findChild<UpdateDialog*>()) != nullptr && dialog->isVisible());
        QCOMPARE(dialog->findChild<QPlainTextEdit*>(QStringLiteral("notes"))->toPlainText(), offer.notes);
        QVERIFY(dialog->findChild<QPlainTextEdit*>(QStringLiteral("notes"))->isReadOnly());
        QVERIFY(dialog->findChild<QLabel*>(QStringLiteral("version"))->text().contains(u"1.0.0.3"));
        QVERIFY(dialog->findChild<QLabel*>(QStringLiteral("size"))->isVisible());
        for (const char* name : {"install", "remindLater", "skipVersion"})
            QVERIFY2(dialog->findChild<QPushButton*>(QLatin1String(name))->isVisible(), name);
        for (const QWidget* control : dialog->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            QVERIFY2(!control->accessibleName().isEmpty(), qPrintable(control->objectName()));

        QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(host.findChild<UpdateDialog*>() == nullptr);
        QVERIFY(updating->remindUntil() > QDateTime::currentDateTimeUtc().addSecs(9 * 60));
        QVERIFY(updating->skippedVersion().isEmpty());
    }

    // Install pressed in the dialog while a (scheduled) check runs takes effect once the check
    // has ended, and only for what the check left standing: an answer "up to date" downloads
    // nothing and opens no dialog; a newer version from the feed is shown first and installed
    // only when asked for there; a check script's answer "Outdated" again installs.
    void installPressedDuringACheck_data()
    {
        QTest::addColumn<bool>("fromFeed");
        QTest::addColumn<QString>("answer"); // of the check that runs when Install is pressed
        QTest::newRow("feed, up to date") << true << "up to date";
        QTest::newRow("feed, a newer version") << true << "newer";
        QTest::newRow("check script, up to date") << false << "up to date";
        QTest::newRow("check script, outdated again") << false << "outdated";
    }

    void installPressedDuringACheck()
    {
        QFETCH(bool, fromFeed);
        QFETCH(QString, answer);
        UpdateSettings settings = this->settings();
        if (fromFeed) {
            publish(feed("1.0.0.3", good));
        } else {
            settings.feedUrl.clear();
            settings.checkUrl = QString::fromStdString(url("/site/check"));
            settings.downloadUrl = QString::fromStdString(url("/site/good.exe"));
            site.put("/site/check", "Outdated");
        }
        AsyncUpdater updating(settings);
        DesktopSeam::use(updating, *desktop);
        QWidget host;
        UpdateDialog::offerUpdates(updating, &host);
        Outcomes told(updating);
        QVERIFY(updating.checkForUpdates());
        UpdateDialog* dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = host.findChild<UpdateDialog*>()) != nullptr && dialog->isVisible(), 20000);
        const auto installerRequests = [&] {
            int n = 0;
            for (const ServedRequest& request : server->seen())
                n += request.path == "/site/good.exe" ? 1 : 0;
            return n;
        };
        const int fetched = installerRequests();

        if (answer == u"up to date" && fromFeed) {
            settings.versionNumber = QStringLiteral("1.0.0.3"); // the feed's version is running now
            updating.setSettings(settings);
        } else if (answer == u"up to date") {
            site.put("/site/check", "Updated");
        } else if (answer == u"newer") {
            publish(feed("1.0.0.4", good));
        }
        const int before = told.count();
        QVERIFY(updating.checkForUpdates()); // as the schedule starts one
        QCOMPARE(updating.state(), AsyncUpdater::State::Checking);
        const QPointer<UpdateDialog> shown = dialog;
        dialog->findChild<QPushButton*>(QStringLiteral("install"))->click();
        QVERIFY(told.waitFor(before));

        if (answer == u"up to date") {
            QCOMPARE(told.upToDate.size(), 1);
            QTest::qWait(300);
            QCOMPARE(updating.state(), AsyncUpdater::State::Idle);
            QCOMPARE(installerRequests(), fetched);
            QVERIFY(downloads().isEmpty());
            QCOMPARE(told.count(), before + 1);
            const QList<UpdateDialog*> open = host.findChildren<UpdateDialog*>();
            QVERIFY2(std::none_of(open.begin(), open.end(), [](const UpdateDialog* d) { return d->isVisible(); }),
                     "a dialog opened for no offer");
            return;
        }
        QCOMPARE(told.available.size(), 2);
        if (answer == u"newer") {
            // Shown, not installed: the user agreed to 1.0.0.3, not to what came meanwhile.
            QTRY_VERIFY(shown.isNull()); // the answered dialog goes
            UpdateDialog* newer = nullptr;
            QTRY_VERIFY((newer = host.findChild<UpdateDialog*>()) != nullptr && newer->isVisible());
            QCOMPARE(newer->offer().version, QStringLiteral("1.0.0.4"));
            QCOMPARE(updating.state(), AsyncUpdater::State::Idle);
            QCOMPARE(installerRequests(), fetched);
            newer->findChild<QPushButton*>(QStringLiteral("install"))->click();
        }
        QVERIFY(told.waitFor(before + 1));
        QCOMPARE(told.ready.size(), 1);
        QCOMPARE(installerRequests(), fetched + 1);
    }

    // "Skip this version" holds back that version alone, also after a restart (the host's
    // QSettings keeps it); a newer feed is offered again.
    void skippingAVersionHoldsBackThatVersionAlone()
    {
        publish(feed("1.0.0.3", good));
        auto kept = store();
        QWidget host;
        {
            const auto updating = updater(kept.get());
            UpdateDialog::offerUpdates(*updating, &host);
            Outcomes told(*updating);
            QVERIFY(updating->checkForUpdates());
            UpdateDialog* dialog = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((dialog = host.findChild<UpdateDialog*>()) != nullptr, 20000);
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("skipVersion")), Qt::LeftButton);
            QTRY_VERIFY(host.findChild<UpdateDialog*>() == nullptr);
            QCOMPARE(updating->skippedVersion(), QStringLiteral("1.0.0.3"));

            QVERIFY(updating->checkForUpdates());
            QVERIFY(told.waitFor(1));
            QCOMPARE(told.suppressed.size(), 1);
            QCOMPARE(told.available.size(), 1); // the first check's alone
            QCOMPARE(updating->offer().version, QStringLiteral("1.0.0.3")); // known, not offered
            QTest::qWait(100);
            QVERIFY(host.findChild<UpdateDialog*>() == nullptr);
        }
        kept.reset(); // the host ends; its settings are written
        kept = store();
        QCOMPARE(kept->value(QStringLiteral("mixtrel-updater/skippedVersion")).toString(), QStringLiteral("1.0.0.3"));

        const auto restarted = updater(kept.get());
        Outcomes told(*restarted);
        QVERIFY(restarted->checkForUpdates());
        QVERIFY(told.waitFor(0));
        QCOMPARE(told.suppressed.size(), 1);

        UpdateFeed newer = feed("1.0.0.4", good);
        publish(newer);
        QVERIFY(restarted->checkForUpdates());
        QVERIFY(told.waitFor(1));
        QCOMPARE(told.available.size(), 1);
        QCOMPARE(restarted->offer().version, QStringLiteral("1.0.0.4"));
    }

    // "Remind me later" holds every offer back until its period has passed, and no longer; a
    // period of 0 ends it at once.
    void remindingLaterHoldsOffersBackForItsPeriod()
    {
        publish(feed("1.0.0.3", good));
        auto kept = store();
        const auto updating = updater(kept.get());
        Outcomes told(*updating);
        updating->remindLater(2s);
        const QDateTime until = updating->remindUntil();
        QVERIFY(until.isValid());
        QCOMPARE(kept->value(QStringLiteral("mixtrel-updater/remindUntil")).toString(),
                 until.toUTC().toString(Qt::ISODateWithMs));
        QVERIFY(updating->checkForUpdates());
        QVERIFY(told.waitFor(0));
        QCOMPARE(told.suppressed.size(), 1);

        // Checks again and again until one offers it: not before the period has passed.
        QDateTime offeredAt;
        connect(updating.get(), &AsyncUpdater::updateAvailable, this,
                [&] { offeredAt = QDateTime::currentDateTimeUtc(); });
        for (int i = 0; i < 100 && told.available.isEmpty(); ++i) {
            const int before = told.count();
            QVERIFY(updating->checkForUpdates());
            QVERIFY(told.waitFor(before));
            QTest::qWait(100);
        }
        QCOMPARE(told.available.size(), 1);
        QVERIFY2(offeredAt >= until, qPrintable(offeredAt.toString(Qt::ISODateWithMs)));
        QVERIFY(told.checkFailed.isEmpty());

        updating->remindLater(1h);
        const int before = told.count();
        const qsizetype held = told.suppressed.size();
        QVERIFY(updating->checkForUpdates());
        QVERIFY(told.waitFor(before));
        QCOMPARE(told.suppressed.size(), held + 1);
        QCOMPARE(told.available.size(), 1);
        updating->remindLater(0ms);
        QVERIFY(updating->checkForUpdates());
        QVERIFY(told.waitFor(before + 1));
        QCOMPARE(told.available.size(), 2);
    }

    // With an interval set and the schedule started, checks come by themselves, again and again,
    // until it is stopped; each one is a whole check of the feed.
    void scheduledChecksComeAtTheirInterval()
    {
        publish(feed("1.0.0.3", good));
        auto kept = store();
        const auto updating = updater(kept.get());
        Outcomes told(*updating);
        updating->setCheckInterval(200ms);
        QCOMPARE(updating->checkInterval(), 200ms);
        QVERIFY(!updating->scheduledChecksRunning());
        const int asked = feedRequests();
        updating->startScheduledChecks();
        QVERIFY(updating->scheduledChecksRunning());
        QCOMPARE(told.count(), 0); // never from inside the call
        QTRY_VERIFY_WITH_TIMEOUT(told.available.size() >= 3, 20000);
        QVERIFY(feedRequests() >= asked + 3);
        QVERIFY(QDateTime::fromString(kept->value(QStringLiteral("mixtrel-updater/lastCheck")).toString(),
                                      Qt::ISODateWithMs)
                    .isValid());

        updating->stopScheduledChecks();
        QTRY_COMPARE_WITH_TIMEOUT(updating->state(), AsyncUpdater::State::Idle, 10000);
        QTest::qWait(200); // the outcome of a check that was running
        const int stopped = feedRequests();
        QTest::qWait(1000);
        QCOMPARE(feedRequests(), stopped);
    }

    // The last check is remembered through the host's store: a restart checks at once only when
    // the interval has passed since then.
    void aRestartWaitsForTheIntervalSinceTheLastCheck()
    {
        publish(feed("1.0.0.3", good));
        auto kept = store();
        kept->setValue(QStringLiteral("mixtrel-updater/lastCheck"),
                       QDateTime::currentDateTimeUtc().addSecs(-60).toString(Qt::ISODateWithMs));
        const int before = feedRequests();
        {
            const auto updating = updater(kept.get());
            Outcomes told(*updating);
            updating->setCheckInterval(1h);
            updating->startScheduledChecks();
            QTest::qWait(1500);
            QCOMPARE(told.count(), 0);
            QCOMPARE(feedRequests(), before);
        }
        kept->setValue(QStringLiteral("mixtrel-updater/lastCheck"),
                       QDateTime::currentDateTimeUtc().addSecs(-2 * 3600).toString(Qt::ISODateWithMs));
        const auto updating = updater(kept.get());
        Outcomes told(*updating);
        updating->setCheckInterval(1h);
        updating->startScheduledChecks();
        QVERIFY(told.waitFor(0));
        QCOMPARE(told.available.size(), 1);
        QCOMPARE(feedRequests(), before + 1);
        const QDateTime last = QDateTime::fromString(
            kept->value(QStringLiteral("mixtrel-updater/lastCheck")).toString(), Qt::ISODateWithMs);
        QVERIFY(last > QDateTime::currentDateTimeUtc().addSecs(-60));
    }

    // Only a check that got an answer (up to date, or an offer) is the last check: one that got
    // none is tried again after an hour, not after a whole interval, and a restart checks at once.
    void aCheckWithoutAnswerIsTriedAgainSooner_data()
    {
        QTest::addColumn<QString>("trouble");
        QTest::newRow("answered") << "";
        QTest::newRow("offline") << "offline";
        QTest::newRow("no feed on the server") << "missing";
        QTest::newRow("a refused feed") << "unsigned";
    }

    void aCheckWithoutAnswerIsTriedAgainSooner()
    {
        QFETCH(QString, trouble);
        publish(feed("1.0.0.3", good));
        if (trouble == u"missing")
            site.remove("/site/update.json");
        if (trouble == u"unsigned")
            site.remove("/site/update.json.sig");
        desktop->connected = trouble != u"offline";
        const QDateTime start = QDateTime::currentDateTimeUtc();
        desktop->clock = start;
        auto kept = store();
        const auto updating = updater(kept.get());
        Outcomes told(*updating);
        updating->setCheckInterval(24h);
        updating->startScheduledChecks();
        QVERIFY(told.waitFor(0));
        QCOMPARE(told.checkFailed.size(), trouble.isEmpty() ? 0 : 1);
        const QVariant last = kept->value(QStringLiteral("mixtrel-updater/lastCheck"));
        if (trouble.isEmpty())
            QCOMPARE(QDateTime::fromString(last.toString(), Qt::ISODateWithMs), start);
        else
            QVERIFY2(!last.isValid(), qPrintable(last.toString()));

        // An hour and a minute on: a check that got no answer is due again, one that got its
        // answer is not, for a day.
        desktop->clock = start.addSecs(61 * 60);
        updating->setCheckInterval(24h); // looks at the schedule again, as its hourly wake does
        if (trouble.isEmpty()) {
            QTest::qWait(1500);
            QCOMPARE(told.count(), 1);
        } else {
            QVERIFY(told.waitFor(1));
            QCOMPARE(told.checkFailed.size(), 2);
        }
        updating->stopScheduledChecks();

        // A restart within the day checks at once only when no check got its answer.
        desktop->clock = start.addSecs(2 * 3600);
        const auto restarted = updater(kept.get());
        Outcomes toldAgain(*restarted);
        restarted->setCheckInterval(24h);
        restarted->startScheduledChecks();
        if (trouble.isEmpty()) {
            QTest::qWait(1500);
            QCOMPARE(toldAgain.count(), 0);
        } else {
            QVERIFY(toldAgain.waitFor(0));
        }
    }

    // With a short interval a check that got no answer is simply tried again at the interval,
    // and the first that gets one is the last check.
    void aShortIntervalRetriesUntilAnAnswerComes()
    {
        publish(feed("1.0.0.3", good));
        desktop->connected = false;
        auto kept = store();
        const auto updating = updater(kept.get());
        Outcomes told(*updating);
        updating->setCheckInterval(300ms);
        updating->startScheduledChecks();
        QTRY_VERIFY_WITH_TIMEOUT(told.checkFailed.size() >= 3, 20000);
        QVERIFY(!kept->contains(QStringLiteral("mixtrel-updater/lastCheck")));
        const QDateTime reconnected = QDateTime::currentDateTimeUtc();
        desktop->connected = true;
        QTRY_VERIFY_WITH_TIMEOUT(!told.available.isEmpty(), 20000);
        updating->stopScheduledChecks();
        const QDateTime last = QDateTime::fromString(
            kept->value(QStringLiteral("mixtrel-updater/lastCheck")).toString(), Qt::ISODateWithMs);
        QVERIFY2(last >= reconnected.addMSecs(-1), qPrintable(last.toString(Qt::ISODateWithMs)));
    }

    // The installer must have the feed's size and SHA-256 and then pass its Authenticode
    // verification: a trusted installer that is not the feed's is refused, the feed's own
    // installer signed by somebody else is refused, and only the feed's trusted installer is
    // handed over.
    void theInstallerIsJudgedTwice_data()
    {
        QTest::addColumn<QString>("served");
        QTest::addColumn<QString>("named"); // whose size and hash the feed gives
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a trusted installer, not the feed's") << "/site/good.exe"
                                                             << "other"
                                                             << "refused"
                                                             << "(InstallerMismatch)";
        QTest::newRow("the feed's installer, signed by somebody else") << "/site/foreign.exe"
                                                                       << "foreign"
                                                                       << "refused"
                                                                       << "is not the publisher";
        QTest::newRow("the feed's trusted installer") << "/site/good.exe"
                                                      << "good"
                                                      << "handed over"
                                                      << "";
        // The feed signs the size: a server that sends more is cut off as the answer announces it,
        // before anything reaches the disk, and what it serves is not the installer the feed
        // names, as a file of another size or hash is not.
        QTest::newRow("more than the feed's size") << "/site/good.exe"
                                                   << "shorter"
                                                   << "refused"
                                                   << "(InstallerMismatch): the installer is larger than the";
    }

    void theInstallerIsJudgedTwice()
    {
        QFETCH(QString, served);
        QFETCH(QString, named);
        QFETCH(QString, outcome);
        QFETCH(QString, reason);
        const QByteArray shorter = good.left(good.size() / 2);
        const QByteArray& installer = named == u"good"      ? good
            : named == u"other"                               ? other
            : named == u"shorter"                             ? shorter
                                                              : foreign;
        publish(feed("1.0.0.3", installer, served.toStdString()));
        const auto updating = updater();
        Outcomes told(*updating);
        QVERIFY(!updating->downloadUpdate()); // nothing accepted yet
        QVERIFY(updating->checkForUpdates());
        QVERIFY(told.waitFor(0));
        QCOMPARE(told.available.size(), 1);

        QVERIFY(updating->downloadUpdate());
        QVERIFY(told.waitFor(1));
        const QStringList asked = [&] {
            QStringList paths;
            for (const ServedRequest& request : server->seen())
                paths << QString::fromStdString(request.path);
            return paths;
        }();
        QVERIFY(asked.contains(served));
        QVERIFY(!asked.contains(u"/site/not-this.exe")); // the feed's address, not downloadUrl
        if (outcome == u"failed") {
            QCOMPARE(told.downloadFailed.size(), 1);
            const QString said = told.downloadFailed.at(0).at(0).toString();
            QVERIFY2(said.contains(reason), qPrintable(said));
            QVERIFY(downloads().isEmpty());
            QVERIFY(desktop->opened.isEmpty());
            return;
        }
        if (outcome == u"refused") {
            QCOMPARE(told.refused.size(), 1);
            const QString said = told.refused.at(0).at(0).toString();
            QVERIFY2(said.contains(reason), qPrintable(said));
            QVERIFY(downloads().isEmpty());
            QVERIFY(desktop->opened.isEmpty());
            return;
        }
        QCOMPARE(told.ready.size(), 1);
        const QString path = told.ready.at(0).at(0).toString();
        QVERIFY(updating->install());
        QCOMPARE(desktop->opened, QStringList{path});
        QCOMPARE(desktop->openedBytes, QList<QByteArray>{good});
    }

    // Every rule of the feed, through the server: a feed that breaks one is refused by name,
    // nothing is offered, and nothing can be downloaded; a sound feed of the running version is
    // "up to date".
    void refusedFeedsAreToldByTheirKind_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("kind"); // empty: up to date
        QTest::newRow("unsigned") << "unsigned"
                                  << "(Unsigned)";
        QTest::newRow("signed by a key not pinned") << "other key"
                                                    << "(UnknownKey)";
        QTest::newRow("changed after signing") << "changed"
                                               << "(BadSignature)";
        QTest::newRow("for another product") << "product"
                                             << "(WrongProduct)";
        QTest::newRow("expired") << "expired"
                                 << "(Expired)";
        QTest::newRow("expired by the host's clock") << "clock"
                                                     << "(Expired)";
        QTest::newRow("published ahead of the clock") << "future"
                                                      << "(NotYetPublished)";
        QTest::newRow("larger than a feed may be") << "large"
                                                   << "(TooLarge)";
        QTest::newRow("not over the running version") << "minimum"
                                                      << "(BelowMinimum)";
        QTest::newRow("the running version") << "same"
                                             << "";
    }

    void refusedFeedsAreToldByTheirKind()
    {
        QFETCH(QString, change);
        QFETCH(QString, kind);
        UpdateFeed f = feed("1.0.0.3", good);
        if (change == u"product")
            f.product = "Another";
        if (change == u"expired") {
            f.published = secondsAgo(days(31));
            f.expires = secondsAgo(1h);
        }
        if (change == u"clock")
            desktop->clock = QDateTime::currentDateTimeUtc().addDays(31);
        if (change == u"future") {
            f.published = secondsAgo(-1h);
            f.expires = f.published + days(30);
        }
        if (change == u"large")
            f.notes = std::string(kMaxFeedSize, 'x');
        if (change == u"minimum")
            f.minimumVersion = "1.0.0.3";
        if (change == u"same")
            f.version = "1.0.0.2";
        publish(f, change == u"other key" ? otherKey : key);
        if (change == u"unsigned")
            site.remove("/site/update.json.sig");
        if (change == u"changed") {
            std::string bytes = serializeFeed(f);
            bytes.replace(bytes.find("good.exe"), 8, "evil.exe");
            site.put("/site/update.json", bytes);
        }

        const auto updating = updater();
        Outcomes told(*updating);
        QVERIFY(updating->checkForUpdates());
        QVERIFY(told.waitFor(0));
        QCOMPARE(told.available.size(), 0);
        QCOMPARE(told.suppressed.size(), 0);
        if (kind.isEmpty()) {
            QCOMPARE(told.upToDate.size(), 1);
        } else {
            QCOMPARE(told.checkFailed.size(), 1);
            const QString said = told.checkFailed.at(0).at(0).toString();
            QVERIFY2(said.startsWith(QStringLiteral("The update feed was refused ") + kind + QStringLiteral(": ")),
                     qPrintable(said));
        }
        QVERIFY(updating->offer().url.isEmpty());
        QVERIFY(!updating->downloadUpdate());
    }

    // A signed feed is read wherever the server's redirections lead, and its signature file too,
    // within the bound and the schemes of a download: the signature, not the address, vouches for
    // the feed, and static hosts and content networks redirect. (The check script's answer
    // follows none.)
    void aFeedIsFollowedThroughRedirections_data()
    {
        QTest::addColumn<QString>("path"); // of feedUrl; its signature is asked at path + ".sig"
        QTest::addColumn<QString>("reason"); // of the failed check; empty: offered
        QTest::newRow("two redirections") << "/hops/2/site/update.json"
                                          << "";
        QTest::newRow("five redirections, the most") << "/hops/5/site/update.json"
                                                     << "";
        QTest::newRow("six redirections") << "/hops/6/site/update.json"
                                          << "The server redirected the request too often";
        QTest::newRow("on to a local file") << "/to-file/update.json"
                                            << "redirected the request to an address of a scheme that is not allowed";
    }

    void aFeedIsFollowedThroughRedirections()
    {
        QFETCH(QString, path);
        QFETCH(QString, reason);
        publish(feed("1.0.0.3", good));
        UpdateSettings s = settings();
        s.feedUrl = QString::fromStdString(url(path.toStdString()));
        AsyncUpdater updating(s);
        DesktopSeam::use(updating, *desktop);
        Outcomes told(updating);
        QVERIFY(updating.checkForUpdates());
        QVERIFY(told.waitFor(0));
        if (reason.isEmpty()) {
            // Offered only with its signature, which was read behind the same redirections.
            QCOMPARE(told.available.size(), 1);
            QCOMPARE(updating.offer().version, QStringLiteral("1.0.0.3"));
            return;
        }
        QCOMPARE(told.checkFailed.size(), 1);
        const QString said = told.checkFailed.at(0).at(0).toString();
        QVERIFY2(said.contains(reason), qPrintable(said));
        QVERIFY(updating.offer().url.isEmpty());
        QVERIFY(!updating.downloadUpdate());
    }

    // A feed older than the one accepted last, though validly signed and current, is refused: an
    // older version, or the same version published before; and after a restart too, when the
    // host's store remembers. A host that lets it remember nothing accepts it afresh.
    void aFeedOlderThanTheLastAcceptedIsRefused()
    {
        auto kept = store();
        UpdateFeed newest = feed("1.0.0.4", good);
        publish(newest);
        {
            const auto updating = updater(kept.get());
            Outcomes told(*updating);
            QVERIFY(updating->checkForUpdates());
            QVERIFY(told.waitFor(0));
            QCOMPARE(told.available.size(), 1);

            publish(feed("1.0.0.3", good));
            QVERIFY(updating->checkForUpdates());
            QVERIFY(told.waitFor(1));
            QCOMPARE(told.checkFailed.size(), 1);
            QVERIFY2(told.checkFailed.at(0).at(0).toString().contains(u"(Rollback)"),
                     qPrintable(told.checkFailed.at(0).at(0).toString()));

            UpdateFeed earlier = newest;
            earlier.published -= 1h;
            earlier.expires -= 1h;
            publish(earlier);
            QVERIFY(updating->checkForUpdates());
            QVERIFY(told.waitFor(2));
            QCOMPARE(told.checkFailed.size(), 2);
            QVERIFY(told.checkFailed.at(1).at(0).toString().contains(u"(Rollback)"));
        }
        kept.reset();
        kept = store();
        QCOMPARE(kept->value(QStringLiteral("mixtrel-updater/acceptedVersion")).toString(), QStringLiteral("1.0.0.4"));
        QCOMPARE(kept->value(QStringLiteral("mixtrel-updater/acceptedPublished")).toString(),
                 QString::fromStdString(formatFeedTime(newest.published)));

        publish(feed("1.0.0.3", good));
        const auto restarted = updater(kept.get());
        Outcomes told(*restarted);
        QVERIFY(restarted->checkForUpdates());
        QVERIFY(told.waitFor(0));
        QCOMPARE(told.checkFailed.size(), 1);
        QVERIFY(told.checkFailed.at(0).at(0).toString().contains(u"(Rollback)"));

        const auto forgetful = updater();
        Outcomes toldForgetful(*forgetful);
        QVERIFY(forgetful->checkForUpdates());
        QVERIFY(toldForgetful.waitFor(0));
        QCOMPARE(toldForgetful.available.size(), 1);
    }
};

QTEST_MAIN(FeedUpdaterTest)
#include "feed_updater_test.moc"
