/*
 * Exercises the platform layer on real files, Qt resources and child processes. Most cases come in
 * pairs: a slot ending in _data fills a table, and the slot of the same name runs once per row and
 * fetches the columns by name. Style code gets a RecordingDesktop, so messages can be read back
 * instead of shown, while the opener tests drive the real Desktop against a script named xdg-open.
 * The slots share one process, so those that change PATH or set a style sheet undo it before they
 * end.
 */
#include "platform/desktop.h"
#include "platform/file_version.h"
#include "platform/link_label.h"
#include "platform/os_error.h"
#include "platform/panel_style.h"
#include "tests/support/recording_desktop.h"
#include "platform/style_registry.h"

#include <QApplication>
#include <QFile>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

using namespace mixtrel::platform;

class PlatformTest : public QObject {
    Q_OBJECT

private slots:
    // The rows pin the rule: the folder goes, the name is cut at its first full stop, and the
    // letters after the first become lower case. "/opt/MIXTREL.bin.old" is cut to "MIXTREL" and
    // becomes "Mixtrel".
    void applicationTitle_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::newRow("plain") << "/opt/mixtrel/Mixtrel"
                               << "Mixtrel";
        QTest::newRow("upper case") << "/opt/MIXTREL"
                                    << "Mixtrel";
        QTest::newRow("cut at first full stop") << "/opt/MIXTREL.bin.old"
                                                << "Mixtrel";
        QTest::newRow("first letter kept") << "/opt/mIXTREL"
                                           << "mixtrel";
        // The first full stop is the first character, so nothing is left before the cut.
        QTest::newRow("leading full stop") << "/opt/.hidden"
                                           << "";
        QTest::newRow("no folder") << "Calc.exe"
                                   << "Calc";
    }

    void applicationTitle()
    {
        QFETCH(QString, path);
        QFETCH(QString, title);
        // The leading :: is needed: inside the class the plain name means this slot, which hides
        // the free function.
        QCOMPARE(::applicationTitle(path), title);
    }

    // A full stop is added only when the last character's code lies above that of the full stop,
    // 0x2E. So "5" (0x35) and "/" (0x2F) gain one, while ")" (0x29) and "!" (0x21) do not.
    void errorReportText_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "Broken"
                                << "Broken.";
        QTest::newRow("full stop kept") << "Broken."
                                        << "Broken.";
        QTest::newRow("digit above full stop") << "Code 5"
                                               << "Code 5.";
        QTest::newRow("closing bracket below full stop") << "(broken)"
                                                         << "(broken)";
        QTest::newRow("exclamation below full stop") << "Broken!"
                                                     << "Broken!";
        QTest::newRow("slash above full stop") << "a/"
                                               << "a/.";
        // Without a last character there is nothing to compare, and the text stays empty.
        QTest::newRow("empty") << ""
                               << "";
    }

    void errorReportText()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(::errorReportText(message), shown);
    }

    // A plain message takes its title from the running program's name, so renaming the test binary
    // changes the first expectation.
    void messageTitles()
    {
        QCOMPARE(Message::plain("x").title, QStringLiteral("platform_test")); // first character kept as it is
        QCOMPARE(Message::errorDialog("x").title, QStringLiteral("Fehler"));
        QCOMPARE(Message::errorReport("Broken").text, QStringLiteral("Broken."));
    }

    // The two versions are independent: the first is read from the executable file at the given
    // path, the second comes from a call that takes no path.
    void fileVersionOfTheProgram()
    {
        QCOMPARE(QString::fromStdString(readFileVersion(MIXTREL_EXECUTABLE)), QStringLiteral("1.0.0.2"));
        QCOMPARE(GetAppVersionStr(), QStringLiteral("3.0.0.17"));
    }

    void fileVersionFailuresCarryTheSystemError_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("code");
        // The text has 69 bytes, more than the 64 of a 64-bit ELF header, so the refusal must come
        // from the content and not from a short read.
        QTest::newRow("not an executable")
            << QByteArray("just text, no ELF header at all, long enough to read a header from it") << ENOEXEC;
        // Empty content is a marker: the test then copies a real executable instead of writing a
        // file.
        QTest::newRow("ELF without version") << QByteArray() << ENODATA;
    }

    void fileVersionFailuresCarryTheSystemError()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, code);
        QTemporaryDir dir;
        const QString path = dir.filePath("program");
        if (content.isEmpty()) {
            // A real executable that carries no version section.
            QVERIFY(QFile::copy(QStringLiteral("/bin/true"), path));
        } else {
            // The file closes at the end of this block, which flushes the text before
            // readFileVersion opens the path.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        try {
            readFileVersion(path.toStdString());
            QFAIL("no error");
        } catch (const OSError& e) {
            QCOMPARE(e.code(), code);
            // Only the start is compared, because the system's own wording may follow and varies
            // with the locale.
            QVERIFY(QString::fromUtf8(e.what()).startsWith(QStringLiteral("Systemfehler. Code: %1.\n").arg(code)));
        }
    }

    void fileVersionOfMissingFile()
    {
        try {
            readFileVersion("/nonexistent/program");
            QFAIL("no error");
        } catch (const OSError& e) {
            QCOMPARE(e.code(), ENOENT);
        }
    }

    void styleIsFoundRegardlessOfCase()
    {
        StyleRegistry registry;
        registry.registerFolder(QStringLiteral(":/styles"));
        const Style* style = registry.find(QStringLiteral("obsidian"));
        QVERIFY(style != nullptr);
        // The style keeps its own spelling, not the one it was asked for by.
        QCOMPARE(style->name, QStringLiteral("Obsidian"));
        QCOMPARE(style->palette.color(QPalette::Window), QColor("#2b2d31"));
        // The whole name has to match; a known name with more words after it finds nothing.
        QVERIFY(registry.find(QStringLiteral("Obsidian Dark")) == nullptr);
    }

    // Each row breaks one thing. The last two carry a valid name, so only their colour line can be
    // the cause.
    void unreadableStylesRaise_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("no header") << QByteArray("QWidget { color: red; }");
        QTest::newRow("no name") << QByteArray("/*\nWindow: #000000\n*/");
        QTest::newRow("bad colour") << QByteArray("/*\nStyle-Name: X\nWindow: not-a-colour\n*/");
        QTest::newRow("unknown role") << QByteArray("/*\nStyle-Name: X\nNoSuchRole: #000000\n*/");
    }

    void unreadableStylesRaise()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        QFile file(dir.filePath("broken.qss"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        // Closing flushes the text; without it the style could be read from a file that is still
        // empty.
        file.close();
        RecordingDesktop desktop;
        // The row without a name raises too, although it could never match "X": a broken file
        // counts even when it is not the style asked for.
        QVERIFY_THROWS_EXCEPTION(StyleReadError, applyStoredStyle(desktop, dir.path(), QStringLiteral("X")));
        QVERIFY(desktop.messages.empty());
    }

    // An empty folder is no read error. The user gets exactly one message, nothing is thrown, and
    // the look stays as it was.
    void missingStyleIsReportedAndStartUpGoesOn()
    {
        QTemporaryDir dir;
        RecordingDesktop desktop;
        const QString sheetBefore = qApp->styleSheet();
        applyStoredStyle(desktop, dir.path(), QStringLiteral("Obsidian"));
        QCOMPARE(desktop.messages.size(), std::size_t{1});
        QCOMPARE(desktop.messages[0].kind, MessageKind::StyleErrorDialog);
        QCOMPARE(desktop.messages[0].title, QStringLiteral("Fehler"));
        QCOMPARE(desktop.messages[0].text, QStringLiteral("Style 'Obsidian' not found."));
        QCOMPARE(qApp->styleSheet(), sheetBefore);
    }

    // Obsidian is a palette drawn in code, without a style sheet to cost every widget its polish;
    // a stored style with rules still brings them as its style sheet.
    void storedStyleIsApplied()
    {
        RecordingDesktop desktop;
        applyStoredStyle(desktop, QStringLiteral(":/styles"), QStringLiteral("OBSIDIAN"));
        QVERIFY(desktop.messages.empty());
        QVERIFY(dynamic_cast<PanelStyle*>(QApplication::style()) != nullptr);
        QVERIFY(qApp->styleSheet().isEmpty());
        QCOMPARE(QApplication::palette().color(QPalette::Base), QColor("#1e1f22"));
        QCOMPARE(QApplication::palette().color(QPalette::Shadow), QColor("#17181b"));

        // Links take the link colour on the dark panels.
        LinkLabel link(QStringLiteral("home.example"));
        // Qt polishes a widget before it is first shown. This label never is, so polishing is
        // forced before its colour is read.
        link.ensurePolished();
        QCOMPARE(link.palette().color(QPalette::WindowText), QColor("#6fa8ff"));

        // The leading comment block supplies the name and palette; the rules after it become the
        // style sheet.
        const Style withRules = parseStyle(QStringLiteral("ruled.qss"),
                                           "/*\nStyle-Name: Ruled\nWindow: #101010\n*/\nQLabel { color: red; }\n");
        applyStyle(withRules);
        QVERIFY(qApp->styleSheet().contains(QStringLiteral("QLabel { color: red; }")));
        // The style sheet belongs to the whole application and would otherwise reach the widgets
        // of later tests.
        qApp->setStyleSheet(QString());
    }

    // The real "open" hands the address to the desktop's opener; a stand-in records it.
    void openDocumentRunsTheDesktopOpener()
    {
        QTemporaryDir dir;
        const QString record = dir.filePath("opened.txt");
        QFile opener(dir.filePath("xdg-open"));
        QVERIFY(opener.open(QIODevice::WriteOnly));
        // The script appends, because both calls write to the same record. arg() fills in only %1
        // and leaves %s for the shell's printf.
        opener.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1'\n").arg(record).toUtf8());
        opener.close();
        opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QByteArray oldPath = qgetenv("PATH");
        qputenv("PATH", dir.path().toUtf8() + ':' + oldPath);

        Desktop desktop;
        desktop.openDocument(QStringLiteral("https://home.example/help"));
        desktop.openDocument(QStringLiteral("/tmp/update 1.exe"));
        // A started child has its own copy of the environment, so PATH can go back before any
        // check that might leave the slot early.
        qputenv("PATH", oldPath);

        const auto recordedLines = [&] {
            QFile file(record);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        };
        // The openers may still be running, so the record is polled. Two line feeds mean that both
        // lines are complete.
        QTRY_COMPARE(recordedLines().count(u'\n'), 2);
        const QString lines = recordedLines();
        // The order is left open, since the two processes may write in either one. A web address
        // passes unchanged; a path becomes a file URL with its space as %20.
        QVERIFY(lines.contains(QStringLiteral("https://home.example/help\n")));
        QVERIFY(lines.contains(QStringLiteral("file:///tmp/update%201.exe\n")));
    }

    // The installer is handed over only when the opener took it: started, and ended well or
    // still at work when the patience runs out.
    void openInstallerChecksTheOpener_data()
    {
        QTest::addColumn<QString>("script"); // the stand-in xdg-open; empty: none on the path
        QTest::addColumn<QString>("reason"); // empty: handed over
        // $0 is the script's own path, so the argument lands beside it in xdg-open.arg.
        QTest::newRow("takes it") << QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > \"$0.arg\"\nexit 0\n") << QString();
        // Sleeping 5 s outlasts both the 500 ms patience and the 3 s limit of the test, so waiting
        // for the end would fail the row.
        QTest::newRow("still at work") << QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > \"$0.arg\"\nsleep 5\n") << QString();
        QTest::newRow("no opener") << QString() << QStringLiteral("could not be started: No such file or directory");
        QTest::newRow("action failed") << QStringLiteral("#!/bin/sh\nexit 4\n") << QStringLiteral("opening the file failed");
        QTest::newRow("file missing") << QStringLiteral("#!/bin/sh\nexit 2\n") << QStringLiteral("did not find the file");
        QTest::newRow("other status") << QStringLiteral("#!/bin/sh\nexit 9\n") << QStringLiteral("ended with status 9");
        // $$ is the shell's own process id: it dies by a signal and leaves no exit status.
        QTest::newRow("killed") << QStringLiteral("#!/bin/sh\nkill -9 $$\n") << QStringLiteral("ended by signal 9");
        QTest::newRow("not executable") << QStringLiteral("no shebang, no rights") << QStringLiteral("could not be started");
    }

    void openInstallerChecksTheOpener()
    {
        QFETCH(QString, script);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString opener = dir.filePath("xdg-open");
        if (!script.isEmpty()) {
            QFile file(opener);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(script.toUtf8());
            file.close();
            // Text without "#!" gets no execute right, which is what the "not executable" row
            // relies on.
            if (script.startsWith(QLatin1String("#!")))
                file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // Only the stand-in's folder and the shell's: no other opener to find.
        const QByteArray oldPath = qgetenv("PATH");
        qputenv("PATH", dir.path().toUtf8() + ":/usr/bin:/bin");
        // The system folders are dropped here because one of them may hold a real xdg-open.
        if (script.isEmpty())
            qputenv("PATH", dir.path().toUtf8()); // no xdg-open anywhere
        Desktop desktop;
        QElapsedTimer clock;
        clock.start();
        const std::optional<QString> refused = desktop.openInstaller(QStringLiteral("/tmp/update 1.exe"),
                                                                     std::chrono::milliseconds(500));
        const qint64 took = clock.elapsed();
        // Restored before the checks, since a failing one returns from the slot at once.
        qputenv("PATH", oldPath);
        QVERIFY(took < 3000); // the patience bounds the wait
        if (reason.isEmpty()) {
            // An empty result means handed over; value_or only supplies the text to print on
            // failure.
            QVERIFY2(!refused, qPrintable(refused.value_or(QString())));
            const auto received = [&] {
                QFile arg(opener + ".arg");
                return arg.open(QIODevice::ReadOnly) ? QString::fromUtf8(arg.readAll()) : QString();
            };
            QTRY_COMPARE(received(), QStringLiteral("file:///tmp/update%201.exe"));
        } else {
            QVERIFY(refused.has_value());
            QVERIFY2(refused->contains(reason), qPrintable(*refused));
        }
    }

    void executableFolderEndsWithSeparator()
    {
        Desktop desktop;
        QVERIFY(desktop.executableFolder().endsWith(u'/'));
        // applicationDirPath() ends without a slash, so the folder adds it and a file name can be
        // appended directly.
        QCOMPARE(desktop.executableFolder(), QCoreApplication::applicationDirPath() + u'/');
    }
};

// Creates the QApplication that the style tests need and runs the slots. The include after it
// brings in the meta-object code, as the class is declared in a .cpp file.
QTEST_MAIN(PlatformTest)
#include "platform_test.moc"
