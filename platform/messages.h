#pragma once

#include <QString>

namespace mixtrel::platform {

// The kinds of message the program shows; each has its own look.
enum class MessageKind {
    Plain, // program's look, no icon, one "OK", titled with the application's title
    ErrorDialog, // error icon, title "Fehler", one "OK"
    StyleErrorDialog, // the same with a single close button
    SystemError, // no owner, error icon, titled by the caller
    SystemInformation, // no owner, information icon, titled by the caller
    ErrorReport, // an exception that reached the application object
    UnhandledError, // an exception that left start-up; the program ends afterwards
};

struct Message {
    MessageKind kind = MessageKind::Plain;
    QString title;
    QString text;

    static Message plain(const QString& text);
    static Message errorDialog(const QString& text);
    static Message errorReport(const QString& exceptionMessage);
    static Message unhandled(const QString& exceptionMessage);
    static Message systemError(const QString& title, const QString& text);
    static Message systemInformation(const QString& title, const QString& text);

    friend bool operator==(const Message&, const Message&) = default;
};

// The executable's file name without its folder, cut at its first full stop, every character
// after the first in lower case ("/opt/MIXTREL.bin" gives "Mixtrel").
QString applicationTitle(const QString& executablePath);

// The title of the running program's messages.
QString applicationTitle();

// An exception's message as the application's error report shows it: a full stop is appended
// when the last character's code is above that of the full stop.
QString errorReportText(const QString& exceptionMessage);

// Shows the message as a real, modal message box and returns when the user has closed it.
void showMessageBox(const Message& message);

} // namespace mixtrel::platform
