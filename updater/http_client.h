#pragma once

#include "updater/c_handle.h"
#include "updater/curl_library.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace mixtrel::updater {

// Every failure of a request: transport failures carry status 0, answers outside 200..299
// (a redirection included, when it is not followed) carry their HTTP status.
class HttpError : public std::runtime_error {
public:
    explicit HttpError(const std::string& message, long status = 0);
    long status() const noexcept { return status_; }

private:
    long status_;
};

// A transfer ended by the caller's cancel check, not by any fault of the server.
class HttpCancelled : public HttpError {
public:
    HttpCancelled();
};

// An answer larger than its sink takes (LimitedSink): ended before the bytes beyond `limit`.
class HttpTooLarge : public HttpError {
public:
    HttpTooLarge(const std::string& message, std::uint64_t limit)
        : HttpError(message)
        , limit_(limit)
    {
    }
    std::uint64_t limit() const noexcept { return limit_; }

private:
    std::uint64_t limit_;
};

// In-memory cookies shared by every HttpClient made with this store; nothing is written to
// disk. The store must outlive those clients. Clients on different threads may share it. Like
// the clients, it opens libcurl only when the first request needs it.
class CookieStore {
public:
    CookieStore() = default;
    CookieStore(const CookieStore&) = delete;
    CookieStore& operator=(const CookieStore&) = delete;

private:
    friend class HttpClient;
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* store);
    static void unlock(CURL*, curl_lock_data data, void* store);
    CURLSH* share(); // made on first use

    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
    std::once_flag made_;
    CHandle<CURLSH, &cleanupShare> share_;
};

// A transfer fails when fewer than `bytes` (header and body) arrive in any `window`, counted
// from the start of the request; bytes 0 sets no floor.
struct ProgressFloor {
    std::size_t bytes = 0;
    std::chrono::milliseconds window{0};
};

// connect covers name lookup, TCP and TLS handshakes: a reachable server completes them in a
// few seconds even on a poor link, while ten seconds still lets TCP resend a lost SYN three
// times. stall ends a transfer that receives nothing at all for that long; twenty seconds
// outlasts the silence of several TCP retransmission backoffs and a slow script that composes
// its answer, yet a server that accepts and says nothing is given up on quickly. Neither ends a
// server that sends a byte now and then: deadline bounds the whole request (0: no bound) and
// floor asks for steady progress, so a slow but moving download can still finish.
struct HttpTimeouts {
    std::chrono::milliseconds connect{10000};
    std::chrono::milliseconds stall{20000};
    std::chrono::milliseconds deadline{0};
    ProgressFloor floor;
};

// Receives the body of an answer as it arrives. An exception thrown from announce() or write()
// ends the transfer and leaves HttpClient::get() unchanged; the sinks below throw HttpError
// (HttpTooLarge beyond their bound).
class BodySink {
public:
    virtual ~BodySink() = default;
    // The length the answer's header announces, told once the header has ended, before any body.
    virtual void announce(std::uint64_t /*length*/) { }
    virtual void write(std::span<const char> bytes) = 0;
};

// Takes at most maxBytes: an announced length above that ends the transfer before the body,
// and so does the first byte beyond it, so a server that keeps sending cannot fill the memory
// or the disk.
class LimitedSink : public BodySink {
public:
    explicit LimitedSink(std::uint64_t maxBytes)
        : maxBytes_(maxBytes)
    {
    }
    void announce(std::uint64_t length) override;
    void write(std::span<const char> bytes) final;

protected:
    virtual void store(std::span<const char> bytes) = 0;

private:
    std::uint64_t maxBytes_;
    std::uint64_t received_ = 0;
};

// Collects the body in memory.
class TextSink : public LimitedSink {
public:
    using LimitedSink::LimitedSink;
    const std::string& bytes() const noexcept { return bytes_; }

private:
    void store(std::span<const char> bytes) override;
    std::string bytes_;
};

