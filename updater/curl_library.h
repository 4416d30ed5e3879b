#pragma once

// libcurl, opened when the first transfer needs it instead of when the program starts: with the
// libraries it brings along (TLS, SSH, LDAP, RTMP and more) it costs a start-up a dozen
// milliseconds, which a program that checks for updates only after it has made its windows can
// spend on another core (preloadCurl) or not at all. The transfers call it through this table.

#include <curl/curl.h>

namespace mixtrel::updater {

struct CurlLibrary {
    CURL* (*easyInit)();
    void (*easyCleanup)(CURL*);
    void (*easyReset)(CURL*);
    CURLcode (*easySetopt)(CURL*, CURLoption, ...);
    CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...);
    CURLcode (*easyPerform)(CURL*);
    const char* (*easyStrerror)(CURLcode);
    CURLSH* (*shareInit)();
    CURLSHcode (*shareSetopt)(CURLSH*, CURLSHoption, ...);
    CURLSHcode (*shareCleanup)(CURLSH*);
};

// The library, opened and initialised once, on first use or by a preload still under way (which
// this waits for). Throws std::runtime_error, naming the library and why, when it cannot be opened.
const CurlLibrary& curlLibrary();

// Starts opening and initialising the library on a thread of its own, so that the first transfer
// finds it ready. Once is enough; later calls, and calls after it is open, do nothing.
void preloadCurl();

// For the owners of libcurl's handles.
void cleanupEasy(CURL* easy);
void cleanupShare(CURLSH* share);

} // namespace mixtrel::updater
