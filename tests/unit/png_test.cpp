// PNG decoding: files of every colour type written with libpng itself, tall
// images, damaged and missing files, and allocation failures.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/png_writer.h"
#include "toolkit/internal.h"
#include "toolkit/png.h"
#include "toolkit/simplewidget.h"

using fixtures::PngImage;
using fixtures::PngRgb;
using fixtures::rgb565;

namespace {

// Open descriptors of this process, to show that a failed decode closed its
// file.
int open_descriptors()
{
    // The iterator holds a descriptor of its own while it walks the directory, and that one is
    // listed too. The surplus is the same on each call, so only the comparison of two results
    // means anything, not a single count.
    int count = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// A fixed pseudo-random sequence, so every run writes the same files.
class Sequence {
public:
    explicit Sequence(uint32_t seed) : state_(seed) {}
    uint32_t next(uint32_t bound)
    {
        // Unsigned overflow wraps modulo 2^32 here and is part of the generator. The lowest bits
        // of such a sequence repeat after a few steps, so the result is taken from bit 8 upwards.
        // It lies in 0 to bound - 1; bound must not be 0.
        state_ = state_ * 1664525u + 1013904223u;
        return (state_ >> 8) % bound;
    }

private:
    uint32_t state_;
};

struct Decoded {
    int result = 0;
    std::string err;
    // The odd starting size shows up at once if a test reads a record that the decoder never
    // filled in.
    simplewidget_image image{-7, -7, nullptr};
    std::vector<uint16_t> pixels() const
    {
        // The pointer is tested before the size is used: a record still at -7 by -7 gives an empty
        // vector, not a range computed from those numbers.
        if (image.pixels == nullptr)
            return {};
        return {image.pixels, image.pixels + std::size_t(image.width) * std::size_t(image.height)};
    }
};

class PngTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The allocation failure is a process-wide setting, so it is reset here even when an
        // assertion ended the test early; otherwise it could reach the next test.
        sw::fail_alloc_after(0);
        // Only a successful decode left a pixel block to give back. This runs after failed
        // assertions as well, so tests need no cleanup of their own.
        for (Decoded &d : decoded_)
            if (d.result == 0)
                png_delete(&d.image);
    }

    // png_create on a record of our own, with its standard error and a check
    // that no descriptor is left open.
    const Decoded &decode(const std::string &path)
    {
        // The record is kept in the fixture, not in the caller, so several results can be held at
        // once and their pixels stay readable until TearDown.
        decoded_.emplace_back();
        Decoded &d = decoded_.back();
        // Both counts are taken outside the capture, because capturing standard error opens
        // descriptors of its own. Counting between the two capture calls would blame the decoder
        // for them.
        const int before = open_descriptors();
        testing::internal::CaptureStderr();
        d.result = png_create(path.c_str(), &d.image);
        d.err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(open_descriptors(), before) << "descriptor left open for " << path;
        return d;
    }

    std::string write(const std::string &name, const PngImage &image)
    {
        const std::string path = dir_.file(name);
        fixtures::write_png(path, image);
        return path;
    }

    fixtures::TempDir dir_;
    std::deque<Decoded> decoded_; // references to its elements stay valid
};

// An RGB image of one row holding the given pixels.
PngImage rgb_row(const std::vector<PngRgb> &colours)
{
    // Colour type and bit depth stay at the defaults of PngImage; only size and samples are set,
    // three samples to a pixel.
    PngImage image;
    image.width = int(colours.size());
    image.height = 1;
    for (const PngRgb &c : colours)
        image.samples.insert(image.samples.end(), {c.r, c.g, c.b});
    return image;
}

TEST_F(PngTest, ConvertsChannelsByDroppingLowBits)
{
    const Decoded &d = decode(write("two.png", rgb_row({{255, 0, 0}, {0, 0, 255}})));
    ASSERT_EQ(d.result, 0) << d.err;
    EXPECT_EQ(d.err, "");
    EXPECT_EQ(d.image.width, 2);
    EXPECT_EQ(d.image.height, 1);
    // Red 255 becomes 31 in the top five bits, 0xF800; blue 255 becomes 31 in the low five,
    // 0x001F.
    EXPECT_EQ(d.pixels(), (std::vector<uint16_t>{0xF800, 0x001F}));

    const Decoded &e = decode(write("more.png", rgb_row({{0, 255, 0}, {255, 255, 255}, {7, 3, 7},
                                                         {8, 4, 8}, {0x84, 0x42, 0x21}})));
    ASSERT_EQ(e.result, 0) << e.err;
    // Red and blue lose three bits, green two. So 7, 3, 7 falls to 0, while 8, 4, 8 is the
    // smallest step in each channel: 1 << 11 | 1 << 5 | 1 = 0x0821. The last pixel gives 16 << 11
    // | 16 << 5 | 4 = 0x8204, truncated and not rounded.
    EXPECT_EQ(e.pixels(), (std::vector<uint16_t>{0x07E0, 0xFFFF, 0x0000, 0x0821, 0x8204}));
}

