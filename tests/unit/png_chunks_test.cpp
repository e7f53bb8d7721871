// What a PNG file carries besides its picture costs the decoder no memory:
// compressed text chunks of megabytes each, before and after the image data,
// are skipped, and the decode holds little more than its pixel block.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/heap_peak.h"
#include "tests/support/png_writer.h"
#include "toolkit/png.h"
#include "toolkit/simplewidget.h"

namespace {

void put_u32(std::string &bytes, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(char(value >> shift));
}

// One chunk: length, type, data, CRC over type and data.
std::string chunk(const char type[5], const std::string &data)
{
    std::string bytes;
    put_u32(bytes, uint32_t(data.size()));
    const std::string body = std::string(type, 4) + data;
    bytes += body;
    put_u32(bytes, uint32_t(crc32(0, reinterpret_cast<const Bytef *>(body.data()), uInt(body.size()))));
    return bytes;
}

std::string deflated(const std::string &text)
{
    uLongf size = compressBound(uLong(text.size()));
    std::string out(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef *>(out.data()), &size,
                        reinterpret_cast<const Bytef *>(text.data()), uLong(text.size()), 9),
              Z_OK);
    out.resize(size);
    return out;
}

// The file with `before` chunks inserted after the header and `after`
// chunks before the end.
std::string with_chunks(const std::string &png, const std::string &before, const std::string &after)
{
    const std::size_t after_header = 8 + 8 + 13 + 4; // signature, IHDR
    const std::size_t end_chunk = png.size() - 12;   // IEND
    return png.substr(0, after_header) + before + png.substr(after_header, end_chunk - after_header) +
           after + png.substr(end_chunk);
}

TEST(PngChunksTest, MegabytesOfCompressedTextCostNoMemory)
{
    constexpr int kWidth = 480, kHeight = 272;
    fixtures::PngImage image;
    image.width = kWidth;
    image.height = kHeight;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            image.samples.insert(image.samples.end(),
                                 {uint16_t(x & 0xFF), uint16_t(y & 0xFF), uint16_t((x ^ y) & 0xFF)});
    fixtures::TempDir dir;
    const std::string plain = dir.file("plain.png");
    fixtures::write_png(plain, image);

    // Twenty text chunks that each inflate to 7 MB, and two international
    // text chunks that do the same, half before the image data, half after.
    const std::string text = deflated(std::string(7 << 20, 'A'));
    const std::string ztxt = chunk("zTXt", std::string("Comment\0\0", 9) + text);
    const std::string itxt = chunk("iTXt", std::string("Comment\0\1\0\0\0", 12) + text);
    std::string before, after;
    for (int i = 0; i < 10; ++i) {
        before += ztxt;
        after += ztxt;
    }
    before += itxt;
    after += itxt;
    const std::string path = dir.file("texts.png");
    fixtures::write_file(path, with_chunks(fixtures::read_file(plain), before, after));

    simplewidget_image record{};
    testing::internal::CaptureStderr();
    heap_peak::start();
    const int result = png_create(path.c_str(), &record);
    const std::size_t peak = heap_peak::peak_since_start();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(result, 0) << err;
    EXPECT_EQ(err, "");
    ASSERT_EQ(record.width, kWidth);
    ASSERT_EQ(record.height, kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            ASSERT_EQ(record.pixels[y * kWidth + x], fixtures::rgb565(x & 0xFF, y & 0xFF, (x ^ y) & 0xFF))
                << "at " << x << "," << y;
    const std::size_t pixel_block = std::size_t(kWidth) * kHeight * 2;
    EXPECT_LT(peak, 2 * pixel_block) << "peak heap " << peak << " bytes for a pixel block of "
                                     << pixel_block;
    png_delete(&record);
}

// A skipped chunk is still read to its end: a text chunk that claims more
// bytes than the file holds is a truncated file, as before.
TEST(PngChunksTest, SkippedChunksAreStillReadWhole)
{
    fixtures::PngImage image;
    image.width = 2;
    image.height = 1;
    image.samples = {255, 0, 0, 0, 0, 255};
    fixtures::TempDir dir;
    const std::string plain = dir.file("plain.png");
    fixtures::write_png(plain, image);
    const std::string path = dir.file("cut.png");
    // A text chunk that claims more bytes than the file holds.
    std::string cut = fixtures::read_file(plain).substr(0, 33);
    put_u32(cut, 1000);
    cut += "tEXtComment";
    fixtures::write_file(path, cut);

    simplewidget_image record{};
    testing::internal::CaptureStderr();
    EXPECT_EQ(png_create(path.c_str(), &record), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("libpng error: "), std::string::npos);
}

} // namespace
