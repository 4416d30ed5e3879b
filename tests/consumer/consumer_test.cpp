// The updater as other makers adopt it: installed into a prefix of the test's own and found
// with find_package; taken in with add_subdirectory by a host whose own targets have the names
// of the updater's parts, built as a shared library; compiled with the pkg-config line that
// docs/updater.md gives; each installed header on its own. The hosts run against a real server
// on loopback with real signed installers, a stand-in for the desktop's opener first on PATH,
// and a cache folder of the test's own; one runs where its user cannot write beside it.
#include "tests/support/loopback_servers.h"
#include "tests/support/signing_lab.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>
#include <thread>

#include <unistd.h>

namespace {

const QString kCMake = QStringLiteral(MIXTREL_CMAKE);
const QString kCompiler = QStringLiteral(MIXTREL_CXX);
const QString kRoot = QStringLiteral(MIXTREL_ROOT_DIR);


struct Ran {
    int status = -1;
    QString output; // standard output and error, together
};

Ran run(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
        int timeoutMs = 600000, const QByteArray& input = {}, const QString& folder = {})
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setProcessEnvironment(environment);
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.start(program, arguments);
    if (!input.isEmpty()) {
        process.write(input);
        process.closeWriteChannel();
    }
    Ran ran;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        ran.output = QStringLiteral("timed out: ");
    }
    ran.output += QString::fromLocal8Bit(process.readAll());
    ran.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return ran;
}

} // namespace

class ConsumerTest : public QObject {
    Q_OBJECT

    QTemporaryDir work;
    QString prefix;
    QString cache; // the hosts' XDG_CACHE_HOME
    QString findPackageHost; // the host findPackageBuildsAHost built
    QString opened; // what the stand-in opener was asked to open
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    std::unique_ptr<testsupport::SigningLab> lab;
    HeldAnswer held; // the server, declared after it, goes first
    std::unique_ptr<LoopbackHttpServer> server;

    QString url(const char* path) const { return QString::fromStdString(server->url(path)); }
    QString trust() const { return QString::fromStdString(lab->trustedRoots().string()); }
    QString publisher() const { return QString::fromLatin1(testsupport::kPublisher); }

    // Configures and builds a CMake project; the folder it was built in.
    QString build(const QString& source, const QString& name, const QStringList& options)
    {
        const QString folder = work.filePath(name);
        const Ran configured
            = run(kCMake, QStringList{QStringLiteral("-S"), source, QStringLiteral("-B"), folder} + options, environment);
        if (configured.status != 0)
            qWarning("%s", qPrintable(configured.output));
        const Ran built = run(kCMake, {QStringLiteral("--build"), folder, QStringLiteral("-j2")}, environment);
        if (built.status != 0)
            qWarning("%s", qPrintable(built.output));
        return configured.status == 0 && built.status == 0 ? folder : QString();
    }

    // Runs a host's job; its lines.
    QStringList host(const QString& program, const QStringList& arguments)
    {
        const Ran ran = run(program, arguments, environment, 60000);
        return ran.output.split(u'\n', Qt::SkipEmptyParts);
    }

    QStringList openedSoFar() const
    {
        QFile record(opened);
        return record.open(QIODevice::ReadOnly) ? QString::fromUtf8(record.readAll()).split(u'\n', Qt::SkipEmptyParts)
                                                : QStringList();
    }