// One colour type and bit depth: the file holds pseudo-random samples, and
// the expected colour of every pixel is worked out here from those samples.
struct FormatCase {
    const char *name;
    int color_type;
    int bit_depth;
    bool interlaced;
    bool transparency; // write a tRNS chunk
};

// gtest finds this overload by the argument's type and prints the case name in failure messages,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const FormatCase &c, std::ostream *out) { *out << c.name; }

class PngFormatTest : public PngTest, public ::testing::WithParamInterface<FormatCase> {};

// The image is built in memory, written with the fixture writer and decoded again. The expected
// pixels come from the same samples through separate arithmetic, so the decoder is not compared
// with itself.
TEST_P(PngFormatTest, DecodesToTheStoredColours)
{
    const FormatCase c = GetParam();
    // Odd sizes, so sub-byte rows end mid-byte and every interlace pass is
    // partly filled.
    PngImage image;
    // At 1 bit a row of 37 pixels takes 5 bytes with 5 bits used in the last; at 2 bits it takes
    // 10 bytes with 2 bits used; at 4 bits, 19 bytes with half of the last used.
    image.width = 37;
    image.height = 13;
    image.color_type = c.color_type;
    image.bit_depth = c.bit_depth;
    image.interlaced = c.interlaced;
    // The seed depends on type and depth only, so an interlaced or transparent variant holds the
    // same samples as its plain counterpart and must decode to the same colours.
    Sequence random(uint32_t(c.color_type * 100 + c.bit_depth));
    // The number of values a sample can take. At 16 bits this is 65536, which no longer fits a
    // uint16_t, hence the wider type.
    const uint32_t levels = 1u << c.bit_depth;
    if (c.color_type == PNG_COLOR_TYPE_PALETTE) {
        // One entry for each possible index, so no random sample can point past the palette. The
        // braces fix the order of the three calls as red, green, blue, which keeps the colours the
        // same on every run.
        for (uint32_t i = 0; i < levels; ++i)
            image.palette.push_back({uint8_t(random.next(256)), uint8_t(random.next(256)),
                                     uint8_t(random.next(256))});
        if (c.transparency) // shorter than the palette, fully transparent entry included
            image.palette_alpha = {0, 128, 255};
    }
    const int channels = fixtures::png_channels(c.color_type);
    const std::size_t pixels = std::size_t(image.width) * std::size_t(image.height);
    for (std::size_t i = 0; i < pixels * std::size_t(channels); ++i)
        image.samples.push_back(uint16_t(random.next(levels)));
    // Samples at their extremes too, in the first row; with alpha, a bright
    // pixel that is fully transparent.
    const bool alpha = c.color_type & PNG_COLOR_MASK_ALPHA;
    // Pixel 0 becomes all zeros, pixel 1 all maximum, pixel 2 maximum with alpha 0 where there is
    // alpha. In RGBA at 8 bits pixel 2 is 255, 255, 255, 0 and must still decode to white. This
    // has to come after the random fill and before the transparent colour is copied from pixel 0,
    // which is therefore black.
    for (int i = 0; i < channels; ++i) {
        image.samples[std::size_t(i)] = 0;
        image.samples[std::size_t(channels + i)] = uint16_t(levels - 1);
        image.samples[std::size_t(2 * channels + i)] =
            alpha && i == channels - 1 ? 0 : uint16_t(levels - 1);
    }
    // A transparent colour that occurs in the image: pixel 0.
    if (c.transparency && c.color_type != PNG_COLOR_TYPE_PALETTE)
        image.trans_colour.assign(image.samples.begin(), image.samples.begin() + channels);

    // A sample as 8 bits: 16-bit samples keep their high byte, grey below 8
    // bits is scaled up by repeating its bits.
    auto eight = [&](uint16_t v) -> unsigned {
        if (c.bit_depth == 16)
            return v >> 8;
        // The division is exact, as 255 is a multiple of 1, 3 and 15. At 2 bits the factor is 85,
        // so binary 10 becomes 170, binary 10101010.
        if (c.bit_depth < 8)
            return v * 255u / (levels - 1);
        return v;
    };
    std::vector<uint16_t> expected;
    for (std::size_t p = 0; p < pixels; ++p) {
        const uint16_t *s = image.samples.data() + p * std::size_t(channels);
        switch (c.color_type) {
        case PNG_COLOR_TYPE_PALETTE: {
            // The sample is an index here and is not scaled. The entry's alpha is left out on
            // purpose: a transparent entry must still give its stored colour.
            const PngRgb &entry = image.palette[s[0]];
            expected.push_back(rgb565(entry.r, entry.g, entry.b));
            break;
        }
        case PNG_COLOR_TYPE_GRAY:
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            // With alpha, s[1] is the alpha sample and plays no part in the expected colour.
            expected.push_back(rgb565(eight(s[0]), eight(s[0]), eight(s[0])));
            break;
        default: // RGB and RGBA: alpha is dropped, the stored colour kept
            expected.push_back(rgb565(eight(s[0]), eight(s[1]), eight(s[2])));
        }
    }

    const Decoded &d = decode(write("image.png", image));
    ASSERT_EQ(d.result, 0) << d.err;
    EXPECT_EQ(d.err, "");
    EXPECT_EQ(d.image.width, 37);
    EXPECT_EQ(d.image.height, 13);
    EXPECT_EQ(d.pixels(), expected);
}

