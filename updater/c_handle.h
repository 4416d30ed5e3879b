#pragma once

// The one owner of the C libraries' objects that come with a free function of their own
// (OpenSSL's, libcurl's, libacl's): a std::unique_ptr whose deleter calls that function, so each
// object is freed exactly once, on every path. Where the library's "free" is a macro, a small
// function beside its alias calls it. File descriptors and iconv converters, which are no
// pointers, have their owners in platform/unique_handle.h.

#include <memory>

namespace mixtrel::updater {

template <auto Free>
struct FreeWith {
    template <class T>
    void operator()(T* object) const noexcept
    {
        Free(object);
    }
};

// CHandle<BIO, &BIO_free_all> owns a BIO*.
template <class T, auto Free>
using CHandle = std::unique_ptr<T, FreeWith<Free>>;

} // namespace mixtrel::updater
