// The resident splash's PROGRESS update, from the write into the FIFO to the
// pan, beside a full-screen copy of the same page.  Counters: bytes written
// into the framebuffer per update, and that as a share of one page.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "application/progress_protocol.h"
#include "application/progress_splash.h"
#include "platform/emulator.h"
#include "toolkit/display.h"

namespace {

constexpr int kWidth = 480, kHeight = 272;
constexpr double kPageBytes = double(kWidth) * kHeight * 2;

// Boot steps of 5 %, 0 to 100 and again.
std::string next_step(int *percent)
{
    *percent = (*percent + 5) % 105;
    return "PROGRESS " + std::to_string(*percent) + "\n";
}

// One update through a pipe as through the FIFO: write, read, cut, parse,
// draw into the page behind (two pages, so each page is two steps behind).
void BM_ProgressUpdateIntoHiddenPage(benchmark::State &state)
{
    std::vector<uint16_t> pages[2] = {std::vector<uint16_t>(std::size_t(kWidth) * kHeight, 0x1234),
                                      std::vector<uint16_t>(std::size_t(kWidth) * kHeight, 0x1234)};
    progress::Splash splash(progress::Layout{}, kWidth, kHeight, pages[0]);
    progress::PageState have[2], want;
    want.drawn = true;
    want.message = "Starting network";
    for (int i = 0; i < 2; ++i)
        splash.draw(pages[i].data(), kWidth, &have[i], want);
    int fds[2];
    if (pipe(fds) != 0)
        std::abort();
    progress::Reader reader;
    std::vector<std::string> lines;
    char buffer[256];
    int percent = 0, page = 0;
    std::size_t bytes = 0, updates = 0;
    for (auto _ : state) {
        const std::string command = next_step(&percent);
        if (write(fds[1], command.data(), command.size()) < 0)
            std::abort();
        const ssize_t got = read(fds[0], buffer, sizeof buffer);
        reader.feed(buffer, std::size_t(got), &lines);
        for (const auto &line : lines)
            want.percent = progress::parse(line).percent;
        lines.clear();
        bytes += splash.draw(pages[page].data(), kWidth, &have[page], want);
        page ^= 1;
        ++updates;
    }
    state.counters["bytes_per_update"] = double(bytes) / double(updates);
    state.counters["share_of_page"] = double(bytes) / double(updates) / kPageBytes;
    close(fds[0]);
    close(fds[1]);
}
BENCHMARK(BM_ProgressUpdateIntoHiddenPage);

// The same update shown: drawn into the hidden page of the emulated OSD
// window and panned to (the emulated driver reads and writes its state
// files on each call, which a real driver does not).
void BM_ProgressUpdateToPanOnEmulatedDisplay(benchmark::State &state)
{
    // The platform layer looks at VELQUIST_EMULATOR once per process: one
    // display for every run of this benchmark, removed at the end.
    static const struct Display {
        Display()
        {
            char templ[] = "/tmp/velquist-bench-XXXXXX";
            if (mkdtemp(templ) == nullptr)
                std::abort();
            dir = templ;
            std::string error;
            if (!emu::init(dir + "/display", kWidth, kHeight, &error))
                std::abort();
            setenv("VELQUIST_EMULATOR", (dir + "/display").c_str(), 1);
        }
        ~Display() { std::filesystem::remove_all(dir); }
        std::string dir;
    } display;
    {
        simplewidget_display *window = nullptr;
        if (simplewidget_display_open("/dev/fb/0", nullptr, SIMPLEWIDGET_DISPLAY_RGB565, &window) != 0)
            std::abort();
        simplewidget_screen *screen = simplewidget_display_screen(window);
        std::vector<uint16_t> picture(std::size_t(kWidth) * kHeight, 0x1234);
        progress::Splash splash(progress::Layout{}, kWidth, kHeight, picture);
        progress::PageState drawn, want;
        want.drawn = true;
        want.message = "Starting network";
        int percent = 0;
        std::size_t bytes = 0, updates = 0;
        progress::Reader reader;
        std::vector<std::string> lines;
        for (auto _ : state) {
            const std::string command = next_step(&percent);
            reader.feed(command.data(), command.size(), &lines);
            want.percent = progress::parse(lines.back()).percent;
            lines.clear();
            splash.draw(screen->pixels, screen->width, &drawn, want);
            for (const progress::Box &box : splash.written())
                simplewidget_display_damage(window, box.x, box.y, box.width, box.height);
            simplewidget_display_info before{}, after{};
            simplewidget_display_get_info(window, &before);
            simplewidget_display_show(window);
            simplewidget_display_get_info(window, &after);
            bytes += std::size_t(after.written - before.written);
            ++updates;
        }
        simplewidget_display_close(window);
        state.counters["bytes_per_update"] = double(bytes) / double(updates);
    }
}
BENCHMARK(BM_ProgressUpdateToPanOnEmulatedDisplay);

// For comparison: redrawing the whole page, as a copy of one page into the
// other.
void BM_FullScreenCopyOfThePage(benchmark::State &state)
{
    std::vector<uint16_t> from(std::size_t(kWidth) * kHeight, 0x1234), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size() * 2);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.counters["bytes_per_update"] = kPageBytes;
    state.counters["share_of_page"] = 1.0;
}
BENCHMARK(BM_FullScreenCopyOfThePage);

} // namespace

BENCHMARK_MAIN();
