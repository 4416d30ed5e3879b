#include "platform/screen_fit.h"

#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <QWindow>

namespace mixtrel::platform {

void fitOnScreen(QWidget& window)
{
    const QScreen* screen = window.screen();
    if (screen == nullptr)
        return;
    const QRect available = screen->availableGeometry();
    QMargins frame = window.windowHandle() != nullptr ? window.windowHandle()->frameMargins() : QMargins();
    if (frame.isNull() && !(window.windowFlags() & Qt::FramelessWindowHint)) {
        const int border = window.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &window);
        frame = QMargins(border, window.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window) + border,
                         border, border);
    }
    const QSize room = available.size().shrunkBy(frame);
    const QSize size = window.size();
    if (size.width() <= room.width() && size.height() <= room.height())
        return;
    const QSize fitted = size.boundedTo(room);
    window.setMinimumSize(window.minimumSize().boundedTo(fitted));
    window.setMaximumSize(window.maximumSize().expandedTo(fitted));
    window.resize(fitted);
    QRect outer(QPoint(), fitted.grownBy(frame));
    outer.moveCenter(available.center());
    window.move(outer.topLeft()); // a window's position is its frame's
}

} // namespace mixtrel::platform
