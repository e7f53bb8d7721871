// Buttons that respond: the hit test, and the tracker that turns pointer
// events into pressed and released looks and clicks.

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/fixtures.h"
#include "toolkit/simplewidget.h"

namespace {

using fixtures::GuardedScreen;

// Owns the buttons it creates and deletes them at the end of the test. Copying is disabled because
// two copies would delete the same pointers. A button's position in the list is the index that the
// tracker reports and the steps expect.
struct Buttons {
    std::vector<simplewidget_button *> list;
    Buttons() = default;
    Buttons(const Buttons &) = delete;
    Buttons &operator=(const Buttons &) = delete;
    ~Buttons()
    {
        for (auto *b : list)
            simplewidget_button_delete(b);
    }
    // Returns the new button's index, counted from 0 in order of creation. Only the geometry and
    // label vary; the colour and the remaining look are fixed.
    int add(int32_t x, int32_t y, int32_t w, int32_t h, const char *label)
    {
        simplewidget_button *b = nullptr;
        EXPECT_EQ(simplewidget_button_create(x, y, w, h, 60, 90, 160, 10, 3, label, &b), 0);
        list.push_back(b);
        return int(list.size()) - 1;
    }
    // The pointer holds only until the next add, which may move the vector's storage.
    simplewidget_button *const *data() const { return list.data(); }
    int32_t count() const { return int32_t(list.size()); }
};

// The screen as it looks with every button shown released, and with button
// `pressed` pressed.
std::vector<uint16_t> looks(const Buttons &buttons, int pressed = -1)
{
    // A fresh screen each time makes the result depend only on the buttons and on which one is
    // pressed, so it can be compared with a screen that events have drawn on step by step.
    GuardedScreen s(480, 272);
    for (int i = 0; i < buttons.count(); ++i)
        if (i == pressed)
            simplewidget_button_press(buttons.list[std::size_t(i)], s.screen());
        else
            simplewidget_button_show(buttons.list[std::size_t(i)], s.screen());
    return s.pixels();
}

// One pointer event with what must hold after it. The three expected values are button indices in
// order of creation.
struct Step {
    int32_t type, x, y;
    int clicked; // expected click, -1 none
    int changed; // expected redrawn button, -1 none
    int look;    // the button expected to look pressed afterwards, -1 none
};

constexpr int32_t D = SIMPLEWIDGET_POINTER_DOWN, M = SIMPLEWIDGET_POINTER_MOVE,
                  U = SIMPLEWIDGET_POINTER_UP;

// Plays the steps through a single tracker on a single screen, so each step starts from the state
// the one before it left.
void run(const Buttons &buttons, const std::vector<Step> &steps)
{
    GuardedScreen s(480, 272);
    for (auto *b : buttons.list)
        simplewidget_button_show(b, s.screen());
    simplewidget_button_tracker tracker;
    ASSERT_EQ(simplewidget_button_tracker_init(&tracker), 0);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step &step = steps[i];
        // No step expects 99, so a call that succeeds without writing the click result fails the
        // check below.
        int32_t clicked = 99;
        ASSERT_EQ(simplewidget_button_track(&tracker, buttons.data(), buttons.count(), s.screen(),
                                            step.type, step.x, step.y, &clicked),
                  0);
        EXPECT_EQ(clicked, step.clicked) << "step " << i;
        EXPECT_EQ(tracker.changed, step.changed) << "step " << i;
        // The reported index alone does not prove the drawing, so the whole screen is compared
        // with one drawn afresh.
        EXPECT_EQ(s.pixels(), looks(buttons, step.look)) << "step " << i;
    }
    EXPECT_TRUE(s.guard_intact());
}

TEST(ButtonHit, FaceOnly)
{
    Buttons b;
    b.add(10, 20, 100, 40, "OK");
    const simplewidget_button *button = b.list[0];
    // The face covers columns 10 to 10 + 100 - 1 = 109 and rows 20 to 20 + 40 - 1 = 59; both
    // corners count as hits.
    EXPECT_EQ(simplewidget_button_hit(button, 10, 20), 1);
    EXPECT_EQ(simplewidget_button_hit(button, 109, 59), 1);
    EXPECT_EQ(simplewidget_button_hit(button, 110, 59), 0); // the mitre's extra column
    EXPECT_EQ(simplewidget_button_hit(button, 109, 60), 0);
    EXPECT_EQ(simplewidget_button_hit(button, 9, 30), 0);
    EXPECT_EQ(simplewidget_button_hit(button, 50, 19), 0);
    EXPECT_EQ(simplewidget_button_hit(nullptr, 0, 0), -1);
    simplewidget_button *edge = nullptr;
    // The right edge, INT32_MAX - 5 + 100, does not fit in 32 bits, so comparing against x + w
    // would overflow. INT32_MAX itself is column 5 of the face.
    ASSERT_EQ(simplewidget_button_create(INT32_MAX - 5, 0, 100, 10, 1, 1, 1, 10, 1, "", &edge), 0);
    EXPECT_EQ(simplewidget_button_hit(edge, INT32_MAX, 5), 1);
    // A 32-bit difference of INT32_MIN and the left edge would wrap round to 6, which looks like a
    // column inside the width of 100.
    EXPECT_EQ(simplewidget_button_hit(edge, INT32_MIN, 5), 0);
    simplewidget_button_delete(edge);
}

