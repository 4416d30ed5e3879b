/*
 * Drives the updater's download from the request to the hand-over of the installer and checks
 * boxes, signals, files, opened bytes and quit requests. initTestCase() makes installers that
 * differ in publisher, root, version or content and serves them from one HTTP server; init() gives
 * each row a temporary folder, a recording desktop with a fixed clock and a new updater. A
 * download passes through transfer, success box, verification and opener, and tests step in
 * between through server handlers and the desktop's onMessage hook. Because the clock is fixed,
 * target() is known beforehand and a row can occupy that name first.
 */
#include "updater/http_client.h"
#include "updater/desktop_seam.h"
#include "mixtrel/updater/web_updater.h"
#include "tests/support/loopback_servers.h"
#include "tests/support/escape_key.h"
#include "tests/support/recording_desktop.h"
#include "tests/support/qt_bytes.h"
#include "tests/support/signing_lab.h"
#include "updater/update_window.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "updater/authenticode.h"
#include "updater/installer_file.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace mixtrel::platform;
using namespace mixtrel::updater;

using namespace std::chrono_literals;

namespace {

// Has to match the name in the certificates made for testsupport::kPublisher, or the good
// installers would be refused as well.
const QString kPublisher = QStringLiteral("Mixtrel Test Publisher");
// Shown when the transfer is complete, before verification. A refused installer therefore yields
// this text first and kNotVerified second, and tests compare both in that order.
const QString kSuccess = QStringLiteral("All files have been downloaded successfully.");
const QString kNotFound = QStringLiteral("File not found!");
const QString kNotVerified
    = QStringLiteral("The downloaded update could not be verified and has been removed. Nothing was installed.");
// Appears in the file name: 12 May 2014, 13:29:19 becomes update20140512_132919.exe.
const QDateTime kStart(QDate(2014, 5, 12), QTime(13, 29, 19));

// What the update window showed when the success box came up.
struct WindowAtSuccess {
    // Filled by the onMessage hook in init(), since the window is gone when DownloadUpdates()
    // returns. The numbers start at -1 so that a field that was not filled differs from a real 0.
    bool seen = false;
    bool titleShown = false;
    bool barShown = false;
    QString progress;
    int barMaximum = -1;
    int barValue = -1;
    bool fileThere = false;
    int openedBefore = -1;
    QColor corner;
    QImage bar;
    QPalette barPalette;
};

// Renames `replacement` over `name` in `folder` as soon as a file of that name is created there,
// as another process watching the folder would; done() tells when it has.
class RenameOnCreate {
public:
    // Sets the watch up before the thread starts, so that a file created right after the
    // constructor returns is already queued as an event. The thread gets its own copies of the
    // encoded names and does not depend on the arguments.
    RenameOnCreate(const QString& folder, const QString& name, const QString& replacement)
        : watch_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
    {
        const QByteArray folderBytes = QFile::encodeName(folder);
        if (!watch_ || ::inotify_add_watch(watch_.get(), folderBytes.constData(), IN_CREATE) < 0)
            throw std::runtime_error("inotify is not available");
        thread_ = std::thread([this, target = QFile::encodeName(folder + u'/' + name),
                               from = QFile::encodeName(replacement), wanted = QFile::encodeName(name)] {
            // Ends the thread on its own after 10 s if no such file appears; done_ stays false
            // then.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!done() && std::chrono::steady_clock::now() < deadline) {
                pollfd readable{watch_.get(), POLLIN, 0};
                // Waiting at most 50 ms at a time makes the loop look at done() again, which is
                // how the destructor stops it.
                if (::poll(&readable, 1, 50) <= 0)
                    continue;
                // Events are read as raw bytes and then viewed as inotify_event, so the buffer
                // needs that type's alignment.
                alignas(inotify_event) char buffer[4096];
                const ssize_t length = ::read(watch_.get(), buffer, sizeof buffer);
                // The descriptor does not block: a read that finds nothing gives -1, and then this
                // loop does not run.
                for (ssize_t at = 0; at < length;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    // len counts the name with its padding of zero bytes and is 0 when there is no
                    // name; the comparison with event->name stops at the first zero. Only a rename
                    // that succeeded counts as done.
                    if (event->len > 0 && wanted == event->name
                        && ::rename(from.constData(), target.constData()) == 0) {
                        // The flag changes under the mutex, so a waiter cannot test it, miss the
                        // notification and then sleep on.
                        const std::lock_guard lock(mutex_);
                        done_ = true;
                        changed_.notify_all();
                    }
                    // One read can return several events; each takes its header plus len bytes,
                    // padding included.
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
            }
        });
    }
    // Setting done_ stops the thread even when nothing was renamed. The lock has to be released
    // before join(), because the thread takes the same mutex in done() and both would otherwise
    // wait for each other.
    ~RenameOnCreate()
    {
        {
            const std::lock_guard lock(mutex_);
            done_ = true;
        }
        thread_.join();
    }
    RenameOnCreate(const RenameOnCreate&) = delete;
    RenameOnCreate& operator=(const RenameOnCreate&) = delete;

    bool done()
    {
        const std::lock_guard lock(mutex_);
        return done_;
    }
    // Waits (bounded) until the rename has happened.
    bool waitDone()
    {
        std::unique_lock lock(mutex_);
        // Returns the flag's state, so false after 5 s tells that no rename took place.
        return changed_.wait_for(lock, std::chrono::seconds(5), [this] { return done_; });
    }

private:
    mixtrel::platform::UniqueFd watch_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::thread thread_;
};


// Returns an empty array for a file that cannot be opened, so a comparison with known content
// fails instead of ending the program.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncates an existing file. Throws instead of using a QtTest macro, because a failed macro would
// only return from this function and let the caller go on with a file that is not there.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

} // namespace

class UpdaterDownloadTest : public QObject {
    Q_OBJECT

    std::unique_ptr<testsupport::SigningLab> lab;
    // Set once in initTestCase(), before the server exists, and only read afterwards, by handlers
    // as well as by tests.
    QByteArray good;
    std::unique_ptr<LoopbackHttpServer> server;
    // -1 means that nobody looked, 0 that the second lock was granted or the file could not be
    // opened, 1 that the lock was refused.
    std::atomic<int> lockRefused{-1};
    QByteArray foreign; // validly signed, by another publisher
    QString sameVersionPin; // the key that signed /same-version.exe and /older.exe
    std::atomic<RenameOnCreate*> renamer{nullptr}; // holds /after-swap.exe back until it has renamed
    QString localInstaller; // a good installer in a file of its own, for a redirection to file://
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<UpdaterDesktop> desktop;
    std::unique_ptr<TkuWebUpdater> updater;
    WindowAtSuccess atSuccess;
    EscapeKey escape;

    // The name the component must choose while the desktop's clock stands at kStart. It is built
    // from dir and so changes with each row.
    QString target() const { return dir->filePath(QStringLiteral("update20140512_132919.exe")); }
    // Hidden files are listed as well, so a temporary file with a leading dot counts as left
    // behind.
    QStringList filesLeft() const { return QDir(dir->path()).entryList(QDir::Files | QDir::Hidden); }

