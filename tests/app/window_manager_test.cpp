// The windows under a real window manager (openbox on Xvfb, started by
// tests/support/with_window_manager): once it has framed a window, the frame it drew lies on the
// screen, title bar and bottom edge included. Where the frame lies is read from the X server
// itself (xwininfo and the _NET_FRAME_EXTENTS property), not from Qt. MIXTREL_SCREEN names the
// screen's size in physical pixels.
#include "app/main_window.h"
#include "calculator/add_base_dialog.h"
#include "calculator/pour_plan_dialog.h"
#include "tests/support/recording_desktop.h"

#include <QHeaderView>
#include <QPushButton>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>

#include <optional>

using namespace mixtrel::app;
using namespace mixtrel::calculator;

namespace {

QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(5000);
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// The frame around a window as the X server has it, in physical pixels; none until the window
// manager has framed it.
std::optional<QRect> frameOnScreen(const QWidget& window)
{
    const QString id = QString::number(window.winId());
    const QRegularExpressionMatch extents = QRegularExpression(QStringLiteral("= (\\d+), (\\d+), (\\d+), (\\d+)"))
                                                .match(run(QStringLiteral("xprop"), {"-id", id, "_NET_FRAME_EXTENTS"}));
    if (!extents.hasMatch())
        return std::nullopt;
    const QString info = run(QStringLiteral("xwininfo"), {"-id", id});
    const auto field = [&](const char* name) {
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("%1:\\s+(-?\\d+)").arg(QLatin1String(name)))
                                              .match(info);
        return m.hasMatch() ? m.captured(1).toInt() : 0;
    };
    const int left = extents.captured(1).toInt(), right = extents.captured(2).toInt(),
              top = extents.captured(3).toInt(), bottom = extents.captured(4).toInt();
    if (top == 0 && bottom == 0)
        return std::nullopt;
    const QRect client(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"));
    return client.adjusted(-left, -top, right, bottom);
}

QRect physicalScreen()
{
    const QStringList size = qEnvironmentVariable("MIXTREL_SCREEN", QStringLiteral("1024x600")).split(QLatin1Char('x'));
    return QRect(0, 0, size.value(0).toInt(), size.value(1).toInt());
}

QString text(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Waits until the window manager has framed the window and the frame lies on the screen.
void expectFramedOnScreen(const QWidget& window)
{
    const QRect screen = physicalScreen();
    std::optional<QRect> frame;
    QTRY_VERIFY_WITH_TIMEOUT((frame = frameOnScreen(window)) && screen.contains(*frame), 5000);
    QVERIFY2(frame && screen.contains(*frame),
             qPrintable(QStringLiteral("frame %1 not within the screen %2").arg(frame ? text(*frame) : "none", text(screen))));
}

} // namespace

class WindowManagerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"), "run through with_window_manager");
    }

    void windowsFramedOnTheScreen()
    {
        RecordingDesktop desktop;
        TForm1 form(desktop, Form1Settings{});
        form.show();
        expectFramedOnScreen(form);

        TForm2 dialog(desktop, &form);
        dialog.show();
        expectFramedOnScreen(dialog);
        dialog.hide();

        PourPlanDialog plan(&form);
        plan.show();
        expectFramedOnScreen(plan);
    }

    // At the window's default size every column is in view beside the names, headers and values
    // unclipped, a ten-litre batch's weights among them, and removing a base leaves the widths as
    // they are.
    void everyColumnInView_data()
    {
        QTest::addColumn<int>("scale"); // of the batch: every amount times this
        QTest::newRow("a small batch") << 1;
        QTest::newRow("a ten-litre batch") << 10000 / 60;
    }

    void everyColumnInView()
    {
        QFETCH(int, scale);
        RecordingDesktop desktop;
        TForm1 form(desktop, Form1Settings{});
        form.show();
        expectFramedOnScreen(form);
        form.Add(TLiquidBase{"A base with a long name", 30 * scale, 50, 50, 0, 0, 3});
        form.Add(TLiquidBase{"20 ml VG", 20 * scale, 0, 100, 0, 0, 0});
        form.Add(TLiquidBase{"Shot", 10 * scale, 50, 50, 0, 0, 20});
        form.Button3->click();
        if (scale > 1)
            QVERIFY2(form.ListView1->rows().cell(3, 6).size() >= 7, qPrintable(form.ListView1->rows().cell(3, 6)));
        QApplication::processEvents();

        BaseListView* list = form.ListView1;
        const QHeaderView* header = list->header();
        QCOMPARE(list->horizontalScrollBar()->value(), 0);
        for (int column = 0; column < BaseListModel::kColumnCount; ++column) {
            const int left = header->sectionViewportPosition(column);
            const int right = left + header->sectionSize(column);
            QVERIFY2(left >= 0 && right <= list->viewport()->width(),
                     qPrintable(QStringLiteral("column %1 at %2..%3, the list shows 0..%4")
                                    .arg(column)
                                    .arg(left)
                                    .arg(right)
                                    .arg(list->viewport()->width())));
            QVERIFY2(header->sectionSizeHint(column) <= header->sectionSize(column), qPrintable(QString::number(column)));
            if (column > 0)
                QVERIFY2(static_cast<const QAbstractItemView*>(list)->sizeHintForColumn(column) <= header->sectionSize(column),
                         qPrintable(QStringLiteral("column %1 needs %2, has %3").arg(column).arg(static_cast<const QAbstractItemView*>(list)->sizeHintForColumn(column)).arg(header->sectionSize(column))));
        }

        QList<int> before;
        for (int column = 0; column < BaseListModel::kColumnCount; ++column)
            before << header->sectionSize(column);
        list->setFocus();
        list->setCurrentIndex(list->rows().index(0, 0, list->rows().index(BaseListModel::kInputGroup, 0)));
        QTest::keyClick(list, Qt::Key_Delete);
        QCOMPARE(list->rows().count(), 2);
        QList<int> after;
        for (int column = 0; column < BaseListModel::kColumnCount; ++column)
            after << header->sectionSize(column);
        QCOMPARE(after, before);
    }
};

QTEST_MAIN(WindowManagerTest)
#include "window_manager_test.moc"
