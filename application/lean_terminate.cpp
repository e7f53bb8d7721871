// The lean builds' end of the road (no exceptions, no RTTI): what the C++
// run-time calls when the standard library cannot go on, say a string that
// could not grow for want of memory, which cannot be thrown here.  The
// run-time's own handler names the exception's type through a demangler of
// 40 KB; this one writes one line and aborts, as it would.
#include <unistd.h>

#include <cstdlib>

namespace __gnu_cxx {

void __verbose_terminate_handler();

void __verbose_terminate_handler()
{
    static const char line[] = "terminate called: the C++ run-time could not go on (out of memory?)\n";
    const ssize_t written = write(STDERR_FILENO, line, sizeof line - 1);
    (void)written;
    std::abort();
}

} // namespace __gnu_cxx