// Writes the body to an open, blocking file descriptor that stays the caller's; a failed write
// ends the transfer with an HttpError.
class FileSink : public LimitedSink {
public:
    FileSink(int fd, std::uint64_t maxBytes)
        : LimitedSink(maxBytes)
        , fd_(fd)
    {
    }

private:
    void store(std::span<const char> bytes) override;
    int fd_;
};

// Blocking HTTP(S) GET that never uses a proxy (whatever the environment says), follows a
// redirection only when told to (setRedirects) and neither asks for nor undoes compression. One
// client serves one thread at a time; successive requests reuse its handle and its open
// connections.
class HttpClient {
public:
    struct Response {
        long status;
        std::string contentType;
    };

    explicit HttpClient(CookieStore& cookies);
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sent as the User-Agent header exactly; empty sends none. Line breaks are refused
    // with std::invalid_argument.
    void setUserAgent(std::string userAgent);
    const std::string& userAgent() const noexcept { return userAgent_; }
    // Values below 1 ms and 1 s are raised to those: libcurl would read 0 as "no limit".
    void setTimeouts(HttpTimeouts timeouts) { timeouts_ = timeouts; }
    // How many redirections a request follows. 0, the default, follows none: a redirection is
    // then an HttpError with its status. Otherwise at most that many, each to an address of the
    // schemes redirectSchemes() allows, and the whole chain is one request: one deadline, one
    // stall time and floor, one limit of the head's bytes, one sink whose limit holds for the
    // last answer's body (the bodies of the redirections themselves are skipped). Cookies go only
    // where their domain allows, and no credentials go to another host.
    void setRedirects(int maxRedirects) { maxRedirects_ = maxRedirects; }

    // When the first body byte arrives, workBegin receives the announced length (0 when
    // unknown); work receives the body bytes so far after the first piece, then at most about
    // sixty times a second, and once more with the final count when the transfer ends.
    // An answer without body raises neither. Either handler may be empty; an exception
    // thrown from one ends the transfer and leaves get() unchanged. They must not call get()
    // on the same client (std::logic_error).
    void setProgressHandlers(std::function<void(std::int64_t countMax)> workBegin,
                             std::function<void(std::int64_t count)> work);

    // Asked while a transfer runs, whenever bytes arrive and at least about once a second when
    // none do; true ends the transfer with HttpCancelled. Empty: never. The check runs on the
    // calling thread and may do other work there (process a window's events); like the progress
    // handlers, it must not call get() on the same client.
    void setCancelCheck(std::function<bool()> cancelled) { cancelled_ = std::move(cancelled); }

    // Only http and https addresses. The body of any answer, an error page included, passes
    // through the sink before a failure is thrown as HttpError: a caller writing to a file
    // discards it then.
    Response get(const std::string& url, BodySink& sink);

    // GETs at most maxBytes into memory and decodes them after the answer's charset.
    std::u16string getText(const std::string& url, std::size_t maxBytes = 64 * 1024);

private:
    struct Transfer;
    static std::size_t receive(char* data, std::size_t size, std::size_t count, void* transfer);
    static std::size_t receiveHeader(char* data, std::size_t size, std::size_t count, void* transfer);
    static int watchTime(void* transfer, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    void prepare(const std::string& url, Transfer& transfer);
    CURL* handle(); // made, with the settings every request shares, on first use

    CookieStore& cookies_;
    CHandle<CURL, &cleanupEasy> easy_;
    std::string userAgent_;
    HttpTimeouts timeouts_;
    std::function<void(std::int64_t)> workBegin_;
    std::function<void(std::int64_t)> work_;
    std::function<bool()> cancelled_;
    std::array<char, CURL_ERROR_SIZE> errorText_{};
    int maxRedirects_ = 0;
    bool busy_ = false;
};

// The schemes a redirection of a request for `url` may lead to: "https" alone when the request
// starts at an https address, so that no hop falls back to plain http; "http,https" otherwise (a
// plain http start has nothing to lose, and may be sent on to https). Never anything else.
const char* redirectSchemes(std::string_view url);

} // namespace mixtrel::updater
