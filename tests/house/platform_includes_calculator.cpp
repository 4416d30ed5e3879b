// Must not compile: the platform is below the calculator.
#include "calculator/mixing.h"
