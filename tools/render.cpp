/*
 * Turns the window descriptions and memory files of an emulated display directory into RGB
 * pictures. A Layer pairs one window's settings with its mapped memory; load_layer fills it,
 * drawable decides whether its depth can be decoded, and pixel then converts one visible position
 * to RGB. screenshot paints the layers bottom to top into one Picture, reading back what is
 * already there to blend the OSD, while dump converts a single layer. Offsets computed from window
 * settings saturate instead of wrapping, and reads past the end of a file give 0, so a short
 * memory file yields zero bytes rather than an error.
 */
#include "tools/render.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/emulator.h"
#include "tools/png_writer.h"

namespace display {

namespace {

uint8_t clamp8(int value) { return uint8_t(std::clamp(value, 0, 255)); }

// a * b + c, or UINT64_MAX when that does not fit.
uint64_t offset_of(uint64_t a, uint64_t b, uint64_t c)
{
    // The sum wraps below product exactly when it overflows. UINT64_MAX lies beyond the end of a
    // mapped file, so Memory::at answers 0 for it, and a saturated line start passed in again as c
    // or b stays saturated.
    uint64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product) || product + c < product)
        return UINT64_MAX;
    return product + c;
}

// A window's memory file, mapped read-only for as long as the layer lives.
class Memory {
public:
    Memory() = default;
    ~Memory()
    {
        if (bytes_ != nullptr)
            ::munmap(bytes_, size_);
    }
    // A copy would unmap the same memory a second time; this makes Layer non-copyable too.
    Memory(const Memory &) = delete;
    Memory &operator=(const Memory &) = delete;

    bool map(const std::string &path, std::string *error)
    {
        // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; anything but a
        // regular file is then refused below.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) {
            *error = "cannot read " + path + ": " + std::strerror(errno);
            return false;
        }
        struct stat st {};
        bool ok = ::fstat(fd, &st) == 0;
        if (!ok)
            *error = "cannot read " + path + ": " + std::strerror(errno);
        else if (!S_ISREG(st.st_mode)) {
            *error = emu::not_regular(path, st.st_mode);
            // An empty file counts as success without a mapping, since mmap rejects length 0.
            // size_ stays 0, so each read gives 0.
            ok = false;
        } else if (st.st_size > 0) {
            void *p = ::mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (p == MAP_FAILED) {
                *error = "cannot map " + path + ": " + std::strerror(errno);
                ok = false;
            } else {
                // Set only once mmap has succeeded, so the destructor never unmaps MAP_FAILED. The
                // mapping outlives the descriptor closed below.
                bytes_ = static_cast<uint8_t *>(p);
                size_ = std::size_t(st.st_size);
            }
        }
        ::close(fd);
        return ok;
    }
    // The byte at offset, or 0 beyond the file.
    uint8_t at(uint64_t offset) const { return offset < size_ ? bytes_[offset] : 0; }

private:
    uint8_t *bytes_ = nullptr;
    std::size_t size_ = 0;
};

// The settings and memory mean something only when present is true. Coordinates passed to the
// methods count from the window's visible top left corner, which screenshot places at the LCD's
// top left corner.
struct Layer {
    bool present = false; // the display has this window
    emu::Window window;
    Memory memory;

    // The byte at offset, or 0 beyond the memory file.
    uint8_t at(uint64_t offset) const { return memory.at(offset); }
    uint64_t line_start(uint32_t y) const
    {
        // Widened before adding, so a large yoffset plus y cannot wrap in 32 bits.
        return offset_of(uint64_t(window.yoffset) + y, window.line_length, 0);
    }
    bool covers(uint32_t x, uint32_t y) const { return x < window.xres && y < window.yres; }

    // Expects drawable() to have been true: the depth is not checked again here, and the RGB
    // branch treats every byte count other than 2 as blue, green, red.
    Rgb pixel(uint32_t x, uint32_t y) const
    {
        const uint64_t line = line_start(y);
        const uint64_t column = uint64_t(window.xoffset) + x;
        switch (window.format) {
        case emu::Format::RGB565: {
            // 16 bits: RGB565; 24: blue, green, red; 32: the same and a
            // byte unused (XRGB8888, little-endian).
            const uint32_t bytes = window.bits_per_pixel / 8;
            const uint64_t at_byte = offset_of(column, bytes, line);
            // Leaves room for the small additions below, which would otherwise wrap a saturated
            // offset round to the start of the file.
            if (at_byte > UINT64_MAX - 4)
                return {0, 0, 0};
            if (bytes == 2)
                return rgb565_to_rgb(uint16_t(at(at_byte) | at(at_byte + 1) << 8));
            return {at(at_byte + 2), at(at_byte + 1), at(at_byte)};
        }
        case emu::Format::UYVY: {
            // Two neighbouring pixels share four bytes: U, left luma, V, right luma. Column 5
            // rounds down to 4, so its pair starts 8 bytes into the line, with U at 8, V at 10 and
            // its own luma at 11.
            const uint64_t pair = offset_of(column & ~uint64_t(1), 2, line);
            if (pair > UINT64_MAX - 4)
                return {0, 0, 0};
            const uint8_t luma = at(pair + ((column & 1) ? 3 : 1));
            return yuv_to_rgb(luma, at(pair), at(pair + 2));
        }
        case emu::Format::Attribute: {
            // Spreads 0..15 over the full grey range: 7 becomes 119 and 15 becomes 255.
            const uint8_t grey = uint8_t(nibble(x, y) * 17);
            return {grey, grey, grey};
        }
        }
        return {0, 0, 0};
    }

