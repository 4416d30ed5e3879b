#include "updater/update_core.h"

#include "platform/desktop.h"
#include "updater/authenticode.h"
#include "updater/feed_refusal.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/stat.h>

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

// A setting as the host knows it: the field of UpdateSettings, or the blocking component's
// property, which is the same name with a capital.
std::string settingName(std::string_view field, SettingNames names)
{
    std::string name(field);
    if (names == SettingNames::Properties)
        name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    return name;
}

// The field of UpdateSettings a setting the verifier refused comes from.
std::string_view settingField(SettingError::Setting setting)
{
    switch (setting) {
    case SettingError::Setting::Publisher:
        return "installerPublisher";
    case SettingError::Setting::KeyPins:
        return "installerKeys";
    case SettingError::Setting::TrustStore:
        return "trustStore";
    }
    return "installer settings";
}

// The version an installer must exceed: currentVersion when it is set, else versionNumber when
// it is dotted. Throws VerificationError, naming the setting as the host knows it, when neither
// says.
FileVersion runningVersion(const UpdateSettings& settings, SettingNames names)
{
    const std::string current = settingName("currentVersion", names);
    const std::string number = settingName("versionNumber", names);
    // Digits alone ("1002") say nothing about where one number ends and the next begins.
    if (!settings.currentVersion.isEmpty()) {
        if (const auto version = dottedVersion(settings.currentVersion))
            return *version;
        throw VerificationError("the setting " + current + ", \"" + settings.currentVersion.toStdString()
                                + "\", is not a dotted version such as 1.0.0.2");
    }
    if (settings.versionNumber.contains(u'.'))
        if (const auto version = dottedVersion(settings.versionNumber))
            return *version;
    throw VerificationError("the running program's version is unknown, so the installer may be older: set " + current
                            + " to it (such as 1.0.0.2), or give " + number + " with its dots");
}

// Throws VerificationError with the reason unless the installer in the open file `fd` is one the
// settings trust; SettingError for a setting the verifier cannot use (an empty publisher is
// refused before the file is read).
void checkInstaller(int fd, const UpdateSettings& settings, SettingNames names)
{
    InstallerVerifier::Options options;
    options.keyPins = parseKeyPins(settings.installerKeys.toStdString());
    if (settings.refuseOlderInstallers)
        options.newerThan = runningVersion(settings, names);
    const InstallerVerifier verifier(settings.trustStore.toStdString(), std::move(options));
    verifier.verify(fd, settings.installerPublisher.toStdString());
}

// The settings' User-Agent and the bounds of one kind of request.
void prepare(HttpClient& client, const UpdateSettings& settings, std::chrono::milliseconds deadline,
             ProgressFloor floor, int redirects)
{
    const UpdateTimeouts& t = settings.timeouts;
    client.setUserAgent(settings.applicationName.toStdString());
    client.setTimeouts({t.connect, t.stall, deadline, floor});
    client.setRedirects(redirects);
}

// Makes every missing folder of the absolute path `folder`, each open to the user alone; why
// not, when one cannot be made.
std::optional<QString> makePrivateFolder(const QString& folder)
{
    if (!folder.startsWith(u'/'))
        return QStringLiteral("the cache folder is not an absolute path");
    std::filesystem::path path;
    for (const std::filesystem::path& step : std::filesystem::path(QFile::encodeName(folder).toStdString())) {
        path /= step;
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return QString::fromStdString(std::generic_category().message(errno));
    }
    return std::nullopt;
}

UpdateFailure failure(UpdateFailure::Kind kind, const std::exception& error)
{
    return {kind, QString::fromStdString(error.what())};
}

UpdateFailure cannotSave(const QString& path, const QString& why)
{
    return {UpdateFailure::Kind::CannotSave, UpdatePath::tr("The update cannot be saved as %1: %2").arg(path, why)};
}

} // namespace

std::optional<UpdateFailure> connectionFailure(const platform::Desktop& desktop)
{
    if (desktop.isInternetConnected())
        return std::nullopt;
    return UpdateFailure{UpdateFailure::Kind::NotConnected, UpdatePath::tr("Internet connection is broken.")};
}

QString privateDownloadFolder()
{
    // Where links lead (a home or cache folder moved to another disk): the folders on the way are
    // then judged where they really are, and the walk, which follows no link, can take it.
    QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    QString existing = cache, rest;
    while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
        const qsizetype slash = existing.lastIndexOf(u'/');
        rest.prepend(existing.mid(slash));
        existing.truncate(slash);
    }
    if (const QString real = QFileInfo(existing.isEmpty() ? QStringLiteral("/") : existing).canonicalFilePath();
        !real.isEmpty())
        cache = (real == u"/" ? QString() : real) + rest;
    return cache + QStringLiteral("/updates/");
}

