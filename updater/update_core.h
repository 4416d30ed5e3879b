#pragma once

// What the blocking component and the asynchronous front share: the check's address and what
// its answer means, the installer's name and folder, the version it must exceed and its
// verification. Nothing here touches a window, so the front runs it on its worker thread.

#include "mixtrel/updater/update_settings.h"
#include "updater/authenticode.h"
#include "updater/http_client.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <string>

namespace mixtrel::updater {

// The version as the check sends it: its digits, every "." removed.
QString versionDigits(const QString& versionNumber);

// The check's address: checkUrl, "?ver=" and the version digits, joined as they are.
std::string checkAddress(const QString& checkUrl, const QString& versionNumber);

// Asks the server's check script through `client` with the settings' User-Agent and bounds;
// whether its answer says that an update exists. Throws HttpError (HttpCancelled when the
// client's cancel check ends it).
bool serverHasUpdate(HttpClient& client, const UpdateSettings& settings);

// Downloads the installer into the open file `fd` with the settings' User-Agent and bounds, at
// most kMaxInstallerSize. Throws HttpError.
void downloadInstaller(HttpClient& client, const UpdateSettings& settings, int fd);

// The installer's file name for a download that started at `start`: update<yyyyMMdd_HHmmss>.exe.
QString installerFileName(const QDateTime& start);

// A dotted version of one to four numbers, each 0 to 65535, missing ones taken as 0 ("2.5" is
// 2.5.0.0); nullopt for anything else.
std::optional<FileVersion> dottedVersion(const QString& text);

// The version an installer must exceed: currentVersion when it is set, else versionNumber when
// it is dotted. Throws VerificationError, naming the setting, when neither says.
FileVersion runningVersion(const UpdateSettings& settings);

// Verifies the installer in the open file `fd` as the settings ask; throws VerificationError
// with the reason.
void verifyInstaller(int fd, const UpdateSettings& settings);

} // namespace mixtrel::updater
