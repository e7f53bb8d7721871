// The demo's counter label: whatever the count, its text lies whole inside
// its box and is centred there.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "application/demo_ui.h"
#include "platform/emulator.h"
#include "tests/support/fixtures.h"
#include "toolkit/display.h"

namespace {

using fixtures::rgb565;

constexpr int kWidth = 480, kHeight = 272;
const uint16_t kBox = rgb565(8, 12, 20), kBackground = rgb565(24, 32, 48);

struct Extent {
    int left = kWidth, top = kHeight, right = -1, bottom = -1; // inclusive
    bool empty() const { return right < 0; }
    void add(int x, int y)
    {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    }
};

// The demo draws on a display's screen: a 480 x 272 window of the emulated
// display, one directory for the process (the platform layer reads
// VELQUIST_EMULATOR once).
simplewidget_display *open_display()
{
    static fixtures::TempDir temp;
    static const std::string dir = [] {
        const std::string p = temp.file("display");
        setenv("VELQUIST_EMULATOR", p.c_str(), 1);
        return p;
    }();
    std::string error;
    if (!emu::init(dir, kWidth, kHeight, &error))
        return nullptr;
    simplewidget_display *display = nullptr;
    simplewidget_display_open(nullptr, nullptr, SIMPLEWIDGET_DISPLAY_BLANK, &display);
    return display;
}

// The demo at count (by its actions from the count next to it), and its
// label checked.
void check_label(DemoUi &ui, simplewidget_display *display, int count)
{
    SCOPED_TRACE("Count: " + std::to_string(count));
    ui.set_count(count + (count < 0 ? 1 : -1));
    ui.apply(count < 0 ? DemoUi::Action::Down : DemoUi::Action::Up);
    ASSERT_EQ(ui.count(), count);
    ui.redraw();
    const uint16_t *page = simplewidget_display_screen(display)->pixels;
    const auto at = [&](int x, int y) { return page[std::size_t(y) * kWidth + std::size_t(x)]; };
    // The box: where its colour is; the text: anything else inside it.
    Extent box, ink;
    for (int y = 40; y < 176; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (at(x, y) == kBox)
                box.add(x, y);
    ASSERT_FALSE(box.empty());
    for (int y = box.top; y <= box.bottom; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const bool inside = x >= box.left && x <= box.right;
            if (inside && at(x, y) != kBox)
                ink.add(x, y);
            if (!inside) {
                ASSERT_EQ(at(x, y), kBackground) << "text outside the box at " << x << ", " << y;
            }
        }
    ASSERT_FALSE(ink.empty());
    const int left = ink.left - box.left, right = box.right - ink.right;
    const int top = ink.top - box.top, bottom = box.bottom - ink.bottom;
    EXPECT_GE(std::min(left, right), 2) << "the text reaches the box's edge";
    EXPECT_LE(std::abs(left - right), 1) << "left " << left << ", right " << right;
    EXPECT_LE(std::abs(top - bottom), 1) << "top " << top << ", bottom " << bottom;
}

TEST(DemoUi, TheCountLabelIsWholeAndCentredInItsBox)
{
    simplewidget_display *display = open_display();
    ASSERT_NE(display, nullptr);
    {
        DemoUi ui;
        std::string why;
        ASSERT_TRUE(ui.create(display, &why)) << why;
        for (const int count : {0, 7, -1, -1000, 12345, -99999, 99999})
            check_label(ui, display, count);
    }
    simplewidget_display_close(display);
}

TEST(DemoUi, TheCountStopsAtWhatTheLabelHolds)
{
    simplewidget_display *display = open_display();
    ASSERT_NE(display, nullptr);
    DemoUi ui;
    std::string why;
    ASSERT_TRUE(ui.create(display, &why)) << why;
    ui.set_count(-99999);
    ui.apply(DemoUi::Action::Down);
    EXPECT_EQ(ui.count(), -99999);
    ui.set_count(1000000);
    EXPECT_EQ(ui.count(), 99999);
    ui.apply(DemoUi::Action::Up);
    EXPECT_EQ(ui.count(), 99999);
    simplewidget_display_close(display);
}

} // namespace
