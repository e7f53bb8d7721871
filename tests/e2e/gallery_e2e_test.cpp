// The toolkit gallery shows the picture it is given and leaves the file as
// it was; without one it shows a picture of its own, written to the build's
// output.

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

using e2e::Display;
using e2e::Result;

const std::string kGallery = GALLERY_BIN;

TEST(Gallery, ShowsThePictureItIsGivenAndLeavesItByteForByte)
{
    Display display;
    const int width = 200, height = 100;
    std::vector<uint8_t> rgb(std::size_t(width) * height * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = uint8_t(i * 7 / 3);
    const std::string path = display.file("mine.png");
    fixtures::write_png_rgb(path, width, height, rgb);
    const std::string before = fixtures::read_file(path);

    const Result r = display.run(kGallery, {path});
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(fixtures::read_file(path), before);
    // The picture's top-left pixel at (376, 190).
    EXPECT_EQ(e2e::u16(display.memory(0), 190 * 960 + 376 * 2),
              fixtures::rgb565(rgb[0], rgb[1], rgb[2]));
}

TEST(Gallery, WithoutAPictureItWritesItsOwnUnderItsOwnName)
{
    Display display;
    unlink(GALLERY_PICTURE);
    const Result r = display.run(kGallery, {});
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(access(GALLERY_PICTURE, R_OK), 0) << GALLERY_PICTURE;
    // Its white frame at the top-left corner of where the picture goes.
    EXPECT_EQ(e2e::u16(display.memory(0), 190 * 960 + 376 * 2), 0xFFFF);
}

} // namespace
