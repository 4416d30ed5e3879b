// This test program carries no version information, so the main window's creation handler fails
// at its first step.
#include "app/main_window.h"
#include "tests/support/recording_desktop.h"

#include <QLabel>
#include <QTest>

#include <cerrno>

using namespace mixtrel::app;
using namespace mixtrel::calculator;
using namespace mixtrel::platform;

class UnversionedWindowTest : public QObject {
    Q_OBJECT

private slots:
    // The window is never shown: the report has to arrive while the constructor runs, and exactly
    // once.
    void creationHandlerFailureIsReportedAndStopsTheHandler()
    {
        RecordingDesktop desktop;
        TForm1 form(desktop, Form1Settings{});
        QCOMPARE(desktop.messages.size(), std::size_t{1});
        QCOMPARE(desktop.messages[0].kind, MessageKind::ErrorReport);
        // The number is formatted from ENODATA because its value differs between systems. The
        // system's own wording after it is left unchecked except for the closing full stop.
        QVERIFY(desktop.messages[0].text.startsWith(QStringLiteral("Systemfehler. Code: %1.\n").arg(ENODATA)));
        QVERIFY(desktop.messages[0].text.endsWith(u'.'));
        // The label keeps its placeholder because the handler stopped before filling in a version.
        QCOMPARE(form.lblVersion->text(), QStringLiteral("Version X.Y.Z"));
        // These columns are still left-aligned, which shows that the handler's later steps did not
        // run either.
        for (int column = 2; column <= 5; ++column) {
            const auto alignment = form.ListView1->rows()
                                       .headerData(column, Qt::Horizontal, Qt::TextAlignmentRole)
                                       .value<Qt::Alignment>();
            QVERIFY(alignment & Qt::AlignLeft);
        }
    }
};

QTEST_MAIN(UnversionedWindowTest)
#include "unversioned_window_test.moc"
