// The main window and the add-base dialog on screens too small for them: shrunk to the screen's
// available area and centred, frame and all, so that the title bar and the bottom edge stay on
// screen; on a screen that has the room, left at their own size. Run once per screen (ctest
// gives the offscreen platform a screen of a given size, and a scale factor); MIXTREL_EXPECT_SHRUNK
// says whether the main window must give way on it.
#include "app/main_window.h"
#include "calculator/add_base_dialog.h"
#include "calculator/pour_plan_dialog.h"
#include "platform/link_label.h"
#include "tests/support/recording_desktop.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

using namespace mixtrel::app;
using namespace mixtrel::calculator;

namespace {

// Whether the window's frame lies inside the area, and how far its centre is from the area's.
void expectOnScreen(const QWidget& window, const QRect& available)
{
    const QRect frame = window.frameGeometry();
    QVERIFY2(available.contains(frame), qPrintable(QStringLiteral("frame %1,%2 %3x%4 outside %5x%6")
                                                       .arg(frame.x())
                                                       .arg(frame.y())
                                                       .arg(frame.width())
                                                       .arg(frame.height())
                                                       .arg(available.width())
                                                       .arg(available.height())));
}

} // namespace

class ScreenFitTest : public QObject {
    Q_OBJECT

private slots:
    void windowsStayOnTheScreen()
    {
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        const bool expectShrunk = qgetenv("MIXTREL_EXPECT_SHRUNK") == "1";
        RecordingDesktop desktop;
        TForm1 form(desktop, Form1Settings{});
        TForm2 dialog(desktop, &form);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        if (!expectShrunk) {
            // The normal case: the layout's size, as much wider as the list's columns need.
            QCOMPARE(form.size(), QSize(671 + std::max(0, form.ListView1->widthForAllColumns() - 636), 609));
            expectOnScreen(form, available);
        } else {
            QVERIFY(form.height() < 609);
            expectOnScreen(form, available);
            const QPoint off = form.frameGeometry().center() - available.center();
            QVERIFY2(off.manhattanLength() <= 2, "not centred");
            // The controls anchored to the bottom edge came along.
            QCOMPARE(form.height() - form.Label3->geometry().bottom(), 609 - 600);
            QVERIFY(form.ListView1->geometry().bottom() < form.Label3->geometry().top());
        }

        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        expectOnScreen(dialog, available);
        QCOMPARE(dialog.size(), QSize(562, 337)); // fits every screen tried here

        PourPlanDialog plan(&form);
        plan.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plan));
        expectOnScreen(plan, available);
    }
};

QTEST_MAIN(ScreenFitTest)
#include "screen_fit_test.moc"
