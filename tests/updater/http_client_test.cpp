#include "updater/charset.h"
#include "updater/http_client.h"

#include <gtest/gtest.h>

#include <httplib.h>

#include "platform/unique_handle.h"
#include "tests/support/loopback_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;
using mixtrel::updater::CookieStore;
using mixtrel::updater::FileSink;
using mixtrel::updater::HttpClient;
using mixtrel::updater::HttpError;
using mixtrel::updater::TextSink;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------------------------
// Helpers

using FileDescriptor = mixtrel::platform::UniqueFd;

mixtrel::updater::HttpTimeouts waiting(std::chrono::milliseconds connect, std::chrono::milliseconds stall)
{
    mixtrel::updater::HttpTimeouts timeouts;
    timeouts.connect = connect;
    timeouts.stall = stall;
    return timeouts;
}

// A TCP socket bound to a free loopback port; connections to it are refused until it listens.
FileDescriptor boundLoopbackSocket()
{
    FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (socket.get() < 0 || ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot bind a loopback socket");
    return socket;
}

int localPort(const FileDescriptor& socket)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

std::string loopbackUrl(int port, std::string_view path)
{
    return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
}

// Bytes that depend on their offset, so a lost, doubled or reordered piece shows.
const std::string& largeBody()
{
    static const std::string body = [] {
        std::string bytes(1024 * 1024, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
        return bytes;
    }();
    return body;
}

// Keeps everything, and lets the progress handlers see how much it holds when they run.
class CollectingSink : public mixtrel::updater::BodySink {
public:
    void write(std::span<const char> bytes) override { bytes_.append(bytes.data(), bytes.size()); }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

struct ProgressEvent {
    bool begin;
    std::int64_t value;
    std::size_t bytesAtSink;
};

class ProgressLog {
public:
    ProgressLog(HttpClient& client, const CollectingSink& sink)
    {
        client.setProgressHandlers(
            [this, &sink](std::int64_t countMax) {
            events_.push_back({true, countMax, sink.bytes().size()});
            },
            [this, &sink](std::int64_t count) {
            events_.push_back({false, count, sink.bytes().size()});
        });
    }
    const std::vector<ProgressEvent>& events() const { return events_; }

private:
    std::vector<ProgressEvent> events_;
};

// No events without body bytes; otherwise one begin with the announced length before the sink
// saw anything, then counts that grow, match what the sink already holds and end at its size.
void expectProgress(const std::vector<ProgressEvent>& events, std::optional<std::int64_t> announced,
                    std::size_t bodySize)
{
    if (!announced) {
        EXPECT_TRUE(events.empty()) << events.size() << " events without a body";
        return;
    }
    ASSERT_GE(events.size(), 2u);
    EXPECT_TRUE(events.front().begin);
    EXPECT_EQ(events.front().value, *announced);
    EXPECT_EQ(events.front().bytesAtSink, 0u);
    std::int64_t previous = 0;
    for (std::size_t i = 1; i < events.size(); ++i) {
        SCOPED_TRACE("event " + std::to_string(i));
        EXPECT_FALSE(events[i].begin);
        EXPECT_GT(events[i].value, previous);
        EXPECT_EQ(static_cast<std::size_t>(events[i].value), events[i].bytesAtSink);
        previous = events[i].value;
    }
    EXPECT_EQ(previous, static_cast<std::int64_t>(bodySize));
}

// How get() ended: the answer's status, or the HttpError's status and message.
struct Outcome {
    bool succeeded = false;
    long status = 0;
    std::string error;
};

Outcome fetch(HttpClient& client, const std::string& url, mixtrel::updater::BodySink& sink)
{
    Outcome outcome;
    try {
        const HttpClient::Response response = client.get(url, sink);
        outcome.succeeded = true;
        outcome.status = response.status;
    } catch (const HttpError& error) {
        outcome.status = error.status();
        outcome.error = error.what();
    }
    return outcome;
}

class EnvironmentOverride {
public:
    EnvironmentOverride(std::string name, const char* value)
        : name_(std::move(name))
    {
        if (const char* old = std::getenv(name_.c_str()))
            previous_ = old;
        if (value)
            ::setenv(name_.c_str(), value, 1);
        else
            ::unsetenv(name_.c_str());
    }
    EnvironmentOverride(const EnvironmentOverride&) = delete;
    EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;
    ~EnvironmentOverride()
    {
        if (previous_)
            ::setenv(name_.c_str(), previous_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// The raw socket server of the test support answers what no well-behaved HTTP server would.
using Ending = RawServer::Ending;

// ---------------------------------------------------------------------------------------------
// A real HTTP server (cpp-httplib) on a free loopback port, with the routes all tests share.

const std::string gzipOfHello
    = "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\x48\xcd\xc9\xc9\x07\x00\x86\xa6\x10\x36\x05\x00\x00\x00"s;
constexpr std::size_t endlessLength = 64u * 1024 * 1024;

using Values = std::vector<std::string>;

class HttpClientServer : public testing::Test {
protected:
    void SetUp() override
    {
        server_ = std::make_unique<LoopbackHttpServer>([this](httplib::Server& server) { addRoutes(server); });
    }

    void TearDown() override { server_.reset(); }

    std::string url(std::string_view path) const { return server_->url(std::string(path)); }

    std::vector<ServedRequest> seenRequests() const { return server_->seen(); }

    ServedRequest lastRequest() const
    {
        const std::vector<ServedRequest> seen = seenRequests();
        if (seen.empty())
            throw std::runtime_error("the server saw no request");
        return seen.back();
    }

    std::size_t endlessBytesSent() const { return endlessSent_; }

private:
    static void route(httplib::Server& server, const std::string& path, std::function<void(httplib::Response&)> answer)
    {
        server.Get(path, [answer = std::move(answer)](const httplib::Request&, httplib::Response& response) {
            answer(response);
        });
    }

    void addRoutes(httplib::Server& server)
    {
        route(server, "/text", [](auto& r) { r.set_content("Hello, loopback", "text/plain; charset=utf-8"); });
        route(server, "/empty", [](auto& r) { r.set_content("", "text/plain"); });
        route(server, "/no-content", [](auto& r) { r.status = 204; });
        for (const int status : {301, 302}) {
            route(server, "/moved-" + std::to_string(status), [this, status](auto& r) {
                r.status = status;
                r.set_header("Location", url("/target"));
                r.set_content("Moved to /target", "text/plain");
            });
        }
        route(server, "/target", [](auto& r) { r.set_content("redirection target", "text/plain"); });
        // /hops/N reaches /target after N redirections, each with a body of its own that no sink
        // may see; /slow-hops/N waits 400 ms before each; /fat-hops/N sends 20 KiB of header with
        // each.
        for (const std::string kind : {"hops", "slow-hops", "fat-hops"}) {
            server.Get("/" + kind + R"(/(\d+))", [this, kind](const httplib::Request& request, httplib::Response& r) {
                const int left = std::stoi(request.matches[1].str());
                if (kind == "slow-hops")
                    std::this_thread::sleep_for(std::chrono::milliseconds(400));
                if (kind == "fat-hops")
                    r.set_header("X-Filler", std::string(20 * 1024, 'f'));
                r.status = 302;
                r.set_header("Location", left > 1 ? "/" + kind + "/" + std::to_string(left - 1) : url("/target"));
                r.set_content(std::string(4096, 'R'), "text/plain");
            });
        }
        route(server, "/to-ftp", [](auto& r) {
            r.status = 302;
            r.set_header("Location", "ftp://127.0.0.1:" + std::to_string(closedLoopbackPort()) + "/target");
        });
        route(server, "/to-file", [](auto& r) {
            r.status = 301;
            r.set_header("Location", "file:///etc/passwd");
        });
        route(server, "/to-dict", [](auto& r) {
            r.status = 302;
            r.set_header("Location", "dict://127.0.0.1:" + std::to_string(closedLoopbackPort()) + "/d:word");
        });
        route(server, "/moved-nowhere", [](auto& r) {
            r.status = 302;
            r.set_content("Moved, but not saying where", "text/plain");
        });
        route(server, "/missing", [](auto& r) {
            r.status = 404;
            r.set_content("<h1>Not found</h1>", "text/html");
        });
        route(server, "/failing", [](auto& r) {
            r.status = 500;
            r.set_content("Internal error, try later", "text/plain");
        });
        route(server, "/chunked", [](auto& r) {
            r.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
                for (const char* piece : {"one,", "two,", "three"})
                    sink.write(piece, std::strlen(piece));
                sink.done();
                return true;
            });
        });
        route(server, "/large", [](auto& r) { r.set_content(largeBody(), "application/octet-stream"); });
        route(server, "/endless", [this](auto& r) {
            r.set_content_provider(endlessLength, "text/plain",
                                   [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                const std::size_t piece = std::min<std::size_t>(length, 64 * 1024);
                if (!sink.write(largeBody().data() + offset % (512 * 1024), piece))
                    return false;
                endlessSent_ += piece;
                return true;
            });
        });
        route(server, "/gzip", [](auto& r) {
            r.set_header("Content-Encoding", "gzip");
            r.set_content(gzipOfHello, "text/plain");
        });
        route(server, "/set-cookie", [](auto& r) {
            r.set_header("Set-Cookie", "session=abc123; Path=/");
            r.set_content("cookie set", "text/plain");
        });
        route(server, "/latin1", [](auto& r) {
            r.set_content("Gr\xfc\xdf"
                          "e",
                          "text/plain; charset=ISO-8859-1");
        });
        route(server, "/utf8", [](auto& r) {
            r.set_content("Gr\xc3\xbc\xc3\x9f"
                          "e",
                          "text/html; charset=\"UTF-8\"");
        });
        route(server, "/octets", [](auto& r) { r.set_content("Gr\xc3\xbc", "application/octet-stream"); });
    }

    std::unique_ptr<LoopbackHttpServer> server_;
    std::atomic<std::size_t> endlessSent_{0};
};

// ---------------------------------------------------------------------------------------------
// Answers of a well-behaved server: status, body at the sink, progress, no redirection followed

struct AnswerCase {
    const char* name;
    const char* path;
    bool succeeds;
    long status;
    std::string body;
    std::optional<std::int64_t> announced; // the begin event's length; nullopt: no events
    friend void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }
};

class HttpClientAnswers : public HttpClientServer, public testing::WithParamInterface<AnswerCase> { };

TEST_P(HttpClientAnswers, StatusBodyAndProgress)
{
    const AnswerCase& expected = GetParam();
    CookieStore cookies;
    HttpClient client(cookies);
    CollectingSink sink;
    const ProgressLog progress(client, sink);

    const Outcome outcome = fetch(client, url(expected.path), sink);

    EXPECT_EQ(outcome.succeeded, expected.succeeds) << outcome.error;
    EXPECT_EQ(outcome.status, expected.status);
    EXPECT_EQ(sink.bytes(), expected.body);
    expectProgress(progress.events(), expected.announced, expected.body.size());
    for (const ServedRequest& request : seenRequests())
        EXPECT_NE(request.path, "/target") << "a redirection was followed";
}

INSTANTIATE_TEST_SUITE_P(
    Table, HttpClientAnswers,
    testing::Values(AnswerCase{"text", "/text", true, 200, "Hello, loopback", 15},
                    AnswerCase{"emptyOk", "/empty", true, 200, "", std::nullopt},
                    AnswerCase{"noContent", "/no-content", true, 204, "", std::nullopt},
                    AnswerCase{"movedPermanently", "/moved-301", false, 301, "Moved to /target", 16},
                    AnswerCase{"found", "/moved-302", false, 302, "Moved to /target", 16},
                    AnswerCase{"notFoundPageIsRead", "/missing", false, 404, "<h1>Not found</h1>", 18},
                    AnswerCase{"serverErrorPageIsRead", "/failing", false, 500, "Internal error, try later", 25},
                    AnswerCase{"chunkedAnnouncesNoLength", "/chunked", true, 200, "one,two,three", 0},
                    AnswerCase{"oneMebibyte", "/large", true, 200, largeBody(), 1024 * 1024}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Redirections, for a client told to follow them: a bounded chain of http and https hops, the
// redirections' own bodies never at the sink

struct RedirectCase {
    const char* name;
    const char* path;
    int maxRedirects;
    bool succeeds;
    long status;
    std::string body;
    std::optional<std::int64_t> announced;
    std::string error; // what the failure says
    friend void PrintTo(const RedirectCase& c, std::ostream* os) { *os << c.name; }
};

class HttpClientRedirects : public HttpClientServer, public testing::WithParamInterface<RedirectCase> { };

TEST_P(HttpClientRedirects, FollowedWithinTheirBound)
{
    const RedirectCase& expected = GetParam();
    CookieStore cookies;
    HttpClient client(cookies);
    client.setRedirects(expected.maxRedirects);
    CollectingSink sink;
    const ProgressLog progress(client, sink);

    const Outcome outcome = fetch(client, url(expected.path), sink);

    EXPECT_EQ(outcome.succeeded, expected.succeeds) << outcome.error;
    EXPECT_EQ(outcome.status, expected.status);
    EXPECT_NE(outcome.error.find(expected.error), std::string::npos) << outcome.error;
    EXPECT_EQ(sink.bytes(), expected.body);
    expectProgress(progress.events(), expected.announced, expected.body.size());
}

INSTANTIATE_TEST_SUITE_P(
    Table, HttpClientRedirects,
    testing::Values(
        RedirectCase{"oneOfFive", "/moved-301", 5, true, 200, "redirection target", 18, ""},
        RedirectCase{"twoOfFive", "/hops/2", 5, true, 200, "redirection target", 18, ""},
        RedirectCase{"fiveOfFive", "/hops/5", 5, true, 200, "redirection target", 18, ""},
        RedirectCase{"sixOfFive", "/hops/6", 5, false, 0, "", std::nullopt, "redirected the request too often"},
        RedirectCase{"twoOfOne", "/hops/2", 1, false, 0, "", std::nullopt, "redirected the request too often"},
        RedirectCase{"noneByDefault", "/hops/1", 0, false, 302, std::string(4096, 'R'), 4096,
                     "(HTTP 302); redirections are not followed"},
        RedirectCase{"onToFtp", "/to-ftp", 5, false, 0, "", std::nullopt, "a scheme that is not allowed"},
        RedirectCase{"onToALocalFile", "/to-file", 5, false, 0, "", std::nullopt, "a scheme that is not allowed"},
        RedirectCase{"onToDict", "/to-dict", 5, false, 0, "", std::nullopt, "a scheme that is not allowed"},
        RedirectCase{"noAddressGiven", "/moved-nowhere", 5, false, 302, "Moved, but not saying where", 27,
                     "without saying where to (HTTP 302)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The chain is one request: one deadline, one limit of the head's bytes.
TEST_F(HttpClientServer, RedirectionsShareTheRequestsBounds)
{
    CookieStore cookies;
    HttpClient client(cookies);
    client.setRedirects(5);
    mixtrel::updater::HttpTimeouts timeouts;
    timeouts.deadline = std::chrono::milliseconds(1000);
    client.setTimeouts(timeouts);
    CollectingSink sink;

    // Four hops of 400 ms each, every one well within the deadline on its own. The server holds
    // each for 400 ms, so the fourth can be asked no sooner than 1200 ms into the chain: a
    // deadline of the chain's ends it before, however slow the machine; one of each hop's would
    // have let all four through.
    const auto start = Clock::now();
    const Outcome slow = fetch(client, url("/slow-hops/4"), sink);
    const auto took = Clock::now() - start;
    EXPECT_FALSE(slow.succeeded);
    EXPECT_NE(slow.error.find("did not answer in time"), std::string::npos) << slow.error;
    for (const ServedRequest& request : seenRequests())
        EXPECT_NE(request.path, "/slow-hops/1") << "asked after the chain's deadline";
    EXPECT_LT(took, std::chrono::seconds(10)); // ended, not hung

    // 20 KiB of header a hop: one passes, four are beyond the 64 KiB a head may take in all.
    EXPECT_TRUE(fetch(client, url("/fat-hops/1"), sink).succeeded);
    const Outcome fat = fetch(client, url("/fat-hops/4"), sink);
    EXPECT_FALSE(fat.succeeded);
    EXPECT_NE(fat.error.find("overlong header"), std::string::npos) << fat.error;
}

// The sink's limit holds for the answer it receives; the redirections' bodies, skipped, count
// for nothing.
TEST_F(HttpClientServer, SinkLimitHoldsForTheLastAnswer)
{
    CookieStore cookies;
    HttpClient client(cookies);
    client.setRedirects(5);
    TextSink roomy(64); // below each redirection's 4 KiB
    EXPECT_TRUE(fetch(client, url("/hops/3"), roomy).succeeded);
    EXPECT_EQ(roomy.bytes(), "redirection target");
    TextSink tight(10);
    const Outcome outcome = fetch(client, url("/hops/3"), tight);
    EXPECT_FALSE(outcome.succeeded);
    EXPECT_NE(outcome.error.find("announces 18 bytes"), std::string::npos) << outcome.error;
    EXPECT_TRUE(tight.bytes().empty());
}

// A redirection to another host takes neither the first host's cookies nor its credentials; one
// on the same host keeps its cookies.
TEST_F(HttpClientServer, RedirectionLeaksNothingToAnotherHost)
{
    const LoopbackHttpServer other([](httplib::Server& server) {
        server.Get("/landing", [](const httplib::Request&, httplib::Response& r) { r.set_content("landed", "text/plain"); });
    });
    const std::string otherHost = "http://localhost:" + std::to_string(other.port()) + "/landing";
    const LoopbackHttpServer first([&](httplib::Server& server) {
        server.Get("/away", [&](const httplib::Request&, httplib::Response& r) {
            r.set_header("Set-Cookie", "session=abc123; Path=/");
            r.status = 302;
            r.set_header("Location", otherHost);
        });
        server.Get("/stay", [](const httplib::Request&, httplib::Response& r) {
            r.set_header("Set-Cookie", "session=abc123; Path=/");
            r.status = 302;
            r.set_header("Location", "/landing");
        });
        server.Get("/landing", [](const httplib::Request&, httplib::Response& r) { r.set_content("landed", "text/plain"); });
    });
    const std::string withCredentials = "http://maker:secret@127.0.0.1:" + std::to_string(first.port());

    CookieStore cookies;
    HttpClient client(cookies);
    client.setRedirects(5);
    CollectingSink sink;
    ASSERT_TRUE(fetch(client, withCredentials + "/away", sink).succeeded);
    ASSERT_EQ(first.seen().size(), 1u);
    EXPECT_EQ(first.seen()[0].header("Authorization").size(), 1u); // sent where it belongs
    ASSERT_EQ(other.seen().size(), 1u);
    EXPECT_EQ(other.seen()[0].header("Authorization"), Values{});
    EXPECT_EQ(other.seen()[0].header("Cookie"), Values{});
    EXPECT_EQ(other.seen()[0].header("Referer"), Values{});

    ASSERT_TRUE(fetch(client, withCredentials + "/stay", sink).succeeded);
    ASSERT_EQ(first.seen().size(), 3u);
    EXPECT_EQ(first.seen()[2].path, "/landing");
    EXPECT_EQ(first.seen()[2].header("Cookie"), Values{"session=abc123"});
}

// A chain that starts at https stays on https; one that starts at http may go on to https. Never
// another scheme. (libcurl enforces the list for every hop; the loopback servers speak no TLS
// that the client would trust, so the list itself is what is checked here.)
TEST(HttpClientRedirectSchemes, HttpsNeverFallsBackToHttp)
{
    using mixtrel::updater::redirectSchemes;
    EXPECT_STREQ(redirectSchemes("https://download.example/Setup.exe"), "https");
    EXPECT_STREQ(redirectSchemes("HTTPS://download.example/Setup.exe"), "https");
    EXPECT_STREQ(redirectSchemes("HtTpS://download.example/"), "https");
    EXPECT_STREQ(redirectSchemes("http://download.example/Setup.exe"), "http,https");
    EXPECT_STREQ(redirectSchemes("http://https.example/"), "http,https");
    EXPECT_STREQ(redirectSchemes("https"), "http,https"); // no scheme at all: the request fails anyway
}

TEST_F(HttpClientServer, ResponseCarriesTheContentType)
{
    CookieStore cookies;
    HttpClient client(cookies);
    CollectingSink sink;
    const HttpClient::Response response = client.get(url("/text"), sink);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.contentType, "text/plain; charset=utf-8");
}

// ---------------------------------------------------------------------------------------------
// Answers broken at the transport level, and odd but valid ones

struct RawCase {
    const char* name;
    std::string answer;
    Ending ending;
    bool succeeds;
    std::string body;
    std::optional<std::int64_t> announced;
    friend void PrintTo(const RawCase& c, std::ostream* os) { *os << c.name; }
};

const std::string tenOfThousand = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789";
const std::string chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

class HttpClientRawAnswers : public testing::TestWithParam<RawCase> { };

TEST_P(HttpClientRawAnswers, OutcomeBodyAndProgress)
{
    const RawCase& expected = GetParam();
    const RawServer server(expected.answer, expected.ending);
    CookieStore cookies;
    HttpClient client(cookies);
    CollectingSink sink;
    const ProgressLog progress(client, sink);

    const Outcome outcome = fetch(client, server.url("/raw"), sink);

    EXPECT_EQ(outcome.succeeded, expected.succeeds) << outcome.error;
    EXPECT_EQ(outcome.status, expected.succeeds ? 200 : 0);
    EXPECT_EQ(sink.bytes(), expected.body);
    expectProgress(progress.events(), expected.announced, expected.body.size());
}

INSTANTIATE_TEST_SUITE_P(
    Table, HttpClientRawAnswers,
    testing::Values(
        RawCase{"shortBodyThenClose", tenOfThousand, Ending::Close, false, "0123456789", 1000},
        RawCase{"resetMidBody", tenOfThousand, Ending::Reset, false, "0123456789", 1000},
        RawCase{"closedWithoutAnswer", "", Ending::Close, false, "", std::nullopt},
        RawCase{"resetWithoutAnswer", "", Ending::Reset, false, "", std::nullopt},
        RawCase{"headersCutShort", "HTTP/1.1 200 OK\r\nContent-Le", Ending::Close, false, "", std::nullopt},
        RawCase{"notHttp", "SSH-2.0-OpenSSH_9.2\r\n", Ending::Close, false, "", std::nullopt},
        RawCase{"chunkedCutShort", chunkedHead + "5\r\nhello\r\n", Ending::Close, false, "hello", 0},
        RawCase{"chunkedWithTrailer", chunkedHead + "5\r\nhello\r\n0\r\nX-Checksum: 1\r\n\r\n", Ending::Close, true,
                "hello", 0},
        RawCase{"emptyChunkedWithTrailer", chunkedHead + "0\r\nX-Checksum: 1\r\n\r\n", Ending::Close, true, "",
                std::nullopt},
        RawCase{"continueThenAnswer", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
                Ending::Close, true, "ok", 2},
        RawCase{"continueThenHeadCutShort", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Le", Ending::Close,
                false, "", std::nullopt},
        RawCase{"chunkedWinsOverContentLength",
                "HTTP/1.1 200 OK\r\nContent-Length: 999\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
                Ending::Close, true, "hello", 0},
        RawCase{"bodyEndedByClose", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil closed", Ending::Close, true,
                "until closed", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Addresses that must fail before or at connecting, without reading anything

struct RefusedCase {
    const char* name;
    const char* url; // "{port}" stands for a loopback port that refuses connections
    friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
};

class HttpClientRefused : public testing::TestWithParam<RefusedCase> { };

TEST_P(HttpClientRefused, IsAnHttpErrorWithoutStatus)
{
    const FileDescriptor refusing = boundLoopbackSocket();
    std::string url = GetParam().url;
    if (const std::size_t at = url.find("{port}"); at != std::string::npos)
        url.replace(at, 6, std::to_string(localPort(refusing)));
    CookieStore cookies;
    HttpClient client(cookies);
    CollectingSink sink;
    const ProgressLog progress(client, sink);

    const Outcome outcome = fetch(client, url, sink);

    EXPECT_FALSE(outcome.succeeded);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_FALSE(outcome.error.empty());
    EXPECT_TRUE(sink.bytes().empty());
    EXPECT_TRUE(progress.events().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, HttpClientRefused,
                         testing::Values(RefusedCase{"connectionRefused", "http://127.0.0.1:{port}/"},
                                         RefusedCase{"fileScheme", "file:///etc/hostname"},
                                         RefusedCase{"ftpScheme", "ftp://127.0.0.1:{port}/file"},
                                         RefusedCase{"dictScheme", "dict://127.0.0.1:{port}/d:word"},
                                         RefusedCase{"noHost", "http://"},
                                         RefusedCase{"portOutOfRange", "http://127.0.0.1:70000/"},
                                         RefusedCase{"notAnAddress", "update server"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Timeouts

TEST(HttpClientTimeouts, SilentServerIsGivenUpAfterTheStallTime)
{
    const RawServer server("", Ending::StaySilent);
    CookieStore cookies;
    HttpClient client(cookies);
    client.setTimeouts(waiting(std::chrono::milliseconds(2000), std::chrono::seconds(1)));
    CollectingSink sink;

    const auto start = Clock::now();
    const Outcome outcome = fetch(client, server.url("/raw"), sink);
    const auto elapsed = Clock::now() - start;

    EXPECT_FALSE(outcome.succeeded);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_GE(elapsed, std::chrono::milliseconds(900));
    EXPECT_LT(elapsed, std::chrono::seconds(5));
}

TEST(HttpClientTimeouts, UnansweredConnectIsGivenUpAfterTheConnectTime)
{
    // A listener whose accept queue is full drops further SYNs, so connecting hangs.
    const FileDescriptor listener = boundLoopbackSocket();
    ASSERT_EQ(::listen(listener.get(), 0), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(localPort(listener)));
    std::vector<FileDescriptor> fillers;
    for (int i = 0; i < 3; ++i) {
        fillers.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        ::connect(fillers.back().get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    CookieStore cookies;
    HttpClient client(cookies);
    client.setTimeouts(waiting(std::chrono::milliseconds(500), std::chrono::seconds(20)));
    CollectingSink sink;

    const auto start = Clock::now();
    const Outcome outcome = fetch(client, loopbackUrl(localPort(listener), "/"), sink);
    const auto elapsed = Clock::now() - start;

    EXPECT_FALSE(outcome.succeeded);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_GE(elapsed, std::chrono::milliseconds(400));
    EXPECT_LT(elapsed, std::chrono::seconds(3));
}

// ---------------------------------------------------------------------------------------------
// What the request carries

TEST_F(HttpClientServer, UserAgentIsSentExactlyAsSet)
{
    CookieStore cookies;
    HttpClient client(cookies);
    CollectingSink sink;
    for (const std::string agent : {"Mixtrel/1.0.0.2", "Mixtrel 1.0 (Windows NT 10.0; Win64; x64) updater", ""}) {
        SCOPED_TRACE("agent \"" + agent + "\"");
        client.setUserAgent(agent);
        EXPECT_EQ(client.userAgent(), agent);
        client.get(url("/text"), sink);
        EXPECT_EQ(lastRequest().header("User-Agent"), agent.empty() ? Values{} : Values{agent});
    }
}

TEST(HttpClientUserAgent, LineBreakIsRefused)
{
    CookieStore cookies;
    HttpClient client(cookies);
    client.setUserAgent("Mixtrel/1.0");
    for (const std::string& agent : {"Mixtrel\r\nX-Injected: 1"s, "Mixtrel\n"s, "Mix\0trel"s}) {
        EXPECT_THROW(client.setUserAgent(agent), std::invalid_argument);
        EXPECT_EQ(client.userAgent(), "Mixtrel/1.0");
    }
}

TEST_F(HttpClientServer, NoEncodingIsAskedForOrUndone)
{
    CookieStore cookies;
    HttpClient client(cookies);
    CollectingSink sink;
    client.get(url("/gzip"), sink);
    EXPECT_EQ(lastRequest().header("Accept-Encoding"), Values{});
    EXPECT_EQ(sink.bytes(), gzipOfHello);
}

TEST_F(HttpClientServer, ProxyEnvironmentIsIgnored)
{
    const FileDescriptor refusing = boundLoopbackSocket();
    const std::string proxy = loopbackUrl(localPort(refusing), "");
    const EnvironmentOverride overrides[] = {
        {"http_proxy", proxy.c_str()}, {"HTTP_PROXY", proxy.c_str()}, {"https_proxy", proxy.c_str()},
        {"all_proxy", proxy.c_str()},  {"ALL_PROXY", proxy.c_str()},  {"no_proxy", nullptr},
        {"NO_PROXY", nullptr},
    };
    CookieStore cookies;
    HttpClient client(cookies);
    CollectingSink sink;
    const Outcome outcome = fetch(client, url("/text"), sink);
    EXPECT_TRUE(outcome.succeeded) << outcome.error;
    EXPECT_EQ(sink.bytes(), "Hello, loopback");
}

TEST_F(HttpClientServer, ConnectionIsReusedAcrossRequestsAndErrors)
{
    CookieStore cookies;
    HttpClient client(cookies);
    CollectingSink sink;
    client.get(url("/text"), sink);
    EXPECT_THROW(client.get(url("/missing"), sink), HttpError);
    client.get(url("/text"), sink);
    const std::vector<ServedRequest> seen = seenRequests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].remotePort, seen[0].remotePort);
    EXPECT_EQ(seen[2].remotePort, seen[0].remotePort);
}

TEST_F(HttpClientServer, CookiesTravelThroughTheirStoreOnly)
{
    CookieStore shared;
    CookieStore other;
    HttpClient first(shared);
    HttpClient second(shared);
    HttpClient stranger(other);
    CollectingSink sink;

    first.get(url("/set-cookie"), sink);
    first.get(url("/text"), sink);
    EXPECT_EQ(lastRequest().header("Cookie"), Values{"session=abc123"});
    second.get(url("/text"), sink);
    EXPECT_EQ(lastRequest().header("Cookie"), Values{"session=abc123"});
    stranger.get(url("/text"), sink);
    EXPECT_EQ(lastRequest().header("Cookie"), Values{});
}

// Servers that trickle: each byte comes well within the stall time, so only the whole-request
// deadline or the progress floor can end them.
struct TrickleCase {
    const char* name;
    std::string answer;
    std::string fill; // sent every `pace`
    std::chrono::milliseconds pace;
    std::chrono::milliseconds deadline;
    mixtrel::updater::ProgressFloor floor;
    bool succeeds;
    std::chrono::milliseconds atLeast; // how long the request must have gone on
    // The bound within which it must have ended: well short of the server's own 30 s, after which
    // it would end the transfer itself, with room for a busy machine.
    std::chrono::milliseconds below;
    friend void PrintTo(const TrickleCase& c, std::ostream* os) { *os << c.name; }
};

class HttpClientTrickle : public testing::TestWithParam<TrickleCase> { };

TEST_P(HttpClientTrickle, DeadlineAndFloorEndWhatTheStallTimeLetsThrough)
{
    const TrickleCase& c = GetParam();
    const RawServer server(c.answer, Ending::Endless, c.fill, c.pace);
    CookieStore cookies;
    HttpClient client(cookies);
    mixtrel::updater::HttpTimeouts timeouts = waiting(std::chrono::milliseconds(2000), std::chrono::seconds(1));
    timeouts.deadline = c.deadline;
    timeouts.floor = c.floor;
    client.setTimeouts(timeouts);
    CollectingSink sink;

    const auto start = Clock::now();
    const Outcome outcome = fetch(client, server.url("/trickle"), sink);
    const auto elapsed = Clock::now() - start;

    EXPECT_EQ(outcome.succeeded, c.succeeds) << outcome.error;
    EXPECT_EQ(outcome.status, c.succeeds ? 200 : 0);
    EXPECT_GE(elapsed, c.atLeast);
    EXPECT_LT(elapsed, c.below);
}

using std::chrono::milliseconds;
const std::string slowBodyHead = "HTTP/1.1 200 OK\r\nContent-Length: 40960\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(Table, HttpClientTrickle,
                         testing::Values(
                             // A header line every 300 ms: the head never ends.
                             TrickleCase{"headTrickleMeetsTheDeadline",
                                         "HTTP/1.1 200 OK\r\n",
                                         "X-Slow: a\r\n",
                                         milliseconds(300),
                                         milliseconds(1500),
                                         {},
                                         false,
                                         milliseconds(1400),
                                         milliseconds(15000)},
                             // 100 bytes of body every 300 ms, about 330 bytes a second.
                             TrickleCase{"bodyTrickleMeetsTheDeadline",
                                         slowBodyHead,
                                         std::string(100, 'b'),
                                         milliseconds(300),
                                         milliseconds(1500),
                                         {},
                                         false,
                                         milliseconds(1400),
                                         milliseconds(15000)},
                             TrickleCase{"bodyTrickleFallsBelowTheFloor",
                                         slowBodyHead,
                                         std::string(100, 'b'),
                                         milliseconds(300),
                                         milliseconds(0),
                                         {4096, milliseconds(1500)},
                                         false,
                                         milliseconds(1400),
                                         milliseconds(15000)},
                             TrickleCase{"headTrickleFallsBelowTheFloor",
                                         "HTTP/1.1 200 OK\r\n",
                                         "X-Slow: a\r\n",
                                         milliseconds(300),
                                         milliseconds(0),
                                         {4096, milliseconds(1500)},
                                         false,
                                         milliseconds(1400),
                                         milliseconds(15000)},
                             // 4 KiB every 300 ms keeps above a floor of 4 KiB a second: ten pieces, three seconds in
                             // all, longer than the floor's window, and the transfer completes.
                             TrickleCase{"slowButSteadyBodyPassesTheFloor",
                                         slowBodyHead,
                                         std::string(4096, 'b'),
                                         milliseconds(300),
                                         milliseconds(0),
                                         {4096, milliseconds(1000)},
                                         true,
                                         milliseconds(2500),
                                         milliseconds(20000)}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Size limits: an announced length beyond the limit ends the transfer before its body, a body
// without a length ends at the first byte beyond it.

struct LimitCase {
    const char* name;
    std::string answer;
    Ending ending;
    std::string fill;
    bool succeeds;
    std::optional<std::size_t> bytesAtSink; // nullopt: as many as the pieces that fitted
    const char* reason;
    friend void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }
};

class HttpClientLimits : public testing::TestWithParam<LimitCase> { };

constexpr std::size_t kLimit = 100000;
const std::string kPiece(8192, 'p');

TEST_P(HttpClientLimits, SinkLimitHoldsAgainstWhatTheServerAnnouncesAndSends)
{
    const LimitCase& c = GetParam();
    const RawServer server(c.answer, c.ending, c.fill);
    CookieStore cookies;
    HttpClient client(cookies);
    TextSink sink(kLimit);

    const auto start = Clock::now();
    const Outcome outcome = fetch(client, server.url("/big"), sink);

    EXPECT_EQ(outcome.succeeded, c.succeeds) << outcome.error;
    EXPECT_LE(sink.bytes().size(), kLimit);
    if (c.bytesAtSink) {
        EXPECT_EQ(sink.bytes().size(), *c.bytesAtSink);
    }
    if (c.reason) {
        EXPECT_NE(outcome.error.find(c.reason), std::string::npos) << outcome.error;
    }
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

INSTANTIATE_TEST_SUITE_P(
    Table, HttpClientLimits,
    testing::Values(LimitCase{"exactlyTheLimit",
                              "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(kLimit, 'x'),
                              Ending::Close,
                              {},
                              true,
                              kLimit,
                              nullptr},
                    LimitCase{"announcedOneMore", "HTTP/1.1 200 OK\r\nContent-Length: 100001\r\n\r\n", Ending::Endless,
                              kPiece, false, 0, "announces 100001 bytes"},
                    LimitCase{"announcedFarMore", "HTTP/1.1 200 OK\r\nContent-Length: 9000000000000\r\n\r\n",
                              Ending::Endless, kPiece, false, 0, "announces 9000000000000 bytes"},
                    LimitCase{"endlessWithoutLength", "HTTP/1.1 200 OK\r\n\r\n", Ending::Endless, kPiece, false,
                              std::nullopt, "larger than the 100000 bytes"},
                    LimitCase{"endlessChunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", Ending::Endless,
                              "2000\r\n" + kPiece + "\r\n", false, std::nullopt, "larger than the 100000 bytes"},
                    // The body goes beyond the length it announced: only the announced bytes are the answer.
                    LimitCase{"bodyBeyondItsLength", "HTTP/1.1 200 OK\r\nContent-Length: 4096\r\n\r\n", Ending::Endless,
                              kPiece, true, 4096, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Sinks and progress handlers

TEST(HttpClientTextSink, HoldsUpToItsLimitAndRefusesMore)
{
    TextSink sink(5);
    sink.write(std::span("abc", 3));
    sink.write(std::span("de", 2));
    EXPECT_EQ(sink.bytes(), "abcde");
    EXPECT_THROW(sink.write(std::span("f", 1)), HttpError);
    EXPECT_EQ(sink.bytes(), "abcde");
}

TEST_F(HttpClientServer, EndlessAnswerIsCutAtTheTextLimit)
{
    CookieStore cookies;
    HttpClient client(cookies);
    constexpr std::size_t limit = 64 * 1024;
    TextSink sink(limit);
    std::int64_t lastCount = 0;
    client.setProgressHandlers({}, [&](std::int64_t count) { lastCount = count; });

    try {
        client.get(url("/endless"), sink);
        ADD_FAILURE() << "a 64 MiB answer fitted a 64 KiB sink";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.status(), 0);
    }
    EXPECT_LE(sink.bytes().size(), limit);
    EXPECT_LE(lastCount, static_cast<std::int64_t>(limit));
    EXPECT_LT(endlessBytesSent(), endlessLength) << "the whole answer was read";

    EXPECT_THROW(client.getText(url("/endless")), HttpError);
}

TEST_F(HttpClientServer, FileSinkReceivesTheExactBytes)
{
    std::string path = testing::TempDir() + "http_client_test_XXXXXX";
    const FileDescriptor file(::mkstemp(path.data()));
    ASSERT_GE(file.get(), 0);
    ::unlink(path.c_str());
    CookieStore cookies;
    HttpClient client(cookies);
    FileSink sink(file.get(), largeBody().size());

    client.get(url("/large"), sink);

    std::string written(largeBody().size() + 1, '\0');
    const ssize_t length = ::pread(file.get(), written.data(), written.size(), 0);
    ASSERT_GE(length, 0);
    written.resize(static_cast<std::size_t>(length));
    EXPECT_TRUE(written == largeBody()) << "file holds " << written.size() << " bytes";
    EXPECT_NE(::fcntl(file.get(), F_GETFD), -1) << "the sink closed a descriptor it does not own";
}

TEST_F(HttpClientServer, FileWriteErrorEndsTheTransfer)
{
    const FileDescriptor full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_GE(full.get(), 0);
    CookieStore cookies;
    HttpClient client(cookies);
    FileSink sink(full.get(), largeBody().size());
    std::vector<std::int64_t> counts;
    client.setProgressHandlers({}, [&](std::int64_t count) { counts.push_back(count); });

    try {
        client.get(url("/large"), sink);
        ADD_FAILURE() << "writing to a full device succeeded";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.status(), 0);
    }
    EXPECT_TRUE(counts.empty()) << "bytes the sink refused were counted";
}

TEST_F(HttpClientServer, ExceptionFromAProgressHandlerLeavesGetUnchanged)
{
    struct Cancelled : std::exception { };
    CookieStore cookies;
    HttpClient client(cookies);
    CollectingSink sink;
    client.setProgressHandlers({}, [](std::int64_t) { throw Cancelled(); });
    EXPECT_THROW(client.get(url("/large"), sink), Cancelled);
    EXPECT_LT(sink.bytes().size(), largeBody().size());

    client.setProgressHandlers({}, {});
    CollectingSink next;
    EXPECT_NO_THROW(client.get(url("/text"), next));
    EXPECT_EQ(next.bytes(), "Hello, loopback");
}

TEST_F(HttpClientServer, HandlerCannotStartAnotherRequestOnItsClient)
{
    CookieStore cookies;
    HttpClient client(cookies);
    CollectingSink sink;
    client.setProgressHandlers(
        [&](std::int64_t) {
        CollectingSink inner;
        client.get(url("/text"), inner);
        },
        {});
    EXPECT_THROW(client.get(url("/large"), sink), std::logic_error);
    EXPECT_EQ(seenRequests().size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// getText: the body decoded after the answer's charset

struct GetTextCase {
    const char* name;
    const char* path;
    std::u16string_view text;
    friend void PrintTo(const GetTextCase& c, std::ostream* os) { *os << c.name; }
};

class HttpClientGetText : public HttpClientServer, public testing::WithParamInterface<GetTextCase> { };

TEST_P(HttpClientGetText, DecodesAfterTheContentType)
{
    CookieStore cookies;
    HttpClient client(cookies);
    EXPECT_EQ(client.getText(url(GetParam().path)), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Table, HttpClientGetText,
                         testing::Values(GetTextCase{"latin1", "/latin1", u"Gr\u00fc\u00dfe"},
                                         GetTextCase{"quotedUtf8", "/utf8", u"Gr\u00fc\u00dfe"},
                                         GetTextCase{"octetsByteForByte", "/octets", u"Gr\u00c3\u00bc"},
                                         GetTextCase{"empty", "/empty", u""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpClientServer, GetTextOfAnErrorStatusThrowsIt)
{
    CookieStore cookies;
    HttpClient client(cookies);
    try {
        client.getText(url("/missing"));
        ADD_FAILURE() << "a 404 answer gave text";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.status(), 404);
    }
}

// ---------------------------------------------------------------------------------------------
// decodeBody

struct CharsetCase {
    const char* name;
    std::string_view bytes;
    std::string_view contentType;
    std::u16string_view text;
    friend void PrintTo(const CharsetCase& c, std::ostream* os) { *os << c.name; }
};

class HttpClientCharset : public testing::TestWithParam<CharsetCase> { };

TEST_P(HttpClientCharset, Decodes)
{
    EXPECT_EQ(mixtrel::updater::decodeBody(GetParam().bytes, GetParam().contentType), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HttpClientCharset,
    testing::Values(
        CharsetCase{"utf8",
                    "Gr\xc3\xbc\xc3\x9f"
                    "e",
                    "text/plain; charset=utf-8", u"Gr\u00fc\u00dfe"},
        CharsetCase{"utf8OutsideTheBmp", "\xf0\x9f\x98\x80", "text/plain;charset=UTF-8", u"\U0001F600"},
        CharsetCase{"parameterNameAnyCase", "\xc3\xa9", "text/plain; CharSet=Utf-8", u"\u00e9"},
        CharsetCase{"quotedCharset", "\xc3\xa9", "text/html; charset=\"utf-8\"", u"\u00e9"},
        CharsetCase{"quotedWithEscape", "\xc3\xa9", "text/html; charset=\"utf\\-8\"", u"\u00e9"},
        CharsetCase{"charsetAfterOtherParameters", "\xc3\xa9", "text/plain; format=\"a;b\"; charset=utf-8 ", u"\u00e9"},
        CharsetCase{"utf16WithLittleEndianBom",
                    "\xff\xfe"
                    "A\0\xe9\0"sv,
                    "text/plain; charset=UTF-16", u"A\u00e9"},
        CharsetCase{"utf16WithBigEndianBom", "\xfe\xff\0A\0\xe9"sv, "text/plain; charset=utf-16", u"A\u00e9"},
        CharsetCase{"utf16le", "A\0\xe9\0\x3d\xd8\x00\xde"sv, "text/plain; charset=UTF-16LE", u"A\u00e9\U0001F600"},
        CharsetCase{"utf16be", "\0A\0\xe9"sv, "text/plain; charset=UTF-16BE", u"A\u00e9"},
        CharsetCase{"textWithoutCharsetIsLatin1", "caf\xe9", "text/plain", u"caf\u00e9"},
        CharsetCase{"mediaTypeAnyCase", "caf\xe9", "Text/Plain", u"caf\u00e9"},
        CharsetCase{"latin1Named", "caf\xe9", "text/plain; charset=iso-8859-1", u"caf\u00e9"},
        CharsetCase{"windows1252IsNotLatin1", "\x80 5", "text/plain; charset=windows-1252", u"\u20ac 5"},
        CharsetCase{"nonTextWithCharset", "\xc3\xa9", "application/json; charset=utf-8", u"\u00e9"},
        CharsetCase{"similarParameterIsNoCharset", "\xc3\xa9", "text/plain; xcharset=utf-8", u"\u00c3\u00a9"},
        CharsetCase{"unknownCharset", "\xc3\xa9", "text/plain; charset=x-no-such-charset", u"\u00c3\u00a9"},
        CharsetCase{"emptyCharset", "\xc3\xa9", "text/plain; charset=", u"\u00c3\u00a9"},
        CharsetCase{"unclosedQuote", "\xc3\xa9", "text/plain; charset=\"utf-8", u"\u00c3\u00a9"},
        CharsetCase{"iconvSuffixIsNoCharsetName", "\xc3\xa9", "text/plain; charset=utf-8//IGNORE", u"\u00c3\u00a9"},
        CharsetCase{"invalidUtf8", "ab\xff\xfe", "text/plain; charset=utf-8", u"ab\u00ff\u00fe"},
        CharsetCase{"truncatedUtf8", "ab\xc3", "text/plain; charset=utf-8", u"ab\u00c3"},
        CharsetCase{"encodedSurrogateIsInvalid", "\xed\xa0\x80", "text/plain; charset=utf-8", u"\u00ed\u00a0\u0080"},
        CharsetCase{"oddUtf16", "A\0B"sv, "text/plain; charset=utf-16le", u"A\0B"sv},
        CharsetCase{"nonTextWithoutCharset", "\xc3\xa9\x80", "application/octet-stream", u"\u00c3\u00a9\u0080"},
        CharsetCase{"noContentType", "\xc3\xa9", "", u"\u00c3\u00a9"},
        CharsetCase{"emptyBody", "", "text/plain; charset=utf-16", u""}),
    [](const auto& info) { return std::string(info.param.name); });

// iconv reads an empty name as the charset of the locale; a server's "charset=" must not.
TEST(HttpClientCharsetLocale, EmptyCharsetIsNotTheLocaleCharset)
{
    const std::string previous = std::setlocale(LC_CTYPE, nullptr);
    if (!std::setlocale(LC_CTYPE, "C.UTF-8"))
        GTEST_SKIP() << "no C.UTF-8 locale";
    const std::u16string text = mixtrel::updater::decodeBody("\xc3\xa9", "text/plain; charset=");
    std::setlocale(LC_CTYPE, previous.c_str());
    EXPECT_EQ(text, u"\u00c3\u00a9");
}

// A body much larger than iconv's working buffer comes out whole.
TEST(HttpClientCharsetLarge, DecodesPastTheWorkingBuffer)
{
    std::string bytes;
    std::u16string text;
    for (int i = 0; i < 20000; ++i) {
        bytes += "\xe2\x82\xac"; // U+20AC in UTF-8
        text += u'\u20ac';
    }
    EXPECT_EQ(mixtrel::updater::decodeBody(bytes, "text/plain; charset=utf-8"), text);
}

} // namespace
