// The updater's German texts: a host that asks for them under a German locale gets them, from
// every part of the component (the dialog, the asynchronous front's reasons, the blocking
// component's boxes, the progress window), one that does not keeps the English source texts; and
// the translation file holds every text of the sources, each translated.
#include "mixtrel/updater/async_updater.h"
#include "mixtrel/updater/translation.h"
#include "mixtrel/updater/update_dialog.h"
#include "mixtrel/updater/web_updater.h"

#include "updater/check_script.h"
#include "updater/desktop_seam.h"
#include "updater/feed_refusal.h"
#include "updater/update_window.h"

#include "tests/support/loopback_servers.h"
#include "tests/support/recording_desktop.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <memory>

using namespace mixtrel::updater;

namespace {

const QString kSources = QStringLiteral(MIXTREL_SOURCE_DIR "/updater");

// One row per translation file of the component.
void addTranslationFiles()
{
    QTest::addColumn<QString>("file");
    const QDir folder(kSources + QStringLiteral("/translations"));
    for (const QString& name : folder.entryList({QStringLiteral("mixtrel_updater_*.ts")}, QDir::Files))
        QTest::newRow(qPrintable(name)) << folder.filePath(name);
}

struct Message {
    QString context;
    QString source;
    QString translation;
    QString type; // the translation's type attribute: empty when finished
};

// The messages of a .ts file, read as XML.
QList<Message> readTs(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return {};
    }
    QList<Message> messages;
    QXmlStreamReader xml(&file);
    QString context;
    Message message;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == u"context") {
            context.clear();
        } else if (xml.name() == u"name") {
            context = xml.readElementText();
        } else if (xml.name() == u"message") {
            message = Message{context, {}, {}, {}};
        } else if (xml.name() == u"source") {
            message.source = xml.readElementText();
        } else if (xml.name() == u"translation") {
            message.type = xml.attributes().value(QLatin1String("type")).toString();
            message.translation = xml.readElementText();
            messages.push_back(message);
        }
    }
    if (xml.hasError())
        *error = xml.errorString();
    return messages;
}

// A C++ string literal's contents, its escapes undone.
QString unescaped(const QString& literal)
{
    QString text;
    for (qsizetype i = 0; i < literal.size(); ++i) {
        if (literal[i] != u'\\' || i + 1 == literal.size()) {
            text += literal[i];
            continue;
        }
        const QChar escaped = literal[++i];
        text += escaped == u'n' ? QChar(u'\n') : escaped == u't' ? QChar(u'\t') : escaped;
    }
    return text;
}