InstallerTarget installerTarget(const UpdateSettings& settings, const platform::Desktop& desktop,
                                DefaultFolder fallback)
{
    const bool makeFolder = settings.downloadFolder.isEmpty() && fallback == DefaultFolder::Private;
    QString folder = settings.downloadFolder;
    if (folder.isEmpty())
        folder = makeFolder ? privateDownloadFolder() : desktop.executableFolder();
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return {folder,
            QStringLiteral("update") + desktop.now().toString(QStringLiteral("yyyyMMdd_HHmmss")) + QStringLiteral(".exe"),
            makeFolder};
}

Outcome<CheckAnswer> askServer(HttpClient& client, const UpdateSettings& settings)
{
    prepare(client, settings, settings.timeouts.checkDeadline, {}, 0);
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
                                          const InstallerTarget& target, std::optional<std::uint64_t> signedSize)
{
    // Created before the request and locked while the body streams in; removed again on every
    // path that does not hand it over.
    InstallerDownload installer{nullptr, target.path()};
    if (target.makeFolder)
        if (const std::optional<QString> error = makePrivateFolder(target.folder))
            return cannotSave(installer.path, *error);
    try {
        installer.file = std::make_unique<InstallerFile>(QFile::encodeName(target.folder).toStdString(),
                                                         QFile::encodeName(target.name).toStdString());
    } catch (const SharedFolderError& error) {
        return UpdateFailure{UpdateFailure::Kind::SharedFolder,
                             UpdatePath::tr("The update was not downloaded: other accounts can change the folder %1 "
                                            "(%2), so they could swap the installer before it starts.")
                                 .arg(QFile::decodeName(error.folder().c_str()), QString::fromLocal8Bit(error.what()))};
    } catch (const InstallerFileError& error) {
        return cannotSave(installer.path, QString::fromLocal8Bit(error.what()));
    }

    const UpdateTimeouts& t = settings.timeouts;
    prepare(client, settings, t.downloadDeadline, {t.downloadFloorBytes, t.downloadFloorWindow}, kMaxRedirects);
    try {
        const std::uint64_t limit = std::min(signedSize.value_or(kMaxInstallerSize), kMaxInstallerSize);
        FileSink sink(installer.file->descriptor(), limit);
        client.get(settings.downloadUrl.toStdString(), sink);
    } catch (const HttpCancelled&) {
        return Cancelled{}; // the partial file goes with `installer`, before anyone hears of it
    } catch (const HttpTooLarge& error) {
        // More than the feed vouches for: whatever the rest would be, it is not the installer the
        // feed names.
        if (signedSize && error.limit() == *signedSize)
            return installerRefusal(FeedError(FeedReason::InstallerLargerThanFeed, {std::to_string(*signedSize)}));
        return failure(UpdateFailure::Kind::Transfer, error);
    } catch (const HttpError& error) {
        return failure(UpdateFailure::Kind::Transfer, error);
    }
    return installer;
}

std::optional<UpdateFailure> verifyInstaller(InstallerDownload& installer, const UpdateSettings& settings,
                                             SettingNames names)
{
    try {
        checkInstaller(installer.file->descriptor(), settings, names);
        installer.file->makeReadOnly();
        return std::nullopt;
    } catch (const SettingError& error) {
        installer.file.reset();
        return UpdateFailure{UpdateFailure::Kind::Refused,
                             QString::fromStdString("the setting " + settingName(settingField(error.setting()), names)
                                                    + ": " + error.what())};
    } catch (const std::exception& error) {
        installer.file.reset();
        return failure(UpdateFailure::Kind::Refused, error);
    }
}

std::optional<UpdateFailure> handOver(InstallerDownload& installer, platform::Desktop& desktop)
{
    // Started only if the name still leads to the very file that was verified: nothing another
    // process puts at the name in the meantime is started.
    if (!installer.file->isStillAtItsPath()) {
        installer.file.reset();
        return UpdateFailure{UpdateFailure::Kind::Refused,
                             UpdatePath::tr("the file at %1 was replaced after it had been verified").arg(installer.path)};
    }
    // The opener's answer counts: a hand-over that did not happen is told as such, never as done.
    if (const std::optional<QString> notTaken = desktop.openInstaller(installer.path)) {
        installer.file.reset();
        return UpdateFailure{UpdateFailure::Kind::NotOpened,
                             UpdatePath::tr("The update was not started and has been removed. %1").arg(*notTaken)};
    }
    installer.file->keep();
    return std::nullopt;
}

