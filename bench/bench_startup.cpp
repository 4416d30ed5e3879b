/*
 * Compares the start-up of three programs, run one at a time as child processes: the moment each
 * step is done, the peak memory and the dynamic loader's work. A child reports its steps as lines
 * on standard output, which runOnce stamps on arrival, while a local HTTP server in this process
 * answers the update check and notes when it came. The two atomics carry the start time to the
 * server thread and the check's time back, and hold one run only, so runs must not overlap. The
 * server is bound before the first start and stopped after the last; then the medians are printed.
 */
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_handle.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to each spawned program, so the offscreen platform set in main reaches it.
extern char** environ;

namespace {

// When each step of one start-up was done, in seconds from the start of the process.
struct Sample {
    std::map<std::string, double> steps; // "main", ..., "shown", "painted", "check asked"
    // Linux gives ru_maxrss in KiB, so it is stored unconverted.
    long peakKiB = 0;
};

// Set before each start, read by the server when the check arrives.
std::atomic<std::chrono::steady_clock::time_point::rep> runStarted{0};
// Seconds from the start of the current run to its check, or -1 while none has arrived.
std::atomic<double> checkAsked{-1};

// Takes the clock's raw tick count, the form kept in runStarted, and turns it back into a duration
// before subtracting.
double since(std::chrono::steady_clock::time_point::rep start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()
                                         - std::chrono::steady_clock::duration(start))
        .count();
}

// Runs the program until it ends; when it said each step, and its peak resident memory.
Sample runOnce(const char* program)
{
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the started program. The copy that dup2 makes on
    // its standard output does not inherit the flag, so that one stays open.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    mixtrel::platform::UniqueFd readEnd(pipeFds[0]);
    mixtrel::platform::UniqueFd writeEnd(pipeFds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    char* argv[] = {const_cast<char*>(program), nullptr};
    pid_t child = 0;
    // Cleared before the start, so a run without a check cannot pick up the previous run's time.
    checkAsked = -1;
    // Taken before the spawn, so every step's time includes creating the process and loading its
    // libraries.
    const auto start = std::chrono::steady_clock::now().time_since_epoch().count();
    runStarted = start;
    if (posix_spawn(&child, program, &actions, nullptr, argv, environ) != 0)
        throw std::runtime_error(std::string("cannot start ") + program);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write end before reading: read returns 0 only once no writer is
    // left, so the loop below would otherwise never end.
    writeEnd.reset();
    Sample sample;
    std::string pending;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(readEnd.get(), buffer, sizeof buffer)) > 0) {
        // One moment for the whole chunk: lines that arrive together get the same time.
        const double now = since(start);
        pending.append(buffer, static_cast<std::size_t>(n));
        // Takes complete lines only. A chunk ending in "STEP fo" stays pending until "nts\n"
        // follows, and then gives the step "fonts".
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            const std::string line = pending.substr(0, end);
            if (line == "SHOWN")
                sample.steps["shown"] = now;
            else if (line.rfind("STEP ", 0) == 0)
                sample.steps[line.substr(5)] = now;
        }
    }
    readEnd.reset();
    int status = 0;
    // wait4 reaps the child and gives the usage of this child alone; the total over all children
    // would report the largest peak of any run so far.
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    // Tested after the child has been reaped, so the exception leaves no zombie behind.
    if (!sample.steps.contains("shown"))
        throw std::runtime_error(std::string(program) + " never showed its window");
    if (checkAsked >= 0)
        sample.steps["check asked"] = checkAsked;
    sample.peakKiB = usage.ru_maxrss;
    return sample;
}

// The dynamic loader's own account of a start: its time in cycles and the relocations it did.
std::string loaderStatistics(const char* program)
{
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/mixtrel-ld-XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        return "?";
    const std::string prefix = std::string(folder) + "/ld";
    // The loader appends a dot and the process id to this output name. The id is not known here,
    // hence the wildcard when the file is read back.
    const std::string command = "LD_DEBUG=statistics LD_DEBUG_OUTPUT=" + prefix + " " + program + " >/dev/null 2>&1";
    const int ran = std::system(command.c_str());
    (void)ran;
    // The question marks remain in the answer when the loader wrote no such line.
    std::string cycles = "?", relocations = "?";
    const std::string read = "cat " + prefix + ".* 2>/dev/null";
    if (FILE* out = ::popen(read.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, out) != nullptr) {
            const std::string text(line);
            // Returns the first run of digits after the label, so "relocations: 1234" gives
            // "1234". Searching from the label skips the process id that begins each line. The
            // label must occur in the text, which the callers test first.
            const auto value = [&text](const char* label) {
                const auto at = text.find(label);
                std::string digits;
                for (std::size_t i = at + std::strlen(label); i < text.size(); ++i)
                    if (std::isdigit(static_cast<unsigned char>(text[i])))
                        digits += text[i];
                    else if (!digits.empty())
                        break;
                return digits;
            };
            if (text.find("total startup time in dynamic loader:") != std::string::npos)
                cycles = value("dynamic loader:");
            else if (text.find("final number of relocations:") != std::string::npos)
                relocations = value("relocations:");
        }
        ::pclose(out);
    }
    const std::string cleanup = std::string("rm -rf ") + folder;
    const int removed = std::system(cleanup.c_str());
    (void)removed;
    return cycles + " cycles, " + relocations + " relocations";
}

