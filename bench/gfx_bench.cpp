// Drawing primitives against memset of the same bytes: memset is the floor
// for writing a block of memory, so each pair reads as a ratio directly.
//   full screen:  draw_rectangle of 480 x 272  vs  one memset of 261120 bytes
//                 the same on XRGB8888        vs  one memset of 522240 bytes
//   lines:        272 draw_hline of 480         vs  272 memsets of 960 bytes
//                 480 draw_vline of 272         vs  one memset of 261120 bytes
//   triangles:    a batch of small triangles    vs  one memset per filled row
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "toolkit/gfx.h"
#include "toolkit/internal.h"
#include "toolkit/simplewidget.h"

namespace {

constexpr int kWidth = 480;
constexpr int kHeight = 272;
constexpr std::size_t kScreenBytes = std::size_t(kWidth) * kHeight * sizeof(uint16_t);

// A colour whose two bytes differ, so no fill can get away with a byte pattern.
constexpr int32_t kRed = 0x12, kGreen = 0x9A, kBlue = 0xC8;

struct Screen {
    std::vector<uint16_t> pixels = std::vector<uint16_t>(std::size_t(kWidth) * kHeight);
    simplewidget_screen screen{.pixels = pixels.data(), .width = kWidth, .height = kHeight,
        .stride = 0, .format = SIMPLEWIDGET_FORMAT_RGB565, .pixels32 = nullptr, .damage = nullptr};
};

void BM_DrawRectangleFullScreen(benchmark::State &state)
{
    Screen s;
    for (auto _ : state) {
        draw_rectangle(&s.screen, 0, 0, kWidth, kHeight, kRed, kGreen, kBlue);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kScreenBytes));
}
BENCHMARK(BM_DrawRectangleFullScreen);

void BM_MemsetFullScreen(benchmark::State &state)
{
    Screen s;
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.pixels.data());
        std::memset(s.pixels.data(), 0x5A, kScreenBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kScreenBytes));
}
BENCHMARK(BM_MemsetFullScreen);

// The same rectangle on an XRGB8888 screen (8-bit channels kept), against a
// memset of its twice as many bytes.
struct WideScreen {
    std::vector<uint32_t> pixels = std::vector<uint32_t>(std::size_t(kWidth) * kHeight);
    simplewidget_screen screen{.pixels = nullptr, .width = kWidth, .height = kHeight,
        .stride = kWidth, .format = SIMPLEWIDGET_FORMAT_XRGB8888, .pixels32 = pixels.data(),
        .damage = nullptr};
};
constexpr std::size_t kWideScreenBytes = std::size_t(kWidth) * kHeight * sizeof(uint32_t);

void BM_DrawRectangleFullScreen32(benchmark::State &state)
{
    WideScreen s;
    for (auto _ : state) {
        draw_rectangle(&s.screen, 0, 0, kWidth, kHeight, kRed, kGreen, kBlue);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kWideScreenBytes));
}
BENCHMARK(BM_DrawRectangleFullScreen32);

void BM_MemsetFullScreen32(benchmark::State &state)
{
    WideScreen s;
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.pixels.data());
        std::memset(s.pixels.data(), 0x5A, kWideScreenBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kWideScreenBytes));
}
BENCHMARK(BM_MemsetFullScreen32);

// A padded XRGB8888 screen (stride 512): row by row instead of one span.
void BM_DrawRectangleFullScreen32Padded(benchmark::State &state)
{
    constexpr int kStride = 512;
    std::vector<uint32_t> pixels(std::size_t(kStride) * kHeight);
    simplewidget_screen screen{.pixels = nullptr, .width = kWidth, .height = kHeight,
        .stride = kStride, .format = SIMPLEWIDGET_FORMAT_XRGB8888, .pixels32 = pixels.data(),
        .damage = nullptr};
    for (auto _ : state) {
        draw_rectangle(&screen, 0, 0, kWidth, kHeight, kRed, kGreen, kBlue);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kWideScreenBytes));
}
BENCHMARK(BM_DrawRectangleFullScreen32Padded);

