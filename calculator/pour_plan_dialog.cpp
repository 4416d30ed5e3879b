/*
 * Asks for a target mix, an amount and tolerances, has planPour work out what to pour from the
 * bottles in the list, and shows either the plan or the reasons why none exists. computePlan
 * drives it: it clears the old answer, reads the fields, calls planPour and hands the result to
 * showPlan or showUnreachable, while failures end as text in answerLabel. bottles_ is what the
 * positions in a plan refer to, and shown_ is the plan that copying works from. The two must
 * match, so setBottles drops the answer whenever the list changes.
 */
#include "calculator/pour_plan_dialog.h"

#include "calculator/base_rows.h"
#include "calculator/number_conversion.h"
#include "platform/fonts.h"
#include "platform/screen_fit.h"

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QFormLayout>
#include <QGridLayout>
#include <QGuiApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>
#include <stdexcept>

namespace mixtrel::calculator {

namespace {

// The column order of planTable. The header labels in createControls and the cells in showPlan are
// matched to it by position alone, so a new column needs a place in all three. ColumnCount must
// stay last, because it serves as the number of columns.
enum Column { NameColumn, HoldsColumn, PourColumn, WeightColumn, ScaleColumn, ColumnCount };

// Reading and writing numbers both go through this, so a figure shown with a decimal comma can be
// typed back the same way.
std::string separator()
{
    return QLocale().decimalPoint().toStdString();
}

// A field's error, told with the field's name.
class FieldError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The wait cursor while a plan is worked out, whichever way that ends.
class WaitCursor {
public:
    // Qt keeps override cursors on a stack, so each set needs exactly one restore. The destructor
    // gives it even when planPour throws.
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    // A copy would restore the cursor a second time and take away an override that someone else
    // had set.
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// As few decimals as show `value` exactly, up to `most`.
int decimalsOf(double value, int most)
{
    // Shifts the value one decimal place at a time until it is whole: 12.34 with `most` 2 goes
    // 12.34, 123.4, 1234 and gives 2, while 50 gives 0 at once. The 1e-6 lets a product that
    // misses a whole number by a binary rounding error count as whole. A value that needs more
    // than `most` places gets `most` and is shown rounded.
    int decimals = 0;
    double scaled = value;
    while (decimals < most && std::abs(scaled - std::round(scaled)) > 1e-6) {
        scaled *= 10;
        ++decimals;
    }
    return decimals;
}

// The edit belongs to `parent`, which deletes it. The name is set for screen readers, since it
// says more than the visible label, such as that an empty field means any.
QLineEdit* numberEdit(QWidget* parent, const QString& name, const QString& text = {})
{
    auto* edit = new QLineEdit(text, parent);
    edit->setAccessibleName(name);
    edit->setMaximumWidth(90);
    return edit;
}

} // namespace

PourPlanDialog::PourPlanDialog(QWidget* parent)
    : QDialog(parent)
{
    createControls();
}

void PourPlanDialog::createControls()
{
    setObjectName(QStringLiteral("PourPlanDialog"));
    setWindowTitle(tr("What to pour"));
    setFont(platform::pixelFont(QStringLiteral("Tahoma"), 13));

    auto* targetBox = new QGroupBox(tr("Target"), this);
    auto* targetForm = new QFormLayout(targetBox);
    nicotineEdit = numberEdit(targetBox, tr("Nicotine in mg/ml"));
    vgEdit = numberEdit(targetBox, tr("VG in percent, empty for any"));
    pgEdit = numberEdit(targetBox, tr("PG in percent, empty for any"));
    targetForm->addRow(tr("&Nicotine (mg/ml):"), nicotineEdit);
    targetForm->addRow(tr("&VG (%):"), vgEdit);
    targetForm->addRow(tr("&PG (%):"), pgEdit);
    auto* rest = new QLabel(tr("Empty VG or PG: any. PEG400 and water come as the bottles bring them."), targetBox);
    rest->setWordWrap(true);
    targetForm->addRow(rest);

    mostButton = new QRadioButton(tr("As &much as possible"), targetBox);
    volumeButton = new QRadioButton(tr("&Amount (ml):"), targetBox);
    volumeEdit = numberEdit(targetBox, tr("Amount to make in ml"));
    // The group makes the two amounts exclude each other, so computePlan needs to ask volumeButton
    // alone.
    auto* amountGroup = new QButtonGroup(this);
    amountGroup->addButton(mostButton);
    amountGroup->addButton(volumeButton);
    mostButton->setChecked(true);
    // The field is disabled by hand to match the starting choice: volumeButton starts unchecked
    // and emits toggled only when its state changes, so the connection below does nothing until
    // the user picks it.
    volumeEdit->setEnabled(false);
    connect(volumeButton, &QRadioButton::toggled, volumeEdit, &QLineEdit::setEnabled);
    auto* amountRow = new QHBoxLayout;
    amountRow->addWidget(mostButton);
    amountRow->addSpacing(12);
    amountRow->addWidget(volumeButton);
    amountRow->addWidget(volumeEdit);
    amountRow->addStretch();
    targetForm->addRow(amountRow);

    const QLocale locale;
    // The starting tolerances come from a default PourTolerance, so the dialog follows when those
    // defaults change. They are written with the locale's decimal sign, which is the one
    // readNumber expects: 0.05 appears as 0,05 where a comma is used.
    nicotineToleranceEdit = numberEdit(targetBox, tr("Nicotine tolerance in mg/ml, either way"),
                                       locale.toString(PourTolerance{}.nicotine));
    percentToleranceEdit = numberEdit(targetBox, tr("VG and PG tolerance in percentage points, either way"),
                                      locale.toString(PourTolerance{}.percent));
    auto* toleranceRow = new QHBoxLayout;
    toleranceRow->addWidget(new QLabel(tr("nicotine ±"), targetBox));
    toleranceRow->addWidget(nicotineToleranceEdit);
    toleranceRow->addWidget(new QLabel(tr("mg/ml, VG and PG ±"), targetBox));
    toleranceRow->addWidget(percentToleranceEdit);
    toleranceRow->addWidget(new QLabel(tr("%"), targetBox));
    toleranceRow->addStretch();
    // For a row whose field is a layout the form sets no buddy, so the label is made here and its
    // shortcut is tied to the first of the two edits. The rows above, with a single widget as the
    // field, get their buddy from addRow.
    auto* toleranceLabel = new QLabel(tr("&Tolerance:"), targetBox);
    toleranceLabel->setBuddy(nicotineToleranceEdit);
    targetForm->addRow(toleranceLabel, toleranceRow);

    planTable = new QTableWidget(0, ColumnCount, this);
    planTable->setObjectName(QStringLiteral("planTable"));
    planTable->setAccessibleName(tr("Pour plan"));
    planTable->setHorizontalHeaderLabels({tr("Bottle"), tr("Holds (ml)"), tr("Pour (ml)"), tr("Weight (g)"),
                                          tr("Scale (g)")});
    planTable->verticalHeader()->setVisible(false);
    planTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    planTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Tab leaves the table instead of stepping from cell to cell, which keeps the tab chain set
    // below usable from the keyboard.
    planTable->setTabKeyNavigation(false);
    planTable->horizontalHeader()->setSectionResizeMode(NameColumn, QHeaderView::Stretch);
    for (int column = HoldsColumn; column < ColumnCount; ++column)
        planTable->horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);

