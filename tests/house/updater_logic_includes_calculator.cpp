// Must not compile: the updater's toolkit-free part does not reach the calculator either.
#include "calculator/number_format.h"
