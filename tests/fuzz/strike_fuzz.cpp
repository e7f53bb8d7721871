// Text in a font whose glyphs also come as embedded bitmaps (one bit per
// pixel at 18 points, four bits at 36, outlines otherwise): any text at any
// position and intensity, measured and drawn on a screen of exactly its size.
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/font_reference.h"
#include "toolkit/font.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    static const int loaded = font_init(font_reference::fixture_font("bitmap_strikes.ttf").c_str());
    (void)loaded;
    fuzz::Bytes in(data, size);
    // Braces: the sizes are read in order, as the seeds and the fuzzer lay them out.
    fuzz::ExactScreen screen{in.u8() % 120, in.u8() % 80, in.u8()};
    const uint8_t kind = in.u8();
    const int32_t points = kind < 100 ? 18 : kind < 200 ? 36 : in.font_size();
    const int32_t x = in.coord(), y = in.coord(), intensity = in.coord();
    const std::string text = in.text(40);
    int32_t width = -1, height = -1;
    font_string_size(text.c_str(), points, &width, &height);
    font_render(text.c_str(), x, y, intensity, points, screen.get());
    return 0;
}
