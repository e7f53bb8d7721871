// Text has the same pixels on every CPU the toolkit runs on: the board's
// 32-bit ARM core draws exactly what the PC draws.  FreeType picks its way of
// cutting an outline's curves into lines by the CPU it was built for, and
// the two ways give edge pixels a coverage level apart; the board's FreeType
// is built to cut them as the PC's does (tools/board-libs.sh).
//
// The expected pictures are the PC's (x86-64, Debian 12's FreeType), kept as
// a digest of the whole screen and the values of pixels that a build with the
// other way of cutting curves gets wrong.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/font_reference.h"
#include "toolkit/font.h"

using fixtures::GuardedScreen;
using fixtures::rgb565;

namespace {

constexpr int kWidth = 220, kHeight = 48;

struct Pixel {
    int x, y;
    uint16_t value;
};

struct CpuCase {
    const char *name;
    std::string text;
    int points;
    int x, y; // pen and baseline
    uint64_t digest;
    std::vector<Pixel> pixels;
};

void PrintTo(const CpuCase &c, std::ostream *os) { *os << c.name; }

// FNV-1a over the screen's pixels, low byte first.
uint64_t digest(const std::vector<uint16_t> &pixels)
{
    uint64_t h = 14695981039346656037ull;
    for (uint16_t p : pixels) {
        for (int shift : {0, 8}) {
            h ^= (p >> shift) & 0xFF;
            h *= 1099511628211ull;
        }
    }
    return h;
}

// The grey that a coverage level becomes: its top 5, 6 and 5 bits.
constexpr uint16_t grey(unsigned level) { return rgb565(level, level, level); }

class FontCpuTest : public ::testing::TestWithParam<CpuCase> {};

TEST_P(FontCpuTest, TextHasThePixelsItHasOnThePc)
{
    const CpuCase &c = GetParam();
    ASSERT_EQ(font_init(font_reference::kDeckerPath), 0);
    GuardedScreen screen(kWidth, kHeight, 0);
    ASSERT_EQ(font_render(c.text.c_str(), c.x, c.y, 255, c.points, screen.screen()), 0);
    ASSERT_TRUE(screen.guard_intact());
    for (const Pixel &p : c.pixels)
        EXPECT_EQ(screen.at(p.x, p.y), p.value) << "pixel (" << p.x << ", " << p.y << ")";
    EXPECT_EQ(digest(screen.pixels()), c.digest) << std::hex << "digest 0x" << digest(screen.pixels());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FontCpuTest,
    ::testing::Values(
        // The demo's counter label.  Its "C" has the pixel that differed: the
        // bitmap's (11, 32) is coverage 119 on the PC and 120 with curves
        // halved, which crosses a 5-bit and a 6-bit step.
        CpuCase{"DemoLabel", "Count: -1", 32, 4, 40, 0xd424b3d3c64abc15ull, {{4 + 2 + 11, 40 - 33 + 32, grey(119)}}},
        CpuCase{"Label14", "velquist demo: tap the buttons", 14, 2, 30, 0x640f0e2ef9d74a45ull, {}},
        CpuCase{"Label11", "Starting network", 11, 2, 30, 0x636f200878794540ull, {}},
        CpuCase{"Gallery20", "Velquist 480x272 OK!", 20, 2, 36, 0x695aa14c157745b7ull, {}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
