// The splash's picture, decoded by the toolkit, and the turned screen.

#include "application/progress_picture.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "toolkit/simplewidget.h"

namespace progress {

Turn::Turn(int32_t angle, int32_t width, int32_t height)
    : angle_(angle == 90 || angle == 180 || angle == 270 ? angle : 0), width_(width),
      height_(height)
{
}

void Turn::place(int32_t x, int32_t y, int32_t *sx, int32_t *sy) const
{
    switch (angle_) {
    case 90:
        *sx = width_ - 1 - y;
        *sy = x;
        break;
    case 180:
        *sx = width_ - 1 - x;
        *sy = height_ - 1 - y;
        break;
    case 270:
        *sx = y;
        *sy = height_ - 1 - x;
        break;
    default:
        *sx = x;
        *sy = y;
        break;
    }
}

Box Turn::to_screen(const Box &b) const
{
    switch (angle_) {
    case 90:
        return {width_ - (b.y + b.height), b.x, b.height, b.width};
    case 180:
        return {width_ - (b.x + b.width), height_ - (b.y + b.height), b.width, b.height};
    case 270:
        return {b.y, height_ - (b.x + b.width), b.height, b.width};
    default:
        return b;
    }
}

void Turn::put(const uint16_t *turned, const Box &box, uint16_t *screen, int32_t stride) const
{
    // Kept to the turned screen, whatever the box says.
    const int32_t x0 = std::max(box.x, 0), y0 = std::max(box.y, 0);
    const int32_t x1 = std::min(box.x + box.width, width()), y1 = std::min(box.y + box.height, height());
    for (int32_t y = y0; y < y1; ++y) {
        const uint16_t *row = turned + std::size_t(y) * std::size_t(width());
        if (angle_ == 0) {
            std::copy(row + x0, row + x1, screen + std::size_t(y) * std::size_t(stride) + x0);
            continue;
        }
        for (int32_t x = x0; x < x1; ++x) {
            int32_t sx = 0, sy = 0;
            place(x, y, &sx, &sy);
            screen[std::size_t(sy) * std::size_t(stride) + std::size_t(sx)] = row[x];
        }
    }
}

std::vector<uint16_t> Turn::take(const uint16_t *screen, int32_t stride) const
{
    std::vector<uint16_t> turned(std::size_t(width()) * std::size_t(height()));
    if (angle_ == 0) {
        // Upright: the screen's rows as they are, one copy each.
        for (int32_t y = 0; y < height_; ++y) {
            const uint16_t *row = screen + std::size_t(y) * std::size_t(stride);
            std::copy(row, row + width_, turned.begin() + std::ptrdiff_t(y) * width_);
        }
        return turned;
    }
    for (int32_t y = 0; y < height(); ++y)
        for (int32_t x = 0; x < width(); ++x) {
            int32_t sx = 0, sy = 0;
            place(x, y, &sx, &sy);
            turned[std::size_t(y) * std::size_t(width()) + std::size_t(x)] =
                screen[std::size_t(sy) * std::size_t(stride) + std::size_t(sx)];
        }
    return turned;
}

namespace {

struct ImageDeleter {
    bool jpeg;
    void operator()(simplewidget_image *image) const
    {
        if (jpeg)
            simplewidget_jpeg_delete(image);
        else
            simplewidget_png_delete(image);
    }
};
using Image = std::unique_ptr<simplewidget_image, ImageDeleter>;

// A JPEG starts with the start-of-image marker; anything else (a PNG, a file
// that cannot be read) goes to the PNG decoder, which says what is wrong.
bool looks_like_jpeg(const std::string &path)
{
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    unsigned char head[3] = {};
    const bool jpeg = std::fread(head, 1, sizeof head, file) == sizeof head && head[0] == 0xFF &&
                      head[1] == 0xD8 && head[2] == 0xFF;
    std::fclose(file);
    return jpeg;
}

} // namespace

bool compose_picture(const std::string &path, int32_t width, int32_t height, bool centred,
                     int32_t x, int32_t y, std::vector<uint16_t> *pixels)
{
    const std::size_t count = std::size_t(width) * std::size_t(height);
    pixels->clear();
    const bool jpeg = looks_like_jpeg(path);
    simplewidget_image *decoded = nullptr;
    if ((jpeg ? simplewidget_jpeg_create(path.c_str(), &decoded)
              : simplewidget_png_create(path.c_str(), &decoded)) != 0 ||
        decoded == nullptr) {
        pixels->resize(count); // black
        return false;
    }
    Image image(decoded, ImageDeleter{jpeg});
    if (centred) {
        x = int32_t((int64_t(width) - image->width) / 2);
        y = int32_t((int64_t(height) - image->height) / 2);
    }
    // A picture that covers the whole screen: its rows as they are, each
    // copied once (the toolkit's show does the same), nothing cleared first.
    if (x <= 0 && y <= 0 && int64_t(x) + image->width >= width &&
        int64_t(y) + image->height >= height) {
        pixels->reserve(count);
        for (int32_t row = 0; row < height; ++row) {
            const uint16_t *from = image->pixels +
                                   std::size_t(int64_t(row) - y) * std::size_t(image->width) +
                                   std::size_t(-int64_t(x));
            pixels->insert(pixels->end(), from, from + width);
        }
        return true;
    }
    // Otherwise black where the picture does not reach, cleared as one
    // block (a memset), and the toolkit's copy, clipped to the screen.
    pixels->resize(count);
    simplewidget_screen *screen = nullptr;
    if (simplewidget_screen_init(pixels->data(), width, height, &screen) != 0)
        return false;
    const int shown = jpeg ? simplewidget_jpeg_show(image.get(), screen, x, y)
                           : simplewidget_png_show(image.get(), screen, x, y);
    simplewidget_screen_exit(screen);
    return shown == 0;
}

} // namespace progress