// The texts passed to tr() as literals (adjacent literals joined) in the component's sources.
QStringList trTextsOfTheSources()
{
    static const QRegularExpression call(QStringLiteral(R"re(\btr\(\s*((?:"(?:[^"\\]|\\.)*"\s*)+)[,)])re"));
    static const QRegularExpression literal(QStringLiteral(R"re("((?:[^"\\]|\\.)*)")re"));
    QStringList texts;
    QStringList files;
    for (const QString& name : QDir(kSources).entryList({QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files))
        files << kSources + u'/' + name;
    for (const QString& name :
         QDir(kSources + QStringLiteral("/include/mixtrel/updater")).entryList({QStringLiteral("*.h")}))
        files << kSources + QStringLiteral("/include/mixtrel/updater/") + name;
    for (const QString& path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString source = QString::fromUtf8(file.readAll());
        for (auto calls = call.globalMatch(source); calls.hasNext();) {
            QString text;
            for (auto parts = literal.globalMatch(calls.next().captured(1)); parts.hasNext();)
                text += unescaped(parts.next().captured(1));
            texts << text;
        }
    }
    return texts;
}

// The %1..%99 of a text, in order of their numbers.
QStringList placeholders(const QString& text)
{
    static const QRegularExpression marker(QStringLiteral("%\\d+"));
    QStringList found;
    for (auto matches = marker.globalMatch(text); matches.hasNext();)
        found << matches.next().captured();
    found.sort();
    return found;
}

// A mnemonic "&x" (not "&&").
int mnemonics(const QString& text)
{
    return int(text.count(u'&') - 2 * text.count(QStringLiteral("&&")));
}

UpdateOffer anOffer()
{
    UpdateOffer offer;
    offer.version = QStringLiteral("1.0.0.3");
    offer.notes = QStringLiteral("Mixes faster.");
    offer.size = 123456;
    offer.url = QStringLiteral("http://127.0.0.1/setup.exe");
    return offer;
}

QString buttonText(const UpdateDialog& dialog, const char* name)
{
    return dialog.findChild<QPushButton*>(QLatin1String(name))->text();
}

// Every reason a feed or an installer can be refused for.
QList<FeedReason> everyFeedReason()
{
    QList<FeedReason> reasons;
    for (std::size_t i = 0; i < kFeedReasonCount; ++i)
        reasons << static_cast<FeedReason>(i);
    return reasons;
}

// What opening the progress window with a picture that cannot be loaded throws.
QString unloadablePictureError(const QString& path)
{
    TkuDialogOptions options;
    options.SetPicture(path);
    TfrmUpdater window;
    try {
        openUpdateWindow(window, options, WindowUse::Check);
    } catch (const std::runtime_error& error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("nothing thrown");
}

} // namespace

class TranslationTest : public QObject {
    Q_OBJECT

    std::unique_ptr<LoopbackHttpServer> server;
    UpdaterDesktop desktop;

    // A check of a feed that carries no signature: refused, and the reason says so.
    QString refusalOfAnUnsignedFeed()
    {
        UpdateSettings settings;
        settings.feedUrl = QString::fromStdString(server->url("/update.json"));
        settings.productName = QStringLiteral("Host");
        settings.versionNumber = QStringLiteral("1.0.0.2");
        settings.applicationName = QStringLiteral("Host");
        AsyncUpdater updater(settings);
        DesktopSeam::use(updater, desktop);
        QSignalSpy failed(&updater, &AsyncUpdater::checkFailed);
        if (!updater.checkForUpdates() || !failed.wait(20000))
            return QStringLiteral("no refusal");
        return failed.at(0).at(0).toString();
    }

    // The blocking component's box for a missing check address.
    QString boxOfTheComponent()
    {
        RecordingDesktop boxes;
        TkuWebUpdater component(nullptr, true);
        DesktopSeam::use(component, boxes);
        component.Loaded();
        return boxes.texts().value(0);
    }

private slots:
    void initTestCase()
    {
        server = std::make_unique<LoopbackHttpServer>([](httplib::Server& s) {
            serve(s, "/update.json", "{}", "application/json"); // and no update.json.sig
        });
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }

    void cleanupTestCase()
    {
        installTranslation(QLocale(QLocale::English, QLocale::UnitedStates));
        QLocale::setDefault(QLocale::c());
        server.reset();
    }

    // A German locale alone changes nothing: the component's texts stay the English source texts
    // until the host asks for its translation.
    void withoutTheCallTheTextsStayEnglish()
    {
        UpdateDialog dialog(anOffer());
        QCOMPARE(buttonText(dialog, "install"), QStringLiteral("&Install"));
        QCOMPARE(refusalOfAnUnsignedFeed(),
                 QStringLiteral("The update feed was refused (Unsigned): the feed is not signed"));
        QCOMPARE(boxOfTheComponent(), QStringLiteral("CheckUrl property cannot be empty."));
        const QString missing = QDir::temp().filePath(QStringLiteral("no-such-picture.bmp"));
        const QString english = unloadablePictureError(missing);
        QVERIFY2(english.startsWith(QStringLiteral("The picture \"%1\" cannot be loaded: ").arg(missing)),
                 qPrintable(english));
    }

    // The refusals' texts of the Qt side are the feed reader's English ones, word for word, and
    // each is filled in with its details the same way.
    void refusalTextsAreTheFeedReadersOwn()
    {
        for (const FeedReason reason : everyFeedReason()) {
            const QString english = QString::fromUtf8(feedReasonText(reason));
            QCOMPARE(feedReasonPattern(reason), english);
            const FeedError error(reason, {"2026-12-15T20:00:00Z", "%1 100%", "2.4.1"});
            QCOMPARE(feedRefusalText(error), QString::fromUtf8(error.what()));
        }
        const FeedError expired(FeedReason::Expired, {"2026-12-15T20:00:00Z"});
        QCOMPARE(feedRefusalText(expired), QStringLiteral("the feed expired at 2026-12-15T20:00:00Z"));
        QCOMPARE(feedRefusal(expired).reason,
                 QStringLiteral("The update feed was refused (Expired): the feed expired at 2026-12-15T20:00:00Z"));
    }

    // One call under a German locale, and every part of the component speaks German.
    void aHostThatAsksGetsGerman()
    {
        QVERIFY(installTranslation());

        UpdateDialog dialog(anOffer());
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Update verfügbar"));
        QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("version"))->text(),
                 QStringLiteral("Version 1.0.0.3 ist verfügbar."));
        QVERIFY(dialog.findChild<QLabel*>(QStringLiteral("size"))->text().startsWith(u"Downloadgröße: "));
        QCOMPARE(buttonText(dialog, "install"), QStringLiteral("&Installieren"));
        QCOMPARE(buttonText(dialog, "remindLater"), QStringLiteral("&Später erinnern"));
        QCOMPARE(buttonText(dialog, "skipVersion"), QStringLiteral("Diese Version &überspringen"));
        QCOMPARE(dialog.findChild<QPushButton*>(QStringLiteral("skipVersion"))->accessibleName(),
                 QStringLiteral("Diese Version überspringen"));

        QCOMPARE(refusalOfAnUnsignedFeed(),
                 QStringLiteral("Der Update-Feed wurde abgelehnt (Unsigned): Der Feed ist nicht signiert"));
        // Every refusal in German, its details (times, sizes, names) kept as they are.
        for (const FeedReason reason : everyFeedReason())
            QVERIFY2(feedReasonPattern(reason) != QString::fromUtf8(feedReasonText(reason)),
                     feedReasonText(reason).data());
        QCOMPARE(feedRefusal(FeedError(FeedReason::Expired, {"2026-12-15T20:00:00Z"})).reason,
                 QStringLiteral(
                     "Der Update-Feed wurde abgelehnt (Expired): Der Feed ist am 2026-12-15T20:00:00Z abgelaufen"));
        QCOMPARE(installerRefusal(FeedError(FeedReason::InstallerLargerThanFeed, {"1048576"})).reason,
                 QStringLiteral("Das Installationsprogramm ist nicht das im Update-Feed genannte (InstallerMismatch): Das "
                                "Installationsprogramm ist größer als die im Feed genannten 1048576 Bytes: Der Download "
                                "wurde dort abgebrochen"));
        const QString missing = QDir::temp().filePath(QStringLiteral("no-such-picture.bmp"));
        const QString german = unloadablePictureError(missing);
        QVERIFY2(german.startsWith(QStringLiteral("Die Grafik „%1“ kann nicht geladen werden: ").arg(missing)),
                 qPrintable(german));
        desktop.connected = false;
        const QString offline = refusalOfAnUnsignedFeed();
        desktop.connected = true;
        QCOMPARE(offline, QStringLiteral("Die Internetverbindung ist unterbrochen."));

        QCOMPARE(boxOfTheComponent(), QStringLiteral("Die Eigenschaft CheckUrl darf nicht leer sein."));
        // The script-failure text reaches tr() from a constant, in the component's context.
        QCOMPARE(TkuWebUpdater::tr(kScriptFailedText),
                 QStringLiteral(
                     "Beim Erstellen des PHP-Skripts ist ein Fehler aufgetreten.\nEs wurde keine Datei erstellt."));
        TfrmUpdater window;
        QCOMPARE(window.lblChecking->text(), QStringLiteral("Suche nach Updates..."));
    }

    // Any German locale takes it; another language takes the earlier translation away again, and
    // an open dialog follows.
    void theLanguageFollowsTheLocale()
    {
        QVERIFY(installTranslation(QLocale(QLocale::German, QLocale::Austria)));
        UpdateDialog dialog(anOffer());
        dialog.show();
        QCOMPARE(buttonText(dialog, "install"), QStringLiteral("&Installieren"));

        QVERIFY(!installTranslation(QLocale(QLocale::French, QLocale::France)));
        QTRY_COMPARE(buttonText(dialog, "install"), QStringLiteral("&Install"));
        QCOMPARE(UpdateDialog(anOffer()).windowTitle(), QStringLiteral("Update available"));

        QVERIFY(installTranslation(QLocale(QLocale::German, QLocale::Switzerland)));
        QTRY_COMPARE(buttonText(dialog, "install"), QStringLiteral("&Installieren"));
    }

    // Every message of each file is translated, keeps its source's placeholders and mnemonic, and
    // none is left unfinished or obsolete.
    void everyMessageIsTranslated_data()
    {
        addTranslationFiles();
        QVERIFY(QFile::exists(kSources + QStringLiteral("/translations/mixtrel_updater_de.ts")));
    }

    void everyMessageIsTranslated()
    {
        QFETCH(QString, file);
        QString error;
        const QList<Message> messages = readTs(file, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(!messages.isEmpty());
        for (const Message& message : messages) {
            const QString where = message.context + QStringLiteral(": ") + message.source;
            QVERIFY2(message.type.isEmpty(), qPrintable(message.type + QStringLiteral(" ") + where));
            QVERIFY2(!message.translation.trimmed().isEmpty(), qPrintable(where));
            QVERIFY2(message.translation != message.source, qPrintable(where));
            QCOMPARE(placeholders(message.translation), placeholders(message.source));
            QCOMPARE(mnemonics(message.translation), mnemonics(message.source));
            QVERIFY2(message.context.startsWith(u"mixtrel::updater::"), qPrintable(where));
        }
    }

    // Every text the sources pass to tr() is in each file, the script-failure text that comes from
    // a constant among them; and a fresh lupdate over the sources finds exactly the file's
    // messages, each in its context.
    void everyTextOfTheSourcesIsInTheFile_data() { addTranslationFiles(); }

    void everyTextOfTheSourcesIsInTheFile()
    {
        QFETCH(QString, file);
        QString error;
        const QList<Message> messages = readTs(file, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QSet<QString> sources;
        QSet<QString> pairs;
        for (const Message& message : messages) {
            sources.insert(message.source);
            pairs.insert(message.context + QStringLiteral(": ") + message.source);
        }

        QStringList texts = trTextsOfTheSources();
        QVERIFY(texts.size() > 20);
        texts << QString::fromUtf8(kScriptFailedText);
        for (const QString& text : texts)
            QVERIFY2(sources.contains(text), qPrintable(QStringLiteral("not in the .ts file: ") + text));

        const QString lupdate = QStringLiteral(MIXTREL_LUPDATE);
        if (!QFile::exists(lupdate))
            QSKIP("lupdate is not installed");
        QTemporaryDir work;
        const QString fresh = work.filePath(QStringLiteral("fresh.ts"));
        QStringList arguments{QStringLiteral("-I"),           kSources + QStringLiteral("/include"),
                              QStringLiteral("-I"),           QStringLiteral(MIXTREL_SOURCE_DIR),
                              QStringLiteral("-locations"),   QStringLiteral("none"),
                              QStringLiteral("-no-obsolete"), QStringLiteral("-silent")};
        for (const QString& name :
             QDir(kSources).entryList({QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files))
            arguments << kSources + u'/' + name;
        arguments << kSources + QStringLiteral("/include/mixtrel/updater") << QStringLiteral("-ts") << fresh;
        QProcess run;
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(lupdate, arguments);
        QVERIFY(run.waitForFinished(120000));
        QVERIFY2(run.exitCode() == 0, run.readAll().constData());
        const QList<Message> found = readTs(fresh, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QSet<QString> foundPairs;
        for (const Message& message : found)
            foundPairs.insert(message.context + QStringLiteral(": ") + message.source);
        for (const QString& pair : foundPairs)
            QVERIFY2(pairs.contains(pair), qPrintable(QStringLiteral("not in the .ts file: ") + pair));
        for (const QString& pair : pairs)
            QVERIFY2(foundPairs.contains(pair), qPrintable(QStringLiteral("no longer in the sources: ") + pair));
    }
};

QTEST_MAIN(TranslationTest)
#include "translation_test.moc"
