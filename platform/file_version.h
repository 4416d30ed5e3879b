#pragma once

#include "platform/fixed_file_info.h"

#include <cstdint>
#include <string>

#include <QString>

namespace mixtrel::platform {

// The fixed file information stored in the executable at the path. A file that cannot be read
// or has no version information raises OSError.
FixedFileInfo readFixedFileInfo(const std::string& executablePath);

// The file version stored in the executable at the path, as "%d.%d.%d.%d". A file that cannot
// be read or has no version information raises OSError.
std::string readFileVersion(const std::string& executablePath);

// The file version of the running program.
QString GetAppVersionStr();

} // namespace mixtrel::platform
