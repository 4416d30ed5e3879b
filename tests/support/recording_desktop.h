#pragma once

#include "platform/desktop.h"

#include <QDateTime>
#include <QFile>
#include <QStringList>

#include <functional>
#include <vector>

// The real desktop, except that messages and "open" requests are recorded instead of shown, so a
// test can read them; a test may react to a message while it is "on screen".
class RecordingDesktop : public mixtrel::platform::Desktop {
public:
    void showMessage(const mixtrel::platform::Message& message) override
    {
        messages.push_back(message);
        if (onMessage)
            onMessage(message);
    }
    void openDocument(const QString& addressOrPath) override { opened.push_back(addressOrPath); }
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
// where a test sets them; the real answers otherwise (the network is taken as connected).
class UpdaterDesktop : public RecordingDesktop {
public:
    // What the shell would read at the moment it is asked to open a file.
    void openDocument(const QString& path) override
    {
        RecordingDesktop::openDocument(path);
        QFile file(path);
        openedBytes.push_back(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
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
    QList<QByteArray> openedBytes;
};
