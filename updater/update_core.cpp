#include "updater/update_core.h"

#include <QStringList>

namespace mixtrel::updater {

QString versionDigits(const QString& versionNumber)
{
    return QString(versionNumber).remove(u'.');
}

std::string checkAddress(const QString& checkUrl, const QString& versionNumber)
{
    return (checkUrl + QStringLiteral("?ver=") + versionDigits(versionNumber)).toStdString();
}

bool serverHasUpdate(HttpClient& client, const UpdateSettings& settings)
{
    const UpdateTimeouts& t = settings.timeouts;
    client.setUserAgent(settings.applicationName.toStdString());
    client.setTimeouts({t.connect, t.stall, t.checkDeadline, {}});
    const std::u16string text = client.getText(checkAddress(settings.checkUrl, settings.versionNumber));
    const QString body = QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
    return body.contains(QStringLiteral("Outdated"), Qt::CaseInsensitive);
}

void downloadInstaller(HttpClient& client, const UpdateSettings& settings, int fd)
{
    const UpdateTimeouts& t = settings.timeouts;
    client.setUserAgent(settings.applicationName.toStdString());
    client.setTimeouts({t.connect, t.stall, t.downloadDeadline, {t.downloadFloorBytes, t.downloadFloorWindow}});
    FileSink sink(fd, kMaxInstallerSize);
    client.get(settings.downloadUrl.toStdString(), sink);
}

QString installerFileName(const QDateTime& start)
{
    return QStringLiteral("update") + start.toString(QStringLiteral("yyyyMMdd_HHmmss")) + QStringLiteral(".exe");
}

std::optional<FileVersion> dottedVersion(const QString& text)
{
    const QStringList parts = text.split(u'.');
    if (parts.size() > 4)
        return std::nullopt;
    FileVersion version{};
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString& part = parts[i];
        bool number = !part.isEmpty() && part.size() <= 5;
        for (const QChar c : part)
            number = number && c >= u'0' && c <= u'9';
        const uint value = part.toUInt();
        if (!number || value > 0xFFFF)
            return std::nullopt;
        version[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(value);
    }
    return version;
}

FileVersion runningVersion(const UpdateSettings& settings)
{
    // Digits alone ("1002") say nothing about where one number ends and the next begins.
    if (!settings.currentVersion.isEmpty()) {
        if (const auto version = dottedVersion(settings.currentVersion))
            return *version;
        throw VerificationError("the setting CurrentVersion, \"" + settings.currentVersion.toStdString()
                                + "\", is not a dotted version such as 1.0.0.2");
    }
    if (settings.versionNumber.contains(u'.'))
        if (const auto version = dottedVersion(settings.versionNumber))
            return *version;
    throw VerificationError("the running program's version is unknown, so the installer may be older: set "
                            "CurrentVersion to it (such as 1.0.0.2), or give VersionNumber with its dots");
}

void verifyInstaller(int fd, const UpdateSettings& settings)
{
    if (settings.installerPublisher.isEmpty())
        throw VerificationError("no publisher is configured, so no installer can be trusted");
    InstallerVerifier::Options options;
    options.keyPins = parseKeyPins(settings.installerKeys.toStdString());
    if (settings.refuseOlderInstallers)
        options.newerThan = runningVersion(settings);
    const InstallerVerifier verifier(settings.trustStore.toStdString(), std::move(options));
    verifier.verify(fd, settings.installerPublisher.toStdString());
}

} // namespace mixtrel::updater
