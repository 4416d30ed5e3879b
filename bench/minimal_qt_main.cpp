// The baseline of the start-up benchmark: a Qt Widgets program that shows one empty window.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    window.resize(671, 609);
    window.show();
    std::puts("SHOWN");
    std::fflush(stdout);
    QTimer::singleShot(0, &application, &QCoreApplication::quit);
    return QApplication::exec();
}
