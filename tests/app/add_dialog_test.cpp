/*
 * Drives the add dialog with key and mouse events, from the main window's "Add" to the row that
 * arrives in its list. Every test starts with fresh windows and a desktop whose recorded messages
 * it can compare. The dialog is modal and blocks its caller, so a test hands over its steps to run
 * inside the dialog's event loop and keeps what it saw for comparison after the dialog has closed.
 */
#include "app/main_window.h"
#include "calculator/add_base_dialog.h"
#include "tests/support/recording_desktop.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using namespace mixtrel::app;
using namespace mixtrel::calculator;
using namespace mixtrel::platform;

namespace {

const QString kSumMessage = QStringLiteral(
    "PG + VG + PEG400 + H2O percentage together must bee 100 percent,\nthat is:\n\nPG + VG + PEG + H2O = 100%");
const QString kSizeMessage = QStringLiteral("Size in ml is missing!");

} // namespace

class AddDialogTest : public QObject {
    Q_OBJECT

    std::unique_ptr<RecordingDesktop> desktop;
    // The windows are handed the desktop, and form2 is handed form1, so the members stand in the
    // order in which they are made; destruction runs the other way.
    std::unique_ptr<TForm1> form1;
    std::unique_ptr<TForm2> form2;

    // Presses "Add" on the main window and runs the steps while the modal dialog is open. The
    // steps must end the dialog; if they do not, the dialog is cancelled and the test fails.
    void withDialog(const std::function<void(TForm2&)>& steps)
    {
        // Set once the dialog is on screen and the steps begin. A test whose checks all sit in its
        // steps would otherwise pass without having run them.
        bool ran = false;
        bool leftOpen = false;
        // Queued before the click, because Button1Click returns only when the dialog has closed;
        // the timer fires in the dialog's own event loop.
        QTimer::singleShot(0, this, [&] {
            QVERIFY(QTest::qWaitForWindowExposed(form2.get()));
            ran = true;
            steps(*form2);
            // An open dialog would keep Button1Click from returning and the test would hang. It is
            // closed here, and the failure is reported after the call has returned.
            if (form2->isVisible()) {
                leftOpen = true;
                form2->reject();
            }
        });
        form1->Button1Click();
        QVERIFY(ran);
        QVERIFY2(!leftOpen, "the steps left the dialog open");
    }

    // Adds to what the field holds rather than replacing it, one key event per character, so the
    // field must be empty beforehand. Empty text sends no keys.
    static void type(QLineEdit* edit, const QString& text)
    {
        edit->setFocus();
        QTest::keyClicks(edit, text);
    }

    BaseListModel& rows() { return form1->ListView1->rows(); }

private slots:
    void init()
    {
        // The default locale belongs to the whole process and okCheck changes it, so each test
        // sets it back first.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        desktop = std::make_unique<RecordingDesktop>();
        form1 = std::make_unique<TForm1>(*desktop, Form1Settings{});
        form2 = std::make_unique<TForm2>(*desktop, form1.get());
        form1->setAddDialog(form2.get());
        form1->show();
        QVERIFY(QTest::qWaitForWindowExposed(form1.get()));
        // Whatever was reported while the windows came up does not count; the tests compare the
        // complete list.
        desktop->messages.clear();
    }

    void cleanup()
    {
        form2.reset();
        form1.reset();
        desktop.reset();
    }

