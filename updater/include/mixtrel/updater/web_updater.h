#pragma once

// A non-visual component that keeps the program up to date from a web server: at start it asks
// the server's check script whether a newer version exists, downloads the installer with a
// progress window, verifies its code signature, starts it and asks the program to end. It can
// also write the check script for the server.

#include <QColor>
#include <QFont>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

class QLabel;

namespace mixtrel::platform {
class Desktop;
} // namespace mixtrel::platform

namespace mixtrel::updater {

class CookieStore;
class HttpClient;

// How long the updater waits for its server. A server that cannot be reached is given up after
// connect, one that falls silent after stall. The check must be answered in full within
// checkDeadline and the installer within downloadDeadline, and a download that receives fewer
// than downloadFloorBytes in any downloadFloorWindow fails: a server trickling a byte now and
// then holds neither the program's start nor a download for long.
struct UpdateTimeouts {
    std::chrono::milliseconds connect{10000};
    std::chrono::milliseconds stall{20000};
    std::chrono::milliseconds checkDeadline{30000};
    std::chrono::milliseconds downloadDeadline{1800000};
    std::size_t downloadFloorBytes = 4096;
    std::chrono::milliseconds downloadFloorWindow{30000};
};

enum class TUpdateMode : std::uint8_t { umAuto = 0, umManual = 1 };

// A label's font: face, character height, style and colour.
struct TkuFont {
    QFont font;
    QColor color;
};

// The look of the update window.
class TkuDialogOptions {
public:
    TkuDialogOptions();
    virtual ~TkuDialogOptions() = default;

    const QString& Picture() const { return FPicture; }
    const QColor& DialogColor() const { return FDialogColor; }
    const TkuFont& ProgressLabelFont() const { return FlblProgressFont; }
    const TkuFont& TitleLabelFont() const { return FlblTitleFont; }
    const TkuFont& CheckingLabelFont() const { return FlblCheckingFont; }

    virtual void SetPicture(const QString& value);
    virtual void SetDialogColor(const QColor& value);
    virtual void SetProgressLabelFont(const TkuFont& value);
    virtual void SetTitleLabelFont(const TkuFont& value);
    virtual void SetCheckingLabelFont(const TkuFont& value);

private:
    QString FPicture;
    QColor FDialogColor;
    TkuFont FlblProgressFont;
    TkuFont FlblTitleFont;
    TkuFont FlblCheckingFont;
};

class TkuWebUpdater : public QObject {
    Q_OBJECT
public:
    // designing: true inside a form designer, where the component has no HTTP client.
    explicit TkuWebUpdater(platform::Desktop& desktop, QObject* owner = nullptr, bool designing = false);
    ~TkuWebUpdater() override;

    const QString& DownloadUrl() const { return FDownloadUrl; }
    const QString& CheckUrl() const { return FCheckUrl; }
    TUpdateMode UpdateMode() const { return FUpdateMode; }
    TkuDialogOptions& DialogOptions() { return *FDialogOptions; }
    const QString& VersionNumber() const { return FVersionNumber; }
    const QString& ApplicationName() const { return FApplicationName; }
    const QString& InstallerPublisher() const { return FInstallerPublisher; }
    const QString& TrustStore() const { return FTrustStore; }
    bool Active() const { return FActive; }

    void SetDownloadUrl(const QString& value) { FDownloadUrl = value; }
    void SetCheckUrl(const QString& value) { FCheckUrl = value; }
    void SetUpdateMode(TUpdateMode value) { FUpdateMode = value; }
    void SetVersionNumber(const QString& value) { FVersionNumber = value; }
    void SetApplicationName(const QString& value) { FApplicationName = value; }
    void SetInstallerPublisher(const QString& value) { FInstallerPublisher = value; }
    // The CA file that anchors the installer's signature; empty: the system's CA bundle.
    void SetTrustStore(const QString& value) { FTrustStore = value; }
    // SHA-256 hashes (hex, ";" between them) of the keys the installer may be signed with;
    // empty: any key of the publisher.
    void SetInstallerKeys(const QString& value) { FInstallerKeys = value; }
    const QString& InstallerKeys() const { return FInstallerKeys; }
    // The running program's version, which an installer's own version must exceed: a dotted
    // version of up to four numbers such as "1.0.0.2". Empty: VersionNumber, when it is dotted.
    void SetCurrentVersion(const QString& value) { FCurrentVersion = value; }
    const QString& CurrentVersion() const { return FCurrentVersion; }
    // Whether an installer must carry a version newer than the running program's own.
    void SetRefuseOlderInstallers(bool value) { FRefuseOlderInstallers = value; }
    bool RefuseOlderInstallers() const { return FRefuseOlderInstallers; }
    void SetTimeouts(const updater::UpdateTimeouts& timeouts) { timeouts_ = timeouts; }
    const updater::UpdateTimeouts& Timeouts() const { return timeouts_; }

    // The HTTP client, for its User-Agent (empty inside a designer).
    const updater::HttpClient* HttpClient() const { return FIdHttp.get(); }

    bool IsInternetConnected() const;
    bool CheckForUpdates();
    void DownloadUpdates();
    void CreateScript(const QString& Lang);

    // Load hook: called once when the owner's layout has been read.
    void Loaded();

signals:
    // A downloaded installer was not started: why, in English (the user sees a general box).
    void installerRefused(const QString& reason);

private:
    void SetActive(bool Value);
    void HttpWorkBegin(std::int64_t AWorkCountMax);
    void HttpWork(std::int64_t AWorkCount);
    void showError(const QString& text);
    void showInformation(const QString& text);
    void verifyInstaller(int fd) const;

    platform::Desktop& desktop_;
    TUpdateMode FUpdateMode = TUpdateMode::umAuto;
    std::unique_ptr<updater::CookieStore> FIdCookie; // declared first: the client uses it until it goes
    std::unique_ptr<updater::HttpClient> FIdHttp;
    bool FActive = false;
    QString FDownloadUrl;
    QString FCheckUrl;
    QString FVersionNumber;
    bool FRunning = false;
    std::unique_ptr<TkuDialogOptions> FDialogOptions;
    QString FApplicationName;
    QString FInstallerPublisher;
    QString FTrustStore;
    QString FInstallerKeys;
    QString FCurrentVersion;
    bool FRefuseOlderInstallers = true;
    std::int64_t workCountMax_ = 0;
    updater::UpdateTimeouts timeouts_;
};

} // namespace mixtrel::updater
