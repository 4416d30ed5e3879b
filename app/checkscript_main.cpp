// mixtrel-checkscript: writes the server's update check script with the updater component, for
// the program's makers. The component's messages go to the terminal instead of message boxes.

#include "platform/desktop.h"
#include "updater/kuWebUpdater.h"

#include <QGuiApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

namespace {

const char* const kUsage =
    "usage: mixtrel-checkscript LANG VERSION [FOLDER]\n"
    "\n"
    "Writes the update check script for the program version VERSION into FOLDER\n"
    "(default: the folder of this tool).\n"
    "  LANG     PHP  writes checkUpdates.php\n"
    "           ASP  writes checkUpdates.asp (classic ASP)\n"
    "           (upper case, as the updater compares them)\n"
    "  VERSION  the version digits the server compares, such as 1002\n"
    "\n"
    "Publish the script at the address the program's check address names.\n";

class TerminalDesktop : public Desktop {
public:
    explicit TerminalDesktop(QString folder) : folder_(std::move(folder)) {}

    void showMessage(const Message& message) override
    {
        const bool error = message.kind != MessageKind::SystemInformation;
        std::fprintf(error ? stderr : stdout, "%s\n", message.text.toLocal8Bit().constData());
        written_ = !error;
        shown_ = true;
    }
    QString executableFolder() const override { return folder_; }

    bool written() const { return written_; }
    bool shown() const { return shown_; }

private:
    QString folder_;
    bool written_ = false;
    bool shown_ = false;
};

// Only the component's messages belong on the terminal, not the toolkit's chatter.
void quietToolkit(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

} // namespace

int main(int argc, char* argv[])
{
    qInstallMessageHandler(quietToolkit);
    // The component's window options want a GUI application; this tool never shows a window.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.size() == 1 && (arguments[0] == u"-h" || arguments[0] == u"--help")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (arguments.size() < 2 || arguments.size() > 3) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    QString folder = arguments.size() == 3 ? QFileInfo(arguments[2]).absoluteFilePath() : QCoreApplication::applicationDirPath();
    if (!folder.endsWith(u'/'))
        folder += u'/';
    TerminalDesktop desktop(folder);
    TkuWebUpdater updater(desktop, nullptr, true);
    updater.SetApplicationName(QStringLiteral("mixtrel-checkscript"));
    updater.SetVersionNumber(arguments[1]);
    updater.CreateScript(arguments[0]);
    if (!desktop.shown()) {
        std::fprintf(stderr, "mixtrel-checkscript: unknown LANG \"%s\": use PHP or ASP\n\n%s",
                     arguments[0].toLocal8Bit().constData(), kUsage);
        return 2;
    }
    return desktop.written() ? 0 : 1;
}
