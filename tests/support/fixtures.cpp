/*
 * Gives tests scratch directories, whole-file reads and writes, PNG output and guarded pixel
 * blocks. The directory and PNG helpers throw when they fail, while the plain file helpers report
 * nothing, so a path that cannot be opened reads as an empty string. A guarded screen is a single
 * vector laid out as guard, pixels, guard, with the screen's pixel pointer set just past the first
 * guard.
 */
#include "tests/support/fixtures.h"

#include "tools/png_writer.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fixtures {

TempDir::TempDir()
{
    std::string templ = (std::filesystem::temp_directory_path() / "velquist-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so templ must be writable and holds the real name
    // afterwards.
    if (mkdtemp(templ.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir()
{
    // With an error code remove_all reports failure without throwing, which would end the process
    // from a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void write_png_rgb(const std::string &path, int width, int height,
                   const std::vector<uint8_t> &rgb, bool interlaced)
{
    std::string error;
    if (rgb.size() != std::size_t(width) * std::size_t(height) * 3)
        throw std::invalid_argument("the pixels do not match the picture's size");
    if (!png_writer::write_rgb(path, width, height, rgb.data(), &error, interlaced))
        throw std::runtime_error(error);
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

GuardedScreen::GuardedScreen(int width, int height, uint16_t fill, int guard)
    : block_(std::size_t(width) * std::size_t(height) + 2 * std::size_t(guard), kSentinel),
      guard_(guard)
{
    screen_.pixels = block_.data() + guard;
    screen_.width = width;
    screen_.height = height;
    this->fill(fill);
}

bool GuardedScreen::guard_intact() const
{
    const std::size_t inner = std::size_t(screen_.width) * std::size_t(screen_.height);
    for (int i = 0; i < guard_; ++i) {
        // With a guard of 64 and a 10 x 10 screen, the front guard is 0 to 63 and the back one 164
        // to 227.
        if (block_[std::size_t(i)] != kSentinel || block_[std::size_t(guard_) + inner + std::size_t(i)] != kSentinel)
            return false;
    }
    return true;
}

std::vector<uint16_t> GuardedScreen::pixels() const
{
    return {screen_.pixels, screen_.pixels + std::size_t(screen_.width) * std::size_t(screen_.height)};
}

void GuardedScreen::fill(uint16_t value)
{
    std::fill(screen_.pixels, screen_.pixels + std::size_t(screen_.width) * std::size_t(screen_.height), value);
}

} // namespace fixtures
