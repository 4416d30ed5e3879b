#pragma once

#include <QProxyStyle>

namespace mixtrel::platform {

// The stored styles' look drawn in code over Fusion, from the palette alone: buttons with a soft
// gradient and rounded corners, framed edits and lists, flat header sections, links in the link
// colour. It costs a fraction of what a style sheet costs each widget as it is made.
class PanelStyle : public QProxyStyle {
public:
    PanelStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void polish(QWidget* widget) override;
    using QProxyStyle::polish;
};

} // namespace mixtrel::platform
