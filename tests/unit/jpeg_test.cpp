// JPEG images: decoding into RGB565 records, failures, and the copy onto a
// screen.  Every file is written by the test with libjpeg, and the decoded
// pixels are compared with libjpeg's own decode of the same file packed by
// the RGB565 rule.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/jpeg_files.h"
#include "toolkit/internal.h"
#include "toolkit/jpeg.h"
#include "toolkit/simplewidget.h"

using fixtures::GuardedScreen;
using fixtures::JpegKind;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// A place for a record that no create call should touch on failure.
simplewidget_image *const kUntouched = reinterpret_cast<simplewidget_image *>(0x5a5a5a5a);

int open_descriptors()
{
    int count = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

std::vector<uint16_t> pixels_of(const simplewidget_image *image)
{
    return {image->pixels, image->pixels + std::size_t(image->width) * std::size_t(image->height)};
}

std::vector<uint8_t> flat(int width, int height, std::vector<uint8_t> pixel)
{
    std::vector<uint8_t> samples;
    for (int i = 0; i < width * height; ++i)
        samples.insert(samples.end(), pixel.begin(), pixel.end());
    return samples;
}

// libjpeg's decode of a file and everything it printed on standard error
// while decoding: its warnings and, for a fatal error, the message line that
// its standard error manager prints.
struct Reference {
    fixtures::LibjpegPicture picture;
    std::string stderr_text;
};

Reference reference_decode(const std::string &path)
{
    Reference ref;
    CaptureStderr();
    ref.picture = fixtures::decode_with_libjpeg(path);
    ref.stderr_text = GetCapturedStderr();
    if (!ref.picture.error.empty())
        ref.stderr_text += ref.picture.error + "\n";
    return ref;
}

class JpegTest : public ::testing::Test {
protected:
    void TearDown() override { sw::fail_alloc_after(0); }

    // simplewidget_jpeg_create with standard error captured.
    int create(const std::string &path, simplewidget_image **place, std::string *err)
    {
        CaptureStderr();
        const int result = simplewidget_jpeg_create(path.c_str(), place);
        *err = GetCapturedStderr();
        return result;
    }

    // Decodes the file and checks it against libjpeg's own decode: same size,
    // same pixels, nothing printed.
    void expect_decodes_like_libjpeg(const std::string &path)
    {
        const Reference ref = reference_decode(path);
        ASSERT_EQ(ref.picture.error, "");
        simplewidget_image *image = nullptr;
        std::string err;
        ASSERT_EQ(create(path, &image, &err), 0);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(err, ref.stderr_text);
        EXPECT_EQ(image->width, ref.picture.width);
        EXPECT_EQ(image->height, ref.picture.height);
        EXPECT_EQ(pixels_of(image), fixtures::pack_rgb565(ref.picture));
        EXPECT_EQ(simplewidget_jpeg_delete(image), 0);
    }

    fixtures::TempDir dir;
};

// Flat pictures stored without a colour transform at quality 100 come back
// exactly, so the packed value can be named.
struct FlatCase {
    const char *name;
    JpegKind kind;
    std::vector<uint8_t> pixel;
    uint16_t expected;
};

class JpegFlatTest : public JpegTest, public ::testing::WithParamInterface<FlatCase> {};

TEST_P(JpegFlatTest, PacksThePixelByTheRule)
{
    const FlatCase &c = GetParam();
    const std::string path = dir.file("flat.jpg");
    fixtures::write_jpeg(path, 24, 10, c.kind, flat(24, 10, c.pixel));

    const Reference ref = reference_decode(path);
    ASSERT_EQ(ref.picture.error, "");
    ASSERT_EQ(ref.picture.components, fixtures::jpeg_components(c.kind));

    simplewidget_image *image = nullptr;
    std::string err;
    ASSERT_EQ(create(path, &image, &err), 0);
    EXPECT_EQ(err, "");
    ASSERT_EQ(image->width, 24);
    ASSERT_EQ(image->height, 10);
    EXPECT_EQ(pixels_of(image), std::vector<uint16_t>(240, c.expected));
    EXPECT_EQ(pixels_of(image), fixtures::pack_rgb565(ref.picture));
    EXPECT_EQ(simplewidget_jpeg_delete(image), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Pixels, JpegFlatTest,
    ::testing::Values(FlatCase{"Grey128", JpegKind::Grey, {128}, 0x8410},
                      FlatCase{"Grey255", JpegKind::Grey, {255}, 0xFFFF},
                      FlatCase{"Grey7", JpegKind::Grey, {7}, 0x0020},
                      FlatCase{"Orange", JpegKind::Rgb, {255, 128, 0}, 0xFC00},
                      FlatCase{"Blue", JpegKind::Rgb, {0, 0, 255}, 0x001F},
                      FlatCase{"Green", JpegKind::Rgb, {0, 255, 0}, 0x07E0},
                      // CMYK: the first three components as red, green, blue.
                      FlatCase{"Cmyk", JpegKind::Cmyk, {200, 100, 50, 25},
                               fixtures::rgb565(200, 100, 50)},
                      // Two components: the first one as grey.
                      FlatCase{"TwoComponents", JpegKind::Unknown2, {90, 200},
                               fixtures::rgb565(90, 90, 90)}),
    [](const auto &info) { return std::string(info.param.name); });

// Pictures with detail, odd sizes and chroma subsampling: every pixel as
// libjpeg decodes it, so rows, strides and component order all show.
struct PhotoCase {
    const char *name;
    JpegKind kind;
    int width, height;
};

class JpegPhotoTest : public JpegTest, public ::testing::WithParamInterface<PhotoCase> {};

TEST_P(JpegPhotoTest, MatchesLibjpegsDecode)
{
    const PhotoCase &c = GetParam();
    const std::string path = dir.file("photo.jpg");
    fixtures::write_jpeg(path, c.width, c.height, c.kind,
                         fixtures::photo_samples(c.width, c.height, fixtures::jpeg_components(c.kind)),
                         80);
    expect_decodes_like_libjpeg(path);
}

INSTANTIATE_TEST_SUITE_P(
    Photos, JpegPhotoTest,
    ::testing::Values(PhotoCase{"Grey", JpegKind::Grey, 37, 23},
                      PhotoCase{"YCbCr", JpegKind::YCbCr, 37, 23},
                      PhotoCase{"Rgb", JpegKind::Rgb, 50, 17},
                      PhotoCase{"Cmyk", JpegKind::Cmyk, 33, 19},
                      PhotoCase{"TwoComponents", JpegKind::Unknown2, 29, 31},
                      PhotoCase{"OnePixel", JpegKind::YCbCr, 1, 1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(JpegTest, LargerThanTheScreenIsDecodedWholeAndClippedOnlyByTheShow)
{
    const std::string path = dir.file("large.jpg");
    fixtures::write_jpeg(path, 640, 480, JpegKind::YCbCr, fixtures::photo_samples(640, 480, 3), 85);
    const std::vector<uint16_t> expected = fixtures::pack_rgb565(fixtures::decode_with_libjpeg(path));

    simplewidget_image *image = nullptr;
    ASSERT_EQ(simplewidget_jpeg_create(path.c_str(), &image), 0);
    ASSERT_EQ(image->width, 640);
    ASSERT_EQ(image->height, 480);
    EXPECT_EQ(pixels_of(image), expected);

    GuardedScreen screen(480, 272, 0x1234);
    EXPECT_EQ(simplewidget_jpeg_show(image, screen.screen(), 0, 0), 0);
    EXPECT_TRUE(screen.guard_intact());
    bool same = true;
    for (int y = 0; y < 272; ++y)
        for (int x = 0; x < 480; ++x)
            same = same && screen.at(x, y) == expected[std::size_t(y) * 640 + std::size_t(x)];
    EXPECT_TRUE(same) << "the screen does not hold the picture's top-left 480 x 272 pixels";
    EXPECT_EQ(simplewidget_jpeg_show(nullptr, screen.screen(), 0, 0), -1);
    EXPECT_EQ(simplewidget_jpeg_show(image, nullptr, 0, 0), -1);
    EXPECT_EQ(simplewidget_jpeg_delete(image), 0);
}

TEST_F(JpegTest, MissingFileIsReportedWithItsPath)
{
    const std::string path = dir.file("absent.jpg");
    const int descriptors = open_descriptors();
    simplewidget_image *image = kUntouched;
    std::string err;
    EXPECT_EQ(create(path, &image, &err), -1);
    EXPECT_EQ(err, "JPEG Error: Failed to open image file [" + path + "]\n");
    EXPECT_EQ(image, kUntouched);
    EXPECT_EQ(open_descriptors(), descriptors);

    simplewidget_image record{-7, -8, nullptr};
    CaptureStderr();
    EXPECT_EQ(jpeg_create(path.c_str(), &record), -1);
    GetCapturedStderr();
    EXPECT_EQ(record.width, -7);
    EXPECT_EQ(record.height, -8);
}

// A damaged stream that libjpeg cannot work around: its message goes out as
// its standard error manager prints it, the call fails, and the process goes
// on with nothing left over (the sanitizer build checks for leaks).
enum class Damage { NotJpeg, Empty, TruncatedHeader, TablesOnly, SecondFrameAfterImage };

struct DamageCase {
    const char *name;
    Damage damage;
};

class JpegFatalTest : public JpegTest, public ::testing::WithParamInterface<DamageCase> {
protected:
    std::string make_file()
    {
        const std::string good = dir.file("good.jpg");
        fixtures::write_jpeg(good, 40, 24, JpegKind::YCbCr, fixtures::photo_samples(40, 24, 3), 90);
        const std::string bytes = fixtures::read_file(good);
        const std::string path = dir.file("damaged.jpg");
        switch (GetParam().damage) {
        case Damage::NotJpeg:
            fixtures::write_file(path, "GIF89a, or any other file that is not JPEG");
            break;
        case Damage::Empty:
            fixtures::write_file(path, "");
            break;
        case Damage::TruncatedHeader:
            fixtures::write_file(path, bytes.substr(0, 30));
            break;
        case Damage::TablesOnly:
            fixtures::write_jpeg_tables_only(path);
            break;
        case Damage::SecondFrameAfterImage: {
            // A second frame header after the image data: fatal only once
            // the whole picture has been read, after the pixel block exists.
            fixtures::write_file(path, fixtures::with_second_frame_after_image(bytes));
            break;
        }
        }
        return path;
    }
};

TEST_P(JpegFatalTest, FailsWithLibjpegsMessageAndTheProcessGoesOn)
{
    const std::string path = make_file();
    const Reference ref = reference_decode(path);
    ASSERT_NE(ref.picture.error, "") << "libjpeg decoded the damaged file";
    const int descriptors = open_descriptors();

    simplewidget_image *image = kUntouched;
    std::string err;
    EXPECT_EQ(create(path, &image, &err), -1);
    EXPECT_EQ(err, ref.stderr_text);
    EXPECT_EQ(image, kUntouched);
    EXPECT_EQ(open_descriptors(), descriptors);

    // Called directly, the decoder leaves no pixel block behind either.
    simplewidget_image record{0, 0, nullptr};
    CaptureStderr();
    EXPECT_EQ(jpeg_create(path.c_str(), &record), -1);
    EXPECT_EQ(GetCapturedStderr(), ref.stderr_text);
    EXPECT_EQ(record.pixels, nullptr);
    EXPECT_EQ(open_descriptors(), descriptors);
    if (GetParam().damage == Damage::SecondFrameAfterImage) {
        // The failure came after the block was allocated and filled.
        EXPECT_EQ(record.width, 40);
        EXPECT_EQ(record.height, 24);
    }

    // Nothing of the failed decode gets in the way of the next one.
    expect_decodes_like_libjpeg(dir.file("good.jpg"));
}

INSTANTIATE_TEST_SUITE_P(
    Damaged, JpegFatalTest,
    ::testing::Values(DamageCase{"NotJpeg", Damage::NotJpeg}, DamageCase{"Empty", Damage::Empty},
                      DamageCase{"TruncatedHeader", Damage::TruncatedHeader},
                      DamageCase{"TablesOnly", Damage::TablesOnly},
                      DamageCase{"SecondFrameAfterImage", Damage::SecondFrameAfterImage}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(JpegTest, DamageLibjpegWorksAroundIsAWarningAndDecodingGoesOn)
{
    const std::string good = dir.file("good.jpg");
    fixtures::write_jpeg(good, 64, 48, JpegKind::YCbCr, fixtures::photo_samples(64, 48, 3), 90);
    const std::string bytes = fixtures::read_file(good);
    const std::string path = dir.file("cut.jpg");
    fixtures::write_file(path, bytes.substr(0, bytes.size() * 2 / 3));

    const Reference ref = reference_decode(path);
    ASSERT_EQ(ref.picture.error, "");
    ASSERT_NE(ref.stderr_text, "") << "libjpeg gave no warning";
    expect_decodes_like_libjpeg(path);
}

// Progressive files: libjpeg's usual script and hand-made ones up to the
// limit of 500 scans decode as libjpeg decodes them.
TEST_F(JpegTest, ProgressiveFilesDecodeLikeLibjpeg)
{
    const std::string usual = dir.file("progressive.jpg");
    fixtures::write_progressive_jpeg(usual, 61, 45, JpegKind::YCbCr, fixtures::photo_samples(61, 45, 3));
    expect_decodes_like_libjpeg(usual);
    for (int scans : {64, 500}) {
        const std::string path = dir.file("scans.jpg");
        fixtures::write_progressive_jpeg(path, 24, 16, JpegKind::Grey,
                                         fixtures::photo_samples(24, 16, 1), scans);
        SCOPED_TRACE(scans);
        expect_decodes_like_libjpeg(path);
    }
}

// More than 500 scans is refused as a damaged file: libjpeg's style of one
// line, -1, the place untouched, the file closed.
TEST_F(JpegTest, MoreThanFiveHundredScansIsRefused)
{
    for (int scans : {501, 694}) {
        SCOPED_TRACE(scans);
        const std::string path = dir.file("many.jpg");
        fixtures::write_progressive_jpeg(path, 24, 16, JpegKind::Grey,
                                         fixtures::photo_samples(24, 16, 1), scans);
        const int before = open_descriptors();
        simplewidget_image *place = kUntouched;
        std::string err;
        EXPECT_EQ(create(path, &place, &err), -1);
        EXPECT_EQ(err, "Progressive JPEG file has more than 500 scans\n");
        EXPECT_EQ(place, kUntouched);
        EXPECT_EQ(open_descriptors(), before);
    }
}

// The refusal comes before the 501st scan's data is read: a file cut just
// after that scan's header gives the refusal alone, with no warning about
// the missing data.
TEST_F(JpegTest, NoScanBeyondTheLimitIsDecoded)
{
    const std::string whole = dir.file("whole.jpg");
    fixtures::write_progressive_jpeg(whole, 24, 16, JpegKind::Grey,
                                     fixtures::photo_samples(24, 16, 1), 520);
    const std::string bytes = fixtures::read_file(whole);
    // Entropy-coded data stuffs every 0xFF with a zero byte, so each
    // 0xFF 0xDA is a scan header; its length field follows.
    std::size_t at = 0;
    for (int seen = 0; seen < 501; ++seen) {
        at = bytes.find("\xFF\xDA", at == 0 ? 0 : at + 2);
        ASSERT_NE(at, std::string::npos);
    }
    const std::size_t length = std::size_t(uint8_t(bytes[at + 2])) << 8 | uint8_t(bytes[at + 3]);
    const std::string path = dir.file("cut.jpg");
    fixtures::write_file(path, bytes.substr(0, at + 2 + length));

    simplewidget_image *place = kUntouched;
    std::string err;
    EXPECT_EQ(create(path, &place, &err), -1);
    EXPECT_EQ(err, "Progressive JPEG file has more than 500 scans\n");
    EXPECT_EQ(place, kUntouched);
}

TEST_F(JpegTest, RecordAllocationFailure)
{
    const std::string path = dir.file("ok.jpg");
    fixtures::write_jpeg(path, 8, 8, JpegKind::Grey, flat(8, 8, {128}));
    const int descriptors = open_descriptors();
    simplewidget_image *image = kUntouched;
    std::string err;
    sw::fail_alloc_after(1);
    EXPECT_EQ(create(path, &image, &err), -1);
    EXPECT_EQ(err, "Simplewidget Error: Failed to allocate memory for jpeg image\n");
    EXPECT_EQ(image, kUntouched);
    EXPECT_EQ(open_descriptors(), descriptors);
}

TEST_F(JpegTest, PixelBlockAllocationFailure)
{
    const std::string path = dir.file("ok.jpg");
    fixtures::write_jpeg(path, 30, 20, JpegKind::Rgb, flat(30, 20, {0, 0, 255}));
    const int descriptors = open_descriptors();

    simplewidget_image *image = kUntouched;
    std::string err;
    sw::fail_alloc_after(2); // the record, then the pixel block
    EXPECT_EQ(create(path, &image, &err), -1);
    EXPECT_EQ(err, "JPEG Error: Failed to allocate memory for jpeg image\n");
    EXPECT_EQ(image, kUntouched);
    EXPECT_EQ(open_descriptors(), descriptors);

    // The record keeps the picture's size and a null block.
    simplewidget_image record{0, 0, reinterpret_cast<uint16_t *>(&record)};
    sw::fail_alloc_after(1);
    CaptureStderr();
    EXPECT_EQ(jpeg_create(path.c_str(), &record), -1);
    EXPECT_EQ(GetCapturedStderr(), "JPEG Error: Failed to allocate memory for jpeg image\n");
    EXPECT_EQ(record.width, 30);
    EXPECT_EQ(record.height, 20);
    EXPECT_EQ(record.pixels, nullptr);
    EXPECT_EQ(open_descriptors(), descriptors);

    expect_decodes_like_libjpeg(path);
}

TEST_F(JpegTest, Delete)
{
    EXPECT_EQ(simplewidget_jpeg_delete(nullptr), -1);

    const std::string path = dir.file("ok.jpg");
    fixtures::write_jpeg(path, 5, 3, JpegKind::Grey, flat(5, 3, {255}));
    simplewidget_image *image = nullptr;
    ASSERT_EQ(simplewidget_jpeg_create(path.c_str(), &image), 0);
    EXPECT_EQ(simplewidget_jpeg_delete(image), 0); // the sanitizer build sees a leak otherwise

    simplewidget_image record{};
    ASSERT_EQ(jpeg_create(path.c_str(), &record), 0);
    EXPECT_EQ(jpeg_delete(&record), 0);
    EXPECT_EQ(record.pixels, nullptr);
}

} // namespace