    // Attribute window: 4 bits per pixel, the left pixel in the high nibble.
    unsigned nibble(uint32_t x, uint32_t y) const
    {
        const uint64_t column = uint64_t(window.xoffset) + x;
        // Two pixels to a byte: column 5 is the low nibble of byte 2 in the line.
        const uint8_t byte = at(offset_of(1, line_start(y), column / 2));
        return (column % 2 == 0) ? byte >> 4 : byte & 0x0F;
    }

    bool drawable() const
    {
        switch (window.format) {
        case emu::Format::RGB565:
            return window.bits_per_pixel == 16 || window.bits_per_pixel == 24 ||
                   window.bits_per_pixel == 32;
        case emu::Format::UYVY: return window.bits_per_pixel == 16;
        case emu::Format::Attribute: return window.bits_per_pixel == 4;
        }
        return false;
    }
};

bool load_layer(const std::string &dir, int n, Layer *layer, std::string *error)
{
    // A missing window is not a failure: the result is true with present false, so callers must
    // test present before using the layer.
    layer->present = emu::has_window(dir, n);
    return !layer->present || (emu::load_window(dir, n, &layer->window, error) &&
                               layer->memory.map(emu::memory_path(dir, n), error));
}

// A picture of width x height, each side from 1 to the largest panel side.
bool make_picture(Picture *picture, uint32_t width, uint32_t height, const std::string &what,
                  std::string *error)
{
    if (width == 0 || height == 0 || width > emu::kMaxPanelSide || height > emu::kMaxPanelSide) {
        *error = what + " is " + std::to_string(width) + "x" + std::to_string(height) +
                 " pixels: a picture takes 1x1 to " + std::to_string(emu::kMaxPanelSide) + "x" +
                 std::to_string(emu::kMaxPanelSide);
        return false;
    }
    picture->width = width;
    picture->height = height;
    // Starts all black, which is what remains wherever no window is painted.
    picture->rgb.assign(std::size_t(width) * height * 3, 0);
    return true;
}

// Neither put nor get checks bounds; callers keep x and y inside the picture.
void put(Picture *picture, uint32_t x, uint32_t y, Rgb c)
{
    uint8_t *p = picture->rgb.data() + (std::size_t(y) * picture->width + x) * 3;
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
}

Rgb get(const Picture &picture, uint32_t x, uint32_t y)
{
    const uint8_t *p = picture.rgb.data() + (std::size_t(y) * picture.width + x) * 3;
    return {p[0], p[1], p[2]};
}

uint8_t mix(uint8_t over, uint8_t under, unsigned factor)
{
    // Factor is in sevenths, 0..7, and adding 3 rounds to the nearest value. Over 200, under 100
    // and factor 3 give 1003 / 7 = 143; factor 7 returns over exactly and 0 returns under.
    return uint8_t((over * factor + under * (7 - factor) + 3) / 7);
}

} // namespace

Rgb yuv_to_rgb(uint8_t y, uint8_t u, uint8_t v)
{
    // Coefficients are scaled by 256, with 128 added to round. Luma 16 with neutral chroma 128
    // gives 0 and luma 235 gives 255; values outside the studio range, such as luma 255 (278
    // before clamping), need clamp8.
    const int c = int(y) - 16, d = int(u) - 128, e = int(v) - 128;
    return {clamp8((298 * c + 409 * e + 128) >> 8),
            clamp8((298 * c - 100 * d - 208 * e + 128) >> 8),
            clamp8((298 * c + 516 * d + 128) >> 8)};
}

