// A host program as another maker writes it, built against the updater only through its public
// headers. It runs one job given on the command line and prints what it learnt, one line each:
//   async-check CHECK_URL                      OUTCOME available|uptodate|failed <reason>; while it
//                                              checks, its GUI thread asks /alive of the same server
//   async-install CHECK DOWNLOAD PUBLISHER TRUST VERSION
//                                              OUTCOME ready|refused <reason>|failed <reason>, INSTALLED yes|no
//   sync CHECK DOWNLOAD PUBLISHER TRUST VERSION
//                                              CHECK true|false, BOX <text> for every box, then ends
// A modal box is answered as soon as it shows.

#include <mixtrel/updater/async_updater.h>
#include <mixtrel/updater/web_updater.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QUrl>

#include <cstdint>
#include <cstdio>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using mixtrel::updater::AsyncUpdater;
using mixtrel::updater::TkuWebUpdater;
using mixtrel::updater::TUpdateMode;
using mixtrel::updater::UpdateSettings;

namespace {

// Asks GET `path` of the server on the loopback `port` and waits for its first bytes.
void knock(int port, const char* path)
{
    const int connection = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connection < 0)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = std::string("GET ") + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        (void)::send(connection, request.data(), request.size(), MSG_NOSIGNAL);
        char answer[256];
        (void)::recv(connection, answer, sizeof answer, 0);
    }
    ::close(connection);
}

void say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

UpdateSettings settingsFrom(const QStringList& arguments)
{
    UpdateSettings settings;
    settings.checkUrl = arguments.value(2);
    settings.downloadUrl = arguments.value(3);
    settings.installerPublisher = arguments.value(4);
    settings.trustStore = arguments.value(5);
    settings.versionNumber = arguments.value(6);
    settings.applicationName = QStringLiteral("Consumer");
    return settings;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    const QStringList arguments = QApplication::arguments();
    const QString job = arguments.value(1);

    // Answers every box as the user would, and says what it said.
    QTimer boxes;
    QObject::connect(&boxes, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            say(QStringLiteral("BOX ") + box->text());
            box->accept();
        }
    });
    boxes.start(20);

    if (job == u"async-check") {
        UpdateSettings settings;
        settings.checkUrl = arguments.value(2);
        settings.versionNumber = QStringLiteral("1.0.0.2");
        AsyncUpdater updater(settings);
        // Proves the GUI thread runs while the check waits: the server holds its answer until
        // this arrives.
        QTimer ticker;
        const QUrl server(settings.checkUrl);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            if (updater.state() == AsyncUpdater::State::Checking)
                knock(server.port(), "/alive");
        });
        ticker.start(50);
        const auto done = [&](const QString& outcome) {
            say(QStringLiteral("OUTCOME ") + outcome);
            QApplication::quit();
        };
        QObject::connect(&updater, &AsyncUpdater::updateAvailable, [&] { done(QStringLiteral("available")); });
        QObject::connect(&updater, &AsyncUpdater::upToDate, [&] { done(QStringLiteral("uptodate")); });
        QObject::connect(&updater, &AsyncUpdater::checkFailed,
                         [&](const QString& reason) { done(QStringLiteral("failed ") + reason); });
        updater.checkForUpdates();
        return QApplication::exec();
    }
    if (job == u"async-install") {
        AsyncUpdater updater(settingsFrom(arguments));
        QObject::connect(&updater, &AsyncUpdater::readyToInstall, [&] {
            say(QStringLiteral("OUTCOME ready"));
            say(QStringLiteral("INSTALLED ") + (updater.install() ? QStringLiteral("yes") : QStringLiteral("no")));
            QApplication::quit();
        });
        QObject::connect(&updater, &AsyncUpdater::installerRefused, [](const QString& reason) {
            say(QStringLiteral("OUTCOME refused ") + reason);
            QApplication::quit();
        });
        QObject::connect(&updater, &AsyncUpdater::downloadFailed, [](const QString& reason) {
            say(QStringLiteral("OUTCOME failed ") + reason);
            QApplication::quit();
        });
        updater.downloadUpdate();
        return QApplication::exec();
    }
    if (job == u"sync") {
        const UpdateSettings settings = settingsFrom(arguments);
        TkuWebUpdater updater;
        updater.SetUpdateMode(TUpdateMode::umManual);
        updater.SetCheckUrl(settings.checkUrl);
        updater.SetDownloadUrl(settings.downloadUrl);
        updater.SetInstallerPublisher(settings.installerPublisher);
        updater.SetTrustStore(settings.trustStore);
        updater.SetVersionNumber(settings.versionNumber);
        updater.SetApplicationName(settings.applicationName);
        QObject::connect(&updater, &TkuWebUpdater::installerRefused,
                         [](const QString& reason) { say(QStringLiteral("REFUSED ") + reason); });
        updater.Loaded(); // manual: does nothing by itself
        const bool found = updater.CheckForUpdates();
        say(QStringLiteral("CHECK ") + (found ? QStringLiteral("true") : QStringLiteral("false")));
        if (found)
            updater.DownloadUpdates(); // asks the application to quit once it has handed over
        QTimer::singleShot(0, &application, &QApplication::quit);
        return QApplication::exec();
    }
    say(QStringLiteral("usage: host async-check|async-install|sync ..."));
    return 2;
}
