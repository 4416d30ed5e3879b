#include "app/form1_settings.h"

#include "app/build_settings.h"

Form1Settings builtInForm1Settings()
{
    const auto text = [](const char* value) { return QString::fromUtf8(value); };
    return {
        text(build_settings::kHomeUrl),        text(build_settings::kHelpUrl),
        text(build_settings::kCopyright),      text(build_settings::kWebAddressText),
        text(build_settings::kCheckUrl),       text(build_settings::kDownloadUrl),
        text(build_settings::kInstallerPublisher), text(build_settings::kTrustStore),
    };
}
