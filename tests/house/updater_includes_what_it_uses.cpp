// Compiles: the updater's sources reach the platform, the updater's private headers and its
// public ones. The updater's probes that must fail fail for their includes alone.
#include "platform/desktop.h"
#include "updater/http_client.h"
#include "updater/update_core.h"

#include <mixtrel/updater/web_updater.h>
