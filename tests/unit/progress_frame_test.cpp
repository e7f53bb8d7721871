// Prepared frames on their own: what is written is read back pixel for
// pixel, packed where that pays and kept as it is otherwise, and a frame of
// either kind that is cut or has a bit flipped is refused.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "application/progress_frame.h"
#include "tests/support/fixtures.h"

namespace {

using progress::FrameKey;
using progress::FrameRead;
using progress::PictureStamp;

constexpr int kWidth = 480, kHeight = 272;
constexpr std::size_t kHeader = 104;

FrameKey board_key()
{
    FrameKey key;
    key.width = kWidth;
    key.height = kHeight;
    key.depth = 16;
    return key;
}

PictureStamp some_stamp()
{
    PictureStamp s;
    s.size = 7107;
    s.mtime_sec = 1700000000;
    s.inode = 42;
    return s;
}

// A gradient LZ4 packs well, and noise that it cannot pack.
std::vector<uint16_t> gradient()
{
    std::vector<uint16_t> p(std::size_t(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            p[std::size_t(y) * kWidth + x] = uint16_t((y / 8) << 11 | (x / 16));
    return p;
}

std::vector<uint16_t> noise()
{
    std::vector<uint16_t> p(std::size_t(kWidth) * kHeight);
    std::mt19937 random(7);
    for (uint16_t &v : p)
        v = uint16_t(random());
    return p;
}

class Frame : public ::testing::Test {
protected:
    void write(const std::vector<uint16_t> &pixels)
    {
        std::string why;
        int error = 0;
        ASSERT_TRUE(progress::write_frame(path_, board_key(), some_stamp(), pixels, false, &why, &error))
            << why;
    }
    FrameRead read(std::vector<uint16_t> *pixels, std::string *why)
    {
        return progress::read_frame(path_, board_key(), some_stamp(), pixels, why);
    }
    fixtures::TempDir dir_;
    std::string path_ = dir_.file("picture.png.frame");
};

TEST_F(Frame, PackedWhereThatPaysStoredOtherwiseReadBackWhole)
{
    const struct {
        const char *name;
        std::vector<uint16_t> pixels;
        bool stored;
    } cases[] = {{"gradient", gradient(), false}, {"noise", noise(), true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write(c.pixels);
        const std::size_t raw = c.pixels.size() * 2, bytes = fixtures::read_file(path_).size();
        if (c.stored)
            EXPECT_EQ(bytes, kHeader + raw);
        else
            EXPECT_LT(bytes, kHeader + raw / 4);
        std::vector<uint16_t> back;
        std::string why;
        ASSERT_EQ(read(&back, &why), FrameRead::Loaded) << why;
        EXPECT_TRUE(back == c.pixels);
    }
}

TEST_F(Frame, ACutOrFlippedFrameOfEitherKindIsRefused)
{
    const std::vector<std::pair<const char *, std::function<void(std::string *)>>> damages = {
        {"cut", [](std::string *b) { b->resize(b->size() - 2); }},
        {"grown", [](std::string *b) { b->append(2, '\0'); }},
        {"a bit flipped in the pixels", [](std::string *b) { (*b)[b->size() / 2] ^= 0x04; }},
        {"a bit flipped in the last pixel", [](std::string *b) { (*b)[b->size() - 1] ^= 0x80; }},
        {"another method", [](std::string *b) { (*b)[100] ^= 0x02; }},
        {"the method flipped", [](std::string *b) { (*b)[100] ^= 0x01; }},
    };
    for (const auto &pixels : {gradient(), noise()})
        for (const auto &d : damages) {
            SCOPED_TRACE(d.first);
            write(pixels);
            std::string bytes = fixtures::read_file(path_);
            d.second(&bytes);
            fixtures::write_file(path_, bytes);
            std::vector<uint16_t> back = {1, 2, 3};
            std::string why;
            EXPECT_EQ(read(&back, &why), FrameRead::Rejected);
            EXPECT_EQ(why, "is damaged");
            EXPECT_EQ(back, (std::vector<uint16_t>{1, 2, 3})) << "the pixels were changed";
        }
}

} // namespace

// A frame the file system takes only in part (here a file size limit of
// 64 KB): nothing is left at the frame's place, and the line and the error
// number say why, from the write that failed.
TEST_F(Frame, AWriteCutShortSaysWhyAndLeavesNoFrame)
{
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 65536;
    void (*was)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string why;
    int error = 0;
    const bool written = progress::write_frame(path_, board_key(), some_stamp(), noise(), false, &why, &error);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, was);
    EXPECT_FALSE(written);
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(why, "cannot write the frame " + path_ + " (" + std::strerror(EFBIG) + ")");
    EXPECT_FALSE(std::filesystem::exists(path_));
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path())) << "no temporary file left";
}
