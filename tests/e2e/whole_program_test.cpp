// The whole program, started as a user starts it, against a real update server on loopback.
#include "tests/support/loopback_servers.h"
#include "tests/support/qt_bytes.h"
#include "tests/support/signing_lab.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>
#include <memory>
#include <mutex>

#include <unistd.h>

namespace {

const QString kProgram = QStringLiteral(MIXTREL_E2E_PROGRAM);

struct Run {
    QStringList messages; // "kind|title|text"
    bool shown = false;
    qint64 msUntilShown = -1; // from the program's start
    QString version;
    bool exitedByItself = false;
    int exitCode = -1;
    QStringList opened;
    QStringList filesLeft;
};

// How the server answers, changed by each test.
struct ServerState {
    std::mutex mutex;
    std::string checkAnswer = "Updated";
    QByteArray installer;
    bool trickle = false; // the installer slowly, 8 KiB every 250 ms, without end
    int requests = 0;
    std::string lastQuery;
    std::string lastAgent;
};

// Empty when this account may make a namespace of the kind (with -r, a user namespace of its own,
// so no privilege is needed where the kernel allows it), else why not.
QString namespaceRefusal(const QString& flags)
{
    QProcess probe;
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.start(QStringLiteral("unshare"), {flags, QStringLiteral("true")});
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        return QStringLiteral("unshare %1 failed: %2").arg(flags, QString::fromLocal8Bit(probe.readAll()).trimmed());
    return {};
}


} // namespace

class WholeProgramTest : public QObject {
    Q_OBJECT

    std::unique_ptr<testsupport::SigningLab> lab;
    QByteArray good;
    QByteArray foreign;
    ServerState state;
    std::unique_ptr<LoopbackHttpServer> server;

    void answer(const std::string& check, const QByteArray& installer)
    {
        const std::lock_guard lock(state.mutex);
        state.checkAnswer = check;
        state.installer = installer;
        state.trickle = false;
        state.requests = 0;
    }

    int requests()
    {
        const std::lock_guard lock(state.mutex);
        return state.requests;
    }

    // The desktop's opener the program finds: a stand-in that records what it was given and takes
    // it, one that fails as xdg-open does when opening fails, or none at all.
    enum class Opener { Recording, Failing, Missing };

    // Copies the program into a folder of its own (where it downloads to) and starts it with a
    // stand-in for the desktop's opener first on PATH (with Missing, nothing on PATH but an empty
    // folder). wrapper, if given, is put before the program; home, if given, is the user's home
    // folder, and the folders the desktop keeps configuration, caches, data and state in lie
    // below it. A program still running a while after its main window showed is ended by the
    // test.
    Run start(const QStringList& wrapper = {}, Opener kind = Opener::Recording, const QString& home = {})
    {
        Run run;
        QTemporaryDir work;
        const QString folder = work.filePath(QStringLiteral("program"));
        const QString tools = work.filePath(QStringLiteral("tools"));
        const QString record = work.filePath(QStringLiteral("opened.txt"));
        QDir().mkpath(folder);
        QDir().mkpath(tools);
        const QString program = folder + QStringLiteral("/Mixtrel");
        if (!QFile::copy(kProgram, program))
            return run;
        if (kind != Opener::Missing) {
            QFile opener(tools + QStringLiteral("/xdg-open"));
            opener.open(QIODevice::WriteOnly);
            opener.write(kind == Opener::Recording
                             ? QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1'\n").arg(record).toUtf8()
                             : QByteArray("#!/bin/sh\nexit 4\n"));
            opener.close();
            opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }

        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("PATH"), kind == Opener::Missing
                                                       ? tools
                                                       : tools + u':' + environment.value(QStringLiteral("PATH")));
        if (!home.isEmpty()) {
            environment.insert(QStringLiteral("HOME"), home);
            environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
            environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
            environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
            environment.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/.local/state"));
        }
        process.setProcessEnvironment(environment);
        QStringList command = wrapper;
        for (QString& part : command)
            part.replace(QStringLiteral("%FOLDER%"), folder);
        command << program;
        process.start(command.takeFirst(), command);
        if (!process.waitForStarted(10000))
            return run;

