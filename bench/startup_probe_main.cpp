// The real program for the start-up benchmark: it says when its main window is shown and ends.
#include "platform/desktop.h"
#include "app/startup.h"

#include <QCoreApplication>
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

} // namespace

int main(int argc, char* argv[])
{
    SilentDesktop desktop;
    return runMixtrel(argc, argv, desktop, [](TForm1&) {
        std::puts("SHOWN");
        std::fflush(stdout);
        QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    });
}
