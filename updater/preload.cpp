/*
 * Forwards the library's public preload call to the curl loader.
 */
#include "mixtrel/updater/preload.h"

#include "updater/curl_library.h"

namespace mixtrel::updater {

void preloadNetwork()
{
    preloadCurl();
}

} // namespace mixtrel::updater
