// Must not compile: the program reaches the updater through its public headers and its one seam.
#include "updater/http_client.h"
