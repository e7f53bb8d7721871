// The program's own inputs, through the emulated display: the driver's mode
// file, the geometry the driver hands back for the OSD, attribute and video
// windows, failing device calls, the display type and the image file.  The
// program's run, velquist_run, is called in this process and returns.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "application/velquist.h"
#include "platform/emulator.h"
#include "platform/platform.h"
#include "tests/fuzz/fuzz_support.h"

static const char *fuzz_display_type = "P";

namespace {

// This process's emulated display, made in its boot state on first use and
// removed when the process ends.
const std::string &display()
{
    static const std::string *dir = [] {
        auto *path = new std::string((access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                                     std::string("/velquist-app-fuzz-") + std::to_string(getpid()));
        std::string error;
        if (!emu::init(*path, 480, 272, &error) || setenv("VELQUIST_EMULATOR", path->c_str(), 1) != 0)
            std::abort();
        std::atexit([] { std::filesystem::remove_all(*dir); });
        return path;
    }();
    return *dir;
}

void write(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    const std::string &dir = display();
    fuzz::Bytes in(data, size);
    // A rule names the call, then the device, then the request: "ioctl
    // /dev/fb/0 FBIOGET_VSCREENINFO EIO".
    static const char *const calls[][2] = {{"open", ""},
                                           {"ioctl", " FBIOGET_VSCREENINFO"},
                                           {"ioctl", " FBIOPUT_VSCREENINFO"},
                                           {"ioctl", " FBIOGET_FSCREENINFO"},
                                           {"ioctl", " FBIOPAN_DISPLAY"},
                                           {"mmap", ""}};
    const uint8_t flags = in.u8();
    fuzz_display_type = flags & 1 ? "V" : "P";
    // Each window's geometry as the driver reports it before the run, then
    // the fields it hands back from a mode change, then failing calls.
    std::string faults;
    for (int n = 0; n < emu::kWindows; ++n) {
        emu::Window window = emu::boot_window(n, 480, 272);
        for (uint8_t count = in.u8() % 4; count > 0; --count) {
            const emu::Field &field = emu::kFields[in.u8() % emu::kFieldCount];
            window.*field.member = uint32_t(in.coord());
        }
        std::string error;
        if (!emu::save_window(dir, n, window, &error))
            std::abort();
        std::string put;
        // Each value read in its own statement: the operands of one
        // expression may be evaluated in any order, and the replay build
        // must read an input as the fuzzer did.
        for (uint8_t count = in.u8() % 4; count > 0; --count) {
            const emu::Field &field = emu::kFields[in.u8() % emu::kFieldCount];
            const uint32_t value = uint32_t(in.coord());
            put += std::string(" ") + field.name + "=" + std::to_string(value);
        }
        if (!put.empty())
            faults += "put " + emu::node_path(n) + put + "\n";
        if (in.u8() < 24) {
            const char *const *call = calls[in.u8() % 6];
            faults += std::string(call[0]) + " " + emu::node_path(n) + call[1] + " EIO\n";
        }
    }
    write(dir + "/faults", faults);
    std::filesystem::remove(dir + "/calls.log");
    if (flags & 2)
        std::filesystem::remove(dir + "/mode");
    else
        write(dir + "/mode", in.text(64));
    std::string image(reinterpret_cast<const char *>(data) + (size - in.left()), in.left());
    if (flags & 8) // a diagram of exactly one screen, as the video path reads it
        image.resize(std::size_t(SCREEN_WIDTH) * std::size_t(SCREEN_HEIGHT) * 2, '\x5a');
    std::string path = fuzz::as_file(reinterpret_cast<const uint8_t *>(image.data()), image.size());
    char *argv[] = {const_cast<char *>("velquist"), path.data(), const_cast<char *>("0"),
                    const_cast<char *>("0"), const_cast<char *>("P"), const_cast<char *>("0"),
                    const_cast<char *>("0"), nullptr};
    gbl = nullptr;
    simpleScreen = nullptr;
    B1 = nullptr;
    velquist_run(flags & 4 ? 6 : 7, argv, fuzz_display_type);
    // What the process end would release: the OSD mapping, the screen
    // record and the descriptors left open.
    if (gbl != nullptr)
        platform_munmap(gbl, std::size_t(SCREEN_WIDTH) * std::size_t(SCREEN_HEIGHT) * 2);
    simplewidget_screen_exit(simpleScreen);
    std::vector<int> left_open;
    std::error_code ignored;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
        if (std::filesystem::read_symlink(entry.path(), ignored).string().rfind(dir, 0) == 0)
            left_open.push_back(std::stoi(entry.path().filename().string()));
    for (int fd : left_open)
        platform_close(fd);
    return 0;
}
