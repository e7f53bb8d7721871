// velquist-demo: a touch screen built on the toolkit.  A counter that three
// buttons raise, lower and reset, and a Quit button, laid out on the panel
// it finds (the first framebuffer window, at the size and depth the driver
// has it) and drawn tear-free on two pages where the window has them.  The first touchscreen and the first device
// with keys are found by what they can do; Up/Down (or + and -) change the
// counter, R resets it, Q or Esc quits, as does SIGTERM.  The program ends
// leaving its last picture on the screen.
//
// At start, once the input devices are open, it prints one line per button,
// "button LABEL X Y WIDTH HEIGHT", and then "count N" whenever the counter
// has changed on the screen.  Run with VELQUIST_EMULATOR=DIR it uses the emulated display in
// DIR (`velquist-display tap DIR X Y` taps it); on the board, the LCD.
//
// usage: velquist-demo [--touch PATH|NAME] [--keys PATH|NAME] [--swap-axes]
//                      [--invert-x] [--invert-y] [--pointercal FILE]

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "application/demo_ui.h"
#include "toolkit/display.h"
#include "toolkit/input.h"

namespace {

volatile sig_atomic_t stop = 0;

void on_signal(int) { stop = 1; }

int fail(const std::string &message)
{
    std::fprintf(stderr, "velquist-demo: %s\n", message.c_str());
    return 1;
}

struct Options {
    std::string touch, keys, pointercal;
    bool swap = false, invert_x = false, invert_y = false;
};

bool parse(int argc, char **argv, Options *o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--touch" && i + 1 < argc) o->touch = argv[++i];
        else if (a == "--keys" && i + 1 < argc) o->keys = argv[++i];
        else if (a == "--pointercal" && i + 1 < argc) o->pointercal = argv[++i];
        else if (a == "--swap-axes") o->swap = true;
        else if (a == "--invert-x") o->invert_x = true;
        else if (a == "--invert-y") o->invert_y = true;
        else return false;
    }
    return true;
}

// A device given by path (it starts with '/'), by name, or the first with
// the capability.
simplewidget_input *open_input(const std::string &which, int32_t capability, int32_t width,
                               int32_t height)
{
    simplewidget_input *in = nullptr;
    if (!which.empty() && which[0] == '/')
        simplewidget_input_open(which.c_str(), width, height, &in);
    else
        simplewidget_input_find(capability, which.empty() ? nullptr : which.c_str(), width,
                                height, &in);
    return in;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parse(argc, argv, &options)) {
        std::fprintf(stderr, "usage: velquist-demo [--touch PATH|NAME] [--keys PATH|NAME] "
                             "[--swap-axes] [--invert-x] [--invert-y] [--pointercal FILE]\n");
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr); // no SA_RESTART: the wait ends
    sigaction(SIGINT, &action, nullptr);

    // The window and the input devices go through the toolkit's device
    // access: the system calls on the board, the emulated display's devices
    // under VELQUIST_EMULATOR.  The panel's size and depth as the driver has
    // them, two pages where they fit; the screen in the window's own depth.
    const simplewidget_display_mode mode{0, 0, 0, 2};
    simplewidget_display *display = nullptr;
    if (simplewidget_display_open(nullptr, &mode,
                                  SIMPLEWIDGET_DISPLAY_BLANK |
                                      SIMPLEWIDGET_DISPLAY_QUIET,
                                  &display) != 0) {
        simplewidget_display_failure failure{};
        simplewidget_display_last_failure(&failure);
        return fail(failure.text);
    }
    // Closed on every way out; the picture stays on the screen.
    const std::unique_ptr<simplewidget_display, int (*)(simplewidget_display *)> window(
        display, simplewidget_display_close);
    simplewidget_display_info info{};
    simplewidget_display_get_info(display, &info);
    if (simplewidget_display_make_opaque(display) != 0)
        return 1;
    if (info.pages == 1)
        std::fprintf(stderr, "velquist-demo: drawing in place: %s\n", info.note);

    DemoUi ui;
    std::string why;
    if (!ui.create(display, &why))
        return fail(why);
    ui.take_changes();
    simplewidget_display_show(display);

    std::vector<simplewidget_input *> inputs;
    if (simplewidget_input *touch = open_input(options.touch, SIMPLEWIDGET_INPUT_TOUCH, info.width, info.height)) {
        simplewidget_input_set_orientation(touch, options.swap, options.invert_x,
                                           options.invert_y);
        if (!options.pointercal.empty())
            simplewidget_input_load_pointercal(touch, options.pointercal.c_str());
        inputs.push_back(touch);
    }
    if (simplewidget_input *keys = open_input(options.keys, SIMPLEWIDGET_INPUT_KEYS, info.width, info.height)) {
        if (!inputs.empty() && simplewidget_input_fd(keys) >= 0 &&
            std::strcmp(simplewidget_input_path(keys), simplewidget_input_path(inputs[0])) == 0)
            simplewidget_input_close(keys); // one device with touch and keys
        else
            inputs.push_back(keys);
    }

    for (const simplewidget_button *b : ui.buttons())
        std::printf("button %s %d %d %d %d\n", b->label, b->x, b->y, b->width, b->height);
    std::fflush(stdout);

    bool quit = false;
    while (!quit && !stop) {
        if (simplewidget_input_wait(inputs.data(), int32_t(inputs.size()), 500) < 0)
            break;
        const int before = ui.count();
        // The devices' events merged in the order of their time stamps, so
        // that a key and a tap keep the order they were made in.
        std::vector<simplewidget_input_event> next(inputs.size());
        std::vector<bool> have(inputs.size(), false);
        while (!quit) {
            int earliest = -1;
            for (std::size_t i = 0; i < inputs.size(); ++i) {
                if (!have[i]) {
                    const int got = simplewidget_input_read(inputs[i], &next[i]);
                    if (got < 0) {
                        // Unplugged: the others go on.
                        simplewidget_input_close(inputs[i]);
                        inputs.erase(inputs.begin() + long(i));
                        next.erase(next.begin() + long(i));
                        have.erase(have.begin() + long(i));
                        --i;
                        continue;
                    }
                    have[i] = got == 1;
                }
                if (have[i] && (earliest < 0 || next[i].time_us < next[std::size_t(earliest)].time_us))
                    earliest = int(i);
            }
            if (earliest < 0)
                break;
            have[std::size_t(earliest)] = false;
            const DemoUi::Action a = ui.handle(next[std::size_t(earliest)]);
            if (a == DemoUi::Action::Quit)
                quit = true;
            else
                ui.apply(a);
        }
        if (ui.take_changes()) {
            const int32_t pages = info.pages;
            simplewidget_display_show(display);
            simplewidget_display_get_info(display, &info);
            if (info.pages != pages)
                std::fprintf(stderr, "velquist-demo: drawing in place from now on: %s\n", info.note);
        }
        // Once it is on the screen.
        if (ui.count() != before) {
            std::printf("count %d\n", ui.count());
            std::fflush(stdout);
        }
    }
    for (auto *in : inputs)
        simplewidget_input_close(in);
    return 0;
}
