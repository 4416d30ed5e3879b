/*
 * Builds a fixed-size entry form for one base and decides when its OK button may close it. The
 * constructor creates the controls, and the first show places the window over the main window;
 * later shows leave it where it is. OK turns blank number fields into "0", reads them as whole
 * numbers and checks them, and only a pass reaches accept(). Failures are told through the Desktop
 * reference, which must outlive the dialog. The entries stay in the fields until Reset clears
 * them.
 */
#include "calculator/add_base_dialog.h"

#include "platform/desktop.h"
#include "platform/fonts.h"
#include "platform/screen_fit.h"
#include "calculator/number_conversion.h"

#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

namespace mixtrel::calculator {

using platform::Desktop;
using platform::Message;
using platform::pixelFont;

namespace {

// The converted text is a temporary that ends with this statement, so the result is built as a
// string of its own.
std::string trimmed(const QLineEdit* edit)
{
    return std::string(trimControl(edit->text().toStdString()));
}

} // namespace

TForm2::TForm2(Desktop& desktop, QWidget* mainWindow)
    : QDialog(mainWindow, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , desktop_(desktop)
    , mainWindow_(mainWindow)
{
    // The label, field and button pointers have no value until this has run, so it comes before
    // any use of them.
    createControls();
}

void TForm2::createControls()
{
    setWindowTitle(QStringLiteral("Add"));
    // Set before the labels exist: each label is sized once to its text, and a later font would
    // leave it with the wrong size.
    setFont(pixelFont(QStringLiteral("Tahoma"), 13));
    setFixedSize(562, 337);
    setSizeGripEnabled(false);

    const auto label = [this](const char* text, int left, int top) {
        auto* l = new QLabel(QString::fromLatin1(text), this);
        l->move(left, top);
        l->adjustSize();
        return l;
    };
    const auto edit = [this](int top, int width) {
        auto* e = new QLineEdit(this);
        e->setGeometry(189, top, width, 24);
        return e;
    };

    Label1 = label("Name:", 34, 27);
    Edit1 = edit(24, 344);
    Label2 = label("PG:", 34, 67);
    Edit2 = edit(65, 88);
    Label3 = label("VG:", 34, 95);
    Edit3 = edit(93, 88);
    Label4 = label("PEG 400:", 34, 123);
    Edit4 = edit(123, 88);
    Label5 = label("Amount in ml:", 34, 200);
    Edit5 = edit(198, 88);
    Label6 = label("mg Nikotin / ml:", 34, 228);
    Edit6 = edit(226, 88);
    Label7 = label("%", 282, 67);
    Label8 = label("%", 282, 95);
    Label9 = label("%", 282, 123);
    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setGeometry(34, 277, 63, 42);
    Button2 = new QPushButton(QStringLiteral("Cancel"), this);
    Button2->setGeometry(470, 277, 63, 42);
    Label10 = label("H2O:", 34, 153);
    Edit7 = edit(153, 88);
    Label11 = label("%", 282, 153);

    Edit1->setObjectName(QStringLiteral("Edit1"));
    // A screen reader names each field as its label does; a percentage says so.
    const std::pair<QLabel*, QLineEdit*> fields[] = {{Label1, Edit1}, {Label2, Edit2}, {Label3, Edit3}, {Label4, Edit4},
                                                     {Label10, Edit7}, {Label5, Edit5}, {Label6, Edit6}};
    // The accessible name is the caption without its colon: "PG:" becomes "PG %", "Amount in ml:"
    // becomes "Amount in ml". The lone "%" labels are not in the table, so the unit is added here.
    for (const auto& [caption, field] : fields) {
        caption->setBuddy(field);
        QString name = caption->text();
        name.chop(name.endsWith(u':') ? 1 : 0);
        const bool percent = field == Edit2 || field == Edit3 || field == Edit4 || field == Edit7;
        field->setAccessibleName(percent ? name + QStringLiteral(" %") : name);
    }
    // A push button in a QDialog is auto-default unless told otherwise, and Enter would then click
    // it.
    for (QPushButton* button : {Button1, Button2}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    // Follows the fields from top to bottom. Edit7 was created last but stands between Edit4 and
    // Edit5, so creation order would make Tab jump.
    QWidget* const tabOrder[] = {Edit1, Edit2, Edit3, Edit4, Edit7, Edit5, Edit6, Button1, Button2};
    for (std::size_t i = 1; i < std::size(tabOrder); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);

    connect(Button1, &QPushButton::clicked, this, &TForm2::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
}

// Leaves placed_ alone, so a dialog shown again with empty fields keeps its position.
void TForm2::Reset()
{
    for (QLineEdit* e : {Edit1, Edit2, Edit3, Edit4, Edit5, Edit6, Edit7})
        e->clear();
}

void TForm2::Button1Click()
{
    bool passed = true;
    try {
        // The zeros are written into the fields, so the user sees what was assumed and they remain
        // if a check fails. Edit1 is left out: the name is not checked.
        for (QLineEdit* e : {Edit2, Edit3, Edit4, Edit5, Edit6, Edit7}) {
            if (trimmed(e).empty())
                e->setText(QStringLiteral("0"));
        }
        // Kept in 64 bits so that the sum of the four shares does not wrap at the 32-bit limit and
        // reach 100 by accident.
        const std::int64_t pg = strToInt(trimmed(Edit2));
        const std::int64_t vg = strToInt(trimmed(Edit3));
        const std::int64_t peg = strToInt(trimmed(Edit4));
        const std::int32_t amount = strToInt(trimmed(Edit5));
        const std::int64_t h2o = strToInt(trimmed(Edit7));

        // 50 + 40 + 0 + 10 passes, 50 + 40 + 0 + 0 gives 90 and does not. A failure here does not
        // stop the amount check, so one click can bring both messages.
        if (pg + vg + peg + h2o != 100) {
            desktop_.showMessage(Message::plain(
                QStringLiteral("PG + VG + PEG400 + H2O percentage together must bee 100 percent,\nthat is:\n\n"
                               "PG + VG + PEG + H2O = 100%")));
            passed = false;
        }
        if (trimmed(Edit5).empty() || amount < 1) {
            desktop_.showMessage(Message::plain(QStringLiteral("Size in ml is missing!")));
            passed = false;
        }
    } catch (const std::exception& e) {
        // An exception while the numbers are read ends the checks at that field; the dialog stays
        // open with the text as typed.
        desktop_.showMessage(Message::plain(QString::fromUtf8(e.what())));
        passed = false;
    }
    if (passed)
        accept();
}

void TForm2::FormActivate()
{
    try {
        Edit1->setFocus(Qt::ActiveWindowFocusReason);
    } catch (const std::exception& e) {
        desktop_.showMessage(Message::plain(QString::fromUtf8(e.what())));
    }
}

bool TForm2::event(QEvent* event)
{
    // The base class handles activation first, so the focus set by FormActivate is the one that
    // lasts. This happens at every activation, not just the first show.
    const bool handled = QDialog::event(event);
    if (event->type() == QEvent::WindowActivate)
        FormActivate();
    return handled;
}

void TForm2::keyPressEvent(QKeyEvent* event)
{
    // Neither button is a default or cancel button.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        // Accepting the key here keeps it from QDialog, which would close on Escape.
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void TForm2::showEvent(QShowEvent* event)
{
    if (!placed_) {
        placeOverMainWindow();
        // Runs after the placing because it has to judge the position chosen there.
        platform::fitOnScreen(*this);
        placed_ = true;
    }
    QDialog::showEvent(event);
}

void TForm2::placeOverMainWindow()
{
    const QScreen* screen = mainWindow_ != nullptr ? mainWindow_->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const QRect desktopArea = screen->availableGeometry();
    QRect frame(QPoint(), frameGeometry().size());
    frame.moveCenter(mainWindow_ != nullptr ? mainWindow_->frameGeometry().center() : desktopArea.center());
    // Only the left and top edges are held inside the screen here. A 562 by 337 frame centred on
    // (200, 150) would start at (-80, -18); on a screen area starting at (0, 0) it is moved to (0,
    // 0).
    frame.moveLeft(std::max(frame.left(), desktopArea.left()));
    frame.moveTop(std::max(frame.top(), desktopArea.top()));
    move(frame.topLeft());
}

} // namespace mixtrel::calculator
