/*
 * Copies the values fixed at build time into the settings object the main window takes. Texts are
 * converted from UTF-8, so characters beyond ASCII survive, and plain numbers of seconds become
 * typed durations.
 */
#include "app/form1_settings.h"

#include "app/build_settings.h"

// Builds a fresh object at each call, so a caller may change its copy without touching the
// built-in values.
mixtrel::app::Form1Settings builtInForm1Settings()
{
    using namespace build_settings;
    const auto text = [](const char* value) { return QString::fromUtf8(value); };
    mixtrel::app::Form1Settings settings;
    settings.homeUrl = text(kHomeUrl);
    settings.helpUrl = text(kHelpUrl);
    settings.copyright = text(kCopyright);
    settings.webAddressText = text(kWebAddressText);
    settings.checkUrl = text(kCheckUrl);
    settings.downloadUrl = text(kDownloadUrl);
    settings.installerPublisher = text(kInstallerPublisher);
    settings.trustStore = text(kTrustStore);
    settings.installerKeys = text(kInstallerKeys);
    settings.refuseOlderInstallers = kRefuseOlderInstallers;
    settings.updateTimeouts.checkDeadline = std::chrono::seconds(kCheckDeadlineSeconds);
    settings.updateTimeouts.downloadDeadline = std::chrono::seconds(kDownloadDeadlineSeconds);
    settings.updateTimeouts.downloadFloorBytes = kDownloadFloorBytes;
    settings.updateTimeouts.downloadFloorWindow = std::chrono::seconds(kDownloadFloorWindowSeconds);
    return settings;
}
