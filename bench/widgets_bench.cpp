// Buttons and text labels on a 480 x 272 screen: the face alone, a whole
// show (face, measuring and drawing the label), a press, a hide, and a text
// label.  Compare ButtonShow with ButtonFace to see what the label costs.
// Runs from the top of the checkout, where data/fonts/ is.
#include <benchmark/benchmark.h>

#include <vector>

#include "toolkit/font.h"
#include "toolkit/gfx.h"
#include "toolkit/simplewidget.h"

namespace {

constexpr int kWidth = 480;
constexpr int kHeight = 272;

struct Fixture {
    Fixture() : pixels(std::size_t(kWidth) * kHeight)
    {
        screen = {.pixels = pixels.data(), .width = kWidth, .height = kHeight,
            .stride = 0, .format = SIMPLEWIDGET_FORMAT_RGB565, .pixels32 = nullptr, .damage = nullptr};
        simplewidget_button_create(140, 100, 200, 60, 40, 90, 160, 16, 4, "Start", &button);
        simplewidget_text_create(20, 240, 16, "The quick brown fox", &text);
    }
    ~Fixture()
    {
        simplewidget_button_delete(button);
        simplewidget_text_delete(text);
    }
    std::vector<uint16_t> pixels;
    simplewidget_screen screen;
    simplewidget_button *button = nullptr;
    simplewidget_text *text = nullptr;
};

// size is the button's width and height / 2 in pixels.
void ButtonFace(benchmark::State &state)
{
    Fixture f;
    const int32_t size = int32_t(state.range(0));
    const simplewidget_button button{10, 10, size, size / 2, 40, 90, 160, 4, 16, ""};
    for (auto _ : state) {
        gfx_render_button(&button, &f.screen, 40, 90, 160);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(size) * (size / 2));
}
BENCHMARK(ButtonFace)->Arg(64)->Arg(200)->Arg(400);

void ButtonShow(benchmark::State &state)
{
    Fixture f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(simplewidget_button_show(f.button, &f.screen));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(ButtonShow);

void ButtonPress(benchmark::State &state)
{
    Fixture f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(simplewidget_button_press(f.button, &f.screen));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(ButtonPress);

void ButtonHide(benchmark::State &state)
{
    Fixture f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(simplewidget_button_hide(f.button, &f.screen));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(ButtonHide);

void TextShow(benchmark::State &state)
{
    Fixture f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(simplewidget_text_show(f.text, &f.screen));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(TextShow);

// A face reaching past the screen's bottom-right corner: the mitre is filled
// row by row on the screen instead of by the triangle fill.
void ButtonFaceClipped(benchmark::State &state)
{
    Fixture f;
    const simplewidget_button button{380, 222, 200, 100, 40, 90, 160, 4, 16, ""};
    for (auto _ : state) {
        gfx_render_button(&button, &f.screen, 40, 90, 160);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(ButtonFaceClipped);

} // namespace

BENCHMARK_MAIN();
