/*
 * Holds the look of the updater's dialog: the constructor takes colours and fonts from the
 * application's current defaults, and each setter replaces one setting whole.
 */
#include "mixtrel/updater/dialog_options.h"

#include <QApplication>
#include <QPalette>

namespace mixtrel::updater {
namespace {

TkuFont defaultFont()
{
    return {QApplication::font(), QApplication::palette().color(QPalette::WindowText)};
}

} // namespace

// The palette and font are read once, here, so a later change to the application's look does not
// reach these options.
TkuDialogOptions::TkuDialogOptions()
    : FDialogColor(QApplication::palette().color(QPalette::Button))
    , FlblProgressFont(defaultFont())
    , FlblTitleFont(defaultFont())
    , FlblCheckingFont(defaultFont())
{
}

TkuDialogOptions::~TkuDialogOptions() = default;

void TkuDialogOptions::SetPicture(const QString& value)
{
    FPicture = value;
}
void TkuDialogOptions::SetDialogColor(const QColor& value)
{
    FDialogColor = value;
}
void TkuDialogOptions::SetProgressLabelFont(const TkuFont& value)
{
    FlblProgressFont = value;
}
void TkuDialogOptions::SetTitleLabelFont(const TkuFont& value)
{
    FlblTitleFont = value;
}
void TkuDialogOptions::SetCheckingLabelFont(const TkuFont& value)
{
    FlblCheckingFont = value;
}

} // namespace mixtrel::updater