void rgb_to_yuv(Rgb rgb, uint8_t *y, uint8_t *u, uint8_t *v)
{
    // The inverse scaling: white gives 219 + 16 = 235 for luma, black gives 16, and greys give 128
    // for both chroma values because those coefficients sum to zero.
    const int r = rgb.r, g = rgb.g, b = rgb.b;
    *y = clamp8(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
    *u = clamp8(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
    *v = clamp8(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
}

Rgb rgb565_to_rgb(uint16_t pixel)
{
    const unsigned r = pixel >> 11, g = (pixel >> 5) & 0x3F, b = pixel & 0x1F;
    // Repeats the top bits in the freed low bits so full scale reaches 255: red 31 gives 248 | 7 =
    // 255, where a plain shift would stop at 248.
    return {uint8_t(r << 3 | r >> 2), uint8_t(g << 2 | g >> 4), uint8_t(b << 3 | b >> 2)};
}

bool screenshot(const std::string &dir, Picture *picture, std::string *error)
{
    uint32_t width = 0, height = 0;
    if (!emu::load_lcd(dir, &width, &height, error))
        return false;
    // All four windows are loaded before the picture is touched, so a window that fails to load
    // leaves the caller's picture as it was.
    Layer osd, attribute, video0, video1;
    if (!load_layer(dir, 0, &osd, error) || !load_layer(dir, 1, &video0, error) ||
        !load_layer(dir, 2, &attribute, error) || !load_layer(dir, 3, &video1, error))
        return false;
    if (!make_picture(picture, width, height, "the LCD", error))
        return false;
    // A blanked window is a controller switched off: black over its area.
    auto dark = [&](const Layer &layer) {
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                if (layer.covers(x, y))
                    put(picture, x, y, {0, 0, 0});
    };
    // Order matters: both are written opaque, so video1 replaces video0 where they overlap, and
    // both must be in the picture before the OSD reads it back.
    for (const Layer *video : {&video0, &video1}) {
        if (!video->present || !video->drawable())
            continue;
        if (video->window.blank != 0) {
            dark(*video);
            continue;
        }
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                if (video->covers(x, y))
                    put(picture, x, y, video->pixel(x, y));
    }
    // Without an attribute window (a PC's display) the OSD is opaque.
    const bool blended = attribute.present;
    // Blanking is tested before the depth, so a blanked OSD blacks out the video beneath it
    // whatever its format and without consulting the attributes. An OSD whose attribute window
    // cannot be decoded is left out altogether.
    if (osd.present && osd.window.blank != 0) {
        dark(osd);
    } else if (osd.present && osd.drawable() && (!blended || attribute.drawable())) {
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                if (!osd.covers(x, y))
                    continue;
                // Outside the attribute window the OSD is not shown.
                const unsigned factor =
                    !blended ? 7 : attribute.covers(x, y) ? attribute.nibble(x, y) & 7 : 0;
                // Nothing to mix, so the video or black below stays. The mask drops the nibble's
                // high bit: 0x8 counts as 0 and 0xF as 7.
                if (factor == 0)
                    continue;
                const Rgb over = osd.pixel(x, y), under = get(*picture, x, y);
                put(picture, x, y,
                    {mix(over.r, under.r, factor), mix(over.g, under.g, factor),
                     mix(over.b, under.b, factor)});
            }
    }
    return true;
}

bool dump(const std::string &dir, int node, Picture *picture, std::string *error)
{
    // Checked first, before node is used to look up a window or build its path.
    if (node < 0 || node >= emu::kWindows) {
        *error = "no such window";
        return false;
    }
    Layer layer;
    if (!load_layer(dir, node, &layer, error))
        return false;
    if (!layer.present) {
        *error = "the display in " + dir + " has no window " + emu::node_path(node);
        return false;
    }
    if (!layer.drawable()) {
        *error = emu::node_path(node) + " holds " + std::to_string(layer.window.bits_per_pixel) +
                 "-bit pixels, which cannot be shown as " + emu::format_name(layer.window.format);
        return false;
    }
    // The picture takes the window's own resolution, so each position in the loop is visible. The
    // blank setting is not consulted: a blanked window still shows its memory here.
    if (!make_picture(picture, layer.window.xres, layer.window.yres,
                      "the visible area of " + emu::node_path(node), error))
        return false;
    for (uint32_t y = 0; y < picture->height; ++y)
        for (uint32_t x = 0; x < picture->width; ++x)
            put(picture, x, y, layer.pixel(x, y));
    return true;
}

bool write_png(const std::string &path, const Picture &picture, std::string *error)
{
    // The writer gets a bare pointer and reads width * height * 3 bytes from it, so a shorter
    // buffer would be read past its end.
    if (picture.rgb.size() != std::size_t(picture.width) * picture.height * 3 ||
        picture.width > emu::kMaxPanelSide || picture.height > emu::kMaxPanelSide) {
        *error = "cannot write " + path + ": the picture's pixels do not match its size";
        return false;
    }
    return png_writer::write_rgb(path, int(picture.width), int(picture.height), picture.rgb.data(),
                                 error);
}

} // namespace display
