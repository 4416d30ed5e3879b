/*
 * Turns a typed target mix into a table of pours and an answer text. computePlan drops the old
 * answer, reads the fields, hands bottles, target and tolerance to planPour, and passes the result
 * to showPlan or showUnreachable; a bad field travels as an exception whose text becomes the
 * answer. shown_ is the state the rest hangs on: showPlan sets it, clearAnswer empties it, and
 * planText and copyPlan work from it, not from the table. Its pours name bottles by index into
 * bottles_, so the two must change together.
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

#include <stdexcept>

namespace mixtrel::calculator {

namespace {

// The header labels and the cells built in showPlan follow this order, so a new column goes into
// all three at the same place. NameColumn stays first, as the loop that sizes the others starts at
// HoldsColumn, and ColumnCount stays last to be the number of columns.
enum Column { NameColumn, HoldsColumn, PourColumn, WeightColumn, ScaleColumn, ColumnCount };

// Asked of the default QLocale on each call, and used both to read the fields and to write the
// figures, so that the two agree on the decimal sign.
std::string separator()
{
    return QLocale().decimalPoint().toStdString();
}

// A field's error, told with the field's name.
class FieldError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The accessible name is what a screen reader says for the field. The amount and the VG and PG
// tolerance need it most, as no label has them as its buddy.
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
    // The control pointers have no value until this has run.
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

    mostButton = new QRadioButton(tr("As much as &possible"), targetBox);
    volumeButton = new QRadioButton(tr("&Amount (ml):"), targetBox);
    volumeEdit = numberEdit(targetBox, tr("Amount to make in ml"));
    auto* amountGroup = new QButtonGroup(this);
    amountGroup->addButton(mostButton);
    amountGroup->addButton(volumeButton);
    // toggled comes only on a change, so the start state of the field is set by hand. The group
    // keeps one button checked at a time, so the signal of volumeButton alone turns the field on
    // and off.
    mostButton->setChecked(true);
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
    // The defaults come from PourTolerance itself, so they are kept in one place. They are written
    // with the locale's decimal sign because readNumber expects it: a default of 0.5 would have to
    // read 0,5 in a German locale.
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
    // A form row whose field is a layout gets no buddy by itself, so the label's shortcut key
    // needs one set here.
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
    // Tab would otherwise walk from cell to cell; this way it leaves the table and goes on along
    // the tab order set below.
    planTable->setTabKeyNavigation(false);
    planTable->horizontalHeader()->setSectionResizeMode(NameColumn, QHeaderView::Stretch);
    for (int column = HoldsColumn; column < ColumnCount; ++column)
        planTable->horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);

    answerLabel = new QLabel(this);
    answerLabel->setObjectName(QStringLiteral("answerLabel"));
    answerLabel->setWordWrap(true);
    // Has to come before setFocusPolicy: QLabel picks a focus policy of its own when these flags
    // are set, which would undo the one below.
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

    // By order of creation the table and the answer would come before the buttons. The chain puts
    // them last, so that Tab goes from the fields straight to Plan.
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
    // A show event comes each time the dialog is shown again, and fitted_ keeps the fitting to the
    // first. It is set before the call, so a show event arising from the fitting would not start
    // it again.
    if (!fitted_) {
        fitted_ = true;
        platform::fitOnScreen(*this);
    }
    QDialog::showEvent(event);
}

// The old answer has to go because its pours hold indices into the old list: planText would name
// the wrong bottles, or bottleName would throw for an index past the end. No new plan is made
// until computePlan runs.
void PourPlanDialog::setBottles(std::vector<TLiquidBase> bottles)
{
    bottles_ = std::move(bottles);
    clearAnswer();
}

// Keeps shown_, the table, the text and the Copy button in step: Copy is enabled only while shown_
// holds a plan.
void PourPlanDialog::clearAnswer()
{
    shown_.reset();
    planTable->setRowCount(0);
    answerLabel->clear();
    copyButton->setEnabled(false);
}

QString PourPlanDialog::number(double value, int decimals) const
{
    return fixedDecimals(value, decimals, separator());
}

// Returns the number or throws a FieldError that names the field through `what`, which therefore
// has to fit in the middle of a sentence: "Please enter the nicotine in mg/ml." The message is
// kept as UTF-8, and computePlan decodes it as such.
double PourPlanDialog::readNumber(const QLineEdit* edit, const QString& what) const
{
    const std::string text(trimControl(edit->text().toStdString()));
    if (text.empty())
        throw FieldError(tr("Please enter %1.").arg(what).toStdString());
    // The conversion's own message does not know the field, so it is thrown again with the name in
    // front.
    try {
        return strToFloat(text, separator());
    } catch (const std::exception& e) {
        throw FieldError(tr("%1: %2").arg(what, QString::fromUtf8(e.what())).toStdString());
    }
}

// Only a blank field means "any". A typed 0 is a real target of 0 %, and text that is no number
// still throws.
std::optional<double> PourPlanDialog::readOptional(const QLineEdit* edit, const QString& what) const
{
    if (trimControl(edit->text().toStdString()).empty())
        return std::nullopt;
    return readNumber(edit, what);
}

void PourPlanDialog::computePlan()
{
    // Cleared before anything is read, so that after an error no earlier plan is left to be seen
    // or copied.
    clearAnswer();
    PourTarget target;
    PourTolerance tolerance;
    try {
        // The fields are read from top to bottom and the first bad one ends the reading, so one
        // error is told at a time.
        target.nicotine = readNumber(nicotineEdit, tr("the nicotine in mg/ml"));
        target.vg = readOptional(vgEdit, tr("VG in percent"));
        target.pg = readOptional(pgEdit, tr("PG in percent"));
        // Text left in the amount field does not count while the other button is chosen;
        // target.volume then stays empty, which stands for as much as possible.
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
        // Tested after the fields, so a mistake in them is told first even when the list is empty.
        if (bottles_.empty()) {
            answerLabel->setText(tr("There are no bottles in the list yet: add the ones you have with Add."));
            return;
        }
        // Inside the try, so an exception from the planning ends up in the answer label like a
        // field error.
        const PourAnswer answer = planPour(bottles_, target, tolerance);
        if (const auto* plan = std::get_if<PourPlan>(&answer))
            showPlan(*plan);
        else
            showUnreachable(std::get<Unreachable>(answer), target);
    } catch (const std::exception& e) {
        answerLabel->setText(QString::fromUtf8(e.what()));
    }
}

// An untitled bottle is named by its place in the list, counted from 1: index 2 gives "Bottle 3".
// at() throws for an index outside the list.
QString PourPlanDialog::bottleName(int bottle) const
{
    const TLiquidBase& base = bottles_.at(static_cast<std::size_t>(bottle));
    if (!base.Title.empty())
        return QString::fromStdString(base.Title);
    return tr("Bottle %1").arg(bottle + 1);
}

// Fills one row for each bottle in the list, poured or not, and keeps a copy of the plan for
// planText.
void PourPlanDialog::showPlan(const PourPlan& plan)
{
    shown_ = plan;
    planTable->setRowCount(static_cast<int>(bottles_.size()));
    // Looks up the pour by bottle, as plan.pours may leave bottles out. With three bottles and
    // pours for 0 and 2, entry 1 stays null and its row shows 0 to pour, 0 g and no scale reading.
    // The pointers point into plan.pours, which outlives them.
    std::vector<const Pour*> pourOf(bottles_.size(), nullptr);
    for (const Pour& pour : plan.pours)
        pourOf[static_cast<std::size_t>(pour.bottle)] = &pour;
    for (int row = 0; row < static_cast<int>(bottles_.size()); ++row) {
        const Pour* pour = pourOf[static_cast<std::size_t>(row)];
        // Same order as Column. Pours are whole tenths of a millilitre, so 125 shows as 12.5.
        const QStringList cells{bottleName(row), QString::number(bottles_[static_cast<std::size_t>(row)].Size),
                                number(pour ? pour->tenths / 10.0 : 0, 1), number(pour ? pour->grams : 0, 1),
                                pour ? number(pour->scaleReading, 1) : QString()};
        for (int column = 0; column < ColumnCount; ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            if (column != NameColumn)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // The table takes ownership of the item, and setRowCount(0) in clearAnswer deletes it.
            planTable->setItem(row, column, item);
        }
    }
    const Mixture& mix = plan.mix;
    answerLabel->setText(tr("Pour the bottles in this order. The mix: %1 ml, %2 mg/ml nicotine, PG %3 %, VG %4 %, "
                            "PEG400 %5 %, H2O %6 %; it weighs %7 g.")
                             .arg(number(mix.ml, 1), number(mix.nicotine, 2), number(mix.pg, 1), number(mix.vg, 1),
                                  number(mix.peg400, 1), number(mix.h2o, 1), number(mix.grams, 1)));
    copyButton->setEnabled(true);
}

// Names only what was asked for. Nicotine 6, VG 70 and PG 30 give "6.00 mg/ml at 70.0 % VG and
// 30.0 % PG"; with VG empty it is "6.00 mg/ml at 30.0 % PG".
QString PourPlanDialog::targetText(const PourTarget& target) const
{
    QString text = tr("%1 mg/ml").arg(number(target.nicotine, 2));
    if (target.vg)
        text += tr(" at %1 % VG").arg(number(*target.vg, 1));
    if (target.pg)
        text += (target.vg ? tr(" and %1 % PG") : tr(" at %1 % PG")).arg(number(*target.pg, 1));
    return text;
}

// answer.why decides which other members of the answer are read. shown_ stays empty here, so Copy
// stays disabled.
void PourPlanDialog::showUnreachable(const Unreachable& answer, const PourTarget& target)
{
    QStringList lines;
    switch (answer.why) {
    case Unreachable::Why::NoBottles:
        lines << tr("None of these bottles can go into a mix without nicotine: every one of them has some.");
        break;
    case Unreachable::Why::Volume:
        lines << tr("These bottles make at most %1 ml of %2.").arg(number(answer.mostMl, 1), targetText(target));
        break;
    case Unreachable::Why::Grid:
        // The second marker takes the amount, or nothing when no amount was asked for.
        lines << tr("Poured in steps of 0.1 ml, no amounts of these bottles come within the tolerance of %1%2. "
                    "A wider tolerance would help.")
                     .arg(targetText(target),
                          target.volume ? tr(" at %1 ml").arg(number(*target.volume, 1)) : QString());
        break;
    case Unreachable::Why::Composition: {
        lines << tr("These bottles cannot make %1.").arg(targetText(target));
        const QString atVg = target.vg ? tr("At %1 % VG").arg(number(*target.vg, 1)) : tr("Mixed in any way");
        // An empty range means that no mix reaches the VG asked for. The else branch reads
        // target.vg, so the range may be empty only when a VG was given.
        if (answer.nicotineAtVg)
            lines << tr("%1 they give %2 to %3 mg/ml.")
                         .arg(atVg, number(answer.nicotineAtVg->low, 2), number(answer.nicotineAtVg->high, 2));
        else
            lines << tr("No mix of them has %1 % VG.").arg(number(*target.vg, 1));
        // Without nicotine in the target, the VG range at that strength is left out. A typed 0 is
        // exactly 0, so the plain comparison will do.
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

        QStringList wants;
        // The sign of direction picks the wording, and 0 adds nothing. For 12 mg/ml and 60 % VG,
        // sides of 1 and -1 give "more than 12.00 mg/ml and less than 60.0 % VG".
        const auto side = [&](int direction, const QString& more, const QString& less) {
            if (direction > 0)
                wants << more;
            else if (direction < 0)
                wants << less;
        };
        side(answer.nicotineSide, tr("more than %1 mg/ml").arg(number(target.nicotine, 2)),
             tr("less than %1 mg/ml").arg(number(target.nicotine, 2)));
        // The guard is needed even for a side of 0, as both texts are built from target.vg before
        // the call.
        if (target.vg)
            side(answer.vgSide, tr("more than %1 % VG").arg(number(*target.vg, 1)),
                 tr("less than %1 % VG").arg(number(*target.vg, 1)));
        if (target.pg)
            side(answer.pgSide, tr("more than %1 % PG").arg(number(*target.pg, 1)),
                 tr("less than %1 % PG").arg(number(*target.pg, 1)));
        if (!wants.isEmpty()) {
            QString help = tr("A base with %1 would make it reachable").arg(wants.join(tr(" and ")));
            if (answer.example)
                help += tr(", for example one of %1 mg/ml, %2 % VG, %3 % PG")
                            .arg(number(answer.example->nicotine, 1), number(answer.example->vg, 0),
                                 number(answer.example->pg, 0));
            // The full stop is added last because the example may or may not come before it.
            lines << help + QLatin1Char('.');
        }
        QStringList stock;
        // Each kind stands for a bottle that is enough by itself, hence "any one of these" in the
        // line below.
        for (const StockBottle kind : answer.stockFixes) {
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
            lines << tr("Any one of these would do as well: %1.").arg(stock.join(tr(", ")));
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
    // Goes through the pours alone, so bottles left out of the plan, which the table shows with 0,
    // do not appear. All values go into one arg call, so a title that contains "%2" is kept as it
    // is.
    for (const Pour& pour : shown_->pours)
        lines << tr("%1: %2 ml, %3 g, scale %4 g")
                     .arg(bottleName(pour.bottle), number(pour.tenths / 10.0, 1), number(pour.grams, 1),
                          number(pour.scaleReading, 1));
    const Mixture& mix = shown_->mix;
    lines << tr("Mix: %1 ml, %2 mg/ml, PG %3 %, VG %4 %, PEG400 %5 %, H2O %6 %, %7 g")
                 .arg(number(mix.ml, 1), number(mix.nicotine, 2), number(mix.pg, 1), number(mix.vg, 1),
                      number(mix.peg400, 1), number(mix.h2o, 1), number(mix.grams, 1));
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void PourPlanDialog::copyPlan()
{
    // May be called while Copy is disabled; without a plan the clipboard keeps what it had.
    if (shown_)
        QApplication::clipboard()->setText(planText());
}

} // namespace mixtrel::calculator
