// velquist-gallery: draws a screen that shows what the simplewidget toolkit
// does (buttons in several colours, one of them pressed, text labels at
// several sizes, lines, rectangles, a triangle and a PNG picture) through the
// toolkit's display: the first framebuffer window, asked for 480 x 272 at
// the depth it has, shown tear-free, and the board's attribute window
// filled with 0x77 where there is one.  Run with VELQUIST_EMULATOR=DIR it draws
// on the emulated display in DIR, which `velquist-display screenshot`
// photographs; on the board it draws on the LCD.
//
// Usage: velquist-gallery [PICTURE.png]
// PICTURE.png is only read: it is decoded and shown by the toolkit.  Without
// it the gallery shows a small colour picture of its own, which it writes
// first to VELQUIST_GALLERY_PICTURE (in the build's output directory).  Run
// from the top of the checkout, where data/fonts/ is.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "toolkit/display.h"
#include "toolkit/simplewidget.h"
#include "tools/render.h"

#ifndef VELQUIST_GALLERY_PICTURE
#define VELQUIST_GALLERY_PICTURE "velquist-gallery-own-picture.png"
#endif

namespace {

constexpr int32_t kWidth = 480;
constexpr int32_t kHeight = 272;

int fail(const std::string &message)
{
    std::fprintf(stderr, "velquist-gallery: %s\n", message.c_str());
    return 1;
}

// A 96 x 64 picture: a colour wheel of hues across, darker downwards, with a
// white frame.
bool write_picture(const std::string &path, std::string *error)
{
    display::Picture picture;
    picture.width = 96;
    picture.height = 64;
    picture.rgb.resize(std::size_t(picture.width) * picture.height * 3);
    for (uint32_t y = 0; y < picture.height; ++y) {
        for (uint32_t x = 0; x < picture.width; ++x) {
            uint8_t *p = picture.rgb.data() + (std::size_t(y) * picture.width + x) * 3;
            if (x < 2 || y < 2 || x + 2 >= picture.width || y + 2 >= picture.height) {
                p[0] = p[1] = p[2] = 255;
                continue;
            }
            const unsigned sector = x * 6 / picture.width;        // 0..5
            const unsigned ramp = (x * 6 * 255 / picture.width) % 256; // within the sector
            unsigned r = 0, g = 0, b = 0;
            switch (sector) {
            case 0: r = 255, g = ramp; break;
            case 1: r = 255 - ramp, g = 255; break;
            case 2: g = 255, b = ramp; break;
            case 3: g = 255 - ramp, b = 255; break;
            case 4: r = ramp, b = 255; break;
            default: r = 255, b = 255 - ramp; break;
            }
            const unsigned shade = 255 - y * 160 / picture.height;
            p[0] = uint8_t(r * shade / 255);
            p[1] = uint8_t(g * shade / 255);
            p[2] = uint8_t(b * shade / 255);
        }
    }
    return display::write_png(path, picture, error);
}

void draw_gallery(simplewidget_screen *screen, simplewidget_image *picture)
{
    // Background: a vertical gradient of horizontal lines.
    for (int32_t y = 0; y < kHeight; ++y)
        simplewidget_draw_hline(screen, 0, y, kWidth, 16 + y / 12, 24 + y / 8, 48 + y / 5);

    simplewidget_text *title = nullptr;
    if (simplewidget_text_create(12, 26, 16, "simplewidget toolkit", &title) == 0) {
        simplewidget_text_show(title, screen);
        simplewidget_text_delete(title);
    }
    // UTF-8 text in a colour, blended over the gradient.
    simplewidget_text *coloured = nullptr;
    if (simplewidget_text_create(268, 26, 13, "Gr\xC3\xBC\xC3\x9F" "e \xC2\xB7 caf\xC3\xA9 \xC2\xB7 20 \xE2\x82\xAC",
                                 &coloured) == 0) {
        simplewidget_text_show_color(coloured, screen, 250, 190, 40);
        simplewidget_text_delete(coloured);
    }

    // A row of buttons; the last one is shown pressed.
    struct Face {
        const char *label;
        int32_t red, green, blue;
        bool pressed;
    };
    const Face faces[] = {{"Red", 180, 40, 40, false},
                          {"Green", 40, 150, 60, false},
                          {"Blue", 40, 80, 190, false},
                          {"Amber", 200, 140, 20, false},
                          {"Pressed", 100, 110, 130, true}};
    int32_t x = 12;
    for (const Face &face : faces) {
        simplewidget_button *button = nullptr;
        if (simplewidget_button_create(x, 40, 84, 34, face.red, face.green, face.blue, 11, 3,
                                       face.label, &button) == 0) {
            if (face.pressed)
                simplewidget_button_press(button, screen);
            else
                simplewidget_button_show(button, screen);
            simplewidget_button_delete(button);
        }
        x += 92;
    }

    // Text labels at several sizes.
    const int32_t sizes[] = {8, 10, 12, 16, 20};
    int32_t baseline = 104;
    for (const int32_t size : sizes) {
        char line[32];
        std::snprintf(line, sizeof line, "Text at %d pt", int(size));
        simplewidget_text *text = nullptr;
        if (simplewidget_text_create(12, baseline, size, line, &text) == 0) {
            simplewidget_text_show(text, screen);
            simplewidget_text_delete(text);
        }
        baseline += size * 100 / 72 + 14;
    }

    // Rectangles, framed with lines.
    simplewidget_screen_draw_rectangle(screen, 226, 96, 60, 40, 230, 200, 60);
    simplewidget_screen_draw_rectangle(screen, 256, 116, 60, 40, 60, 200, 230);
    simplewidget_draw_hline(screen, 220, 90, 102, 255, 255, 255);
    simplewidget_draw_hline(screen, 220, 161, 102, 255, 255, 255);
    simplewidget_draw_vline(screen, 220, 90, 72, 255, 255, 255);
    simplewidget_draw_vline(screen, 321, 90, 72, 255, 255, 255);

    // A fan of vertical lines in a ramp of greens.
    for (int32_t i = 0; i < 24; ++i)
        simplewidget_draw_vline(screen, 340 + 5 * i, 160 - 3 * i, 4 + 3 * i, 40, 80 + 7 * i,
                                60);

    // A triangle, filled by the same span fill as the buttons' mitres.
    simplewidget_draw_triangle(screen, 226, 256, 268, 176, 352, 236, 240, 90, 160);

    // The PNG picture.
    if (picture != nullptr)
        simplewidget_png_show(picture, screen, 376, 190);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 2) {
        std::fprintf(stderr, "usage: velquist-gallery [PICTURE.png]\n");
        return 2;
    }
    // The picture given is never written; only a picture of the gallery's
    // own is, under its own name.
    std::string picture_path = argc == 2 ? argv[1] : VELQUIST_GALLERY_PICTURE;
    std::string error;
    if (argc == 1 && !write_picture(picture_path, &error))
        return fail(error);

