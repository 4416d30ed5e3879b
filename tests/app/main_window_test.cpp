/*
 * Drives the main window through its public widgets with Qt Test and checks what the user would
 * see, hear or have opened. Each test starts with a fresh TForm1 built on a fresh
 * RecordingDesktop: bases go in through Add(), buttons, links and keys are pressed, and the
 * outcome is read back from the list's model, the geometry, or the messages and pages the desktop
 * recorded. The model is read in two ways: by a flat row number, where a result comes after the
 * inputs, and by a tree of two groups, where the result group is 0 and stands first. The default
 * QLocale is shared by the whole process, so it is set again before each test.
 */
#include "app/main_window.h"
#include "platform/link_label.h"
#include "tests/support/recording_desktop.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <memory>

using namespace mixtrel::app;
using namespace mixtrel::calculator;
using namespace mixtrel::platform;

namespace {

// Arguments run in the order of the list's first cells: size in ml, then PG, VG, PEG and H2O in
// percent, then nicotine in mg/ml. The weight is not passed in; the list works it out.
TLiquidBase base(const char* title, std::int32_t size, double pg, double vg, double peg, double h2o, double nicotine)
{
    return TLiquidBase{title, size, pg, vg, peg, h2o, nicotine};
}

// Flattens one row for a single comparison: group number, caption, then the cells. Cell n is
// column n + 1, since column 0 holds the caption. A 10 ml 70/30 base without nicotine therefore
// starts "1", its name, "10", "70", "30". The row is the flat number, not a position within a
// group.
QStringList rowTexts(const BaseListModel& rows, int row)
{
    QStringList texts{QString::number(rows.group(row)), rows.caption(row)};
    for (int cell = 0; cell < BaseListModel::kCellCount; ++cell)
        texts << rows.cell(row, cell);
    return texts;
}

// The link tests compare against these texts: homeUrl is what Label2 opens, helpUrl what Label3
// opens, and webAddressText is the name a screen reader gets for Label2. Designated initializers
// have to stay in the order in which the struct declares its members.
const Form1Settings kSettings{.homeUrl = QStringLiteral("https://home.example/"),
                              .helpUrl = QStringLiteral("https://home.example/help"),
                              .copyright = QStringLiteral("(c) Test"),
                              .webAddressText = QStringLiteral("home.example"),
                              .checkUrl = {},
                              .downloadUrl = {},
                              .installerPublisher = {},
                              .trustStore = {},
                              .updateTimeouts = {}};

} // namespace

// The fixture; its private slots are what Qt Test runs, with init() and cleanup() around each test
// and each data row. A slot ending in _data feeds the slot of the same name without that ending.
class MainWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<RecordingDesktop> desktop;
    // Declared after desktop, so that it is destroyed first even without cleanup(): the form is
    // constructed with a reference to the desktop.
    std::unique_ptr<TForm1> form;

    BaseListModel& rows() { return form->ListView1->rows(); }
    int nameColumnWidth() const { return form->ListView1->header()->sectionSize(0); }