    // Runs one download on the shared server; DownloadUpdates() returns when it is over, whatever
    // the outcome. A failed QVERIFY in here returns from this helper only, so the caller carries
    // on with its own checks.
    void download(const std::string& path)
    {
        updater->SetDownloadUrl(QString::fromStdString(server->url(path)));
        updater->DownloadUpdates();
        QVERIFY(frmUpdater == nullptr);
    }

private slots:
    void initTestCase()
    {
        lab = std::make_unique<testsupport::SigningLab>();
        good = testsupport::toQByteArray(lab->installer());
        // The copy shares its data with good until the write below detaches it, so good stays as
        // signed. One flipped bit is the smallest change verification has to notice.
        QByteArray tampered = good;
        tampered[0x300] = char(tampered[0x300] ^ 1);
        const QByteArray other = testsupport::toQByteArray(lab->installer("Somebody Else"));
        foreign = other;
        const QByteArray sameVersion = testsupport::toQByteArray(lab->installer(testsupport::kPublisher, true, {1, 0, 0, 2}));
        const QByteArray older = testsupport::toQByteArray(lab->installer(testsupport::kPublisher, true, {1, 0, 0, 1}));
        // lastInstallerLeaf() refers to the installer signed last, so this has to stand before the
        // untrusted one is made.
        sameVersionPin = QString::fromStdString(lab->keyPin(lab->lastInstallerLeaf()));
        const QByteArray untrusted = testsupport::toQByteArray(lab->installer(testsupport::kPublisher, false));
        localInstaller = QString::fromStdString(lab->path("local-installer.exe").string());
        writeFile(localInstaller, good);

        // Locals are captured by value and members through this. serve() gives each handler its
        // own copy of the body, because the locals are gone when the first request comes.
        server = std::make_unique<LoopbackHttpServer>([=, this](httplib::Server& s) {
            const auto serve = [&s](const std::string& path, const QByteArray& body) {
                s.Get(path, [body](const httplib::Request&, httplib::Response& response) {
                    response.set_content(body.toStdString(), "application/octet-stream");
                });
            };
            serve("/installer.exe", good);
            serve("/tampered.exe", tampered);
            serve("/other.exe", other);
            serve("/untrusted.exe", untrusted);
            serve("/unsigned.exe", testsupport::toQByteArray(testsupport::makePe({.version = testsupport::FileVersion{1, 0, 0, 3}})));
            serve("/not-pe.exe", QByteArray("just some text, not a program"));
            serve("/empty.exe", QByteArray());
            serve("/same-version.exe", sameVersion);
            serve("/older.exe", older);
            // The installer, sent once the attacker's rename has happened, so that the race is
            // decided the attacker's way every time.
            s.Get("/after-swap.exe", [this](const httplib::Request&, httplib::Response& response) {
                // Null unless a test has set renamer; then the installer goes out at once. The
                // wait is limited, so a rename that does not happen cannot hang the server.
                if (RenameOnCreate* attacker = renamer.load())
                    attacker->waitDone();
                response.set_content(good.toStdString(), "application/octet-stream");
            });
            s.Get("/escape.exe", [this](const httplib::Request&, httplib::Response& response) {
                trickleAndPressEscape(response, escape, "application/octet-stream");
            });
            s.Get("/check-outdated", [](const httplib::Request&, httplib::Response& response) {
                response.set_content("Outdated", "text/plain");
            });
            s.Get("/check-updated", [](const httplib::Request&, httplib::Response& response) {
                response.set_content("Updated", "text/plain");
            });
            s.Get("/check-moved", [](const httplib::Request&, httplib::Response& response) {
                response.status = 302;
                response.set_header("Location", "/check-outdated");
            });
            // /hops/N/NAME reaches /NAME after N redirections, each with a body of its own.
            s.Get(R"(/hops/(\d+)/([a-z.-]+))", [](const httplib::Request& request, httplib::Response& response) {
                // For example /hops/2/installer.exe leads to /hops/1/installer.exe and that to
                // /installer.exe: two redirections, then the file.
                const int left = std::stoi(request.matches[1].str());
                const std::string name = request.matches[2].str();
                response.status = 302;
                response.set_header("Location", left > 1 ? "/hops/" + std::to_string(left - 1) + "/" + name : "/" + name);
                // The client has to drop these 4096 bytes; kept, they would stand in front of the
                // installer in the saved file and the comparison with good would fail.
                response.set_content(std::string(4096, 'R'), "text/plain");
            });
            s.Get("/to-ftp.exe", [](const httplib::Request&, httplib::Response& response) {
                response.status = 302;
                response.set_header("Location", "ftp://127.0.0.1:" + std::to_string(closedLoopbackPort()) + "/installer.exe");
            });
            s.Get("/to-file.exe", [this](const httplib::Request&, httplib::Response& response) {
                response.status = 301;
                // Points at a real copy of the good installer, so a client that followed it would
                // end in a successful start, which the test cannot overlook.
                response.set_header("Location", "file://" + QFile::encodeName(localInstaller).toStdString());
            });
            s.Get("/missing.exe", [](const httplib::Request&, httplib::Response& response) {
                response.status = 404;
                response.set_content("<html>Not here</html>", "text/html");
            });
            // The installer compressed (zlib, HTTP's "deflate") though the client asked for no
            // encoding: the bytes saved are no program.
            s.Get("/deflated.exe",
                  [deflated = qCompress(good).mid(4)](const httplib::Request&, httplib::Response& response) {
                // qCompress() puts four bytes with the uncompressed length in front of its stream;
                // mid(4) above has cut them off, since they are no part of the HTTP encoding.
                response.set_header("Content-Encoding", "deflate");
                response.set_content(deflated.toStdString(), "application/octet-stream");
            });
            // Sends the installer in pieces without a length, and looks whether the file being
            // written can be locked by somebody else meanwhile.
            s.Get("/chunked.exe", [this](const httplib::Request&, httplib::Response& response) {
                response.set_chunked_content_provider("application/octet-stream",
                                                      [this](std::size_t offset, httplib::DataSink& sink) {
                    // Reached once, after the first piece of 1024 bytes. By then the component has
                    // its file, which it creates before it sends the request.
                    if (offset == 1024) {
                        const mixtrel::platform::UniqueFd fd(
                            ::open(QFile::encodeName(target()).constData(), O_RDONLY | O_CLOEXEC));
                        // flock() locks belong to the open file description, so this second open()
                        // in the same process meets the component's lock as another program's
                        // would. LOCK_NB turns waiting into an immediate refusal. fd closes at the
                        // end of the block and gives up a lock it may have got.
                        lockRefused = fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0;
                    }
                    if (offset >= static_cast<std::size_t>(good.size())) {
                        sink.done();
                        return true;
                    }
                    // The last piece may be shorter: 2500 bytes would go as 1024, 1024 and 452.
                    const std::size_t piece = std::min<std::size_t>(1024, good.size() - offset);
                    sink.write(good.constData() + offset, piece);
                    return true;
                });
            });
        });
    }

    // Has to happen before the members are destroyed: escape and renamer are declared after server
    // and would be gone first, although handlers use them.
    void cleanupTestCase() { server.reset(); }

    void init()
    {
        // A new folder for each row, so files left by one row cannot be taken for another's.
        dir = std::make_unique<QTemporaryDir>();
        desktop = std::make_unique<UpdaterDesktop>();
        // The slash is part of the value: tests compare the component's messages with
        // desktop->folder as it stands here.
        desktop->folder = dir->path() + u'/';
        desktop->clock = kStart;
        atSuccess = {};
        // Records the window at one fixed moment, when the transfer is over and verification has
        // not begun. Tests that set onMessage themselves lose this record and must not read
        // atSuccess.
        desktop->onMessage = [this](const Message& message) {
            if (message.text != kSuccess || !frmUpdater)
                return;
            atSuccess.seen = true;
            atSuccess.titleShown = frmUpdater->lblTitle->isVisible();
            atSuccess.barShown = frmUpdater->prb1->isVisible();
            atSuccess.progress = frmUpdater->lblProgress->text();
            atSuccess.barMaximum = frmUpdater->prb1->maximum();
            atSuccess.barValue = frmUpdater->prb1->value();
            atSuccess.fileThere = QFile::exists(target());
            atSuccess.openedBefore = int(desktop->opened.size());
            atSuccess.corner = frmUpdater->grab().toImage().pixelColor(2, 2);
            atSuccess.bar = frmUpdater->prb1->grab().toImage();
            // Kept so that barShowsOnlyWhatIsKnown() can paint a comparison bar in the same
            // colours.
            atSuccess.barPalette = frmUpdater->prb1->palette();
        };
        updater = std::make_unique<TkuWebUpdater>();
        DesktopSeam::use(*updater, *desktop);
        updater->SetApplicationName(QStringLiteral("Mixtrel"));
        updater->SetInstallerPublisher(kPublisher);
        updater->SetTrustStore(QString::fromStdString(lab->trustedRoots().string()));
        updater->SetCurrentVersion(QStringLiteral("1.0.0.2"));
        // These limits decide how soon a slow server is dropped: after 1 s of silence, at fewer
        // than 4096 bytes in 2 s, or after 3 s in total. The times in handOverAttacks_data()
        // follow from them, so both have to be changed together.
        updater->SetTimeouts({.connect = 2000ms,
                              .stall = 1s,
                              .checkDeadline = 2s,
                              .downloadDeadline = 3s,
                              .downloadFloorBytes = 4096,
                              .downloadFloorWindow = 2s});
    }

