// Another account on the same computer, for the tests that run as root: becomes the user id
// given, waits until a file whose name starts with "update" appears in WATCH, then does what such
// an account would to hand the program a file of its own: moves FOLDER aside to ASIDE and puts a
// link to DECOY in its place. Prints each step on a line of its own:
//   watching                  once it watches (the test starts the download then)
//   created NAME | nothing created within SECONDS s
//   move: done | move: <the system's reason>
//   link: done | link: <the system's reason>
//
//   mixtrel_other_account UID SECONDS WATCH FOLDER ASIDE DECOY

#include "platform/unique_handle.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <grp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

const char* outcome(int result)
{
    return result == 0 ? "done" : std::strerror(errno);
}

// The name of the first file created in the watched folder whose name starts with "update".
std::string waitForDownload(int watch, std::chrono::seconds patience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd readable{watch, POLLIN, 0};
        if (::poll(&readable, 1, 50) <= 0)
            continue;
        alignas(inotify_event) char buffer[4096];
        const ssize_t length = ::read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0 && std::string_view(event->name).starts_with("update"))
                return event->name;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return {};
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 7) {
        std::fputs("usage: mixtrel_other_account UID SECONDS WATCH FOLDER ASIDE DECOY\n", stderr);
        return 2;
    }
    const auto uid = static_cast<uid_t>(std::stoul(argv[1]));
    const std::chrono::seconds patience(std::stoul(argv[2]));
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) {
        std::printf("cannot become user %u: %s\n", uid, std::strerror(errno));
        return 2;
    }
    const mixtrel::platform::UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (!watch || ::inotify_add_watch(watch.get(), argv[3], IN_CREATE) < 0) {
        std::printf("cannot watch %s: %s\n", argv[3], std::strerror(errno));
        return 2;
    }
    std::printf("watching\n");
    std::fflush(stdout);
    const std::string created = waitForDownload(watch.get(), patience);
    if (created.empty()) {
        std::printf("nothing created within %lld s\n", static_cast<long long>(patience.count()));
        return 0;
    }
    std::printf("created %s\n", created.c_str());
    const int moved = ::rename(argv[4], argv[5]);
    std::printf("move: %s\n", outcome(moved));
    if (moved == 0)
        std::printf("link: %s\n", outcome(::symlink(argv[6], argv[4])));
    return 0;
}
