#include "updater/curl_library.h"

#include <dlfcn.h>

#include <future>
#include <stdexcept>
#include <string>

namespace mixtrel::updater {

namespace {

// The soname of libcurl 7 and 8, the one whose interface this table was written for.
constexpr const char* kLibrary = "libcurl.so.4";

struct Loaded {
    CurlLibrary functions{};
    std::string failure; // empty when it loaded
};

template <typename Function>
void bind(void* library, const char* name, Function& function, std::string& failure)
{
    void* symbol = ::dlsym(library, name);
    if (symbol == nullptr && failure.empty())
        failure = std::string("it has no ") + name;
    function = reinterpret_cast<Function>(symbol);
}

Loaded load()
{
    Loaded loaded;
    // Kept open for the rest of the run: its handles may live until the program ends.
    void* library = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = ::dlerror();
        loaded.failure = why != nullptr ? why : "it was not found";
    } else {
        CurlLibrary& f = loaded.functions;
        std::string& failure = loaded.failure;
        CURLcode (*globalInit)(long) = nullptr;
        bind(library, "curl_global_init", globalInit, failure);
        bind(library, "curl_easy_init", f.easyInit, failure);
        bind(library, "curl_easy_cleanup", f.easyCleanup, failure);
        bind(library, "curl_easy_reset", f.easyReset, failure);
        bind(library, "curl_easy_setopt", f.easySetopt, failure);
        bind(library, "curl_easy_getinfo", f.easyGetinfo, failure);
        bind(library, "curl_easy_perform", f.easyPerform, failure);
        bind(library, "curl_easy_strerror", f.easyStrerror, failure);
        bind(library, "curl_share_init", f.shareInit, failure);
        bind(library, "curl_share_setopt", f.shareSetopt, failure);
        bind(library, "curl_share_cleanup", f.shareCleanup, failure);
        if (failure.empty() && globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            failure = "it could not be initialised";
    }
    if (!loaded.failure.empty())
        loaded.failure = std::string("The HTTP library ") + kLibrary + " cannot be used: " + loaded.failure;
    return loaded;
}

// Opened once per process, by whichever comes first, the preload or the first transfer; the other
// waits for the one result.
const std::shared_future<Loaded>& library()
{
    static const std::shared_future<Loaded> result = std::async(std::launch::deferred, load).share();
    return result;
}

} // namespace

const CurlLibrary& curlLibrary()
{
    const Loaded& loaded = library().get();
    if (!loaded.failure.empty())
        throw std::runtime_error(loaded.failure);
    return loaded.functions;
}

void preloadCurl()
{
    // The thread holds its own copy of the shared result; the future is waited for at exit, so no
    // thread outlives the program's statics.
    static const std::future<void> preloader
        = std::async(std::launch::async, [opened = library()] { opened.wait(); });
}

void cleanupEasy(CURL* easy)
{
    curlLibrary().easyCleanup(easy);
}

void cleanupShare(CURLSH* share)
{
    curlLibrary().shareCleanup(share);
}

} // namespace mixtrel::updater
