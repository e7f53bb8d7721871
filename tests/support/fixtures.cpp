#include "tests/support/fixtures.h"

#include <png.h>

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
    if (mkdtemp(templ.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void write_png_rgb(const std::string &path, int width, int height,
                   const std::vector<uint8_t> &rgb, bool interlaced)
{
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        throw std::runtime_error("cannot write " + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        throw std::runtime_error("libpng failed writing " + path);
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        rows[std::size_t(y)] = const_cast<png_bytep>(rgb.data() + std::size_t(y) * std::size_t(width) * 3);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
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
