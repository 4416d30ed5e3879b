#pragma once

// The main window. Data flows one way: the add-base dialog's fields become a TLiquidBase, Add
// writes it as texts into a row of the base list (the only store), "Calculate" reads every row
// back through the number conversions, mixes them and appends the result row. "What to pour..."
// reads the input rows back the same way and hands them to the pour plan's dialog.

#include "calculator/base_list_view.h"
#include "calculator/liquid_base.h"
#include "mixtrel/updater/web_updater.h"

#include <QWidget>

#include <vector>

class QLabel;
class QPushButton;

namespace mixtrel::platform {
class Desktop;
class LinkLabel;
} // namespace mixtrel::platform

namespace mixtrel::calculator {
class PourPlanDialog;
class TForm2;
} // namespace mixtrel::calculator

namespace mixtrel::app {

// What the original program kept in the window's stored layout.
struct Form1Settings {
    QString homeUrl;
    QString helpUrl;
    QString copyright;
    QString webAddressText;
    // kuWebUpdater1
    QString checkUrl;
    QString downloadUrl;
    QString installerPublisher;
    QString trustStore;
    QString installerKeys;
    bool refuseOlderInstallers = true;
    updater::UpdateTimeouts updateTimeouts;
};

class TForm1 : public QWidget {
    Q_OBJECT
public:
    // Builds the window, runs its components' load hooks (the updater's start-up run among them,
    // which may raise), then the creation handler.
    TForm1(platform::Desktop& desktop, const Form1Settings& settings, QWidget* parent = nullptr);

    // The add-base dialog, created after this window.
    void setAddDialog(calculator::TForm2* dialog) { Form2 = dialog; }

    void Add(const calculator::TLiquidBase& AddBase);

    void Button1Click(); // "Add"
    void Button2Click(); // "Reset"
    void Button3Click(); // "Calculate"
    void Button4Click(); // "What to pour..."
    void Label2Click();
    void Label3Click();

    QPushButton* Button1;
    QPushButton* Button2;
    calculator::BaseListView* ListView1;
    QPushButton* Button3;
    QPushButton* Button4;
    updater::TkuWebUpdater* kuWebUpdater1;
    QLabel* Label1;
    platform::LinkLabel* Label2;
    platform::LinkLabel* Label3;
    QLabel* lblVersion;
    std::vector<calculator::TLiquidBase> LiquidArray;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void createControls();
    void FormCreate();
    void openPage(const QString& address);
    void showPlain(const QString& text);

    platform::Desktop& desktop_;
    Form1Settings settings_;
    calculator::TForm2* Form2 = nullptr;
    calculator::PourPlanDialog* pourPlanDialog_ = nullptr; // made when first asked for
    bool fitted_ = false;
};

} // namespace mixtrel::app
