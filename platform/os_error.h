#pragma once

#include <stdexcept>
#include <string>

namespace mixtrel::platform {

// A failed system call, carrying the system's error code and its text.
class OSError : public std::runtime_error {
public:
    explicit OSError(int code);
    int code() const { return code_; }

private:
    int code_;
};

} // namespace mixtrel::platform
