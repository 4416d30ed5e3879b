/*
 * Runs the updater component's check against HTTP servers on the loopback address and compares its
 * result, the boxes it raised and the requests that arrived. One LoopbackHttpServer with its
 * handlers lives for the whole run, while init() builds a new updater and a recording desktop for
 * each test row and cleanup() takes them down. Handlers run while a check waits for its answer, so
 * they report to the tests through shared members: during takes what the window showed, escape
 * presses the key. Because the server's request log grows from test to test, tests measure it from
 * a count taken beforehand.
 */
#include "updater/http_client.h"
#include "updater/desktop_seam.h"
#include "mixtrel/updater/web_updater.h"
#include "tests/support/loopback_servers.h"
#include "tests/support/escape_key.h"
#include "tests/support/recording_desktop.h"
#include "updater/update_window.h"

#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QSet>
#include <QTest>
#include <QTranslator>

#include <atomic>
#include <memory>

using namespace mixtrel::platform;
using namespace mixtrel::updater;

using namespace std::chrono_literals;

namespace {

// Compared as a whole with the box's text, so a change of wording in the component has to be made
// here too.
const QString kCannotContact = QStringLiteral(
    "Cannot contact the server to check if an update exists. Please, ensure to be connected to the Internet and "
    "then retry.");

// What the window looked like while the server was answering.
struct WindowDuringRequest {
    // Atomic because a server handler stores these while the test function reads them on its own
    // thread. The object outlives single tests, so a test that relies on seen clears it first.
    std::atomic<bool> seen{false};
    std::atomic<bool> exists{false};
    std::atomic<bool> checkingShown{false};
    std::atomic<bool> pictureShown{false};
    std::atomic<bool> barShown{false};
};

// "Outdated", compressed although the client asked for no encoding.
const std::string kGzipOutdated(
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xf3\x2f\x2d\x49\x49\x2c\x49\x4d\x01\x00\xb7\x04\xf9\x55\x08\x00\x00\x00",
    28);
// The length is passed explicitly because the data holds a zero byte, at which a string built from
// the bare pointer would end.
const std::string kDeflateOutdated("\x78\x9c\xf3\x2f\x2d\x49\x49\x2c\x49\x4d\x01\x00\x0e\x6d\x03\x3b", 16);

// Registers a fixed answer for one path. Redirecting statuses also get a Location that leads to
// /outdated, so a client that follows it ends at a body announcing an update.
void answer(httplib::Server& server, const std::string& path, int status, std::string body,
            const std::string& type = "text/plain")
{
    // Captured by value, since the handler runs after answer() has returned and its arguments are
    // gone.
    server.Get(path, [=](const httplib::Request&, httplib::Response& response) {
        response.status = status;
        if (status >= 300 && status < 400)
            response.set_header("Location", "/outdated");
        // Only an empty body together with 204 skips set_content(): a 204 answer carries no
        // content, while /empty must still be a complete 200 answer of length zero.
        if (!body.empty() || status != 204)
            response.set_content(body, type);
    });
}

} // namespace

class UpdaterCheckTest : public QObject {
    Q_OBJECT

    WindowDuringRequest during;
    // Used by the /escape handler. Declared before server, as during is, so that both are
    // destroyed after it.
    EscapeKey escape;
    std::unique_ptr<LoopbackHttpServer> server;
    std::unique_ptr<UpdaterDesktop> desktop;
    std::unique_ptr<TkuWebUpdater> updater;

