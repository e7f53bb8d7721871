// velquist-display: sets up, inspects and photographs the emulated display.

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/emulator.h"
#include "tools/render.h"
#include "tools/display_input.h"

namespace {

int usage()
{
    std::fprintf(stderr,
                 "usage: velquist-display init DIR [--lcd WxH] [--set NODE KEY=VALUE]...\n"
                 "       velquist-display info DIR\n"
                 "       velquist-display screenshot DIR FILE.png\n"
                 "       velquist-display dump DIR NODE FILE.png\n"
                 "%s"
                 "\n"
                 "init writes the board's boot state into DIR (replacing what is there).\n"
                 "--set changes one field of a window after that (NODE is /dev/fb/N or N;\n"
                 "KEY is xres, yres, xres_virtual, yres_virtual, xoffset, yoffset,\n"
                 "bits_per_pixel, line_length, memory or depths); line_length follows\n"
                 "xres_virtual and bits_per_pixel unless it is set itself.\n"
                 "Programs use the display when VELQUIST_EMULATOR=DIR is set.  Faults are\n"
                 "injected with rules in DIR/faults, for example \"open /dev/fb/0 EIO\",\n"
                 "\"ioctl /dev/fb/3 FBIOPAN_DISPLAY EINVAL\", \"mmap /dev/fb/2 ENOMEM\" or\n"
                 "\"put /dev/fb/0 xres=640 yres=480\"; DIR/calls.log records every call.\n",
                 kDisplayInputUsage);
    return 2;
}

int fail(const std::string &message)
{
    std::fprintf(stderr, "velquist-display: %s\n", message.c_str());
    return 1;
}

int parse_node(const std::string &text)
{
    int n = emu::node_of(text.c_str());
    if (n < 0 && !text.empty() && text.find_first_not_of("0123456789") == std::string::npos)
        n = std::atoi(text.c_str());
    return n >= 0 && n < emu::kWindows ? n : -1;
}

bool apply(emu::Window *w, const std::string &key, const std::string &value, bool *line_set)
{
    char *end = nullptr;
    const unsigned long long number = std::strtoull(value.c_str(), &end, 0);
    const bool numeric = !value.empty() && *end == '\0';
    if (key == "depths") {
        std::string list = value;
        for (char &c : list)
            if (c == ',')
                c = ' ';
        std::istringstream in(list);
        w->depths.clear();
        uint32_t depth;
        while (in >> depth)
            w->depths.push_back(depth);
        return true;
    }
    if (!numeric)
        return false;
    const uint32_t v = uint32_t(number);
    if (key == "memory") w->memory = std::size_t(number);
    else if (key == "xres") w->xres = v;
    else if (key == "yres") w->yres = v;
    else if (key == "xres_virtual") w->xres_virtual = v;
    else if (key == "yres_virtual") w->yres_virtual = v;
    else if (key == "xoffset") w->xoffset = v;
    else if (key == "yoffset") w->yoffset = v;
    else if (key == "bits_per_pixel") w->bits_per_pixel = v;
    else if (key == "line_length") { w->line_length = v; *line_set = true; }
    else return false;
    return true;
}

int init(const std::string &dir, int argc, char **argv)
{
    uint32_t width = 480, height = 272;
    struct Setting {
        int node;
        std::string key, value;
    };
    std::vector<Setting> settings;
    for (int i = 0; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--lcd" && i + 1 < argc) {
            unsigned w = 0, h = 0;
            if (std::sscanf(argv[++i], "%ux%u", &w, &h) != 2 || w == 0 || h == 0)
                return fail(std::string("bad size ") + argv[i]);
            width = w;
            height = h;
        } else if (option == "--set" && i + 2 < argc) {
            const int node = parse_node(argv[i + 1]);
            const std::string pair = argv[i + 2];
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
    if (!emu::init(dir, width, height, &error))
        return fail(error);
    for (int n = 0; n < emu::kWindows; ++n) {
        emu::Window w;
        if (!emu::load_window(dir, n, &w, &error))
            return fail(error);
        bool changed = false, line_set = false;
        for (const auto &s : settings) {
            if (s.node != n)
                continue;
            if (!apply(&w, s.key, s.value, &line_set))
                return fail("cannot set " + s.key + "=" + s.value);
            changed = true;
        }
        if (!changed)
            continue;
        if (!line_set)
            w.line_length = emu::padded_line_length(w.xres_virtual, w.bits_per_pixel);
        if (!emu::save_window(dir, n, w, &error))
            return fail(error);
        // Window memory follows a changed size.
        std::error_code ec;
        std::filesystem::resize_file(emu::memory_path(dir, n), w.memory, ec);
        if (ec)
            return fail("cannot resize " + emu::memory_path(dir, n) + ": " + ec.message());
    }
    return 0;
}

int info(const std::string &dir)
{
    std::string error;
    uint32_t width = 0, height = 0;
    if (!emu::load_lcd(dir, &width, &height, &error))
        return fail(error);
    std::printf("LCD %ux%u\n", width, height);
    std::ifstream mode(dir + "/mode");
    if (mode) {
        std::string word;
        mode >> word;
        std::printf("mode file: %s\n", word.c_str());
    } else {
        std::printf("mode file: missing\n");
    }
    for (int n = 0; n < emu::kWindows; ++n) {
        emu::Window w;
        if (!emu::load_window(dir, n, &w, &error))
            return fail(error);
        std::printf("%s %-15s %-9s %ux%u virtual %ux%u offset %u,%u %u bpp line_length %u "
                    "memory %zu\n",
                    emu::node_path(n).c_str(), w.name.c_str(), emu::format_name(w.format), w.xres,
                    w.yres, w.xres_virtual, w.yres_virtual, w.xoffset, w.yoffset,
                    w.bits_per_pixel, w.line_length, w.memory);
    }
    std::ifstream faults(dir + "/faults");
    std::string line;
    while (std::getline(faults, line))
        if (!line.empty() && line[0] != '#')
            std::printf("fault: %s\n", line.c_str());
    return 0;
}

int picture(const std::string &dir, int node, const std::string &file)
{
    display::Picture picture;
    std::string error;
    const bool ok = node < 0 ? display::screenshot(dir, &picture, &error)
                             : display::dump(dir, node, &picture, &error);
    if (!ok || !display::write_png(file, picture, &error))
        return fail(error);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return usage();
    const std::string command = argv[1], dir = argv[2];
    if (const int status = display_input_command(argc, argv); status >= 0)
        return status;
    if (command == "init") {
        const int status = init(dir, argc - 3, argv + 3);
        return status == 0 ? display_input_init(dir.c_str()) : status;
    }
    if (command == "info" && argc == 3)
        return info(dir);
    if (command == "screenshot" && argc == 4)
        return picture(dir, -1, argv[3]);
    if (command == "dump" && argc == 5) {
        const int node = parse_node(argv[3]);
        if (node < 0)
            return fail(std::string("no such window: ") + argv[3]);
        return picture(dir, node, argv[4]);
    }
    return usage();
}
