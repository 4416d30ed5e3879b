// Must not compile: the updater is below the program that composes it.
#include "app/startup.h"
