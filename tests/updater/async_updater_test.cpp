// The asynchronous front against real servers on loopback and real signed installers: what a
// host learns, on which thread, and that its GUI thread never waits.
#include "mixtrel/updater/async_updater.h"

#include "updater/desktop_seam.h"

#include "tests/support/loopback_servers.h"
#include "tests/support/recording_desktop.h"
#include "tests/support/qt_bytes.h"
#include "tests/support/signing_lab.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMetaEnum>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

#include <sys/stat.h>

using namespace mixtrel::platform;
using namespace mixtrel::updater;

using namespace std::chrono_literals;

namespace {

using State = AsyncUpdater::State;

// Calls `act` whenever the updater emits the signal of that name; "stateChanged(Idle)" and the
// like for one state alone. False for a name it does not know.
bool onSignal(AsyncUpdater& updater, const QString& name, const std::function<void()>& act)
{
    if (name.startsWith(u"stateChanged(") && name.endsWith(u')')) {
        const QString wanted = name.sliced(13).chopped(1);
        QObject::connect(&updater, &AsyncUpdater::stateChanged, &updater, [wanted, act](State state) {
            if (wanted == QLatin1String(QMetaEnum::fromType<State>().valueToKey(int(state))))
                act();
        });
        return true;
    }
    if (name == u"updateAvailable")
        QObject::connect(&updater, &AsyncUpdater::updateAvailable, &updater, act);
    else if (name == u"upToDate")
        QObject::connect(&updater, &AsyncUpdater::upToDate, &updater, act);
    else if (name == u"checkFailed")
        QObject::connect(&updater, &AsyncUpdater::checkFailed, &updater, act);
    else if (name == u"downloadProgress")
        QObject::connect(&updater, &AsyncUpdater::downloadProgress, &updater, act);
    else if (name == u"downloadFailed")
        QObject::connect(&updater, &AsyncUpdater::downloadFailed, &updater, act);
    else if (name == u"installerRefused")
        QObject::connect(&updater, &AsyncUpdater::installerRefused, &updater, act);
    else if (name == u"readyToInstall")
        QObject::connect(&updater, &AsyncUpdater::readyToInstall, &updater, act);
    else if (name == u"cancelled")
        QObject::connect(&updater, &AsyncUpdater::cancelled, &updater, act);
    else
        return false;
    return true;
}

// Every signal of an updater, each recording whether it came on the GUI thread.
struct Signals {
    explicit Signals(AsyncUpdater& updater)
        : available(&updater, &AsyncUpdater::updateAvailable)
        , upToDate(&updater, &AsyncUpdater::upToDate)
        , checkFailed(&updater, &AsyncUpdater::checkFailed)
        , progress(&updater, &AsyncUpdater::downloadProgress)
        , downloadFailed(&updater, &AsyncUpdater::downloadFailed)
        , refused(&updater, &AsyncUpdater::installerRefused)
        , ready(&updater, &AsyncUpdater::readyToInstall)
        , cancelled(&updater, &AsyncUpdater::cancelled)
    {
        for (const auto signal : {&AsyncUpdater::updateAvailable, &AsyncUpdater::upToDate, &AsyncUpdater::cancelled})
            QObject::connect(&updater, signal, &updater, [this] { noteThread(); });
        QObject::connect(&updater, &AsyncUpdater::checkFailed, &updater, [this] { noteThread(); });
        QObject::connect(&updater, &AsyncUpdater::downloadProgress, &updater, [this] { noteThread(); });
        QObject::connect(&updater, &AsyncUpdater::readyToInstall, &updater, [this] { noteThread(); });
        QObject::connect(&updater, &AsyncUpdater::installerRefused, &updater, [this] { noteThread(); });
    }

    void noteThread() { offTheGuiThread += QThread::currentThread() != qApp->thread() ? 1 : 0; }

    // Waits until one of the outcomes of a check or a download has come.
    bool waitForOutcome(int ms = 10000)
    {
        QElapsedTimer clock;
        clock.start();
        while (outcomes() == 0 && clock.elapsed() < ms)
            QTest::qWait(10);
        return outcomes() == 1;
    }
    int outcomes() const
    {
        return int(available.size() + upToDate.size() + checkFailed.size() + downloadFailed.size() + refused.size()
                   + ready.size() + cancelled.size());
    }

    QSignalSpy available, upToDate, checkFailed, progress, downloadFailed, refused, ready, cancelled;
    int offTheGuiThread = 0;
};

} // namespace

class AsyncUpdaterTest : public QObject {
    Q_OBJECT

