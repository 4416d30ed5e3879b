// A host compiled with nothing but `pkg-config --cflags --libs mixtrel-updater`.
#include <mixtrel/updater/web_updater.h>

#include <QApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    const mixtrel::updater::TkuWebUpdater updater;
    std::printf("%s\n", qPrintable(updater.UserAgent()));
    return 0;
}
