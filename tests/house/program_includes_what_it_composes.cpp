// Compiles: the program composes the calculator, the platform and the updater's public part
// (its seam is the app library's own). The probes that must fail fail for their includes alone.
#include "app/main_window.h"
#include "calculator/mixing.h"
#include "platform/desktop.h"

#include <mixtrel/updater/web_updater.h>
