// Start-up: the style, the main window (its components' load hooks, the updater's start-up run
// among them, then its creation handler), the add-base dialog, then the event loop. An exception
// that leaves this sequence ends the program with the unhandled-error report and exit code 1.

#include "app/startup.h"

#include "app/main_window.h"
#include "calculator/add_base_dialog.h"
#include "platform/desktop.h"
#include "platform/file_icon.h"
#include "platform/fonts.h"
#include "app/form1_settings.h"
#include "platform/style_registry.h"

#include <mixtrel/updater/preload.h>

#include <QApplication>
#include <QFile>

#include <exception>
#include <utility>
#include <vector>

int runMixtrel(int argc, char* argv[], mixtrel::platform::Desktop& desktop,
               const std::function<void(mixtrel::app::TForm1&)>& whenShown,
               const std::function<void(const char* step)>& reached)
{
    const auto done = [&reached](const char* step) {
        if (reached)
            reached(step);
    };
    QApplication application(argc, argv);
    // The check runs before the main window shows: its HTTP library opens on the other core
    // meanwhile, while the fonts, the style and the window are made.
    mixtrel::updater::preloadNetwork();
    done("application");
    // Lets a desktop session match the window with the installed desktop entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.mixtrel.Mixtrel"));
    // The drawn icon for every window and the task bar, from the sizes built into the program.
    std::vector<std::pair<int, QString>> iconFiles;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QString file = QStringLiteral(":/icons/%1x%1/apps/org.mixtrel.Mixtrel.png").arg(size);
        if (QFile::exists(file))
            iconFiles.emplace_back(size, file);
    }
    QApplication::setWindowIcon(mixtrel::platform::iconFromFiles(std::move(iconFiles)));
    done("icon");
    try {
        mixtrel::platform::registerClassicFonts();
        done("fonts");
        mixtrel::platform::applyStoredStyle(desktop, QStringLiteral(":/styles"), QStringLiteral("Obsidian"));
        done("style");
        mixtrel::app::TForm1 Form1(desktop, builtInForm1Settings());
        done("main window");
        mixtrel::calculator::TForm2 Form2(desktop, &Form1);
        Form1.setAddDialog(&Form2);
        done("add-base dialog");
        Form1.show();
        if (whenShown)
            whenShown(Form1);
        return QApplication::exec();
    } catch (const std::exception& e) {
        desktop.showMessage(mixtrel::platform::Message::unhandled(QString::fromUtf8(e.what())));
        return 1;
    }
}
