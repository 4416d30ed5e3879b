#include "updater/curl_library.h"

#include <dlfcn.h>

#include <array>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>

namespace mixtrel::updater {

namespace {

// The soname of libcurl 7 and 8, the one whose interface this table was written for.
constexpr const char* kLibrary = "libcurl.so.4";

// What opening the library gave. Trivially destructible, so that a handle freed as the program
// ends, after every static with a destructor has gone, still finds its functions.
struct Loaded {
    CurlLibrary functions{};
    std::array<char, 512> failure{}; // empty when it loaded
};

template <typename Function>
void bind(void* library, const char* name, Function& function, std::string& failure)
{
    void* symbol = ::dlsym(library, name);
    if (symbol == nullptr && failure.empty())
        failure = std::string("it has no ") + name;
    function = reinterpret_cast<Function>(symbol);
}

void load(Loaded& loaded)
{
    std::string failure;
    // Kept open for the rest of the run: its handles may live until the program ends.
    void* library = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = ::dlerror();
        failure = why != nullptr ? why : "it was not found";
    } else {
        CurlLibrary& f = loaded.functions;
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
    if (!failure.empty()) {
        failure = std::string("The HTTP library ") + kLibrary + " cannot be used: " + failure;
        failure.copy(loaded.failure.data(), loaded.failure.size() - 1);
    }
}

// Opened once per process, by whichever comes first, the preload or the first transfer; the other
// waits for it.
const Loaded& library()
{
    static std::once_flag opened;
    static Loaded loaded;
    std::call_once(opened, [] { load(loaded); });
    return loaded;
}

} // namespace

const CurlLibrary& curlLibrary()
{
    const Loaded& loaded = library();
    if (loaded.failure[0] != '\0')
        throw std::runtime_error(loaded.failure.data());
    return loaded.functions;
}

void preloadCurl()
{
    // Waited for at exit, so no thread outlives the program. A thread that cannot be made only
    // means the first request opens the library itself.
    static const std::future<void> preloader = [] {
        try {
            return std::async(std::launch::async, [] { library(); });
        } catch (const std::system_error&) {
            return std::future<void>();
        }
    }();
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
