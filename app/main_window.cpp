/*
 * Builds the calculator's main window and turns its button clicks into rows, results, dialogs and
 * web pages. The rows of ListView1 are the working data: Add appends an input row, Button3Click
 * reads the rows back into LiquidArray and appends one result row, and Button4Click collects the
 * input rows for the pouring dialog. Construction depends on its order: createControls makes the
 * widgets and sets up the updater, then the updater's Loaded runs, then FormCreate fills in the
 * version. Errors from reading input or opening pages are caught close to where they arise and
 * shown through desktop_.
 */
#include "app/main_window.h"

#include "calculator/add_base_dialog.h"
#include "calculator/base_rows.h"
#include "calculator/mixing.h"
#include "calculator/number_conversion.h"
#include "calculator/pour_plan_dialog.h"
#include "platform/anchors.h"
#include "platform/desktop.h"
#include "platform/file_version.h"
#include "platform/fonts.h"
#include "platform/link_label.h"
#include "platform/screen_fit.h"
#include "mixtrel/updater/web_updater.h"
#include "updater/desktop_seam.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScreen>

namespace mixtrel::app {

using namespace calculator;

using platform::Anchors;
using platform::Desktop;
using platform::GetAppVersionStr;
using platform::LinkLabel;
using platform::Message;
using platform::pixelFont;
using updater::TkuDialogOptions;
using updater::TkuWebUpdater;
using updater::TUpdateMode;

namespace {

// The longest caption that leaves the name column as it is: a size of 15 does, 16 makes Add call
// fitNameColumn.
constexpr int kLongCaption = 15;

// The main window is a frame to a screen reader, named by its title, as the windows of other
// programs are; a plain top-level widget would be told as a filler.
QAccessibleInterface* mainWindowAccessible(const QString& className, QObject* object)
{
    // Qt asks the factory about other classes as well; nullptr leaves those to the factories that
    // come after it.
    if (className == QLatin1String(TForm1::staticMetaObject.className()))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    return nullptr;
}

// Handed to the functions that write rows and to those that read rows and Edit6 back, so that both
// sides agree. It follows the default QLocale: a comma for German, a point for English.
std::string decimalSeparator()
{
    return QLocale().decimalPoint().toStdString();
}

std::string utf8(const QString& text)
{
    return text.toStdString();
}

} // namespace

TForm1::TForm1(Desktop& desktop, const Form1Settings& settings, QWidget* parent)
    : QWidget(parent)
    , desktop_(desktop)
    , settings_(settings)
{
    // A static is initialised once in the process, so a second window does not install the factory
    // again.
    static const bool described = [] {
        QAccessible::installFactory(mainWindowAccessible);
        return true;
    }();
    (void)described;
    createControls();
    // Load hooks in layout order; the updater is stored last.
    kuWebUpdater1->Loaded();
    // Caught here so that a version that cannot be read gives a message and the window still
    // opens; lblVersion then keeps the placeholder text from createControls.
    try {
        FormCreate();
    } catch (const std::exception& e) {
        desktop_.showMessage(Message::errorReport(QString::fromUtf8(e.what())));
    }
}

// The widgets and the updater get this window as their parent, which deletes them; the pointers
// here own nothing. The geometries below belong to the 671 by 609 window set first, so they have
// to be applied before the window is widened.
void TForm1::createControls()
{
    setWindowTitle(QStringLiteral("Mixtrel - simple calculator for mixing different e-Liquid Bases together"));
    setFont(pixelFont(QStringLiteral("Tahoma"), 13));
    resize(671, 609);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // Centred in the screen's area without panels and task bars: with 1920 by 1040 free, the
        // corner comes to about 624, 215. Without a screen the place is left to the window system.
        QRect frame(QPoint(), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }

    Button1 = new QPushButton(QStringLiteral("Add"), this);
    Button2 = new QPushButton(QStringLiteral("Reset"), this);
    ListView1 = new BaseListView(this);
    Button3 = new QPushButton(QStringLiteral("Calculate"), this);
    Button4 = new QPushButton(tr("What to pour..."), this);
    Label1 = new QLabel(settings_.copyright, this);
    Label2 = new LinkLabel(settings_.webAddressText, this);
    Label3 = new LinkLabel(QStringLiteral("Help and Support"), this);
    lblVersion = new QLabel(QStringLiteral("Version X.Y.Z"), this);
    setObjectName(QStringLiteral("Form1"));
    setAccessibleName(windowTitle());
    for (auto [control, name] : {std::pair<QWidget*, const char*>{Button1, "Button1"}, {Button2, "Button2"},
                                 {ListView1, "ListView1"}, {Button3, "Button3"}, {Button4, "Button4"}, {Label1, "Label1"},
                                 {Label2, "Label2"}, {Label3, "Label3"}, {lblVersion, "lblVersion"}})
        control->setObjectName(QString::fromLatin1(name));

    kuWebUpdater1 = new TkuWebUpdater(this);
    updater::DesktopSeam::use(*kuWebUpdater1, desktop_);
    kuWebUpdater1->setObjectName(QStringLiteral("kuWebUpdater1"));
    kuWebUpdater1->SetDownloadUrl(settings_.downloadUrl);
    kuWebUpdater1->SetCheckUrl(settings_.checkUrl);
    kuWebUpdater1->SetUpdateMode(TUpdateMode::umAuto);
    kuWebUpdater1->SetVersionNumber(QStringLiteral("1002"));
    kuWebUpdater1->SetApplicationName(QStringLiteral("Mixtrel"));
    kuWebUpdater1->SetInstallerPublisher(settings_.installerPublisher);
    kuWebUpdater1->SetTrustStore(settings_.trustStore);
    kuWebUpdater1->SetInstallerKeys(settings_.installerKeys);
    kuWebUpdater1->SetRefuseOlderInstallers(settings_.refuseOlderInstallers);
    // The installer must be newer than this very executable, whatever VersionNumber says.
    try {
        kuWebUpdater1->SetCurrentVersion(GetAppVersionStr());
    } catch (const std::exception&) {
        // Left empty: every installer is refused, and the reason names the setting.
    }
    kuWebUpdater1->SetTimeouts(settings_.updateTimeouts);
    TkuDialogOptions& options = kuWebUpdater1->DialogOptions();
    const QColor windowText = QApplication::palette().color(QPalette::WindowText);
    options.SetProgressLabelFont({pixelFont(QStringLiteral("Tahoma"), 11), windowText});
    options.SetTitleLabelFont({pixelFont(QStringLiteral("Tahoma"), 11), windowText});
    options.SetCheckingLabelFont({pixelFont(QStringLiteral("Tahoma"), 12), windowText});

    for (QPushButton* button : {Button1, Button2, Button3, Button4})
        button->setAutoDefault(false);
    // A changed copy is set back, so the label's other colours stay as they were.
    QPalette black = Label2->palette();
    black.setColor(QPalette::WindowText, Qt::black);
    Label2->setPalette(black);
    lblVersion->setFont(pixelFont(QStringLiteral("Tahoma"), 12));
    lblVersion->setAlignment(Qt::AlignCenter);

    struct Placement {
        QWidget* control;
        QRect geometry;
        Qt::Edges anchors;
    };
    const Placement placements[] = {
        {Button1, {20, 20, 63, 35}, Qt::LeftEdge | Qt::TopEdge},
        {Button3, {283, 20, 88, 35}, Qt::TopEdge},
        {Button4, {381, 20, 110, 35}, Qt::TopEdge},
        {Button2, {593, 20, 63, 35}, Qt::TopEdge | Qt::RightEdge},
        {ListView1, {20, 81, 636, 490}, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge},
        {Label1, {20, 585, 103, 16}, Qt::LeftEdge | Qt::BottomEdge},
        {Label2, {129, 585, 69, 16}, Qt::LeftEdge | Qt::BottomEdge},
        {lblVersion, {204, 586, 333, 16}, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge},
        {Label3, {557, 585, 99, 16}, Qt::RightEdge | Qt::BottomEdge},
    };
    auto* anchors = new Anchors(this);
    for (const Placement& p : placements) {
        // Placed first and anchored after, while the window still has the size the numbers were
        // drawn for. In the resize below, the list, tied to both sides, can then take up the added
        // width.
        p.control->setGeometry(p.geometry);
        anchors->anchor(p.control, p.anchors);
    }
    // The weights column came after the layout was drawn: the window opens as much wider as the
    // list needs to show every column beside the names (the screen fit narrows it again where
    // the screen is smaller).
    const int missing = ListView1->widthForAllColumns() - ListView1->width();
    // A list that needs 700 pixels and has 636 makes missing 64, and the window becomes 735 wide.
    // Zero or less means that the columns fit already.
    if (missing > 0)
        resize(width() + missing, height());

    // Each call puts the second widget right behind the first, so every pair starts with the
    // widget the last one ended with. Inserting a control means splitting a pair; calls in another
    // order would break the chain.
    setTabOrder(Button1, Button2);
    setTabOrder(Button2, ListView1);
    setTabOrder(ListView1, Button3);
    setTabOrder(Button3, Button4);
    setTabOrder(Button4, Label2);
    setTabOrder(Label2, Label3);

    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connect(Label2, &LinkLabel::clicked, this, &TForm1::Label2Click);
    connect(Label3, &LinkLabel::clicked, this, &TForm1::Label3Click);
}

void TForm1::showEvent(QShowEvent* event)
{
    // Scaled up on a small screen, the window would reach past it; shown, its frame is known.
    if (!fitted_) {
        // Set before the fitting, so that a show event raised during it would not start it again.
        // Later shows, as after hiding the window, leave the size the user chose.
        fitted_ = true;
        platform::fitOnScreen(*this);
    }
    QWidget::showEvent(event);
}

// Runs after createControls, whose label and list it uses. GetAppVersionStr may throw, which the
// constructor turns into a message.
void TForm1::FormCreate()
{
    lblVersion->setText(QStringLiteral("Ver. ") + GetAppVersionStr());
    for (int column = 2; column <= 5; ++column)
        ListView1->rows().setColumnAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
}

// Handles its own exceptions, so a caller need not expect any from the row functions. The result
// row goes first, and so it is gone even if appending the new row then fails.
void TForm1::Add(const TLiquidBase& AddBase)
{
    try {
        // A result row no longer describes the list once a base is added; Calculate brings it back.
        ListView1->removeResult();
        const int row = appendInputRow(ListView1->rows(), AddBase, decimalSeparator());
        if (ListView1->rows().caption(row).size() > kLongCaption)
            ListView1->fitNameColumn();
    } catch (const std::exception& e) {
        showPlain(QString::fromUtf8(e.what()));
    }
}

void TForm1::Button1Click()
{
    // Without the dialog there is nothing to ask the user with, so the click does nothing.
    if (Form2 == nullptr)
        return;
    try {
        // Cleared before each opening, so that entries left from a cancelled dialog do not show up
        // again.
        Form2->Reset();
        if (Form2->exec() != QDialog::Accepted)
            return;
        TLiquidBase base;
        base.Title = std::string(trimControl(utf8(Form2->Edit1->text())));
        // A conversion that throws goes to the catch below, before Reset and Add, so no
        // half-filled base reaches the list and the fields keep what was typed. Only Nikotin may
        // have a fraction; the other amounts are read as whole numbers.
        const auto whole = [](QLineEdit* edit) { return strToInt(trimControl(utf8(edit->text()))); };
        base.PG = whole(Form2->Edit2);
        base.VG = whole(Form2->Edit3);
        base.PEG400 = whole(Form2->Edit4);
        base.H2O = whole(Form2->Edit7);
        base.Size = whole(Form2->Edit5);
        base.Nikotin = strToFloat(trimControl(utf8(Form2->Edit6->text())), decimalSeparator());
        // Only after the last field has been read, since it empties the fields that base is filled
        // from.
        Form2->Reset();
        Add(base);
    } catch (const std::exception& e) {
        showPlain(QString::fromUtf8(e.what()));
    }
}

void TForm1::Button2Click()
{
    // Takes away input rows and result row alike. LiquidArray keeps its last content until
    // Button3Click fills it again.
    ListView1->rows().clear();
}

void TForm1::Button3Click()
{
    BaseListModel& rows = ListView1->rows();
    if (rows.count() < 2) {
        showPlain(QStringLiteral("You have to add at least TWO different bases for mixing together."));
        return;
    }
    try {
        // The old result has to go first, or it would be mixed in as if it were a base. The loop
        // stops at the first one found, since each calculation removes the last result before it
        // appends its own; going on after deleteRow would also skip the row that moved up to i.
        for (int i = 0; i < rows.count(); ++i) {
            if (rows.group(i) == BaseListModel::kResultGroup) {
                rows.deleteRow(i);
                break;
            }
        }

        const std::string separator = decimalSeparator();
        // Sized to the rows that are left, so row i and element i belong together and nothing of
        // an earlier calculation remains. If a row cannot be read, the catch shows why and no new
        // result is appended.
        LiquidArray.resize(static_cast<std::size_t>(rows.count()));
        for (int i = 0; i < rows.count(); ++i)
            LiquidArray[static_cast<std::size_t>(i)] = readRow(rows, i, separator);
        double grams = 0; // what the bases weigh together; the mixed record would weigh a little else
        for (const TLiquidBase& base : LiquidArray)
            grams += weightInGrams(base);
        appendResultRow(rows, mixBases(LiquidArray), grams, separator);
    } catch (const std::exception& e) {
        showPlain(QString::fromUtf8(e.what()));
    }
}

// Passes over a result row instead of deleting it, so the list stays as it is. Unlike Button3Click
// it asks for no minimum: an empty list opens the dialog without bottles.
void TForm1::Button4Click()
{
    std::vector<TLiquidBase> bottles;
    try {
        const BaseListModel& rows = ListView1->rows();
        const std::string separator = decimalSeparator();
        for (int i = 0; i < rows.count(); ++i) {
            if (rows.group(i) == BaseListModel::kInputGroup)
                bottles.push_back(readRow(rows, i, separator));
        }
    } catch (const std::exception& e) {
        showPlain(QString::fromUtf8(e.what()));
        // Leaves before the dialog is touched, so it does not open with only a part of the
        // bottles.
        return;
    }
    // Made at the first click and used again later; this window, as its parent, deletes it. The
    // bottles are handed over anew each time, because the list may have changed since.
    if (pourPlanDialog_ == nullptr) {
        pourPlanDialog_ = new PourPlanDialog(this);
        pourPlanDialog_->setObjectName(QStringLiteral("PourPlanDialog"));
    }
    pourPlanDialog_->setBottles(std::move(bottles));
    pourPlanDialog_->exec();
}

void TForm1::Label2Click()
{
    openPage(settings_.homeUrl);
}

void TForm1::Label3Click()
{
    openPage(settings_.helpUrl);
}

// Shared by both links. The exception is caught here because Qt does not support one that leaves a
// slot and passes through its event loop.
void TForm1::openPage(const QString& address)
{
    try {
        desktop_.openDocument(address);
    } catch (const std::exception& e) {
        showPlain(QString::fromUtf8(e.what()));
    }
}

void TForm1::showPlain(const QString& text)
{
    desktop_.showMessage(Message::plain(text));
}

} // namespace mixtrel::app