namespace {

// A feed's or its signature's bytes, at most `limit`: more ends the transfer as that refusal, so
// whatever the server sends, no more is kept.
class CappedBytes : public BodySink {
public:
    CappedBytes(std::size_t limit, FeedReason reason)
        : limit_(limit)
        , reason_(reason)
    {
    }

    void announce(std::uint64_t length) override
    {
        if (length > limit_)
            tooLarge();
    }
    void write(std::span<const char> bytes) override
    {
        if (bytes.size() > limit_ - bytes_.size())
            tooLarge();
        bytes_.append(bytes.data(), bytes.size());
    }
    std::span<const unsigned char> bytes() const
    {
        return {reinterpret_cast<const unsigned char*>(bytes_.data()), bytes_.size()};
    }

private:
    [[noreturn]] void tooLarge() const
    {
        throw FeedError(reason_, {std::to_string(limit_)});
    }

    std::size_t limit_;
    FeedReason reason_;
    std::string bytes_;
};

std::vector<PinnedKey> pinnedKeys(const UpdateSettings& settings)
{
    std::vector<PinnedKey> keys;
    for (const QString& key : settings.pinnedKeys) {
        try {
            keys.push_back(parsePinnedKey(key.toStdString()));
        } catch (const std::invalid_argument& error) {
            throw std::invalid_argument("the setting pinnedKeys: the key \"" + key.toStdString()
                                        + "\" cannot be read: " + error.what());
        }
    }
    return keys;
}

// The version the feed must offer more than, as the settings give it.
std::string runningFeedVersion(const UpdateSettings& settings)
{
    const bool current = !settings.currentVersion.isEmpty();
    const std::string version = (current ? settings.currentVersion : settings.versionNumber).toStdString();
    if (!isDottedVersion(version))
        throw std::invalid_argument(std::string("the setting ") + (current ? "currentVersion" : "versionNumber")
                                    + ", \"" + version + "\", is not a version of dotted digits such as 2.4.1");
    return version;
}

} // namespace

Outcome<std::optional<UpdateFeed>> askFeed(HttpClient& client, const UpdateSettings& settings,
                                           std::chrono::system_clock::time_point now, const FeedHistory& last)
{
    FeedExpectations expectations;
    expectations.product = settings.productName.toStdString();
    expectations.currentVersion = runningFeedVersion(settings);
    expectations.now = now;
    expectations.lastAcceptedVersion = last.version;
    expectations.lastAcceptedPublished = last.published;
    const std::vector<PinnedKey> keys = pinnedKeys(settings);

    prepare(client, settings, settings.timeouts.checkDeadline, {}, kMaxRedirects);
    const std::string address = settings.feedUrl.toStdString();
    try {
        CappedBytes feed(kMaxFeedSize, FeedReason::FeedLargerThan);
        client.get(address, feed);
        CappedBytes signature(kMaxFeedSignatureSize, FeedReason::SignatureFileLargerThan);
        try {
            client.get(address + std::string(kFeedSignatureSuffix), signature);
        } catch (const HttpError& error) {
            if (error.status() != 404)
                throw;
            // No signature file at all: the feed is unsigned, and readSignedFeed says so.
        }
        return readSignedFeed(feed.bytes(), signature.bytes(), keys, expectations);
    } catch (const FeedError& error) {
        // Checked after every other rule of the feed (only the minimum version comes later, and
        // it is about updating, which does not arise): a sound feed of the running version.
        if (error.kind() == FeedErrorKind::NotNewer)
            return std::nullopt;
        return feedRefusal(error);
    } catch (const HttpCancelled&) {
        return Cancelled{};
    } catch (const HttpError& error) {
        return failure(UpdateFailure::Kind::Transfer, error);
    }
}

std::optional<UpdateFailure> checkAgainstFeed(InstallerDownload& installer, const UpdateFeed& feed)
{
    try {
        checkInstallerAgainstFeed(installer.file->descriptor(), feed);
        return std::nullopt;
    } catch (const FeedError& error) {
        installer.file.reset();
        return installerRefusal(error);
    }
}

} // namespace mixtrel::updater
