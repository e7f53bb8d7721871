// velquist-png: writes raw 8-bit RGB pixels (width * height * 3 bytes, top
// row first) as a PNG, with the project's PNG writer, for scripts that need a
// picture of known pixels.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/png_writer.h"

namespace {

constexpr unsigned long kMaxSide = 8192;

// Digits only, and at most five of them, so strtoul cannot overflow and never sees the sign or
// leading space it would accept.
bool side(const std::string &text, unsigned long *value)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 5)
        return false;
    *value = std::strtoul(text.c_str(), nullptr, 10);
    return *value >= 1 && *value <= kMaxSide;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: velquist-png WxH PIXELS.rgb FILE.png\n");
        return 2;
    }
    const std::string size = argv[1];
    const auto x = size.find('x');
    unsigned long width = 0, height = 0;
    // Split at the first x: in "640x480x2" the height part is "480x2", which side() refuses.
    if (x == std::string::npos || !side(size.substr(0, x), &width) || !side(size.substr(x + 1), &height)) {
        std::fprintf(stderr, "velquist-png: bad size %s (from 1x1 to %lux%lu)\n", argv[1], kMaxSide,
                     kMaxSide);
        return 2;
    }
    // At most 8192 * 8192 * 3 = 201326592 bytes.
    const std::size_t bytes = std::size_t(width) * height * 3;
    // The extra byte shows a file that is too long: for 2x1 the need is 6 and the buffer 7, so a
    // 9-byte file gives got = 7 and "more than 6". Without it a longer file would pass as exact.
    std::vector<uint8_t> rgb(bytes + 1);
    std::FILE *in = std::fopen(argv[2], "rb");
    if (in == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    const std::size_t got = std::fread(rgb.data(), 1, rgb.size(), in);
    std::fclose(in);
    if (got != bytes) {
        std::fprintf(stderr, "velquist-png: %s holds %s%zu bytes, not the %zu of %lux%lu RGB pixels\n",
                     argv[2], got > bytes ? "more than " : "", got > bytes ? bytes : got, bytes, width,
                     height);
        return 1;
    }
    std::string error;
    if (!png_writer::write_rgb(argv[3], int(width), int(height), rgb.data(), &error)) {
        std::fprintf(stderr, "velquist-png: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
