#include "platform/screen_fit.h"

#include <QEvent>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <chrono>

namespace mixtrel::platform {

namespace {

// The frame the window system has drawn, or, while it has not told yet, a usual title bar and
// border.
QMargins frameOf(const QWidget& window, bool* known = nullptr)
{
    QMargins frame = window.windowHandle() != nullptr ? window.windowHandle()->frameMargins() : QMargins();
    if (known != nullptr)
        *known = !frame.isNull();
    if (frame.isNull() && !(window.windowFlags() & Qt::FramelessWindowHint)) {
        const int border = window.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &window);
        frame = QMargins(border, window.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window) + border,
                         border, border);
    }
    return frame;
}

void fit(QWidget& window, const QMargins& frame)
{
    const QScreen* screen = window.screen();
    if (screen == nullptr)
        return;
    const QRect available = screen->availableGeometry();
    const QSize room = available.size().shrunkBy(frame);
    const QSize size = window.size();
    if (size.width() > room.width() || size.height() > room.height()) {
        const QSize fitted = size.boundedTo(room);
        window.setMinimumSize(window.minimumSize().boundedTo(fitted));
        window.setMaximumSize(window.maximumSize().expandedTo(fitted));
        window.resize(fitted);
        QRect outer(QPoint(), fitted.grownBy(frame));
        outer.moveCenter(available.center());
        window.move(outer.topLeft()); // a window's position is its frame's
        return;
    }
    // It fits, but may have been placed with a frame guessed too small: move it in, no further.
    const QRect outer(window.pos(), size.grownBy(frame));
    QPoint shift;
    if (outer.top() < available.top())
        shift.setY(available.top() - outer.top());
    else if (outer.bottom() > available.bottom())
        shift.setY(available.bottom() - outer.bottom());
    if (outer.left() < available.left())
        shift.setX(available.left() - outer.left());
    else if (outer.right() > available.right())
        shift.setX(available.right() - outer.right());
    if (!shift.isNull())
        window.move(window.pos() + shift);
}

// Fits the window again when the frame the window system draws becomes known or changes, and
// never otherwise, so that a window the user moved stays where it was put. The window system
// tells the frame only after the window is shown, on X11 once the window manager has framed it,
// without an event of its own: the fitter looks for it on the window's events and, for a while
// after each showing, every few milliseconds.
class ScreenFitter : public QObject {
public:
    explicit ScreenFitter(QWidget& window)
        : QObject(&window)
        , window_(window)
    {
        setObjectName(QStringLiteral("screenFitter"));
        window.installEventFilter(this);
        watch_.setInterval(kWatchInterval);
        connect(&watch_, &QTimer::timeout, this, [this] {
            if (refitIfFrameChanged() || ++ticks_ >= kWatchTicks)
                watch_.stop();
        });
    }

    void fitNow()
    {
        bool known = false;
        const QMargins frame = frameOf(window_, &known);
        if (known)
            applied_ = frame;
        fit(window_, frame);
        if (!known) {
            ticks_ = 0;
            watch_.start();
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &window_) {
            switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Expose:
            case QEvent::WindowStateChange:
                refitIfFrameChanged();
                break;
            case QEvent::Hide:
                watch_.stop();
                break;
            default:
                break;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static constexpr std::chrono::milliseconds kWatchInterval{25};
    static constexpr int kWatchTicks = 120; // three seconds

    // True once the frame is known.
    bool refitIfFrameChanged()
    {
        if (!window_.isVisible())
            return false;
        bool known = false;
        const QMargins frame = frameOf(window_, &known);
        if (!known)
            return false;
        if (frame != applied_ && !(window_.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
            applied_ = frame;
            fit(window_, frame);
        }
        return true;
    }

    QWidget& window_;
    QMargins applied_;
    QTimer watch_;
    int ticks_ = 0;
};

} // namespace

void fitOnScreen(QWidget& window)
{
    auto* fitter = dynamic_cast<ScreenFitter*>(
        window.findChild<QObject*>(QStringLiteral("screenFitter"), Qt::FindDirectChildrenOnly));
    if (fitter == nullptr)
        fitter = new ScreenFitter(window);
    fitter->fitNow();
}

} // namespace mixtrel::platform
