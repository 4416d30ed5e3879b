#pragma once

#include <functional>

namespace platform {
class Desktop;
} // namespace platform
namespace calculator {
class TForm1;
} // namespace calculator

// The program's start-up sequence and event loop; returns the exit code. whenShown, if given,
// runs once the main window has been made visible.
int runMixtrel(int argc, char* argv[], platform::Desktop& desktop,
               const std::function<void(calculator::TForm1&)>& whenShown = {});
