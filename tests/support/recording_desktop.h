#pragma once

#include "platform/desktop.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

// The real desktop, except that messages and "open" requests are recorded instead of shown, so a
// test can read them; a test may react to a message while it is "on screen". An installer handed
// over is recorded too, and taken as the opener took it.
class RecordingDesktop : public mixtrel::platform::Desktop {
public:
    void showMessage(const mixtrel::platform::Message& message) override
    {
        messages.push_back(message);
        if (onMessage)
            onMessage(message);
    }
    void openDocument(const QString& addressOrPath) override { opened.push_back(addressOrPath); }
    std::optional<QString> openInstaller(const QString& path, std::chrono::milliseconds) override
    {
        opened.push_back(path);
        return std::nullopt;
    }
    void requestQuit() override { ++quitRequests; }

    QStringList texts() const
    {
        QStringList list;
        for (const mixtrel::platform::Message& m : messages)
            list.push_back(m.text);
        return list;
    }

    std::vector<mixtrel::platform::Message> messages;
    QStringList opened;
    int quitRequests = 0;
    std::function<void(const mixtrel::platform::Message&)> onMessage;
};

// For the updater's tests: also says what the folder, the clock and the network state are,
// where a test sets them; the real answers otherwise (the network is taken as connected). With
// realOpener an installer goes to the real desktop's hand-over, to whatever xdg-open PATH finds.
class UpdaterDesktop : public RecordingDesktop {
public:
    // What the shell would read at the moment it is asked to open a file.
    void openDocument(const QString& path) override
    {
        RecordingDesktop::openDocument(path);
        openedBytes.push_back(bytesOf(path));
    }
    std::optional<QString> openInstaller(const QString& path, std::chrono::milliseconds patience) override
    {
        RecordingDesktop::openInstaller(path, patience);
        openedBytes.push_back(bytesOf(path));
        return realOpener ? mixtrel::platform::Desktop::openInstaller(path, patience) : std::nullopt;
    }
    QString executableFolder() const override
    {
        return folder.isEmpty() ? mixtrel::platform::Desktop::executableFolder() : folder;
    }
    QDateTime now() const override { return clock.isValid() ? clock : mixtrel::platform::Desktop::now(); }
    bool isInternetConnected() const override { return connected; }

    QString folder;
    QDateTime clock;
    bool connected = true;
    bool realOpener = false;
    QList<QByteArray> openedBytes;

private:
    static QByteArray bytesOf(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

// A stand-in for the desktop's opener, xdg-open, first on PATH while it lives: a script of the
// test's, or with an empty script no opener anywhere on PATH. A script may keep what it was given
// in "$0.arg", which received() reads.
class StandInOpener {
public:
    explicit StandInOpener(const QString& script)
        : oldPath_(qgetenv("PATH"))
    {
        if (!script.isEmpty()) {
            QFile file(folder_.filePath(QStringLiteral("xdg-open")));
            if (!file.open(QIODevice::WriteOnly) || file.write(script.toUtf8()) != script.toUtf8().size())
                throw std::runtime_error("cannot write the stand-in opener");
            file.close();
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // A script finds the shell's tools; without one there is nothing else to find.
        qputenv("PATH", folder_.path().toUtf8() + (script.isEmpty() ? QByteArray() : QByteArray(":/usr/bin:/bin")));
    }
    ~StandInOpener() { qputenv("PATH", oldPath_); }
    StandInOpener(const StandInOpener&) = delete;
    StandInOpener& operator=(const StandInOpener&) = delete;

    QString received() const
    {
        QFile file(folder_.filePath(QStringLiteral("xdg-open.arg")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    QTemporaryDir folder_;
    QByteArray oldPath_;
};
