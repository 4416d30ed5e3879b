// update_bar: the example program. The settings come from the command line here; a real
// program builds them in.
//   update_bar --check-url URL --download-url URL --version 1.0.0.2 --publisher NAME [--trust-store FILE]
//   update_bar --feed-url URL --key PUBLIC_KEY [--key ...] --product NAME --version 1.0.0.2
//              --publisher NAME [--trust-store FILE]

#include "update_bar_window.h"

#include <mixtrel/updater/translation.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QSettings>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Mixtrel Examples"));
    QApplication::setApplicationName(QStringLiteral("UpdateBar"));
    // The updater's windows and reasons in the user's language, where it has a translation.
    mixtrel::updater::installTranslation();

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption check(QStringLiteral("check-url"), QStringLiteral("The server's check script."),
                                   QStringLiteral("url"));
    const QCommandLineOption download(QStringLiteral("download-url"), QStringLiteral("The installer."),
                                      QStringLiteral("url"));
    const QCommandLineOption feed(QStringLiteral("feed-url"),
                                  QStringLiteral("The signed update feed, instead of a check script."),
                                  QStringLiteral("url"));
    const QCommandLineOption key(QStringLiteral("key"),
                                 QStringLiteral("A public key the feed may be signed with (the contents of the .pub "
                                                "file); may be given more than once."),
                                 QStringLiteral("key"));
    const QCommandLineOption product(QStringLiteral("product"), QStringLiteral("The product the feed must be for."),
                                     QStringLiteral("name"), QStringLiteral("UpdateBarExample"));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("This program's version."),
                                     QStringLiteral("version"), QStringLiteral("1.0.0.0"));
    const QCommandLineOption publisher(QStringLiteral("publisher"),
                                       QStringLiteral("The name the installer's signature must carry."),
                                       QStringLiteral("name"));
    const QCommandLineOption trustStore(QStringLiteral("trust-store"),
                                        QStringLiteral("CA file of the signature; default: the system's."),
                                        QStringLiteral("file"));
    parser.addOptions({check, download, feed, key, product, version, publisher, trustStore});
    parser.process(application);

    mixtrel::updater::UpdateSettings settings;
    settings.checkUrl = parser.value(check);
    settings.downloadUrl = parser.value(download);
    settings.feedUrl = parser.value(feed);
    settings.pinnedKeys = parser.values(key);
    settings.productName = parser.value(product);
    settings.versionNumber = parser.value(version);
    settings.applicationName = QStringLiteral("UpdateBarExample");
    settings.installerPublisher = parser.value(publisher);
    settings.trustStore = parser.value(trustStore);
    // The program's own settings file keeps the updater's memory: the last check, a skipped
    // version, a reminder, the feed accepted last.
    QSettings store;
    UpdateBarWindow window(settings, &store);
    window.show();
    return QApplication::exec();
}
