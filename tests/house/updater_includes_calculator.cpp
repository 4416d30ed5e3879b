// Must not compile: the updater does not reach the calculator.
#include "calculator/mixing.h"