    answerLabel = new QLabel(this);
    answerLabel->setObjectName(QStringLiteral("answerLabel"));
    answerLabel->setWordWrap(true);
    answerLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    answerLabel->setFocusPolicy(Qt::StrongFocus); // so that a screen reader's user can reach it
    answerLabel->setAccessibleName(tr("Answer"));

    planButton = new QPushButton(tr("Plan"), this);
    planButton->setDefault(true); // Enter in any field computes
    copyButton = new QPushButton(tr("&Copy"), this);
    copyButton->setEnabled(false);
    closeButton = new QPushButton(tr("Close"), this);
    connect(planButton, &QPushButton::clicked, this, &PourPlanDialog::computePlan);
    connect(copyButton, &QPushButton::clicked, this, &PourPlanDialog::copyPlan);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(planButton);
    buttons->addWidget(copyButton);
    buttons->addStretch();
    buttons->addWidget(closeButton);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(targetBox);
    layout->addWidget(planTable, 1);
    layout->addWidget(answerLabel);
    layout->addLayout(buttons);
    resize(600, 520);

    // Each call puts its second widget right after its first, so the pairs must run in this order
    // to form one chain. Left to the order of creation, the table and the answer would come before
    // the buttons. A new field needs its own link here.
    setTabOrder(nicotineEdit, vgEdit);
    setTabOrder(vgEdit, pgEdit);
    setTabOrder(pgEdit, mostButton);
    setTabOrder(mostButton, volumeButton);
    setTabOrder(volumeButton, volumeEdit);
    setTabOrder(volumeEdit, nicotineToleranceEdit);
    setTabOrder(nicotineToleranceEdit, percentToleranceEdit);
    setTabOrder(percentToleranceEdit, planButton);
    setTabOrder(planButton, copyButton);
    setTabOrder(copyButton, closeButton);
    setTabOrder(closeButton, planTable);
    setTabOrder(planTable, answerLabel);
}

void PourPlanDialog::showEvent(QShowEvent* event)
{
    // A dialog can be shown many times, and the fitting is meant for the first time only. The flag
    // is set before the call, so a show event raised from inside it would not start a second
    // fitting.
    if (!fitted_) {
        fitted_ = true;
        platform::fitOnScreen(*this);
    }
    QDialog::showEvent(event);
}

void PourPlanDialog::setBottles(std::vector<TLiquidBase> bottles)
{
    // The pours of a plan name bottles by their position, so a plan made for the old list would
    // point at the wrong bottles, or past the end, once the list is replaced. That is why the
    // answer goes with it.
    bottles_ = std::move(bottles);
    clearAnswer();
}

void PourPlanDialog::clearAnswer()
{
    // The plan, the table, the text and the Copy button are reset together, so that Copy is
    // enabled only while there is a plan in shown_.
    shown_.reset();
    planTable->setRowCount(0);
    answerLabel->clear();
    copyButton->setEnabled(false);
}

QString PourPlanDialog::number(double value, int decimals) const
{
    return fixedDecimals(value, decimals, separator());
}

double PourPlanDialog::readNumber(const QLineEdit* edit, const QString& what) const
{
    // The trimmed text is copied into a string of its own, because the temporary from toStdString
    // ends with this statement. An entry that trims to nothing is reported as missing, outside the
    // try below, so that its message is not wrapped a second time.
    const std::string text(trimControl(edit->text().toStdString()));
    if (text.empty())
        throw FieldError(tr("Please enter %1.").arg(what).toStdString());
    try {
        return strToFloat(text, separator());
    } catch (const std::exception& e) {
        // Whatever strToFloat reports is passed on with the field's name in front, so the user can
        // tell which of the edits is meant.
        throw FieldError(tr("%1: %2").arg(what, QString::fromUtf8(e.what())).toStdString());
    }
}

std::optional<double> PourPlanDialog::readOptional(const QLineEdit* edit, const QString& what) const
{
    // Empty and 0 are different wishes: an empty VG field lets VG come out as anything, while 0
    // asks for a mix without VG, give or take the tolerance.
    if (trimControl(edit->text().toStdString()).empty())
        return std::nullopt;
    return readNumber(edit, what);
}

void PourPlanDialog::computePlan()
{
    // The old answer goes before anything is read, so that a mistyped field cannot leave an
    // earlier plan on show, or ready to copy, beside the new error.
    clearAnswer();
    PourTarget target;
    PourTolerance tolerance;
    // FieldError and PourPlanError both derive from std::exception, so their handlers must stand
    // before the general one, which would otherwise catch them and put its own words in front. The
    // fields are read in turn and the first bad one ends the attempt, so one error is told at a
    // time.
    try {
        target.nicotine = readNumber(nicotineEdit, tr("the nicotine in mg/ml"));
        target.vg = readOptional(vgEdit, tr("VG in percent"));
        target.pg = readOptional(pgEdit, tr("PG in percent"));
        // The amount is read only when its button is chosen. Text left in the disabled field is
        // ignored, and a target without a volume asks for as much as the bottles give.
        if (volumeButton->isChecked())
            target.volume = readNumber(volumeEdit, tr("the amount to make in ml"));
        tolerance.nicotine = readNumber(nicotineToleranceEdit, tr("the nicotine tolerance"));
        tolerance.percent = readNumber(percentToleranceEdit, tr("the VG and PG tolerance"));
        if (target.nicotine < 0)
            throw FieldError(tr("The nicotine cannot be below 0 mg/ml.").toStdString());
        if (tolerance.nicotine < 0 || tolerance.percent < 0)
            throw FieldError(tr("A tolerance cannot be below 0.").toStdString());
        if (target.volume && *target.volume < 0.05)
            throw FieldError(tr("The amount to make must be at least 0.1 ml.").toStdString());
        // The lambda is called on the spot and limits the wait cursor to the planning itself: it
        // is restored before the answer is shown and before a handler below runs. planPour is
        // called without a time limit of its own, so kPourTimeLimit applies, and the messages
        // quoting that constant depend on this.
        const PourAnswer answer = [&] {
            const WaitCursor waiting;
            return planPour(bottles_, target, tolerance);
        }();
        if (const auto* plan = std::get_if<PourPlan>(&answer))
            showPlan(*plan);
        else
            showUnreachable(std::get<Unreachable>(answer), target, tolerance);
    } catch (const FieldError& e) {
        answerLabel->setText(QString::fromStdString(e.what()));
    } catch (const PourPlanError& e) {
        answerLabel->setText(errorText(e));
    } catch (const std::exception& e) {
        answerLabel->setText(tr("The plan could not be worked out: %1").arg(QString::fromUtf8(e.what())));
    }
}

QString PourPlanDialog::figureName(PourPlanError::Figure figure) const
{
    switch (figure) {
    case PourPlanError::Figure::Nicotine: return tr("nicotine (mg/ml)");
    case PourPlanError::Figure::Vg: return tr("VG (%)");
    case PourPlanError::Figure::Pg: return tr("PG (%)");
    case PourPlanError::Figure::Peg400: return tr("PEG400 (%)");
    case PourPlanError::Figure::H2o: return tr("H2O (%)");
    case PourPlanError::Figure::NicotineTolerance: return tr("nicotine tolerance");
    case PourPlanError::Figure::PercentTolerance: return tr("VG and PG tolerance");
    case PourPlanError::Figure::None: break;
    }
    // Figure::None ends here with an empty name.
    return {};
}

QString PourPlanDialog::errorText(const PourPlanError& error) const
{
    const QLocale locale;
    switch (error.kind()) {
    case PourPlanError::Kind::VolumeTooSmall:
        return tr("The amount to make must be at least 0.1 ml.");
    case PourPlanError::Kind::TooManyBottles:
        // The size comes from bottles_, the same list that planPour was given. The casts pick one
        // QLocale overload whatever type std::size_t is on the platform.
        return tr("A pour plan works with up to %1 bottles, and the list holds %2: remove the ones you will not "
                  "pour from.")
            .arg(locale.toString(static_cast<qulonglong>(kPourMostBottles)),
                 locale.toString(static_cast<qulonglong>(bottles_.size())));
    case PourPlanError::Kind::TooMuchLiquid:
        return tr("The bottles hold more than %1 ml together, more than a pour plan works with: check the ml of "
                  "each bottle in the list.")
            .arg(locale.toString(kPourMostMl));
    case PourPlanError::Kind::BottleFigure: {
        // An error that names no bottle carries -1, which becomes a huge number as std::size_t.
        // The one comparison below therefore turns away both that and a position past the end, and
        // the general text at the bottom is used.
        const auto at = static_cast<std::size_t>(error.bottle());
        if (at >= bottles_.size())
            break;
        const TLiquidBase& bottle = bottles_[at];
        double value = 0;
        switch (error.figure()) {
        case PourPlanError::Figure::Nicotine: value = bottle.Nikotin; break;
        case PourPlanError::Figure::Vg: value = bottle.VG; break;
        case PourPlanError::Figure::Pg: value = bottle.PG; break;
        case PourPlanError::Figure::Peg400: value = bottle.PEG400; break;
        case PourPlanError::Figure::H2o: value = bottle.H2O; break;
        default: break;
        }
        // All four values go into one arg call, which replaces the markers in a single pass. With
        // chained calls a title containing something like %2 would itself be taken for a marker.
        return tr("%1: its %2 is %3, beyond what a pour plan works with (at most %4 either way). Remove it from "
                  "the list (Delete) and add it again with its real figures.")
            .arg(bottleName(error.bottle()), figureName(error.figure()), locale.toString(value, 'g', 6),
                 locale.toString(kPourLargestFigure, 'f', 0));
    }
    case PourPlanError::Kind::TargetFigure:
        // Tolerances have a wording of their own because their range starts at 0, while a target's
        // figure is bounded either way.
        if (error.figure() == PourPlanError::Figure::NicotineTolerance
            || error.figure() == PourPlanError::Figure::PercentTolerance)
            return tr("The %1 must be a number from 0 to %2.")
                .arg(figureName(error.figure()), locale.toString(kPourLargestFigure, 'f', 0));
        return tr("The target's %1 must be a number of at most %2 either way.")
            .arg(figureName(error.figure()), locale.toString(kPourLargestFigure, 'f', 0));
    case PourPlanError::Kind::TooSlow:
        return tr("These bottles take too long to plan for (more than %1 seconds): try the target with fewer of "
                  "them.")
            .arg(static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(kPourTimeLimit).count()));
    }
    // Reached when a case above breaks off without a text, so the user still gets an answer.
    return tr("The plan could not be worked out.");
}

