#pragma once

// The look of the updater's progress window, TkuDialogOptions, and the font of its labels.
// TkuWebUpdater carries one (DialogOptions()); the asynchronous front shows the default look.

#include "mixtrel/updater/export.h"

#include <QColor>
#include <QFont>
#include <QString>

namespace mixtrel::updater {

// A label's font: face, character height, style and colour.
struct TkuFont {
    QFont font;
    QColor color;
};

// The look of the update window: a picture drawn from its top-left corner (empty: none), the
// window's colour and the fonts of its three labels. Defaults: no picture, the palette's button
// colour, the application's font in the palette's window-text colour.
class MIXTREL_UPDATER_EXPORT TkuDialogOptions {
public:
    TkuDialogOptions();
    virtual ~TkuDialogOptions();
    TkuDialogOptions(const TkuDialogOptions&) = default;
    TkuDialogOptions& operator=(const TkuDialogOptions&) = default;

    const QString& Picture() const { return FPicture; }
    const QColor& DialogColor() const { return FDialogColor; }
    const TkuFont& ProgressLabelFont() const { return FlblProgressFont; }
    const TkuFont& TitleLabelFont() const { return FlblTitleFont; }
    const TkuFont& CheckingLabelFont() const { return FlblCheckingFont; }

    // A bitmap or JPEG file (any format Qt reads); one that cannot be read makes the next check
    // or download raise std::runtime_error.
    virtual void SetPicture(const QString& value);
    virtual void SetDialogColor(const QColor& value);
    virtual void SetProgressLabelFont(const TkuFont& value);
    virtual void SetTitleLabelFont(const TkuFont& value);
    virtual void SetCheckingLabelFont(const TkuFont& value);

private:
    QString FPicture;
    QColor FDialogColor;
    TkuFont FlblProgressFont;
    TkuFont FlblTitleFont;
    TkuFont FlblCheckingFont;
};

} // namespace mixtrel::updater
