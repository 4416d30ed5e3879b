// "What to pour..." the whole way through the windows: bottles in the list, a target typed into
// the dialog, the plan read from its table and the clipboard, an impossible target explained, and
// the dialog used with the keyboard and a screen reader.

#include "app/main_window.h"
#include "calculator/add_base_dialog.h"
#include "calculator/mixing.h"
#include "calculator/pour_plan_dialog.h"
#include "tests/support/recording_desktop.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleTableInterface>
#include <QApplication>
#include <QClipboard>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <random>

using namespace mixtrel::app;
using namespace mixtrel::calculator;

namespace {

const Form1Settings kSettings{.homeUrl = {}, .helpUrl = {}, .copyright = {}, .webAddressText = {}, .checkUrl = {},
                              .downloadUrl = {}, .installerPublisher = {}, .trustStore = {}, .updateTimeouts = {}};

// The two zeros sit between vg and nicotine in the struct's field order, so pg and vg have to make
// up the full 100 % between them.
TLiquidBase bottle(const char* name, int ml, double pg, double vg, double nicotine)
{
    return TLiquidBase{name, ml, pg, vg, 0, 0, nicotine};
}

// One decimal, as the table shows grams.
QString grams(const TLiquidBase& base, int tenths)
{
    // Size takes whole numbers, so tenths of a millilitre go in as if they were millilitres and
    // the weight is divided by ten: 10.5 ml is weighed as 105 ml. This holds as long as weight is
    // proportional to Size.
    TLiquidBase part = base;
    part.Size = tenths;
    return QString::number(weightInGrams(part) / 10, 'f', 1);
}

void type(QLineEdit* edit, const QString& text)
{
    // Selecting everything first makes the keystrokes replace what the field holds instead of
    // adding to it.
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
}

// The letter after a single '&' in a control's text, as Alt+letter reaches it; none without one.
QChar mnemonicOf(const QString& text)
{
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != QLatin1Char('&'))
            continue;
        if (text[i + 1] != QLatin1Char('&'))
            return text[i + 1].toLower();
        ++i; // "&&" is a plain ampersand
    }
    return {};
}

} // namespace

class PourPlanWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<RecordingDesktop> desktop;
    // Declared after the desktop it is built on, so that it is destroyed first; cleanup() keeps
    // the same order.
    std::unique_ptr<TForm1> form;

    // Presses "What to pour...", runs `inside` while the dialog is up, then closes it with Escape.
    PourPlanDialog* whileOpen(const std::function<void(PourPlanDialog&)>& inside)
    {
        PourPlanDialog* seen = nullptr;
        bool closedByEscape = false;
        // The click below returns only once the modal dialog has closed, so this has to be queued
        // beforehand to run inside the dialog's event loop. The locals captured by reference are
        // still alive then for the same reason.
        QTimer::singleShot(0, this, [&] {
            seen = qobject_cast<PourPlanDialog*>(QApplication::activeModalWidget());
            if (seen == nullptr)
                return;
            inside(*seen);
            // The key goes to the focused field, as a real key press would, so a field that kept
            // Escape for itself would make the test fail.
            QTest::keyClick(seen->focusWidget() ? seen->focusWidget() : seen, Qt::Key_Escape);
            closedByEscape = !seen->isVisible();
            // Closing it anyway lets click() return, so the test fails instead of hanging.
            if (!closedByEscape)
                seen->reject();
        });
        form->Button4->click();
        // QVERIFY2 leaves with a plain return, which does not compile in a function returning a
        // pointer, hence the lambda. The failure is recorded, but whileOpen and its caller carry
        // on.
        [&] { QVERIFY2(seen != nullptr, "the dialog did not open"); }();
        [&] { QVERIFY2(closedByEscape, "Escape did not close the dialog"); }();
        return seen;
    }