    std::unique_ptr<testsupport::SigningLab> lab;
    QByteArray good;
    QByteArray foreign;
    HeldAnswer held; // declared before the server, which outlives its routes' users
    std::unique_ptr<LoopbackHttpServer> server;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<UpdaterDesktop> desktop;

    UpdateSettings settings(const std::string& check, const std::string& installer) const
    {
        UpdateSettings s;
        s.checkUrl = QString::fromStdString(server->url(check));
        s.downloadUrl = QString::fromStdString(server->url(installer));
        s.versionNumber = QStringLiteral("1.0.0.2");
        s.applicationName = QStringLiteral("Host");
        s.installerPublisher = QString::fromLatin1(testsupport::kPublisher);
        s.trustStore = QString::fromStdString(lab->trustedRoots().string());
        s.timeouts = {.connect = 2000ms, .stall = 3s, .checkDeadline = 5s, .downloadDeadline = 10s};
        s.downloadFolder = dir->path();
        return s;
    }
    QStringList filesLeft() const { return QDir(dir->path()).entryList(QDir::Files | QDir::Hidden); }

private slots:
    void initTestCase()
    {
        lab = std::make_unique<testsupport::SigningLab>();
        good = testsupport::toQByteArray(lab->installer()); // version 1.0.0.3
        foreign = testsupport::toQByteArray(lab->installer("Somebody Else"));
        server = std::make_unique<LoopbackHttpServer>([this](httplib::Server& s) {
            serve(s, "/outdated", "Outdated");
            serve(s, "/updated", "Updated");
            serve(s, "/slow-outdated", "Outdated", "text/plain", std::chrono::milliseconds(2000));
            held.route(s, "/held-outdated", "Outdated");
            s.Get("/missing", [](const httplib::Request&, httplib::Response& response) { response.status = 404; });
            serve(s, "/installer.exe", good.toStdString(), "application/octet-stream");
            serve(s, "/foreign.exe", foreign.toStdString(), "application/octet-stream");
            // Slow and without end, until the client goes away.
            s.Get("/trickle.exe", [](const httplib::Request&, httplib::Response& response) {
                response.set_chunked_content_provider("application/octet-stream",
                                                      [start = std::chrono::steady_clock::now()](
                                                          std::size_t, httplib::DataSink& sink) {
                    if (std::chrono::steady_clock::now() - start > 20s)
                        return false;
                    std::this_thread::sleep_for(100ms);
                    return sink.write("MZMZMZMZ", 8);
                });
            });
        });
    }

