// A byte stream read as a sequence of drawing operations (rectangles, lines,
// triangles, buttons, text labels, image copies, clears) at any coordinates,
// on a screen whose pixel block is exactly its size.
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "toolkit/internal.h"

// Takes the screen size from the first two bytes, then up to sixteen operations, each made of
// seven coordinates, an operation byte and any extra values that operation reads. All operations
// share one screen, so later ones draw over earlier pixels, while buttons and labels live only
// within their own operation. The pixels are not compared with anything; a fault shows as a crash
// or a sanitizer report.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    fuzz::Bytes in(data, size);
    // Mostly small screens; some taller than the triangle filler's span table.
    const int32_t width = in.u8() % 160, tall = in.u8();
    // A second byte of 180 gives 20 rows, 200 gives 1000 and 255 gives 1110; either side can also
    // be 0.
    fuzz::ExactScreen exact(width, tall < 200 ? tall % 160 : 1000 + (tall - 200) * 2, 0x5A);
    simplewidget_screen *screen = exact.get();
    for (int ops = 0; !in.empty() && ops < 16; ++ops) {
        // Declarators are initialised left to right, which fixes the byte order that the seed
        // writer has to match.
        const int32_t x = in.coord(), y = in.coord(), w = in.coord(), h = in.coord();
        const int32_t r = in.coord(), g = in.coord(), b = in.coord();
        switch (in.u8() % 8) {
        case 0: simplewidget_screen_draw_rectangle(screen, x, y, w, h, r, g, b); break;
        case 1: simplewidget_draw_hline(screen, x, y, w, r, g, b); break;
        case 2: simplewidget_draw_vline(screen, x, y, h, r, g, b); break;
        // Here x, y and w, h are the first two vertices, and the low 16 bits of r are the colour.
        case 3: fill_triangle(x, y, w, h, in.coord(), in.coord(), uint16_t(r), screen); break;
        case 4: simplewidget_screen_clear(screen, x, y, w, h); break;
        case 5: {
            simplewidget_button *button = nullptr;
            const int32_t points = in.font_size(40, 120), border = in.coord();
            if (simplewidget_button_create(x, y, w, h, r, g, b, points, border,
                                           in.text(120).c_str(), &button) != 0)
                break;
            // Two bits pick each call, lowest pair first: 0b11100100 runs show, press, release,
            // hide. The loop ends once the remaining bits are zero, so a byte of 0 makes no call.
            for (uint8_t steps = in.u8(); steps != 0; steps >>= 2) {
                using Call = int (*)(const simplewidget_button *, simplewidget_screen *);
                static const Call calls[] = {simplewidget_button_show, simplewidget_button_press,
                                             simplewidget_button_release, simplewidget_button_hide};
                calls[steps & 3](button, screen);
            }
            simplewidget_button_delete(button);
            break;
        }
        case 6: {
            simplewidget_text *label = nullptr;
            if (simplewidget_text_create(x, y, in.font_size(40, 120), in.text(120).c_str(), &label) == 0) {
                simplewidget_text_show(label, screen);
                simplewidget_text_delete(label);
            }
            break;
        }
        default: {
            const int32_t iw = in.u8() % 40, ih = in.u8() % 40;
            std::vector<uint16_t> pixels(std::size_t(iw) * std::size_t(ih), uint16_t(r));
            // The image borrows the vector's storage, so it must not outlive this block; a zero
            // side gives null pixels.
            simplewidget_image image{iw, ih, pixels.empty() ? nullptr : pixels.data()};
            simplewidget_png_show(&image, screen, x, y);
            simplewidget_jpeg_show(&image, screen, w, h);
        }
        }
    }
    return 0;
}
