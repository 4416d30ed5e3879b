#include "updater/http_client.h"

#include "updater/charset.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <exception>
#include <string_view>
#include <system_error>
#include <utility>

namespace mixtrel::updater {
namespace {

// The library, opened on the first request (or by a preload); a library that cannot be opened
// is a failed request like any other.
const CurlLibrary& curl()
{
    try {
        return curlLibrary();
    } catch (const std::runtime_error& e) {
        throw HttpError(e.what());
    }
}

template <typename Value>
void setOption(CURL* easy, CURLoption option, Value value)
{
    if (curl().easySetopt(easy, option, value) != CURLE_OK)
        throw HttpError("The network library refused a request setting");
}

template <typename Value>
void setShareOption(CURLSH* share, CURLSHoption option, Value value)
{
    if (curl().shareSetopt(share, option, value) != CURLSHE_OK)
        throw HttpError("The network library refused a cookie store setting");
}

// `redirected`: the request had followed a redirection when it failed.
std::string transportMessage(CURLcode code, std::string detail, bool redirected = false)
{
    std::string message;
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
        message = redirected ? "The server redirected the request to an address of a scheme that is not allowed"
                             : "The address is not an http or https one, or the server does not speak HTTP";
        break;
    case CURLE_TOO_MANY_REDIRECTS:
        message = "The server redirected the request too often";
        break;
    case CURLE_URL_MALFORMAT:
        message = "The address is not valid";
        break;
    case CURLE_COULDNT_RESOLVE_HOST:
        message = "The server name could not be found";
        break;
    case CURLE_COULDNT_CONNECT:
        message = "The server could not be reached";
        break;
    case CURLE_OPERATION_TIMEDOUT:
        message = "The server did not answer in time";
        break;
    case CURLE_GOT_NOTHING:
        message = "The server closed the connection without answering";
        break;
    case CURLE_PARTIAL_FILE:
        message = "The answer was cut short";
        break;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        message = "The connection was broken off";
        break;
    case CURLE_WEIRD_SERVER_REPLY:
        message = "The server's answer is not valid HTTP";
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
        message = "The server's certificate could not be verified";
        break;
    case CURLE_SSL_CONNECT_ERROR:
        message = "The secure connection could not be established";
        break;
    default:
        message = "The download failed";
        break;
    }
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r'))
        detail.pop_back();
    if (detail.empty())
        detail = curl().easyStrerror(code);
    return message + " (" + detail + ")";
}

// `follows`: the request would have followed a redirection that named where to.
std::string statusMessage(long status, bool follows)
{
    const std::string code = " (HTTP " + std::to_string(status) + ")";
    if (status >= 300 && status <= 399 && follows)
        return "The server redirected the request without saying where to" + code;
    if (status >= 300 && status <= 399)
        return "The server redirected the request" + code + "; redirections are not followed";
    if (status == 404 || status == 410)
        return "The file was not found on the server" + code;
    if (status == 401 || status == 403)
        return "The server refused access" + code;
    if (status >= 400 && status <= 499)
        return "The server rejected the request" + code;
    if (status >= 500 && status <= 599)
        return "The server failed to handle the request" + code;
    return "The server gave an unexpected answer" + code;
}

constexpr auto kWorkInterval = std::chrono::milliseconds(16);
constexpr std::size_t kMaxHeadBytes = 64 * 1024;

class BusyFlag {
public:
    explicit BusyFlag(bool& flag)
        : flag_(flag)
    {
        flag_ = true;
    }
    BusyFlag(const BusyFlag&) = delete;
    BusyFlag& operator=(const BusyFlag&) = delete;
    ~BusyFlag() { flag_ = false; }

private:
    bool& flag_;
};

// The announced Content-Length, -1 when there is none (chunked or ended by closing).
std::int64_t announcedLength(CURL* easy)
{
    curl_off_t length = -1;
    if (curl().easyGetinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0)
        return -1;
    return length;
}

// Tells whether at least `floor.bytes` arrived in every window of `floor.window` so far. Only the
// arrivals within the last `floor.bytes` bytes are kept (at most that many), so a fast transfer
// holds one or two.
class ArrivalWindow {
public:
    using Clock = std::chrono::steady_clock;

    ArrivalWindow(ProgressFloor floor, Clock::time_point start)
        : floor_(floor)
        , arrivals_{{start, 0}}
    {
    }

    void arrived(std::size_t bytes, Clock::time_point now)
    {
        if (floor_.bytes == 0)
            return;
        total_ += bytes;
        arrivals_.push_back({now, total_}); // never popped below: it lies 0 bytes behind
        while (arrivals_.front().total + floor_.bytes <= total_)
            arrivals_.pop_front();
    }

