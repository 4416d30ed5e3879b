#pragma once

// A loopback port on which nothing listens: bound, read back and closed again. Free for a
// server to take a moment later, and refused until one does.

#include "platform/unique_handle.h"

#include <netinet/in.h>
#include <sys/socket.h>

namespace testsupport {

inline int closedLoopbackPort()
{
    const mixtrel::platform::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

} // namespace testsupport
