// The real program, with one difference for the whole-program tests: messages are written to
// standard output as one line each instead of waiting in a box for the user's "OK".
#include "app/main_window.h"
#include "platform/desktop.h"
#include "app/startup.h"

#include <QLabel>
#include <QMetaEnum>

#include <cstdio>

using namespace mixtrel::app;
using namespace mixtrel::calculator;
using namespace mixtrel::platform;

namespace {

class ScriptedDesktop : public Desktop {
public:
    void showMessage(const Message& message) override
    {
        QString text = message.text;
        text.replace(u'\n', QStringLiteral("\\n"));
        std::printf("MESSAGE %d|%s|%s\n", static_cast<int>(message.kind), message.title.toUtf8().constData(),
                    text.toUtf8().constData());
        std::fflush(stdout);
    }
};

} // namespace

int main(int argc, char* argv[])
{
    ScriptedDesktop desktop;
    return runMixtrel(argc, argv, desktop, [](TForm1& form) {
        std::printf("SHOWN %s\n", form.lblVersion->text().toUtf8().constData());
        std::fflush(stdout);
    });
}