// Sorts its own copy, so the caller's order stays. For 15 values it takes index 7; for an even
// count, the upper of the two middle ones. The list must not be empty.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: bench_startup PORT MIXTREL MINIMAL FLOOR\n");
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    httplib::Server server;
    // Counts every check, including those of the warm-up and loader runs. It is printed only after
    // the server thread has been joined.
    int checks = 0;
    server.Get("/checkUpdates.php", [&checks](const httplib::Request&, httplib::Response& response) {
        ++checks;
        checkAsked = since(runStarted);
        response.set_content("Updated", "text/plain");
    });
    // Binding before the thread starts lets a busy port end the program while there is nothing to
    // join. The programs are started without arguments, so this has to be the port they already
    // ask.
    if (!server.bind_to_port("127.0.0.1", std::atoi(argv[1]))) {
        std::fprintf(stderr, "port %s is busy\n", argv[1]);
        return 1;
    }
    std::thread serving([&server] { server.listen_after_bind(); });

    constexpr int kRuns = 15;
    std::vector<Sample> mixtrel, minimal, floor;
    runOnce(argv[2]); // warm the file cache for all three
    runOnce(argv[3]);
    runOnce(argv[4]);
    // The three take turns, so a slow spell of the machine falls on all of them and not on one
    // program's runs.
    for (int run = 0; run < kRuns; ++run) {
        mixtrel.push_back(runOnce(argv[2]));
        minimal.push_back(runOnce(argv[3]));
        floor.push_back(runOnce(argv[4]));
    }
    const std::string mixtrelLoader = loaderStatistics(argv[2]);
    const std::string minimalLoader = loaderStatistics(argv[3]);
    server.stop();
    serving.join();

    // The median moment of a step over the runs that told it, in ms; negative when none did.
    const auto at = [](const std::vector<Sample>& samples, const std::string& step) {
        std::vector<double> times;
        for (const Sample& sample : samples)
            if (const auto found = sample.steps.find(step); found != sample.steps.end())
                times.push_back(found->second);
        return times.empty() ? -1.0 : median(times) * 1e3;
    };
    const auto peak = [](const std::vector<Sample>& samples) {
        std::vector<double> peaks;
        for (const Sample& sample : samples)
            peaks.push_back(static_cast<double>(sample.peakKiB));
        return median(peaks);
    };

    std::printf("start-up, median of %d runs (%d checks answered), ms since the process started\n", kRuns, checks);
    std::printf("  %-40s %9s %9s %9s\n", "step done", "Mixtrel", "+step", "minimal");
    const char* steps[] = {"main", "application", "icon", "fonts", "style", "check asked", "main window",
                           "add-base dialog", "shown", "painted"};
    // Matches the steps above place by place, as the loop reads both with one index; a new step
    // needs an entry in each.
    const char* meaning[] = {"main: process started, libraries loaded", "application object", "window icon",
                             "classic fonts registered", "Obsidian style applied", "check request reached the server",
                             "main window built (its check answered)", "add-base dialog built", "main window shown",
                             "main window first painted"};
    double before = 0;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const double ours = at(mixtrel, steps[i]);
        const double theirs = at(minimal, steps[i]);
        // The minimal column is left blank for a step that program never reported. Otherwise the
        // text is cut after one decimal, not rounded: 48.27 becomes "48.270000" and prints as
        // 48.2.
        std::printf("  %-40s %9.1f %9.1f %9s\n", meaning[i], ours, ours - before,
                    theirs < 0 ? "" : std::to_string(theirs).substr(0, std::to_string(theirs).find('.') + 2).c_str());
        before = ours;
    }
    std::printf("  dynamic loader: Mixtrel %s; minimal %s\n", mixtrelLoader.c_str(), minimalLoader.c_str());
    std::printf("  Mixtrel  %7.1f ms to shown   peak RSS %7.0f KiB\n", at(mixtrel, "shown"), peak(mixtrel));
    std::printf("  minimal  %7.1f ms to shown   peak RSS %7.0f KiB\n", at(minimal, "shown"), peak(minimal));
    std::printf("  floor    %7.1f ms to shown   peak RSS %7.0f KiB   (a window with text, the check, an empty window)\n",
                at(floor, "shown"), peak(floor));
    std::printf("  ratio: time %.2f (goal <= 1.5), peak memory %.2f (goal <= 1.3)\n",
                at(mixtrel, "shown") / at(minimal, "shown"), peak(mixtrel) / peak(minimal));
    std::printf("  the floor against the empty window: time %.2f, peak memory %.2f\n",
                at(floor, "shown") / at(minimal, "shown"), peak(floor) / peak(minimal));
    std::printf("  Mixtrel against the floor: time %.2f, peak memory %.2f\n", at(mixtrel, "shown") / at(floor, "shown"),
                peak(mixtrel) / peak(floor));
}
