// The decoders' row packing: every length and every placement of source and
// output gives rgb565 of each triple, bit for bit, and writes nothing past
// the row.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <vector>

#include "toolkit/internal.h"

namespace {

TEST(RowPackingTest, EqualsTheRuleForEveryLengthAndAlignment)
{
    std::vector<uint8_t> source(3 * 64 + 8);
    uint32_t state = 12345;
    for (uint8_t &byte : source) {
        state = state * 1664525u + 1013904223u;
        byte = uint8_t(state >> 24);
    }
    // Word-aligned storage, then every offset into it.
    alignas(4) uint8_t in_store[3 * 64 + 8];
    alignas(4) uint16_t out_store[72];
    for (std::size_t source_offset = 0; source_offset < 4; ++source_offset)
        for (std::size_t out_offset = 0; out_offset < 2; ++out_offset)
            for (std::size_t count = 0; count <= 64; ++count) {
                uint8_t *in = in_store + source_offset;
                std::copy(source.begin(), source.begin() + 3 * count, in);
                uint16_t *out = out_store + out_offset;
                std::fill(std::begin(out_store), std::end(out_store), uint16_t(0xA5A5));
                sw::rgb565_row(in, count, out);
                for (std::size_t i = 0; i < count; ++i)
                    ASSERT_EQ(out[i], sw::rgb565(in[3 * i], in[3 * i + 1], in[3 * i + 2]))
                        << "pixel " << i << " of " << count << ", offsets " << source_offset
                        << "/" << out_offset;
                for (uint16_t *p = out + count; p < std::end(out_store); ++p)
                    ASSERT_EQ(*p, 0xA5A5) << "written past " << count << " pixels";
                if (out_offset == 1) {
                    ASSERT_EQ(out_store[0], 0xA5A5) << "written before the row";
                }
            }
}

// Every channel value reaches its field: all 256 levels in each position of
// the four pixels that share three words.
TEST(RowPackingTest, EveryLevelInEveryPosition)
{
    alignas(4) uint8_t in[24];
    alignas(4) uint16_t out[8];
    for (int level = 0; level < 256; ++level)
        for (int position = 0; position < 24; ++position) {
            for (int i = 0; i < 24; ++i)
                in[i] = uint8_t(i == position ? level : 255 - level);
            sw::rgb565_row(in, 8, out);
            for (int i = 0; i < 8; ++i)
                ASSERT_EQ(out[i], sw::rgb565(in[3 * i], in[3 * i + 1], in[3 * i + 2]))
                    << "level " << level << " at byte " << position;
        }
}

// Flat areas: eight pixels whose second four repeat the first four, and
// every way of differing from that in one byte.
TEST(RowPackingTest, RepeatedAndNearlyRepeatedPixels)
{
    alignas(4) uint8_t in[48];
    alignas(4) uint16_t out[16];
    uint32_t state = 99;
    for (int round = 0; round < 256; ++round)
        for (int changed = -1; changed < 24; ++changed) {
            for (int i = 0; i < 12; ++i) {
                state = state * 1664525u + 1013904223u;
                in[i] = uint8_t(state >> 24);
            }
            for (int i = 12; i < 48; ++i)
                in[i] = in[i % 12];
            if (changed >= 0)
                in[12 + changed] = uint8_t(in[12 + changed] ^ (1u << (round % 8)));
            sw::rgb565_row(in, 16, out);
            for (int i = 0; i < 16; ++i)
                ASSERT_EQ(out[i], sw::rgb565(in[3 * i], in[3 * i + 1], in[3 * i + 2]))
                    << "pixel " << i << ", byte " << changed << " changed";
        }
}

} // namespace
