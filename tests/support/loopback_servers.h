#pragma once

// Real servers on 127.0.0.1 for tests: a cpp-httplib server with the routes a test gives it, and
// a raw socket server for answers no well-behaved server sends.

#include <httplib.h>

#include "platform/unique_handle.h"
#include "tests/support/loopback_port.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// What the server saw of one request.
struct ServedRequest {
    std::string path;
    std::string query; // as sent, without "?"
    std::string userAgent;
    std::string cookie;
    httplib::Headers headers;
    int remotePort = 0;

    // Every value of the header, in the order sent; empty when it was not sent.
    std::vector<std::string> header(const std::string& name) const
    {
        std::vector<std::string> values;
        const auto [first, last] = headers.equal_range(name);
        for (auto it = first; it != last; ++it)
            values.push_back(it->second);
        return values;
    }
};

// Answers GET `path` with `body` of the content type, after `delay` (a slow server).
inline void serve(httplib::Server& server, const std::string& path, std::string body,
                  const std::string& type = "text/plain", std::chrono::milliseconds delay = {})
{
    server.Get(path, [body = std::move(body), type, delay](const httplib::Request&, httplib::Response& response) {
        std::this_thread::sleep_for(delay);
        response.set_content(body, type);
    });
}

// Proof that a client's GUI thread runs while it waits for an answer, without counting timer
// ticks that a busy machine may miss: `path` answers `body` only once "/alive" has been asked (the
// client asks it from its GUI thread's timer, with knock()); if that does not happen within a
// generous bound, it answers "held" instead, which tells the test the thread was held.
struct HeldAnswer {
    std::mutex mutex;
    std::condition_variable knocked;
    bool alive = false;

    void route(httplib::Server& server, const std::string& path, std::string body,
               std::chrono::seconds bound = std::chrono::seconds(60))
    {
        server.Get("/alive", [this](const httplib::Request&, httplib::Response& response) {
            {
                const std::lock_guard lock(mutex);
                alive = true;
            }
            knocked.notify_all();
            response.set_content("yes", "text/plain");
        });
        server.Get(path, [this, body = std::move(body), bound](const httplib::Request&, httplib::Response& response) {
            std::unique_lock lock(mutex);
            const bool proved = knocked.wait_for(lock, bound, [this] { return alive; });
            alive = false; // each answer wants a proof of its own
            response.set_content(proved ? body : std::string("held"), "text/plain");
        });
    }
};

// Asks GET `path` of the server on the loopback `port` and does not wait for the answer.
inline void knock(int port, const std::string& path)
{
    const mixtrel::platform::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!socket || ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return;
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    (void)::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL);
    char answer[256];
    (void)::recv(socket.get(), answer, sizeof answer, 0); // the handler has run once it answers
}

class LoopbackHttpServer {
public:
    // port 0 takes any free port.
    explicit LoopbackHttpServer(const std::function<void(httplib::Server&)>& routes, int port = 0)
    {
        // Recorded before the answer goes out, so the client never sees an answer the record lacks.
        server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
            const std::lock_guard lock(mutex_);
            const std::string target = request.target;
            const auto question = target.find('?');
            seen_.push_back({request.path, question == std::string::npos ? std::string() : target.substr(question + 1),
                             request.get_header_value("User-Agent"), request.get_header_value("Cookie"),
                             request.headers, request.remote_port});
            return httplib::Server::HandlerResponse::Unhandled;
        });
        routes(server_);
        port_
            = port == 0 ? server_.bind_to_any_port("127.0.0.1") : (server_.bind_to_port("127.0.0.1", port) ? port : -1);
        if (port_ <= 0)
            throw std::runtime_error("cannot bind loopback port " + std::to_string(port));
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LoopbackHttpServer()
    {
        server_.stop();
        thread_.join();
    }
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    std::vector<ServedRequest> seen() const
    {
        const std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<ServedRequest> seen_;
};

// Reads one request head, sends `answer` as it is, then closes, resets or stays silent.
class RawServer {
public:
    // Endless: after the answer, `fill` again and again until the client goes away (at most
    // 30 s or 1 GiB, so a client that never gives up fails its test instead of hanging it),
    // one `fill` every `pace` when a pace is given (a server that trickles), else at full speed.
    enum class Ending { Close, Reset, StaySilent, Endless };

    RawServer(std::string answer, Ending ending, std::string fill = {},
              std::chrono::milliseconds pace = std::chrono::milliseconds(0))
        : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
        , fill_(std::move(fill))
        , pace_(pace)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (!listener_ || ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(listener_.get(), 4) != 0
            || ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on loopback");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, answer = std::move(answer), ending] { serve(answer, ending); });
    }
    ~RawServer()
    {
        stop_.set_value();
        ::shutdown(listener_.get(), SHUT_RDWR);
        // A client that keeps the connection open without reading would leave a send blocked.
        {
            const std::lock_guard lock(mutex_);
            if (connection_ >= 0)
                ::shutdown(connection_, SHUT_RDWR);
        }
        thread_.join();
    }
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    // How many bytes went out before the client stopped listening.
    std::size_t bytesSent() const
    {
        const std::lock_guard lock(mutex_);
        return bytesSent_;
    }

    // The first line of the request it received, once the answer has gone out.
    std::string requestLine() const
    {
        const std::lock_guard lock(mutex_);
        return requestLine_;
    }

private:
    void serve(const std::string& answer, Ending ending)
    {
        const mixtrel::platform::UniqueFd accepted(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!accepted)
            return;
        const int connection = accepted.get();
        {
            const std::lock_guard lock(mutex_);
            connection_ = connection;
        }
        // Forgotten before `accepted` closes it, so the destructor never shuts another socket.
        struct Forget {
            RawServer& server;
            ~Forget()
            {
                const std::lock_guard lock(server.mutex_);
                server.connection_ = -1;
            }
        } forget{*this};
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos) {
            pollfd readable{connection, POLLIN, 0};
            char buffer[1024];
            if (::poll(&readable, 1, 5000) <= 0)
                break;
            const ssize_t received = ::recv(connection, buffer, sizeof buffer, 0);
            if (received <= 0)
                break;
            head.append(buffer, static_cast<std::size_t>(received));
        }
        {
            const std::lock_guard lock(mutex_);
            requestLine_ = head.substr(0, head.find("\r\n"));
        }
        std::size_t sent = static_cast<std::size_t>(
            std::max<ssize_t>(0, ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL)));
        if (ending == Ending::Endless && !fill_.empty()) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (sent < (std::size_t{1} << 30) && std::chrono::steady_clock::now() < deadline
                   && stopped_.wait_for(pace_) != std::future_status::ready) {
                const ssize_t n = ::send(connection, fill_.data(), fill_.size(), MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<std::size_t>(n);
            }
        }
        {
            const std::lock_guard lock(mutex_);
            bytesSent_ = sent;
        }
        if (ending == Ending::Reset) {
            const linger abortive{1, 0};
            ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        } else if (ending == Ending::StaySilent) {
            stopped_.wait_for(std::chrono::seconds(10)); // bounded: a client that never gives up fails
        }
    }

    mixtrel::platform::UniqueFd listener_;
    int connection_ = -1; // the connection being served, guarded by mutex_
    int port_ = 0;
    std::string fill_;
    std::chrono::milliseconds pace_;
    mutable std::mutex mutex_;
    std::string requestLine_;
    std::size_t bytesSent_ = 0;
    std::promise<void> stop_;
    std::shared_future<void> stopped_ = stop_.get_future().share();
    std::thread thread_;
};

using testsupport::closedLoopbackPort;
