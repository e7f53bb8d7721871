// Helpers for the font tests: the fixture fonts made with fontTools, and
// measuring and drawing done with FreeType called directly, to compare the
// font module against.
#ifndef VELQUIST_TESTS_FONT_REFERENCE_H
#define VELQUIST_TESTS_FONT_REFERENCE_H

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fixtures.h"
#include "toolkit/simplewidget.h"

namespace font_reference {

// The font every program uses, relative to the top of the checkout.
inline const char *const kDeckerPath = "data/fonts/decker.ttf";

// Path of one of the fonts that tests/fonts/make_fixture_fonts.py writes at
// build time into VELQUIST_FIXTURE_FONTS (the build defines it).
inline std::string fixture_font(const std::string &name)
{
    const std::string path = std::string(VELQUIST_FIXTURE_FONTS) + "/" + name;
    if (!std::filesystem::exists(path))
        throw std::runtime_error("fixture font " + path + " missing (built by fixture_fonts)");
    return path;
}

// A FreeType library and face of their own, independent of the module's.
class Face {
public:
    explicit Face(const std::string &path, bool select_unicode = true)
    {
        if (FT_Init_FreeType(&library_) != 0)
            throw std::runtime_error("FT_Init_FreeType failed");
        if (FT_New_Face(library_, path.c_str(), 0, &face_) != 0)
            throw std::runtime_error("cannot open " + path);
        if (select_unicode && FT_Select_Charmap(face_, FT_ENCODING_UNICODE) != 0)
            throw std::runtime_error("no Unicode map in " + path);
    }
    ~Face() { FT_Done_FreeType(library_); }
    Face(const Face &) = delete;
    Face &operator=(const Face &) = delete;

    // Loads character c with the pen as translation and renders it; false
    // when FreeType fails.  Advances the pen.
    bool glyph(char32_t c, FT_Vector &pen)
    {
        FT_Set_Transform(face_, nullptr, &pen);
        if (FT_Load_Glyph(face_, FT_Get_Char_Index(face_, c), FT_LOAD_DEFAULT) != 0)
            return false;
        if (face_->glyph->format != FT_GLYPH_FORMAT_BITMAP &&
            FT_Render_Glyph(face_->glyph, FT_RENDER_MODE_NORMAL) != 0)
            return false;
        pen.x += face_->glyph->advance.x;
        pen.y += face_->glyph->advance.y;
        return true;
    }

    void set_size(int points) { FT_Set_Char_Size(face_, points * 64, points * 64, 100, 100); }
    FT_GlyphSlot slot() const { return face_->glyph; }
    FT_Face face() const { return face_; }

private:
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
};

struct Size {
    int32_t width;
    int32_t height;
    bool operator==(const Size &o) const { return width == o.width && height == o.height; }
};

// The characters of a string read one per byte (U+0000 to U+00FF).
inline std::u32string bytes(const std::string &text)
{
    std::u32string out;
    for (unsigned char c : text)
        out += char32_t(c);
    return out;
}

// Sum of bitmap.width + 1 per glyph and the tallest bitmap, up to the first
// glyph that fails.
inline Size measure(Face &face, const std::u32string &text, int points)
{
    face.set_size(points);
    FT_Vector pen{0, 0};
    Size size{0, 0};
    for (char32_t c : text) {
        if (!face.glyph(c, pen))
            break;
        size.width += int32_t(face.slot()->bitmap.width) + 1;
        size.height = std::max(size.height, int32_t(face.slot()->bitmap.rows));
    }
    return size;
}
inline Size measure(Face &face, const std::string &text, int points)
{
    return measure(face, bytes(text), points);
}

// Coverage of pixel (i, j) of the slot's bitmap, rows counted from the top.
inline unsigned coverage(const FT_Bitmap &b, unsigned i, unsigned j)
{
    const long stride = b.pitch < 0 ? -long(b.pitch) : long(b.pitch);
    const unsigned char *row = b.buffer + (b.pitch < 0 ? (b.rows - 1 - j) : j) * stride;
    if (b.pixel_mode == FT_PIXEL_MODE_MONO)
        return (row[i / 8] & (0x80 >> (i % 8))) ? 255 : 0;
    return row[i];
}

// Calls ink(index, coverage) for every on-screen pixel of every glyph of
// text drawn with its pen at x and its baseline on row y of a w x h screen,
// index being row * w + column.
template <typename Ink>
void each_pixel(Face &face, const std::u32string &text, int64_t x, int64_t y, int points, int w,
                int h, Ink ink)
{
    face.set_size(points);
    // The pen in 64 bits: FT_Pos is a 32-bit long on 32-bit targets, where
    // x * 64 of an extreme x would wrap round onto the screen.  FreeType gets
    // it within 2^30 (16 million pixels), off any screen in either case.
    int64_t pen_x = x * 64, pen_y = (h - y) * 64;
    constexpr int64_t limit = int64_t(1) << 30;
    for (char32_t c : text) {
        FT_Vector pen{FT_Pos(std::clamp(pen_x, -limit, limit)),
                      FT_Pos(std::clamp(pen_y, -limit, limit))};
        const FT_Vector start = pen;
        if (!face.glyph(c, pen))
            break;
        pen_x += pen.x - start.x;
        pen_y += pen.y - start.y;
        const FT_GlyphSlot slot = face.slot();
        for (unsigned i = 0; i < slot->bitmap.width; ++i)
            for (unsigned j = 0; j < slot->bitmap.rows; ++j) {
                const int64_t column = int64_t(slot->bitmap_left) + i;
                const int64_t row = int64_t(h) - slot->bitmap_top + j;
                if (column < 0 || column >= w || row < 0 || row >= h)
                    continue;
                ink(std::size_t(row * w + column), coverage(slot->bitmap, i, j));
            }
    }
}

// The screen pixels expected after drawing text in grey over `pixels`
// (w x h).
inline std::vector<uint16_t> draw(Face &face, const std::u32string &text, int64_t x, int64_t y,
                                  int64_t intensity, int points, int w, int h,
                                  std::vector<uint16_t> pixels)
{
    each_pixel(face, text, x, y, points, w, h, [&](std::size_t index, unsigned cover) {
        const int64_t level = cover * intensity / 255;
        const unsigned k = unsigned(level) & 0xFF;
        pixels[index] |= fixtures::rgb565(k, k, k);
    });
    return pixels;
}
inline std::vector<uint16_t> draw(Face &face, const std::string &text, int64_t x, int64_t y,
                                  int64_t intensity, int points, int w, int h,
                                  std::vector<uint16_t> pixels)
{
    return draw(face, bytes(text), x, y, intensity, points, w, h, std::move(pixels));
}

} // namespace font_reference

#endif
