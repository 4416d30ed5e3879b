#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_handle.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

struct Sample {
    double seconds;
    long peakKiB;
};

// Runs the program until it says SHOWN and ends; the time to SHOWN and its peak resident memory.
Sample runOnce(const char* program)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    mixtrel::platform::UniqueFd readEnd(pipeFds[0]);
    mixtrel::platform::UniqueFd writeEnd(pipeFds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    char* argv[] = {const_cast<char*>(program), nullptr};
    pid_t child = 0;
    const auto start = std::chrono::steady_clock::now();
    if (posix_spawn(&child, program, &actions, nullptr, argv, environ) != 0)
        throw std::runtime_error(std::string("cannot start ") + program);
    posix_spawn_file_actions_destroy(&actions);
    writeEnd.reset();
    std::string output;
    double shown = -1;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(readEnd.get(), buffer, sizeof buffer)) > 0) {
        output.append(buffer, static_cast<std::size_t>(n));
        if (shown < 0 && output.find("SHOWN") != std::string::npos)
            shown = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    readEnd.reset();
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    if (shown < 0)
        throw std::runtime_error(std::string(program) + " never showed its window");
    return {shown, usage.ru_maxrss};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_startup PORT MIXTREL MINIMAL\n");
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    httplib::Server server;
    int checks = 0;
    server.Get("/checkUpdates.php", [&checks](const httplib::Request&, httplib::Response& response) {
        ++checks;
        response.set_content("Updated", "text/plain");
    });
    if (!server.bind_to_port("127.0.0.1", std::atoi(argv[1]))) {
        std::fprintf(stderr, "port %s is busy\n", argv[1]);
        return 1;
    }
    std::thread serving([&server] { server.listen_after_bind(); });

    constexpr int kRuns = 15;
    std::vector<double> mixtrelTimes, minimalTimes, mixtrelPeaks, minimalPeaks;
    runOnce(argv[2]); // warm the file cache for both
    runOnce(argv[3]);
    for (int run = 0; run < kRuns; ++run) {
        const Sample mixtrel = runOnce(argv[2]);
        const Sample minimal = runOnce(argv[3]);
        mixtrelTimes.push_back(mixtrel.seconds);
        minimalTimes.push_back(minimal.seconds);
        mixtrelPeaks.push_back(static_cast<double>(mixtrel.peakKiB));
        minimalPeaks.push_back(static_cast<double>(minimal.peakKiB));
    }
    server.stop();
    serving.join();

    std::printf("start-up to main window shown, median of %d runs (%d checks answered)\n", kRuns, checks);
    std::printf("  Mixtrel  %7.1f ms   peak RSS %7.0f KiB\n", median(mixtrelTimes) * 1e3, median(mixtrelPeaks));
    std::printf("  minimal  %7.1f ms   peak RSS %7.0f KiB\n", median(minimalTimes) * 1e3, median(minimalPeaks));
    std::printf("  ratio: time %.2f (goal <= 1.5), peak memory %.2f (goal <= 1.3)\n",
                median(mixtrelTimes) / median(minimalTimes), median(mixtrelPeaks) / median(minimalPeaks));
}
