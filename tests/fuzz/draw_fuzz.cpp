// A byte stream read as a sequence of drawing operations (rectangles, lines,
// triangles, buttons, text labels, image copies, clears) at any coordinates,
// on a screen whose pixel block is exactly its size.  The same operations go
// to four screens: RGB565 and XRGB8888, each without and with padding between
// rows; packed to RGB565 all four must hold the same pixels, and no padding
// may change.
#include <cstdlib>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "toolkit/internal.h"

namespace {

// The operations of the input after its two screen-size bytes.
void draw(fuzz::Bytes in, simplewidget_screen *screen)
{
    for (int ops = 0; !in.empty() && ops < 16; ++ops) {
        const int32_t x = in.coord(), y = in.coord(), w = in.coord(), h = in.coord();
        const int32_t r = in.coord(), g = in.coord(), b = in.coord();
        switch (in.u8() % 8) {
        case 0: simplewidget_screen_draw_rectangle(screen, x, y, w, h, r, g, b); break;
        case 1: simplewidget_draw_hline(screen, x, y, w, r, g, b); break;
        case 2: simplewidget_draw_vline(screen, x, y, h, r, g, b); break;
        case 3: {
            // The third corner read in order (arguments are evaluated in
            // any order), so the replay build reads an input as the fuzzer did.
            const int32_t x3 = in.coord(), y3 = in.coord();
            fill_triangle(x, y, w, h, x3, y3, uint16_t(r), screen);
            break;
        }
        case 4: simplewidget_screen_clear(screen, x, y, w, h); break;
        case 5: {
            simplewidget_button *button = nullptr;
            const int32_t points = in.font_size(40, 120), border = in.coord();
            if (simplewidget_button_create(x, y, w, h, r, g, b, points, border,
                                           in.text(120).c_str(), &button) != 0)
                break;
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
            const int32_t points = in.font_size(40, 120);
            const std::string text = in.text(120);
            if (simplewidget_text_create(x, y, points, text.c_str(), &label) == 0) {
                simplewidget_text_show(label, screen);
                simplewidget_text_delete(label);
            }
            break;
        }
        default: {
            const int32_t iw = in.u8() % 40, ih = in.u8() % 40;
            std::vector<uint16_t> pixels(std::size_t(iw) * std::size_t(ih), uint16_t(r));
            simplewidget_image image{iw, ih, pixels.empty() ? nullptr : pixels.data()};
            simplewidget_png_show(&image, screen, x, y);
            simplewidget_jpeg_show(&image, screen, w, h);
        }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    fuzz::Bytes in(data, size);
    // Mostly small screens; some taller than the triangle filler's span table.
    const int32_t width = in.u8() % 160, tall = in.u8();
    const int32_t height = tall < 200 ? tall % 160 : 1000 + (tall - 200) * 2;
    const int32_t padding = 1 + (width + tall) % 7;
    fuzz::ExactScreen plain(width, height, 0x5A);
    fuzz::ExactScreen padded(width, height, 0x5A, padding);
    fuzz::ExactScreen wide(width, height, 0x5A, 0, SIMPLEWIDGET_FORMAT_XRGB8888);
    fuzz::ExactScreen wide_padded(width, height, 0x5A, padding, SIMPLEWIDGET_FORMAT_XRGB8888);
    fuzz::ExactScreen *const others[] = {&padded, &wide, &wide_padded};
    draw(in, plain.get());
    for (fuzz::ExactScreen *other : others) {
        draw(in, other->get());
        if (!other->padding_intact())
            std::abort();
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                if (other->packed(x, y) != plain.packed(x, y))
                    std::abort();
    }
    return 0;
}
