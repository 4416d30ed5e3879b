// Start-up: the style, the main window (its components' load hooks, then its creation handler),
// the add-base dialog, then the event loop.

#include "Unit1.h"
#include "Unit2.h"
#include "desktop.h"
#include "fonts.h"
#include "form1_settings.h"
#include "style_registry.h"

#include <QApplication>

#include <exception>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    Desktop desktop;
    try {
        registerClassicFonts();
        applyStoredStyle(desktop, QStringLiteral(":/styles"), QStringLiteral("Obsidian"));
        TForm1 Form1(desktop, builtInForm1Settings());
        TForm2 Form2(desktop, &Form1);
        Form1.setAddDialog(&Form2);
        Form1.show();
        return QApplication::exec();
    } catch (const std::exception& e) {
        desktop.showMessage(Message::unhandled(QString::fromUtf8(e.what())));
        return 1;
    }
}