        QElapsedTimer sinceStart;
        sinceStart.start();
        QElapsedTimer sinceShown;
        QByteArray output;
        while (process.state() != QProcess::NotRunning) {
            process.waitForReadyRead(100);
            output += process.readAllStandardOutput();
            if (!run.shown && output.contains("SHOWN ")) {
                sinceShown.start();
                run.msUntilShown = sinceStart.elapsed();
            }
            run.shown = output.contains("SHOWN ");
            if (run.shown && sinceShown.elapsed() > 1500)
                break;
        }
        run.exitedByItself = process.state() == QProcess::NotRunning;
        if (!run.exitedByItself) {
            process.terminate();
            if (!process.waitForFinished(5000))
                process.kill();
        }
        process.waitForFinished(5000);
        output += process.readAllStandardOutput();
        run.exitCode = process.exitCode();
        for (const QByteArray& line : output.split('\n')) {
            if (line.startsWith("MESSAGE "))
                run.messages << QString::fromUtf8(line.mid(8));
            else if (line.startsWith("SHOWN "))
                run.version = QString::fromUtf8(line.mid(6));
        }
        QFile recorded(record);
        if (recorded.open(QIODevice::ReadOnly))
            run.opened = QString::fromUtf8(recorded.readAll()).split(u'\n', Qt::SkipEmptyParts);
        run.filesLeft = QDir(folder).entryList(QDir::Files);
        run.filesLeft.removeAll(QStringLiteral("Mixtrel"));
        for (QString& file : run.filesLeft) // the time stamp changes from run to run
            file.replace(QRegularExpression(QStringLiteral("^update\\d{8}_\\d{6}\\.exe$")),
                         QStringLiteral("update<time>.exe"));
        for (QString& address : run.opened)
            address.replace(folder, QStringLiteral("<folder>"))
                .replace(QRegularExpression(QStringLiteral("update\\d{8}_\\d{6}")), QStringLiteral("update<time>"));
        return run;
    }

