#pragma once

namespace mixtrel::platform {

// True when the system has a network configured beyond loopback: an interface other than
// loopback that is up and carries an address, or a default route. No packet is sent.
bool hasConfiguredNetwork();

} // namespace mixtrel::platform
