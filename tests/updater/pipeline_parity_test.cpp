// The same cases through both fronts, against a real server on loopback, real signed installers
// and real folders: the blocking component and the asynchronous front run one update path, so
// each case must end the same way in both, for the same reason, with the installer saved in the
// folder the settings name and nowhere else.
#include "mixtrel/updater/async_updater.h"
#include "mixtrel/updater/web_updater.h"

#include "updater/desktop_seam.h"

#include "tests/support/loopback_servers.h"
#include "tests/support/pe_writer.h"
#include "tests/support/qt_bytes.h"
#include "tests/support/recording_desktop.h"
#include "tests/support/signing_lab.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>
#include <stdexcept>

using namespace mixtrel::updater;

using namespace std::chrono_literals;

namespace {

// How one front ended one case.
struct Ended {
    // A run can also leave "told twice", "not started" or an empty text here. No row expects any
    // of these, so such a run fails at the comparison of kinds.
    QString kind; // "update available", "up to date", "failed", "refused" or "handed over"
    QString reason; // what the signal said, the run's folder written as <root>
    QStringList opened; // what the desktop's opener was given, likewise
    QList<QByteArray> openedBytes; // what it found there
    QStringList saved; // what is left in the download folder
    QStringList besideTheProgram; // what is left in the program's own folder
};

// The three signals a front tells a failure with. One that came decides how the run ended,
// whatever else it looked like.
struct FailureSignals {
    // A template because the two fronts share no type here, just the names of these three signals.
    // A spy records from its construction on, so this object has to exist before the run starts.
    template <class Updater>
    explicit FailureSignals(Updater& updater)
        : checkFailed(&updater, &Updater::checkFailed)
        , downloadFailed(&updater, &Updater::downloadFailed)
        , refused(&updater, &Updater::installerRefused)
    {
    }

    // Counts emissions, not kinds of failure: the same signal sent twice gives 2, as do two
    // different ones.
    qsizetype count() const { return checkFailed.size() + downloadFailed.size() + refused.size(); }

    // Leaves the result untouched when no failure came, so callers set the successful kind first
    // and call this afterwards. If several spies hold something, the last in the list wins, until
    // the caller replaces the kind with "told twice".
    void decide(Ended& ended) const
    {
        for (const QSignalSpy* spy : {&checkFailed, &downloadFailed, &refused}) {
            if (spy->isEmpty())
                continue;
            // The address tells which spy this is. The reason is the first argument of that spy's
            // first emission.
            ended.kind = spy == &refused ? QStringLiteral("refused") : QStringLiteral("failed");
            ended.reason = spy->at(0).at(0).toString();
        }
    }

    QSignalSpy checkFailed;
    QSignalSpy downloadFailed;
    QSignalSpy refused;
};

// The folders of one run: the program's own, and the one the settings name for the download.
struct Folders {
    // Has to stay the first member: the initializers of the two paths below call it, and members
    // are initialized in order of declaration. Its destructor deletes the folder with all its
    // contents, so results must be read while this object lives.
    QTemporaryDir root;
    QString program = root.filePath(QStringLiteral("program")) + u'/';
    QString download = root.filePath(QStringLiteral("downloads")) + u'/';

    // Hidden files are listed too, so a leftover cannot escape the check by its attribute. A
    // folder that does not exist gives an empty list, which is what the "missing" row relies on.
    QStringList files(const QString& folder) const { return QDir(folder).entryList(QDir::Files | QDir::Hidden); }
    // Each run has its own temporary folder, so raw paths would differ between the fronts. With
    // the root replaced, both give for example <root>/downloads/update20261215_100000.exe and can
    // be compared as they are. The text is taken by value because replace() changes it in place.
    QString withoutRoot(QString text) const { return text.replace(root.path(), QStringLiteral("<root>")); }
};

} // namespace

class PipelineParityTest : public QObject {
    Q_OBJECT

    std::unique_ptr<testsupport::SigningLab> lab;
    QByteArray good;
    std::unique_ptr<LoopbackHttpServer> server;
    bool realOpener = false; // the installer goes to whatever xdg-open PATH finds

