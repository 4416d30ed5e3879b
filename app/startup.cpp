// Start-up: the style, the main window (its components' load hooks, the updater's start-up run
// among them, then its creation handler), the add-base dialog, then the event loop. An exception
// that leaves this sequence ends the program with the unhandled-error report and exit code 1.

#include "app/startup.h"

#include "app/main_window.h"
#include "calculator/add_base_dialog.h"
#include "platform/desktop.h"
#include "platform/fonts.h"
#include "app/form1_settings.h"
#include "platform/style_registry.h"

#include <QApplication>
#include <QFile>
#include <QIcon>

#include <exception>

int runMixtrel(int argc, char* argv[], mixtrel::platform::Desktop& desktop,
               const std::function<void(mixtrel::app::TForm1&)>& whenShown)
{
    QApplication application(argc, argv);
    // Lets a desktop session match the window with the installed desktop entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.mixtrel.Mixtrel"));
    // The drawn icon for every window and the task bar, from the sizes built into the program.
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QString file = QStringLiteral(":/icons/%1x%1/apps/org.mixtrel.Mixtrel.png").arg(size);
        if (QFile::exists(file))
            icon.addFile(file, QSize(size, size));
    }
    QApplication::setWindowIcon(icon);
    try {
        mixtrel::platform::registerClassicFonts();
        mixtrel::platform::applyStoredStyle(desktop, QStringLiteral(":/styles"), QStringLiteral("Obsidian"));
        mixtrel::app::TForm1 Form1(desktop, builtInForm1Settings());
        mixtrel::calculator::TForm2 Form2(desktop, &Form1);
        Form1.setAddDialog(&Form2);
        Form1.show();
        if (whenShown)
            whenShown(Form1);
        return QApplication::exec();
    } catch (const std::exception& e) {
        desktop.showMessage(mixtrel::platform::Message::unhandled(QString::fromUtf8(e.what())));
        return 1;
    }
}
