// Any text (UTF-8 or not) at any size, position and intensity, measured and
// drawn in grey and in a colour on a screen of exactly its size.
#include "tests/fuzz/fuzz_support.h"
#include "toolkit/font.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    static const int loaded = font_init("data/fonts/decker.ttf");
    (void)loaded;
    fuzz::Bytes in(data, size);
    // Braces: the sizes are read in order, as the seeds and the fuzzer lay them out.
    fuzz::ExactScreen screen{in.u8() % 200, in.u8() % 120, in.u8()};
    const int32_t points = in.font_size(), x = in.coord(), y = in.coord();
    const int32_t intensity = in.coord();
    const std::string text = in.text(120);
    int32_t width = -1, height = -1;
    font_string_size(text.c_str(), points, &width, &height);
    font_render(text.c_str(), x, y, intensity, points, screen.get());
    simplewidget_font *font = nullptr;
    if (simplewidget_font_default(&font) == 0) {
        simplewidget_font_draw(font, text.c_str(), x, y, points, intensity, intensity >> 8,
                               intensity >> 16, screen.get());
        simplewidget_font_metrics metrics;
        simplewidget_font_metrics_at(font, points, &metrics);
    }
    return 0;
}
