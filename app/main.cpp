#include "desktop.h"
#include "startup.h"

int main(int argc, char* argv[])
{
    Desktop desktop;
    return runMixtrel(argc, argv, desktop);
}
