// The screen of velquist-demo: a counter that three buttons raise, lower and
// reset, and a Quit button, laid out for the size of the display's screen.
// Drawn with the toolkit on the display's screen; the display copies what
// changed to the framebuffer page by page, so that a tap rewrites only the
// button and the label, on each of the two pages.
#ifndef VELQUIST_DEMO_UI_H
#define VELQUIST_DEMO_UI_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/display.h"
#include "toolkit/input.h"
#include "toolkit/simplewidget.h"

class DemoUi {
public:
    enum class Action { None, Up, Down, Reset, Quit };

    struct Rect {
        int32_t x, y, width, height;
    };

    DemoUi() = default;
    ~DemoUi();
    DemoUi(const DemoUi &) = delete;
    DemoUi &operator=(const DemoUi &) = delete;

    // Lays the screen out for the display's screen and draws all of it.
    // false with a reason when a record cannot be made.
    bool create(simplewidget_display *display, std::string *why);

    const std::vector<simplewidget_button *> &buttons() const { return buttons_; }
    int count() const { return count_; }
    // The count at once (kept to -kMaxCount..kMaxCount), its label redrawn.
    static constexpr int kMaxCount = 99999;
    void set_count(int count);
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }

    // One input event: redraws what it changes, and does what a click or a
    // key asks (Quit is only reported).
    Action handle(const simplewidget_input_event &event);
    void apply(Action action);

    // Something changed on the screen since the last call.
    bool take_changes()
    {
        const bool was = changes_;
        changes_ = false;
        return was;
    }

    // Draws the whole screen again (for comparison: a full redraw).
    void redraw();

private:
    void changed(Rect rect);
    void draw_label();
    Rect ink(const char *text, int32_t size);

    int32_t width_ = 0, height_ = 0;
    simplewidget_display *display_ = nullptr;
    simplewidget_screen *screen_ = nullptr; // the display's
    int32_t title_x_ = 0, title_y_ = 0, title_size_ = 0, label_size_ = 0;
    std::vector<simplewidget_button *> buttons_;
    simplewidget_text *label_ = nullptr;
    simplewidget_button_tracker tracker_{};
    Rect label_box_{};
    int count_ = 0;
    bool changes_ = false;
};

#endif
