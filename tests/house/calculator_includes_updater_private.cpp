// Must not compile: the calculator does not reach the updater.
#include "updater/http_client.h"
