/*
 * Overrides selected parts of the Fusion style and hands the rest to it. The drawing methods take
 * their colours from the option's palette, so a changed palette shows without any change here.
 * Elements handled completely return early; those that break out of the switch reach the base
 * class at the end. polish() adjusts link labels once a widget is prepared for the style.
 */
#include "platform/panel_style.h"

#include <QAbstractItemView>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

namespace mixtrel::platform {

namespace {

// Strokes and fills `rect` with rounded corners on whole pixels, as a one-pixel line looks sharp.
void roundedPanel(QPainter* painter, const QRect& rect, qreal radius, const QColor& border, const QBrush& fill)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(border);
    painter->setBrush(fill);
    // The pen is centred on the outline, so half a pixel is taken off each side. For a rectangle
    // 10 pixels wide the line runs from 0.5 to 9.5 and covers exactly the first and last pixel
    // columns.
    painter->drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter->restore();
}

} // namespace

// QProxyStyle takes ownership of the Fusion style created here.
PanelStyle::PanelStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
}

void PanelStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const
{
    const QPalette& palette = option->palette;
    const bool focused = option->state & State_HasFocus;
    switch (element) {
    case PE_PanelButtonCommand: {
        const QColor button = palette.color(QPalette::Button);
        QBrush fill;
        // A pressed or checked button is flat, in a shade slightly darker than the window, and
        // ignores hovering.
        if (option->state & (State_Sunken | State_On)) {
            fill = palette.color(QPalette::Window).darker(103);
        } else {
            // A disabled button can still lie under the mouse, so it must not light up.
            const bool hovered = (option->state & State_MouseOver) && (option->state & State_Enabled);
            QLinearGradient gradient(option->rect.topLeft(), option->rect.bottomLeft());
            gradient.setColorAt(0, button.lighter(hovered ? 140 : 120));
            // A factor below 100 darkens: at rest the gradient runs from 120, lighter than the
            // button colour, to 92, a little darker. Hovering raises both ends.
            gradient.setColorAt(1, button.lighter(hovered ? 105 : 92));
            fill = gradient;
        }
        roundedPanel(painter, option->rect, 3, focused ? palette.color(QPalette::Highlight) : palette.color(QPalette::Shadow),
                     fill);
        return;
    }
    case PE_FrameFocusRect:
        // Other widgets, link labels among them, still get the focus frame from the base style.
        if (qobject_cast<const QPushButton*>(widget) != nullptr)
            return; // a button shows its focus by its border
        break;
    case PE_PanelLineEdit:
        // Draws background and border in one go, with the highlight colour marking the focus as it
        // does for buttons.
        roundedPanel(painter, option->rect, 2, focused ? palette.color(QPalette::Highlight) : palette.color(QPalette::Shadow),
                     palette.brush(QPalette::Base));
        return;
    case PE_FrameLineEdit:
        // Letting the base style draw this too would put a second frame over the rounded one.
        return; // drawn with the panel
    default:
        break;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void PanelStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const
{
    const QPalette& palette = option->palette;
    switch (element) {
    case CE_HeaderSection: {
        painter->save();
        painter->fillRect(option->rect, palette.color(QPalette::Dark));
        painter->setPen(palette.color(QPalette::Base));
        // Only the right and bottom edges are drawn, so neighbouring sections share a single line
        // between them.
        painter->drawLine(option->rect.topRight(), option->rect.bottomRight());
        painter->drawLine(option->rect.bottomLeft(), option->rect.bottomRight());
        painter->restore();
        return;
    }
    case CE_ShapedFrame:
        // Only item views such as lists and tables get the plain one-pixel frame; other framed
        // widgets keep Fusion's.
        if (qobject_cast<const QAbstractItemView*>(widget) != nullptr) {
            painter->save();
            painter->setPen(palette.color(QPalette::Shadow));
            // drawRect with a one-pixel pen covers one pixel more than the given width and height,
            // so both are reduced by one to stay inside the widget.
            painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
            painter->restore();
            return;
        }
        break;
    default:
        break;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void PanelStyle::polish(QWidget* widget)
{
    QProxyStyle::polish(widget);
    // A label that acts as a link is shown in the link colour, as text on the dark panels must be.
    if (widget->inherits("mixtrel::platform::LinkLabel")) {
        // Changes a copy of the label's own palette, so other widgets keep their text colour. The
        // class is matched by its meta-object name, which must stay in step with the namespace and
        // class name.
        QPalette palette = widget->palette();
        palette.setColor(QPalette::WindowText, palette.color(QPalette::Link));
        widget->setPalette(palette);
    }
}

} // namespace mixtrel::platform