    // The settings of a row, the same for both fronts.
    UpdateSettings settings(const QString& check, const QString& installer, const QString& versionNumber,
                            const QString& folder) const
    {
        // Needs the lab and the server, so it works only after initTestCase().
        UpdateSettings s;
        s.checkUrl = QString::fromStdString(server->url(check.toStdString()));
        s.downloadUrl = QString::fromStdString(server->url(installer.toStdString()));
        s.versionNumber = versionNumber;
        s.applicationName = QStringLiteral("Parity");
        s.installerPublisher = QString::fromLatin1(testsupport::kPublisher);
        // The installers are signed by the lab, so its own roots have to be the ones named here
        // for a signature to verify.
        s.trustStore = QString::fromStdString(lab->trustedRoots().string());
        // The longest of these, 10 s for a download, stays below the 15 s that runAsynchronous()
        // waits. Raise that wait along with it, or a slow run ends there with no kind instead of a
        // reason.
        s.timeouts = {.connect = 2000ms, .stall = 3s, .checkDeadline = 5s, .downloadDeadline = 10s};
        s.downloadFolder = folder;
        return s;
    }

    // The folders as the row wants them: the download folder one of the user's own, one that
    // every account may write to (sticky or not), or one that is not there.
    static bool prepare(const Folders& folders, const QString& folder)
    {
        if (!QDir().mkpath(folders.program))
            return false;
        if (folder == u"missing")
            return true;
        if (!QDir().mkpath(folders.download))
            return false;
        if (folder == u"sticky") // like /tmp: nobody may remove another's entries, anybody may add some
            return ::chmod(QFile::encodeName(folders.download).constData(), 01777) == 0;
        if (folder == u"shared")
            return QFile::setPermissions(folders.download, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                               | QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
                                                               | QFile::ReadOther | QFile::WriteOther
                                                               | QFile::ExeOther);
        return true;
    }

    std::unique_ptr<UpdaterDesktop> desktopFor(const Folders& folders, bool connected) const
    {
        auto desktop = std::make_unique<UpdaterDesktop>();
        desktop->folder = folders.program;
        desktop->clock = QDateTime(QDate(2026, 12, 15), QTime(10, 0, 0));
        desktop->connected = connected;
        desktop->realOpener = realOpener;
        return desktop;
    }

    // The blocking component's properties, as the settings give them.
    static void configure(TkuWebUpdater& updater, const UpdateSettings& s)
    {
        updater.SetCheckUrl(s.checkUrl);
        updater.SetDownloadUrl(s.downloadUrl);
        updater.SetVersionNumber(s.versionNumber);
        updater.SetCurrentVersion(s.currentVersion);
        updater.SetApplicationName(s.applicationName);
        updater.SetInstallerPublisher(s.installerPublisher);
        updater.SetInstallerKeys(s.installerKeys);
        updater.SetTrustStore(s.trustStore);
        updater.SetRefuseOlderInstallers(s.refuseOlderInstallers);
        updater.SetTimeouts(s.timeouts);
        updater.SetDownloadFolder(s.downloadFolder);
    }

    // Takes its picture of the folders at the moment of the call, so it comes last in a run, and
    // before the Folders object removes them.
    static void finish(Ended& ended, const Folders& folders, const UpdaterDesktop& desktop)
    {
        ended.reason = folders.withoutRoot(ended.reason);
        for (const QString& path : desktop.opened)
            ended.opened << folders.withoutRoot(path);
        ended.openedBytes = desktop.openedBytes;
        ended.saved = folders.files(folders.download);
        ended.besideTheProgram = folders.files(folders.program);
    }

    Ended runBlocking(const UpdateSettings& s, bool check, const Folders& folders, bool connected) const
    {
        const std::unique_ptr<UpdaterDesktop> desktop = desktopFor(folders, connected);
        TkuWebUpdater updater;
        DesktopSeam::use(updater, *desktop);
        configure(updater, s);
        FailureSignals failures(updater); // not const: the spies record into themselves

        Ended ended;
        if (check) {
            const bool exists = updater.CheckForUpdates();
            ended.kind = exists ? QStringLiteral("update available") : QStringLiteral("up to date");
        } else {
            updater.DownloadUpdates();
            if (!desktop->opened.isEmpty())
                ended.kind = QStringLiteral("handed over");
        }
        failures.decide(ended);
        if (failures.count() > 1)
            ended.kind = QStringLiteral("told twice");
        finish(ended, folders, *desktop);
        return ended;
    }

