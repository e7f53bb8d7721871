// velquist: the program.  The run itself is velquist_run (velquist.cpp); the
// display type is built in, "P" unless the build sets VELQUIST_DISPLAY_TYPE.
// The exit status is 0 on every path.

#include "application/velquist.h"

#ifndef VELQUIST_DISPLAY_TYPE
#define VELQUIST_DISPLAY_TYPE "P"
#endif

int main(int argc, char **argv)
{
    velquist_run(argc, argv, VELQUIST_DISPLAY_TYPE);
    return 0;
}
