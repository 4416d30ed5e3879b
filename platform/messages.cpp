/*
 * Builds the program's messages and shows them in a modal box. The factory functions on Message
 * fix the kind, title and text, while showMessageBox alone turns the kind into an icon and a
 * button. Since a Message is plain data, it can be created and compared without opening a window.
 */
#include "platform/messages.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

namespace mixtrel::platform {

Message Message::plain(const QString& text)
{
    return {MessageKind::Plain, applicationTitle(), text};
}
Message Message::errorDialog(const QString& text)
{
    return {MessageKind::ErrorDialog, QStringLiteral("Fehler"), text};
}
Message Message::errorReport(const QString& exceptionMessage)
{
    // Of the factories, only this one runs the text through errorReportText; unhandled() passes it
    // on unchanged.
    return {MessageKind::ErrorReport, applicationTitle(), errorReportText(exceptionMessage)};
}
Message Message::unhandled(const QString& exceptionMessage)
{
    return {MessageKind::UnhandledError, applicationTitle(), exceptionMessage};
}
Message Message::systemError(const QString& title, const QString& text)
{
    return {MessageKind::SystemError, title, text};
}
Message Message::systemInformation(const QString& title, const QString& text)
{
    return {MessageKind::SystemInformation, title, text};
}

QString applicationTitle(const QString& executablePath)
{
    QString name = QFileInfo(executablePath).fileName();
    // Cuts at the first full stop, so "tool.x.bin" becomes "tool". A name that starts with one
    // becomes empty and is returned as such below.
    name.truncate(name.indexOf(u'.') < 0 ? name.size() : name.indexOf(u'.'));
    if (name.isEmpty())
        return name;
    // The first character keeps its case: "mixTREL" gives "mixtrel", not "Mixtrel".
    return name.left(1) + name.mid(1).toLower();
}

QString applicationTitle()
{
    return applicationTitle(QCoreApplication::applicationFilePath());
}

QString errorReportText(const QString& exceptionMessage)
{
    // Compares character codes: "Disk full" and "Error 5" get a full stop, while "Stop!" stays as
    // it is because "!" lies below it. The empty test must come first, as back() needs a
    // character.
    if (!exceptionMessage.isEmpty() && exceptionMessage.back() > u'.')
        return exceptionMessage + u'.';
    return exceptionMessage;
}

void showMessageBox(const Message& message)
{
    QMessageBox box;
    box.setWindowTitle(message.title);
    box.setText(message.text);
    switch (message.kind) {
    case MessageKind::Plain:
        box.setIcon(QMessageBox::NoIcon);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case MessageKind::StyleErrorDialog:
        box.setIcon(QMessageBox::Critical);
        box.setStandardButtons(QMessageBox::Close);
        break;
    case MessageKind::SystemInformation:
        box.setIcon(QMessageBox::Information);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case MessageKind::ErrorDialog:
    case MessageKind::SystemError:
    case MessageKind::ErrorReport:
    case MessageKind::UnhandledError:
        box.setIcon(QMessageBox::Critical);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    }
    // Runs a nested event loop, so timers and queued calls are still served while the box is open.
    box.exec();
}

} // namespace mixtrel::platform
