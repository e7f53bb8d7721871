// Helpers shared by the fuzz harnesses: reading typed values from the fuzzer's
// bytes, a screen whose pixel block is exactly its size (so AddressSanitizer
// sees any write past it; with padding between rows, of either format), and a
// per-process file for the decoders.
#ifndef VELQUIST_TESTS_FUZZ_SUPPORT_H
#define VELQUIST_TESTS_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "tests/fuzz/fuzz_limits.h"
#include "toolkit/internal.h"
#include "toolkit/simplewidget.h"

#define VELQUIST_FUZZ_STRING(x) VELQUIST_FUZZ_STRING_(x)
#define VELQUIST_FUZZ_STRING_(x) #x

// Allocations above the limit fail instead of ending the run, as they would on
// the board: inputs that declare huge pictures take the allocation-failure paths.
extern "C" const char *__asan_default_options()
{
    return "allocator_may_return_null=1:max_allocation_size_mb=" VELQUIST_FUZZ_STRING(
        VELQUIST_FUZZ_MAX_ALLOCATION_MB) ":detect_leaks=1";
}

namespace fuzz {

// Takes values from the front of the input; past its end every value is 0.
class Bytes {
public:
    Bytes(const uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return size_ == 0; }
    std::size_t left() const { return size_; }
    uint8_t u8()
    {
        if (size_ == 0)
            return 0;
        --size_;
        return *data_++;
    }
    uint32_t u32()
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = value << 8 | u8();
        return value;
    }
    // A coordinate or size: mostly near the screen, sometimes at the edges of
    // the 32-bit range, sometimes any value at all.
    int32_t coord()
    {
        static const int32_t edges[] = {0, -1, 1, INT32_MIN, INT32_MAX, INT32_MIN + 1,
                                        INT32_MAX - 1, 1 << 30, -(1 << 30), 65535, 65536,
                                        -65536, 1023, 1024, 1025, 479, 480, 271, 272};
        const uint8_t kind = u8();
        if (kind < 160)
            return int32_t(u8()) - 64;
        if (kind < 224)
            return int32_t(int16_t(u8() << 8 | u8()));
        if (kind < 240)
            return edges[u8() % (sizeof edges / sizeof edges[0])];
        return int32_t(u32());
    }
    // A font size in points: mostly readable sizes (-4 to readable - 5),
    // sometimes large ones (up to large), now and then any value.
    int32_t font_size(int readable = 80, int large = 510)
    {
        const uint8_t kind = u8();
        if (kind < 220)
            return int32_t(u8() % readable) - 4;
        if (kind < 250)
            return int32_t(u8()) * large / 255;
        return int32_t(u32());
    }
    // A NUL-terminated text of up to max bytes (any byte but NUL).
    std::string text(std::size_t max)
    {
        std::string out;
        const std::size_t length = u8() % (max + 1);
        while (out.size() < length && size_ > 0) {
            const char c = char(u8());
            if (c != 0)
                out += c;
        }
        return out;
    }

private:
    const uint8_t *data_;
    std::size_t size_;
};

// A screen over a heap block of exactly (height - 1) * stride + width pixels
// (width * height without padding) of the format given, made by
// simplewidget_screen_setup.  Every byte starts as fill, padding included;
// an XRGB8888 screen's pixels then hold the fill's RGB565 value widened, so
// that they pack to what an RGB565 screen holds.
class ExactScreen {
public:
    ExactScreen(int32_t width, int32_t height, uint8_t fill = 0, int32_t padding = 0,
                int32_t format = SIMPLEWIDGET_FORMAT_RGB565)
        : width_(width), height_(height), stride_(width + padding),
          wide_(format == SIMPLEWIDGET_FORMAT_XRGB8888), fill_(fill)
    {
        const std::size_t bytes = pixel_count() * (wide_ ? sizeof(uint32_t) : sizeof(uint16_t));
        memory_ = std::malloc(bytes);
        std::memset(memory_, fill, bytes);
        if (wide_) {
            const uint32_t wide_fill = sw::expand565(uint16_t(fill << 8 | fill));
            for (int32_t y = 0; y < height_; ++y)
                for (int32_t x = 0; x < width_; ++x)
                    static_cast<uint32_t *>(memory_)[index(x, y)] = wide_fill;
        }
        simplewidget_screen *made = nullptr;
        if (simplewidget_screen_setup(memory_, width, height, stride_, format, &made) != 0)
            std::abort();
        screen_ = *made;
        simplewidget_screen_exit(made);
    }
    ~ExactScreen() { std::free(memory_); }
    ExactScreen(const ExactScreen &) = delete;
    ExactScreen &operator=(const ExactScreen &) = delete;
    simplewidget_screen *get() { return &screen_; }