QString PourPlanDialog::bottleName(int bottle) const
{
    // at() throws for a position outside the list. While a plan is being shown, computePlan
    // catches that and reports it as text.
    const TLiquidBase& base = bottles_.at(static_cast<std::size_t>(bottle));
    if (!base.Title.empty())
        return QString::fromStdString(base.Title);
    // Positions count from 0 and the names from 1, so an untitled bottle at position 0 is called
    // Bottle 1, in line with its row in the table.
    return tr("Bottle %1").arg(bottle + 1);
}

void PourPlanDialog::showPlan(const PourPlan& plan)
{
    // A copy is kept because the answer is local to computePlan and is gone by the time the user
    // presses Copy.
    shown_ = plan;
    planTable->setRowCount(static_cast<int>(bottles_.size()));
    // plan.pours holds only the bottles used, while the table has a row for every bottle. This
    // looks a pour up by bottle position, null for a bottle left alone. The pointers reach into
    // plan.pours, which outlives this function.
    std::vector<const Pour*> pourOf(bottles_.size(), nullptr);
    for (const Pour& pour : plan.pours)
        pourOf[static_cast<std::size_t>(pour.bottle)] = &pour;
    for (int row = 0; row < static_cast<int>(bottles_.size()); ++row) {
        const Pour* pour = pourOf[static_cast<std::size_t>(row)];
        // The order must be that of Column. The plan counts in tenths, so 37 becomes 3.7 ml, and
        // dividing by 10.0 rather than 10 keeps the fraction. An unused bottle shows 0 to pour and
        // an empty scale cell, since the scale is not read for it.
        const QStringList cells{bottleName(row), QString::number(bottles_[static_cast<std::size_t>(row)].Size),
                                number(pour ? pour->tenths / 10.0 : 0, 1), number(pour ? pour->grams : 0, 1),
                                pour ? number(pour->scaleReading, 1) : QString()};
        for (int column = 0; column < ColumnCount; ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            if (column != NameColumn)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // The table takes ownership of the item and deletes it when the row goes.
            planTable->setItem(row, column, item);
        }
    }
    const Mixture& mix = plan.mix;
    QString text = tr("Pour the bottles in this order. The mix: %1 ml, %2 mg/ml nicotine, PG %3 %, VG %4 %, "
                      "PEG400 %5 %, H2O %6 %; it weighs %7 g.")
                       .arg(number(mix.ml, 1), number(mix.nicotine, 2), number(mix.pg, 1), number(mix.vg, 1),
                            number(mix.peg400, 1), number(mix.h2o, 1), number(mix.grams, 1));
    if (!plan.provenBest)
        text += QLatin1Char('\n') + notProvenText(plan);
    answerLabel->setText(text);
    copyButton->setEnabled(true);
}

