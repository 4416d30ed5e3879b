#include "updater/update_core.h"

#include "platform/desktop.h"
#include "updater/authenticode.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <chrono>
#include <exception>
#include <string>
#include <utility>

namespace mixtrel::updater {
namespace {

// The context both fronts' shared texts are translated in.
struct UpdatePath {
    Q_DECLARE_TR_FUNCTIONS(mixtrel::updater::UpdatePath)
};

// The version as the check sends it: its digits, every "." removed.
QString versionDigits(const QString& versionNumber)
{
    return QString(versionNumber).remove(u'.');
}

// The check's address: checkUrl, "?ver=" and the version digits, joined as they are.
std::string checkAddress(const QString& checkUrl, const QString& versionNumber)
{
    return (checkUrl + QStringLiteral("?ver=") + versionDigits(versionNumber)).toStdString();
}

// A dotted version of one to four numbers, each 0 to 65535, missing ones taken as 0 ("2.5" is
// 2.5.0.0); nullopt for anything else.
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

// The version an installer must exceed: currentVersion when it is set, else versionNumber when
// it is dotted. Throws VerificationError, naming the setting, when neither says.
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

// Throws VerificationError with the reason unless the installer in the open file `fd` is one the
// settings trust.
void checkInstaller(int fd, const UpdateSettings& settings)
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

// The settings' User-Agent and the bounds of one kind of request.
void prepare(HttpClient& client, const UpdateSettings& settings, std::chrono::milliseconds deadline,
             ProgressFloor floor)
{
    const UpdateTimeouts& t = settings.timeouts;
    client.setUserAgent(settings.applicationName.toStdString());
    client.setTimeouts({t.connect, t.stall, deadline, floor});
}

UpdateFailure failure(UpdateFailure::Kind kind, const std::exception& error)
{
    return {kind, QString::fromStdString(error.what())};
}

} // namespace

std::optional<UpdateFailure> connectionFailure(const platform::Desktop& desktop)
{
    if (desktop.isInternetConnected())
        return std::nullopt;
    return UpdateFailure{UpdateFailure::Kind::NotConnected, UpdatePath::tr("Internet connection is broken.")};
}

InstallerTarget installerTarget(const UpdateSettings& settings, const platform::Desktop& desktop)
{
    QString folder = settings.downloadFolder.isEmpty() ? desktop.executableFolder() : settings.downloadFolder;
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return {folder, QStringLiteral("update") + desktop.now().toString(QStringLiteral("yyyyMMdd_HHmmss"))
                        + QStringLiteral(".exe")};
}

Outcome<CheckAnswer> askServer(HttpClient& client, const UpdateSettings& settings)
{
    prepare(client, settings, settings.timeouts.checkDeadline, {});
    try {
        const std::u16string text = client.getText(checkAddress(settings.checkUrl, settings.versionNumber));
        const QString body = QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
        return body.contains(QStringLiteral("Outdated"), Qt::CaseInsensitive) ? CheckAnswer::UpdateExists
                                                                              : CheckAnswer::UpToDate;
    } catch (const HttpCancelled&) {
        return Cancelled{};
    } catch (const HttpError& error) {
        return failure(UpdateFailure::Kind::Transfer, error);
    }
}

Outcome<InstallerDownload> fetchInstaller(HttpClient& client, const UpdateSettings& settings,
                                          const InstallerTarget& target)
{
    // Created before the request and locked while the body streams in; removed again on every
    // path that does not hand it over.
    InstallerDownload installer{nullptr, target.path()};
    try {
        installer.file = std::make_unique<InstallerFile>(QFile::encodeName(target.folder).toStdString(),
                                                         QFile::encodeName(target.name).toStdString());
    } catch (const SharedFolderError& error) {
        return UpdateFailure{UpdateFailure::Kind::SharedFolder,
                             UpdatePath::tr("The update was not downloaded: other accounts can change the folder %1 "
                                            "(%2), so they could swap the installer before it starts.")
                                 .arg(QFile::decodeName(error.folder().c_str()), QString::fromLocal8Bit(error.what()))};
    } catch (const InstallerFileError& error) {
        return UpdateFailure{UpdateFailure::Kind::CannotSave,
                             UpdatePath::tr("The update cannot be saved as %1: %2")
                                 .arg(installer.path, QString::fromLocal8Bit(error.what()))};
    }

    const UpdateTimeouts& t = settings.timeouts;
    prepare(client, settings, t.downloadDeadline, {t.downloadFloorBytes, t.downloadFloorWindow});
    try {
        FileSink sink(installer.file->descriptor(), kMaxInstallerSize);
        client.get(settings.downloadUrl.toStdString(), sink);
    } catch (const HttpCancelled&) {
        return Cancelled{}; // the partial file goes with `installer`, before anyone hears of it
    } catch (const HttpError& error) {
        return failure(UpdateFailure::Kind::Transfer, error);
    }
    return installer;
}

std::optional<UpdateFailure> verifyInstaller(InstallerDownload& installer, const UpdateSettings& settings)
{
    try {
        checkInstaller(installer.file->descriptor(), settings);
        installer.file->makeReadOnly();
        return std::nullopt;
    } catch (const std::exception& error) {
        installer.file.reset();
        return failure(UpdateFailure::Kind::Refused, error);
    }
}

std::optional<UpdateFailure> handOver(InstallerDownload& installer)
{
    // Started only if the name still leads to the very file that was verified: nothing another
    // process puts at the name in the meantime is started.
    if (installer.file->isStillAtItsPath()) {
        installer.file->keep();
        return std::nullopt;
    }
    installer.file.reset();
    return UpdateFailure{UpdateFailure::Kind::Refused,
                         UpdatePath::tr("the file at %1 was replaced after it had been verified").arg(installer.path)};
}

} // namespace mixtrel::updater
