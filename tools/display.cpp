// velquist-display: sets up, inspects and photographs the emulated display.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include "platform/emulator.h"
#include "tools/render.h"
#include "tools/display_input.h"
#include "tools/view.h"

namespace {

// Runs one command on the emulated display in DIR and returns the process exit status: 0 when it
// worked, 1 through fail, 2 through usage. main first offers the command line to the input and
// view modules, whose negative result means the command is not theirs, and then looks it up in
// kCommands. The init command collects its options into a Setup and a list of settings, and hands
// emu::init a callback that applies those settings to the new display. The info and picture
// commands share no state with it beyond the files under DIR.
int usage()
{
    // Each name is followed by a comma and a space, the last one too, because the text goes
    // directly in front of "memory, depths." in the message.
    std::string keys;
    for (const emu::Field &field : emu::kFields)
        keys += std::string(field.name) + ", ";
    std::fprintf(stderr,
                 "usage: velquist-display init DIR [--lcd WxH] [--pc] [--bpp 16|24|32]\n"
                 "                             [--set NODE KEY=VALUE]...\n"
                 "       velquist-display info DIR\n"
                 "       velquist-display screenshot DIR FILE.png\n"
                 "       velquist-display dump DIR NODE FILE.png\n"
                 "%s%s"
                 "\n"
                 "init writes the board's boot state into DIR (replacing a display there);\n"
                 "--pc makes a PC's display instead (one RGB window /dev/fb/0, no attribute\n"
                 "window, no video windows, no mode file); --bpp sets /dev/fb/0's depth and\n"
                 "lets it take 16, 24 and 32.\n"
                 "--set changes one field of a window after that; NODE is /dev/fb/N or N,\n"
                 "KEY one of:\n  %smemory, depths.\n"
                 "line_length follows xres_virtual and bits_per_pixel unless it is set itself.\n"
                 "Programs use the display when VELQUIST_EMULATOR=DIR is set.  Faults are\n"
                 "injected with rules in DIR/faults, for example \"open /dev/fb/0 EIO\",\n"
                 "\"ioctl /dev/fb/3 FBIOPAN_DISPLAY EINVAL\", \"mmap /dev/fb/2 ENOMEM\",\n"
                 "\"put /dev/fb/0 xres=640 yres=480\" or \"hang /dev/fb/0 FBIO_WAITFORVSYNC\";\n"
                 "DIR/calls.log records every call.\n",
                 kDisplayInputUsage, kDisplayViewUsage, keys.c_str());
    return 2;
}

int fail(const std::string &message)
{
    std::fprintf(stderr, "velquist-display: %s\n", message.c_str());
    return 1;
}

// 4294967296 bytes, one more than a uint32_t can hold, so the constant and the number parsed
// against it are unsigned long long.
constexpr unsigned long long kMaxMemory = 1ull << 32;

int parse_node(const std::string &text)
{
    // A device path is tried first and a bare number second, so "/dev/fb/2" and "2" name the same
    // window. The range check at the end covers both forms, and -1 stands for anything else.
    int n = emu::node_of(text.c_str());
    unsigned long long number = 0;
    if (n < 0 && emu::parse_decimal(text, emu::kWindows - 1, &number))
        n = int(number);
    return n >= 0 && n < emu::kWindows ? n : -1;
}

// One --set: a field of the geometry, memory (bytes) or depths (a list).
bool apply(emu::Window *w, const std::string &key, const std::string &value, bool *line_set)
{
    // Commas become blanks, so "16,24" and "16 24" both give the list 16, 24, and an empty value
    // gives an empty list. The window's own list is replaced only after every word has parsed, so
    // a bad word leaves it as it was.
    if (key == "depths") {
        std::string list = value;
        for (char &c : list)
            if (c == ',')
                c = ' ';
        std::istringstream in(list);
        std::vector<uint32_t> depths;
        std::string word;
        while (in >> word) {
            unsigned long long depth = 0;
            if (!emu::parse_number(word, 64, &depth))
                return false;
            depths.push_back(uint32_t(depth));
        }
        w->depths = depths;
        return true;
    }
    unsigned long long v = 0;
    if (key == "memory") {
        if (!emu::parse_number(value, kMaxMemory, &v))
            return false;
        w->memory = std::size_t(v);
        return true;
    }
    // Any other key is looked up in the field table and written through the pointer to member
    // found there. An unknown key and a bad number give the same false, which apply_settings
    // reports as one "cannot set" message.
    const emu::Field *field = emu::find_field(key);
    if (field == nullptr || !emu::parse_number(value, UINT32_MAX, &v))
        return false;
    w->*field->member = uint32_t(v);
    // The flag is raised here and not lowered again, so it still holds after later settings for
    // the same window.
    if (key == "line_length")
        *line_set = true;
    return true;
}

// Settings stay in command-line order, so when one field of a window is set twice the later value
// wins.
struct Setting {
    int node;
    std::string key, value;
};

// The settings, applied to the display made in dir before it goes into place.
bool apply_settings(const std::string &dir, const std::vector<Setting> &settings, std::string *error)
{
    // All nodes are checked before any window is saved. The loop below skips windows the display
    // lacks, so without this check a setting for one of them would be dropped in silence.
    for (const auto &s : settings)
        if (!emu::has_window(dir, s.node)) {
            *error = "this display has no window " + emu::node_path(s.node);
            return false;
        }
    for (int n = 0; n < emu::kWindows; ++n) {
        if (!emu::has_window(dir, n))
            continue;
        emu::Window w;
        if (!emu::load_window(dir, n, &w, error))
            return false;
        bool changed = false, line_set = false;
        for (const auto &s : settings) {
            if (s.node != n)
                continue;
            if (!apply(&w, s.key, s.value, &line_set)) {
                *error = "cannot set " + s.key + "=" + s.value;
                return false;
            }
            changed = true;
        }
        // A window that no setting names is not written back and keeps its line_length as loaded.
        if (!changed)
            continue;
        // This waits until all settings of the window are in, so xres_virtual and bits_per_pixel
        // may come in either order. It also runs when only some other field, such as memory, was
        // changed.
        if (!line_set)
            w.line_length = emu::padded_line_length(w.xres_virtual, w.bits_per_pixel);
        if (!emu::save_window(dir, n, w, error))
            return false;
        // Window memory follows a changed size.
        if (::truncate(emu::memory_path(dir, n).c_str(), off_t(w.memory)) != 0) {
            *error = "cannot resize " + emu::memory_path(dir, n) + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

int init(const std::string &dir, int argc, char **argv)
{
    // The panel size used when --lcd is not given.
    unsigned long long width = 480, height = 272;
    emu::Setup setup;
    std::vector<Setting> settings;
    // An option that lacks its value fails the argument count in its own condition and falls
    // through to usage.
    for (int i = 0; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--pc") {
            setup.pc = true;
        } else if (option == "--bpp" && i + 1 < argc) {
            const std::string depth = argv[++i];
            unsigned long long bpp = 0;
            if (!emu::parse_number(depth, 32, &bpp) || (bpp != 16 && bpp != 24 && bpp != 32))
                return fail("bad depth " + depth + " (16, 24 or 32)");
            setup.bpp = uint32_t(bpp);
        } else if (option == "--lcd" && i + 1 < argc) {
            const std::string size = argv[++i];
            const auto x = size.find('x');
            // The text splits at the first x, so "800x480" gives width 800 and height 480. The
            // npos test has to come first, since the substr calls rely on a found position, and
            // zero is refused separately from the upper limit.
            if (x == std::string::npos ||
                !emu::parse_number(size.substr(0, x), emu::kMaxPanelSide, &width) ||
                !emu::parse_number(size.substr(x + 1), emu::kMaxPanelSide, &height) ||
                width == 0 || height == 0)
                return fail("bad size " + size + " (from 1x1 to " + std::to_string(emu::kMaxPanelSide) +
                            "x" + std::to_string(emu::kMaxPanelSide) + ")");
        } else if (option == "--set" && i + 2 < argc) {
            const int node = parse_node(argv[i + 1]);
            const std::string pair = argv[i + 2];
            // Only the first equals sign splits the pair: "xres=640" becomes key xres and value
            // 640. The key is not checked here; a wrong one is refused by apply, once the display
            // is being made.
            const auto eq = pair.find('=');
            if (node < 0 || eq == std::string::npos)
                return fail("bad setting " + std::string(argv[i + 1]) + " " + pair);
            settings.push_back({node, pair.substr(0, eq), pair.substr(eq + 1)});
            i += 2;
        } else {
            return usage();
        }
    }
    std::string error;
    // The lambda holds settings by reference, so it may be used only while this function runs.
    const auto edit = [&](const std::string &made, std::string *why) {
        return apply_settings(made, settings, why);
    };
    if (!emu::init(dir, uint32_t(width), uint32_t(height), setup, &error, edit))
        return fail(error);
    return 0;
}

int info(const std::string &dir)
{
    std::string error;
    uint32_t width = 0, height = 0;
    if (!emu::load_lcd(dir, &width, &height, &error))
        return fail(error);
    std::printf("LCD %ux%u\n", width, height);
    std::string mode;
    bool missing = false;
    // Only the first word of the mode file is shown. A missing or unreadable mode file is reported
    // as a line of output and does not stop the command.
    if (emu::read_state_file(dir + "/mode", &mode, &error, &missing)) {
        std::istringstream words(mode);
        std::string word;
        words >> word;
        std::printf("mode file: %s\n", word.c_str());
    } else if (missing) {
        std::printf("mode file: missing\n");
    } else {
        std::printf("mode file: unreadable (%s)\n", error.c_str());
    }
    for (int n = 0; n < emu::kWindows; ++n) {
        if (!emu::has_window(dir, n)) {
            std::printf("%s none\n", emu::node_path(n).c_str());
            continue;
        }
        emu::Window w;
        // A window that is present but cannot be loaded ends the listing with status 1, after the
        // lines already printed.
        if (!emu::load_window(dir, n, &w, &error))
            return fail(error);
        std::printf("%s %-15s %-9s %ux%u virtual %ux%u offset %u,%u %u bpp line_length %u "
                    "memory %zu\n",
                    emu::node_path(n).c_str(), w.name.c_str(), emu::pixel_format_name(w).c_str(),
                    w.xres, w.yres, w.xres_virtual, w.yres_virtual, w.xoffset, w.yoffset,
                    w.bits_per_pixel, w.line_length, w.memory);
        std::string depths;
        // The comma is added only once the string has content, so 16 and 24 print as "16,24".
        for (uint32_t depth : w.depths)
            depths += (depths.empty() ? "" : ",") + std::to_string(depth);
        std::printf("          depths %s, blank %u%s\n", depths.empty() ? "none" : depths.c_str(),
                    w.blank, w.blank != 0 ? " (dark)" : "");
    }
    std::string faults;
    // A display without a faults file prints nothing here. Lines that were not understood are
    // listed with their number and problem, and the status stays 0.
    if (emu::read_state_file(dir + "/faults", &faults, &error, &missing)) {
        for (const emu::FaultLine &line : emu::parse_faults(faults).lines) {
            if (line.problem.empty())
                std::printf("fault: %s\n", line.text.c_str());
            else
                std::printf("fault: %s   (not understood, line %d: %s)\n", line.text.c_str(),
                            line.number, line.problem.c_str());
        }
    } else if (!missing) {
        std::printf("faults: unreadable (%s)\n", error.c_str());
    }
    return 0;
}

int picture(const std::string &dir, int node, const std::string &file)
{
    display::Picture picture;
    std::string error;
    // A negative node selects the whole screen, so a caller with a node from the user must refuse
    // -1 before it gets here.
    const bool ok = node < 0 ? display::screenshot(dir, &picture, &error)
                             : display::dump(dir, node, &picture, &error);
    if (!ok || !display::write_png(file, picture, &error))
        return fail(error);
    return 0;
}

// The commands: each takes DIR and the words after it.
struct Command {
    const char *name;
    int min_words, max_words; // after DIR; max -1: any number
    // Here argv starts at the first word after DIR and argc counts only those words, unlike the
    // arguments of main.
    int (*run)(const std::string &dir, int argc, char **argv);
};

const Command kCommands[] = {
    {"init", 0, -1,
     [](const std::string &dir, int words, char **argv) {
         // A fresh display has its input devices too.
         const int status = init(dir, words, argv);
         // Input devices are made only after the display itself succeeded; otherwise the first
         // failure's status is passed on.
         return status == 0 ? display_input_init(dir.c_str()) : status;
     }},
    {"info", 0, 0, [](const std::string &dir, int, char **) { return info(dir); }},
    {"screenshot", 1, 1, [](const std::string &dir, int, char **argv) { return picture(dir, -1, argv[0]); }},
    {"dump", 2, 2,
     [](const std::string &dir, int, char **argv) {
         // Without this check a mistyped window would reach picture as -1 and produce a screenshot
         // instead of an error.
         const int node = parse_node(argv[0]);
         if (node < 0)
             return fail(std::string("no such window: ") + argv[0]);
         return picture(dir, node, argv[1]);
     }},
};

} // namespace

int main(int argc, char **argv)
{
    // Both argv[1] and argv[2] are read next, so a command and DIR must be present.
    if (argc < 3)
        return usage();
    const std::string command = argv[1], dir = argv[2];
    if (const int status = display_input_command(argc, argv); status >= 0)
        return status;
    if (const int status = display_view_command(argc, argv); status >= 0)
        return status;
    // For "dump DIR 0 out.png" argc is 5 and words is 2, which is what the table asks of dump.
    const int words = argc - 3;
    for (const Command &c : kCommands) {
        // A known command with the wrong number of words matches no entry and so ends in usage,
        // the same as an unknown one.
        if (command != c.name || words < c.min_words || (c.max_words >= 0 && words > c.max_words))
            continue;
        try {
            return c.run(dir, words, argv + 3);
        } catch (const std::exception &e) {
            // A last net: every failure is one line, never an abort.
            return fail(command + " " + dir + ": " + e.what());
        }
    }
    return usage();
}
