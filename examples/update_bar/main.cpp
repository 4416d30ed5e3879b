// update_bar: the example program. The settings come from the command line here; a real
// program builds them in.
//   update_bar --check-url URL --download-url URL --version 1.0.0.2 --publisher NAME [--trust-store FILE]

#include "update_bar_window.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption check(QStringLiteral("check-url"), QStringLiteral("The server's check script."),
                                   QStringLiteral("url"));
    const QCommandLineOption download(QStringLiteral("download-url"), QStringLiteral("The installer."),
                                      QStringLiteral("url"));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("This program's version."),
                                     QStringLiteral("version"), QStringLiteral("1.0.0.0"));
    const QCommandLineOption publisher(QStringLiteral("publisher"),
                                       QStringLiteral("The name the installer's signature must carry."),
                                       QStringLiteral("name"));
    const QCommandLineOption trustStore(QStringLiteral("trust-store"),
                                        QStringLiteral("CA file of the signature; default: the system's."),
                                        QStringLiteral("file"));
    parser.addOptions({check, download, version, publisher, trustStore});
    parser.process(application);

    mixtrel::updater::UpdateSettings settings;
    settings.checkUrl = parser.value(check);
    settings.downloadUrl = parser.value(download);
    settings.versionNumber = parser.value(version);
    settings.applicationName = QStringLiteral("UpdateBarExample");
    settings.installerPublisher = parser.value(publisher);
    settings.trustStore = parser.value(trustStore);
    UpdateBarWindow window(settings);
    window.show();
    return QApplication::exec();
}
