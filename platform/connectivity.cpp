#include "platform/connectivity.h"

#include "platform/unique_handle.h"

#include <fstream>
#include <sstream>
#include <string>

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace mixtrel::platform {

namespace {

bool hasUpInterfaceWithAddress()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    const CHandle<ifaddrs, &freeifaddrs> owner(list);
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        const int family = entry->ifa_addr->sa_family;
        if (family == AF_INET || family == AF_INET6)
            return true;
    }
    return false;
}

// /proc/net/route lists IPv4 routes; a destination of 00000000 is the default route.
bool hasDefaultRoute()
{
    std::ifstream routes("/proc/net/route");
    std::string line;
    // The first line holds column titles and is dropped so that it isn't parsed as a route.
    std::getline(routes, line); // header
    while (std::getline(routes, line)) {
        std::istringstream fields(line);
        std::string interface, destination;
        if (fields >> interface >> destination && destination == "00000000" && interface != "lo")
            return true;
    }
    return false;
}

} // namespace

bool hasConfiguredNetwork()
{
    return hasUpInterfaceWithAddress() || hasDefaultRoute();
}

} // namespace mixtrel::platform