QString PourPlanDialog::notProvenText(const PourPlan& plan) const
{
    const int seconds = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(kPourTimeLimit).count());
    // A bound above 0 is given when the plan was to be as large as possible, and it tells how much
    // more there could be. Left at 0, the amount itself is not in doubt and the second text speaks
    // of bottles and rests instead. The arg calls are chained, each filling the lowest marker
    // left, so the seconds must come first.
    if (plan.mostPossibleMl > 0)
        return tr("The search stopped after %1 seconds: this plan makes the target, but up to %2 ml may be "
                  "possible from these bottles.")
            .arg(seconds)
            .arg(number(plan.mostPossibleMl, 1));
    return tr("The search stopped after %1 seconds: this plan makes the target and the amount, but one with fewer "
              "bottles or smaller rests may exist.")
        .arg(seconds);
}

QString PourPlanDialog::targetText(const PourTarget& target) const
{
    QString text = tr("%1 mg/ml").arg(number(target.nicotine, 2));
    if (target.vg)
        text += tr(" at %1 % VG").arg(number(*target.vg, 1));
    // PG joins on with "and" after a VG, or opens the phrase itself: 3 mg/ml at 70 % VG and 30 %
    // PG, but 3 mg/ml at 30 % PG when VG is left open.
    if (target.pg)
        text += (target.vg ? tr(" and %1 % PG") : tr(" at %1 % PG")).arg(number(*target.pg, 1));
    return text;
}