private slots:
    void initTestCase()
    {
        lab = std::make_unique<testsupport::SigningLab>();
        good = testsupport::toQByteArray(lab->installer());
        foreign = testsupport::toQByteArray(lab->installer("Somebody Else"));
        QDir().mkpath(QFileInfo(QStringLiteral(MIXTREL_E2E_TRUST_STORE)).path());
        QFile::remove(QStringLiteral(MIXTREL_E2E_TRUST_STORE));
        QVERIFY(
            QFile::copy(QString::fromStdString(lab->trustedRoots().string()), QStringLiteral(MIXTREL_E2E_TRUST_STORE)));
        server = std::make_unique<LoopbackHttpServer>(
            [this](httplib::Server& s) {
            s.Get("/checkUpdates.php", [this](const httplib::Request& request, httplib::Response& response) {
                const std::lock_guard lock(state.mutex);
                ++state.requests;
                state.lastQuery = request.get_param_value("ver");
                state.lastAgent = request.get_header_value("User-Agent");
                response.set_content(state.checkAnswer, "text/plain");
            });
            s.Get("/MixtrelSetup.exe", [this](const httplib::Request&, httplib::Response& response) {
                const std::lock_guard lock(state.mutex);
                ++state.requests;
                if (!state.trickle) {
                    response.set_content(state.installer.toStdString(), "application/octet-stream");
                    return;
                }
                // Fast enough for the floor, too slow to ever end: only the deadline ends it.
                response.set_content_provider(
                    std::size_t{64} << 20, "application/octet-stream",
                    [start = std::chrono::steady_clock::now()](std::size_t, std::size_t, httplib::DataSink& sink) {
                    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(60))
                        return false;
                    std::this_thread::sleep_for(std::chrono::milliseconds(250));
                    const std::string piece(8192, 'Z');
                    return sink.write(piece.data(), piece.size());
                });
            });
            },
            MIXTREL_E2E_PORT);
    }

    void cleanupTestCase() { server.reset(); }

    void updatedLeadsStraightToTheMainWindow()
    {
        answer("Updated", good);
        const Run run = start();
        QVERIFY(run.shown);
        QVERIFY(!run.exitedByItself);
        QCOMPARE(run.version, QStringLiteral("Ver. 1.0.0.2"));
        QCOMPARE(run.messages, QStringList());
        QCOMPARE(run.opened, QStringList());
        QCOMPARE(requests(), 1);
        const std::lock_guard lock(state.mutex);
        QCOMPARE(state.lastQuery, std::string("1002"));
        QCOMPARE(state.lastAgent, std::string("Mixtrel"));
    }

    void outdatedHandsOverToTheInstallerAndEnds()
    {
        answer("Outdated", good);
        const Run run = start();
        QCOMPARE(run.messages, QStringList{"4|Mixtrel|All files have been downloaded successfully."});
        QVERIFY(run.shown); // start-up completes before the pending quit ends the loop
        QVERIFY(run.exitedByItself);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.opened, QStringList{"file://<folder>/update<time>.exe"});
        QCOMPARE(run.filesLeft, QStringList{"update<time>.exe"});
        QCOMPARE(requests(), 2);
    }

    // An installer the desktop's opener did not take ends nothing: the user is told why, the file
    // goes, and the program runs on.
    void installerNotTakenLeavesTheProgramRunning_data()
    {
        QTest::addColumn<int>("opener");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no opener on the path")
            << int(Opener::Missing) << "The desktop's opener (xdg-open) could not be started: No such file or directory.";
        QTest::newRow("opener fails") << int(Opener::Failing)
                                      << "The desktop's opener (xdg-open) did not take the installer: opening the file "
                                         "failed.";
    }

    void installerNotTakenLeavesTheProgramRunning()
    {
        QFETCH(int, opener);
        QFETCH(QString, reason);
        answer("Outdated", good);
        const Run run = start({}, static_cast<Opener>(opener));
        QCOMPARE(run.messages, (QStringList{"4|Mixtrel|All files have been downloaded successfully.",
                                            "3|Mixtrel|The update was not started and has been removed. " + reason}));
        QVERIFY(run.shown);
        QVERIFY(!run.exitedByItself);
        QCOMPARE(run.filesLeft, QStringList());
        QCOMPARE(requests(), 2);
    }

    void unverifiedInstallerIsRemovedAndTheProgramRuns()
    {
        answer("Outdated", foreign);
        const Run run = start();
        QCOMPARE(run.messages, (QStringList{"4|Mixtrel|All files have been downloaded successfully.",
                                            "3|Mixtrel|The downloaded update could not be verified and has been "
                                            "removed. Nothing was installed."}));
        QVERIFY(run.shown);
        QVERIFY(!run.exitedByItself);
        QCOMPARE(run.opened, QStringList());
        QCOMPARE(run.filesLeft, QStringList());
    }

    // A server that sends steadily, but too slowly to finish before the download's deadline (4 s
    // in this build), holds the start no longer: the download fails as any other does, and the
    // main window comes.
    void slowDownloadEndsAtItsDeadline()
    {
        answer("Outdated", good);
        {
            const std::lock_guard lock(state.mutex);
            state.trickle = true;
        }
        const Run run = start();
        QCOMPARE(run.messages, QStringList{"3|Mixtrel|File not found!"});
        QVERIFY(run.shown);
        QVERIFY2(run.msUntilShown >= 4000 && run.msUntilShown < 15000, qPrintable(QString::number(run.msUntilShown)));
        QCOMPARE(run.opened, QStringList());
        QCOMPARE(run.filesLeft, QStringList());
    }

    void readOnlyProgramFolderStillStartsTheProgram()
    {
        if (const QString refusal = namespaceRefusal(QStringLiteral("-rm")); !refusal.isEmpty())
            QSKIP(qPrintable(QStringLiteral("a read-only bind mount needs a mount namespace: ") + refusal));
        answer("Outdated", good);
        const Run run = start(
            {QStringLiteral("unshare"), QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"),
             QStringLiteral("mount --bind %FOLDER% %FOLDER% && mount -o remount,bind,ro %FOLDER% && exec \"$0\"")});
        QCOMPARE(run.messages.size(), 1);
        if (::geteuid() == 0) {
            QVERIFY2(run.messages[0].startsWith(QStringLiteral("3|Mixtrel|The update cannot be saved as ")),
                     qPrintable(run.messages[0]));
            QVERIFY2(run.messages[0].endsWith(QStringLiteral(": Read-only file system")), qPrintable(run.messages[0]));
        } else {
            // In the user namespace of an ordinary account, root's folders belong to an account the
            // program cannot see, so it refuses to download below them before it comes to the
            // read-only folder.
            QVERIFY2(run.messages[0].startsWith(
                         QStringLiteral("3|Mixtrel|The update was not downloaded: other accounts can change the "
                                        "folder / (it belongs to another account")),
                     qPrintable(run.messages[0]));
        }
        QVERIFY(run.shown);
        QVERIFY(!run.exitedByItself);
        QCOMPARE(run.filesLeft, QStringList());
        QCOMPARE(requests(), 1); // the check only; nothing was fetched
    }

    // Mixtrel keeps nothing between runs: with a home folder of its own, that folder is as empty
    // after the program has run as before, whether the start-up check found the program up to
    // date or an update that the verification refused.
    void nothingIsKeptBetweenRuns_data()
    {
        QTest::addColumn<QString>("check");
        QTest::addColumn<bool>("refused");
        QTest::newRow("up to date") << "Updated" << false;
        QTest::newRow("an update the verification refuses") << "Outdated" << true;
    }

    void nothingIsKeptBetweenRuns()
    {
        QFETCH(QString, check);
        QFETCH(bool, refused);
        answer(check.toStdString(), refused ? foreign : good);
        QTemporaryDir home;
        const Run run = start({}, Opener::Recording, home.path());
        QVERIFY(run.shown);
        QVERIFY(!run.exitedByItself);
        QCOMPARE(requests(), refused ? 2 : 1);
        QCOMPARE(run.messages.size(), refused ? 2 : 0);
        QCOMPARE(run.opened, QStringList());
        QStringList kept;
        for (QDirIterator entry(home.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                QDirIterator::Subdirectories);
             entry.hasNext();)
            kept << entry.next();
        QCOMPARE(kept, QStringList());
    }

    void withoutNetworkTheProgramStartsAfterTheMessage()
    {
        if (const QString refusal = namespaceRefusal(QStringLiteral("-rn")); !refusal.isEmpty())
            QSKIP(qPrintable(QStringLiteral("a computer without network needs a network namespace: ") + refusal));
        answer("Outdated", good);
        const Run run = start({QStringLiteral("unshare"), QStringLiteral("-rn")});
        QCOMPARE(run.messages, QStringList{"1|Fehler|Internet connection is broken."});
        QVERIFY(run.shown);
        QCOMPARE(requests(), 0);
    }
};

QTEST_MAIN(WholeProgramTest)
#include "whole_program_test.moc"