    // What a host must learn, and do, whatever way it adopted the updater.
    void hostLearnsEverything(const QString& program)
    {
        // Its window is not held while the check waits: the server answers only once the host's
        // GUI thread has asked it something from a timer.
        QStringList lines = host(program, {QStringLiteral("async-check"), url("/held-outdated")});
        QVERIFY2(lines.contains(QStringLiteral("OUTCOME available")), qPrintable(lines.join(u'\n')));
        lines = host(program, {QStringLiteral("async-check"), url("/updated")});
        QVERIFY2(lines.contains(QStringLiteral("OUTCOME uptodate")), qPrintable(lines.join(u'\n')));
        lines = host(program, {QStringLiteral("async-check"), url("/missing")});
        QVERIFY2(!lines.filter(QRegularExpression(QStringLiteral("^OUTCOME failed .*HTTP 404"))).isEmpty(),
                 qPrintable(lines.join(u'\n')));

        // A refusal says why; a signed installer newer than the host's dotted version is handed
        // over, from the user's own cache folder, not from beside the program.
        lines = host(program, {QStringLiteral("async-install"), url("/outdated"), url("/foreign.exe"), publisher(),
                               trust(), QStringLiteral("1.0.0.2")});
        QVERIFY2(!lines.filter(QRegularExpression(QStringLiteral("^OUTCOME refused .*is not the publisher"))).isEmpty(),
                 qPrintable(lines.join(u'\n')));
        QFile::remove(opened);
        const QString folder = QFileInfo(program).absolutePath();
        lines = host(program, {QStringLiteral("async-install"), url("/outdated"), url("/installer.exe"), publisher(),
                               trust(), QStringLiteral("1.0.0.2")});
        QVERIFY2(lines.contains(QStringLiteral("INSTALLED yes")), qPrintable(lines.join(u'\n')));
        QCOMPARE(openedSoFar().size(), 1);
        QVERIFY2(openedSoFar()[0].startsWith(QStringLiteral("file://") + cache + QStringLiteral("/host/updates/update")),
                 qPrintable(openedSoFar()[0]));
        QVERIFY(QDir(folder).entryList({QStringLiteral("update*.exe")}, QDir::Files).isEmpty());

        // The blocking names: CheckForUpdates, then DownloadUpdates hands the installer over.
        QFile::remove(opened);
        lines = host(program, {QStringLiteral("sync"), url("/outdated"), url("/installer.exe"), publisher(), trust(),
                               QStringLiteral("1.0.0.2")});
        QVERIFY2(lines.contains(QStringLiteral("CHECK true")), qPrintable(lines.join(u'\n')));
        QVERIFY2(lines.contains(QStringLiteral("BOX All files have been downloaded successfully.")),
                 qPrintable(lines.join(u'\n')));
        QCOMPARE(openedSoFar().size(), 1);
        for (const QString& file : QDir(folder).entryList({QStringLiteral("update*.exe")}, QDir::Files))
            QFile::remove(QDir(folder).filePath(file));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(work.isValid());
        prefix = work.filePath(QStringLiteral("prefix"));
        const Ran installed = run(kCMake,
                                  {QStringLiteral("--install"), QStringLiteral(MIXTREL_BUILD_DIR), QStringLiteral("--prefix"),
                                   prefix, QStringLiteral("--component"), QStringLiteral("development")},
                                  environment);
        QVERIFY2(installed.status == 0, qPrintable(installed.output));

        opened = work.filePath(QStringLiteral("opened.txt"));
        const QString tools = work.filePath(QStringLiteral("tools"));
        QVERIFY(QDir().mkpath(tools));
        QFile opener(tools + QStringLiteral("/xdg-open"));
        QVERIFY(opener.open(QIODevice::WriteOnly));
        opener.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1'\n").arg(opened).toUtf8());
        opener.close();
        opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment.insert(QStringLiteral("PATH"), tools + u':' + environment.value(QStringLiteral("PATH")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("PKG_CONFIG_PATH"), prefix + QStringLiteral("/lib/pkgconfig"));
        cache = work.filePath(QStringLiteral("cache"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), cache);

        lab = std::make_unique<testsupport::SigningLab>();
        const testsupport::Bytes good = lab->installer(); // version 1.0.0.3
        const testsupport::Bytes foreign = lab->installer("Somebody Else");
        server = std::make_unique<LoopbackHttpServer>([&](httplib::Server& s) {
            serve(s, "/outdated", "Outdated");
            serve(s, "/updated", "Updated");
            held.route(s, "/held-outdated", "Outdated");
            s.Get("/missing", [](const httplib::Request&, httplib::Response& response) { response.status = 404; });
            serve(s, "/installer.exe", {good.begin(), good.end()}, "application/octet-stream");
            serve(s, "/foreign.exe", {foreign.begin(), foreign.end()}, "application/octet-stream");
        });
    }

    void cleanupTestCase() { server.reset(); }

    // Every installed header compiles on its own, with the flags pkg-config gives.
    void everyInstalledHeaderStandsAlone()
    {
        const Ran flags = run(QStringLiteral("pkg-config"), {QStringLiteral("--cflags"), QStringLiteral("mixtrel-updater")},
                              environment);
        QVERIFY2(flags.status == 0, qPrintable(flags.output));
        const QStringList headers
            = QDir(prefix + QStringLiteral("/include/mixtrel/updater")).entryList({QStringLiteral("*.h")}, QDir::Files);
        QCOMPARE(headers, (QStringList{"async_updater.h", "dialog_options.h", "export.h", "preload.h", "translation.h",
                                       "update_dialog.h", "update_settings.h", "web_updater.h"}));
        for (const QString& header : headers) {
            const QByteArray source = "#include <mixtrel/updater/" + header.toUtf8() + ">\n";
            const Ran compiled = run(kCompiler,
                                     QStringList{QStringLiteral("-std=c++17"), QStringLiteral("-fsyntax-only"),
                                                 QStringLiteral("-Wall"), QStringLiteral("-Wextra"),
                                                 QStringLiteral("-Werror"), QStringLiteral("-x"), QStringLiteral("c++"),
                                                 QStringLiteral("-")}
                                         + flags.output.trimmed().split(u' ', Qt::SkipEmptyParts),
                                     environment, 60000, source);
            QVERIFY2(compiled.status == 0, qPrintable(header + u'\n' + compiled.output));
        }
    }

    // The pkg-config line exactly as docs/updater.md gives it, run by the shell in a folder with
    // the host as host.cpp, builds a host that starts. Qt's symbols are reached through the
    // program's tables, never copied into it: a Qt built with reduce_relocations, as Debian's
    // is, compares its own addresses, and a host that copied them crashes at start.
    void pkgConfigAloneBuildsAHost()
    {
        QFile guide(kRoot + QStringLiteral("/docs/updater.md"));
        QVERIFY(guide.open(QIODevice::ReadOnly));
        QString line;
        for (const QString& text : QString::fromUtf8(guide.readAll()).split(u'\n'))
            if (line.isEmpty() && text.startsWith(QStringLiteral("c++ ")) && text.contains(QStringLiteral("pkg-config")))
                line = text.trimmed();
        QVERIFY2(line.contains(QStringLiteral("host.cpp")) && line.contains(QStringLiteral("-o host")), qPrintable(line));
        const QString folder = work.filePath(QStringLiteral("pkgconfig-host"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::copy(kRoot + QStringLiteral("/tests/consumer/pkgconfig_host.cpp"), folder + QStringLiteral("/host.cpp")));
        const Ran compiled = run(QStringLiteral("sh"), {QStringLiteral("-c"), line}, environment, 120000, {}, folder);
        QVERIFY2(compiled.status == 0, qPrintable(line + u'\n' + compiled.output));
        const QString program = folder + QStringLiteral("/host");
        const Ran started = run(program, {}, environment, 60000);
        QCOMPARE(started.status, 0);
        QCOMPARE(started.output.split(u'\n').filter(QStringLiteral("Undefined Application")).size(), 1);
        const Ran relocations = run(QStringLiteral("readelf"), {QStringLiteral("-r"), QStringLiteral("-W"), program},
                                    environment);
        QVERIFY2(relocations.status == 0, qPrintable(relocations.output));
        const QStringList copied = relocations.output.split(u'\n').filter(QRegularExpression(QStringLiteral("_COPY .*@Qt_6")));
        QVERIFY2(copied.isEmpty(), qPrintable(copied.join(u'\n')));
    }

    void findPackageBuildsAHost()
    {
        const QString folder = build(kRoot + QStringLiteral("/tests/consumer/host"), QStringLiteral("host"),
                                     {QStringLiteral("-DCMAKE_PREFIX_PATH=") + prefix});
        QVERIFY(!folder.isEmpty());
        // The version file promises the 1.x interface, nothing older or newer.
        for (const auto& [version, verdict] : {std::pair{"1.0", "compatible"}, std::pair{"1.0.0.2", "compatible"},
                                              std::pair{"2.0", "incompatible"}, std::pair{"0.9", "incompatible"}}) {
            const Ran asked = run(kCMake,
                                  {QStringLiteral("-DCONFIG_DIR=") + prefix + QStringLiteral("/lib/cmake/MixtrelUpdater"),
                                   QStringLiteral("-DVERSION=") + QString::fromLatin1(version), QStringLiteral("-P"),
                                   kRoot + QStringLiteral("/tests/consumer/version_check.cmake")},
                                  environment);
            QCOMPARE(asked.output.trimmed(), QString::fromLatin1(verdict));
        }
        findPackageHost = folder + QStringLiteral("/host");
        hostLearnsEverything(findPackageHost);
    }

    // A host installed where its user cannot write (its folder read-only to it: made so for an
    // ordinary account, mounted so for root, whom no mode stops) still downloads and hands over:
    // into the user's own cache folder, made open to the user alone.
    void hostItsUserCannotWriteBesideStillUpdates()
    {
        QVERIFY2(!findPackageHost.isEmpty(), "needs the host that findPackageBuildsAHost built");
        const QString folder = QFileInfo(findPackageHost).absolutePath();
        const QStringList job{QStringLiteral("async-install"), url("/outdated"), url("/installer.exe"), publisher(),
                              trust(), QStringLiteral("1.0.0.2")};
        QString program = findPackageHost;
        QStringList arguments = job;
        const bool root = ::geteuid() == 0;
        if (root) {
            const Ran probe = run(QStringLiteral("unshare"), {QStringLiteral("-rm"), QStringLiteral("true")}, environment);
            if (probe.status != 0)
                QSKIP(qPrintable(QStringLiteral("a read-only mount needs a mount namespace: ") + probe.output));
            program = QStringLiteral("unshare");
            arguments = QStringList{QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"),
                                    QStringLiteral("mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && shift "
                                                   "&& exec \"$@\""),
                                    QStringLiteral("sh"), folder, findPackageHost}
                        + job;
        } else {
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup
                                                      | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
        }
        QFile::remove(opened);
        const QString updates = cache + QStringLiteral("/host/updates");
        QDir(updates).removeRecursively();
        QDir(cache + QStringLiteral("/host")).removeRecursively();
        const Ran ran = run(program, arguments, environment, 60000);
        if (!root)
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                              | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        QVERIFY2(ran.output.contains(QStringLiteral("INSTALLED yes")), qPrintable(ran.output));
        QCOMPARE(openedSoFar().size(), 1);
        QVERIFY2(openedSoFar()[0].startsWith(QStringLiteral("file://") + updates + QStringLiteral("/update")),
                 qPrintable(openedSoFar()[0]));
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                          | QFile::WriteOther | QFile::ExeOther;
        QCOMPARE(QFileInfo(updates).permissions() & others, QFile::Permissions());
        QCOMPARE(QFileInfo(cache + QStringLiteral("/host")).permissions() & others, QFile::Permissions());
        QVERIFY(QDir(folder).entryList({QStringLiteral("update*.exe")}, QDir::Files).isEmpty());
    }

    // add_subdirectory from a host with targets called platform, updater and app, as a shared
    // library: it builds, it carries its SONAME, and it exports the public classes alone.
    void addSubdirectoryBuildsBesideTheHostsTargets()
    {
        const QString folder = build(kRoot + QStringLiteral("/tests/consumer/subproject"), QStringLiteral("subproject"),
                                     {QStringLiteral("-DMIXTREL_SOURCE_DIR=") + kRoot,
                                      QStringLiteral("-DBUILD_SHARED_LIBS=ON")});
        QVERIFY(!folder.isEmpty());
        // The host's settings are its own, and nothing is written outside the updater's folder.
        QFile cache(folder + QStringLiteral("/CMakeCache.txt"));
        QVERIFY(cache.open(QIODevice::ReadOnly));
        const QString entries = QString::fromUtf8(cache.readAll());
        QVERIFY(entries.contains(QStringLiteral("\nCMAKE_BUILD_TYPE:STRING=\n")));
        QVERIFY2(!entries.contains(QStringLiteral("BUILD_TESTING")) && !entries.contains(QStringLiteral("MIXTREL_CHECK_URL")),
                 "the program's settings or CTest's reached the host");
        const QStringList written = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        for (const QString& entry : written)
            QVERIFY2(QStringList({"CMakeCache.txt", "CMakeFiles", "Makefile", "cmake_install.cmake", "mixtrel", "host",
                                  "host_autogen", "libplatform.a", "libupdater.a"})
                         .contains(entry),
                     qPrintable(QStringLiteral("written into the host's build folder: ") + entry));
        const QString library = folder + QStringLiteral("/mixtrel/updater/libmixtrel_updater.so");
        const Ran dynamic = run(QStringLiteral("readelf"), {QStringLiteral("-d"), library}, environment);
        QVERIFY2(dynamic.output.contains(QStringLiteral("Library soname: [libmixtrel_updater.so.1]")),
                 qPrintable(dynamic.output));
        const Ran symbols = run(QStringLiteral("nm"),
                                {QStringLiteral("-D"), QStringLiteral("--defined-only"), QStringLiteral("-C"), library},
                                environment);
        QVERIFY2(symbols.status == 0, qPrintable(symbols.output));
        // The library's own symbols are the public classes' and the seam through which Mixtrel
        // gives an updater its desktop; beside them only the weak copies of the toolkit's and the
        // standard library's inline code that every C++ library carries, and the linker's markers.
        const QRegularExpression line(QStringLiteral("^[0-9a-f]+ ([A-Za-z]) (.*)$"));
        const QRegularExpression publicSymbol(QStringLiteral(
            "^((typeinfo for |typeinfo name for |vtable for |non-virtual thunk to )?mixtrel::updater::(TkuWebUpdater|TkuDialogOptions|"
            "AsyncUpdater|UpdateDialog)(::|$)|(typeinfo for |typeinfo name for )?mixtrel::updater::AsyncUpdater::State$"
            "|mixtrel::updater::installTranslation\\(QLocale const&\\)$|mixtrel::updater::preloadNetwork\\(\\)$"
            "|mixtrel::updater::DesktopSeam::use\\()"));
        int own = 0;
        for (const QString& text : symbols.output.split(u'\n', Qt::SkipEmptyParts)) {
            const QRegularExpressionMatch symbol = line.match(text);
            QVERIFY2(symbol.hasMatch(), qPrintable(text));
            const QString type = symbol.captured(1);
            const QString name = symbol.captured(2);
            if (name.contains(QStringLiteral("mixtrel::"))) {
                ++own;
                QVERIFY2(publicSymbol.match(name).hasMatch(), qPrintable(QStringLiteral("exported: ") + text));
            } else {
                const bool inlineCopy = QStringLiteral("WVu").contains(type);
                const bool marker = name == u"__bss_start" || name == u"_edata" || name == u"_end";
                QVERIFY2(inlineCopy || marker, qPrintable(QStringLiteral("exported: ") + text));
            }
        }
        QVERIFY(own > 20);
        hostLearnsEverything(folder + QStringLiteral("/host"));
    }
};

QTEST_MAIN(ConsumerTest)
#include "consumer_test.moc"
