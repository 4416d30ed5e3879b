// The baseline of the start-up benchmark: a Qt Widgets program that shows one empty window and
// tells the same moments as the program's probe.
#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

void say(const char* line)
{
    std::puts(line);
    std::fflush(stdout);
}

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
    QApplication application(argc, argv);
    say("STEP application");
    QWidget window;
    window.resize(671, 609);
    FirstPaint painted;
    window.installEventFilter(&painted);
    window.show();
    say("SHOWN");
    return QApplication::exec();
}
