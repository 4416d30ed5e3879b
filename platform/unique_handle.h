#pragma once

// Owners of the C libraries' handles that have no destructor of their own: objects that come with
// a free function (CHandle), a file descriptor and an iconv converter. Each frees its handle
// exactly once, on every path. No Qt here: the toolkit-free libraries use these too.

#include <iconv.h>
#include <unistd.h>

#include <memory>
#include <utility>

namespace mixtrel::platform {

template <auto Free>
struct FreeWith {
    template <class T>
    void operator()(T* object) const noexcept
    {
        Free(object);
    }
};

// The one owner of an object freed by a function of its library (OpenSSL's, libcurl's, libacl's,
// getifaddrs'): CHandle<BIO, &BIO_free_all> owns a BIO*. Where the library's "free" is a macro,
// a small function beside the alias calls it.
template <class T, auto Free>
using CHandle = std::unique_ptr<T, FreeWith<Free>>;

class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept
        : fd_(fd)
    {
    }
    UniqueFd(UniqueFd&& other) noexcept
        : fd_(other.release())
    {
    }
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept { return std::exchange(fd_, -1); }
    void reset(int fd = -1) noexcept
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    // Closes now; false (with errno set) when the system reports an error, such as a delayed
    // write that failed, which a file being written must not ignore.
    bool close() noexcept { return fd_ < 0 || ::close(release()) == 0; }

private:
    int fd_ = -1;
};

class UniqueIconv {
public:
    // Opens a converter from `from` to `to`; check with operator bool (errno tells why not).
    UniqueIconv(const char* to, const char* from) noexcept
        : handle_(::iconv_open(to, from))
    {
    }
    UniqueIconv(const UniqueIconv&) = delete;
    UniqueIconv& operator=(const UniqueIconv&) = delete;
    ~UniqueIconv()
    {
        if (*this)
            ::iconv_close(handle_);
    }

    explicit operator bool() const noexcept { return handle_ != invalid(); }
    iconv_t get() const noexcept { return handle_; }

private:
    static iconv_t invalid() noexcept { return reinterpret_cast<iconv_t>(-1); }
    iconv_t handle_;
};

} // namespace mixtrel::platform
