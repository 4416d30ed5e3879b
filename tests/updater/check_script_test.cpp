/*
 * Exercises the writing of update-check scripts for PHP and ASP by three routes: in process
 * through an updater joined to a recording desktop, through the command-line tool run as a child
 * process, and by serving a written PHP script and letting the same updater query it. Slots ending
 * in `_data` fill tables that the slot of the same base name fetches row by row. The tests share a
 * temporary folder, a desktop and an updater, built anew before each row and torn down after it.
 * Results are judged by the files left in the folder, the recorded messages, and the tool's exit
 * code and output.
 */
#include "updater/check_script.h"
#include "updater/desktop_seam.h"
#include "updater/http_client.h"
#include "mixtrel/updater/web_updater.h"
#include "tests/support/loopback_servers.h"
#include "tests/support/recording_desktop.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QFileInfo>
#include <QTest>

#include <clocale>
#include <memory>

#include <unistd.h>

using namespace mixtrel::platform;
using namespace mixtrel::updater;

using namespace std::chrono_literals;

namespace {

// An unreadable fixture yields a text naming it rather than empty bytes, so the comparison that
// follows fails and shows which file is absent.
QByteArray fixture(const QString& name)
{
    QFile file(QStringLiteral(MIXTREL_FIXTURES "/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("missing fixture ") + name.toUtf8();
}

// A missing file and an empty one both give an empty array, so callers compare the result with
// content that is not empty.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sets the process locale for one test and puts it back.
class LocaleScope {
public:
    // With a null name setlocale only reports the current locale. The returned text may be
    // overwritten by the next call, so it is copied into `previous_` before the body switches.
    explicit LocaleScope(const char* name)
        : previous_(std::setlocale(LC_ALL, nullptr))
    {
        // A null result means the system lacks that locale, and the old one stays in force.
        ok_ = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~LocaleScope() { std::setlocale(LC_ALL, previous_.c_str()); }
    bool ok() const { return ok_; }

private:
    std::string previous_;
    bool ok_ = false;
};

// `php -S` serving a folder on a free loopback port.
class PhpServer {
public:
    // `start` returns before php accepts connections, so callers must wait with
    // `waitUntilListening` before requesting anything.
    explicit PhpServer(const QString& folder)
    {
        port_ = closedLoopbackPort();
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(QStringLiteral("php"),
                       {QStringLiteral("-S"), QStringLiteral("127.0.0.1:%1").arg(port_), QStringLiteral("-t"), folder});
    }
    // Waiting after the kill ensures php has ended before the QProcess is destroyed and before the
    // served folder is removed in `cleanup`.
    ~PhpServer()
    {
        process_.kill();
        process_.waitForFinished();
    }
    // Makes up to 100 tries of at most 100 ms each with 50 ms between them, so a server that never
    // comes up gives false after about 15 seconds at the latest.
    bool waitUntilListening()
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            QTcpSocket probe;
            probe.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port_));
            if (probe.waitForConnected(100))
                return true;
            QTest::qWait(50);
        }
        return false;
    }
    // The path needs its leading slash. It is inserted last, so a percent sign in it is not taken
    // for a placeholder.
    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path); }

private:
    QProcess process_;
    int port_ = 0;
};

} // namespace

class CheckScriptTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    // Declared before the updater, which is joined to it in `init`, so that implicit destruction
    // also takes the updater first.
    std::unique_ptr<UpdaterDesktop> desktop;
    std::unique_ptr<TkuWebUpdater> updater;

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        desktop = std::make_unique<UpdaterDesktop>();
        // The folder text ends in a slash, and the success message expected in `exactBytes` shows
        // it that way.
        desktop->folder = dir->path() + u'/';
        updater = std::make_unique<TkuWebUpdater>();
        DesktopSeam::use(*updater, *desktop);
        // This name is the title expected on the message boxes.
        updater->SetApplicationName(QStringLiteral("Mixtrel"));
    }

    void cleanup()
    {
        // The updater goes before the desktop it was joined to, and the folder goes last.
        updater.reset();
        desktop.reset();
        dir.reset();
    }

    // Builds eight rows: two languages, a set and an empty version, and two locales. The locale
    // decides the start of the file: in C.UTF-8 the fixture is preceded by the three bytes EF BB
    // BF, in C it stands alone.
    void exactBytes_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray bom("\xEF\xBB\xBF");
        for (const char* locale : {"C.UTF-8", "C"}) {
            const QByteArray prefix = QByteArray(locale) == "C" ? QByteArray() : bom;
            const QByteArray tag = QByteArray(" in ") + locale;
            QTest::newRow("PHP 1002" + tag)
                << "PHP"
                << "1002" << QByteArray(locale) << "checkUpdates.php" << prefix + fixture("checkUpdates-1002.php");
            QTest::newRow("PHP empty" + tag)
                << "PHP"
                << "" << QByteArray(locale) << "checkUpdates.php" << prefix + fixture("checkUpdates-empty.php");
            QTest::newRow("ASP 1002" + tag)
                << "ASP"
                << "1002" << QByteArray(locale) << "checkUpdates.asp" << prefix + fixture("checkUpdates-1002.asp");
            QTest::newRow("ASP empty" + tag)
                << "ASP"
                << "" << QByteArray(locale) << "checkUpdates.asp" << prefix + fixture("checkUpdates-empty.asp");
        }
    }

    void exactBytes()
    {
        QFETCH(QString, language);
        QFETCH(QString, version);
        QFETCH(QByteArray, locale);
        QFETCH(QString, file);
        QFETCH(QByteArray, expected);
        // The locale must be set before the script is written, because the expected bytes depend
        // on it. A failing check returns from the slot, and the scope's destructor still restores
        // the old locale.
        const LocaleScope scope(locale.constData());
        QVERIFY(scope.ok());
        // An existing file is overwritten.
        QFile old(dir->filePath(file));
        QVERIFY(old.open(QIODevice::WriteOnly));
        // Any of these bytes surviving after the new script would make the comparison below fail.
        old.write(QByteArray(4096, 'x'));
        old.close();

        updater->SetVersionNumber(version);
        updater->CreateScript(language);
        QCOMPARE(contents(dir->filePath(file)), expected);
        // The count is checked first, since a failing QCOMPARE returns and so keeps the index
        // below within range.
        QCOMPARE(desktop->messages.size(), std::size_t{1});
        QCOMPARE(desktop->messages[0],
                 Message::systemInformation(
                     QStringLiteral("Mixtrel"),
                     QStringLiteral("The script %1 has been correcly created in %2/").arg(file, dir->path())));
        QCOMPARE(QDir(dir->path()).entryList(QDir::Files), QStringList{file});
    }

    // The version goes into the script's source, so only digits and dots are taken: anything else
    // writes nothing, and the error box says why.
    void versionsOfOtherCharactersWriteNothing_data()
    {
        QTest::addColumn<QString>("version");
        // Pasted in unchanged, this would close the string, add a statement and open another
        // string, leaving source that still parses: `$newVersion = "1"; echo "INJECTED"; $x="";`.
        QTest::newRow("PHP code after a quote") << "1\"; echo \"INJECTED\"; $x=\"";
        // A line break ends a statement in ASP's VBScript, so here the value closes the string,
        // starts a new line, and leaves the script's own closing quote to finish the added text.
        QTest::newRow("ASP code after a quote") << "1\"\r\nResponse.Write \"INJECTED";
        QTest::newRow("a letter") << "2.5.0beta";
        QTest::newRow("a dash") << "1.0-2";
        QTest::newRow("a letter outside ASCII") << "1.0-\u00e4";
        QTest::newRow("a blank") << "1 002";
    }

    void versionsOfOtherCharactersWriteNothing()
    {
        QFETCH(QString, version);
        updater->SetVersionNumber(version);
        for (const char* language : {"PHP", "ASP"}) {
            // Both languages run on the same desktop, so the first one's message must go before
            // the second is counted.
            desktop->messages.clear();
            updater->CreateScript(QString::fromLatin1(language));
            QCOMPARE(desktop->messages.size(), std::size_t{1});
            QCOMPARE(desktop->messages[0].kind, MessageKind::SystemError);
            // The opening words are the same for both languages; the error for ASP says Php too.
            QVERIFY2(desktop->messages[0].text.startsWith(QStringLiteral(
                         "Something has gone wrong creating Php script.\nNo file has been created.\nThe version \"")),
                     qPrintable(desktop->messages[0].text));
            QVERIFY(desktop->messages[0].text.endsWith(QStringLiteral("may hold only digits and dots: whatever else it "
                                                                      "holds would become part of the script.")));
            // Hidden files are listed as well, so a leftover temporary file with a leading dot
            // would also fail the test.
            QVERIFY(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
        }
    }

    // The language must match exactly: a change of case or a trailing space makes it unknown.
    void otherLanguagesWriteNothing_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("lower-case php") << "php";
        QTest::newRow("mixed-case Asp") << "Asp";
        QTest::newRow("empty") << "";
        QTest::newRow("with a space") << "PHP ";
    }

    // The version is a valid one, so the language alone is the reason nothing is written. Unlike a
    // refused version, an unknown language is ignored without a message.
    void otherLanguagesWriteNothing()
    {
        QFETCH(QString, language);
        updater->SetVersionNumber(QStringLiteral("1002"));
        updater->CreateScript(language);
        QVERIFY(desktop->messages.empty());
        QVERIFY(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

    void missingFolderGivesTheErrorBoxOnly()
    {
        // This subfolder is never created, so opening the script file in it fails.
        desktop->folder = dir->filePath("gone") + u'/';
        updater->CreateScript(QStringLiteral("ASP"));
        QCOMPARE(desktop->messages.size(), std::size_t{1});
        // The whole message is compared, which also shows that no third line about the version
        // follows, as it does when the version is refused.
        QCOMPARE(desktop->messages[0],
                 Message::systemError(QStringLiteral("Mixtrel"), QStringLiteral("Something has gone wrong creating Php "
                                                                                "script.\nNo file has been created.")));
    }

    // Root ignores permission bits, so the folder is made read-only for real: a read-only bind
    // mount in a mount namespace of its own (inside a user namespace, so no privilege is needed),
    // or plain permissions for an ordinary user where the kernel allows no user namespaces.
    void readOnlyFolderGivesTheErrorBoxAndNoFile()
    {
        // The tool runs as a child process because the read-only mount must apply to the writer
        // alone, while the test keeps its normal view of the folder.
        QStringList command{QStringLiteral(MIXTREL_CHECKSCRIPT), QStringLiteral("PHP"), QStringLiteral("1002"),
                            dir->path()};
        QString program;
        QProcess probe;
        probe.setProcessChannelMode(QProcess::MergedChannels);
        // A trial run with `true` shows whether namespaces can be had: `-r` maps the current user
        // to root in a new user namespace and `-m` adds a mount namespace.
        probe.start(QStringLiteral("unshare"), {QStringLiteral("-rm"), QStringLiteral("true")});
        // A missing `unshare` program also ends up as false here, because waiting fails when the
        // process could not start.
        const bool namespaces
            = probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
        if (namespaces) {
            program = QStringLiteral("unshare");
            // Binding the folder onto itself makes it a mount point, which can then be remounted
            // read-only. `shift` drops the folder from the arguments, and `exec` replaces the
            // shell with the tool, so the exit code seen is the tool's own.
            const QString script = QStringLiteral(
                "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && shift && exec \"$@\"");
            // The word after the script becomes `$0`, so the extra `sh` is needed for the folder
            // to arrive as `$1` and the tool's command after it.
            command = QStringList{QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                                  QStringLiteral("sh"),  dir->path()}
                      + command;
        } else if (::geteuid() == 0) {
            QSKIP(qPrintable(QStringLiteral("root ignores permission bits, and unshare -rm failed: ")
                             + QString::fromLocal8Bit(probe.readAll()).trimmed()));
        } else {
            QVERIFY(QFile::setPermissions(dir->path(), QFile::ReadOwner | QFile::ExeOwner));
            // Without the wrapper the tool itself is the program, and what stays in the list is
            // its arguments.
            program = command.takeFirst();
        }
        QProcess tool;
        tool.start(program, command);
        QVERIFY(tool.waitForFinished(20000));
        // Write permission comes back before the checks below, since a failing one leaves the slot
        // at once.
        QFile::setPermissions(dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Exit code 1 stands for a file that could not be written; refused arguments give 2.
        QCOMPARE(tool.exitCode(), 1);
        // The words of the error box, then the system's reason and the file it tried.
        const QStringList told = QString::fromLocal8Bit(tool.readAllStandardError()).trimmed().split(u'\n');
        // Guards the indexes up to `told[2]` below.
        QCOMPARE(told.size(), 3);
        QCOMPARE(told[0], QStringLiteral("Something has gone wrong creating Php script."));
        QCOMPARE(told[1], QStringLiteral("No file has been created."));
        QVERIFY2(told[2].startsWith(QStringLiteral("mixtrel-checkscript: ")) && told[2].contains(u"Read-only file system")
                     && told[2].endsWith(QStringLiteral("(%1/checkUpdates.php)").arg(dir->path())),
                 qPrintable(told[2]));
        QCOMPARE(tool.readAllStandardOutput(), QByteArray());
        QVERIFY(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

    void makersToolWritesIntoTheGivenFolder()
    {
        QProcess tool;
        // Starting from the system's environment keeps PATH and the like; only the locale is
        // replaced. The setting stays on `tool` for the later starts too.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        tool.setProcessEnvironment(environment);
        tool.start(QStringLiteral(MIXTREL_CHECKSCRIPT), {QStringLiteral("ASP"), QStringLiteral("1002"), dir->path()});
        QVERIFY(tool.waitForFinished(20000));
        QCOMPARE(tool.exitCode(), 0);
        // In the C locale no byte order mark is written, so the file equals the bare fixture.
        QCOMPARE(contents(dir->filePath("checkUpdates.asp")), fixture("checkUpdates-1002.asp"));
        QVERIFY(tool.readAllStandardOutput().startsWith("The script checkUpdates.asp has been correcly created in "));

        // Without a folder: the current one, never the tool's own.
        tool.setWorkingDirectory(dir->path());
        tool.start(QStringLiteral(MIXTREL_CHECKSCRIPT), {QStringLiteral("PHP"), QStringLiteral("1.0.0.3")});
        QVERIFY(tool.waitForFinished(20000));
        QCOMPARE(tool.exitCode(), 0);
        QVERIFY(contents(dir->filePath("checkUpdates.php")).contains("$newVersion = \"1003\";\r\n"));
        QVERIFY(!QFile::exists(QFileInfo(QStringLiteral(MIXTREL_CHECKSCRIPT)).dir().filePath("checkUpdates.php")));

        // A version that would become code on the server writes nothing and says why.
        QFile::remove(dir->filePath("checkUpdates.php"));
        tool.start(QStringLiteral(MIXTREL_CHECKSCRIPT),
                   {QStringLiteral("PHP"), QStringLiteral("1\"; echo \"INJECTED\"; $x=\""), dir->path()});
        QVERIFY(tool.waitForFinished(20000));
        QCOMPARE(tool.exitCode(), 2);
        QVERIFY(tool.readAllStandardError().contains("may hold only digits and dots"));
        // The ASP script from the first run is still there, so it is the only name expected. The
        // PHP one was removed beforehand, so its return would show.
        QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"checkUpdates.asp"});

        // The three cases are no arguments at all, a language in lower case, and a missing
        // version. The tool answers an unknown language with its usage text, where the updater in
        // process stays silent.
        for (const QStringList& wrong : {QStringList{}, QStringList{"php", "1002", dir->path()}, QStringList{"PHP"}}) {
            tool.start(QStringLiteral(MIXTREL_CHECKSCRIPT), wrong);
            QVERIFY(tool.waitForFinished(20000));
            QCOMPARE(tool.exitCode(), 2);
            QVERIFY(tool.readAllStandardError().contains("usage: mixtrel-checkscript LANG VERSION [FOLDER]"));
        }
    }

    // The generated PHP script, run by the real interpreter, compares version numbers.
    // The script compares the digits the check sends: a script written for a dotted version
    // answers the programs that send theirs with the dots removed.
    void phpScriptAnswersTheRealUpdater_data()
    {
        QTest::addColumn<QString>("newest");
        QTest::addColumn<QString>("asking");
        QTest::addColumn<bool>("update");
        // Tells comparison by number from comparison by text: 999 is below 1002 as a number, yet
        // as text "999" sorts after "1002".
        QTest::newRow("999 is lower") << "1002" << "999" << true;
        QTest::newRow("1001 is lower") << "1002" << "1001" << true;
        QTest::newRow("empty") << "1002" << "" << true;
        QTest::newRow("1002 is current") << "1002" << "1002" << false;
        QTest::newRow("1003 is newer") << "1002" << "1003" << false;
        QTest::newRow("dotted 1.0.0.1") << "1002" << "1.0.0.1" << true;
        // With the dots removed this is 241 against 250, so an update is reported.
        QTest::newRow("2.4.1 asks a script for 2.5.0") << "2.5.0" << "2.4.1" << true;
        QTest::newRow("2.5.0 asks a script for 2.5.0") << "2.5.0" << "2.5.0" << false;
        QTest::newRow("2.5.1 asks a script for 2.5.0") << "2.5.0" << "2.5.1" << false;
        QTest::newRow("1.0.0.2 asks a script for 1.0.0.3") << "1.0.0.3" << "1.0.0.2" << true;
    }

    void phpScriptAnswersTheRealUpdater()
    {
        // In a UTF-8 locale the script begins with a byte order mark, which PHP sends out as
        // ordinary output, so the updater has to understand an answer with those bytes in front.
        const LocaleScope scope("C.UTF-8");
        QFETCH(QString, newest);
        QFETCH(QString, asking);
        QFETCH(bool, update);
        // One updater plays both sides. The script must be written while the newest version is
        // set, before the asking version replaces it below.
        updater->SetVersionNumber(newest);
        updater->CreateScript(QStringLiteral("PHP"));
        // Being local, the server stops when the slot returns, before `cleanup` deletes the folder
        // it serves.
        PhpServer php(dir->path());
        QVERIFY(php.waitUntilListening());

        updater->SetVersionNumber(asking);
        updater->SetCheckUrl(php.url(QStringLiteral("/checkUpdates.php")));
        updater->SetTimeouts({.connect = 2000ms, .stall = 5s});
        // Drops the message about the script's creation, so the last check sees only what the
        // update check itself reports.
        desktop->messages.clear();
        QCOMPARE(updater->CheckForUpdates(), update);
        QVERIFY(desktop->messages.empty());
    }

    // No classic ASP host runs here: the table records what the ASP script answers, a text
    // comparison of the two version strings, read off the script that was written.
    void aspScriptComparesText()
    {
        updater->SetVersionNumber(QStringLiteral("1002"));
        updater->CreateScript(QStringLiteral("ASP"));
        const QByteArray script = contents(dir->filePath("checkUpdates.asp"));
        QVERIFY(script.contains("if (actualVersion < newVersion OR actualVersion = \"\") then\r\n"));
        // The searched text is 14 characters long including its opening quote, so `start` lands on
        // the first character of the version.
        const qsizetype start = script.indexOf("newVersion = \"") + 14;
        const std::string newest = script.mid(start, script.indexOf('"', start) - start).toStdString();
        QCOMPARE(newest, std::string("1002"));

        // Text order goes character by character: "999" sorts after "1002" since 9 exceeds 1,
        // while "10000" sorts before it because the fourth character is 0 against 2. Larger
        // numbers can therefore count as outdated and smaller ones as updated.
        const std::pair<std::string, const char*> answers[] = {
            {"999", "Updated"},  {"1001", "Outdated"},  {"", "Outdated"},     {"1002", "Updated"},
            {"1003", "Updated"}, {"10000", "Outdated"}, {"0999", "Outdated"}, {"2", "Updated"},
        };
        for (const auto& [asking, expected] : answers) {
            // Mirrors the condition found in the script above. For digits, std::string's order by
            // character code agrees with a text comparison in VBScript.
            const char* answer = (asking < newest || asking.empty()) ? "Outdated" : "Updated";
            QCOMPARE(answer, expected);
        }
    }
};

// Supplies `main` with an application object, which the timed waits need. The moc file is included
// after it because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(CheckScriptTest)
#include "check_script_test.moc"
