/*
 * Times a 256 MiB download from a loopback server, first with curl and then with
 * TkuWebUpdater::DownloadUpdates, in three rounds, and prints the median rates, their ratio and
 * the largest growth of resident memory. A forked child serves the bytes while the parent does the
 * measuring. The updater is given a BenchDesktop, and the success message it shows there stops the
 * clock. A background thread samples memory while the download runs. A round without the success
 * message ends the benchmark with exit code 1.
 */
#include <httplib.h>

#include "platform/desktop.h"
#include "mixtrel/updater/web_updater.h"
#include "updater/desktop_seam.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace mixtrel::platform;
using namespace mixtrel::updater;

namespace {

constexpr std::size_t kSize = 256u * 1024 * 1024;

// The second number in statm is the resident size in pages, so it is scaled by the page size: with
// 4096-byte pages, 1000 pages give 4000 KiB.
long residentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

class BenchDesktop : public Desktop {
public:
    explicit BenchDesktop(QString folder)
        : folder_(std::move(folder))
    {
    }
    // The success text is compared word for word, so a change of its wording in the updater would
    // make every round count as failed. Work done after the message is not in the time.
    void showMessage(const Message& message) override
    {
        if (message.text == QStringLiteral("All files have been downloaded successfully."))
            downloaded = clock.nsecsElapsed() / 1e9;
        else
            last = message.text;
    }
    QString executableFolder() const override { return folder_; }
    bool isInternetConnected() const override { return true; }

    QElapsedTimer clock;
    // Stays negative until the success message arrives; main takes a negative value as failure.
    double downloaded = -1;
    QString last;

private:
    QString folder_;
};

// Takes a copy because it sorts. The list must not be empty; an even count would give the upper of
// the two middle values.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

// The server runs in a process of its own, so that its buffers do not count as ours.
[[noreturn]] void serve(int port)
{
    std::string pattern(1024 * 1024, '\0');
    for (std::size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<char>(i * 131 % 251);
    httplib::Server server;
    server.Get("/MixtrelSetup.exe", [&pattern](const httplib::Request&, httplib::Response& response) {
        // Called again with a growing offset until kSize bytes are sent. Each call stops at the
        // end of the 1 MiB pattern: offset 1,500,000 starts at 451,424 and writes at most 597,152
        // bytes.
        response.set_content_provider(kSize, "application/octet-stream",
                                      [&pattern](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            const std::size_t start = offset % pattern.size();
            sink.write(pattern.data() + start, std::min(length, pattern.size() - start));
            return true;
        });
    });
    server.listen("127.0.0.1", port);
    std::_Exit(0);
}

int main(int argc, char* argv[])
{
    const int port = 38422;
    // Forked before QApplication exists, so the child inherits no Qt state.
    const pid_t serverProcess = ::fork();
    if (serverProcess == 0)
        serve(port);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    for (int attempt = 0; attempt < 100
                          && !httplib::Client("127.0.0.1", port)
                                  .Get("/MixtrelSetup.exe", [](std::uint64_t, std::uint64_t) { return false; });
         ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const QString url = QStringLiteral("http://127.0.0.1:%1/MixtrelSetup.exe").arg(port);

    QTemporaryDir dir;
    std::vector<double> curlTimes, ourTimes;
    long peakGrowth = 0;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer clock;
        clock.start();
        QProcess curl;
        curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), dir.filePath("curl.bin"), url});
        // -1 waits without a limit; the default would give up after 30 seconds. Curl's time
        // includes starting its process.
        curl.waitForFinished(-1);
        curlTimes.push_back(clock.nsecsElapsed() / 1e9);
        QFile::remove(dir.filePath("curl.bin"));

        BenchDesktop desktop(dir.path() + u'/');
        TkuWebUpdater updater;
    DesktopSeam::use(updater, desktop);
        updater.SetApplicationName(QStringLiteral("Mixtrel"));
        updater.SetInstallerPublisher(QStringLiteral("Nobody")); // the bytes are no installer: removed afterwards
        updater.SetDownloadUrl(url);
        // The baseline is read just before the download, so memory already held by Qt and earlier
        // rounds is not counted as growth.
        const long before = residentKiB();
        std::atomic<bool> sampling{true};
        std::atomic<long> peak{before};
        std::thread sampler([&] {
            while (sampling) {
                // Only this thread writes peak, so the separate load and store lose no maximum;
                // main reads it after the join.
                peak = std::max(peak.load(), residentKiB());
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        desktop.clock.start();
        updater.DownloadUpdates();
        sampling = false;
        sampler.join();
        if (desktop.downloaded < 0) {
            std::fprintf(stderr, "the download failed: %s\n", desktop.last.toLocal8Bit().constData());
            return 1;
        }
        ourTimes.push_back(desktop.downloaded);
        peakGrowth = std::max(peakGrowth, peak - before);
    }
    ::kill(serverProcess, SIGTERM);
    ::waitpid(serverProcess, nullptr, 0);

    const double mib = kSize / 1024.0 / 1024.0;
    const double curlRate = mib / median(curlTimes);
    const double ourRate = mib / median(ourTimes);
    std::printf("256 MiB from loopback, median of 3\n");
    std::printf("  curl -o         %7.0f MiB/s\n", curlRate);
    std::printf("  DownloadUpdates %7.0f MiB/s   ratio %.2f (goal >= 0.95)\n", ourRate, ourRate / curlRate);
    std::printf("  resident memory during the download: +%ld KiB (goal <= 16384)\n", peakGrowth);
}
