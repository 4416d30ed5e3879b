#pragma once

#include <QString>

class QFont;

namespace mixtrel::platform {

// Makes the classic Windows faces "Tahoma" and "MS Sans Serif" available: where the system has no
// such family, the metric-compatible files shipped with Wine are registered with the application.
void registerClassicFonts(const QString& fontFolder = QStringLiteral("/usr/share/wine/fonts"));

// A font of the family at a character height in pixels; the platform default family when the
// system has no such family.
QFont pixelFont(const QString& family, int pixelHeight);

} // namespace mixtrel::platform
