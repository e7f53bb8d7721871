// velquist: sets up the OSD framebuffer, makes the attribute window opaque
// and shows a PNG splash.  (not built yet)

#include <cstdio>
#include <cstdlib>

int main()
{
    std::exit(0);
}