// Each row gives name, colour type, bit depth, interlaced, transparency. The name becomes the
// test's suffix, so it must be unique and made of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    ColourTypes, PngFormatTest,
    ::testing::Values(
        FormatCase{"rgb8", PNG_COLOR_TYPE_RGB, 8, false, false},
        FormatCase{"rgb8_interlaced", PNG_COLOR_TYPE_RGB, 8, true, false},
        FormatCase{"rgb8_trns", PNG_COLOR_TYPE_RGB, 8, false, true},
        FormatCase{"rgb16", PNG_COLOR_TYPE_RGB, 16, false, false},
        FormatCase{"rgb16_interlaced", PNG_COLOR_TYPE_RGB, 16, true, false},
        FormatCase{"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false},
        FormatCase{"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false},
        FormatCase{"rgba8_interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 8, true, false},
        FormatCase{"palette1", PNG_COLOR_TYPE_PALETTE, 1, false, false},
        FormatCase{"palette2", PNG_COLOR_TYPE_PALETTE, 2, false, false},
        FormatCase{"palette4", PNG_COLOR_TYPE_PALETTE, 4, false, false},
        FormatCase{"palette8", PNG_COLOR_TYPE_PALETTE, 8, false, false},
        FormatCase{"palette1_trns", PNG_COLOR_TYPE_PALETTE, 1, false, true},
        FormatCase{"palette2_trns", PNG_COLOR_TYPE_PALETTE, 2, false, true},
        FormatCase{"palette4_trns", PNG_COLOR_TYPE_PALETTE, 4, false, true},
        FormatCase{"palette8_trns", PNG_COLOR_TYPE_PALETTE, 8, false, true},
        FormatCase{"palette2_interlaced", PNG_COLOR_TYPE_PALETTE, 2, true, false},
        FormatCase{"palette4_trns_interlaced", PNG_COLOR_TYPE_PALETTE, 4, true, true},
        FormatCase{"grey1", PNG_COLOR_TYPE_GRAY, 1, false, false},
        FormatCase{"grey2", PNG_COLOR_TYPE_GRAY, 2, false, false},
        FormatCase{"grey4", PNG_COLOR_TYPE_GRAY, 4, false, false},
        FormatCase{"grey8", PNG_COLOR_TYPE_GRAY, 8, false, false},
        FormatCase{"grey16", PNG_COLOR_TYPE_GRAY, 16, false, false},
        FormatCase{"grey1_interlaced", PNG_COLOR_TYPE_GRAY, 1, true, false},
        FormatCase{"grey2_trns", PNG_COLOR_TYPE_GRAY, 2, false, true},
        FormatCase{"grey16_trns", PNG_COLOR_TYPE_GRAY, 16, false, true},
        FormatCase{"grey_alpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false},
        FormatCase{"grey_alpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false},
        FormatCase{"grey_alpha8_interlaced", PNG_COLOR_TYPE_GRAY_ALPHA, 8, true, false}),
    [](const ::testing::TestParamInfo<FormatCase> &info) { return std::string(info.param.name); });

// Tall images: every row must arrive in its place, the last one included.
class PngHeightTest : public PngTest, public ::testing::WithParamInterface<int> {};

TEST_P(PngHeightTest, DecodesEveryRow)
{
    const int height = GetParam();
    PngImage image;
    image.width = 3;
    image.height = height;
    // Red and blue follow the low byte of the row number. Green holds the column in bits 2 and 3,
    // above the two bits that 565 drops, and the rest of the row number from bit 5 on, so rows 256
    // apart differ. Row 577, column 2 has red 65, green 2 << 5 | 2 << 2 = 72, blue 190.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < 3; ++x)
            image.samples.insert(image.samples.end(),
                                 {uint16_t(y & 0xFF), uint16_t(y >> 8 << 5 | x << 2), uint16_t(255 - (y & 0xFF))});
    const Decoded &d = decode(write("tall.png", image));
    ASSERT_EQ(d.result, 0) << d.err;
    // Size mismatches must end the test here: the loop below indexes the raw block with the
    // expected size and would run past a smaller one.
    ASSERT_EQ(d.image.height, height);
    ASSERT_EQ(d.image.width, 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < 3; ++x)
            ASSERT_EQ(d.image.pixels[y * 3 + x],
                      rgb565(y & 0xFF, (y >> 8 << 5) | x << 2, 255 - (y & 0xFF)))
                << "at " << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Heights, PngHeightTest, ::testing::Values(576, 577, 1000));

// Files that libpng refuses: libpng's handler speaks, the decoder adds no
// line of its own, and the file is closed.
struct DamagedCase {
    const char *name;
    // Takes the bytes of a good file and returns those to write instead. It is a plain function
    // pointer, so the lambdas in the table cannot capture anything.
    std::string (*bytes)(const std::string &valid_png);
};

void PrintTo(const DamagedCase &c, std::ostream *out) { *out << c.name; }

class PngDamagedTest : public PngTest, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(PngDamagedTest, FailsThroughLibpng)
{
    PngImage image;
    image.width = 64;
    image.height = 48;
    // Random samples hardly compress, so the 9216 bytes of picture make up most of the file. The
    // cases that cut or alter it at half its size depend on that to hit image data.
    Sequence random(7);
    for (int i = 0; i < 64 * 48 * 3; ++i)
        image.samples.push_back(uint16_t(random.next(256)));
    const std::string valid = fixtures::read_file(write("valid.png", image));
    const std::string path = dir_.file("damaged.png");
    fixtures::write_file(path, GetParam().bytes(valid));

    const Decoded &d = decode(path);
    EXPECT_EQ(d.result, -1);
    EXPECT_EQ(d.err.find("PNG Error"), std::string::npos) << d.err;
    EXPECT_NE(d.err.find("libpng error: "), std::string::npos) << d.err;
}

// The cuts follow the PNG layout: 8 bytes are the signature, 20 end four bytes into the 13 bytes
// of header data, and the last 12 are the whole IEND chunk, which has no data.
INSTANTIATE_TEST_SUITE_P(
    Files, PngDamagedTest,
    ::testing::Values(
        DamagedCase{"not_a_png", [](const std::string &) { return std::string("GIF89a, or any text at all\n"); }},
        DamagedCase{"empty", [](const std::string &) { return std::string(); }},
        DamagedCase{"signature_only", [](const std::string &v) { return v.substr(0, 8); }},
        DamagedCase{"truncated_header", [](const std::string &v) { return v.substr(0, 20); }},
        DamagedCase{"truncated_data", [](const std::string &v) { return v.substr(0, v.size() / 2); }},
        DamagedCase{"no_end", [](const std::string &v) { return v.substr(0, v.size() - 12); }},
        DamagedCase{"corrupt_data", [](const std::string &v) {
                        std::string bytes = v;
                        // XOR with a nonzero value changes each of the 16 bytes for certain, while
                        // the file keeps its length, so the failure comes from the content and not
                        // from a short read.
                        for (std::size_t i = v.size() / 2; i < v.size() / 2 + 16; ++i)
                            bytes[i] = char(bytes[i] ^ 0x5A);
                        return bytes;
                    }}),
    [](const ::testing::TestParamInfo<DamagedCase> &info) { return std::string(info.param.name); });

TEST_F(PngTest, MissingFileNamesThePathAndLeavesThePlace)
{
    const std::string path = dir_.file("absent.png");
    const Decoded &d = decode(path);
    EXPECT_EQ(d.result, -1);
    EXPECT_EQ(d.err, "PNG Error: Failed to open image file [" + path + "]\n");

    // A value that is neither null nor a real record: if the entry point stored anything on
    // failure, even null, the last check would see it. It is compared only, never followed.
    simplewidget_image *place = reinterpret_cast<simplewidget_image *>(0x1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(simplewidget_png_create(path.c_str(), &place), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "PNG Error: Failed to open image file [" + path + "]\n");
    EXPECT_EQ(place, reinterpret_cast<simplewidget_image *>(0x1));
}

TEST_F(PngTest, CreateShowDeleteThroughTheEntryPoints)
{
    PngImage image;
    image.width = 4;
    image.height = 2;
    // Red counts the pixels in steps of 32, from 0 to 224, so each of the eight has its own
    // colour.
    for (int i = 0; i < 8; ++i)
        image.samples.insert(image.samples.end(), {uint16_t(i * 32), 255, 0});
    const std::string path = write("small.png", image);
    simplewidget_image *record = nullptr;
    ASSERT_EQ(simplewidget_png_create(path.c_str(), &record), 0);
    ASSERT_NE(record, nullptr);
    // Two columns and one row larger than the image, so the loop below also sees that pixels
    // beside and below it keep the 0x1111 background.
    fixtures::GuardedScreen screen(6, 3, 0x1111);
    EXPECT_EQ(simplewidget_png_show(record, screen.screen(), 0, 0), 0);
    // Screen position x, y maps to image pixel y * 4 + x: at 1, 1 that is pixel 5, with red 160.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(screen.at(x, y), x < 4 && y < 2 ? rgb565((y * 4 + x) * 32, 255, 0) : 0x1111);
    EXPECT_TRUE(screen.guard_intact());
    EXPECT_EQ(simplewidget_png_delete(record), 0);
    EXPECT_EQ(simplewidget_png_delete(nullptr), -1);
}

// The n-th toolkit allocation fails: the image record (only through the entry
// point), then for a plain image the pixel block (its rows are packed where
// libpng leaves them), for an interlaced one the row table and the pixel
// block.
struct AllocCase {
    const char *name;
    bool entry_point;
    // Counted from 1 after the failure is armed. The entry point spends its first allocation on
    // the record, so a failure that is call 1 in png_create is call 2 through the entry point.
    int failing_call;
    const char *message;
    bool interlaced = false;
};

void PrintTo(const AllocCase &c, std::ostream *out) { *out << c.name; }

class PngAllocTest : public PngTest, public ::testing::WithParamInterface<AllocCase> {};

TEST_P(PngAllocTest, ReleasesEverythingAndReports)
{
    const AllocCase c = GetParam();
    PngImage image = rgb_row({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    image.interlaced = c.interlaced;
    const std::string path = write("image.png", image);
    const int before = open_descriptors();
    int result = 0;
    simplewidget_image record{-7, -7, nullptr};
    simplewidget_image *place = reinterpret_cast<simplewidget_image *>(0x1);
    testing::internal::CaptureStderr();
    // Armed only once the file is written and the capture is running, and disarmed right after the
    // call, so the count covers the decoder's allocations and nothing from the test's own setup or
    // checks.
    sw::fail_alloc_after(c.failing_call);
    if (c.entry_point)
        result = simplewidget_png_create(path.c_str(), &place);
    else
        result = png_create(path.c_str(), &record);
    sw::fail_alloc_after(0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(result, -1);
    // Both places are checked in every case. The one that the case did not pass to the decoder
    // simply keeps its starting value.
    EXPECT_EQ(place, reinterpret_cast<simplewidget_image *>(0x1));
    EXPECT_EQ(record.pixels, nullptr);
    EXPECT_EQ(open_descriptors(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, PngAllocTest,
    ::testing::Values(
        AllocCase{"record", true, 1, "Simplewidget Error: Failed to allocate memory for png image\n"},
        AllocCase{"block_via_entry_point", true, 2, "PNG Error: Failed to allocate memory for png image\n"},
        AllocCase{"block", false, 1, "PNG Error: Failed to allocate memory for png image\n"},
        AllocCase{"interlaced_table_via_entry_point", true, 2,
                  "PNG Error: Failed to allocate memory for png image\n", true},
        AllocCase{"interlaced_table", false, 1, "PNG Error: Failed to allocate memory for png image\n", true},
        AllocCase{"interlaced_block", false, 2, "PNG Error: Failed to allocate memory for png image\n", true},
        AllocCase{"interlaced_block_via_entry_point", true, 3,
                  "PNG Error: Failed to allocate memory for png image\n", true}),
    [](const ::testing::TestParamInfo<AllocCase> &info) { return std::string(info.param.name); });

} // namespace
