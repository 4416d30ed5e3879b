#pragma once

#include <functional>

namespace mixtrel::platform {
class Desktop;
} // namespace mixtrel::platform
namespace mixtrel::app {
class TForm1;
} // namespace mixtrel::app

// The program's start-up sequence and event loop; returns the exit code. whenShown, if given,
// runs once the main window has been made visible; reached, if given, is told each step of the
// start-up as it is done ("application", "icon", "fonts", "style", "main window", "add-base
// dialog"), for the start-up benchmark.
int runMixtrel(int argc, char* argv[], mixtrel::platform::Desktop& desktop,
               const std::function<void(mixtrel::app::TForm1&)>& whenShown = {},
               const std::function<void(const char* step)>& reached = {});