private slots:
    void init()
    {
        // Expected texts such as "10.5" need a decimal point on every machine, so the locale is
        // fixed before any widget exists.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        desktop = std::make_unique<RecordingDesktop>();
        form = std::make_unique<TForm1>(*desktop, kSettings);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }

    void cleanup()
    {
        form.reset();
        desktop.reset();
    }

    void theButtonSitsBesideTheOthers()
    {
        QCOMPARE(form->Button4->text(), QStringLiteral("What to pour..."));
        // Between "Calculate" and "Reset", clear of both, and after the other three in the tab order.
        QVERIFY(form->Button4->geometry().left() > form->Button3->geometry().right());
        QVERIFY(form->Button4->geometry().right() < form->Button2->geometry().left());
        QCOMPARE(form->Button4->geometry().top(), form->Button3->geometry().top());
        QCOMPARE(form->Button3->nextInFocusChain(), form->Button4);
    }

    // A mixer's shelf of rests, 3 mg/ml at 70 % VG with no tolerance: all 7 ml of the VG bottle, with
    // 1.5 times as much 0 mg base and 0.3 times as much 18 mg base.
    void planReadFromTheTableAndCopied()
    {
        const TLiquidBase shelf[] = {bottle("Base 50/50", 30, 50, 50, 0), bottle("Strong 30/70", 12, 30, 70, 18),
                                     bottle("VG 3 mg", 7, 0, 100, 3), bottle("Shot", 10, 50, 50, 20)};
        // The add-base dialog adds the first, as a user would; Add the rest.
        TForm2 dialog(*desktop, form.get());
        form->setAddDialog(&dialog);
        // Queued before Button1 is clicked, as in whileOpen. The fields describe the same bottle
        // as shelf[0], which is why the loop below starts at 1.
        QTimer::singleShot(0, this, [&] {
            dialog.Edit1->setText(QStringLiteral("Base 50/50"));
            dialog.Edit2->setText(QStringLiteral("50"));
            dialog.Edit3->setText(QStringLiteral("50"));
            dialog.Edit5->setText(QStringLiteral("30"));
            dialog.Edit6->setText(QStringLiteral("0"));
            dialog.Button1->click();
        });
        form->Button1->click();
        for (int i = 1; i < 4; ++i)
            form->Add(shelf[i]);
        form->Button3->click(); // a result row is no bottle

        QStringList table[4];
        // Results are carried out of the dialog and checked after it closes: a failing QCOMPARE
        // inside the lambda would return from the lambda alone and let the rest of the test run.
        QString answer, copied;
        bool copyEnabled = false;
        whileOpen([&](PourPlanDialog& d) {
            type(d.nicotineEdit, QStringLiteral("3"));
            type(d.vgEdit, QStringLiteral("70"));
            // With both tolerances at zero a single mix gives the largest amount, so exact figures
            // can be expected.
            type(d.nicotineToleranceEdit, QStringLiteral("0"));
            type(d.percentToleranceEdit, QStringLiteral("0"));
            QTest::keyClick(d.percentToleranceEdit, Qt::Key_Return); // Enter computes
            // The cap at four keeps an unexpected extra row from being written past the end of
            // table.
            for (int row = 0; row < d.planTable->rowCount() && row < 4; ++row)
                for (int column = 0; column < d.planTable->columnCount(); ++column)
                    table[row] << d.planTable->item(row, column)->text();
            answer = d.answerLabel->text();
            copyEnabled = d.copyButton->isEnabled();
            d.copyButton->click();
            copied = QApplication::clipboard()->text();
        });

        // With all 7 ml of the VG bottle, x ml of the 0 mg base and y ml of the 18 mg base,
        // nicotine needs 18y + 21 = 3(x + y + 7), so y = x / 5. VG needs 0.5x + 0.7y + 7 = 0.7(x +
        // y + 7), so x = 10.5 and y = 2.1, or 105 and 21 tenths.
        const QString w0 = grams(shelf[0], 105), w1 = grams(shelf[1], 21), w2 = grams(shelf[2], 70);
        TLiquidBase a = shelf[0], b = shelf[1], c = shelf[2];
        a.Size = 105;
        b.Size = 21;
        c.Size = 70;
        // The scale column is a running total of unrounded weights. Adding the rounded cells could
        // be off by a tenth: three parts of 1.04 g each show 1.0, but together they show 3.1.
        const double g0 = weightInGrams(a) / 10, g01 = g0 + weightInGrams(b) / 10,
                     g012 = g01 + weightInGrams(c) / 10;
        QCOMPARE(table[0], (QStringList{"Base 50/50", "30", "10.5", w0, QString::number(g0, 'f', 1)}));
        QCOMPARE(table[1], (QStringList{"Strong 30/70", "12", "2.1", w1, QString::number(g01, 'f', 1)}));
        QCOMPARE(table[2], (QStringList{"VG 3 mg", "7", "7.0", w2, QString::number(g012, 'f', 1)}));
        // An unused bottle keeps its row, with no scale reading. Strong 30/70 is preferred because
        // it brings VG of its own: with Shot in its place, the two 50/50 bottles could add only
        // 10.5 ml to the 7 ml, making 17.5 ml instead of 19.6.
        QCOMPARE(table[3], (QStringList{"Shot", "10", "0.0", "0.0", ""}));
        // (10.5 * 50 + 2.1 * 30) / 19.6 = 30 % PG, 70 % VG, (2.1 * 18 + 7 * 3) / 19.6 = 3 mg/ml.
        QVERIFY2(answer.contains(QStringLiteral("19.6 ml, 3.00 mg/ml nicotine, PG 30.0 %, VG 70.0 %, PEG400 0.0 %, "
                                                "H2O 0.0 %")),
                 qPrintable(answer));
        QVERIFY(answer.contains(QString::number(g012, 'f', 1) + QStringLiteral(" g")));
        QVERIFY(copyEnabled);
        const QStringList lines = copied.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Checked before the lines are indexed, since a failure here returns from the test.
        QCOMPARE(lines.size(), 4); // three bottles poured, then the mix
        QCOMPARE(lines[0], QStringLiteral("Base 50/50: 10.5 ml, %1 g, scale %2 g").arg(w0, QString::number(g0, 'f', 1)));
        QCOMPARE(lines[2], QStringLiteral("VG 3 mg: 7.0 ml, %1 g, scale %2 g").arg(w2, QString::number(g012, 'f', 1)));
        QVERIFY(lines[3].startsWith(QStringLiteral("Mix: 19.6 ml, 3.00 mg/ml, PG 30.0 %, VG 70.0 %")));
        QVERIFY2(desktop->messages.empty(), qPrintable(desktop->texts().join(QLatin1Char('|'))));
    }

    void anImpossibleTargetIsExplained()
    {
        form->Add(bottle("Base 50/50", 30, 50, 50, 0));
        form->Add(bottle("Strong 30/70", 12, 30, 70, 18));
        QString answer;
        int rows = -1;
        bool copyEnabled = true;
        whileOpen([&](PourPlanDialog& d) {
            type(d.nicotineEdit, QStringLiteral("3"));
            type(d.vgEdit, QStringLiteral("50"));
            d.planButton->click();
            answer = d.answerLabel->text();
            rows = d.planTable->rowCount();
            copyEnabled = d.copyButton->isEnabled();
        });
        QCOMPARE(rows, 0);
        QVERIFY(!copyEnabled);
        // The figures worked by hand in the unit test's table; the way to go is a direction and a
        // bound no helping bottle passes, with one bottle that works.
        const QStringList lines = answer.split(QLatin1Char('\n'));
        QCOMPARE(lines, (QStringList{
                            "These bottles cannot make 3.00 mg/ml at 50.0 % VG.",
                            "At 50.0 % VG they give 0.00 to 0.45 mg/ml.",
                            "At 3.00 mg/ml they give 53.3 to 53.4 % VG.",
                            "The nearest they come is 2.70 mg/ml, 53.0 % VG, 47.0 % PG.",
                            "A base with more nicotine and less VG than the target can make it reachable (none with "
                            "less than 2.95 mg/ml and more than 50.5 % VG can), for example one of 3.3 mg/ml, 47 % VG, "
                            "53 % PG.",
                            "Each of these would make it reachable too: pure PG, a 20 mg/ml nicotine shot (50/50), "
                            "distilled water.",
                        }));
    }

    // One 0 mg 50/50 bottle and 3 mg/ml at 50 % VG: the VG must stay, which the text says, so that a
    // 20 mg/ml bottle of pure VG is not taken for a fix.
    void aPropertyThatMustStayIsSaid()
    {
        form->Add(bottle("Base 50/50", 30, 50, 50, 0));
        QString answer;
        whileOpen([&](PourPlanDialog& d) {
            type(d.nicotineEdit, QStringLiteral("3"));
            type(d.vgEdit, QStringLiteral("50"));
            d.planButton->click();
            answer = d.answerLabel->text();
        });
        QVERIFY2(answer.contains(QStringLiteral("A base with more nicotine than the target and VG within its tolerance "
                                                "can make it reachable (none with less than 2.95 mg/ml can), for "
                                                "example one of 6 mg/ml, 50 % VG, 50 % PG.")),
                 qPrintable(answer));
    }

    // The same shelf with the default tolerance: 11 + 2.2 + 7 ml, the most within it.
    void theShelfWithTheDefaultTolerance()
    {
        const TLiquidBase shelf[] = {bottle("Base 50/50", 30, 50, 50, 0), bottle("Strong 30/70", 12, 30, 70, 18),
                                     bottle("VG 3 mg", 7, 0, 100, 3), bottle("Shot", 10, 50, 50, 20)};
        for (const TLiquidBase& b : shelf)
            form->Add(b);
        QStringList pours;
        QString answer, nicotineTolerance, percentTolerance;
        whileOpen([&](PourPlanDialog& d) {
            nicotineTolerance = d.nicotineToleranceEdit->text();
            percentTolerance = d.percentToleranceEdit->text();
            type(d.nicotineEdit, QStringLiteral("3"));
            type(d.vgEdit, QStringLiteral("70"));
            QTest::keyClick(d.vgEdit, Qt::Key_Return);
            for (int row = 0; row < d.planTable->rowCount(); ++row)
                pours << d.planTable->item(row, 2)->text();
            answer = d.answerLabel->text();
        });
        QCOMPARE(nicotineTolerance, QStringLiteral("0.05"));
        QCOMPARE(percentTolerance, QStringLiteral("0.5"));
        QCOMPARE(pours, (QStringList{"11.0", "2.2", "7.0", "0.0"}));
        // (2.2 * 18 + 7 * 3) / 20.2 = 3 mg/ml; VG 1404 / 20.2 = 69.5 %, PG 616 / 20.2 = 30.5 %.
        QVERIFY2(answer.contains(QStringLiteral("20.2 ml, 3.00 mg/ml nicotine, PG 30.5 %, VG 69.5 %")), qPrintable(answer));
    }

    // Five hundred rests whose best plan cannot be proven in the time a plan has: the plan found by
    // then is shown and copied, with the note that it makes the target and how much more might be.
    void aPlanCutShortIsShownAsSuch()
    {
        const TLiquidBase mixersShelf[] = {bottle("Base 50/50", 30, 50, 50, 0), bottle("Strong 30/70", 12, 30, 70, 18),
                                      bottle("VG 3 mg", 7, 0, 100, 3), bottle("Shot", 10, 50, 50, 20)};
        for (const TLiquidBase& b : mixersShelf)
            form->Add(b);
        // The benchmark's third shelf, drawn as it draws it (after its shelves of 5 and 50).
        std::mt19937 random(29);
        static const double kNicotine[] = {0, 3, 6, 12, 18, 20};
        for (const int count : {5, 50, 500}) {
            for (int i = 4; i < count; ++i) {
                const double vg = static_cast<double>(random() % 11 * 10);
                const int ml = 1 + static_cast<int>(random() % 60);
                const TLiquidBase rest{"Rest", ml, 100 - vg, vg, 0, 0, kNicotine[random() % 6]};
                if (count == 500)
                    form->Add(rest);
            }
        }
        QString answer;
        whileOpen([&](PourPlanDialog& d) {
            type(d.nicotineEdit, QStringLiteral("3"));
            type(d.vgEdit, QStringLiteral("70"));
            QTest::keyClick(d.vgEdit, Qt::Key_Return);
            answer = d.answerLabel->text();
            d.copyButton->click();
        });
        QVERIFY2(answer.startsWith(QStringLiteral("Pour the bottles in this order.")), qPrintable(answer));
        QVERIFY2(answer.contains(QStringLiteral("The search stopped after 5 seconds: this plan makes the target, but up to ")),
                 qPrintable(answer));
        QVERIFY(QApplication::clipboard()->text().contains(QStringLiteral("The search stopped after 5 seconds")));
    }

    // A figure the add dialog takes but the solver cannot is named in the dialog, and nothing the
    // user typed, nor the list, is lost; negative nicotine is mixed as given.
    void figuresTheSolverCannotTakeAreNamed()
    {
        TForm2 dialog(*desktop, form.get());
        form->setAddDialog(&dialog);
        const auto addThroughTheDialog = [&](const QString& name, const QString& nicotine) {
            QTimer::singleShot(0, this, [&, name, nicotine] {
                dialog.Edit1->setText(name);
                dialog.Edit2->setText(QStringLiteral("50"));
                dialog.Edit3->setText(QStringLiteral("50"));
                dialog.Edit5->setText(QStringLiteral("10"));
                dialog.Edit6->setText(nicotine);
                dialog.Button1->click();
            });
            form->Button1->click();
        };
        addThroughTheDialog(QStringLiteral("Base"), QStringLiteral("0"));
        addThroughTheDialog(QStringLiteral("Typo"), QStringLiteral("1E308"));
        QVERIFY2(desktop->messages.empty(), qPrintable(desktop->texts().join(QLatin1Char('|'))));
        const int rows = form->ListView1->rows().count();
        QString answer, nicotine, vg;
        whileOpen([&](PourPlanDialog& d) {
            type(d.nicotineEdit, QStringLiteral("3"));
            type(d.vgEdit, QStringLiteral("50"));
            d.planButton->click();
            answer = d.answerLabel->text();
            nicotine = d.nicotineEdit->text();
            vg = d.vgEdit->text();
        });
        QCOMPARE(answer, QStringLiteral("Typo: its nicotine (mg/ml) is 1E+308, beyond what a pour plan works with (at "
                                        "most 1,000,000 either way). Remove it from the list (Delete) and add it again "
                                        "with its real figures."));
        QCOMPARE(nicotine, QStringLiteral("3"));
        QCOMPARE(vg, QStringLiteral("50"));
        QCOMPARE(form->ListView1->rows().count(), rows);
        // The target's own figures and the tolerances have their bounds too.
        QString target, tolerance;
        whileOpen([&](PourPlanDialog& d) {
            type(d.nicotineEdit, QStringLiteral("3"));
            type(d.vgEdit, QStringLiteral("2e6"));
            d.planButton->click();
            target = d.answerLabel->text();
            type(d.vgEdit, QStringLiteral("50"));
            type(d.percentToleranceEdit, QStringLiteral("1e7"));
            d.planButton->click();
            tolerance = d.answerLabel->text();
            type(d.percentToleranceEdit, QStringLiteral("0.5"));
        });
        QCOMPARE(target, QStringLiteral("The target's VG (%) must be a number of at most 1,000,000 either way."));
        QCOMPARE(tolerance, QStringLiteral("The VG and PG tolerance must be a number from 0 to 1,000,000."));

        form->Button2->click(); // Reset
        addThroughTheDialog(QStringLiteral("Strong"), QStringLiteral("20"));
        addThroughTheDialog(QStringLiteral("Minus"), QStringLiteral("-5"));
        QStringList pours;
        whileOpen([&](PourPlanDialog& d) {
            type(d.nicotineEdit, QStringLiteral("3"));
            d.vgEdit->clear();
            type(d.nicotineToleranceEdit, QStringLiteral("0"));
            d.planButton->click();
            for (int row = 0; row < d.planTable->rowCount(); ++row)
                pours << d.planTable->item(row, 2)->text();
        });
        // 20 a - 5 b = 3 (a + b): 17 a = 8 b, so 4 ml and 8.5 ml at most.
        QCOMPARE(pours, (QStringList{"4.0", "8.5"}));
    }

    // No bottle to pour from, for two different reasons, each with its own fix.
    void noBottleToPourFromIsExplained()
    {
        form->Add(bottle("Used up", 0, 50, 50, 0));
        QString empty;
        whileOpen([&](PourPlanDialog& d) {
            type(d.nicotineEdit, QStringLiteral("3"));
            d.planButton->click();
            empty = d.answerLabel->text();
        });
        QCOMPARE(empty, QStringLiteral("Every bottle in the list holds 0 ml or less, so there is nothing to pour: add "
                                       "the bottles you have with Add, each with the ml left in it."));
        form->Add(bottle("Strong", 12, 30, 70, 18));
        QString nicotine;
        whileOpen([&](PourPlanDialog& d) {
            type(d.nicotineEdit, QStringLiteral("0"));
            d.planButton->click();
            nicotine = d.answerLabel->text();
        });
        QCOMPARE(nicotine, QStringLiteral("Every bottle in the list that holds anything has nicotine, and a mix of 0 "
                                          "mg/ml can take none of it: add a base without nicotine with Add, or ask for "
                                          "some nicotine."));
    }

    // Every Alt+letter of the dialog reaches one control only; and the wait cursor goes once the
    // plan is worked out, whatever the answer.
    void mnemonicsAreUniqueAndTheCursorComesBack()
    {
        form->Add(bottle("Base", 30, 50, 50, 3));
        std::map<QChar, QStringList> byLetter;
        int mnemonics = 0;
        bool cursorStayed = false;
        whileOpen([&](PourPlanDialog& d) {
            QStringList texts;
            for (const QLabel* label : d.findChildren<QLabel*>())
                texts << label->text();
            for (const QAbstractButton* button : d.findChildren<QAbstractButton*>())
                texts << button->text();
            for (const QGroupBox* box : d.findChildren<QGroupBox*>())
                texts << box->title();
            for (const QString& text : texts) {
                if (const QChar letter = mnemonicOf(text); !letter.isNull()) {
                    byLetter[letter] << text;
                    ++mnemonics;
                }
            }
            for (const QString& nicotine : {QStringLiteral("3"), QStringLiteral("1e300"), QStringLiteral("x")}) {
                type(d.nicotineEdit, nicotine);
                d.planButton->click();
                cursorStayed = cursorStayed || QGuiApplication::overrideCursor() != nullptr;
            }
        });
        QVERIFY(mnemonics >= 7);
        for (const auto& [letter, texts] : byLetter)
            QVERIFY2(texts.size() == 1, qPrintable(texts.join(QStringLiteral(" | "))));
        QVERIFY(!cursorStayed);
    }

    void tooMuchAndBadInputAreAnswered()
    {
        form->Add(bottle("Base 50/50", 30, 50, 50, 0));
        form->Add(bottle("Strong 30/70", 12, 30, 70, 18));
        QString tooMuch, badNumber, kept;
        whileOpen([&](PourPlanDialog& d) {
            type(d.nicotineEdit, QStringLiteral("3"));
            d.volumeButton->click();
            type(d.volumeEdit, QStringLiteral("100"));
            d.planButton->click();
            // No VG has been typed yet, so nicotine alone sets the limit: all 30 ml of the 0 mg
            // base takes 3.05 * 30 / (18 - 3.05) = 6.12 ml of the strong one.
            tooMuch = d.answerLabel->text();
            type(d.vgEdit, QStringLiteral("seventy"));
            d.planButton->click();
            badNumber = d.answerLabel->text();
            kept = d.vgEdit->text();
        });
        // 3 mg/ml within 0.05: 30 ml and 6.1 ml at most.
        QCOMPARE(tooMuch, QStringLiteral("These bottles make at most 36.1 ml of 3.00 mg/ml."));
        // This message is German even though init() sets a US English locale.
        QVERIFY2(badNumber.contains(QStringLiteral("'seventy' ist kein gültiger Gleitkommawert")), qPrintable(badNumber));
        QCOMPARE(kept, QStringLiteral("seventy")); // nothing the user typed is lost
    }

    void emptyListAndStaleAnswers()
    {
        QString empty;
        whileOpen([&](PourPlanDialog& d) {
            type(d.nicotineEdit, QStringLiteral("3"));
            d.planButton->click();
            empty = d.answerLabel->text();
        });
        QCOMPARE(empty, QStringLiteral("There are no bottles in the list yet: add the ones you have with Add."));

        // Opened again after the list changed, the target is kept and the old answer is gone.
        form->Add(bottle("Base", 30, 50, 50, 3));
        QString nicotine, answer;
        int rows = -1;
        // Nothing is typed this time, so the 3 can only come from the first opening, which was
        // left with Escape.
        whileOpen([&](PourPlanDialog& d) {
            nicotine = d.nicotineEdit->text();
            answer = d.answerLabel->text();
            rows = d.planTable->rowCount();
        });
        QCOMPARE(nicotine, QStringLiteral("3"));
        QVERIFY(answer.isEmpty());
        QCOMPARE(rows, 0);
    }

    // Every field named, the plan a table whose cells a screen reader reads.
    void screenReadersAndTheKeyboard()
    {
        form->Add(bottle("Base", 30, 50, 50, 3));
        QStringList unnamed;
        QString cell;
        bool planIsDefault = false;
        whileOpen([&](PourPlanDialog& d) {
            for (QWidget* field : std::initializer_list<QWidget*>{d.nicotineEdit, d.vgEdit, d.pgEdit, d.mostButton,
                                                                  d.volumeButton, d.volumeEdit, d.nicotineToleranceEdit,
                                                                  d.percentToleranceEdit, d.planButton, d.copyButton,
                                                                  d.closeButton, d.planTable}) {
                QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(field);
                if (reader == nullptr || reader->text(QAccessible::Name).isEmpty())
                    unnamed << field->metaObject()->className();
            }
            type(d.nicotineEdit, QStringLiteral("3"));
            QTest::keyClick(d.nicotineEdit, Qt::Key_Return);
            QAccessibleInterface* table = QAccessible::queryAccessibleInterface(d.planTable);
            // If the table offers no accessible interface, cell stays empty and the comparison
            // below fails instead of the test crashing.
            if (table != nullptr && table->tableInterface() != nullptr) {
                if (QAccessibleInterface* at = table->tableInterface()->cellAt(0, 2))
                    cell = at->text(QAccessible::Name);
            }
            planIsDefault = d.planButton->isDefault();
        });
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QLatin1Char(','))));
        // The bottle already has the target strength, so all 30 ml are poured; column 2 holds the
        // millilitres.
        QCOMPARE(cell, QStringLiteral("30.0"));
        QVERIFY(planIsDefault);
    }
};

QTEST_MAIN(PourPlanWindowTest)
#include "pour_plan_window_test.moc"