void BM_DrawHLines(benchmark::State &state)
{
    Screen s;
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y)
            draw_hline(&s.screen, 0, y, kWidth, kRed, kGreen, kBlue);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kScreenBytes));
}
BENCHMARK(BM_DrawHLines);

void BM_MemsetHLines(benchmark::State &state)
{
    Screen s;
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y) {
            uint16_t *row = s.pixels.data() + std::size_t(y) * kWidth;
            benchmark::DoNotOptimize(row);
            std::memset(row, 0x5A, kWidth * sizeof(uint16_t));
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kScreenBytes));
}
BENCHMARK(BM_MemsetHLines);

void BM_DrawVLines(benchmark::State &state)
{
    Screen s;
    for (auto _ : state) {
        for (int x = 0; x < kWidth; ++x)
            draw_vline(&s.screen, x, 0, kHeight, kRed, kGreen, kBlue);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kScreenBytes));
}
BENCHMARK(BM_DrawVLines);

// The same bytes as the vertical lines: the whole screen.
BENCHMARK(BM_MemsetFullScreen)->Name("BM_MemsetVLines");

// Small triangles like a button's corner mitres (borders of 2 to 9 pixels),
// spread over the screen in both orientations.
struct Batch {
    struct Vertices {
        int32_t c[6];
    };
    std::vector<Vertices> triangles;
    std::vector<std::pair<std::size_t, std::size_t>> spans; // first pixel, count
    std::size_t pixels = 0;

    Batch()
    {
        for (int i = 0; i < 256; ++i) {
            const int32_t b = 2 + i % 8;
            const int32_t x = (i * 37) % (kWidth - 2 * b - 1);
            const int32_t y = (i * 53) % (kHeight - b - 1);
            if (i % 2 == 0)
                triangles.push_back({{x, y, x + b, y + b, x + 2 * b, y}});
            else
                triangles.push_back({{x + b, y + b, x, y, x + b, y}});
        }
        // The rows each triangle fills, read back from its span table.
        for (const Vertices &t : triangles) {
            Screen s;
            fill_triangle(t.c[0], t.c[1], t.c[2], t.c[3], t.c[4], t.c[5], 0, &s.screen);
            int32_t top = std::min({t.c[1], t.c[3], t.c[5]});
            int32_t bottom = std::max({t.c[1], t.c[3], t.c[5]});
            for (int32_t row = top; row <= bottom; ++row) {
                const std::size_t count = limits[row].right - limits[row].left + 1;
                spans.emplace_back(std::size_t(row) * kWidth + limits[row].left, count);
                pixels += count;
            }
        }
    }
};

void BM_FillTriangles(benchmark::State &state)
{
    Screen s;
    const Batch batch;
    const uint16_t color = color_convert(kRed, kGreen, kBlue);
    for (auto _ : state) {
        for (const Batch::Vertices &t : batch.triangles)
            fill_triangle(t.c[0], t.c[1], t.c[2], t.c[3], t.c[4], t.c[5], color, &s.screen);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(batch.pixels * 2));
    state.counters["triangles"] = double(batch.triangles.size());
    state.counters["pixels"] = double(batch.pixels);
}
BENCHMARK(BM_FillTriangles);

void BM_MemsetTriangleRows(benchmark::State &state)
{
    Screen s;
    const Batch batch;
    for (auto _ : state) {
        for (const auto &[first, count] : batch.spans) {
            uint16_t *p = s.pixels.data() + first;
            benchmark::DoNotOptimize(p);
            std::memset(p, 0x5A, count * sizeof(uint16_t));
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(batch.pixels * 2));
}
BENCHMARK(BM_MemsetTriangleRows);

} // namespace

BENCHMARK_MAIN();
