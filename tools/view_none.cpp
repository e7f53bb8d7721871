// velquist-display view in a build without SDL2: the command says why it is
// not there.

#include "tools/view.h"

#include <cstdio>
#include <cstring>

const char kDisplayViewUsage[] =
    "       velquist-display view DIR [--scale 1|2|3]   (not in this build: needs SDL2)\n";

int display_view_command(int argc, char **argv)
{
    if (argc < 3 || std::strcmp(argv[1], "view") != 0)
        return -1;
    std::fprintf(stderr, "velquist-display: view is not in this build (it needs SDL2: "
                         "install libsdl2-dev and build again)\n");
    return 1;
}
