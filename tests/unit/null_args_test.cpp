// Null out-parameters, texts and paths given to the create functions: each
// call returns -1, prints nothing and leaves the caller's place as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "tests/support/fixtures.h"
#include "toolkit/simplewidget.h"

namespace {

// What a create call's place held before the call; no call may change it.
void *const kPlace = reinterpret_cast<void *>(0x5a5a5a5a);

struct NullCase {
    const char *name;
    // Runs the call with `place` as its out-parameter (or a null one).
    std::function<int(void **place)> call;
};

void PrintTo(const NullCase &c, std::ostream *os) { *os << c.name; }

class NullArgumentTest : public ::testing::TestWithParam<NullCase> {};

TEST_P(NullArgumentTest, ReturnsMinusOneAndLeavesEverythingAsItWas)
{
    void *place = kPlace;
    testing::internal::CaptureStderr();
    const int result = GetParam().call(&place);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(place, kPlace);
}

uint16_t pixels[16 * 16];
const std::string kPicture = "docs/splash.png"; // a PNG that decodes

template <typename Record> Record **as(void **place) { return reinterpret_cast<Record **>(place); }

INSTANTIATE_TEST_SUITE_P(
    Calls, NullArgumentTest,
    ::testing::Values(
        NullCase{"ScreenInitNullPlace",
                 [](void **) { return simplewidget_screen_init(pixels, 16, 16, nullptr); }},
        NullCase{"TextCreateNullText",
                 [](void **place) {
                     return simplewidget_text_create(1, 2, 12, nullptr, as<simplewidget_text>(place));
                 }},
        NullCase{"TextCreateNullPlace",
                 [](void **) { return simplewidget_text_create(1, 2, 12, "text", nullptr); }},
        NullCase{"ButtonCreateNullLabel",
                 [](void **place) {
                     return simplewidget_button_create(0, 0, 40, 20, 1, 2, 3, 12, 2, nullptr,
                                                       as<simplewidget_button>(place));
                 }},
        NullCase{"ButtonCreateNullPlace",
                 [](void **) {
                     return simplewidget_button_create(0, 0, 40, 20, 1, 2, 3, 12, 2, "OK", nullptr);
                 }},
        NullCase{"PngCreateNullPlace",
                 [](void **) { return simplewidget_png_create(kPicture.c_str(), nullptr); }},
        NullCase{"PngCreateNullPath",
                 [](void **place) { return simplewidget_png_create(nullptr, as<simplewidget_image>(place)); }},
        NullCase{"JpegCreateNullPlace",
                 [](void **) { return simplewidget_jpeg_create("any.jpg", nullptr); }},
        NullCase{"JpegCreateNullPath",
                 [](void **place) {
                     return simplewidget_jpeg_create(nullptr, as<simplewidget_image>(place));
                 }}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
