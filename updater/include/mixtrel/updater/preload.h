#pragma once

// Opening the updater's HTTP library ahead of time.

#include <mixtrel/updater/export.h>

namespace mixtrel::updater {

// Opens the updater's HTTP library (libcurl, with the TLS and other libraries it brings) on a
// thread of its own, so that a check made soon after the program starts finds it ready instead
// of opening it then; the library is not loaded with the program, so that a program that checks
// late or never does not pay for it at start. Optional: the first request opens it anyway. Call
// it once the QApplication exists (both load libraries, and one waits for the other); further
// calls do nothing.
MIXTREL_UPDATER_EXPORT void preloadNetwork();

} // namespace mixtrel::updater