    void cleanup()
    {
        // The updater goes before the desktop it works on, and the folder last, when nothing uses
        // files in it any more.
        updater.reset();
        desktop.reset();
        dir.reset();
    }

    void goodInstallerIsVerifiedAndStarted()
    {
        const std::size_t before = server->seen().size();
        download("/installer.exe");
        QCOMPARE(desktop->texts(), QStringList{kSuccess});
        QCOMPARE(desktop->messages[0].kind, MessageKind::SystemInformation);
        QCOMPARE(desktop->messages[0].title, QStringLiteral("Mixtrel"));
        QCOMPARE(desktop->opened, QStringList{target()});
        QCOMPARE(desktop->quitRequests, 1);
        QVERIFY(!updater->Active());
        QFile file(target());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), good);
        // The log was counted before the download, so the entry at that index is the request for
        // the installer.
        QCOMPARE(server->seen().at(before).userAgent, std::string("Mixtrel"));

        // The box came while the window showed the whole transfer, before anything was started.
        QVERIFY(atSuccess.seen);
        QVERIFY(atSuccess.titleShown && atSuccess.barShown && atSuccess.fileThere);
        QCOMPARE(atSuccess.openedBefore, 0);
        // arg() replaces both %1 at once: an installer of 5000 bytes reads as "5000 of 5000
        // bytes".
        QCOMPARE(atSuccess.progress, QStringLiteral("%1 of %1 bytes").arg(good.size()));
        QCOMPARE(atSuccess.barMaximum, int(good.size()));
        QCOMPARE(atSuccess.barValue, int(good.size()));
    }

    // The colour the host chose shows, also under a style sheet that colours every widget.
    void windowWearsTheDialogColour()
    {
        qApp->setStyleSheet(QStringLiteral("QWidget { background-color: #2b2d31; color: #e8e8ea; }"));
        updater->DialogOptions().SetDialogColor(QColor(200, 30, 40));
        download("/installer.exe");
        // Cleared before the checks: a failed one returns at once and would leave the sheet on the
        // application for later tests.
        qApp->setStyleSheet(QString());
        QVERIFY(atSuccess.seen);
        QCOMPARE(atSuccess.corner, QColor(200, 30, 40));
    }

    // An answer without a length leaves the bar showing no progress, as painted, under the
    // toolkit's own look and under the program's style sheet, while the label counts against 0.
    void barShowsOnlyWhatIsKnown_data()
    {
        // filled tells whether the bar must differ from an empty one. /chunked.exe sends the same
        // bytes as /installer.exe but announces no length.
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("styled");
        QTest::addColumn<bool>("filled");
        QTest::newRow("length announced") << "/installer.exe" << false << true;
        QTest::newRow("length announced, program's style") << "/installer.exe" << true << true;
        QTest::newRow("no length") << "/chunked.exe" << false << false;
        QTest::newRow("no length, program's style") << "/chunked.exe" << true << false;
    }

    void barShowsOnlyWhatIsKnown()
    {
        QFETCH(QString, address);
        QFETCH(bool, styled);
        QFETCH(bool, filled);
        QFile style(QStringLiteral(MIXTREL_SOURCE_DIR "/app/styles/obsidian.qss"));
        QVERIFY(style.open(QIODevice::ReadOnly));
        if (styled)
            qApp->setStyleSheet(QString::fromUtf8(style.readAll()));
        // Restores the plain look on each way out, a failed check included.
        const auto plain = qScopeGuard([] { qApp->setStyleSheet(QString()); });
        // The member outlives a row, so an earlier result has to be cleared; only the /chunked.exe
        // handler sets it again.
        lockRefused = -1;
        download(address.toStdString());
        QCOMPARE(desktop->texts(), QStringList{kSuccess});
        QCOMPARE(desktop->opened, QStringList{target()});

        // An empty bar of the same size and look, made here: what "no progress" looks like.
        QProgressBar empty;
        empty.setPalette(atSuccess.barPalette);
        empty.setTextVisible(false);
        // A range from 0 to 0 would turn on the busy indicator; 0 to 1 followed by reset() paints
        // a bar without progress.
        empty.setRange(0, 1);
        empty.reset();
        // grab() returns device pixels: at a ratio of 2 an image of 472 by 34 comes from a bar of
        // 236 by 17, and that is the size the widget needs.
        empty.resize(atSuccess.bar.size() / atSuccess.bar.devicePixelRatio());
        const QImage emptyPainted = empty.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(atSuccess.bar.isNull(), false);
        // Inside the frame only: the rounded corners show what lies behind the bar.
        const QRect inside = emptyPainted.rect().adjusted(3, 3, -3, -3);
        // The two images are equal exactly when the bar showed no progress, hence the comparison
        // with !filled.
        QCOMPARE(atSuccess.bar.convertToFormat(QImage::Format_RGB32).copy(inside) == emptyPainted.copy(inside),
                 !filled);
        if (filled) {
            QCOMPARE(atSuccess.progress, QStringLiteral("%1 of %1 bytes").arg(good.size()));
        } else {
            // Without a length the total stays 0 in the text, while the count still reaches the
            // full size.
            QCOMPARE(atSuccess.progress, QStringLiteral("%1 of 0 bytes").arg(good.size()));
            QCOMPARE(lockRefused.load(), 1); // held exclusively while the body streamed in
        }
    }

    // Escape on the update window ends a download: the partial file goes, no box, no installer,
    // and the start goes on.
    void escapeEndsTheDownload()
    {
        QElapsedTimer clock;
        clock.start();
        download("/escape.exe");
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(escape.pressed());
        QCOMPARE(escape.pressedIn(), QStringLiteral("frmUpdater"));
        QVERIFY(desktop->messages.empty());
        // By the time of Escape part of the body may be on disk, so an empty folder shows that the
        // component removed its own file.
        QVERIFY(filesLeft().isEmpty());
        QVERIFY(desktop->opened.isEmpty());
        QCOMPARE(desktop->quitRequests, 0);
        QVERIFY(!updater->Active());
    }

    void failedDownloadsLeaveNothing_data()
    {
        // Values with a leading slash are paths on the shared server; the other three are names
        // that the test turns into an address or a RawServer.
        QTest::addColumn<QString>("address");
        QTest::newRow("404") << "/missing.exe";
        QTest::newRow("refused") << "refused";
        QTest::newRow("body cut short") << "short";
        QTest::newRow("body stalls") << "stall";
    }

    void failedDownloadsLeaveNothing()
    {
        QFETCH(QString, address);
        std::unique_ptr<RawServer> raw;
        // Either 10 of 100000 bytes and a closed connection, or one byte and then silence. The
        // second case is ended by the 1 s stall limit.
        if (address == u"short")
            raw = std::make_unique<RawServer>("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nMZ partial",
                                              RawServer::Ending::Close);
        else if (address == u"stall")
            raw = std::make_unique<RawServer>("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nM",
                                              RawServer::Ending::StaySilent);
        QElapsedTimer clock;
        clock.start();
        if (raw) {
            // Not through download(), which would put the shared server's address in front.
            updater->SetDownloadUrl(QString::fromStdString(raw->url("/installer.exe")));
            updater->DownloadUpdates();
        } else if (address == u"refused") {
            updater->SetDownloadUrl(QStringLiteral("http://127.0.0.1:%1/installer.exe").arg(closedLoopbackPort()));
            updater->DownloadUpdates();
        } else {
            download(address.toStdString());
        }
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        if (raw) // the client stopped listening long before the server would have stopped talking
            QVERIFY2(raw->bytesSent() < (8u << 20), qPrintable(QString::number(raw->bytesSent())));
        // One box only: a broken transfer ends before the success box and before verification.
        QCOMPARE(desktop->texts(), QStringList{kNotFound});
        QCOMPARE(desktop->messages[0].kind, MessageKind::SystemError);
        QCOMPARE(desktop->messages[0].title, QStringLiteral("Mixtrel"));
        QVERIFY(filesLeft().isEmpty());
        QVERIFY(desktop->opened.isEmpty());
        QCOMPARE(desktop->quitRequests, 0);
        QVERIFY(frmUpdater == nullptr);
    }

    // The start-up run against what a hostile server, or another process at the program's
    // folder, can do. Every row is a real situation: real files, a real server, the real run.
    void handOverAttacks_data()
    {
        // attack names what is prepared in the folder or at the check's address; when it is empty
        // nothing is prepared. installer is a path on the shared server or a name the test turns
        // into a RawServer.
        QTest::addColumn<QString>("attack");
        QTest::addColumn<QString>("installer");
        QTest::addColumn<bool>("started");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<int>("atLeastMs");
        // A bound it must end within: for the slow servers well short of their own 30 s, after
        // which they would end the transfer themselves, with room for a busy machine.
        QTest::addColumn<int>("belowMs");
        // Uses placeholders because this function runs before init() creates the row's folder; the
        // test replaces them with target() and desktop->folder.
        const QString cannotSave = QStringLiteral("The update cannot be saved as %PATH%: ");
        const QStringList verifiedFails{kSuccess, kNotVerified};
        // Both rows with this link expect the file outside to stay as it was. In the second the
        // good installer is still started, so the link has to be replaced by a file of the
        // component's own and must not be followed.
        QTest::newRow("link to a file outside, tampered installer")
            << "link-outside"
            << "/tampered.exe" << false << verifiedFails << 0 << 5000;
        QTest::newRow("link to a file outside, good installer")
            << "link-outside"
            << "/installer.exe" << true << QStringList{kSuccess} << 0 << 5000;
        QTest::newRow("dangling link") << "link-dangling"
                                       << "/installer.exe" << true << QStringList{kSuccess} << 0 << 5000;
        // The file put in place here is validly signed, but by another publisher. This row and the
        // next show the success box first, as the transfer itself is undisturbed, and are refused
        // afterwards.
        QTest::newRow("renamed over right after creation") << "rename-on-create"
                                                           << "/after-swap.exe" << false << verifiedFails << 0 << 5000;
        QTest::newRow("renamed over before verification") << "rename-at-success"
                                                          << "/installer.exe" << false << verifiedFails << 0 << 5000;
        QTest::newRow("pipe at the name") << "fifo"
                                          << "/installer.exe" << true << QStringList{kSuccess} << 0 << 5000;
        QTest::newRow("second run in the same second")
            << "first-run-busy"
            << "/installer.exe" << false
            << QStringList{cannotSave + QStringLiteral("another copy of the program is downloading to it right now")}
            << 0 << 5000;
        QTest::newRow("group-writable folder")
            << "group-writable"
            << "/installer.exe" << false
            << QStringList{QStringLiteral(
                   "The update was not downloaded: other accounts can change the folder %FOLDER% (the "
                   "accounts of its group may write to it), so they could swap the installer before it starts.")}
            << 0 << 5000;
        // Neither a length nor an end: the component has to count and stop at kMaxInstallerSize.
        // The next row announces one byte more than that, so it can be given up on the header
        // alone.
        QTest::newRow("endless body without a length") << ""
                                                       << "endless" << false << QStringList{kNotFound} << 0 << 30000;
        QTest::newRow("length beyond the limit") << ""
                                                 << "too-long" << false << QStringList{kNotFound} << 0 << 5000;
        // The first 4096 bytes fill the announced length, so the transfer counts as complete and
        // the success box appears; the installer cut off there then fails verification.
        QTest::newRow("lying length") << ""
                                      << "lying-length" << false << verifiedFails << 0 << 5000;
        // 100 bytes every 300 ms make about 700 in the 2 s window, far below the floor of 4096,
        // while no pause reaches the 1 s stall limit. The lower bound of 1900 ms shows that the
        // floor ended it, with 100 ms of tolerance.
        QTest::newRow("trickling download") << ""
                                            << "trickle" << false << QStringList{kNotFound} << 1900 << 15000;
        // 8192 bytes every 250 ms are about 65000 in 2 s, well above the floor. What is left to
        // end it is the total limit of 3 s, hence at least 2900 ms.
        QTest::newRow("steady download beyond its deadline")
            << "" << "steady" << false << QStringList{kNotFound} << 2900 << 15000;
        // One byte every 300 ms stays clear of the stall limit too, so the check's own deadline of
        // 2 s has to end it. The body begins with the word that announces an update, but an
        // unfinished answer must not count and no download may follow.
        QTest::newRow("trickling check")
            << "trickling-check"
            << "/installer.exe" << false
            << QStringList{QStringLiteral(
                   "Cannot contact the server to check if an update exists. Please, ensure to be "
                   "connected to the Internet and then retry.")}
            << 1900 << 15000;
    }

    void handOverAttacks()
    {
        QFETCH(QString, attack);
        QFETCH(QString, installer);
        QFETCH(bool, started);
        QFETCH(QStringList, messages);
        QFETCH(int, atLeastMs);
        QFETCH(int, belowMs);
        const QTemporaryDir outside;
        const QString victim = outside.filePath(QStringLiteral("victim.txt"));
        // A sibling of the temporary folder: close enough to share its file system, which rename()
        // requires, and outside it, so that it does not count among the files left.
        const QString evil
            = dir->filePath(QStringLiteral("../") + QFileInfo(dir->path()).fileName() + QStringLiteral("-evil.exe"));
        writeFile(victim, "the victim's bytes");
        writeFile(evil, foreign);
        // After a successful rename the file is no longer at this path, and the removal then fails
        // without consequence.
        const auto cleanEvil = qScopeGuard([&] { QFile::remove(evil); });

        // Declared outside the branches, so that what a branch sets up lives through the run and
        // the checks after it.
        std::unique_ptr<RenameOnCreate> attacker;
        std::optional<mixtrel::updater::InstallerFile> firstRun;
        std::unique_ptr<RawServer> raw;
        QString check = QString::fromStdString(server->url("/check-outdated"));
        if (attack == u"link-outside") {
            QVERIFY(QFile::link(victim, target()));
        } else if (attack == u"link-dangling") {
            // The link's goal does not exist. Creating a file through the link would make
            // landing.exe outside the folder, which the listing of outside at the end would show.
            QVERIFY(QFile::link(outside.filePath(QStringLiteral("landing.exe")), target()));
        } else if (attack == u"rename-on-create") {
            // The watch has to be in place before Loaded() runs. Setting renamer tells the
            // /after-swap.exe handler whom to wait for.
            attacker = std::make_unique<RenameOnCreate>(dir->path(), QFileInfo(target()).fileName(), evil);
            renamer = attacker.get();
        } else if (attack == u"rename-at-success") {
            // Takes the place of the hook from init(). The success box comes between the transfer
            // and verification, so the rename falls exactly there.
            desktop->onMessage = [&](const Message& message) {
                if (message.text == kSuccess)
                    QCOMPARE(::rename(QFile::encodeName(evil).constData(), QFile::encodeName(target()).constData()), 0);
            };
        } else if (attack == u"fifo") {
            // Opening a pipe for writing blocks as long as nobody reads from it, so the 5000 ms
            // bound would catch a component that opened what it found at the name.
            QCOMPARE(::mkfifo(QFile::encodeName(target()).constData(), 0644), 0);
        } else if (attack == u"first-run-busy") {
            // firstRun holds the file under the same name during the second run. Its five bytes
            // make it recognisable later, whether it was emptied, replaced or removed.
            firstRun.emplace(QFile::encodeName(dir->path()).toStdString(),
                             QFile::encodeName(QFileInfo(target()).fileName()).toStdString());
            QCOMPARE(::write(firstRun->descriptor(), "first", 5), ssize_t(5));
        } else if (attack == u"group-writable") {
            QVERIFY(QFile::setPermissions(dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                           | QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup));
            // A group of several accounts: as root, one that no account has; nobody else can
            // give a folder away, and a group that is the user's alone opens nothing.
            const QByteArray path = QFile::encodeName(dir->path());
            // An owner of -1 leaves the owner as it is and changes the group alone.
            if (::geteuid() == 0)
                QCOMPARE(::chown(path.constData(), static_cast<uid_t>(-1), 4242424), 0);
            struct stat status { };
            QCOMPARE(::stat(path.constData(), &status), 0);
            if (mixtrel::updater::isPrivateGroupOf(status.st_gid, ::geteuid()))
                QSKIP("an ordinary account cannot give its folder a group of several");
        } else if (attack == u"trickling-check") {
            raw = std::make_unique<RawServer>("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nOutdated",
                                              RawServer::Ending::Endless, "x", std::chrono::milliseconds(300));
            check = QString::fromStdString(raw->url("/checkUpdates.php"));
        }
        const std::string piece(65536, 'M');
        // All raw servers share one variable. That works because the row with trickling-check
        // takes its installer from the shared server; a row that needed both would overwrite the
        // first.
        if (installer == u"endless")
            raw = std::make_unique<RawServer>("HTTP/1.1 200 OK\r\n\r\n", RawServer::Ending::Endless, piece);
        else if (installer == u"too-long")
            raw = std::make_unique<RawServer>(
                "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(mixtrel::updater::kMaxInstallerSize + 1) + "\r\n\r\n",
                RawServer::Ending::Endless, piece);
        else if (installer == u"lying-length")
            raw = std::make_unique<RawServer>("HTTP/1.1 200 OK\r\nContent-Length: 4096\r\n\r\n" + good.toStdString(),
                                              RawServer::Ending::Endless, piece);
        else if (installer == u"steady") // fast enough for the floor, too slow for the deadline
            raw = std::make_unique<RawServer>("HTTP/1.1 200 OK\r\nContent-Length: 67108864\r\n\r\nMZ",
                                              RawServer::Ending::Endless, std::string(8192, 'Z'),
                                              std::chrono::milliseconds(250));
        else if (installer == u"trickle")
            raw = std::make_unique<RawServer>("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nMZ",
                                              RawServer::Ending::Endless, std::string(100, 'Z'),
                                              std::chrono::milliseconds(300));
        // A name without a leading slash has to match one of the branches above, since raw is
        // dereferenced here.
        const QString download = installer.startsWith(u'/')
                                     ? QString::fromStdString(server->url(installer.toStdString()))
                                     : QString::fromStdString(raw->url("/MixtrelSetup.exe"));
        updater->SetCheckUrl(check);
        updater->SetDownloadUrl(download);
        const std::size_t requestsBefore = server->seen().size();

        QElapsedTimer clock;
        clock.start();
        // Loaded() is the whole start-up run, check and download, and returns when it is over, so
        // the measured time covers both.
        updater->Loaded();
        const qint64 elapsed = clock.elapsed();
        // Taken back before the checks, which can return early and destroy the renaming object
        // while its address would still be stored for the handler.
        renamer = nullptr;
        QFile::setPermissions(dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        QVERIFY2(elapsed >= atLeastMs && elapsed < belowMs, qPrintable(QString::number(elapsed)));
        QStringList expected;
        // text is a copy because replace() changes the string in place.
        for (QString text : messages)
            expected << text.replace(QStringLiteral("%PATH%"), target())
                            .replace(QStringLiteral("%FOLDER%"), desktop->folder);
        QCOMPARE(desktop->texts(), expected);
        QVERIFY(frmUpdater == nullptr);
        QVERIFY(!updater->Active());
        // The shell is handed the verified installer, from inside the folder, or nothing at all.
        QCOMPARE(desktop->quitRequests, started ? 1 : 0);
        if (started) {
            QCOMPARE(desktop->opened, QStringList{target()});
            // Compares the content and not just the path, since the right name could lead to other
            // bytes.
            QCOMPARE(desktop->openedBytes, QList<QByteArray>{good});
            QVERIFY(QFileInfo(target()).isFile() && !QFileInfo(target()).isSymLink());
            // Root may write regardless of the mode, so this check lets root pass and the next one
            // looks at the permission bits themselves.
            QVERIFY(!QFileInfo(target()).isWritable() || ::geteuid() == 0);
            QCOMPARE(QFileInfo(target()).permissions() & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther),
                     QFile::Permissions());
        } else {
            QVERIFY(desktop->opened.isEmpty());
        }
        // Nothing outside the folder was written or created.
        QCOMPARE(readFile(victim), QByteArray("the victim's bytes"));
        // QDir::System is needed to list dangling links and pipes as well.
        QCOMPARE(QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                 QStringList{"victim.txt"});
        // Nothing that is not ours was removed; nothing of ours was left behind.
        if (attack.startsWith(u"rename-")) {
            // After the rename the name belongs to the other file. Removing by name would delete
            // that one, so it has to be still there with its own bytes.
            QCOMPARE(readFile(target()), foreign);
        } else if (attack == u"first-run-busy") {
            QCOMPARE(readFile(target()), QByteArray("first"));
            // The name is claimed before the request goes out, so a run that cannot have it does
            // not ask for the installer.
            QCOMPARE(server->seen().size(), requestsBefore + 1); // the check only
        } else if (attack == u"group-writable") {
            QVERIFY(filesLeft().isEmpty());
            QCOMPARE(server->seen().size(), requestsBefore + 1);
        } else if (!started) {
            QVERIFY2(filesLeft().isEmpty(), qPrintable(filesLeft().join(u' ')));
        }
        if (installer == u"endless") // stopped right after the limit, not at the server's 1 GiB
            QVERIFY2(raw->bytesSent() < mixtrel::updater::kMaxInstallerSize + (64u << 20),
                     qPrintable(QString::number(raw->bytesSent())));
        if (installer == u"too-long")
            QVERIFY2(raw->bytesSent() < (8u << 20), qPrintable(QString::number(raw->bytesSent())));
    }

    // Another account that can write a folder above the program's tries what an attacker would: as
    // the download begins it moves the program's folder aside and puts a link to a folder of its
    // own, holding its own installer under the same name, in its place. Below a folder it may
    // change nothing is downloaded; below a sticky one, like /tmp, it cannot move what is not its
    // own, and the shell is handed the verified bytes.
    void anotherAccountAboveTheFolder_data()
    {
        QTest::addColumn<int>("parentMode");
        QTest::addColumn<bool>("started");
        QTest::newRow("parent writable by every account") << 0777 << false;
        // In a sticky folder an entry can be renamed only by its owner, the folder's owner or
        // root, so here the move fails and the download goes ahead.
        QTest::newRow("parent writable by every account, sticky") << 01777 << true;
    }

    void anotherAccountAboveTheFolder()
    {
        if (::geteuid() != 0)
            QSKIP("becoming another account takes root");
        QFETCH(int, parentMode);
        QFETCH(bool, started);
        constexpr uid_t kOther = 65534;
        const QString parent = dir->filePath(QStringLiteral("shared"));
        const QString program = parent + QStringLiteral("/program");
        const QString aside = parent + QStringLiteral("/moved");
        const QString decoy = parent + QStringLiteral("/decoy");
        QVERIFY(QDir().mkpath(program) && QDir().mkpath(decoy));
        writeFile(decoy + QStringLiteral("/update20140512_132919.exe"), foreign);
        // Owning the decoy, the other account may rename it even below the sticky parent, so the
        // program's folder is what its attempt fails on.
        QCOMPARE(::chown(QFile::encodeName(decoy).constData(), kOther, kOther), 0);
        // QTemporaryDir creates its folder for the owner alone; without this the other account
        // could not reach shared at all.
        QCOMPARE(::chmod(QFile::encodeName(dir->path()).constData(), 0755), 0); // the way there
        // Set with chmod() because the mode of a newly made folder is reduced by the process's
        // umask.
        QCOMPARE(::chmod(QFile::encodeName(parent).constData(), static_cast<mode_t>(parentMode)), 0);
        desktop->folder = program + u'/';

        QProcess attacker;
        attacker.start(QStringLiteral(MIXTREL_OTHER_ACCOUNT),
                       {QString::number(kOther), QStringLiteral("3"), program, program, aside, decoy});
        QVERIFY(attacker.waitForReadyRead(5000));
        // The download must not begin before the helper reports that it is watching, or it could
        // miss the new file.
        QCOMPARE(attacker.readLine().trimmed(), QByteArray("watching"));
        download("/installer.exe");
        // The download handles events while it runs, so the attacker may be seen gone already.
        QVERIFY(attacker.state() == QProcess::NotRunning || attacker.waitForFinished(10000));
        // The first line has been read above, so this holds what the helper reported after it
        // began to watch.
        const QString told = QString::fromLocal8Bit(attacker.readAll());
        if (started) {
            QCOMPARE(desktop->texts(), QStringList{kSuccess});
            QCOMPARE(desktop->openedBytes, QList<QByteArray>{good});
            QVERIFY2(told.contains(QStringLiteral("move: Operation not permitted")), qPrintable(told));
        } else {
            // The message names parent, the folder that others can change, and not the program's
            // own folder below it.
            QCOMPARE(desktop->texts(),
                     QStringList{QStringLiteral("The update was not downloaded: other accounts can change the folder "
                                                "%1/ (every account may write to it), so they could swap the "
                                                "installer before it starts.")
                                     .arg(parent)});
            QVERIFY(desktop->opened.isEmpty());
            QVERIFY2(told.contains(QStringLiteral("nothing created")), qPrintable(told));
            // The refusal comes before a file is created, so the helper had nothing to react to
            // and the folder stays empty.
            QVERIFY(QDir(program).entryList(QDir::Files | QDir::Hidden).isEmpty());
        }
    }

    void unverifiedInstallersAreRemoved_data()
    {
        // In each row the transfer itself succeeds, so the rows differ only in what verification
        // finds. publisher takes the place of the value init() set.
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("publisher");
        QTest::addColumn<QString>("keys");
        const QString otherKey(64, u'0');
        QTest::newRow("another publisher") << "/other.exe" << kPublisher << "";
        QTest::newRow("untrusted root") << "/untrusted.exe" << kPublisher << "";
        QTest::newRow("tampered body") << "/tampered.exe" << kPublisher << "";
        QTest::newRow("unsigned") << "/unsigned.exe" << kPublisher << "";
        QTest::newRow("not a program") << "/not-pe.exe" << kPublisher << "";
        QTest::newRow("empty body") << "/empty.exe" << kPublisher << "";
        QTest::newRow("deflate body not asked for") << "/deflated.exe" << kPublisher << "";
        // The installer is the good one; without a publisher to compare with, verification has to
        // refuse instead of accepting whoever signed.
        QTest::newRow("no publisher configured") << "/installer.exe"
                                                 << ""
                                                 << "";
        QTest::newRow("the program's own version again") << "/same-version.exe" << kPublisher << "";
        QTest::newRow("an older version") << "/older.exe" << kPublisher << "";
        QTest::newRow("a key that is not pinned") << "/installer.exe" << kPublisher << otherKey;
        // A pin that cannot be read must not be skipped, for then the good installer would be
        // started as if nothing had been pinned.
        QTest::newRow("a malformed pin refuses everything") << "/installer.exe" << kPublisher << "not-a-hash";
    }

    void unverifiedInstallersAreRemoved()
    {
        QFETCH(QString, address);
        QFETCH(QString, publisher);
        QFETCH(QString, keys);
        updater->SetInstallerPublisher(publisher);
        updater->SetInstallerKeys(keys);
        download(address.toStdString());
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // argument.
        QCOMPARE(desktop->texts(), (QStringList{kSuccess, kNotVerified}));
        QCOMPARE(desktop->messages[1].kind, MessageKind::SystemError);
        QCOMPARE(desktop->messages[1].title, QStringLiteral("Mixtrel"));
        QVERIFY(filesLeft().isEmpty());
        QVERIFY(desktop->opened.isEmpty());
        QCOMPARE(desktop->quitRequests, 0);
        QVERIFY(!updater->Active());
    }

    // What the rows above refuse is taken once the maker allows it.
    void allowedInstallersAreStarted_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<bool>("refuseOlder");
        QTest::newRow("its key pinned, among others")
            << "/same-version.exe" << QString(64, u'0') + u';' + sameVersionPin << false;
        QTest::newRow("the same version, refusal switched off") << "/same-version.exe"
                                                                << "" << false;
        QTest::newRow("an older version, refusal switched off") << "/older.exe"
                                                                << "" << false;
    }

    void allowedInstallersAreStarted()
    {
        QFETCH(QString, address);
        QFETCH(QString, keys);
        QFETCH(bool, refuseOlder);
        updater->SetInstallerKeys(keys);
        updater->SetRefuseOlderInstallers(refuseOlder);
        download(address.toStdString());
        QCOMPARE(desktop->texts(), QStringList{kSuccess});
        QCOMPARE(desktop->opened, QStringList{target()});
        QCOMPARE(desktop->quitRequests, 1);
    }

    // The program ends only for an installer the desktop's opener took. With no opener, or one
    // that fails, the user sees why in a box, the host hears it as a refusal, the file goes and
    // the program goes on.
    void handOverNeedsTheOpenersYes_data()
    {
        QTest::addColumn<QString>("script"); // the stand-in xdg-open; empty: none on PATH
        QTest::addColumn<QString>("reason"); // what the box and the refusal say; empty: taken
        // The script writes its first argument to a file named like itself with .arg appended,
        // which lets the test see the exact address that was handed over.
        QTest::newRow("opener takes it") << "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.arg\"\nexit 0\n" << "";
        QTest::newRow("no opener on the path")
            << "" << "The desktop's opener (xdg-open) could not be started: No such file or directory.";
        QTest::newRow("opener fails") << "#!/bin/sh\nexit 4\n"
                                      << "The desktop's opener (xdg-open) did not take the installer: opening the "
                                         "file failed.";
    }

    void handOverNeedsTheOpenersYes()
    {
        QFETCH(QString, script);
        QFETCH(QString, reason);
        // Has to live through the download, because the script is started during it.
        const StandInOpener opener(script);
        // Lets the recording desktop run the opener for real. The path is still noted in opened,
        // also for an attempt that fails.
        desktop->realOpener = true;
        QSignalSpy refused(updater.get(), &TkuWebUpdater::installerRefused);
        QSignalSpy failed(updater.get(), &TkuWebUpdater::downloadFailed);
        download("/installer.exe");
        QCOMPARE(desktop->opened, QStringList{target()});
        // The transfer went well in each row, so a refusal has to arrive as installerRefused and
        // not as downloadFailed.
        QCOMPARE(failed.size(), 0);
        QVERIFY(!updater->Active());
        if (reason.isEmpty()) {
            QCOMPARE(desktop->texts(), QStringList{kSuccess});
            QCOMPARE(desktop->quitRequests, 1);
            QCOMPARE(refused.size(), 0);
            QCOMPARE(filesLeft(), QStringList{QFileInfo(target()).fileName()});
            QCOMPARE(opener.received(), QStringLiteral("file://") + target());
            return;
        }
        QCOMPARE(refused.size(), 1);
        const QString told = refused.at(0).at(0).toString();
        // The text has a fixed beginning and the opener's reason at its end, so the two ends are
        // compared separately.
        QVERIFY2(told.startsWith(QStringLiteral("The update was not started and has been removed. ")), qPrintable(told));
        QVERIFY2(told.endsWith(reason), qPrintable(told));
        // Host and user get the same words: the signal's text is also the second box.
        QCOMPARE(desktop->texts(), (QStringList{kSuccess, told}));
        QCOMPARE(desktop->messages[1].kind, MessageKind::SystemError);
        QCOMPARE(desktop->messages[1].title, QStringLiteral("Mixtrel"));
        QCOMPARE(desktop->quitRequests, 0);
        QVERIFY(filesLeft().isEmpty());
    }

    // A download follows a few redirections, each hop to http or https alone, and what arrives is
    // verified as any installer is; the check follows none.
    void redirections_data()
    {
        QTest::addColumn<QString>("check"); // the check's address; empty: the download alone
        QTest::addColumn<QString>("installer");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QString>("reason"); // what the failure's signal says; empty: started
        const QString cannotContact = QStringLiteral("Cannot contact the server to check if an update exists. "
                                                     "Please, ensure to be connected to the Internet and then retry.");
        QTest::newRow("two redirections") << "" << "/hops/2/installer.exe" << QStringList{kSuccess} << "";
        // Five is the most that is followed: /hops/5 down to /hops/1 redirect and the sixth
        // request fetches the installer. With six hops the sixth request is answered by yet
        // another redirection, and the download is given up.
        QTest::newRow("five redirections") << "" << "/hops/5/installer.exe" << QStringList{kSuccess} << "";
        QTest::newRow("six redirections") << "" << "/hops/6/installer.exe" << QStringList{kNotFound}
                                          << "The server redirected the request too often";
        // This installer arrives whole, so the success box still comes first; the refusal then has
        // the same cause as without redirections.
        QTest::newRow("another publisher's installer behind them")
            << "" << "/hops/2/other.exe" << QStringList{kSuccess, kNotVerified} << "is not the publisher";
        QTest::newRow("on to ftp") << "" << "/to-ftp.exe" << QStringList{kNotFound}
                                   << "redirected the request to an address of a scheme that is not allowed";
        QTest::newRow("on to a local file") << "" << "/to-file.exe" << QStringList{kNotFound}
                                            << "redirected the request to an address of a scheme that is not allowed";
        QTest::newRow("the check redirected") << "/check-moved" << "/installer.exe" << QStringList{cannotContact}
                                              << "(HTTP 302); redirections are not followed";
    }

    void redirections()
    {
        QFETCH(QString, check);
        QFETCH(QString, installer);
        QFETCH(QStringList, messages);
        QFETCH(QString, reason);
        QSignalSpy checkFailed(updater.get(), &TkuWebUpdater::checkFailed);
        QSignalSpy downloadFailed(updater.get(), &TkuWebUpdater::downloadFailed);
        QSignalSpy refused(updater.get(), &TkuWebUpdater::installerRefused);
        const std::size_t before = server->seen().size();
        // Without a check address the download runs alone. Otherwise Loaded() runs both, and the
        // redirected check has to stop the run before the installer is requested.
        if (check.isEmpty()) {
            download(installer.toStdString());
        } else {
            updater->SetCheckUrl(QString::fromStdString(server->url(check.toStdString())));
            updater->SetDownloadUrl(QString::fromStdString(server->url(installer.toStdString())));
            updater->Loaded();
        }
        QCOMPARE(desktop->texts(), messages);
        const bool started = reason.isEmpty();
        QCOMPARE(desktop->quitRequests, started ? 1 : 0);
        QCOMPARE(desktop->opened, started ? QStringList{target()} : QStringList());
        QCOMPARE(desktop->openedBytes, started ? QList<QByteArray>{good} : QList<QByteArray>());
        QCOMPARE(filesLeft(), started ? QStringList{QFileInfo(target()).fileName()} : QStringList());
        // Exactly one of the three signals reports a failure, so a host connected to all of them
        // hears of it once.
        QCOMPARE(checkFailed.size() + downloadFailed.size() + refused.size(), started ? 0 : 1);
        // Goes through pointers because a spy cannot be copied. Empty spies are skipped, which
        // leaves the one that fired.
        for (const QSignalSpy* spy : {&checkFailed, &downloadFailed, &refused})
            if (!spy->isEmpty())
                QVERIFY2(spy->at(0).at(0).toString().contains(reason), qPrintable(spy->at(0).at(0).toString()));
        if (!check.isEmpty()) {
            QCOMPARE(checkFailed.size(), 1);
            QCOMPARE(server->seen().size(), before + 1); // the check's one request; not followed
        }
        // The six-hop chain was given up at the limit: five redirections followed, no more.
        if (installer.startsWith(QStringLiteral("/hops/6/")))
            QCOMPARE(server->seen().size(), before + 6);
    }

    // The version an installer must exceed comes from the settings, in any host: CurrentVersion,
    // or VersionNumber when it is dotted. Without either, every installer is refused, and the
    // reason, which the host receives, names the setting.
    void runningVersionComesFromTheSettings_data()
    {
        QTest::addColumn<QString>("currentVersion");
        QTest::addColumn<QString>("versionNumber");
        QTest::addColumn<bool>("started");
        QTest::addColumn<QString>("reason");
        // The served installer is version 1.0.0.3.
        QTest::newRow("CurrentVersion below it") << "1.0.0.2" << "1002" << true << "";
        QTest::newRow("CurrentVersion equal to it") << "1.0.0.3" << "1003" << false << "is not newer than 1.0.0.3";
        QTest::newRow("CurrentVersion wins over a dotted VersionNumber")
            << "1.0.0.3" << "0.9" << false << "is not newer than 1.0.0.3";
        QTest::newRow("dotted VersionNumber below it") << "" << "1.0.0.2" << true << "";
        QTest::newRow("shorter dotted VersionNumber below it") << "" << "1.0" << true << "";
        QTest::newRow("dotted VersionNumber above it") << "" << "1.1" << false << "is not newer than 1.1.0.0";
        // The blocking component's host knows the settings by its properties' names.
        QTest::newRow("digits only, no CurrentVersion")
            << "" << "1002" << false << "set CurrentVersion to it (such as 1.0.0.2), or give VersionNumber with its dots";
        QTest::newRow("nothing at all") << "" << "" << false << "set CurrentVersion";
        QTest::newRow("CurrentVersion not a version") << "1.0.0.2-beta" << "" << false
                                                      << "CurrentVersion, \"1.0.0.2-beta\", is not a dotted version";
        // A part above 65535 makes the text no version at all, so the refusal asks for the setting
        // as if there were none.
        QTest::newRow("a number beyond 65535") << "" << "1.65536" << false << "set CurrentVersion";
    }

    void runningVersionComesFromTheSettings()
    {
        QFETCH(QString, currentVersion);
        QFETCH(QString, versionNumber);
        QFETCH(bool, started);
        QFETCH(QString, reason);
        updater->SetCurrentVersion(currentVersion);
        updater->SetVersionNumber(versionNumber);
        QSignalSpy refused(updater.get(), &TkuWebUpdater::installerRefused);
        download("/installer.exe");
        QCOMPARE(desktop->opened.size(), started ? 1 : 0);
        QCOMPARE(refused.size(), started ? 0 : 1);
        if (!started) {
            const QString told = refused.at(0).at(0).toString();
            QVERIFY2(told.contains(reason), qPrintable(told));
            // The box keeps to the general text; the reason reaches the host through the signal.
            QCOMPARE(desktop->texts(), (QStringList{kSuccess, kNotVerified}));
        }
    }

    void sameSecondOverwritesTheFile()
    {
        QFile older(target());
        QVERIFY(older.open(QIODevice::WriteOnly));
        // Other content under the same name: if it were overwritten without being cut, a longer
        // rest of it would stay behind the installer and the comparison would fail.
        older.write(QByteArray(200000, 'x'));
        older.close();
        download("/installer.exe");
        // The clock stands still, so both runs choose the same name. The first leaves its file
        // without write permission, as handOverAttacks() checks, and the second has to replace it
        // all the same.
        download("/installer.exe");
        QCOMPARE(filesLeft(), QStringList{QStringLiteral("update20140512_132919.exe")});
        QFile file(target());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), good);
        QCOMPARE(desktop->opened, (QStringList{target(), target()}));
    }

    void folderWithoutRoomForTheFileLetsTheProgramGoOn()
    {
        // Nothing creates this folder, so the file cannot be made, and the box has to give both
        // the full path and the system's reason.
        desktop->folder = dir->filePath(QStringLiteral("not-there")) + u'/';
        const std::size_t before = server->seen().size();
        updater->SetDownloadUrl(QString::fromStdString(server->url("/installer.exe")));
        updater->DownloadUpdates();
        QCOMPARE(desktop->messages.size(), std::size_t{1});
        QCOMPARE(desktop->messages[0].kind, MessageKind::SystemError);
        const QString text = desktop->messages[0].text;
        QVERIFY2(text.contains(desktop->folder + QStringLiteral("update20140512_132919.exe")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("No such file or directory")), qPrintable(text));
        // The file is opened before the request, so a run that cannot save leaves the server
        // alone.
        QCOMPARE(server->seen().size(), before);
        QVERIFY(frmUpdater == nullptr);
        QCOMPARE(desktop->quitRequests, 0);
    }

    void notConnectedOpensNoWindowAndWritesNothing()
    {
        // The connection is looked at before the window and the file, so the one box is the only
        // trace; download() checks that no window is left.
        desktop->connected = false;
        download("/installer.exe");
        QCOMPARE(desktop->messages.size(), std::size_t{1});
        QCOMPARE(desktop->messages[0], Message::errorDialog(QStringLiteral("Internet connection is broken.")));
        QVERIFY(filesLeft().isEmpty());
    }

    void unreadablePictureRaisesBeforeAnythingIsWritten()
    {
        updater->DialogOptions().SetPicture(dir->filePath(QStringLiteral("missing.jpg")));
        updater->SetDownloadUrl(QString::fromStdString(server->url("/installer.exe")));
        // The failure leaves as an exception and not as a box. The window must not survive it, and
        // the file must not have been created yet.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, updater->DownloadUpdates());
        QVERIFY(frmUpdater == nullptr);
        QVERIFY(filesLeft().isEmpty());
    }

    void startUpRun_data()
    {
        QTest::addColumn<QString>("check");
        QTest::addColumn<QString>("installer");
        QTest::addColumn<int>("mode");
        // Counts what reaches the server: 2 for check and installer, 1 when the check ends the
        // run, 0 when the run does not begin. One missing address is enough for 0, even in
        // automatic mode.
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("started");
        QTest::newRow("automatic, outdated") << "/check-outdated"
                                             << "/installer.exe" << int(TUpdateMode::umAuto) << 2 << true;
        QTest::newRow("automatic, updated") << "/check-updated"
                                            << "/installer.exe" << int(TUpdateMode::umAuto) << 1 << false;
        QTest::newRow("manual") << "/check-outdated"
                                << "/installer.exe" << int(TUpdateMode::umManual) << 0 << false;
        QTest::newRow("empty check address") << ""
                                             << "/installer.exe" << int(TUpdateMode::umAuto) << 0 << false;
        QTest::newRow("empty download address") << "/check-outdated"
                                                << "" << int(TUpdateMode::umAuto) << 0 << false;
    }

    void startUpRun()
    {
        QFETCH(QString, check);
        QFETCH(QString, installer);
        QFETCH(int, mode);
        QFETCH(int, requests);
        QFETCH(bool, started);
        // An empty path stays an empty address; joined with the server's address it would no
        // longer count as missing.
        const auto address = [this](const QString& path) {
            return path.isEmpty() ? QString() : QString::fromStdString(server->url(path.toStdString()));
        };
        updater->SetCheckUrl(address(check));
        updater->SetDownloadUrl(address(installer));
        updater->SetUpdateMode(static_cast<TUpdateMode>(mode));
        const std::size_t before = server->seen().size();
        updater->Loaded();
        QCOMPARE(int(server->seen().size() - before), requests);
        QCOMPARE(desktop->quitRequests, started ? 1 : 0);
        QCOMPARE(desktop->opened.size(), started ? 1 : 0);
        // A run that does not start is silent: outside design mode no box tells that an address is
        // missing.
        QCOMPARE(desktop->texts(), started ? QStringList{kSuccess} : QStringList());
        QVERIFY(!updater->Active());
        QVERIFY(frmUpdater == nullptr);
    }

    // Inside a form designer the component has no client: it only says which address is missing.
    void designerReportsMissingAddresses_data()
    {
        QTest::addColumn<QString>("check");
        QTest::addColumn<QString>("installer");
        QTest::addColumn<QStringList>("messages");
        // Only the first missing address is reported, the check's before the download's.
        QTest::newRow("both missing") << ""
                                      << "" << QStringList{"CheckUrl property cannot be empty."};
        QTest::newRow("download missing") << "http://127.0.0.1:1/c"
                                          << "" << QStringList{"DownloadUrl property cannot be empty."};
        QTest::newRow("none missing") << "http://127.0.0.1:1/c"
                                      << "http://127.0.0.1:1/d" << QStringList();
    }

    void designerReportsMissingAddresses()
    {
        QFETCH(QString, check);
        QFETCH(QString, installer);
        QFETCH(QStringList, messages);
        // A component of its own in design mode; the updater made by init() takes no part here.
        TkuWebUpdater designed(nullptr, true);
        DesktopSeam::use(designed, *desktop);
        designed.SetApplicationName(QStringLiteral("Mixtrel"));
        designed.SetCheckUrl(check);
        designed.SetDownloadUrl(installer);
        // In the row where both addresses are set no box may come up, so Loaded() must not go on
        // to the check: a failed contact would raise one.
        designed.Loaded();
        QCOMPARE(desktop->texts(), messages);
        for (const Message& m : desktop->messages) {
            QCOMPARE(m.kind, MessageKind::SystemError);
            QCOMPARE(m.title, QStringLiteral("Mixtrel"));
        }
        QVERIFY(!designed.Active());
    }
};

// Supplies main() and the application object that qApp and the windows rely on.
QTEST_MAIN(UpdaterDownloadTest)
#include "updater_download_test.moc"