    // Takes the full address, since some tests use a RawServer with a port of its own.
    void useCheck(const std::string& address) { updater->SetCheckUrl(QString::fromStdString(address)); }

private slots:
    // QtTest calls this once, before the table functions and before init(). The _data functions
    // may therefore use server, but not updater or desktop, which init() creates for each row.
    void initTestCase()
    {
        server = std::make_unique<LoopbackHttpServer>([this](httplib::Server& s) {
            s.Get("/escape", [this](const httplib::Request&, httplib::Response& response) {
                trickleAndPressEscape(response, escape, "text/plain");
            });
            answer(s, "/outdated", 200, "Outdated");
            answer(s, "/lower", 200, "outdated");
            // The word sits inside other text and in capitals, so the check has to search without
            // regard to case instead of comparing the whole body.
            answer(s, "/sentence", 200, "Version is OUTDATED");
            answer(s, "/updated", 200, "Updated");
            answer(s, "/empty", 200, "");
            answer(s, "/no-content", 204, "");
            // The answers with 302, 404 and 500 carry the word as well: a check that looked at the
            // body before the status would report an update.
            answer(s, "/found", 302, "Outdated");
            answer(s, "/missing", 404, "Outdated");
            answer(s, "/broken", 500, "Outdated");
            // The byte C4 is a letter in Latin-1 but not valid UTF-8 in front of an l, so the body
            // has to be decoded by the charset its type names, or at least survive the odd byte.
            answer(s, "/latin1", 200, "\xC4lter: Outdated", "text/plain; charset=iso-8859-1");
            // Eighteen bytes: a byte order mark of two and eight letters of two each. The length
            // has to be given because each letter brings a zero byte. Read byte by byte the word
            // would not be found, as zeros separate its letters.
            answer(s, "/utf16", 200, std::string("\xFF\xFEO\0u\0t\0d\0a\0t\0e\0d\0", 18), "text/plain; charset=utf-16");
            // The word comes after 8 MiB of filler. The row expects a failed check, so the answer
            // has to be given up for its size; reading it to the end would find the word.
            answer(s, "/huge", 200, std::string(8 * 1024 * 1024, 'x') + "Outdated");
            s.Get("/chunked", [](const httplib::Request&, httplib::Response& response) {
                // The offset counts the body bytes sent so far, which makes the provider a small
                // state machine: at 0 it sends three letters, at 3 the remaining five, at 8 it
                // ends the body. The word is split over two chunks and can be found only in the
                // joined body.
                response.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
                    if (offset == 0)
                        sink.write("Out", 3);
                    else if (offset == 3)
                        sink.write("dated", 5);
                    else
                        sink.done();
                    return true;
                });
            });
            s.Get("/gzip", [](const httplib::Request&, httplib::Response& response) {
                response.set_header("Content-Encoding", "gzip");
                response.set_content(kGzipOutdated, "text/plain");
            });
            s.Get("/deflate", [](const httplib::Request&, httplib::Response& response) {
                response.set_header("Content-Encoding", "deflate");
                response.set_content(kDeflateOutdated, "text/plain");
            });
            s.Get("/cookie", [](const httplib::Request&, httplib::Response& response) {
                response.set_header("Set-Cookie", "session=abc123; Path=/");
                response.set_content("Updated", "text/plain");
            });
            s.Get("/probe", [this](const httplib::Request&, httplib::Response& response) {
                // The GUI thread is blocked in the request, so the window cannot change meanwhile.
                during.exists = frmUpdater != nullptr;
                // Without a window the three flags below keep their old values, so exists has to
                // be looked at first.
                if (frmUpdater) {
                    during.checkingShown = frmUpdater->lblChecking->isVisible();
                    during.pictureShown = frmUpdater->img1->isVisible();
                    during.barShown = frmUpdater->prb1->isVisible();
                }
                // Stored last: a test that sees it true also sees what was written above it.
                during.seen = true;
                response.set_content("Updated", "text/plain");
            });
        });
    }

    // Destroys the server while the members its handlers use are still intact.
    void cleanupTestCase() { server.reset(); }

    void init()
    {
        // The updater gets the recording desktop through the seam before any setting or call, so
        // that boxes and the connection state come from that object and not from the real desktop.
        desktop = std::make_unique<UpdaterDesktop>();
        updater = std::make_unique<TkuWebUpdater>();
        DesktopSeam::use(*updater, *desktop);
        updater->SetApplicationName(QStringLiteral("Mixtrel"));
        // Dotted on purpose: requests are expected to carry it as 1002.
        updater->SetVersionNumber(QStringLiteral("1.0.0.2"));
        updater->SetDownloadUrl(QString::fromStdString(server->url("/installer.exe")));
        // Short limits keep the failing rows quick: silence ends after 1 s and a whole check after
        // 2 s, which leaves room below the 5000 ms the tests allow. Members not named here, such
        // as downloadDeadline, keep their defaults.
        updater->SetTimeouts({.connect = 2000ms,
                              .stall = 1s,
                              .checkDeadline = 2s,
                              .downloadFloorBytes = 4096,
                              .downloadFloorWindow = 2s});
    }

    void cleanup()
    {
        // The updater goes first because it works on the desktop. The check at the end catches a
        // window that outlived its component.
        updater.reset();
        desktop.reset();
        QVERIFY(frmUpdater == nullptr);
    }

    void windowLayout()
    {
        // Builds the window alone, without an updater, so these are the values its constructor
        // sets.
        TfrmUpdater window;
        QCOMPARE(window.size(), QSize(311, 122));
        QVERIFY(window.windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(window.windowFlags().testFlag(Qt::Tool));
        QCOMPARE(window.img1->geometry(), QRect(0, 0, 311, 122));
        QCOMPARE(window.lblTitle->pos(), QPoint(33, 16));
        QCOMPARE(window.lblProgress->pos(), QPoint(37, 44));
        QCOMPARE(window.lblChecking->pos(), QPoint(88, 53));
        QCOMPARE(window.prb1->geometry(), QRect(37, 64, 236, 17));
        QCOMPARE(window.lblTitle->text(), QStringLiteral("Please, wait while downloading updates..."));
        QCOMPARE(window.lblProgress->text(), QStringLiteral("Percentage"));
        QCOMPARE(window.lblChecking->text(), QStringLiteral("Checking for updates..."));
        QCOMPARE(window.prb1->minimum(), 0);
        QCOMPARE(window.prb1->maximum(), 100);
        // isHidden() and not isVisible(): children of a window that is not shown are invisible
        // anyway, while isHidden() tells that they stay away when the window appears. The list's
        // type is spelled out because the labels and prb1 have different pointer types, from which
        // none could be deduced.
        for (QWidget* control :
             std::initializer_list<QWidget*>{window.lblTitle, window.lblProgress, window.lblChecking, window.prb1})
            QVERIFY(control->isHidden());
        for (QLabel* label : {window.lblTitle, window.lblProgress, window.lblChecking})
            QVERIFY(label->testAttribute(Qt::WA_TranslucentBackground));
    }

    void dialogOptionsDefaultsAndCopies()
    {
        TkuDialogOptions options;
        QVERIFY(options.Picture().isEmpty());
        QCOMPARE(options.DialogColor(), QApplication::palette().color(QPalette::Button));
        TkuFont font{QFont(QStringLiteral("Tahoma")), Qt::red};
        font.font.setPixelSize(11);
        // After this call the test's own font goes from 11 to 30 pixels and from red to blue; the
        // options must still answer 11 and red.
        options.SetProgressLabelFont(font);
        font.font.setPixelSize(30); // the options hold their own copy
        font.color = Qt::blue;
        QCOMPARE(options.ProgressLabelFont().font.pixelSize(), 11);
        QCOMPARE(options.ProgressLabelFont().color, QColor(Qt::red));
    }

    void constructionSetsUndefinedUserAgent()
    {
        TkuWebUpdater fresh;
        DesktopSeam::use(fresh, *desktop);
        QCOMPARE(fresh.UserAgent(), QStringLiteral("Undefined Application"));
        // Passing true puts the component in design mode, where both calls below must return
        // quietly, without a box.
        TkuWebUpdater designed(nullptr, true);
        DesktopSeam::use(designed, *desktop);
        QVERIFY(designed.UserAgent().isEmpty()); // no client inside a designer
        QCOMPARE(designed.CheckForUpdates(), false);
        designed.DownloadUpdates();
        QVERIFY(desktop->messages.empty());
    }

    void checkAnswers_data()
    {
        // The columns are the address, the result CheckForUpdates() must return, and whether the
        // box about the failed contact must appear. "No update" and "no contact" both return
        // false; the box tells them apart.
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("update");
        QTest::addColumn<bool>("cannotContact");

        const auto at = [this](const char* path) { return QString::fromStdString(server->url(path)); };
        QTest::newRow("Outdated") << at("/outdated") << true << false;
        QTest::newRow("lower case") << at("/lower") << true << false;
        QTest::newRow("inside a sentence") << at("/sentence") << true << false;
        QTest::newRow("Updated") << at("/updated") << false << false;
        QTest::newRow("empty body") << at("/empty") << false << false;
        QTest::newRow("204") << at("/no-content") << false << false;
        // Two mistakes would show here: following Location reaches /outdated, and reading the
        // redirect's own body finds the word. Either would return true.
        QTest::newRow("302 not followed") << at("/found") << false << true;
        QTest::newRow("404 page ignored") << at("/missing") << false << true;
        QTest::newRow("500 page ignored") << at("/broken") << false << true;
        QTest::newRow("chunked") << at("/chunked") << true << false;
        QTest::newRow("latin1 charset") << at("/latin1") << true << false;
        QTest::newRow("utf-16 charset") << at("/utf16") << true << false;
        QTest::newRow("multi-megabyte answer") << at("/huge") << false << true;
        // The port is picked when the table is built and has to be still closed when the row runs.
        QTest::newRow("connection refused")
            << QStringLiteral("http://127.0.0.1:%1/check.php").arg(closedLoopbackPort()) << false << true;
    }

    void checkAnswers()
    {
        QFETCH(QString, address);
        QFETCH(bool, update);
        QFETCH(bool, cannotContact);
        useCheck(address.toStdString());
        QCOMPARE(updater->CheckForUpdates(), update);
        // Stays empty for an answer that was understood, with or without an update, so the
        // comparison also proves that no box came up.
        QStringList expected;
        if (cannotContact)
            expected << kCannotContact;
        QCOMPARE(desktop->texts(), expected);
        for (const Message& m : desktop->messages) {
            QCOMPARE(m.kind, MessageKind::SystemError);
            QCOMPARE(m.title, QStringLiteral("Mixtrel"));
        }
        QVERIFY(frmUpdater == nullptr);
    }

    void brokenConnections_data()
    {
        // In the second row the complete word arrives, 8 of 1000 announced bytes, yet the result
        // must be false: an incomplete body does not count. The ending travels as an int and is
        // cast back to the enumeration in the test.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("ending");
        QTest::newRow("reset mid-answer")
            << "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nOutda" << int(RawServer::Ending::Reset);
        QTest::newRow("closed before the announced length")
            << "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nOutdated" << int(RawServer::Ending::Close);
        QTest::newRow("stalls after the headers")
            << "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nO" << int(RawServer::Ending::StaySilent);
    }

    void brokenConnections()
    {
        QFETCH(QString, answer);
        QFETCH(int, ending);
        RawServer raw(answer.toStdString(), static_cast<RawServer::Ending>(ending));
        useCheck(raw.url("/check.php"));
        // The silent row is ended by the 1 s stall limit or the check's 2 s limit; 5000 ms allows
        // for a slow machine.
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(updater->CheckForUpdates(), false);
        QVERIFY2(clock.elapsed() < 5000, "the stall timeout ends a silent server");
        QCOMPARE(desktop->texts(), QStringList{kCannotContact});
    }

    // What a broken or hostile server can do to a check, where the check's own outcome is at stake
    // (the transport's tests hold the full table of hostile answers): bodies that arrive but must
    // not count, and bodies that look like "Outdated" only once decoded.
    void hostileServers_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("cannotContact");
        QTest::newRow("length larger than body, held open") << "short-held" << true;
        QTest::newRow("gzip body not asked for") << "/gzip" << false;
        QTest::newRow("deflate body not asked for") << "/deflate" << false;
        QTest::newRow("zero bytes with 200") << "/empty" << false;
    }

    void hostileServers()
    {
        // A kind that starts with a slash is a path on the shared server; short-held builds a
        // server that sends 8 of 5000 bytes and then keeps the connection open.
        QFETCH(QString, kind);
        QFETCH(bool, cannotContact);
        std::unique_ptr<RawServer> raw;
        if (kind == u"short-held")
            raw = std::make_unique<RawServer>("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\nOutdated",
                                              RawServer::Ending::StaySilent);

        if (raw)
            useCheck(raw->url("/check.php"));
        else
            useCheck(server->url(kind.toStdString()));
        QElapsedTimer clock;
        clock.start();
        // The result is false in each row, for different reasons: short-held is a failed check
        // with a box, while the encoded and the empty bodies are valid answers in which the word
        // does not occur. Encoded bodies must therefore not be unpacked before the search.
        QCOMPARE(updater->CheckForUpdates(), false);
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(desktop->texts(), cannotContact ? QStringList{kCannotContact} : QStringList());
        QVERIFY(!updater->Active());
        if (raw) // the client stopped listening long before the server would have stopped talking
            QVERIFY2(raw->bytesSent() < (8u << 20), qPrintable(QString::number(raw->bytesSent())));
    }

    void requestCarriesVersionAgentAndCookies()
    {
        // The log also holds requests of earlier tests, so positions count from here.
        const std::size_t before = server->seen().size();
        useCheck(server->url("/cookie"));
        QCOMPARE(updater->CheckForUpdates(), false);
        // Both checks come from the same updater: the cookie set by the first answer has to return
        // with the second request, although the path differs.
        useCheck(server->url("/updated"));
        // Already without dots, so both spellings must give the same query.
        updater->SetVersionNumber(QStringLiteral("1002"));
        QCOMPARE(updater->CheckForUpdates(), false);
        const std::vector<ServedRequest> seen = server->seen();
        QCOMPARE(seen.size(), before + 2);
        QCOMPARE(seen[before].query, std::string("ver=1002")); // dots removed from 1.0.0.2
        QCOMPARE(seen[before].userAgent, std::string("Mixtrel"));
        QCOMPARE(seen[before].cookie, std::string());
        QCOMPARE(seen[before + 1].path, std::string("/updated"));
        QCOMPARE(seen[before + 1].query, std::string("ver=1002"));
        QCOMPARE(seen[before + 1].cookie, std::string("session=abc123"));
        QCOMPARE(updater->UserAgent(), QStringLiteral("Mixtrel"));
    }

    void addressIsJoinedAsItIs_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("requestLine");
        QTest::newRow("empty version") << "/check.php"
                                       << ""
                                       << "GET /check.php?ver= HTTP/1.1";
        // The version is appended without looking for a query, so an address that has one ends up
        // with two question marks: /check.php?lang=de and 2.0 give lang=de?ver=20.
        QTest::newRow("address with a query") << "/check.php?lang=de"
                                              << "2.0"
                                              << "GET /check.php?lang=de?ver=20 HTTP/1.1";
        QTest::newRow("dots removed") << "/check.php"
                                      << "1.0.0.2"
                                      << "GET /check.php?ver=1002 HTTP/1.1";
    }

    void addressIsJoinedAsItIs()
    {
        QFETCH(QString, path);
        QFETCH(QString, version);
        QFETCH(QString, requestLine);
        // A complete answer of 8 bytes, so the check succeeds in each row and the request line can
        // be compared exactly.
        RawServer raw("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nOutdated", RawServer::Ending::Close);
        updater->SetVersionNumber(version);
        useCheck(raw.url(path.toStdString()));
        QCOMPARE(updater->CheckForUpdates(), true);
        QCOMPARE(QString::fromStdString(raw.requestLine()), requestLine);
    }

    // Escape on the update window ends a check the server draws out: no update, no box, and the
    // start goes on at once.
    void escapeEndsTheCheck()
    {
        useCheck(server->url("/escape"));
        // An address that is set but leads nowhere: if the run went on to a download after Escape,
        // the failure would raise a box and messages.empty() would catch it.
        updater->SetDownloadUrl(QStringLiteral("http://127.0.0.1:1/never"));
        QElapsedTimer clock;
        clock.start();
        updater->Loaded();
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(escape.pressed());
        QCOMPARE(escape.pressedIn(), QStringLiteral("frmUpdater"));
        QVERIFY(desktop->messages.empty());
        QVERIFY(!updater->Active());
        QVERIFY(frmUpdater == nullptr);
    }

    // Every text goes through Qt's translation system: a host's translator changes them (here
    // one that marks whatever the component asks it for), and without one they stay as they are.
    void hostsTranslatorChangesTheTexts()
    {
        class Marking : public QTranslator {
        public:
            QString translate(const char* context, const char* source, const char*, int) const override
            {
                contexts.insert(QString::fromLatin1(context));
                return QStringLiteral("[de] ") + QString::fromUtf8(source);
            }
            // A translator without loaded messages counts as empty, and installTranslator()
            // returns false for an empty one.
            bool isEmpty() const override { return false; }
            mutable QSet<QString> contexts;
        } marking;
        QVERIFY(QCoreApplication::installTranslator(&marking));
        // Declared after marking, so it removes the translator before that object is destroyed.
        const auto removed = qScopeGuard([&] { QCoreApplication::removeTranslator(&marking); });

        desktop->connected = false;
        QVERIFY(!updater->CheckForUpdates());
        QCOMPARE(desktop->texts(), QStringList{QStringLiteral("[de] Internet connection is broken.")});
        desktop->connected = true;
        // Otherwise the box of the first check would be in the list compared below.
        desktop->messages.clear();
        useCheck(server->url("/missing"));
        QString checking;
        // The window is gone when the check returns, so its label is read while the failure box is
        // up.
        desktop->onMessage = [&checking](const Message&) {
            if (frmUpdater)
                checking = frmUpdater->lblChecking->text();
        };
        QVERIFY(!updater->CheckForUpdates());
        QCOMPARE(checking, QStringLiteral("[de] Checking for updates..."));
        QCOMPARE(desktop->texts(), QStringList{QStringLiteral("[de] ") + kCannotContact});
        // Contexts are the fully qualified class names; a host's translations have to be filed
        // under the same ones.
        QVERIFY(marking.contexts.contains(QStringLiteral("mixtrel::updater::TkuWebUpdater")));
        QVERIFY(marking.contexts.contains(QStringLiteral("mixtrel::updater::TfrmUpdater")));
    }

    // Escape ends the check also when another of the program's windows has the keyboard.
    void escapeOnAnotherWindowEndsTheCheckToo()
    {
        QWidget other;
        other.setObjectName(QStringLiteral("other"));
        other.show();
        // The key goes to this window instead of the update window. The guard below takes the
        // pointer back before other is destroyed, since later tests share escape.
        escape.pressOn(&other);
        const auto reset = qScopeGuard([this] { escape.pressOn(nullptr); });
        useCheck(server->url("/escape"));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!updater->CheckForUpdates());
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(escape.pressedIn(), QStringLiteral("other"));
        QVERIFY(desktop->messages.empty());
    }

    // What still reaches the program while a check holds it (a queued call, say) cannot start a
    // second check: the component is not entered twice, and the first goes on unharmed.
    void aRunningCheckIsNotEnteredAgain()
    {
        // Starts as true, so the test fails if the callback did not run as well as if the nested
        // check returned true.
        bool again = true;
        // Runs in place of the key press while the first check waits. The nested calls must come
        // back without a box; then a key press on the update window lets the outer check end.
        escape.instead([&] {
            again = updater->CheckForUpdates();
            updater->DownloadUpdates();
            escape.instead({});
            QTest::keyClick(frmUpdater.get(), Qt::Key_Escape); // then end the first
        });
        // The callback refers to the local variable again, so it has to be gone before the
        // function returns, also after a failed comparison.
        const auto reset = qScopeGuard([this] { escape.instead({}); });
        useCheck(server->url("/escape"));
        QVERIFY(!updater->CheckForUpdates());
        QVERIFY(escape.pressed());
        QVERIFY(!again);
        QVERIFY(desktop->messages.empty());
        QVERIFY(frmUpdater == nullptr);
    }

    void notConnectedSendsNothingAndOpensNoWindow()
    {
        desktop->connected = false;
        const std::size_t before = server->seen().size();
        useCheck(server->url("/probe"));
        // May be left over from an earlier test. It must stay false as proof that the /probe
        // handler did not run.
        during.seen = false;
        QCOMPARE(updater->CheckForUpdates(), false);
        QCOMPARE(desktop->messages.size(), std::size_t{1});
        QCOMPARE(desktop->messages[0], Message::errorDialog(QStringLiteral("Internet connection is broken.")));
        // This box has a title of its own, while the box about the failed contact carries the
        // application name.
        QCOMPARE(desktop->messages[0].title, QStringLiteral("Fehler"));
        QCOMPARE(server->seen().size(), before);
        QVERIFY(!during.seen);
    }

    void windowShowsCheckingWhileTheServerAnswers()
    {
        during.seen = false;
        useCheck(server->url("/probe"));
        // The result is ignored: /probe answers Updated, and what matters is the flags its handler
        // stored.
        updater->CheckForUpdates();
        QVERIFY(during.seen);
        QVERIFY(during.exists);
        QVERIFY(during.checkingShown);
        // No picture was set for this updater; pictureIsShownBehindTheLabels() covers the opposite
        // case.
        QVERIFY(!during.pictureShown);
        QVERIFY(!during.barShown);
        QVERIFY(frmUpdater == nullptr);
    }

    void pictureIsShownBehindTheLabels_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("bitmap") << "BMP";
        QTest::newRow("jpeg") << "JPG";
        QTest::newRow("png") << "PNG";
    }

    void pictureIsShownBehindTheLabels()
    {
        QFETCH(QString, format);
        QTemporaryDir dir;
        // The format in lower case serves as the extension, the original as the writer's name: JPG
        // gives picture.jpg.
        const QString file = dir.filePath("picture." + format.toLower());
        QImage image(311, 122, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QVERIFY(image.save(file, format.toLatin1().constData()));
        updater->DialogOptions().SetPicture(file);
        during.seen = false;
        useCheck(server->url("/probe"));
        updater->CheckForUpdates();
        QVERIFY(during.seen);
        QVERIFY(during.pictureShown);
    }

    // What a picture looks like on the window: captured while the check's failure box is up,
    // when the window is on screen on the GUI thread.
    void pictureIsDrawnFromItsTopLeftCorner_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("inside"); // a point the picture must cover
        QTest::addColumn<QPoint>("outside"); // a point it must leave to the window colour
        // The window is 311 by 122. A picture of 60 by 40 covers (55, 35) but not (200, 100);
        // scaled to the window it would cover both. The other two exceed the window in one
        // direction, where centring would cut off the top or the left edge.
        QTest::newRow("smaller than the window") << QSize(60, 40) << QPoint(55, 35) << QPoint(200, 100);
        QTest::newRow("taller than the window") << QSize(120, 400) << QPoint(5, 5) << QPoint(200, 5);
        QTest::newRow("wider than the window") << QSize(900, 30) << QPoint(305, 25) << QPoint(5, 100);
    }

    void pictureIsDrawnFromItsTopLeftCorner()
    {
        QFETCH(QSize, size);
        QFETCH(QPoint, inside);
        QFETCH(QPoint, outside);
        // The picture's top-left corner red, everything else of it blue: the corner shows at the
        // window's corner only if nothing of the picture is cut at the top or the left.
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::blue);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                image.setPixelColor(x, y, Qt::red);
        QTemporaryDir dir;
        // PNG keeps colours exactly, which the pixel comparisons need.
        const QString file = dir.filePath(QStringLiteral("picture.png"));
        QVERIFY(image.save(file));
        updater->DialogOptions().SetPicture(file);
        updater->DialogOptions().SetDialogColor(QColor(0, 200, 0));
        QImage painted;
        desktop->onMessage = [&](const Message&) {
            if (frmUpdater)
                painted = frmUpdater->grab().toImage();
        };
        useCheck(server->url("/missing"));
        updater->CheckForUpdates();
        // Null means that no box came up, or that the window was already gone when it did.
        QVERIFY(!painted.isNull());
        QCOMPARE(painted.pixelColor(1, 1), QColor(Qt::red));
        QCOMPARE(painted.pixelColor(inside), QColor(Qt::blue));
        QCOMPARE(painted.pixelColor(outside), QColor(0, 200, 0));
    }

    void unreadablePictureRaisesAndReleasesTheWindow_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("missing file") << QByteArray();
        QTest::newRow("not a picture") << QByteArray("this is no image");
    }

    void unreadablePictureRaisesAndReleasesTheWindow()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString file = dir.filePath("picture.bmp");
        // With empty content nothing is written, which makes the missing file. Otherwise f closes
        // at the end of the block, which puts the bytes on disk before the component reads them.
        if (!content.isEmpty()) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        updater->DialogOptions().SetPicture(file);
        const std::size_t before = server->seen().size();
        useCheck(server->url("/updated"));
        // What the program's report of an unhandled error shows: the picture and why.
        QString said;
        // Caught here instead of with a macro because the text is examined. Without an exception
        // said stays empty and the check of its start fails.
        try {
            updater->CheckForUpdates();
        } catch (const std::runtime_error& error) {
            said = QString::fromUtf8(error.what());
        }
        const QString start = QStringLiteral("The picture \"%1\" cannot be loaded: ").arg(file);
        QVERIFY2(said.startsWith(start) && said.size() > start.size(), qPrintable(said));
        QVERIFY(frmUpdater == nullptr);
        // The picture is loaded before the request goes out, so one that cannot be read costs no
        // contact with the server.
        QCOMPARE(server->seen().size(), before);
        QVERIFY(desktop->messages.empty());
    }
};

// Supplies main() with the application object the widgets need and runs the test slots in the
// order of their declaration.
QTEST_MAIN(UpdaterCheckTest)
#include "updater_check_test.moc"
