// Repeated use leaks nothing: every kind of record is created, used and
// deleted a thousand times, and every decoder path (success and failure) runs
// a thousand times; afterwards the heap holds exactly what it held before.
// In the sanitize build LeakSanitizer also looks for unreachable blocks.
#include <gtest/gtest.h>

#include <malloc.h>

#include <functional>
#include <string>

#include "tests/support/fixtures.h"
#include "tests/support/jpeg_files.h"
#include "tests/support/png_writer.h"
#include "toolkit/font.h"
#include "toolkit/internal.h"
#include "toolkit/simplewidget.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// From the sanitizer runtime (g++ ships no header for it): bytes handed out
// by malloc and not yet freed.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
// The AddressSanitizer runtime calls this while it starts, before main, so leak detection is
// already on when the tests ask for a leak check.
extern "C" const char *__asan_default_options() { return "detect_leaks=1"; }
#endif

using fixtures::GuardedScreen;

namespace {

constexpr int kCycles = 1000;

// The number only has meaning as a difference between two readings in one process. The sanitizer
// replaces malloc, so glibc's own statistics would not describe its blocks; the sanitized build
// therefore asks the sanitizer runtime instead.
std::size_t heap_in_use()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// The input files shared by the cycles of one test. The constructor body writes them into the
// temporary directory, deriving each damaged file from a whole one it has just written, so the
// order of the writes matters.
struct Files {
    Files()
    {
        // Three bytes for each of 40 x 30 pixels, 3600 in all. The pattern wraps at 256: byte 36
        // is 252 and byte 37 is 259 - 256 = 3.
        std::vector<uint8_t> rgb(size_t(40) * 30 * 3);
        for (size_t i = 0; i < rgb.size(); ++i)
            rgb[i] = uint8_t(i * 7);
        fixtures::write_png_rgb(png, 40, 30, rgb);
        fixtures::PngImage image;
        image.width = 40;
        image.height = 30;
        image.interlaced = true;
        image.samples.assign(rgb.begin(), rgb.end());
        fixtures::write_png(interlaced_png, image);
        fixtures::write_file(not_an_image, std::string(300, 'x'));
        // A PNG signature takes 8 bytes and the header chunk 25, so a cut at 60 keeps the first 33
        // whole. The decoder gets past the header and runs out of data later.
        fixtures::write_file(truncated_png, fixtures::read_file(png).substr(0, 60));
        fixtures::write_jpeg(jpeg, 40, 30, fixtures::JpegKind::YCbCr,
                             fixtures::photo_samples(40, 30, 3));
        // Reads back the picture written just above, as does the second-frame file below; both
        // need that write to come first.
        fixtures::write_file(truncated_jpeg, fixtures::read_file(jpeg).substr(0, 200));
        fixtures::write_jpeg_tables_only(tables_only_jpeg);
        fixtures::write_file(failing_late_jpeg,
                             fixtures::with_second_frame_after_image(fixtures::read_file(jpeg)));
        fixtures::write_progressive_jpeg(many_scans_jpeg, 16, 8, fixtures::JpegKind::Grey,
                                         fixtures::photo_samples(16, 8, 1), 501);
    }
    // Must stay the first member: members are initialised in the order they are declared, and each
    // path below calls dir.file().
    fixtures::TempDir dir;
    const std::string png = dir.file("picture.png");
    const std::string interlaced_png = dir.file("interlaced.png");
    const std::string not_an_image = dir.file("noise.bin");
    const std::string truncated_png = dir.file("truncated.png");
    const std::string jpeg = dir.file("picture.jpg");
    const std::string truncated_jpeg = dir.file("truncated.jpg");
    const std::string tables_only_jpeg = dir.file("tables.jpg");
    const std::string failing_late_jpeg = dir.file("second-frame.jpg");
    const std::string many_scans_jpeg = dir.file("scans.jpg");
    // No write in the constructor uses this path, so opening it fails.
    const std::string missing = dir.file("missing");
};

// One row of the table. A cycle has to release whatever it creates before it returns, because
// anything it keeps shows up in the heap comparison.
struct LeakCase {
    const char *name;
    std::function<void(const Files &, simplewidget_screen *)> cycle;
};

// Serves the succeeding and the failing cases alike. When create fails there is no record to
// delete here, so whatever it had allocated by then must already have been released by create
// itself; the heap comparison checks that.
void png_cycle(const std::string &path, simplewidget_screen *screen)
{
    simplewidget_image *image = nullptr;
    if (simplewidget_png_create(path.c_str(), &image) == 0) {
        // At y = -2 the picture's first two rows lie above the screen, so the clipped drawing path
        // runs too.
        simplewidget_png_show(image, screen, 3, -2);
        simplewidget_png_delete(image);
    }
}

void png_alpha_cycle(const std::string &path, simplewidget_screen *screen)
{
    simplewidget_alpha_image *image = nullptr;
    if (simplewidget_png_create_alpha(path.c_str(), &image) == 0) {
        // The negative x puts the picture's first three columns past the left edge.
        simplewidget_png_show_alpha(image, screen, -3, 2);
        simplewidget_png_delete_alpha(image);
    }
}

void jpeg_cycle(const std::string &path, simplewidget_screen *screen)
{
    simplewidget_image *image = nullptr;
    if (simplewidget_jpeg_create(path.c_str(), &image) == 0) {
        simplewidget_jpeg_show(image, screen, -4, 7);
        simplewidget_jpeg_delete(image);
    }
}

// Each name also becomes part of a test name, so it must be unique and hold only letters, digits
// and underscores.
const LeakCase kCases[] = {
    {"Screen",
     [](const Files &, simplewidget_screen *screen) {
         // This record is a second one over the pixels of the test's own screen. Later cycles draw
         // into the same pixels, so exit may release the record but not them.
         simplewidget_screen *record = nullptr;
         ASSERT_EQ(simplewidget_screen_init(screen->pixels, screen->width, screen->height, &record), 0);
         simplewidget_screen_clear(record, 0, 0, 10, 10);
         ASSERT_EQ(simplewidget_screen_exit(record), 0);
     }},
    {"Button",
     [](const Files &, simplewidget_screen *screen) {
         simplewidget_button *button = nullptr;
         ASSERT_EQ(simplewidget_button_create(10, 10, 100, 40, 100, 150, 200, 12, 3, "Press me", &button), 0);
         simplewidget_button_show(button, screen);
         simplewidget_button_press(button, screen);
         simplewidget_button_release(button, screen);
         simplewidget_button_hide(button, screen);
         ASSERT_EQ(simplewidget_button_delete(button), 0);
     }},
    {"ButtonWithOversizedLabel",
     [](const Files &, simplewidget_screen *screen) {
         simplewidget_button *button = nullptr;
         // The label, at text size 40, is far larger than the 8 x 8 button. The button is also
         // hidden while still pressed, with no release in between.
         ASSERT_EQ(simplewidget_button_create(5, 5, 8, 8, 10, 20, 30, 40, 2, "Far too long", &button), 0);
         simplewidget_button_show(button, screen);
         simplewidget_button_press(button, screen);
         simplewidget_button_hide(button, screen);
         ASSERT_EQ(simplewidget_button_delete(button), 0);
     }},
    {"TextLabel",
     [](const Files &, simplewidget_screen *screen) {
         simplewidget_text *label = nullptr;
         // The last byte, E9, would start a three-byte sequence in UTF-8, but the string ends
         // there, so the renderer meets malformed text.
         ASSERT_EQ(simplewidget_text_create(4, 60, 14, "Velquist \xe9", &label), 0);
         simplewidget_text_show(label, screen);
         ASSERT_EQ(simplewidget_text_delete(label), 0);
     }},
    {"ColouredTextAndButton",
     [](const Files &, simplewidget_screen *screen) {
         simplewidget_text *label = nullptr;
         // The literal is split because a hex escape takes as many hex digits as follow: without
         // the break, the letter e would be read as part of \x9F.
         ASSERT_EQ(simplewidget_text_create(4, 60, 14, "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5", &label), 0);
         simplewidget_text_show_color(label, screen, 200, 100, 0);
         ASSERT_EQ(simplewidget_text_delete(label), 0);
         simplewidget_button *button = nullptr;
         ASSERT_EQ(simplewidget_button_create(10, 10, 100, 40, 100, 150, 200, 12, 3, "OK", &button), 0);
         // The button is deleted while shown and pressed, without a hide or release first.
         simplewidget_button_show_color(button, screen, 0, 0, 0);
         simplewidget_button_press_color(button, screen, 9, 9, 9);
         ASSERT_EQ(simplewidget_button_delete(button), 0);
     }},
    {"FontObject",
     [](const Files &, simplewidget_screen *screen) {
         simplewidget_font *font = nullptr;
         // The path is relative, so the test must run from the directory that holds data/.
         ASSERT_EQ(simplewidget_font_open("data/fonts/decker.ttf", &font), 0);
         simplewidget_font_metrics metrics;
         simplewidget_font_metrics_at(font, 18, &metrics);
         int32_t w = 0, h = 0;
         simplewidget_font_text_size(font, "Hag \xE2\x82\xAC", 18, &w, &h);
         simplewidget_font_draw(font, "Hag \xE2\x82\xAC", 5, 40, 18, 255, 0, 0, screen);
         ASSERT_EQ(simplewidget_font_close(font), 0);
     }},
    {"FontMissingFile",
     [](const Files &f, simplewidget_screen *) {
         simplewidget_font *font = nullptr;
         ASSERT_EQ(simplewidget_font_open(f.missing.c_str(), &font), -1);
     }},
    {"FontRecordAllocationFails",
     [](const Files &, simplewidget_screen *) {
         simplewidget_font *font = nullptr;
         // The failure setting outlives this call, so it is set back to 0 below; otherwise it
         // could reach into later cycles. The check between is an EXPECT for that reason: a
         // failing ASSERT would return from the lambda before the reset.
         sw::fail_alloc_after(1);
         EXPECT_EQ(simplewidget_font_open("data/fonts/decker.ttf", &font), -1);
         sw::fail_alloc_after(0);
     }},
    {"PngAlphaDecoded", [](const Files &f, simplewidget_screen *screen) { png_alpha_cycle(f.png, screen); }},
    {"PngAlphaInterlaced", [](const Files &f, simplewidget_screen *screen) { png_alpha_cycle(f.interlaced_png, screen); }},
    {"PngAlphaTruncated", [](const Files &f, simplewidget_screen *screen) { png_alpha_cycle(f.truncated_png, screen); }},
    {"PngAlphaPixelAllocationFails",
     [](const Files &f, simplewidget_screen *screen) {
         sw::fail_alloc_after(2);
         png_alpha_cycle(f.png, screen);
         sw::fail_alloc_after(0);
     }},
    {"PngDecoded", [](const Files &f, simplewidget_screen *screen) { png_cycle(f.png, screen); }},
    {"PngMissingFile", [](const Files &f, simplewidget_screen *screen) { png_cycle(f.missing, screen); }},
    {"PngNotAnImage", [](const Files &f, simplewidget_screen *screen) { png_cycle(f.not_an_image, screen); }},
    {"PngTruncated", [](const Files &f, simplewidget_screen *screen) { png_cycle(f.truncated_png, screen); }},
    {"PngRecordAllocationFails",
     [](const Files &f, simplewidget_screen *screen) {
         sw::fail_alloc_after(1);
         png_cycle(f.png, screen);
         sw::fail_alloc_after(0);
     }},
    {"PngPixelAllocationFails",
     [](const Files &f, simplewidget_screen *screen) {
         sw::fail_alloc_after(2);
         png_cycle(f.png, screen);
         sw::fail_alloc_after(0);
     }},
    {"PngInterlacedDecoded", [](const Files &f, simplewidget_screen *screen) { png_cycle(f.interlaced_png, screen); }},
    {"PngRowTableAllocationFails",
     [](const Files &f, simplewidget_screen *screen) {
         // The interlaced picture uses count 2 for its row table and 3 for its pixel block, where
         // the plain picture's pixel block is at 2. A new allocation earlier in the decoder would
         // shift these counts.
         sw::fail_alloc_after(2);
         png_cycle(f.interlaced_png, screen);
         sw::fail_alloc_after(0);
     }},
    {"PngInterlacedPixelAllocationFails",
     [](const Files &f, simplewidget_screen *screen) {
         sw::fail_alloc_after(3);
         png_cycle(f.interlaced_png, screen);
         sw::fail_alloc_after(0);
     }},
    {"JpegDecoded", [](const Files &f, simplewidget_screen *screen) { jpeg_cycle(f.jpeg, screen); }},
    {"JpegMissingFile", [](const Files &f, simplewidget_screen *screen) { jpeg_cycle(f.missing, screen); }},
    {"JpegNotAnImage", [](const Files &f, simplewidget_screen *screen) { jpeg_cycle(f.not_an_image, screen); }},
    {"JpegTruncated", [](const Files &f, simplewidget_screen *screen) { jpeg_cycle(f.truncated_jpeg, screen); }},
    {"JpegTablesOnly", [](const Files &f, simplewidget_screen *screen) { jpeg_cycle(f.tables_only_jpeg, screen); }},
    // Fatal after the pixel block was allocated and filled.
    {"JpegFailsAfterItsPixelBlock", [](const Files &f, simplewidget_screen *screen) { jpeg_cycle(f.failing_late_jpeg, screen); }},
    {"JpegTooManyScans", [](const Files &f, simplewidget_screen *screen) { jpeg_cycle(f.many_scans_jpeg, screen); }},
    {"JpegRecordAllocationFails",
     [](const Files &f, simplewidget_screen *screen) {
         sw::fail_alloc_after(1);
         jpeg_cycle(f.jpeg, screen);
         sw::fail_alloc_after(0);
     }},
    {"JpegPixelAllocationFails",
     [](const Files &f, simplewidget_screen *screen) {
         sw::fail_alloc_after(2);
         jpeg_cycle(f.jpeg, screen);
         sw::fail_alloc_after(0);
     }},
};

// GoogleTest finds this by argument lookup and prints the case's name instead of the raw bytes of
// the struct.
void PrintTo(const LeakCase &c, std::ostream *os) { *os << c.name; }

class LeakTest : public ::testing::TestWithParam<LeakCase> {};

TEST_P(LeakTest, ThousandCyclesLeaveTheHeapAsItWas)
{
    // Files and screen are built before the first heap reading and outlive the second, so their
    // own memory counts equally in both.
    const Files files;
    GuardedScreen screen(480, 272);
    testing::internal::CaptureStderr(); // the failure paths' messages
    // A few cycles first: the text renderer loads its face once, for good,
    // and FreeType sets up some of its caches on the next calls; a face
    // opened and closed in every cycle takes about ten cycles until the
    // allocator's per-thread caches of freed blocks (which the heap count
    // includes) hold as many of each size as they keep.
    for (int i = 0; i < 16; ++i)
        GetParam().cycle(files, screen.screen());
    // Taken after the warm-up, so blocks that are allocated once and kept belong to the baseline.
    const std::size_t before = heap_in_use();
    // An ASSERT inside a cycle returns from that lambda alone; the HasFatalFailure test is what
    // ends the loop, instead of repeating the same failure up to a thousand times.
    for (int i = 0; i < kCycles && !HasFatalFailure(); ++i)
        GetParam().cycle(files, screen.screen());
    // Read before the captured messages are fetched, since the string that holds them would itself
    // add to the heap.
    const std::size_t after = heap_in_use();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(after, before) << "bytes still allocated after " << kCycles << " cycles";
#if defined(__SANITIZE_ADDRESS__)
    // Finds blocks that no pointer reaches any more, where the count above notices any change in
    // size. The recoverable form reports through its return value and lets the remaining tests
    // run.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found unreachable blocks";
#endif
    // Several cycles draw partly outside the screen; this shows whether a write went past its
    // pixels.
    EXPECT_TRUE(screen.guard_intact());
}

INSTANTIATE_TEST_SUITE_P(Records, LeakTest, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
