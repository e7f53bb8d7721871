// Helpers shared by the tests: temporary directories, PNG files written with
// the project's PNG writer, and screens with a guard band around their pixel block.
#ifndef VELQUIST_TESTS_FIXTURES_H
#define VELQUIST_TESTS_FIXTURES_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "toolkit/simplewidget.h"

namespace fixtures {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::filesystem::path &path() const { return path_; }
    std::string file(const std::string &name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Writes an 8-bit RGB PNG; rgb holds width * height * 3 bytes, top row first.
void write_png_rgb(const std::string &path, int width, int height,
                   const std::vector<uint8_t> &rgb, bool interlaced = false);

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);

// The RGB565 rule: ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3).
constexpr uint16_t rgb565(unsigned r, unsigned g, unsigned b)
{
    return uint16_t(((r & 0xFF) >> 3) << 11 | ((g & 0xFF) >> 2) << 5 | (b & 0xFF) >> 3);
}

// A screen of width * height pixels inside a larger block whose margin (the
// guard band) holds a sentinel value, so a stray write shows up.
class GuardedScreen {
public:
    GuardedScreen(int width, int height, uint16_t fill = 0, int guard = 64);
    simplewidget_screen *screen() { return &screen_; }
    uint16_t &at(int x, int y) { return screen_.pixels[y * screen_.width + x]; }
    uint16_t at(int x, int y) const { return screen_.pixels[y * screen_.width + x]; }
    // True when every guard value is still the sentinel.
    bool guard_intact() const;
    std::vector<uint16_t> pixels() const;
    void fill(uint16_t value);

    static constexpr uint16_t kSentinel = 0xA5A5;

private:
    std::vector<uint16_t> block_;
    int guard_;
    simplewidget_screen screen_{};
};

} // namespace fixtures

#endif