private slots:
    void init()
    {
        // Several tests switch the default locale to German and do not switch it back. Without
        // this line the next test would format and read its numbers with a decimal comma.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        desktop = std::make_unique<RecordingDesktop>();
        form = std::make_unique<TForm1>(*desktop, kSettings);
        form->show();
        // Geometry, focus and visualRect() mean little before the window is on screen, so a test
        // starts only once it is exposed.
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }

    void cleanup()
    {
        // The form goes before the desktop it was given. init() relies on this too: it replaces
        // the desktop first, which must not happen under a living form.
        form.reset();
        desktop.reset();
    }

    void layoutAfterCreation()
    {
        // The layout is 671 x 609; the window opens as much wider as the list needs to show every
        // column, the weights column included, and the anchored controls follow.
        const int extra = form->width() - 671;
        QCOMPARE(extra, std::max(0, form->ListView1->widthForAllColumns() - 636));
        // The extra width depends on the font, so it is bounded rather than fixed. The
        // expectations below add it to the x of right-anchored controls and to the width of
        // stretched ones.
        QVERIFY(extra < 100);
        QCOMPARE(form->height(), 609);
        QCOMPARE(form->windowTitle(),
                 QStringLiteral("Mixtrel - simple calculator for mixing different e-Liquid Bases together"));
        QCOMPARE(form->Button1->geometry(), QRect(20, 20, 63, 35));
        QCOMPARE(form->Button3->geometry().size(), QSize(88, 35));
        // Its centre (QRect's centre() lies half a pixel left of it) scales with the width.
        const QRect calculate = form->Button3->geometry();
        // In the 671 pixel layout the button starts at 283 and is 88 wide, so its centre is at
        // 327, or 48.7 % of the width. The same share of the actual width must hold to within half
        // a pixel, which leaves room for rounding to whole pixels.
        QVERIFY(std::abs(calculate.x() + calculate.width() / 2.0 - (283 + 88 / 2.0) / 671 * form->width()) <= 0.5);
        QCOMPARE(form->Button2->geometry(), QRect(593 + extra, 20, 63, 35));
        QCOMPARE(form->ListView1->geometry(), QRect(20, 81, 636 + extra, 490));
        QCOMPARE(form->lblVersion->geometry(), QRect(204, 586, 333 + extra, 16));
        QCOMPARE(form->Label3->geometry(), QRect(557 + extra, 585, 99, 16));
        QCOMPARE(form->Label3->text(), QStringLiteral("Help and Support"));
        QCOMPARE(form->lblVersion->text(), QStringLiteral("Ver. 1.0.0.0")); // the version built into this test
        QVERIFY(desktop->messages.empty());

        const QHeaderView* header = form->ListView1->header();
        QCOMPARE(header->sectionSize(0), 160);
        QCOMPARE(header->sectionSize(1), 100);
        // 126 pixels, or wider where the font needs it for a nicotine of fifteen digits.
        QVERIFY(header->sectionSize(6) >= 126);
        // The upper bound keeps the column from growing without reason: past 126 pixels it may be
        // no wider than a fifteen-digit number in the list's font plus 12 pixels.
        QVERIFY(header->sectionSize(6) == 126
                || header->sectionSize(6) <= form->ListView1->fontMetrics().horizontalAdvance(QStringLiteral("88.8888888888889")) + 12);
        for (int column = 0; column < BaseListModel::kColumnCount; ++column) {
            const auto alignment
                = rows().headerData(column, Qt::Horizontal, Qt::TextAlignmentRole).value<Qt::Alignment>();
            // Columns 2 to 5, the four percentages, are right-aligned; name, size, nicotine and
            // weight are not. Comparing two bools checks both directions, so a stray right
            // alignment elsewhere fails as well.
            QCOMPARE(bool(alignment & Qt::AlignRight), column >= 2 && column <= 5);
        }
    }

    void tabOrder()
    {
        // These two comparisons take the immediate neighbour in the chain, so a widget created or
        // inserted between the buttons and the list breaks them even if it takes no focus.
        QCOMPARE(form->Button1->nextInFocusChain(), form->Button2);
        QCOMPARE(form->Button2->nextInFocusChain(), form->ListView1);
        QWidget* afterList = form->ListView1->nextInFocusChain();
        // Widgets that take no focus may follow the list in the chain, and Tab passes over them.
        // The loop ends because the chain is a ring that holds focusable buttons.
        while (afterList->focusPolicy() == Qt::NoFocus)
            afterList = afterList->nextInFocusChain();
        QCOMPARE(afterList, form->Button3);
        // Then what came later: "What to pour...", and the two links.
        const auto next = [](QWidget* widget) {
            do
                widget = widget->nextInFocusChain();
            while (widget->focusPolicy() == Qt::NoFocus);
            return widget;
        };
        QCOMPARE(next(form->Button3), form->Button4);
        QCOMPARE(next(form->Button4), form->Label2);
        QCOMPARE(next(form->Label2), form->Label3);
    }

    // The links are reached with Tab and open with Enter or Space, as a button would.
    void linksFromTheKeyboard_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }

    void linksFromTheKeyboard()
    {
        QFETCH(int, key);
        // QApplication::focusWidget() reports a widget only while its window is active, so the
        // window is activated before focus is followed with Tab.
        form->activateWindow();
        form->Button4->setFocus();
        QTest::keyClick(form->Button4, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form->Label2));
        QTest::keyClick(form->Label2, static_cast<Qt::Key>(key));
        QTest::keyClick(form->Label2, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form->Label3));
        QTest::keyClick(form->Label3, static_cast<Qt::Key>(key));
        QTest::keyClick(form->Label3, Qt::Key_A); // other keys open nothing
        // The whole list is compared, so a key that opened a page twice, or the letter A opening
        // one, would fail here too.
        QCOMPARE(desktop->opened, (QStringList{"https://home.example/", "https://home.example/help"}));
    }

    // Adding a base after Calculate takes the result away, which no longer tells what the list
    // gives; Calculate brings it back.
    void addTakesAStaleResultAway()
    {
        form->Add(base("A", 10, 50, 50, 0, 0, 0));
        form->Add(base("B", 27, 30, 70, 0, 0, 6));
        form->Button3->click();
        QCOMPARE(rows().group(2), BaseListModel::kResultGroup);
        QCOMPARE(rows().cell(2, 0), QStringLiteral("37"));
        // The result was flat row 2. Adding C drops it and C takes that number, which is why the
        // count stays at 3. The next result is row 3, with 10 + 27 + 12 = 49 ml.
        form->Add(base("C", 12, 50, 50, 0, 0, 0));
        QCOMPARE(rows().count(), 3);
        for (int row = 0; row < rows().count(); ++row)
            QCOMPARE(rows().group(row), BaseListModel::kInputGroup);
        form->Button3->click();
        QCOMPARE(rows().count(), 4);
        QCOMPARE(rows().cell(3, 0), QStringLiteral("49"));
    }

    void anchorsOnResize()
    {
        // resize() sets an absolute size, so the extra width the window opened with plays no part
        // here. The expected values are the 671 x 609 layout plus 100 or 50: Button2 moves from
        // 593 to 693, the list grows from 636 x 490 to 736 x 540.
        form->resize(671 + 100, 609 + 50);
        QCOMPARE(form->Button1->geometry(), QRect(20, 20, 63, 35));
        QCOMPARE(form->Button2->geometry(), QRect(693, 20, 63, 35)); // right edge
        QCOMPARE(form->ListView1->geometry(), QRect(20, 81, 736, 540)); // all four edges
        QCOMPARE(form->Label1->geometry(), QRect(20, 635, 103, 16)); // bottom-left
        QCOMPARE(form->Label2->geometry(), QRect(129, 635, 69, 16));
        QCOMPARE(form->Label3->geometry(), QRect(657, 635, 99, 16)); // bottom-right
        QCOMPARE(form->lblVersion->geometry(), QRect(204, 586, 433, 16)); // stretched, top kept
        // "Calculate" keeps its relative horizontal place: its centre moves with the width.
        const double before = (283 + 88 / 2.0) / 671;
        // centre().x() is a whole pixel, hence the tolerance: 0.005 of 771 is a little under 4
        // pixels. The exact centre would be 327 / 671 * 771, about 375.7.
        const double after = form->Button3->geometry().center().x() / double(771);
        QVERIFY2(std::abs(after - before) < 0.005, qPrintable(QString::number(after)));
        QCOMPARE(form->Button3->geometry().top(), 20);
    }

    void addWritesFormattedRowInInputGroup_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<double>("nicotine");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("grams");
        QTest::newRow("english half") << QLocale(QLocale::English) << 4.5 << "4.5" << "11.0";
        QTest::newRow("german half") << QLocale(QLocale::German, QLocale::Germany) << 4.5 << "4,5" << "11,0";
        QTest::newRow("german whole") << QLocale(QLocale::German, QLocale::Germany) << 12.0 << "12" << "11,0";
        // A third shows the limit of fifteen significant digits. Whole numbers carry no decimals,
        // as "12" above, while the weight keeps one.
        QTest::newRow("german third") << QLocale(QLocale::German, QLocale::Germany) << 1.0 / 3.0 << "0,333333333333333"
                                      << "11,0";
    }

    void addWritesFormattedRowInInputGroup()
    {
        QFETCH(QLocale, locale);
        QFETCH(double, nicotine);
        QFETCH(QString, shown);
        QFETCH(QString, grams);
        // Must come before Add(), which turns the numbers into text with the default locale of
        // that moment.
        QLocale::setDefault(locale);
        form->Add(base("Base A", 10, 70, 30, 0, 0, nicotine));
        QCOMPARE(rows().count(), 1);
        QCOMPARE(rowTexts(rows(), 0), (QStringList{"1", "Base A", "10", "70", "30", "0", "0", shown, grams}));
    }

    void emptyNameGivesEmptyCaption()
    {
        form->Add(base("", 5, 100, 0, 0, 0, 0));
        QCOMPARE(rows().caption(0), QString());
        QCOMPARE(nameColumnWidth(), 160);
    }

    void nameColumnFitting()
    {
        form->Add(base("Fifteen chars..", 10, 50, 50, 0, 0, 0)); // exactly 15
        QCOMPARE(nameColumnWidth(), 160);
        // Fitting starts past fifteen characters. Until then the column stays at its 160 pixels,
        // whatever the short names would need.
        QVERIFY(!form->ListView1->isNameColumnFitting());

        form->Add(base("Sixteen chars...", 10, 50, 50, 0, 0, 0));
        QVERIFY(form->ListView1->isNameColumnFitting());
        const int fitted = nameColumnWidth();
        QVERIFY2(fitted < 160, "sixteen characters of Tahoma are narrower than 160 pixels");

        // From now on every caption refits: a much longer one widens, and the column follows it.
        form->Add(base("A considerably longer name of a base bottle", 10, 50, 50, 0, 0, 0));
        const int wide = nameColumnWidth();
        QVERIFY(wide > fitted);

        // A hand resize holds until the next long caption.
        form->ListView1->header()->resizeSection(0, 300);
        form->Add(base("short", 10, 50, 50, 0, 0, 0));
        QCOMPARE(nameColumnWidth(), 300);
        // The column returns to the earlier width, not to that of this caption, because fitting
        // measures the rows already there as well and the long bottle name is still the widest.
        form->Add(base("another long caption", 10, 50, 50, 0, 0, 0));
        QCOMPARE(nameColumnWidth(), wide);

        // After Reset, the first row with a non-empty name fits the column to itself alone.
        form->Button2->click();
        // An empty name does not refit, so the column keeps its width from before Reset. "ab" then
        // shrinks it below 40 pixels, which shows that the removed captions no longer count.
        form->Add(base("", 1, 100, 0, 0, 0, 0));
        QCOMPARE(nameColumnWidth(), wide);
        form->Add(base("ab", 1, 100, 0, 0, 0, 0));
        QVERIFY(nameColumnWidth() < 40);

        // The result row's caption refits as well.
        form->Button3->click();
        QVERIFY(nameColumnWidth() > 100);
    }

    void resetEmptiesBothGroups()
    {
        form->Add(base("A", 10, 50, 50, 0, 0, 0));
        form->Add(base("B", 10, 50, 50, 0, 0, 0));
        form->Button3->click();
        QCOMPARE(rows().count(), 3);
        form->Button2->click();
        QCOMPARE(rows().count(), 0);
        // count() is the flat total; this asks the tree for each group in turn, so both ways of
        // reading the model have to be empty.
        for (int group = 0; group < 2; ++group)
            QCOMPARE(rows().rowCount(rows().index(group, 0)), 0);
    }

    void calculateTwoBases()
    {
        form->Add(base("A", 10, 50, 50, 0, 0, 0));
        form->Add(base("B", 20, 30, 70, 0, 0, 6));
        form->Button3->click();
        QVERIFY(desktop->messages.empty());
        QCOMPARE(rows().count(), 3);
        // PG is (10 * 50 + 20 * 30) / 30 = 36.67, shown as 37; VG is (10 * 50 + 20 * 70) / 30 =
        // 63.33, shown as 63; nicotine is 20 * 6 / 30 = 4. The shares are weighted by volume, not
        // averaged per base.
        QCOMPARE(rowTexts(rows(), 2), (QStringList{"0", "RESULTING eLIQUID BASE", "30", "37", "63", "0", "0", "4", "35.3"}));
        // Calculate leaves the bases it mixed in LiquidArray, in list order and without the
        // result.
        QCOMPARE(form->LiquidArray.size(), std::size_t{2});
        QCOMPARE(QString::fromStdString(form->LiquidArray[1].Title), QStringLiteral("B"));
        // Shown in the "Result" group, which the view puts above "Input".
        const QModelIndex resultGroup = rows().index(0, 0);
        QCOMPARE(rows().rowCount(resultGroup), 1);
        QCOMPARE(rows().index(0, 0, resultGroup).data().toString(), QStringLiteral("RESULTING eLIQUID BASE"));
        // Flat numbering and screen order differ: the result is flat row 2, the last, yet it is
        // drawn above the first input because its group is the first in the tree.
        QVERIFY(form->ListView1->visualRect(rows().index(0, 0, resultGroup)).top()
                < form->ListView1->visualRect(rows().index(0, 0, rows().index(1, 0))).top());
    }

    // The three bases a mixer pours together, weighed for the scale: 34.4, 25.2 and 11.5 g, and
    // what they weigh together; the shares of the result exact in its tool tips.
    void weightsForTheScale()
    {
        form->Add(base("30 ml 50/50 at 3 mg", 30, 50, 50, 0, 0, 3));
        form->Add(base("20 ml VG", 20, 0, 100, 0, 0, 0));
        form->Add(base("10 ml 50/50 at 20 mg", 10, 50, 50, 0, 0, 20));
        form->Button3->click();
        QCOMPARE(rows().count(), 4);
        // Cell 6 is the weight and sits in column 7, whose header is checked below. headerData()
        // counts columns, while cell() and toolTip() count cells.
        QCOMPARE(rows().cell(0, 6), QStringLiteral("34.4"));
        QCOMPARE(rows().cell(1, 6), QStringLiteral("25.2"));
        QCOMPARE(rows().cell(2, 6), QStringLiteral("11.5"));
        QCOMPARE(rows().cell(3, 6), QStringLiteral("71.1"));
        QCOMPARE(rows().headerData(7, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("g"));
        // 30 ml 50/50, 20 ml VG, 10 ml 50/50: PG 33.33 %, VG 66.67 %; nicotine (90 + 200) / 60 mg/ml.
        QCOMPARE(rows().cell(3, 1), QStringLiteral("33"));
        QCOMPARE(rows().toolTip(3, 1), QStringLiteral("33.33 %"));
        QCOMPARE(rows().toolTip(3, 2), QStringLiteral("66.67 %"));
        QCOMPARE(rows().toolTip(3, 5), QStringLiteral("4.83 mg/ml"));
        QVERIFY(rows().toolTip(0, 1).isEmpty()); // the inputs show what was typed
    }

    // The weights column shows a large batch's weights whole, and in view beside the names at
    // the window's default size; a weight longer than it was opened for widens it, and removing
    // that base again changes no width.
    void weightsOfLargeBatchesAreUnclipped()
    {
        BaseListView* list = form->ListView1;
        const QHeaderView* header = list->header();
        const auto widths = [&] {
            QList<int> all;
            for (int column = 0; column < BaseListModel::kColumnCount; ++column)
                all << header->sectionSize(column);
            return all;
        };
        const auto unclipped = [&] {
            const auto* view = static_cast<const QAbstractItemView*>(list);
            // The call goes through QAbstractItemView because QTreeView redeclares
            // sizeHintForColumn() as protected. It is virtual, so the tree's own measurement is
            // still the one used.
            return view->sizeHintForColumn(7) <= header->sectionSize(7);
        };
        const QList<int> opened = widths();
        form->Add(base("6 l VG", 6000, 0, 100, 0, 0, 0));
        form->Add(base("4 l at 3 mg", 4000, 50, 50, 0, 0, 3));
        form->Button3->click();
        QCOMPARE(rows().count(), 3);
        QCOMPARE(rows().cell(0, 6), QStringLiteral("7566.0")); // 6000 ml at 1.261 g/ml
        QCOMPARE(rows().cell(2, 6).size(), 7); // some 12 kg: "12xxx.x"
        QVERIFY2(unclipped(), qPrintable(rows().cell(2, 6)));
        // Covers the name column too: the long caption of the result row must not change its width
        // here, as both inputs have short names.
        QCOMPARE(widths(), opened);
        QCOMPARE(list->horizontalScrollBar()->value(), 0);
        const int right = header->sectionViewportPosition(7) + header->sectionSize(7);
        QVERIFY2(right <= list->viewport()->width(),
                 qPrintable(QStringLiteral("the g column ends at %1 of %2").arg(right).arg(list->viewport()->width())));

        // The add removes the result, so the new base becomes flat row 2 and also row 2 of the
        // input group. Its weight, 2000000 * 1.261 g, needs nine characters where the earlier ones
        // needed at most seven.
        form->Add(base("2000 l VG", 2000000, 0, 100, 0, 0, 0));
        QCOMPARE(rows().cell(2, 6), QStringLiteral("2522000.0"));
        QVERIFY(unclipped());
        QVERIFY(header->sectionSize(7) > opened[7]);
        const QList<int> widened = widths();
        list->setFocus();
        // The view needs a tree index: the third child of the input group. A flat row number would
        // not address it.
        list->setCurrentIndex(rows().index(2, 0, rows().index(BaseListModel::kInputGroup, 0)));
        QTest::keyClick(list, Qt::Key_Delete);
        QCOMPARE(rows().count(), 2);
        QCOMPARE(widths(), widened);
    }

    // Delete, or "Remove" from the context menu, takes the selected base out, and the result
    // with it, as Calculate would; Reset is still the way to empty the list.
    void removeOneBase_data()
    {
        QTest::addColumn<bool>("byMenu");
        QTest::newRow("Delete") << false;
        QTest::newRow("context menu") << true;
    }

    void removeOneBase()
    {
        QFETCH(bool, byMenu);
        form->Add(base("A", 10, 50, 50, 0, 0, 0));
        form->Add(base("B", 10, 0, 100, 0, 0, 0));
        form->Add(base("C", 10, 100, 0, 0, 0, 0));
        form->Button3->click();
        QCOMPARE(rows().count(), 4);
        BaseListView* list = form->ListView1;
        const QModelIndex b = rows().index(1, 0, rows().index(BaseListModel::kInputGroup, 0));
        // Both ways start from the same four rows, A, B, C and the result, and must leave just A
        // and C, so the checks after this branch are shared.
        if (byMenu) {
            const QRect cell = list->visualRect(b);
            QContextMenuEvent click(QContextMenuEvent::Mouse, cell.center(), list->viewport()->mapToGlobal(cell.center()));
            // The event goes to the viewport because visualRect() is in viewport coordinates.
            // sendEvent() returns only when the handler is done, so the menu must open without
            // blocking, as it does with popup(); with exec() the test would hang here.
            QApplication::sendEvent(list->viewport(), &click);
            auto* menu = list->findChild<QMenu*>(QStringLiteral("baseMenu"));
            QVERIFY(menu && menu->isVisible());
            QCOMPARE(menu->actions().size(), 1);
            QCOMPARE(menu->actions()[0]->text(), QStringLiteral("Remove"));
            menu->actions()[0]->trigger();
            // Triggering the action from code does not close the menu, so it is hidden by hand
            // before the list is used again.
            menu->hide();
        } else {
            list->setFocus();
            list->setCurrentIndex(b);
            QTest::keyClick(list, Qt::Key_Delete);
        }
        QCOMPARE(rows().count(), 2);
        QCOMPARE(rows().caption(0), QStringLiteral("A"));
        QCOMPARE(rows().caption(1), QStringLiteral("C"));
        QCOMPARE(rows().group(0), BaseListModel::kInputGroup);
        QCOMPARE(rows().group(1), BaseListModel::kInputGroup);
        QVERIFY(desktop->messages.empty());

        // Neither a group line nor an empty list has anything to remove.
        list->setCurrentIndex(rows().index(BaseListModel::kInputGroup, 0));
        QTest::keyClick(list, Qt::Key_Delete);
        QCOMPARE(rows().count(), 2);
        // A and C are still two bases, so Calculate gives a result again, and with it a row to try
        // Delete on.
        form->Button3->click();
        QCOMPARE(rows().count(), 3);
        list->setCurrentIndex(rows().index(0, 0, rows().index(BaseListModel::kResultGroup, 0)));
        QTest::keyClick(list, Qt::Key_Delete);
        QCOMPARE(rows().count(), 3); // the result is no base of its own
    }

    // What a screen reader hears, asked of Qt's accessibility interface.
    void screenReadersHearNames()
    {
        const auto name = [](QObject* object) {
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
            return accessible != nullptr ? accessible->text(QAccessible::Name) : QStringLiteral("<none>");
        };
        QCOMPARE(name(form->ListView1), QStringLiteral("Bases"));
        QCOMPARE(name(form->Button1), QStringLiteral("Add"));
        QCOMPARE(name(form->Button2), QStringLiteral("Reset"));
        QCOMPARE(name(form->Button3), QStringLiteral("Calculate"));
        QCOMPARE(name(form->Label2), QStringLiteral("home.example"));
        QCOMPARE(name(form->Label3), QStringLiteral("Help and Support"));

        // Every cell of the list says something, the group lines their header and subtitle.
        form->Add(base("A", 10, 50, 50, 0, 0, 0));
        form->Add(base("B", 10, 0, 100, 0, 0, 0));
        form->Button3->click();
        QCoreApplication::processEvents(); // the view lays its lines out when it gets to it
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(form->ListView1);
        QAccessibleTableInterface* table = list->tableInterface();
        QVERIFY(table != nullptr);
        // The accessible table follows the screen, not the flat numbering, and counts group lines
        // as rows: 0 is Result, 1 its row, 2 Input, 3 and 4 the bases.
        QCOMPARE(table->rowCount(), 5); // Result, its row, Input, two rows
        QStringList groupLines;
        for (int row = 0; row < table->rowCount(); ++row) {
            for (int column = 0; column < table->columnCount(); ++column) {
                QAccessibleInterface* cell = table->cellAt(row, column);
                // The message names the cell, as a failure inside two loops would otherwise not
                // tell which one was silent. Group lines are checked in each column as well, not
                // just in the first.
                QVERIFY2(cell != nullptr && !cell->text(QAccessible::Name).isEmpty(),
                         qPrintable(QStringLiteral("row %1, column %2").arg(row).arg(column)));
                if (column == 0 && (row == 0 || row == 2))
                    groupLines << cell->text(QAccessible::Name);
            }
        }
        QCOMPARE(groupLines, (QStringList{"Result: Resulting eLiquid Base",
                                          "Input: Add all ingredients of your eLiquid Base here"}));

        // The result's exact shares reach a screen reader as well as the mouse.
        QAccessibleInterface* share = table->cellAt(1, 2); // the result's PG
        QVERIFY(share != nullptr);
        QCOMPARE(share->text(QAccessible::Name), QStringLiteral("25"));
        QCOMPARE(share->text(QAccessible::Description), QStringLiteral("25.00 %"));
        QCOMPARE(table->cellAt(1, 6)->text(QAccessible::Description), QStringLiteral("0.00 mg/ml"));

        // The window is a frame named by its title; the links are links a reader can press.
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(form.get());
        QCOMPARE(window->role(), QAccessible::Window);
        QCOMPARE(window->text(QAccessible::Name), form->windowTitle());
        QAccessibleInterface* link = QAccessible::queryAccessibleInterface(form->Label3);
        QCOMPARE(link->role(), QAccessible::Link);
        QVERIFY(link->actionInterface() != nullptr);
        link->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(desktop->opened, (QStringList{"https://home.example/help"}));
    }

    void calculateGermanNicotine()
    {
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        form->Add(base("A", 2, 50, 50, 0, 0, 0));
        form->Add(base("B", 1, 50, 50, 0, 0, 10));
        form->Button3->click();
        // 1 ml at 10 mg/ml in 3 ml gives 10 / 3, written with fifteen significant digits and the
        // German comma. The inputs were written and are read back under the same locale, so they
        // convert.
        QCOMPARE(rows().cell(2, 5), QStringLiteral("3,33333333333333"));
    }

    void calculatingTwiceKeepsOneResultAtTheEnd()
    {
        form->Add(base("A", 10, 25, 75, 0, 0, 0));
        form->Add(base("B", 10, 0, 100, 0, 0, 0));
        form->Button3->click();
        form->Button3->click();
        QCOMPARE(rows().count(), 3);
        QCOMPARE(rows().group(0), 1);
        QCOMPARE(rows().group(1), 1);
        // The volume proves that the first result was not mixed in: it would read 40 instead of
        // 20. PG is 12.5 and VG 87.5, shown as 12 and 88, so halves go to the even number and the
        // two still add up to 100.
        QCOMPARE(rowTexts(rows(), 2), (QStringList{"0", "RESULTING eLIQUID BASE", "20", "12", "88", "0", "0", "0", "24.7"}));

        // A base added after a calculation is mixed in the next one, and the old result goes.
        form->Add(base("C", 20, 100, 0, 0, 0, 0));
        form->Button3->click();
        QCOMPARE(rows().count(), 4);
        // With C, PG is (250 + 2000) / 40 = 56.25 and VG is 1750 / 40 = 43.75.
        QCOMPARE(rowTexts(rows(), 3), (QStringList{"0", "RESULTING eLIQUID BASE", "40", "56", "44", "0", "0", "0", "45.4"}));
        QCOMPARE(rows().caption(2), QStringLiteral("C"));
    }

    void fewerThanTwoRows()
    {
        form->Button3->click();
        form->Add(base("A", 10, 50, 50, 0, 0, 0));
        form->Button3->click();
        // The message is expected twice, once for the empty list and once for a single base;
        // neither click adds a row.
        QCOMPARE(desktop->texts(), QStringList(2, "You have to add at least TWO different bases for mixing together."));
        QCOMPARE(desktop->messages.front().kind, MessageKind::Plain);
        QCOMPARE(rows().count(), 1);
    }

    void cellWrittenBeforeLocaleChangeNoLongerConverts()
    {
        form->Add(base("A", 10, 50, 50, 0, 0, 4.5));
        form->Add(base("B", 10, 50, 50, 0, 0, 0));
        form->Button3->click();
        QCOMPARE(rows().count(), 3);
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        form->Button3->click();
        // Calculate reads the numbers back from the cell text with the current locale. "4.5" was
        // written in English and is refused under German rules, while whole numbers such as "10"
        // read the same in both. One message is expected, not one per row.
        QCOMPARE(desktop->texts(), QStringList{"'4.5' ist kein gültiger Gleitkommawert"});
        // The old result was already removed and no new one is added.
        QCOMPARE(rows().count(), 2);
        QCOMPARE(rows().group(0), 1);
        QCOMPARE(rows().group(1), 1);
    }

    void totalPastInt32IsRefused()
    {
        // Each size fits a 32-bit integer by itself; the sum, 2147483648, is one past the maximum.
        // The message names the limit and no result row is added.
        form->Add(base("A", 2147483647, 50, 50, 0, 0, 0));
        form->Add(base("B", 1, 50, 50, 0, 0, 0));
        form->Button3->click();
        QCOMPARE(desktop->messages.size(), std::size_t{1});
        QVERIFY(desktop->messages[0].text.contains("2147483647"));
        QCOMPARE(rows().count(), 2);
    }

    void editingACaption()
    {
        form->Add(base("A", 10, 50, 50, 0, 0, 0));
        form->Add(base("B", 10, 50, 50, 0, 0, 0));
        const QModelIndex first = rows().index(0, 0, rows().index(1, 0));
        QVERIFY(rows().flags(first) & Qt::ItemIsEditable);
        // Only the caption of an input row may be edited; here its size cell is shown not to be. A
        // changed caption must then reach the calculation, because Calculate takes the titles from
        // the list and not from what Add() was given.
        QVERIFY(!(rows().flags(rows().index(0, 1, rows().index(1, 0))) & Qt::ItemIsEditable));
        QVERIFY(rows().setData(first, QStringLiteral("Renamed"), Qt::EditRole));
        QCOMPARE(rows().caption(0), QStringLiteral("Renamed"));
        QCOMPARE(form->ListView1->editTriggers(), QAbstractItemView::SelectedClicked);
        form->Button3->click();
        QCOMPARE(QString::fromStdString(form->LiquidArray[0].Title), QStringLiteral("Renamed"));
    }

    void linkLabelsOpenTheirPages()
    {
        // The mouse counterpart of linksFromTheKeyboard(): one click opens one page, in the order
        // of the clicks.
        QTest::mouseClick(form->Label2, Qt::LeftButton);
        QTest::mouseClick(form->Label3, Qt::LeftButton);
        QCOMPARE(desktop->opened, (QStringList{"https://home.example/", "https://home.example/help"}));
        QCOMPARE(form->Label2->cursor().shape(), Qt::PointingHandCursor);
        QVERIFY(form->Label2->font().underline());
        QVERIFY(form->Label3->font().underline());
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc output is included below
// because a class with Q_OBJECT is defined in a .cpp; without it the slots would not be found and
// linking would fail.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