    // Pixel (x, y) packed to RGB565.
    uint16_t packed(int32_t x, int32_t y) const
    {
        if (!wide_)
            return static_cast<const uint16_t *>(memory_)[index(x, y)];
        return sw::rgb565(static_cast<const uint32_t *>(memory_)[index(x, y)] >> 16 & 0xFF,
                          static_cast<const uint32_t *>(memory_)[index(x, y)] >> 8 & 0xFF,
                          static_cast<const uint32_t *>(memory_)[index(x, y)] & 0xFF);
    }
    // Whether every byte of the padding between rows still holds the fill.
    bool padding_intact() const
    {
        const std::size_t size = wide_ ? sizeof(uint32_t) : sizeof(uint16_t);
        const auto *bytes = static_cast<const uint8_t *>(memory_);
        for (int32_t y = 0; y + 1 < height_; ++y)
            for (std::size_t i = index(width_, y) * size; i < index(0, y + 1) * size; ++i)
                if (bytes[i] != fill_)
                    return false;
        return true;
    }

private:
    std::size_t pixel_count() const
    {
        return height_ > 0
                   ? std::size_t(height_ - 1) * std::size_t(stride_) + std::size_t(width_)
                   : 0;
    }
    std::size_t index(int32_t x, int32_t y) const
    {
        return std::size_t(y) * std::size_t(stride_) + std::size_t(x);
    }

    int32_t width_, height_, stride_;
    bool wide_;
    uint8_t fill_;
    void *memory_;
    simplewidget_screen screen_{};
};

// Writes the input to this process's own file and returns its path; the file
// lives in memory (/dev/shm) where there is such a place, as writing it is
// most of the cost of an execution.
inline const char *as_file(const uint8_t *data, std::size_t size)
{
    static const std::string path = [] {
        const char *dir = std::getenv("TMPDIR");
        if (access("/dev/shm", W_OK) == 0)
            dir = "/dev/shm";
        return std::string(dir != nullptr && *dir != 0 ? dir : "/tmp") + "/velquist-fuzz-" +
               std::to_string(getpid());
    }();
    static const bool cleanup = [] { return std::atexit([] { std::remove(path.c_str()); }) == 0; }();
    (void)cleanup;
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size)
        std::abort();
    std::fclose(file);
    return path.c_str();
}

// Reads every pixel of a decoded image, so a block shorter than its
// width * height is caught (the sanitizer checks the whole copied range).
inline void touch(const simplewidget_image *image)
{
    const std::size_t bytes = std::size_t(image->width) * std::size_t(image->height) * 2;
    void *copy = std::malloc(bytes);
    if (copy != nullptr)
        std::memcpy(copy, image->pixels, bytes);
    std::free(copy);
}

// What both image harnesses do with a decoded image: read every pixel, then
// show it at the top-left, half off the bottom-right and half off the
// top-left of an exactly sized 480 x 272 screen.
template <typename Show>
void exercise(const simplewidget_image *image, Show show)
{
    touch(image);
    ExactScreen screen(480, 272);
    show(image, screen.get(), 0, 0);
    show(image, screen.get(), 480 - image->width / 2, 272 - image->height / 2);
    show(image, screen.get(), -image->width / 2, -image->height / 2);
}

} // namespace fuzz

#endif
