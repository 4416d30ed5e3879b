/*
 * Composes the exception's text from the number and the C library's description.
 */
#include "platform/os_error.h"

#include <cstring>

namespace mixtrel::platform {

OSError::OSError(int code)
    : std::runtime_error("Systemfehler. Code: " + std::to_string(code) + ".\n" + std::strerror(code))
    , code_(code)
{
}

} // namespace mixtrel::platform
