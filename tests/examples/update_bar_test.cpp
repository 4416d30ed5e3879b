// The example host, driven as its user would: it checks in the background as it opens, offers
// the update in its bar, downloads it with progress and asks before it installs; or, from a feed
// signed with the maker's tool, offers it in the ready-made dialog with its notes. Against a real
// server on loopback with a real signed installer, and a stand-in for the desktop's opener.
#include "update_bar_window.h"

#include <mixtrel/updater/update_dialog.h>

#include "tests/support/loopback_servers.h"
#include "tests/support/signing_lab.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class UpdateBarTest : public QObject {
    Q_OBJECT

    std::unique_ptr<testsupport::SigningLab> lab;
    std::unique_ptr<LoopbackHttpServer> server;
    QTemporaryDir tools;
    QTemporaryDir site; // the static web host's files: the feed, its signature, the installer
    QString opened; // what the stand-in opener was asked to open
    QString publicKey; // the feed's signing key, as a host pins it
    const QString notes = QStringLiteral("What is new in 1.0.0.3:\n- mixes faster\n- <b>totals</b> as they are");

    // Runs the maker's tool; its output when it fails.
    static QString checkscript(const QStringList& arguments)
    {
        QProcess tool;
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start(QStringLiteral(MIXTREL_CHECKSCRIPT), arguments);
        if (!tool.waitForFinished(60000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
            return QString::fromLocal8Bit(tool.readAll()) + QStringLiteral(" (failed)");
        return {};
    }

    mixtrel::updater::UpdateSettings settings(const QString& folder) const
    {
        mixtrel::updater::UpdateSettings s;
        s.checkUrl = QString::fromStdString(server->url("/checkUpdates.php"));
        s.downloadUrl = QString::fromStdString(server->url("/setup.exe"));
        s.versionNumber = QStringLiteral("1.0.0.2");
        s.installerPublisher = QString::fromLatin1(testsupport::kPublisher);
        s.trustStore = QString::fromStdString(lab->trustedRoots().string());
        s.downloadFolder = folder;
        return s;
    }

private slots:
    void initTestCase()
    {
        lab = std::make_unique<testsupport::SigningLab>();
        const testsupport::Bytes good = lab->installer(); // 1.0.0.3
        server = std::make_unique<LoopbackHttpServer>([this, &good](httplib::Server& s) {
            s.Get("/checkUpdates.php", [](const httplib::Request& request, httplib::Response& response) {
                response.set_content(request.get_param_value("ver") < "1003" ? "Outdated" : "Updated", "text/plain");
            });
            serve(s, "/setup.exe", {good.begin(), good.end()}, "application/octet-stream");
            // A static host: whatever files the site's folder holds when asked.
            s.Get(R"(/site/([^/]+))", [this](const httplib::Request& request, httplib::Response& response) {
                QFile file(site.filePath(QString::fromStdString(request.matches[1].str())));
                if (!file.open(QIODevice::ReadOnly)) {
                    response.status = 404;
                    return;
                }
                response.set_content(file.readAll().toStdString(), "application/octet-stream");
            });
        });

        // The maker publishes 1.0.0.3: a key, then the feed for the installer, as the docs say.
        QFile installer(site.filePath(QStringLiteral("setup.exe")));
        QVERIFY(installer.open(QIODevice::WriteOnly));
        installer.write(reinterpret_cast<const char*>(good.data()), qint64(good.size()));
        installer.close();
        QFile notesFile(tools.filePath(QStringLiteral("notes.txt")));
        QVERIFY(notesFile.open(QIODevice::WriteOnly));
        notesFile.write(notes.toUtf8());
        notesFile.close();
        const QString privateKey = tools.filePath(QStringLiteral("feed-signing.pem"));
        const QString publicKeyFile = tools.filePath(QStringLiteral("feed-signing.pub"));
        QString failed = checkscript({QStringLiteral("keygen"), privateKey, publicKeyFile});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        failed = checkscript({QStringLiteral("sign-feed"), QStringLiteral("--key"), privateKey,
                              QStringLiteral("--product"), QStringLiteral("UpdateBarExample"),
                              QStringLiteral("--version"), QStringLiteral("1.0.0.3"), QStringLiteral("--url"),
                              QString::fromStdString(server->url("/site/setup.exe")), QStringLiteral("--installer"),
                              installer.fileName(), QStringLiteral("--notes"), notesFile.fileName(),
                              QStringLiteral("--expires-in"), QStringLiteral("30d"), QStringLiteral("--out"),
                              site.filePath(QStringLiteral("update.json"))});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QFile pub(publicKeyFile);
        QVERIFY(pub.open(QIODevice::ReadOnly));
        publicKey = QString::fromLatin1(pub.readAll()).trimmed();
        opened = tools.filePath(QStringLiteral("opened.txt"));
        QFile opener(tools.filePath(QStringLiteral("xdg-open")));
        QVERIFY(opener.open(QIODevice::WriteOnly));
        opener.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1'\n").arg(opened).toUtf8());
        opener.close();
        opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", tools.path().toLocal8Bit() + ':' + qgetenv("PATH"));
    }

    void cleanupTestCase() { server.reset(); }

    void offersDownloadsAndInstallsWhenTheUserAgrees()
    {
        QTemporaryDir folder;
        UpdateBarWindow window(settings(folder.path()));
        window.show();
        auto* bar = window.findChild<QWidget*>(QStringLiteral("updateBar"));
        auto* download = window.findChild<QPushButton*>(QStringLiteral("download"));
        QVERIFY(bar && download);
        QTRY_VERIFY_WITH_TIMEOUT(bar->isVisible() && download->isVisible(), 10000);

        QTest::mouseClick(download, Qt::LeftButton);
        QMessageBox* question = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((question = window.findChild<QMessageBox*>(QStringLiteral("installQuestion"))), 10000);
        QCOMPARE(window.findChild<QProgressBar*>(QStringLiteral("progress"))->value(), 1000);
        const QStringList files = QDir(folder.path()).entryList(QDir::Files);
        QCOMPARE(files.size(), 1); // the verified installer, waiting
        QVERIFY(!QFile::exists(opened)); // nothing started before the user agrees

        QTest::mouseClick(question->button(QMessageBox::Yes), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(opened), 5000);
        QFile record(opened);
        QVERIFY(record.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(record.readAll()).trimmed(),
                 QStringLiteral("file://") + folder.filePath(files.first()));
        QVERIFY(!window.isVisible()); // it closed for the installer
    }

    // From the signed feed, the dialog offers the version with its notes; Install downloads it,
    // the installer is checked against the feed and its signature, and is handed over.
    void offersASignedFeedInTheDialogAndInstalls()
    {
        QTemporaryDir folder;
        mixtrel::updater::UpdateSettings s = settings(folder.path());
        s.checkUrl.clear();
        s.downloadUrl.clear();
        s.feedUrl = QString::fromStdString(server->url("/site/update.json"));
        s.pinnedKeys = {publicKey};
        s.productName = QStringLiteral("UpdateBarExample");
        QFile::remove(opened);
        UpdateBarWindow window(s);
        window.show();
        mixtrel::updater::UpdateDialog* dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = window.findChild<mixtrel::updater::UpdateDialog*>()) != nullptr, 10000);
        QCOMPARE(dialog->findChild<QPlainTextEdit*>(QStringLiteral("notes"))->toPlainText(), notes);
        QVERIFY(dialog->findChild<QLabel*>(QStringLiteral("version"))->text().contains(u"1.0.0.3"));
        QVERIFY(!QFile::exists(opened)); // nothing before the user chooses

        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("install")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(opened), 15000);
        const QStringList files = QDir(folder.path()).entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        QFile record(opened);
        QVERIFY(record.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(record.readAll()).trimmed(),
                 QStringLiteral("file://") + folder.filePath(files.first()));
        QTRY_VERIFY(!window.isVisible()); // it closed for the installer
    }

    void saysNothingWhenUpToDate()
    {
        QTemporaryDir folder;
        mixtrel::updater::UpdateSettings s = settings(folder.path());
        s.versionNumber = QStringLiteral("1.0.0.3");
        UpdateBarWindow window(s);
        window.show();
        QTest::qWait(1000);
        QVERIFY(!window.findChild<QWidget*>(QStringLiteral("updateBar"))->isVisible());
    }
};

QTEST_MAIN(UpdateBarTest)
#include "update_bar_test.moc"
