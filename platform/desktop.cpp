#include "platform/desktop.h"

#include "platform/connectivity.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace mixtrel::platform {

void Desktop::showMessage(const Message& message)
{
    showMessageBox(message);
}

void Desktop::openDocument(const QString& addressOrPath)
{
    // The desktop's own opener decides between browser and file handler, as a shell would.
    const QUrl url = QFileInfo(addressOrPath).isAbsolute() ? QUrl::fromLocalFile(addressOrPath) : QUrl(addressOrPath);
    QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}

namespace {

// What xdg-open's documented exit statuses mean.
QString openerFailure(int status)
{
    switch (status) {
    case 1: return QStringLiteral("it was called wrongly");
    case 2: return QStringLiteral("it did not find the file");
    case 3: return QStringLiteral("a tool it needs is missing");
    case 4: return QStringLiteral("opening the file failed");
    default: return QStringLiteral("it ended with status %1").arg(status);
    }
}

} // namespace

std::optional<QString> Desktop::openInstaller(const QString& path, std::chrono::milliseconds patience)
{
    const QByteArray url = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded).toUtf8();
    char opener[] = "xdg-open";
    char* const arguments[] = {opener, const_cast<char*>(url.constData()), nullptr};
    pid_t child = 0;
    if (const int error = ::posix_spawnp(&child, opener, nullptr, nullptr, arguments, environ); error != 0)
        return QStringLiteral("The desktop's opener (xdg-open) could not be started: %1.")
            .arg(QString::fromLocal8Bit(std::strerror(error)));
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
                return std::nullopt;
            return QStringLiteral("The desktop's opener (xdg-open) did not take the installer: %1.")
                .arg(WIFEXITED(status) ? openerFailure(WEXITSTATUS(status))
                                       : QStringLiteral("it was ended by signal %1").arg(WTERMSIG(status)));
        }
        if (ended < 0 && errno != EINTR)
            return std::nullopt; // someone else reaped it: nothing to tell it failed
        if (std::chrono::steady_clock::now() >= deadline) {
            // Still at work, as openers that wait for the program are: it is reaped when it ends,
            // so that no finished opener lingers beside a host that goes on.
            try {
                std::thread([child] {
                    int ignored = 0;
                    while (::waitpid(child, &ignored, 0) < 0 && errno == EINTR) {
                    }
                }).detach();
            } catch (const std::system_error&) {
                // No thread for it: it lingers until the program ends, harmless.
            }
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

QString Desktop::executableFolder() const
{
    return QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + u'/');
}

QDateTime Desktop::now() const
{
    return QDateTime::currentDateTime();
}

bool Desktop::isInternetConnected() const
{
    return hasConfiguredNetwork();
}

void Desktop::requestQuit()
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

} // namespace mixtrel::platform
