#pragma once

#include "calculator/Unit1.h"

// The values this program was configured with (the MIXTREL_* CMake cache options).
calculator::Form1Settings builtInForm1Settings();
