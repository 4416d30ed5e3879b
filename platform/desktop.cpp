#include "platform/desktop.h"

#include "platform/connectivity.h"

#include <QCoreApplication>
#include <QProcess>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace mixtrel::platform {

void Desktop::showMessage(const Message& message)
{
    showMessageBox(message);
}

void Desktop::openDocument(const QString& addressOrPath)
{
    // The desktop's own opener decides between browser and file handler, as a shell would.
    const QUrl url = QFileInfo(addressOrPath).isAbsolute() ? QUrl::fromLocalFile(addressOrPath) : QUrl(addressOrPath);
    QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}

QString Desktop::executableFolder() const
{
    return QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + u'/');
}

QDateTime Desktop::now() const
{
    return QDateTime::currentDateTime();
}

bool Desktop::isInternetConnected() const
{
    return hasConfiguredNetwork();
}

void Desktop::requestQuit()
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

} // namespace mixtrel::platform