    Ended runAsynchronous(const UpdateSettings& s, bool check, const Folders& folders, bool connected) const
    {
        const std::unique_ptr<UpdaterDesktop> desktop = desktopFor(folders, connected);
        AsyncUpdater updater(s);
        DesktopSeam::use(updater, *desktop);
        // The spies are connected before the start, so a signal sent during the starting call is
        // recorded too.
        QSignalSpy available(&updater, &AsyncUpdater::updateAvailable);
        QSignalSpy upToDate(&updater, &AsyncUpdater::upToDate);
        FailureSignals failures(updater);
        QSignalSpy ready(&updater, &AsyncUpdater::readyToInstall);
        // readyToInstall is a step on the way once install() has been asked; the rest are ends.
        const auto ends = [&] { return available.size() + upToDate.size() + failures.count(); };

        Ended ended;
        // A front that declines to start returns here with the kind alone, without looking at the
        // folders.
        if (!(check ? updater.checkForUpdates() : updater.downloadUpdate()))
            return {QStringLiteral("not started")};
        QElapsedTimer clock;
        clock.start();
        // Each qWait() runs the event loop for 10 ms, which lets the front work and its signals
        // arrive. The loop stops at the first end or at readyToInstall. If neither comes within 15
        // s, the kind stays empty and the row fails.
        while (ends() + ready.size() == 0 && clock.elapsed() < 15000)
            QTest::qWait(10);
        // The installer is asked for only after readyToInstall. True counts as handed over, and
        // finish() records separately what the opener was given.
        if (!ready.isEmpty()) {
            if (updater.install())
                ended.kind = QStringLiteral("handed over");
            else
                QTest::qWait(100); // a refusal comes from the event loop
        }
        if (!available.isEmpty())
            ended.kind = QStringLiteral("update available");
        if (!upToDate.isEmpty())
            ended.kind = QStringLiteral("up to date");
        failures.decide(ended);
        // Stricter than the blocking count, since the two successful ends are included:
        // updateAvailable followed by checkFailed makes 2. A refusal after readyToInstall still
        // makes 1, because that signal is not counted.
        if (ends() > 1)
            ended.kind = QStringLiteral("told twice");
        finish(ended, folders, *desktop);
        return ended;
    }

private slots:
    void initTestCase()
    {
        // Comes first: the installers served below are signed by the lab.
        lab = std::make_unique<testsupport::SigningLab>();
        good = testsupport::toQByteArray(lab->installer()); // version 1.0.0.3
        // Signed by the same lab under another name, so the name is what sets it apart from the
        // good installer.
        const QByteArray foreign = testsupport::toQByteArray(lab->installer("Somebody Else"));
        const QByteArray notSigned
            = testsupport::toQByteArray(testsupport::makePe({.version = testsupport::FileVersion{1, 0, 0, 3}}));
        server = std::make_unique<LoopbackHttpServer>([&](httplib::Server& s) {
            serve(s, "/outdated", "Outdated");
            serve(s, "/updated", "Updated");
            serve(s, "/installer.exe", good.toStdString(), "application/octet-stream");
            serve(s, "/foreign.exe", foreign.toStdString(), "application/octet-stream");
            serve(s, "/unsigned.exe", notSigned.toStdString(), "application/octet-stream");
            for (const char* path : {"/missing", "/missing.exe"})
                s.Get(path, [](const httplib::Request&, httplib::Response& response) { response.status = 404; });
            // One answer for both uses: the check must fail on it, the download must follow it to
            // the installer.
            for (const char* path : {"/moved", "/moved.exe"}) {
                s.Get(path, [](const httplib::Request&, httplib::Response& response) {
                    response.status = 302;
                    response.set_header("Location", "/installer.exe");
                });
            }
            // /hops/N reaches the installer after N redirections.
            s.Get(R"(/hops/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
                // /hops/2 leads to /hops/1 and that to /installer.exe, two redirections in all.
                // The pattern admits digits alone, so stoi() gets a number.
                const int left = std::stoi(request.matches[1].str());
                response.status = 307;
                response.set_header("Location", left > 1 ? "/hops/" + std::to_string(left - 1) : "/installer.exe");
            });
        });
    }

    void cleanupTestCase() { server.reset(); }

    void bothFrontsEndAlike_data()
    {
        QTest::addColumn<bool>("check"); // the check, else the download
        QTest::addColumn<QString>("address"); // of the check script or the installer
        QTest::addColumn<QString>("folder"); // the download folder: own, shared, sticky or missing
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("versionNumber");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("because"); // what the reason must say
        const QString v = QStringLiteral("1.0.0.2"); // below the served installer's 1.0.0.3
        QTest::newRow("check: outdated") << true << "/outdated"
                                         << "own" << true << v << "update available"
                                         << "";
        QTest::newRow("check: up to date") << true << "/updated"
                                           << "own" << true << v << "up to date"
                                           << "";
        QTest::newRow("check: 404") << true << "/missing"
                                    << "own" << true << v << "failed"
                                    << "HTTP 404";
        QTest::newRow("check: redirection") << true << "/moved"
                                            << "own" << true << v << "failed"
                                            << "redirections are not followed";
        QTest::newRow("check: no network") << true << "/outdated"
                                           << "own" << false << v << "failed"
                                           << "Internet connection is broken.";
        QTest::newRow("signed installer") << false << "/installer.exe"
                                          << "own" << true << v << "handed over"
                                          << "";
        QTest::newRow("404") << false << "/missing.exe"
                             << "own" << true << v << "failed"
                             << "HTTP 404";
        QTest::newRow("redirection") << false << "/moved.exe"
                                     << "own" << true << v << "handed over"
                                     << "";
        QTest::newRow("five redirections") << false << "/hops/5"
                                           << "own" << true << v << "handed over"
                                           << "";
        QTest::newRow("six redirections") << false << "/hops/6"
                                          << "own" << true << v << "failed"
                                          << "The server redirected the request too often";
        QTest::newRow("unsigned installer") << false << "/unsigned.exe"
                                            << "own" << true << v << "refused"
                                            << "the file is not signed";
        QTest::newRow("another publisher") << false << "/foreign.exe"
                                           << "own" << true << v << "refused"
                                           << "is not the publisher \"Mixtrel Test Publisher\"";
        QTest::newRow("not newer than the program") << false << "/installer.exe"
                                                    << "own" << true << "1.0.0.3"
                                                    << "refused"
                                                    << "is not newer than 1.0.0.3";
        QTest::newRow("folder every account may write to")
            << false << "/installer.exe"
            << "shared" << true << v << "failed"
            << "other accounts can change the folder <root>/downloads/ (every account may write to it)";
        QTest::newRow("sticky folder every account may write to, like /tmp")
            << false << "/installer.exe"
            << "sticky" << true << v << "failed"
            << "other accounts can change the folder <root>/downloads/ (every account may write to it)";
        QTest::newRow("folder that is not there") << false << "/installer.exe"
                                                  << "missing" << true << v << "failed"
                                                  << "cannot be saved as <root>/downloads/update20261215_100000.exe: ";
        QTest::newRow("download: no network") << false << "/installer.exe"
                                              << "own" << false << v << "failed"
                                              << "Internet connection is broken.";
    }

    void bothFrontsEndAlike()
    {
        QFETCH(bool, check);
        QFETCH(QString, address);
        QFETCH(QString, folder);
        QFETCH(bool, connected);
        QFETCH(QString, versionNumber);
        QFETCH(QString, kind);
        QFETCH(QString, because);

        Ended ended[2];
        for (const bool blocking : {true, false}) {
            const Folders folders;
            QVERIFY(prepare(folders, folder));
            const UpdateSettings s
                = settings(check ? address : QStringLiteral("/outdated"),
                           check ? QStringLiteral("/installer.exe") : address, versionNumber, folders.download);
            ended[blocking ? 0 : 1]
                = blocking ? runBlocking(s, check, folders, connected) : runAsynchronous(s, check, folders, connected);
        }
        const Ended& blocking = ended[0];
        const Ended& async = ended[1];

        QCOMPARE(blocking.kind, kind);
        QCOMPARE(async.kind, kind);
        QVERIFY2(blocking.reason.contains(because), qPrintable(blocking.reason));
        QCOMPARE(async.reason, blocking.reason);
        QCOMPARE(kind == u"failed" || kind == u"refused", !blocking.reason.isEmpty());

        // Saved in the folder the settings name, never beside the program; handed over only
        // when verified, and then the very bytes that were verified.
        const QString installer = QStringLiteral("update20261215_100000.exe");
        const bool handedOver = kind == u"handed over";
        for (const Ended* front : {&blocking, &async}) {
            QCOMPARE(front->opened,
                     handedOver ? QStringList{QStringLiteral("<root>/downloads/") + installer} : QStringList());
            QCOMPARE(front->openedBytes, handedOver ? QList<QByteArray>{good} : QList<QByteArray>());
            QCOMPARE(front->saved, handedOver ? QStringList{installer} : QStringList());
            QVERIFY2(front->besideTheProgram.isEmpty(), qPrintable(front->besideTheProgram.join(u", ")));
        }
    }
    // A refusal that a setting causes names the setting as each front's host spells it: the
    // blocking component's property, the asynchronous front's field of UpdateSettings. But for
    // that name both say the same, and the installer is gone.
    void settingRefusalsNameTheSettingAsTheHostSpellsIt_data()
    {
        QTest::addColumn<QString>("field"); // of UpdateSettings
        QTest::addColumn<QString>("value"); // <root>: the run's folder
        QTest::addColumn<QString>("blocking"); // what the blocking front's reason says
        QTest::addColumn<QString>("async"); // and the asynchronous front's in its place
        QTest::newRow("no publisher") << "installerPublisher" << ""
                                      << "the setting InstallerPublisher: no publisher is configured, so no "
                                         "installer can be trusted"
                                      << "the setting installerPublisher: no publisher is configured, so no "
                                         "installer can be trusted";
        QTest::newRow("a key pin that is no hash")
            << "installerKeys" << "not-a-hash"
            << "the setting InstallerKeys: the key pin \"not-a-hash\" is not a SHA-256 hash in hex"
            << "the setting installerKeys: the key pin \"not-a-hash\" is not a SHA-256 hash in hex";
        QTest::newRow("a trust store that is not there")
            << "trustStore" << "<root>/missing.pem"
            << "the setting TrustStore: cannot load the trust store \"<root>/missing.pem\" ("
            << "the setting trustStore: cannot load the trust store \"<root>/missing.pem\" (";
        QTest::newRow("a trust store without a certificate")
            << "trustStore" << "<root>/not-pem.txt"
            << "the setting TrustStore: cannot load the trust store \"<root>/not-pem.txt\" ("
            << "the setting trustStore: cannot load the trust store \"<root>/not-pem.txt\" (";
        QTest::newRow("a current version that is none")
            << "currentVersion" << "1.0.0.2-beta"
            << "the setting CurrentVersion, \"1.0.0.2-beta\", is not a dotted version"
            << "the setting currentVersion, \"1.0.0.2-beta\", is not a dotted version";
        QTest::newRow("no running version") << "versionNumber" << "1002"
                                            << "set CurrentVersion to it (such as 1.0.0.2), or give VersionNumber "
                                               "with its dots"
                                            << "set currentVersion to it (such as 1.0.0.2), or give versionNumber "
                                               "with its dots";
    }

    void settingRefusalsNameTheSettingAsTheHostSpellsIt()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, blocking);
        QFETCH(QString, async);
        Ended ended[2];
        for (const bool inBlocking : {true, false}) {
            const Folders folders;
            QVERIFY(prepare(folders, QStringLiteral("own")));
            QFile notPem(folders.root.filePath(QStringLiteral("not-pem.txt")));
            QVERIFY(notPem.open(QIODevice::WriteOnly) && notPem.write("no certificate here\n") > 0);
            notPem.close();
            UpdateSettings s = settings(QStringLiteral("/outdated"), QStringLiteral("/installer.exe"),
                                        QStringLiteral("1.0.0.2"), folders.download);
            const QString v = QString(value).replace(QStringLiteral("<root>"), folders.root.path());
            if (field == u"installerPublisher")
                s.installerPublisher = v;
            else if (field == u"installerKeys")
                s.installerKeys = v;
            else if (field == u"trustStore")
                s.trustStore = v;
            else if (field == u"currentVersion")
                s.currentVersion = v;
            else if (field == u"versionNumber")
                s.versionNumber = v;
            else
                QFAIL("no such field");
            ended[inBlocking ? 0 : 1]
                = inBlocking ? runBlocking(s, false, folders, true) : runAsynchronous(s, false, folders, true);
        }
        for (const Ended& front : ended) {
            QCOMPARE(front.kind, QStringLiteral("refused"));
            QVERIFY(front.opened.isEmpty());
            QVERIFY(front.saved.isEmpty());
        }
        QVERIFY2(ended[0].reason.contains(blocking), qPrintable(ended[0].reason));
        QVERIFY2(ended[1].reason.contains(async), qPrintable(ended[1].reason));
        QCOMPARE(QString(ended[0].reason).replace(blocking, async), ended[1].reason);
    }

    // The hand-over ends alike as well: an installer the desktop's opener took stays; one that no
    // opener took (none on PATH, or it failed) is removed and told as a refusal in the same words.
    void handOverEndsAlike_data()
    {
        QTest::addColumn<QString>("script"); // the stand-in xdg-open; empty: none on PATH
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("because");
        QTest::newRow("opener takes it") << "#!/bin/sh\nexit 0\n"
                                         << "handed over"
                                         << "";
        QTest::newRow("no opener on the path") << ""
                                               << "refused"
                                               << "The update was not started and has been removed. The desktop's "
                                                  "opener (xdg-open) could not be started: No such file or directory.";
        QTest::newRow("opener fails") << "#!/bin/sh\nexit 4\n"
                                      << "refused"
                                      << "The update was not started and has been removed. The desktop's opener "
                                         "(xdg-open) did not take the installer: opening the file failed.";
    }

    void handOverEndsAlike()
    {
        QFETCH(QString, script);
        QFETCH(QString, kind);
        QFETCH(QString, because);
        const StandInOpener opener(script);
        realOpener = true;
        const auto noRealOpener = qScopeGuard([this] { realOpener = false; });
        Ended ended[2];
        for (const bool blocking : {true, false}) {
            const Folders folders;
            QVERIFY(prepare(folders, QStringLiteral("own")));
            const UpdateSettings s = settings(QStringLiteral("/outdated"), QStringLiteral("/installer.exe"),
                                              QStringLiteral("1.0.0.2"), folders.download);
            ended[blocking ? 0 : 1]
                = blocking ? runBlocking(s, false, folders, true) : runAsynchronous(s, false, folders, true);
        }
        const QString installer = QStringLiteral("update20261215_100000.exe");
        for (const Ended& front : ended) {
            QCOMPARE(front.kind, kind);
            QCOMPARE(front.reason, because);
            // Given to the opener either way, and kept only when it was taken.
            QCOMPARE(front.opened, QStringList{QStringLiteral("<root>/downloads/") + installer});
            QCOMPARE(front.openedBytes, QList<QByteArray>{good});
            QCOMPARE(front.saved, kind == u"handed over" ? QStringList{installer} : QStringList());
        }
    }

    // A setting that cannot be used at all, such as an application name with a line break, is a
    // misuse: the blocking component raises it to its caller, with no box, no signal, no request
    // and no file; the asynchronous front, which has no caller to raise to, tells it as the
    // operation's failure, in the same words.
    void aMisuseIsRaisedByTheBlockingFrontAndToldByTheOther_data()
    {
        QTest::addColumn<bool>("check"); // the check, else the download
        QTest::newRow("check") << true;
        QTest::newRow("download") << false;
    }

    void aMisuseIsRaisedByTheBlockingFrontAndToldByTheOther()
    {
        QFETCH(bool, check);
        const Folders folders;
        QVERIFY(prepare(folders, QStringLiteral("own")));
        UpdateSettings s = settings(QStringLiteral("/outdated"), QStringLiteral("/installer.exe"),
                                    QStringLiteral("1.0.0.2"), folders.download);
        s.applicationName = QStringLiteral("Host\r\nX-Injected: 1");
        const std::size_t asked = server->seen().size();

        QString raised;
        {
            const std::unique_ptr<UpdaterDesktop> desktop = desktopFor(folders, true);
            TkuWebUpdater updater;
            DesktopSeam::use(updater, *desktop);
            configure(updater, s);
            FailureSignals failures(updater);
            try {
                if (check)
                    updater.CheckForUpdates();
                else
                    updater.DownloadUpdates();
            } catch (const std::invalid_argument& error) {
                raised = QString::fromLocal8Bit(error.what());
            }
            QVERIFY2(!raised.isEmpty(), "the misuse was not raised");
            QCOMPARE(failures.count(), 0);
            QVERIFY(desktop->messages.empty());
            QVERIFY(desktop->opened.isEmpty());
        }
        QVERIFY(folders.files(folders.download).isEmpty());

        const Ended async = runAsynchronous(s, check, folders, true);
        QCOMPARE(async.kind, QStringLiteral("failed"));
        QCOMPARE(async.reason, raised);
        QVERIFY(async.saved.isEmpty());
        QCOMPARE(server->seen().size(), asked); // neither front sent a request
    }
};

// Supplies main() with an application object and its event loop, which the waits above need. The
// .moc include that follows is required because a class with Q_OBJECT is defined in a source file.
QTEST_MAIN(PipelineParityTest)
#include "pipeline_parity_test.moc"