    // The front arrival is the oldest whose bytes still lie within the last floor.bytes, so the
    // window since it holds fewer than floor.bytes.
    bool tooSlow(Clock::time_point now) const
    {
        return floor_.bytes > 0 && now - arrivals_.front().at >= floor_.window;
    }

private:
    struct Arrival {
        Clock::time_point at;
        std::uint64_t total;
    };
    ProgressFloor floor_;
    std::deque<Arrival> arrivals_;
    std::uint64_t total_ = 0;
};

} // namespace

HttpError::HttpError(const std::string& message, long status)
    : std::runtime_error(message)
    , status_(status)
{
}

HttpCancelled::HttpCancelled()
    : HttpError("The transfer was cancelled")
{
}

CURLSH* CookieStore::share()
{
    // Clients on two threads may ask at once; the store is made for both by one of them.
    std::call_once(made_, [this] {
        CHandle<CURLSH, &cleanupShare> share(curl().shareInit());
        if (!share)
            throw HttpError("The cookie store could not be created");
        setShareOption(share.get(), CURLSHOPT_LOCKFUNC, &CookieStore::lock);
        setShareOption(share.get(), CURLSHOPT_UNLOCKFUNC, &CookieStore::unlock);
        setShareOption(share.get(), CURLSHOPT_USERDATA, static_cast<void*>(this));
        setShareOption(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        share_ = std::move(share);
    });
    return share_.get();
}

void CookieStore::lock(CURL*, curl_lock_data data, curl_lock_access, void* store)
{
    static_cast<CookieStore*>(store)->locks_[data].lock();
}

void CookieStore::unlock(CURL*, curl_lock_data data, void* store)
{
    static_cast<CookieStore*>(store)->locks_[data].unlock();
}

void LimitedSink::announce(std::uint64_t length)
{
    if (length > maxBytes_)
        throw HttpTooLarge("The answer announces " + std::to_string(length) + " bytes, more than the "
                               + std::to_string(maxBytes_) + " bytes expected",
                           maxBytes_);
}

void LimitedSink::write(std::span<const char> bytes)
{
    if (bytes.size() > maxBytes_ - received_)
        throw HttpTooLarge("The answer is larger than the " + std::to_string(maxBytes_) + " bytes expected", maxBytes_);
    received_ += bytes.size();
    store(bytes);
}

void TextSink::store(std::span<const char> bytes)
{
    bytes_.append(bytes.data(), bytes.size());
}

void FileSink::store(std::span<const char> bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            const int error = written < 0 ? errno : EIO;
            throw HttpError("The download could not be written (" + std::generic_category().message(error) + ")");
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
}

struct HttpClient::Transfer {
    Transfer(CURL* easy, BodySink& sink, const std::function<void(std::int64_t)>& workBegin,
             const std::function<void(std::int64_t)>& work, const std::function<bool()>& cancelled,
             const HttpTimeouts& timeouts)
        : easy(easy)
        , sink(sink)
        , workBegin(workBegin)
        , work(work)
        , cancelled(cancelled)
        , stall(std::max<std::chrono::steady_clock::duration>(timeouts.stall, std::chrono::seconds(1)))
        , arrivals(timeouts.floor, lastByte)
    {
    }

    void arrived(std::size_t bytes)
    {
        lastByte = std::chrono::steady_clock::now();
        arrivals.arrived(bytes, lastByte);
    }

    CURL* easy;
    BodySink& sink;
    const std::function<void(std::int64_t)>& workBegin;
    const std::function<void(std::int64_t)>& work;
    const std::function<bool()>& cancelled;
    bool begun = false;
    bool headEnded = false;
    std::int64_t received = 0;
    std::size_t headBytes = 0;
    std::chrono::steady_clock::time_point lastByte = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration stall;
    ArrivalWindow arrivals;
    std::chrono::steady_clock::time_point lastWork;
    bool workPending = false; // bytes arrived that no work event has told yet
    bool follows = false; // redirections are followed: their heads are not the answer's
    std::exception_ptr failure;
};

HttpClient::HttpClient(CookieStore& cookies)
    : cookies_(cookies)
{
}

CURL* HttpClient::handle()
{
    if (easy_)
        return easy_.get();
    CHandle<CURL, &cleanupEasy> made(curl().easyInit());
    if (!made)
        throw HttpError("The network library could not create a request handle");

    // Settings shared by every request; prepare() adds the ones that change. The handle is
    // reused as it is (no curl_easy_reset) so it keeps its connections and cookie engine.
    CURL* easy = made.get();
    setOption(easy, CURLOPT_ERRORBUFFER, errorText_.data());
    setOption(easy, CURLOPT_HTTPGET, 1L);
    setOption(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Whatever host a redirection leads to gets no credentials of the first one's (libcurl's
    // default, said here because the download relies on it), nor a Referer.
    setOption(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
    setOption(easy, CURLOPT_AUTOREFERER, 0L);
    setOption(easy, CURLOPT_PROXY, "");
    setOption(easy, CURLOPT_NOPROXY, "*");
    setOption(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    setOption(easy, CURLOPT_NOSIGNAL, 1L);
    // Larger pieces than libcurl's 16 KiB, as its own tool reads: fewer calls into the sink and
    // fewer writes for an installer of many megabytes, for half a megabyte of memory.
    setOption(easy, CURLOPT_BUFFERSIZE, 512L * 1024);
    // libcurl's own low-speed limit averages over five seconds, so a server that sends a few
    // bytes and then nothing is noticed only seconds late; this callback watches the last byte.
    setOption(easy, CURLOPT_NOPROGRESS, 0L);
    setOption(easy, CURLOPT_XFERINFOFUNCTION, &HttpClient::watchTime);
    setOption(easy, CURLOPT_SHARE, cookies_.share());
    setOption(easy, CURLOPT_COOKIEFILE, ""); // turns the cookie engine on without reading a file
    setOption(easy, CURLOPT_WRITEFUNCTION, &HttpClient::receive);
    setOption(easy, CURLOPT_HEADERFUNCTION, &HttpClient::receiveHeader);
    easy_ = std::move(made);
    return easy;
}

void HttpClient::setUserAgent(std::string userAgent)
{
    // A line break would let the value add headers of its own.
    if (userAgent.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        throw std::invalid_argument("A User-Agent must be a single line");
    userAgent_ = std::move(userAgent);
}

void HttpClient::setProgressHandlers(std::function<void(std::int64_t countMax)> workBegin,
                                     std::function<void(std::int64_t count)> work)
{
    workBegin_ = std::move(workBegin);
    work_ = std::move(work);
}

std::size_t HttpClient::receive(char* data, std::size_t size, std::size_t count, void* userData)
{
    auto& transfer = *static_cast<Transfer*>(userData);
    const std::size_t length = size * count;
    if (length == 0)
        return 0;
    // Exceptions must not cross libcurl's C frames; get() rethrows this one.
    try {
        transfer.arrived(length);
        if (!transfer.begun) {
            transfer.begun = true;
            if (transfer.workBegin)
                transfer.workBegin(std::max<std::int64_t>(announcedLength(transfer.easy), 0));
        }
        transfer.sink.write({data, length});
        transfer.received += static_cast<std::int64_t>(length);
        // A window repainted for every few kilobytes would slow a fast download down; about
        // sixty events a second are as many as anyone can see. get() sends the last count.
        const auto now = std::chrono::steady_clock::now();
        transfer.workPending = true;
        if (transfer.work
            && (transfer.received == static_cast<std::int64_t>(length) || now - transfer.lastWork >= kWorkInterval)) {
            transfer.lastWork = now;
            transfer.workPending = false;
            transfer.work(transfer.received);
        }
        return length;
    } catch (...) {
        transfer.failure = std::current_exception();
        return 0; // any count but length aborts the transfer
    }
}

std::size_t HttpClient::receiveHeader(char* data, std::size_t size, std::size_t count, void* userData)
{
    // libcurl takes a head that the server broke off for a complete one; only the blank line
    // that ends it tells them apart. A status line starts a head (after 1xx ones too); trailer
    // lines after a chunked body leave an ended head ended.
    auto& transfer = *static_cast<Transfer*>(userData);
    const std::string_view line(data, size * count);
    // Exceptions must not cross libcurl's C frames; get() rethrows this one.
    try {
        // A head that never ends, or one giant header, would otherwise keep the caller waiting
        // for as long as the server keeps talking.
        transfer.arrived(line.size());
        transfer.headBytes += line.size();
        if (transfer.headBytes > kMaxHeadBytes)
            throw HttpError("The server's answer has an overlong header");
        if (line.starts_with("HTTP/")) {
            transfer.headEnded = false;
        } else if (line == "\r\n" || line == "\n") {
            transfer.headEnded = true;
            // A length the sink cannot take ends the transfer now, before the body is sent. A
            // redirection that is followed has a body nobody reads, so its length says nothing.
            long status = 0;
            curl().easyGetinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
            const bool followed = transfer.follows && status >= 300 && status <= 399;
            if (const std::int64_t length = announcedLength(transfer.easy); length >= 0 && !followed)
                transfer.sink.announce(static_cast<std::uint64_t>(length));
        }
        return line.size();
    } catch (...) {
        transfer.failure = std::current_exception();
        return 0; // any count but the line's aborts the transfer
    }
}

int HttpClient::watchTime(void* userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto& transfer = *static_cast<Transfer*>(userData);
    const auto now = std::chrono::steady_clock::now();
    try {
        if (transfer.cancelled && transfer.cancelled())
            throw HttpCancelled();
        if (now - transfer.lastByte >= transfer.stall)
            throw HttpError("The server sent nothing for too long");
        if (transfer.arrivals.tooSlow(now))
            throw HttpError("The server sends too slowly");
        return 0;
    } catch (...) { // not across libcurl's C frames: get() rethrows it
        transfer.failure = std::current_exception();
        return 1; // aborts the transfer
    }
}

void HttpClient::prepare(const std::string& url, Transfer& transfer)
{
    CURL* easy = transfer.easy;
    errorText_.fill('\0');
    setOption(easy, CURLOPT_URL, url.c_str());
    setOption(easy, CURLOPT_USERAGENT, userAgent_.empty() ? nullptr : userAgent_.c_str());
    const auto connectMs = std::max<std::chrono::milliseconds::rep>(timeouts_.connect.count(), 1);
    setOption(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectMs));
    setOption(easy, CURLOPT_TIMEOUT_MS,
              static_cast<long>(std::max<std::chrono::milliseconds::rep>(timeouts_.deadline.count(), 0)));
    // libcurl follows the redirections itself, so its deadline, and the callbacks' stall time,
    // floor and head limit, span the whole chain.
    transfer.follows = maxRedirects_ > 0;
    setOption(easy, CURLOPT_FOLLOWLOCATION, transfer.follows ? 1L : 0L);
    setOption(easy, CURLOPT_MAXREDIRS, static_cast<long>(std::max(maxRedirects_, 0)));
    setOption(easy, CURLOPT_REDIR_PROTOCOLS_STR, redirectSchemes(url));
    setOption(easy, CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
    setOption(easy, CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    setOption(easy, CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
}

HttpClient::Response HttpClient::get(const std::string& url, BodySink& sink)
{
    // A handler calling back into its own client would redirect the running transfer's
    // callbacks to a Transfer that ends before it.
    if (busy_)
        throw std::logic_error("HttpClient::get() called from one of its own handlers");
    const BusyFlag busy(busy_);
    CURL* easy = handle();
    Transfer transfer(easy, sink, workBegin_, work_, cancelled_, timeouts_);
    prepare(url, transfer);
    const CurlLibrary& library = curl();
    const CURLcode code = library.easyPerform(easy);
    // The transfer ends with this call; the handle must not keep pointing at it.
    for (const CURLoption option : {CURLOPT_XFERINFODATA, CURLOPT_WRITEDATA, CURLOPT_HEADERDATA})
        library.easySetopt(easy, option, nullptr);
    if (transfer.failure)
        std::rethrow_exception(transfer.failure);
    if (transfer.workPending && transfer.work)
        transfer.work(transfer.received);
    if (code != CURLE_OK) {
        long redirections = 0;
        library.easyGetinfo(easy, CURLINFO_REDIRECT_COUNT, &redirections);
        throw HttpError(transportMessage(code, errorText_.data(), redirections > 0));
    }
    if (!transfer.headEnded)
        throw HttpError(transportMessage(CURLE_PARTIAL_FILE, "the header ended without its blank line"));

    long status = 0;
    library.easyGetinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299)
        throw HttpError(statusMessage(status, transfer.follows), status);
    const char* contentType = nullptr;
    library.easyGetinfo(easy, CURLINFO_CONTENT_TYPE, &contentType);
    return {status, contentType ? contentType : ""};
}

const char* redirectSchemes(std::string_view url)
{
    constexpr std::string_view https = "https:";
    const bool secure = url.size() >= https.size()
                        && std::equal(https.begin(), https.end(), url.begin(), [](char wanted, char c) {
        return wanted == (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    });
    return secure ? "https" : "http,https";
}

std::u16string HttpClient::getText(const std::string& url, std::size_t maxBytes)
{
    TextSink sink(maxBytes);
    const Response response = get(url, sink);
    return decodeBody(sink.bytes(), response.contentType);
}

} // namespace mixtrel::updater