    void layout()
    {
        TForm2& d = *form2;
        QCOMPARE(d.windowTitle(), QStringLiteral("Add"));
        QCOMPARE(d.size(), QSize(562, 337));
        QCOMPARE(d.minimumSize(), d.maximumSize());
        QVERIFY(d.windowFlags().testFlag(Qt::Tool));
        QVERIFY(!d.isVisible());
        const std::pair<QWidget*, QRect> places[] = {
            {d.Edit1, {189, 24, 344, 24}}, {d.Edit2, {189, 65, 88, 24}},   {d.Edit3, {189, 93, 88, 24}},
            {d.Edit4, {189, 123, 88, 24}}, {d.Edit7, {189, 153, 88, 24}},  {d.Edit5, {189, 198, 88, 24}},
            {d.Edit6, {189, 226, 88, 24}}, {d.Button1, {34, 277, 63, 42}}, {d.Button2, {470, 277, 63, 42}},
        };
        for (const auto& [control, geometry] : places)
            QCOMPARE(control->geometry(), geometry);
        const std::tuple<QLabel*, QString, QPoint> labels[] = {
            {d.Label1, "Name:", {34, 27}},
            {d.Label2, "PG:", {34, 67}},
            {d.Label3, "VG:", {34, 95}},
            {d.Label4, "PEG 400:", {34, 123}},
            {d.Label10, "H2O:", {34, 153}},
            {d.Label5, "Amount in ml:", {34, 200}},
            {d.Label6, "mg Nikotin / ml:", {34, 228}},
            {d.Label7, "%", {282, 67}},
            {d.Label8, "%", {282, 95}},
            {d.Label9, "%", {282, 123}},
            {d.Label11, "%", {282, 153}},
        };
        for (const auto& [label, text, position] : labels) {
            QCOMPARE(label->text(), text);
            QCOMPARE(label->pos(), position);
        }
        QCOMPARE(d.Button1->text(), QStringLiteral("OK"));
        QCOMPARE(d.Button2->text(), QStringLiteral("Cancel"));
        // A push button in a dialog is autoDefault unless told otherwise, and Enter would then
        // press it; enterAndEscapeDoNothing depends on both being off.
        QVERIFY(!d.Button1->isDefault() && !d.Button1->autoDefault());
        QVERIFY(!d.Button2->isDefault() && !d.Button2->autoDefault());

        // The order follows the places on the dialog and not the numbers: Edit7 stands at 153,
        // between Edit4 at 123 and Edit5 at 198, and Tab has to reach it there.
        QWidget* const order[] = {d.Edit1, d.Edit2, d.Edit3, d.Edit4, d.Edit7, d.Edit5, d.Edit6, d.Button1, d.Button2};
        // Steps over widgets that take no focus, such as labels. The focus chain is a ring, so the
        // search ends at the starting control at the latest.
        const auto nextFocusable = [](QWidget* w) {
            do
                w = w->nextInFocusChain();
            while (w->focusPolicy() == Qt::NoFocus);
            return w;
        };
        for (std::size_t i = 1; i < std::size(order); ++i)
            QCOMPARE(nextFocusable(order[i - 1]), order[i]);
    }

    // Each field of the dialog is named for a screen reader as its label reads, as Qt's
    // accessibility interface reports it.
    void fieldsHaveAccessibleNames()
    {
        withDialog([](TForm2& d) {
            // Each percentage name joins the label on the left, without its colon, to the sign on
            // the right: "PG:" and "%" give "PG %".
            const std::pair<QWidget*, const char*> fields[] = {
                {d.Edit1, "Name"},  {d.Edit2, "PG %"},         {d.Edit3, "VG %"},
                {d.Edit4, "PEG 400 %"}, {d.Edit7, "H2O %"},   {d.Edit5, "Amount in ml"},
                {d.Edit6, "mg Nikotin / ml"}, {d.Button1, "OK"}, {d.Button2, "Cancel"},
            };
            for (const auto& [field, expected] : fields) {
                QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(field);
                // A failed check leaves only this lambda, before Cancel is pressed; withDialog
                // then closes the dialog.
                QVERIFY(accessible != nullptr);
                QCOMPARE(accessible->text(QAccessible::Name), QString::fromUtf8(expected));
            }
            QTest::mouseClick(d.Button2, Qt::LeftButton);
        });
    }

