// Must not compile: the calculator does not reach the updater, not even its public headers.
#include <mixtrel/updater/web_updater.h>
