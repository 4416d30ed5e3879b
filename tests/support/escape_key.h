#pragma once

// Escape pressed on the widget that has the keyboard focus, asked for from any thread (a test
// server's, say): the press is posted to the GUI thread, which makes it whenever it next handles
// events, also while a blocking transfer holds it.

#include <QApplication>
#include <QEvent>
#include <QTest>
#include <QWidget>

#include <httplib.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

class EscapeKey : public QObject {
public:
    // Thread-safe.
    void pressSoon() { QCoreApplication::postEvent(this, new QEvent(pressType())); }

    // Where the key goes: the widget with the focus (null), or this widget, whatever has the focus.
    void pressOn(QWidget* widget) { target_ = widget; }
    // Runs instead of the key press, on the GUI thread, when one is asked for.
    void instead(std::function<void()> call) { instead_ = std::move(call); }

    // The object name of the window that had the focus when the key was pressed; empty before,
    // or when no widget had the focus.
    const QString& pressedIn() const { return pressedIn_; }
    bool pressed() const { return pressed_; }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() != pressType())
            return QObject::event(event);
        pressed_ = true;
        if (instead_) {
            instead_();
            return true;
        }
        if (QWidget* focus = target_ != nullptr ? target_ : QApplication::focusWidget()) {
            pressedIn_ = focus->window()->objectName();
            QTest::keyClick(focus, Qt::Key_Escape);
        }
        return true;
    }

private:
    static QEvent::Type pressType()
    {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

    QString pressedIn_;
    bool pressed_ = false;
    QWidget* target_ = nullptr;
    std::function<void()> instead_;
};

// A body that trickles for up to ten seconds, a small piece every 100 ms, and asks for Escape as
// it starts: a transfer the user ends.
inline void trickleAndPressEscape(httplib::Response& response, EscapeKey& escape, const char* type)
{
    response.set_chunked_content_provider(type, [&escape, start = std::chrono::steady_clock::now()](
                                                    std::size_t offset, httplib::DataSink& sink) {
        if (offset == 0)
            escape.pressSoon();
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10)) {
            sink.done();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::string piece(512, 'x');
        return sink.write(piece.data(), piece.size());
    });
}
