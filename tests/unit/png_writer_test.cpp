// The project's one PNG writer: what it writes reads back as written, and
// what it cannot write is one line, never a crash or a half-made call.

#include <gtest/gtest.h>

#include <png.h>

#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tools/png_writer.h"

namespace {

std::vector<uint8_t> read_rgb(const std::string &path, uint32_t *width, uint32_t *height)
{
    // libpng's simplified reader refuses an image whose version is not set. On any failure the
    // result is empty and width and height are left as the caller had them.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return {};
    // The size macro multiplies width, height and the channels of the format, so it is right only
    // after the header has been read and the format chosen.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr))
        return {};
    *width = image.width;
    *height = image.height;
    return rgb;
}

TEST(PngWriter, BytesAndSamplesWriteTheSamePicture)
{
    fixtures::TempDir temp;
    std::vector<uint8_t> rgb;
    // The values wrap at 256: i = 15 gives 255 and i = 16 gives 16.
    for (int i = 0; i < 5 * 3 * 3; ++i)
        rgb.push_back(uint8_t(i * 17));
    std::string error;
    ASSERT_TRUE(png_writer::write_rgb(temp.file("bytes.png"), 5, 3, rgb.data(), &error)) << error;
    png_writer::Image image;
    image.width = 5;
    image.height = 3;
    // Interlacing and a text chunk change the file but must not change the pixels, so both files
    // are compared with the same bytes.
    image.interlaced = true;
    image.samples.assign(rgb.begin(), rgb.end());
    image.texts = {{"Comment", std::string(1000, 'x')}};
    ASSERT_TRUE(png_writer::write(temp.file("samples.png"), image, &error)) << error;
    for (const char *name : {"bytes.png", "samples.png"}) {
        uint32_t width = 0, height = 0;
        EXPECT_EQ(read_rgb(temp.file(name), &width, &height), rgb) << name;
        EXPECT_EQ(width, 5u);
        EXPECT_EQ(height, 3u);
    }
}

TEST(PngWriter, WhatCannotBeWrittenIsOneLine)
{
    fixtures::TempDir temp;
    std::string error;
    png_writer::Image image;
    image.width = 2;
    image.height = 2;
    // Three samples cannot cover four pixels, whatever the colour type.
    image.samples = {1, 2, 3};
    EXPECT_FALSE(png_writer::write(temp.file("short.png"), image, &error));
    EXPECT_NE(error.find("do not match"), std::string::npos) << error;
    // The same image is altered from step to step, so each call sees what the earlier steps left.
    image.width = 0;
    EXPECT_FALSE(png_writer::write(temp.file("empty.png"), image, &error));
    image.width = 1;
    image.height = 1;
    image.color_type = 1; // no such colour type
    image.samples = {0};
    EXPECT_FALSE(png_writer::write(temp.file("type.png"), image, &error));
    // libpng's own refusal (a bit depth the colour type does not take) comes back as the line.
    image.color_type = png_writer::kRgb;
    // The sample count now fits one RGB pixel, which leaves the depth as the only reason to
    // refuse.
    image.bit_depth = 4;
    image.samples = {0, 0, 0};
    EXPECT_FALSE(png_writer::write(temp.file("depth.png"), image, &error));
    // Searching backwards from position 0 can match only there, so this tests how the line begins.
    EXPECT_EQ(error.rfind("libpng failed writing ", 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
    const uint8_t pixel[3] = {1, 2, 3};
    EXPECT_FALSE(png_writer::write_rgb(temp.file("no/such/dir.png"), 1, 1, pixel, &error));
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
}

} // namespace