    void okCheck_data()
    {
        QTest::addColumn<QStringList>("fields"); // name, PG, VG, PEG 400, H2O, amount, nicotine
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<bool>("stillOpen");
        QTest::addColumn<QStringList>("row"); // caption and cells (the weight last) of the added row; empty for none

        const QLocale english(QLocale::English, QLocale::UnitedStates);
        const QLocale german(QLocale::German, QLocale::Germany);
        const QStringList none;
        // Empty numbers count as 0, so both the sum and the amount are 0 and both messages appear,
        // the sum first.
        QTest::newRow("all numbers empty") << QStringList{"Base", "", "", "", "", "", ""} << english
                                           << QStringList{kSumMessage, kSizeMessage} << true << none;
        // The row puts the amount first: 70, 30 and amount 10 come out as 10, 70, 30, with 0 for
        // each number left empty and the weight at the end.
        QTest::newRow("pg 70 vg 30 amount 10") << QStringList{"Base", "70", "30", "", "", "10", ""} << english << none
                                               << false << QStringList{"Base", "10", "70", "30", "0", "0", "0", "11.0"};
        // The sum is what counts: 120 - 20 = 100 passes, though neither share lies between 0 and
        // 100.
        QTest::newRow("negative percentages") << QStringList{"Odd", "120", "-20", "", "", "5", "3"} << english << none
                                              << false << QStringList{"Odd", "5", "120", "-20", "0", "0", "3", "5.0"};
        QTest::newRow("all four kinds") << QStringList{"Mix", "40", "40", "10", "10", "7", "1.5"} << english << none
                                        << false << QStringList{"Mix", "7", "40", "40", "10", "10", "1.5", "7.9"};
        // Two fields are bad but one message is expected, since the first failed conversion ends
        // the check. Percentages are whole numbers in both locales, as the next row shows with a
        // comma.
        QTest::newRow("decimal point percentage")
            << QStringList{"B", "50.5", "49.5", "", "", "10", ""} << english
            << QStringList{"'50.5' ist kein gültiger Integerwert"} << true << none;
        QTest::newRow("decimal comma percentage")
            << QStringList{"B", "50,5", "49,5", "", "", "10", ""} << german
            << QStringList{"'50,5' ist kein gültiger Integerwert"} << true << none;
        // The amount is converted before H2O, so "abc" is reported and "x" is never reached.
        QTest::newRow("bad H2O converts last") << QStringList{"B", "50", "50", "", "x", "abc", ""} << english
                                               << QStringList{"'abc' ist kein gültiger Integerwert"} << true << none;
        QTest::newRow("amount zero") << QStringList{"B", "100", "", "", "", "0", ""} << english
                                     << QStringList{kSizeMessage} << true << none;
        QTest::newRow("amount negative") << QStringList{"B", "100", "", "", "", "-3", ""} << english
                                         << QStringList{kSizeMessage} << true << none;
        QTest::newRow("sum wrong amount fine")
            << QStringList{"B", "60", "30", "", "", "10", ""} << english << QStringList{kSumMessage} << true << none;
        // Here a message comes and the dialog closes all the same: sum and amount pass, the
        // nicotine conversion fails, and no row is added.
        QTest::newRow("nicotine letters") << QStringList{"B", "100", "", "", "", "10", "abc"} << english
                                          << QStringList{"'abc' ist kein gültiger Gleitkommawert"} << false << none;
        QTest::newRow("spaces around") << QStringList{"  Spaced Base  ", " 70 ", "30  ", " ", "", " 10 ", " 4.5 "}
                                       << english << none << false
                                       << QStringList{"Spaced Base", "10", "70", "30", "0", "0", "4.5", "11.0"};
        // A leading $ or 0x marks base sixteen: $32 is 3 * 16 + 2 = 50 and $A is 10.
        QTest::newRow("hexadecimal") << QStringList{"Hex", "$32", "0x32", "", "", "$A", ""} << english << none << false
                                     << QStringList{"Hex", "10", "50", "50", "0", "0", "0", "11.5"};
        // The comma is accepted and shown in this locale, and the weight is written with one too;
        // the next row shows that a point is refused.
        QTest::newRow("german nicotine") << QStringList{"B", "100", "", "", "", "10", "4,5"} << german << none << false
                                         << QStringList{"B", "10", "100", "0", "0", "0", "4,5", "10,4"};
        QTest::newRow("point nicotine in german locale")
            << QStringList{"B", "100", "", "", "", "10", "4.5"} << german
            << QStringList{"'4.5' ist kein gültiger Gleitkommawert"} << false << none;
    }

    void okCheck()
    {
        QFETCH(QStringList, fields);
        QFETCH(QLocale, locale);
        QFETCH(QStringList, messages);
        QFETCH(bool, stillOpen);
        QFETCH(QStringList, row);
        // Set after init has built the windows, so the German rows pass only if the program looks
        // up the default locale while it works.
        QLocale::setDefault(locale);

        bool openAfterOk = false;
        QStringList fieldsAfterOk;
        withDialog([&](TForm2& d) {
            // Same order as the fields column, which is the tab order: H2O in Edit7 comes before
            // the amount in Edit5.
            QLineEdit* const edits[] = {d.Edit1, d.Edit2, d.Edit3, d.Edit4, d.Edit7, d.Edit5, d.Edit6};
            for (int i = 0; i < fields.size(); ++i)
                type(edits[i], fields[i]);
            QTest::mouseClick(d.Button1, Qt::LeftButton);
            openAfterOk = d.isVisible();
            for (QLineEdit* e : edits)
                fieldsAfterOk << e->text();
            if (openAfterOk)
                QTest::mouseClick(d.Button2, Qt::LeftButton);
        });
        // Compared out here because a failed check inside the steps would leave only the lambda
        // and let the test go on.
        QCOMPARE(desktop->texts(), messages);
        for (const Message& m : desktop->messages)
            QCOMPARE(m.kind, MessageKind::Plain);
        QCOMPARE(openAfterOk, stillOpen);
        if (row.isEmpty()) {
            QCOMPARE(rows().count(), 0);
        } else {
            QCOMPARE(rows().count(), 1);
            QStringList shown{rows().caption(0)};
            for (int cell = 0; cell < BaseListModel::kCellCount; ++cell)
                shown << rows().cell(0, cell);
            QCOMPARE(shown, row);
        }
        // OK writes 0 into the empty number fields, and they stay so when the input is then
        // refused.
        if (QTest::currentDataTag() == QByteArray("all numbers empty"))
            QCOMPARE(fieldsAfterOk, (QStringList{"Base", "0", "0", "0", "0", "0", "0"}));
        if (QTest::currentDataTag() == QByteArray("nicotine letters")) // fields left as they were
            QCOMPARE(form2->Edit6->text(), QStringLiteral("abc"));
        if (!row.isEmpty()) // emptied after a successful add
            QCOMPARE(form2->Edit1->text(), QString());
    }

