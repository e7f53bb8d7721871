// Measuring and drawing a 20-character label, next to FreeType's own load and
// render of the same glyphs: the difference between the two is what the font
// module adds on top of the library (the pixel loop for drawing, bookkeeping
// for measuring).  Run from the top of the checkout, where data/fonts/ is.
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <vector>

#include "toolkit/font.h"

namespace {

const char *const kFont = "data/fonts/decker.ttf";
const char *const kLabel = "Velquist 480x272 OK!"; // 20 characters

void ready()
{
    if (font_init(kFont) != 0) {
        std::fprintf(stderr, "cannot load %s\n", kFont);
        std::exit(1);
    }
}

void BM_FontStringSize(benchmark::State &state)
{
    ready();
    const auto points = int32_t(state.range(0));
    int32_t width = 0, height = 0;
    for (auto _ : state) {
        font_string_size(kLabel, points, &width, &height);
        benchmark::DoNotOptimize(width);
        benchmark::DoNotOptimize(height);
    }
    state.SetItemsProcessed(state.iterations() * 20);
}

void BM_FontRender(benchmark::State &state)
{
    ready();
    const auto points = int32_t(state.range(0));
    std::vector<uint16_t> pixels(480 * 272, 0);
    simplewidget_screen screen{.pixels = pixels.data(), .width = 480, .height = 272,
        .stride = 0, .format = SIMPLEWIDGET_FORMAT_RGB565, .pixels32 = nullptr, .damage = nullptr};
    for (auto _ : state) {
        font_render(kLabel, 10, 100, 255, points, &screen);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 20);
}

// The same label in a colour blended over a picture, and the same number of
// characters in UTF-8 (two-byte Latin letters).
void BM_FontDrawColour(benchmark::State &state)
{
    ready();
    simplewidget_font *font = nullptr;
    if (simplewidget_font_default(&font) != 0) {
        state.SkipWithError("no default face");
        return;
    }
    const auto points = int32_t(state.range(0));
    std::vector<uint16_t> pixels(480 * 272);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint16_t(i * 2654435761u >> 9);
    simplewidget_screen screen{pixels.data(), 480, 272, 0, 0, nullptr, nullptr};
    const char *text = state.range(1) != 0
                           ? "\xC3\xA9t\xC3\xA9 \xC3\xA0 Gr\xC3\xBC\xC3\x9F" "e \xC3\xB8\xC3\xA6\xC3\xA5 OK!!"
                           : kLabel;
    for (auto _ : state) {
        simplewidget_font_draw(font, text, 10, 100, points, 250, 190, 40, &screen);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 20);
}

// The same glyphs through FreeType alone, on a face of its own: size, then
// per glyph transform, index lookup, load and render.
void BM_FreeTypeLoadRender(benchmark::State &state)
{
    FT_Library library;
    FT_Face face;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, kFont, 0, &face) != 0 ||
        FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) {
        state.SkipWithError("cannot load the font");
        return;
    }
    const auto points = FT_F26Dot6(state.range(0));
    for (auto _ : state) {
        FT_Set_Char_Size(face, points * 64, points * 64, 100, 100);
        FT_Vector pen{10 * 64, (272 - 100) * 64};
        for (const char *p = kLabel; *p != '\0'; ++p) {
            FT_Set_Transform(face, nullptr, &pen);
            FT_Load_Glyph(face, FT_Get_Char_Index(face, FT_ULong(static_cast<unsigned char>(*p))),
                          FT_LOAD_DEFAULT);
            FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
            benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
            pen.x += face->glyph->advance.x;
            pen.y += face->glyph->advance.y;
        }
    }
    state.SetItemsProcessed(state.iterations() * 20);
    FT_Done_FreeType(library);
}

} // namespace

BENCHMARK(BM_FreeTypeLoadRender)->Arg(12)->Arg(24);
BENCHMARK(BM_FontStringSize)->Arg(12)->Arg(24);
BENCHMARK(BM_FontRender)->Arg(12)->Arg(24);
BENCHMARK(BM_FontDrawColour)->Args({12, 0})->Args({24, 0})->Args({12, 1});

BENCHMARK_MAIN();