void PourPlanDialog::showUnreachable(const Unreachable& answer, const PourTarget& target,
                                     const PourTolerance& tolerance)
{
    // Only the label is filled here. shown_ and the table stay as clearAnswer left them, so there
    // is nothing to copy.
    QStringList lines;
    switch (answer.why) {
    case Unreachable::Why::NoBottles:
        lines << tr("There are no bottles in the list yet: add the ones you have with Add.");
        break;
    case Unreachable::Why::EmptyBottles:
        lines << tr("Every bottle in the list holds 0 ml or less, so there is nothing to pour: add the bottles you "
                    "have with Add, each with the ml left in it.");
        break;
    case Unreachable::Why::NicotineInAll:
        lines << tr("Every bottle in the list that holds anything has nicotine, and a mix of 0 mg/ml can take none "
                    "of it: add a base without nicotine with Add, or ask for some nicotine.");
        break;
    case Unreachable::Why::Volume:
        lines << tr("These bottles make at most %1 ml of %2.").arg(number(answer.mostMl, 1), targetText(target));
        break;
    case Unreachable::Why::Grid:
        // The volume is mentioned only when one was asked for; otherwise its marker is filled with
        // nothing.
        lines << tr("Poured in steps of 0.1 ml, no amounts of these bottles come within the tolerance of %1%2. "
                    "A wider tolerance would help.")
                     .arg(targetText(target),
                          target.volume ? tr(" at %1 ml").arg(number(*target.volume, 1)) : QString());
        break;
    case Unreachable::Why::Composition: {
        lines << tr("These bottles cannot make %1.").arg(targetText(target));
        const QString atVg = target.vg ? tr("At %1 % VG").arg(number(*target.vg, 1)) : tr("Mixed in any way");
        // The range is missing only when the target names a VG that no mix reaches, so the other
        // branch may read *target.vg. Without a VG the range covers all mixes and the sentence
        // starts with "Mixed in any way".
        if (answer.nicotineAtVg)
            lines << tr("%1 they give %2 to %3 mg/ml.")
                         .arg(atVg, number(answer.nicotineAtVg->low, 2), number(answer.nicotineAtVg->high, 2));
        else
            lines << tr("No mix of them has %1 % VG.").arg(number(*target.vg, 1));
        // A target of 0 mg/ml has no line about VG at its nicotine and no nicotine side below,
        // since bottles with nicotine are ruled out for it from the start.
        if (target.nicotine != 0) {
            if (answer.vgAtNicotine)
                lines << tr("At %1 mg/ml they give %2 to %3 % VG.")
                             .arg(number(target.nicotine, 2), number(answer.vgAtNicotine->low, 1),
                                  number(answer.vgAtNicotine->high, 1));
            else
                lines << tr("No mix of them has %1 mg/ml.").arg(number(target.nicotine, 2));
        }
        lines << tr("The nearest they come is %1 mg/ml, %2 % VG, %3 % PG.")
                     .arg(number(answer.nearest.nicotine, 2), number(answer.nearest.vg, 1), number(answer.nearest.pg, 1));

        // Which way a bottle must go from the target, and the bounds that no helping bottle lies
        // beyond all at once, rounded so that what is said stays true.
        QStringList way, kept, cannot;
        const auto property = [&](int side, double aim, double allowed, int decimals, const QString& more,
                                  const QString& less, const QString& name, const QString& below,
                                  const QString& above) {
            // Bounds are rounded away from the target, to the decimals shown. With VG 70 and a
            // tolerance of 0.55 the lower bound 69.45 becomes 69.4, and whatever is below 69.4 is
            // below 69.45 too; the upper bound 70.55 becomes 70.6. The 1e-7 keeps a bound already
            // on the grid, such as 2.95, from slipping a whole step through binary rounding.
            const double unit = std::pow(10.0, decimals);
            if (side > 0) {
                way << more;
                cannot << below.arg(number(std::floor((aim - allowed) * unit + 1e-7) / unit, decimals));
            } else if (side < 0) {
                way << less;
                cannot << above.arg(number(std::ceil((aim + allowed) * unit - 1e-7) / unit, decimals));
            } else {
                kept << name;
            }
        };
        if (target.nicotine != 0)
            property(answer.nicotineSide, target.nicotine, tolerance.nicotine, 2, tr("more nicotine"),
                     tr("less nicotine"), tr("nicotine"), tr("less than %1 mg/ml"), tr("more than %1 mg/ml"));
        if (target.vg)
            property(answer.vgSide, *target.vg, tolerance.percent, 1, tr("more VG"), tr("less VG"), tr("VG"),
                     tr("less than %1 % VG"), tr("more than %1 % VG"));
        if (target.pg)
            property(answer.pgSide, *target.pg, tolerance.percent, 1, tr("more PG"), tr("less PG"), tr("PG"),
                     tr("less than %1 % PG"), tr("more than %1 % PG"));
        QString example;
        if (answer.example) {
            const Composition& e = *answer.example;
            example = tr("%1 mg/ml, %2 % VG, %3 % PG")
                          .arg(number(e.nicotine, decimalsOf(e.nicotine, 2)), number(e.vg, decimalsOf(e.vg, 1)),
                               number(e.pg, decimalsOf(e.pg, 1)));
        }
        // `way` and `cannot` grow together, so the next branch is for sides without an example and
        // the last for an example without sides. For 3 mg/ml ± 0.05 at 70 % VG with only the
        // nicotine too low, this says: a base with more nicotine than the target and VG within its
        // tolerance can make it reachable (none with less than 2.95 mg/ml can).
        if (!way.isEmpty() && answer.example) {
            QString help = tr("A base with %1 than the target").arg(way.join(tr(" and ")));
            if (!kept.isEmpty())
                help += tr(" and %1 within its tolerance").arg(kept.join(tr(" and ")));
            // With a target of 0 mg/ml the nicotine is in neither `way` nor `kept`, so the
            // condition that the base must have none is added here.
            if (target.nicotine == 0)
                help += tr(" and no nicotine");
            lines << tr("%1 can make it reachable (none with %2 can), for example one of %3.")
                         .arg(help, cannot.join(tr(" and ")), example);
        } else if (!cannot.isEmpty()) {
            lines << tr("No base with %1 can make it reachable.").arg(cannot.join(tr(" and ")));
        } else if (answer.example) {
            lines << tr("A base of %1 would make it reachable.").arg(example);
        }
        QStringList stock;
        for (const StockBottle kind : answer.stockFixes) {
            // There is no default, so a StockBottle added later without a case here would be left
            // out of the sentence without notice.
            switch (kind) {
            case StockBottle::PurePg: stock << tr("pure PG"); break;
            case StockBottle::PureVg: stock << tr("pure VG"); break;
            case StockBottle::Base5050: stock << tr("a 50/50 base without nicotine"); break;
            case StockBottle::Base3070: stock << tr("a 30/70 base without nicotine"); break;
            case StockBottle::Shot20: stock << tr("a 20 mg/ml nicotine shot (50/50)"); break;
            case StockBottle::Water: stock << tr("distilled water"); break;
            }
        }
        if (!stock.isEmpty())
            lines << tr("Each of these would make it reachable too: %1.").arg(stock.join(tr(", ")));
        break;
    }
    }
    answerLabel->setText(lines.join(QLatin1Char('\n')));
}

