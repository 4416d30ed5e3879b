#pragma once

// The program's own seam to the desktop (messages, the shell's "open", the clock, the
// executable's folder, the network state), given to an updater in place of the real desktop:
// for Mixtrel, whose desktop its tests replace, and for the updater's own tests. Not installed;
// an updater a host makes uses the real desktop. Exported all the same, for Mixtrel linked
// against the shared library.

#include "mixtrel/updater/export.h"

namespace mixtrel::platform {
class Desktop;
} // namespace mixtrel::platform

namespace mixtrel::updater {

class AsyncUpdater;
class TkuWebUpdater;

struct MIXTREL_UPDATER_EXPORT DesktopSeam {
    // From now on the updater uses `desktop`, which must outlive it. Called right after the
    // updater is made, before any of its calls.
    static void use(TkuWebUpdater& updater, platform::Desktop& desktop);
    static void use(AsyncUpdater& updater, platform::Desktop& desktop);
};

} // namespace mixtrel::updater
