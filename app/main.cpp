/*
 * Creates the desktop first, so that it outlives the run.
 */
#include "platform/desktop.h"
#include "app/startup.h"

int main(int argc, char* argv[])
{
    mixtrel::platform::Desktop desktop;
    return runMixtrel(argc, argv, desktop);
}