TEST(ButtonTrack, PressAndReleaseOnAButtonIsAClick)
{
    Buttons b;
    b.add(20, 100, 100, 50, "One");
    b.add(140, 100, 100, 50, "Two");
    // All three positions lie on the second button, columns 140 to 239. The move within it redraws
    // nothing, hence -1 for changed.
    run(b, {{D, 150, 120, -1, 1, 1}, {M, 160, 125, -1, -1, 1}, {U, 160, 125, 1, 1, -1}});
}

TEST(ButtonTrack, SlidingOffAndReleasingElsewhereIsNoClick)
{
    Buttons b;
    b.add(20, 100, 100, 50, "One");
    b.add(140, 100, 100, 50, "Two");
    // The first button ends at column 119 and the second starts at 140, so 130 lies in the gap
    // between them.
    run(b, {{D, 30, 110, -1, 0, 0},
            {M, 130, 110, -1, 0, -1},  // off: released look
            {M, 100, 110, -1, 0, 0},   // back on: pressed again
            {M, 150, 110, -1, 0, -1},  // onto the other button: it stays released
            {U, 150, 110, -1, -1, -1}}); // released on another button: no click
}

TEST(ButtonTrack, PressOutsideThenReleaseOnAButtonIsNoClick)
{
    Buttons b;
    b.add(20, 100, 100, 50, "One");
    // The press at (300, 20) arms nothing, so moving onto the button and releasing there neither
    // redraws nor clicks it.
    run(b, {{D, 300, 20, -1, -1, -1}, {M, 50, 120, -1, -1, -1}, {U, 50, 120, -1, -1, -1}});
}

TEST(ButtonTrack, ButtonsOverAScreenEdge)
{
    // One past the right edge, one past the left and bottom edges: clamped
    // touch positions on the edge reach them, and only on-screen pixels are
    // drawn (the guard band stays intact).
    Buttons b;
    b.add(440, 10, 80, 50, "Right");
    b.add(-30, 230, 80, 60, "Low");
    // The first button spans columns 440 to 519, so 479 is on it; the second spans columns -30 to
    // 49 and rows 230 to 289, so (0, 271) is on it.
    run(b, {{D, 479, 20, -1, 0, 0}, {U, 479, 20, 0, 0, -1},
            {D, 0, 271, -1, 1, 1}, {U, 0, 271, 1, 1, -1}});
}

TEST(ButtonTrack, OverlappingButtonsTheLaterIsOnTop)
{
    Buttons b;
    b.add(100, 100, 100, 50, "Under");
    b.add(150, 120, 100, 50, "Over");
    GuardedScreen s(480, 272);
    simplewidget_button_tracker tracker;
    simplewidget_button_tracker_init(&tracker);
    int32_t clicked = -1;
    // The point (160, 130) is on both faces: columns 100 to 199 and 150 to 249, rows 100 to 149
    // and 120 to 169. The higher index must win.
    simplewidget_button_track(&tracker, b.data(), 2, s.screen(), D, 160, 130, &clicked);
    EXPECT_EQ(tracker.armed, 1);
    simplewidget_button_track(&tracker, b.data(), 2, s.screen(), U, 160, 130, &clicked);
    EXPECT_EQ(clicked, 1);
}

TEST(ButtonTrack, ALostReleaseLetsTheOldButtonGo)
{
    Buttons b;
    b.add(20, 100, 100, 50, "One");
    b.add(140, 100, 100, 50, "Two");
    // The second press arrives with no release between. It redraws two buttons but changed names
    // only the newly pressed one; the screen comparison shows that the first went back to its
    // released look.
    run(b, {{D, 30, 110, -1, 0, 0}, {D, 150, 110, -1, 1, 1}, {U, 150, 110, 1, 1, -1}});
}

TEST(ButtonTrack, BadArguments)
{
    Buttons b;
    b.add(20, 100, 100, 50, "One");
    GuardedScreen s(480, 272);
    simplewidget_button_tracker tracker;
    simplewidget_button_tracker_init(&tracker);
    int32_t clicked = 0;
    // Each call spoils one argument and keeps the others usable, so the -1 can be put down to that
    // argument.
    EXPECT_EQ(simplewidget_button_track(nullptr, b.data(), 1, s.screen(), D, 0, 0, &clicked), -1);
    EXPECT_EQ(simplewidget_button_track(&tracker, b.data(), 1, nullptr, D, 0, 0, &clicked), -1);
    EXPECT_EQ(simplewidget_button_track(&tracker, b.data(), 1, s.screen(), D, 0, 0, nullptr), -1);
    EXPECT_EQ(simplewidget_button_track(&tracker, nullptr, 1, s.screen(), D, 0, 0, &clicked), -1);
    EXPECT_EQ(simplewidget_button_track(&tracker, b.data(), 1, s.screen(), 9, 0, 0, &clicked), -1);
    EXPECT_EQ(simplewidget_button_tracker_init(nullptr), -1);
    // A tracker armed on a button beyond the set starts over.
    tracker.armed = 5;
    tracker.pressed = 1;
    // The release is on button 0, but index 5 is outside a set of one, so the stale state gives no
    // click and no error.
    EXPECT_EQ(simplewidget_button_track(&tracker, b.data(), 1, s.screen(), U, 30, 110, &clicked), 0);
    EXPECT_EQ(clicked, -1);
}

} // namespace