    void cleanupTestCase() { server.reset(); }

    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        desktop = std::make_unique<UpdaterDesktop>();
        desktop->folder = dir->path() + u'/';
        desktop->clock = QDateTime(QDate(2026, 12, 15), QTime(10, 0, 0));
    }

    void cleanup()
    {
        desktop.reset();
        dir.reset();
    }

    // The host's window goes on while the server holds its answer: the server answers only once
    // the host's GUI thread has asked it something from a timer, which a held thread could not.
    // A call that waited for the check would return with the check over (an outcome told, the
    // updater Idle), and the check would have ended as "held", no update.
    void checkNeverHoldsTheGuiThread()
    {
        const UpdateSettings s = settings("/held-outdated", "/installer.exe");
        AsyncUpdater updater(s);
        DesktopSeam::use(updater, *desktop);
        Signals told(updater);
        QTimer timer;
        timer.setInterval(50);
        connect(&timer, &QTimer::timeout, this, [&] {
            if (updater.state() == AsyncUpdater::State::Checking)
                knock(server->port(), "/alive");
        });
        timer.start();
        QVERIFY(updater.checkForUpdates());
        QCOMPARE(told.outcomes(), 0);
        QCOMPARE(updater.state(), AsyncUpdater::State::Checking);
        QVERIFY(!updater.checkForUpdates()); // one at a time
        QVERIFY(told.waitForOutcome());
        QCOMPARE(told.available.size(), 1); // "held" would have been no update
        QCOMPARE(told.offTheGuiThread, 0);
        QCOMPARE(updater.state(), AsyncUpdater::State::Idle);
    }

    // "Up to date", "update available" and "failed" are three different signals, and a failure
    // says why.
    void checkOutcomesAreToldApart_data()
    {
        QTest::addColumn<QString>("check");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("reason");
        QTest::newRow("Outdated") << "/outdated" << true << "available" << "";
        QTest::newRow("Updated") << "/updated" << true << "up to date" << "";
        QTest::newRow("404") << "/missing" << true << "failed" << "HTTP 404";
        QTest::newRow("no server") << "refused" << true << "failed" << "could not be reached";
        QTest::newRow("no network") << "/outdated" << false << "failed" << "Internet connection is broken.";
    }

    void checkOutcomesAreToldApart()
    {
        QFETCH(QString, check);
        QFETCH(bool, connected);
        QFETCH(QString, outcome);
        QFETCH(QString, reason);
        UpdateSettings s = settings(check.toStdString(), "/installer.exe");
        if (check == u"refused")
            s.checkUrl = QStringLiteral("http://127.0.0.1:%1/check").arg(closedLoopbackPort());
        desktop->connected = connected;
        AsyncUpdater updater(s);
        DesktopSeam::use(updater, *desktop);
        Signals told(updater);
        QVERIFY(updater.checkForUpdates());
        QCOMPARE(told.outcomes(), 0); // never from inside the call
        QVERIFY(told.waitForOutcome());
        QCOMPARE(told.available.size(), outcome == u"available" ? 1 : 0);
        QCOMPARE(told.upToDate.size(), outcome == u"up to date" ? 1 : 0);
        QCOMPARE(told.checkFailed.size(), outcome == u"failed" ? 1 : 0);
        if (outcome == u"failed") {
            const QString said = told.checkFailed.at(0).at(0).toString();
            QVERIFY2(said.contains(reason), qPrintable(said));
        }
        QCOMPARE(told.offTheGuiThread, 0);
        QVERIFY(desktop->messages.empty()); // the host decides what the user sees
    }

    // Whatever the worker meets ends as a failure with its reason, never as the end of the
    // program: a name that cannot be a User-Agent, say.
    void anythingTheWorkerThrowsIsAFailure()
    {
        UpdateSettings s = settings("/outdated", "/installer.exe");
        s.applicationName = QStringLiteral("Host\r\nX-Injected: 1");
        AsyncUpdater updater(s);
        DesktopSeam::use(updater, *desktop);
        Signals told(updater);
        QVERIFY(updater.downloadUpdate());
        QVERIFY(told.waitForOutcome());
        QCOMPARE(told.downloadFailed.size(), 1);
        QVERIFY2(told.downloadFailed.at(0).at(0).toString().contains(u"single line"),
                 qPrintable(told.downloadFailed.at(0).at(0).toString()));
        QVERIFY(filesLeft().isEmpty());
        QVERIFY(updater.checkForUpdates());
        QTRY_COMPARE_WITH_TIMEOUT(told.checkFailed.size(), 1, 5000);
    }

    // A failure told later is told as what failed then, whatever starts meanwhile; and a cancel
    // that comes while an operation starts is not lost.
    void outcomesBelongToTheirOperation()
    {
        desktop->connected = false;
        AsyncUpdater updater(settings("/outdated", "/installer.exe"));
        DesktopSeam::use(updater, *desktop);
        Signals told(updater);
        QVERIFY(updater.checkForUpdates()); // fails at once, told from the event loop
        desktop->connected = true;
        QVERIFY(updater.downloadUpdate());
        QTRY_COMPARE_WITH_TIMEOUT(told.ready.size() + told.downloadFailed.size(), 1, 10000);
        QCOMPARE(told.checkFailed.size(), 1);
        QCOMPARE(told.downloadFailed.size(), 0);
        updater.cancel();
        QTRY_COMPARE(told.cancelled.size(), 1);

        AsyncUpdater shown(settings("/outdated", "/installer.exe"));
        DesktopSeam::use(shown, *desktop);
        shown.setProgressWindowShown(true);
        Signals toldShown(shown);
        // Queued now, handled while the download's window opens.
        QMetaObject::invokeMethod(&shown, &AsyncUpdater::cancel, Qt::QueuedConnection);
        QVERIFY(shown.downloadUpdate());
        QVERIFY(toldShown.waitForOutcome());
        QCOMPARE(toldShown.cancelled.size(), 1);
        QVERIFY(filesLeft().isEmpty());
    }

    // The installer arrives with progress, is verified, waits, and is handed over when the host
    // says so; the host, not the updater, decides to quit.
    void downloadVerifiesAndWaitsForTheHost()
    {
        AsyncUpdater updater(settings("/outdated", "/installer.exe"));
        DesktopSeam::use(updater, *desktop);
        Signals told(updater);
        QVERIFY(updater.downloadUpdate());
        QCOMPARE(updater.state(), AsyncUpdater::State::Downloading);
        QVERIFY(told.waitForOutcome());
        QCOMPARE(told.ready.size(), 1);
        const QString path = told.ready.at(0).at(0).toString();
        QCOMPARE(path, dir->filePath(QStringLiteral("update20261215_100000.exe")));
        QCOMPARE(updater.state(), AsyncUpdater::State::ReadyToInstall);
        QVERIFY(!told.progress.isEmpty());
        const QList<QVariant> last = told.progress.last();
        QCOMPARE(last.at(0).toLongLong(), qint64(good.size()));
        QCOMPARE(last.at(1).toLongLong(), qint64(good.size()));
        QFileInfo file(path);
        QVERIFY(file.exists());
        QVERIFY(!(file.permissions() & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther))); // verified: read-only
        QVERIFY(desktop->opened.isEmpty()); // nothing started before the host asks

        QVERIFY(updater.install());
        QCOMPARE(desktop->opened, QStringList{path});
        QCOMPARE(desktop->openedBytes, QList<QByteArray>{good});
        QCOMPARE(desktop->quitRequests, 0);
        QCOMPARE(updater.state(), AsyncUpdater::State::Idle);
        QVERIFY(QFile::exists(path)); // handed over: the installer's to use
        QCOMPARE(told.offTheGuiThread, 0);
        QVERIFY(!updater.install());
    }

    // install() is true only when the desktop's opener took the installer. With no opener, or one
    // that fails, it is false, the host hears why as a refusal, and the file goes.
    void installNeedsTheOpenersYes_data()
    {
        QTest::addColumn<QString>("script"); // the stand-in xdg-open; empty: none on PATH
        QTest::addColumn<QString>("reason"); // what the refusal ends with; empty: taken
        QTest::newRow("opener takes it") << "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.arg\"\nexit 0\n" << "";
        QTest::newRow("no opener on the path")
            << "" << "The desktop's opener (xdg-open) could not be started: No such file or directory.";
        QTest::newRow("opener fails") << "#!/bin/sh\nexit 4\n"
                                      << "The desktop's opener (xdg-open) did not take the installer: opening the "
                                         "file failed.";
    }

    void installNeedsTheOpenersYes()
    {
        QFETCH(QString, script);
        QFETCH(QString, reason);
        const StandInOpener opener(script);
        desktop->realOpener = true;
        AsyncUpdater updater(settings("/outdated", "/installer.exe"));
        DesktopSeam::use(updater, *desktop);
        Signals told(updater);
        QVERIFY(updater.downloadUpdate());
        QVERIFY(told.waitForOutcome());
        QCOMPARE(told.ready.size(), 1);
        const QString path = told.ready.at(0).at(0).toString();

        QCOMPARE(updater.install(), reason.isEmpty());
        QCOMPARE(updater.state(), State::Idle);
        QCOMPARE(desktop->opened, QStringList{path});
        if (reason.isEmpty()) {
            QVERIFY(QFile::exists(path));
            QCOMPARE(opener.received(), QStringLiteral("file://") + path);
            QTest::qWait(100); // nothing more is told
            QCOMPARE(told.refused.size(), 0);
            return;
        }
        QVERIFY(filesLeft().isEmpty());
        QCOMPARE(told.refused.size(), 0); // told from the event loop, never from inside the call
        QTRY_COMPARE(told.refused.size(), 1);
        const QString said = told.refused.at(0).at(0).toString();
        QVERIFY2(said.startsWith(QStringLiteral("The update was not started and has been removed. ")), qPrintable(said));
        QVERIFY2(said.endsWith(reason), qPrintable(said));
        QCOMPARE(told.offTheGuiThread, 0);
        QVERIFY(desktop->messages.empty()); // the host decides what the user sees
        QVERIFY(!updater.install());
    }

    // With no downloadFolder the installer goes to the user's own cache folder, each folder made
    // there open to the user alone, and never beside the program, which need not even exist. A
    // folder there that other accounts may change is refused as any other.
    void defaultFolderIsTheUsersOwn_data()
    {
        QTest::addColumn<QString>("before"); // the updates folder: missing (its cache too), own, shared
        QTest::addColumn<bool>("ready");
        QTest::newRow("nothing there yet") << "missing" << true;
        QTest::newRow("the user's own already") << "own" << true;
        QTest::newRow("open to every account") << "shared" << false;
        // A cache moved to another disk and linked back: judged, and used, where it really is.
        QTest::newRow("the cache behind a link") << "linked" << true;
    }

    void defaultFolderIsTheUsersOwn()
    {
        QFETCH(QString, before);
        QFETCH(bool, ready);
        const QTemporaryDir home;
        const QString linkedCache = home.filePath(QStringLiteral("cache"));
        const QString cache = before == u"linked" ? home.filePath(QStringLiteral("elsewhere")) : linkedCache;
        if (before == u"linked") {
            QVERIFY(QDir().mkpath(cache));
            QVERIFY(QFile::link(cache, linkedCache));
        }
        const QString application = QFileInfo(cache).canonicalFilePath().isEmpty()
            ? cache + u'/' + QCoreApplication::applicationName()
            : QFileInfo(cache).canonicalFilePath() + u'/' + QCoreApplication::applicationName();
        const QString folder = application + QStringLiteral("/updates");
        const auto mode = [](const QString& path) {
            struct stat status { };
            return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
        };
        if (before == u"own" || before == u"shared") {
            QVERIFY(QDir().mkpath(folder));
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), before == u"own" ? 0700 : 0777), 0);
        }
        const bool hadCache = qEnvironmentVariableIsSet("XDG_CACHE_HOME");
        const QByteArray oldCache = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(linkedCache));
        const auto restore = qScopeGuard([&] {
            if (hadCache)
                qputenv("XDG_CACHE_HOME", oldCache);
            else
                qunsetenv("XDG_CACHE_HOME");
        });
        desktop->folder = home.filePath(QStringLiteral("no-program-folder")) + u'/';
        UpdateSettings s = settings("/outdated", "/installer.exe");
        s.downloadFolder.clear();
        AsyncUpdater updater(s);
        DesktopSeam::use(updater, *desktop);
        Signals told(updater);
        QVERIFY(updater.downloadUpdate());
        QVERIFY(told.waitForOutcome());
        QVERIFY(!QFileInfo::exists(desktop->folder));
        if (!ready) {
            QCOMPARE(told.downloadFailed.size(), 1);
            const QString said = told.downloadFailed.at(0).at(0).toString();
            QVERIFY2(said.contains(QStringLiteral("other accounts can change the folder %1/ (every account may write to it)")
                                       .arg(folder)),
                     qPrintable(said));
            QVERIFY(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty());
            return;
        }
        QCOMPARE(told.ready.size(), 1);
        const QString path = told.ready.at(0).at(0).toString();
        QCOMPARE(path, folder + QStringLiteral("/update20261215_100000.exe"));
        QCOMPARE(mode(folder), 0700);
        if (before == u"missing") {
            QCOMPARE(mode(cache), 0700);
            QCOMPARE(mode(application), 0700);
        }
        QVERIFY(updater.install());
        QCOMPARE(desktop->opened, QStringList{path});
        QCOMPARE(desktop->openedBytes, QList<QByteArray>{good});
    }

    // A refused installer is removed, and the host learns why; a setting is named as the host
    // knows it, by the field of UpdateSettings.
    void refusalsSayWhy_data()
    {
        QTest::addColumn<QString>("installer");
        QTest::addColumn<QString>("versionNumber");
        QTest::addColumn<QString>("currentVersion");
        QTest::addColumn<QString>("reason");
        QTest::newRow("another publisher") << "/foreign.exe" << "1.0.0.2" << "" << "is not the publisher";
        QTest::newRow("no running version known")
            << "/installer.exe" << "1002" << ""
            << "set currentVersion to it (such as 1.0.0.2), or give versionNumber with its dots";
        QTest::newRow("currentVersion not a version")
            << "/installer.exe" << "1.0.0.2" << "1.0.0.2-beta"
            << "the setting currentVersion, \"1.0.0.2-beta\", is not a dotted version";
        QTest::newRow("not newer than the host") << "/installer.exe" << "1.0.0.3" << "" << "is not newer than 1.0.0.3";
    }

    void refusalsSayWhy()
    {
        QFETCH(QString, installer);
        QFETCH(QString, versionNumber);
        QFETCH(QString, currentVersion);
        QFETCH(QString, reason);
        UpdateSettings s = settings("/outdated", installer.toStdString());
        s.versionNumber = versionNumber;
        s.currentVersion = currentVersion;
        AsyncUpdater updater(s);
        DesktopSeam::use(updater, *desktop);
        Signals told(updater);
        QVERIFY(updater.downloadUpdate());
        QVERIFY(told.waitForOutcome());
        QCOMPARE(told.refused.size(), 1);
        const QString said = told.refused.at(0).at(0).toString();
        QVERIFY2(said.contains(reason), qPrintable(said));
        QVERIFY(filesLeft().isEmpty());
        QVERIFY(!updater.install());
        QVERIFY(desktop->opened.isEmpty());
    }

    void failedDownloadsSayWhyAndLeaveNothing()
    {
        AsyncUpdater updater(settings("/outdated", "/missing"));
        DesktopSeam::use(updater, *desktop);
        Signals told(updater);
        QVERIFY(updater.downloadUpdate());
        QVERIFY(told.waitForOutcome());
        QCOMPARE(told.downloadFailed.size(), 1);
        QVERIFY(told.downloadFailed.at(0).at(0).toString().contains(u"HTTP 404"));
        QVERIFY(filesLeft().isEmpty());
    }

    // cancel() ends what runs, at any stage, and removes whatever file there is.
    void cancelEndsEveryStage_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::newRow("checking") << "checking";
        QTest::newRow("downloading") << "downloading";
        QTest::newRow("ready to install") << "ready";
    }

    void cancelEndsEveryStage()
    {
        QFETCH(QString, stage);
        // The check's answer and the download trickle in, so either ends only by its deadline.
        const std::string installer = stage == u"ready" ? "/installer.exe" : "/trickle.exe";
        AsyncUpdater updater(settings("/trickle.exe", installer));
        DesktopSeam::use(updater, *desktop);
        Signals told(updater);
        if (stage == u"checking") {
            QVERIFY(updater.checkForUpdates());
            QTest::qWait(200);
        } else if (stage == u"downloading") {
            QVERIFY(updater.downloadUpdate());
            QTRY_VERIFY_WITH_TIMEOUT(!filesLeft().isEmpty() && !told.progress.isEmpty(), 5000);
        } else {
            QVERIFY(updater.downloadUpdate());
            QVERIFY(told.waitForOutcome());
            QCOMPARE(told.ready.size(), 1);
        }
        // Without the cancel they would end as failures at their deadlines (5 s and 10 s).
        QElapsedTimer clock;
        clock.start();
        updater.cancel();
        QTRY_COMPARE_WITH_TIMEOUT(told.cancelled.size(), 1, 8000);
        QVERIFY2(clock.elapsed() < 8000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(told.outcomes(), stage == u"ready" ? 2 : 1);
        QCOMPARE(updater.state(), AsyncUpdater::State::Idle);
        QVERIFY(filesLeft().isEmpty());
        QVERIFY(desktop->opened.isEmpty());
        QVERIFY(updater.checkForUpdates()); // ready for the next
    }

    // An updater that goes while it downloads takes its partial file with it.
    void destroyingTheUpdaterEndsItsDownload()
    {
        auto updater = std::make_unique<AsyncUpdater>(settings("/outdated", "/trickle.exe"));
        DesktopSeam::use(*updater, *desktop);
        QVERIFY(updater->downloadUpdate());
        QTRY_VERIFY_WITH_TIMEOUT(!filesLeft().isEmpty(), 5000);
        QElapsedTimer clock;
        clock.start();
        updater.reset();
        // Well before the download's deadline (10 s), which alone would end it otherwise.
        QVERIFY2(clock.elapsed() < 8000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(filesLeft().isEmpty());
    }

    // A host that ends the wait from stateChanged(ReadyToInstall), cancelling or installing at
    // once, hears no readyToInstall() afterwards: the file it would name is gone or handed over.
    void endingTheWaitFromStateChangedWins_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("cancel") << "cancel";
        QTest::newRow("install") << "install";
    }

    void endingTheWaitFromStateChangedWins()
    {
        QFETCH(QString, action);
        AsyncUpdater updater(settings("/outdated", "/installer.exe"));
        DesktopSeam::use(updater, *desktop);
        Signals told(updater);
        QList<State> states;
        bool installed = false;
        connect(&updater, &AsyncUpdater::stateChanged, &updater, [&](State state) {
            states.push_back(state);
            if (state != State::ReadyToInstall)
                return;
            if (action == u"cancel")
                updater.cancel();
            else
                installed = updater.install();
        });
        QVERIFY(updater.downloadUpdate());
        QTRY_COMPARE_WITH_TIMEOUT(states.size(), 3, 10000);
        QCOMPARE(states, (QList<State>{State::Downloading, State::ReadyToInstall, State::Idle}));
        QCOMPARE(updater.state(), State::Idle);
        const QString path = dir->filePath(QStringLiteral("update20261215_100000.exe"));
        if (action == u"cancel") {
            QTRY_COMPARE(told.cancelled.size(), 1);
            QVERIFY2(filesLeft().isEmpty(), qPrintable(filesLeft().join(u", ")));
            QVERIFY(desktop->opened.isEmpty());
        } else {
            QVERIFY(installed);
            QCOMPARE(desktop->opened, QStringList{path});
            QCOMPARE(desktop->openedBytes, QList<QByteArray>{good});
            QVERIFY(QFile::exists(path));
        }
        QTest::qWait(200); // whatever was queued has come
        QCOMPARE(told.ready.size(), 0);
        QCOMPARE(told.outcomes(), action == u"cancel" ? 1 : 0);
        QCOMPARE(told.offTheGuiThread, 0);
        QVERIFY(!updater.install());
        QVERIFY(updater.checkForUpdates()); // ready for the next
    }

    // A host that starts the next operation from stateChanged(Idle) hears the last one's failure
    // as that operation's failure, and the next one runs to its own end.
    void restartFromStateChangedKeepsTheFailuresKind_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("check");
        QTest::addColumn<QString>("installer");
        QTest::newRow("download fails, a check starts") << "download" << "/outdated" << "/missing";
        QTest::newRow("check fails, a download starts") << "check" << "/missing" << "/installer.exe";
    }

    void restartFromStateChangedKeepsTheFailuresKind()
    {
        QFETCH(QString, first);
        QFETCH(QString, check);
        QFETCH(QString, installer);
        const bool downloadFirst = first == u"download";
        AsyncUpdater updater(settings(check.toStdString(), installer.toStdString()));
        DesktopSeam::use(updater, *desktop);
        Signals told(updater);
        QList<State> states;
        int restarts = 0;
        connect(&updater, &AsyncUpdater::stateChanged, &updater, [&](State state) {
            states.push_back(state);
            if (state == State::Idle && states.size() == 2)
                restarts += (downloadFirst ? updater.checkForUpdates() : updater.downloadUpdate()) ? 1 : 0;
        });
        QVERIFY(downloadFirst ? updater.downloadUpdate() : updater.checkForUpdates());
        QTRY_COMPARE_WITH_TIMEOUT(states.size(), 4, 10000);
        QCOMPARE(restarts, 1);
        QSignalSpy& failure = downloadFirst ? told.downloadFailed : told.checkFailed;
        QSignalSpy& wrongFailure = downloadFirst ? told.checkFailed : told.downloadFailed;
        QCOMPARE(failure.size(), 1);
        QVERIFY2(failure.at(0).at(0).toString().contains(u"HTTP 404"), qPrintable(failure.at(0).at(0).toString()));
        QCOMPARE(wrongFailure.size(), 0);
        if (downloadFirst) {
            QCOMPARE(states, (QList<State>{State::Downloading, State::Idle, State::Checking, State::Idle}));
            QCOMPARE(told.available.size(), 1);
        } else {
            QCOMPARE(states, (QList<State>{State::Checking, State::Idle, State::Downloading, State::ReadyToInstall}));
            QCOMPARE(told.ready.size(), 1);
            QVERIFY(QFile::exists(told.ready.at(0).at(0).toString()));
        }
        QCOMPARE(told.outcomes(), 2);
        QCOMPARE(told.offTheGuiThread, 0);
    }

    // A host may destroy the updater, at once or with deleteLater(), from a slot of any of its
    // signals, those that come from inside its calls included: nothing of it is touched after a
    // delete (AddressSanitizer's part to see), and no file of it is left but an installer that was
    // handed over.
    void hostMayDestroyTheUpdaterFromAnySignal_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("check");
        QTest::addColumn<QString>("installer");
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("left");
        struct Case {
            const char* name;
            const char* operation; // check, download, install, install replaced, cancel waiting, cancel download
            const char* check;
            const char* installer;
            const char* signal;
            const char* left; // nothing, the handed-over installer, or what replaced it
        };
        static constexpr Case cases[] = {
            {"check starts", "check", "/outdated", "/installer.exe", "stateChanged(Checking)", "nothing"},
            {"check ends", "check", "/outdated", "/installer.exe", "stateChanged(Idle)", "nothing"},
            {"update available", "check", "/outdated", "/installer.exe", "updateAvailable", "nothing"},
            {"up to date", "check", "/updated", "/installer.exe", "upToDate", "nothing"},
            {"check failed", "check", "/missing", "/installer.exe", "checkFailed", "nothing"},
            {"download starts", "download", "/outdated", "/installer.exe", "stateChanged(Downloading)", "nothing"},
            {"download progress", "download", "/outdated", "/installer.exe", "downloadProgress", "nothing"},
            {"installer waits", "download", "/outdated", "/installer.exe", "stateChanged(ReadyToInstall)", "nothing"},
            {"ready to install", "download", "/outdated", "/installer.exe", "readyToInstall", "nothing"},
            {"download failed, state", "download", "/outdated", "/missing", "stateChanged(Idle)", "nothing"},
            {"download failed", "download", "/outdated", "/missing", "downloadFailed", "nothing"},
            {"installer refused", "download", "/outdated", "/foreign.exe", "installerRefused", "nothing"},
            {"installed", "install", "/outdated", "/installer.exe", "stateChanged(Idle)", "handed over"},
            {"install refused, state", "install replaced", "/outdated", "/installer.exe", "stateChanged(Idle)",
             "replacement"},
            {"install refused", "install replaced", "/outdated", "/installer.exe", "installerRefused", "replacement"},
            {"waiting installer cancelled, state", "cancel waiting", "/outdated", "/installer.exe",
             "stateChanged(Idle)", "nothing"},
            {"waiting installer cancelled", "cancel waiting", "/outdated", "/installer.exe", "cancelled", "nothing"},
            {"download cancelled", "cancel download", "/outdated", "/trickle.exe", "cancelled", "nothing"},
        };
        for (const Case& c : cases) {
            for (const char* how : {"delete", "deleteLater"}) {
                QTest::addRow("%s, %s", c.name, how) << c.operation << c.check << c.installer << c.signal << how
                                                     << c.left;
            }
        }
    }

    void hostMayDestroyTheUpdaterFromAnySignal()
    {
        QFETCH(QString, operation);
        QFETCH(QString, check);
        QFETCH(QString, installer);
        QFETCH(QString, signal);
        QFETCH(QString, how);
        QFETCH(QString, left);
        auto owner = std::make_unique<AsyncUpdater>(settings(check.toStdString(), installer.toStdString()));
        DesktopSeam::use(*owner, *desktop);
        const QPointer<AsyncUpdater> alive(owner.get());
        Signals told(*owner);
        bool destroyed = false;
        QVERIFY(onSignal(*owner, signal, [&] {
            if (destroyed)
                return; // progress comes again until deleteLater's turn
            destroyed = true;
            if (how == u"delete")
                owner.reset();
            else
                owner.release()->deleteLater();
        }));

        const QString name = QStringLiteral("update20261215_100000.exe");
        const QString path = dir->filePath(name);
        if (operation == u"check")
            QVERIFY(owner->checkForUpdates());
        else
            QVERIFY(owner->downloadUpdate());
        if (operation.startsWith(u"install") || operation == u"cancel waiting") {
            QTRY_COMPARE_WITH_TIMEOUT(told.ready.size(), 1, 10000);
            QVERIFY(owner);
            if (operation == u"install replaced") {
                const QString other = dir->filePath(QStringLiteral("other.exe"));
                QFile file(other);
                QVERIFY(file.open(QIODevice::WriteOnly) && file.write("not the installer") > 0);
                file.close();
                QCOMPARE(std::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()), 0);
            }
            if (operation == u"cancel waiting")
                owner->cancel();
            else
                QCOMPARE(owner->install(), operation == u"install");
        } else if (operation == u"cancel download") {
            QTRY_VERIFY_WITH_TIMEOUT(!told.progress.isEmpty(), 5000);
            QVERIFY(owner);
            owner->cancel();
        }
        QTRY_VERIFY_WITH_TIMEOUT(alive.isNull(), 10000);
        QVERIFY(destroyed && !owner);
        QTest::qWait(200); // whatever was queued for it has been dropped, not run
        QCOMPARE(told.offTheGuiThread, 0);

        if (left == u"nothing") {
            QVERIFY2(filesLeft().isEmpty(), qPrintable(filesLeft().join(u", ")));
            QVERIFY(desktop->opened.isEmpty());
        } else {
            QCOMPARE(filesLeft(), QStringList{name});
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), left == u"handed over" ? good : QByteArray("not the installer"));
            QCOMPARE(desktop->opened, left == u"handed over" ? QStringList{path} : QStringList{});
        }
    }

    // The built-in window, when the host wants it: shown while the check runs, and Escape on it
    // cancels.
    void progressWindowIsOptionalAndEscapeCancels()
    {
        const auto windows = [] {
            int count = 0;
            for (QWidget* widget : QApplication::topLevelWidgets())
                count += widget->objectName() == u"frmUpdater" && widget->isVisible() ? 1 : 0;
            return count;
        };
        {
            AsyncUpdater updater(settings("/slow-outdated", "/installer.exe"));
            DesktopSeam::use(updater, *desktop);
            QVERIFY(updater.checkForUpdates());
            QTest::qWait(100);
            QCOMPARE(windows(), 0);
            updater.cancel();
        }
        // A check that lasts until it is cancelled: the answer trickles in for 20 s.
        UpdateSettings s = settings("/trickle.exe", "/installer.exe");
        s.timeouts.checkDeadline = 30s;
        AsyncUpdater updater(s);
        DesktopSeam::use(updater, *desktop);
        updater.setProgressWindowShown(true);
        Signals told(updater);
        QVERIFY(updater.checkForUpdates());
        QTRY_COMPARE_WITH_TIMEOUT(windows(), 1, 10000);
        QWidget* focus = QApplication::focusWidget();
        QVERIFY(focus != nullptr && focus->window()->objectName() == u"frmUpdater");
        QTest::keyClick(focus, Qt::Key_Escape);
        QTRY_COMPARE_WITH_TIMEOUT(told.cancelled.size(), 1, 10000);
        QCOMPARE(windows(), 0);
    }
};

QTEST_MAIN(AsyncUpdaterTest)
#include "async_updater_test.moc"
