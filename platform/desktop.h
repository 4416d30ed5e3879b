#pragma once

#include "platform/messages.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>

namespace mixtrel::platform {

// Where the program meets the desktop it runs on. Every method does the real thing; tests derive
// from it to watch or replace one of them.
class Desktop {
public:
    Desktop() = default;
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;
    virtual ~Desktop() = default;

    // Shows the message and returns when it has been closed.
    virtual void showMessage(const Message& message);

    // The shell's "open": a web address in the browser, a local file with its handler.
    // Its result is not reported.
    virtual void openDocument(const QString& addressOrPath);

    // Hands a downloaded installer to the desktop's opener and makes sure it took it: the opener
    // must start and, if it ends within `patience`, end with success (an opener still busy then
    // is taken to be running the installer). Nothing when it did; otherwise why not.
    virtual std::optional<QString> openInstaller(const QString& path,
                                                 std::chrono::milliseconds patience = std::chrono::seconds(10));

    // The folder of the running executable, with a trailing separator.
    virtual QString executableFolder() const;

    virtual QDateTime now() const;

    // Whether the system has a network connection configured; nothing is sent.
    virtual bool isInternetConnected() const;

    // Posts a quit request to the event loop; the caller goes on.
    virtual void requestQuit();
};

} // namespace mixtrel::platform
