#pragma once

#include "app/main_window.h"

// The values this program was configured with (the MIXTREL_* CMake cache options).
mixtrel::app::Form1Settings builtInForm1Settings();
