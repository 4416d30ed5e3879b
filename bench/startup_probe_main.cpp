// The real program for the start-up benchmark: it tells each step of its start-up as it is done,
// when its main window is shown and when that window is first painted, and then ends.
#include "app/main_window.h"
#include "app/startup.h"
#include "platform/desktop.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

#include <cstdio>

using namespace mixtrel::app;
using namespace mixtrel::platform;

namespace {

class SilentDesktop : public Desktop {
public:
    void showMessage(const Message& message) override
    {
        std::fprintf(stderr, "message: %s\n", message.text.toLocal8Bit().constData());
    }
};

void say(const char* line)
{
    std::puts(line);
    std::fflush(stdout);
}

// Ends the program once the window has been painted for the first time.
class FirstPaint : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            say("STEP painted");
            QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
        }
        return false;
    }
};

} // namespace

int main(int argc, char* argv[])
{
    say("STEP main");
    SilentDesktop desktop;
    FirstPaint painted;
    return runMixtrel(
        argc, argv, desktop,
        [&painted](TForm1& form) {
            say("SHOWN");
            form.installEventFilter(&painted);
        },
        [](const char* step) { std::printf("STEP %s\n", step), std::fflush(stdout); });
}
