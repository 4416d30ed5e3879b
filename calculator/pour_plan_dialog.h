#pragma once

// "What to pour": the user names a target mix, and the dialog shows how much of each bottle in the
// list to pour for it, what that weighs and what the scale reads after each pour, then what the
// poured mix is; or, when the bottles cannot make it, why not and what bottle would help.

#include "calculator/liquid_base.h"
#include "calculator/pour_plan.h"

#include <QDialog>

#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;

namespace mixtrel::calculator {

class PourPlanDialog : public QDialog {
    Q_OBJECT
public:
    explicit PourPlanDialog(QWidget* parent = nullptr);

    // The bottles to plan from, in list order, with their names; an earlier answer goes, as it
    // described other bottles. The target and the tolerance stay as the user left them.
    void setBottles(std::vector<TLiquidBase> bottles);

    // Reads the fields and shows the plan or why there is none.
    void computePlan();
    // Puts the plan shown as plain text on the clipboard.
    void copyPlan();

    // The plan as plain text: one line per bottle poured, then the mix; empty while none is shown.
    QString planText() const;

    QLineEdit* nicotineEdit;
    QLineEdit* vgEdit;
    QLineEdit* pgEdit;
    QRadioButton* mostButton;
    QRadioButton* volumeButton;
    QLineEdit* volumeEdit;
    QLineEdit* nicotineToleranceEdit;
    QLineEdit* percentToleranceEdit;
    QPushButton* planButton;
    QPushButton* copyButton;
    QPushButton* closeButton;
    QTableWidget* planTable;
    QLabel* answerLabel;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void createControls();
    void clearAnswer();
    void showPlan(const PourPlan& plan);
    void showUnreachable(const Unreachable& answer, const PourTarget& target, const PourTolerance& tolerance);
    QString errorText(const PourPlanError& error) const;
    QString figureName(PourPlanError::Figure figure) const;
    QString bottleName(int bottle) const;
    // Why a plan shown may not be the best, when the time ran out first.
    QString notProvenText(const PourPlan& plan) const;
    QString targetText(const PourTarget& target) const;
    QString number(double value, int decimals) const;
    double readNumber(const QLineEdit* edit, const QString& what) const;
    std::optional<double> readOptional(const QLineEdit* edit, const QString& what) const;

    std::vector<TLiquidBase> bottles_;
    std::optional<PourPlan> shown_;
    bool fitted_ = false;
};

} // namespace mixtrel::calculator