    void cancelAndFrameCloseAddNothing()
    {
        for (const bool throughFrame : {false, true}) {
            withDialog([&](TForm2& d) {
                type(d.Edit1, QStringLiteral("Cancelled"));
                type(d.Edit2, QStringLiteral("100"));
                type(d.Edit5, QStringLiteral("10"));
                if (throughFrame)
                    d.close();
                else
                    QTest::mouseClick(d.Button2, Qt::LeftButton);
            });
        }
        QCOMPARE(rows().count(), 0);
        QVERIFY(desktop->messages.empty());
        // The next "Add" starts empty.
        QStringList texts;
        withDialog([&](TForm2& d) {
            for (QLineEdit* e : {d.Edit1, d.Edit2, d.Edit3, d.Edit4, d.Edit5, d.Edit6, d.Edit7})
                texts << e->text();
            d.reject();
        });
        QCOMPARE(texts, QStringList(7, QString()));
    }

    void enterAndEscapeDoNothing()
    {
        bool openAfterKeys = false;
        withDialog([&](TForm2& d) {
            // Valid input, so that an Enter taken as OK would add a row and be noticed.
            type(d.Edit1, QStringLiteral("Keys"));
            type(d.Edit2, QStringLiteral("100"));
            type(d.Edit5, QStringLiteral("10"));
            // Return and the keypad's Enter are different keys to Qt. Escape would reject an
            // ordinary QDialog.
            QTest::keyClick(d.Edit5, Qt::Key_Return);
            QTest::keyClick(d.Edit5, Qt::Key_Enter);
            QTest::keyClick(d.Edit5, Qt::Key_Escape);
            d.Button1->setFocus();
            QTest::keyClick(d.Button1, Qt::Key_Return);
            openAfterKeys = d.isVisible();
            QTest::mouseClick(d.Button2, Qt::LeftButton);
        });
        QVERIFY(openAfterKeys);
        QCOMPARE(rows().count(), 0);
        QVERIFY(desktop->messages.empty());
    }

    // A real message box takes the activation away; when it closes, the window manager activates
    // the dialog again (the offscreen platform has none, so the test does that part), and the
    // caret goes back to the Name field each time.
    void caretReturnsToNameAfterEachMessage()
    {
        QList<QWidget*> focusAfterMessages;
        desktop->onMessage = [&](const Message& message) {
            // Moves the focus away from Name, so that finding it there again later is the dialog's
            // doing.
            form2->Edit6->setFocus();
            // Started before the box is shown, because the box runs an event loop of its own; the
            // timer fires in that loop and closes it.
            QTimer::singleShot(50, [] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                    box->accept();
            });
            showMessageBox(message);
            form2->activateWindow();
            QTRY_COMPARE(QApplication::activeWindow(), form2.get());
            focusAfterMessages << QApplication::focusWidget();
        };
        withDialog([&](TForm2& d) {
            QTRY_COMPARE(QApplication::focusWidget(), d.Edit1);
            QTest::mouseClick(d.Button1, Qt::LeftButton);
            QTest::mouseClick(d.Button2, Qt::LeftButton);
        });
        QCOMPARE(desktop->texts(), (QStringList{kSumMessage, kSizeMessage}));
        QCOMPARE(focusAfterMessages, (QList<QWidget*>{form2->Edit1, form2->Edit1}));
    }

    void firstShowingIsCentredOverTheMainWindowLaterOnesKeepThePlace()
    {
        QPoint firstCentre;
        withDialog([&](TForm2& d) {
            firstCentre = d.frameGeometry().center();
            d.move(d.pos() + QPoint(40, 30));
            d.reject();
        });
        // The horizontal and vertical distances together may come to 40 pixels, so the dialog need
        // not be centred to the pixel.
        QVERIFY((firstCentre - form1->frameGeometry().center()).manhattanLength() <= 40);
        QPoint secondPosition;
        const QPoint moved = form2->pos();
        withDialog([&](TForm2& d) {
            secondPosition = d.pos();
            d.reject();
        });
        QCOMPARE(secondPosition, moved);
    }

    void firstShowingStaysOnTheDesktop()
    {
        // A dialog simply centred over a main window this far up and left could start outside the
        // screen; its left and top edges have to be brought back in.
        form1->move(-900, -900);
        withDialog([](TForm2& d) { d.reject(); });
        const QRect desktopArea = form2->screen()->availableGeometry();
        QVERIFY(form2->pos().x() >= desktopArea.left());
        QVERIFY(form2->pos().y() >= desktopArea.top());
    }
};

QTEST_MAIN(AddDialogTest)
#include "add_dialog_test.moc"
