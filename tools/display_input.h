// velquist-display's input commands: tap, drag, key and script send the
// kernel's event records to the emulated display's input devices.
#ifndef VELQUIST_TOOLS_DISPLAY_INPUT_H
#define VELQUIST_TOOLS_DISPLAY_INPUT_H

#include <cstdint>
#include <memory>
#include <string>

// Runs argv[1] when it is one of the input commands and returns the exit
// status; -1 when it is another command.
int display_input_command(int argc, char **argv);

// After `init`: the input devices in their boot state.  Exit status.
int display_input_init(const char *dir);

// The lines of the usage text for the input commands.
extern const char kDisplayInputUsage[];

// Touches and keys as a person makes them, sent to the display's first touch
// device and first key device as they happen (the viewer's mouse and
// keyboard).  Positions are screen pixels, turned into raw units as `tap`
// turns them.  Each call that fails says why in *error; a contact whose
// press reached no program sends nothing more.
class LiveInput {
public:
    explicit LiveInput(std::string dir);
    ~LiveInput();
    LiveInput(const LiveInput &) = delete;
    LiveInput &operator=(const LiveInput &) = delete;

    bool press(int32_t x, int32_t y, std::string *error);
    bool move(int32_t x, int32_t y, std::string *error);
    bool release(int32_t x, int32_t y, std::string *error);
    // value: 1 pressed, 0 released, 2 auto-repeat.
    bool key(int code, int32_t value, std::string *error);

private:
    struct Targets;
    std::string dir_;
    std::unique_ptr<Targets> touch_; // the contact under way
};

#endif
