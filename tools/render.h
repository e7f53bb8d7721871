// What the emulated display shows: the LCD composite and single windows as
// RGB pictures, and PNG output for them.
#ifndef VELQUIST_TOOLS_RENDER_H
#define VELQUIST_TOOLS_RENDER_H

#include <cstdint>
#include <string>
#include <vector>

namespace display {

struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb; // width * height * 3, top row first
};

struct Rgb {
    uint8_t r, g, b;
};

// BT.601, studio range, as the video windows take their UYVY samples.
Rgb yuv_to_rgb(uint8_t y, uint8_t u, uint8_t v);
void rgb_to_yuv(Rgb rgb, uint8_t *y, uint8_t *u, uint8_t *v);
Rgb rgb565_to_rgb(uint16_t pixel);

// The LCD: the video windows (/dev/fb/1, then /dev/fb/3 above it) under the
// OSD window, which is blended per pixel by the attribute window's factor
// (low three bits of its nibble: 0 = OSD not shown .. 7 = OSD opaque), and
// opaque on a display without attribute window.  Each window shows its page
// from xoffset, yoffset, rows at its line_length, in its depth (RGB565,
// 24-bit blue-green-red, XRGB8888; UYVY); a window whose blank is not 0 is
// black.  The windows a display lacks are left out.
bool screenshot(const std::string &dir, Picture *picture, std::string *error);
// One window alone, its visible page; the attribute window as grey levels
// (nibble value * 17).
bool dump(const std::string &dir, int node, Picture *picture, std::string *error);

bool write_png(const std::string &path, const Picture &picture, std::string *error);

} // namespace display

#endif