QString PourPlanDialog::planText() const
{
    if (!shown_)
        return {};
    QStringList lines;
    // One line per bottle used, in the order to pour them. Titles are looked up in bottles_ at the
    // time of copying, which works because setBottles discards the plan along with the old list.
    // As the title goes in through a single arg call, a percent sign in it does no harm.
    for (const Pour& pour : shown_->pours)
        lines << tr("%1: %2 ml, %3 g, scale %4 g")
                     .arg(bottleName(pour.bottle), number(pour.tenths / 10.0, 1), number(pour.grams, 1),
                          number(pour.scaleReading, 1));
    const Mixture& mix = shown_->mix;
    lines << tr("Mix: %1 ml, %2 mg/ml, PG %3 %, VG %4 %, PEG400 %5 %, H2O %6 %, %7 g")
                 .arg(number(mix.ml, 1), number(mix.nicotine, 2), number(mix.pg, 1), number(mix.vg, 1),
                      number(mix.peg400, 1), number(mix.h2o, 1), number(mix.grams, 1));
    // The note travels with the copied text, so that a plan pasted elsewhere still says that a
    // better one may exist.
    if (!shown_->provenBest)
        lines << notProvenText(*shown_);
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void PourPlanDialog::copyPlan()
{
    // Without a plan the clipboard is left as it is, rather than overwritten with an empty text.
    if (shown_)
        QApplication::clipboard()->setText(planText());
}

} // namespace mixtrel::calculator
