#pragma once

#include <QIcon>
#include <QString>

#include <utility>
#include <vector>

namespace mixtrel::platform {

// An icon drawn in several sizes, one image file each, read only when a size is first asked for:
// a window shows at once, and only the sizes the desktop wants are ever decoded.
QIcon iconFromFiles(std::vector<std::pair<int, QString>> sizedFiles);

} // namespace mixtrel::platform