    const simplewidget_display_mode mode{kWidth, kHeight, 0, 2};
    simplewidget_display *display = nullptr;
    if (simplewidget_display_open(nullptr, &mode,
                                  SIMPLEWIDGET_DISPLAY_BLANK |
                                      SIMPLEWIDGET_DISPLAY_QUIET,
                                  &display) != 0) {
        simplewidget_display_failure failure{};
        simplewidget_display_last_failure(&failure);
        return fail(failure.text);
    }
    // Closed on every way out; the picture stays on the screen.
    const std::unique_ptr<simplewidget_display, int (*)(simplewidget_display *)> window(
        display, simplewidget_display_close);
    simplewidget_display_info info{};
    simplewidget_display_get_info(display, &info);
    if (info.width != kWidth || info.height != kHeight)
        return fail(std::string(info.path) + " did not take 480 x 272");

    // Opaque OSD: every attribute byte 0x77, on the board's display (a PC's
    // has no attribute window).
    if (simplewidget_display_make_opaque(display) != 0)
        return 1;

    simplewidget_screen *screen = simplewidget_display_screen(display);
    simplewidget_image *picture = nullptr;
    if (simplewidget_png_create(picture_path.c_str(), &picture) != 0)
        std::fprintf(stderr, "velquist-gallery: the picture %s is left out\n",
                     picture_path.c_str());
    draw_gallery(screen, picture);
    if (picture != nullptr)
        simplewidget_png_delete(picture);
    // Everything drawn; the picture stays on the screen after close.
    simplewidget_display_damage(display, 0, 0, kWidth, kHeight);
    simplewidget_display_show(display);
    return 0;
}
