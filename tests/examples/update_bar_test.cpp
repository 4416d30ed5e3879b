// The example host, driven as its user would: it checks in the background as it opens, offers
// the update in its bar, downloads it with progress and asks before it installs; against a real
// server on loopback with a real signed installer, and a stand-in for the desktop's opener.
#include "update_bar_window.h"

#include "tests/support/loopback_servers.h"
#include "tests/support/signing_lab.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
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
    QString opened; // what the stand-in opener was asked to open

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
        server = std::make_unique<LoopbackHttpServer>([&good](httplib::Server& s) {
            s.Get("/checkUpdates.php", [](const httplib::Request& request, httplib::Response& response) {
                response.set_content(request.get_param_value("ver") < "1003" ? "Outdated" : "Updated", "text/plain");
            });
            serve(s, "/setup.exe", {good.begin(), good.end()}, "application/octet-stream");
        });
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
