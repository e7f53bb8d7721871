// font: text measured and drawn in grey with FreeType, from one TrueType face
// that the first font_init call loads and that stays for the life of the
// process.
//
// Every glyph goes through the same step: FreeType loads it already moved to
// the pen (FT_Set_Transform with the pen as delta), renders it to 8-bit grey
// coverage unless it came as a bitmap, and the pen moves on by the glyph's
// advance, all in 26.6 fixed point.  Drawing ORs the coverage, scaled by an
// intensity, as an RGB565 grey into the screen.

#include "toolkit/font.h"

#include "toolkit/internal.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// Module state: set up once by the first font_init call, never released.
int initialized = 0;
FT_Library library = nullptr;
FT_Face face = nullptr;
FT_Encoding encoding = FT_ENCODING_UNICODE;
// An 8-bit level cut to a 5-bit and to a 6-bit colour field.  They stay all
// zero until an initialisation gets through every step.
unsigned char _8to5bit[256];
unsigned char _8to6bit[256];

// Screen resolution given to FreeType: s points make s * 100 / 72 pixels.
constexpr FT_UInt kDpi = 100;

// Pen coordinates are kept in 64 bits and handed to FreeType within this
// bound (in 1/64 pixel, about 16 million pixels).  FreeType refuses to render
// a glyph lying more than 32767 pixels from the origin, so the bound changes
// no outcome; it keeps the translation and FreeType's sums with it inside a
// 32-bit FT_Pos on 32-bit targets.
constexpr std::int64_t kPenLimit = std::int64_t(1) << 30;

struct Pen {
    std::int64_t x; // 26.6, FreeType's coordinates (y upwards)
    std::int64_t y;
};

// Sets the face's character size; false, with the message written, when
// FreeType refuses it (beyond about 47000 points its pixels per em no longer
// fit), since the face would otherwise keep the size it had before and the
// text would come out at that size.  Without a face there is nothing to
// size: the glyph steps report that, as they always have.
bool set_char_size(int32_t size)
{
    // size * 64 in 64 bits, then kept within FT_F26Dot6 (a 32-bit long on
    // some targets); FreeType itself rejects sizes that large.
    const std::int64_t points = std::int64_t(size) * 64;
    const FT_F26Dot6 char_size = FT_F26Dot6(std::clamp<std::int64_t>(
        points, std::numeric_limits<FT_F26Dot6>::min(),
        std::numeric_limits<FT_F26Dot6>::max()));
    if (face == nullptr)
        return true;
    if (FT_Set_Char_Size(face, char_size, char_size, kDpi, kDpi) != 0) {
        std::fprintf(stderr, "Font Error: Failed to set font size %d\n", int(size));
        return false;
    }
    return true;
}

// Whether a scalable glyph loaded moved by fraction may reach the screen once
// moved by the whole pixels: its outline's control box, a pixel wider on
// every side than the bitmap that rendering would make, against the screen.
bool may_reach(const FT_GlyphSlot slot, const FT_Vector &delta, const simplewidget_screen *screen)
{
    FT_BBox box;
    FT_Outline_Get_CBox(&slot->outline, &box);
    const std::int64_t left = (std::int64_t(box.xMin) >> 6) + (delta.x >> 6) - 1;
    const std::int64_t right = ((std::int64_t(box.xMax) + 63) >> 6) + (delta.x >> 6) + 1;
    const std::int64_t top = ((std::int64_t(box.yMax) + 63) >> 6) + (delta.y >> 6) + 1;
    const std::int64_t bottom = (std::int64_t(box.yMin) >> 6) + (delta.y >> 6) - 1;
    return !sw::clip_rect(screen, left, std::int64_t(screen->height) - top, right - left,
                          top - bottom)
                .empty();
}

// Loads the glyph of character code c moved to the pen, renders it to grey
// coverage unless it is a bitmap already, and advances the pen.  Returns the
// glyph slot holding the glyph's bitmap, or null (with the message written)
// when the glyph failed, which ends the text.  Given the screen it is drawn
// on, a scalable glyph wholly off that screen is not rendered: its bitmap is
// left empty, and nothing is drawn or reported for it.
FT_GlyphSlot glyph_step(unsigned char c, Pen &pen, const simplewidget_screen *screen = nullptr)
{
    FT_Vector delta;
    delta.x = FT_Pos(std::clamp(pen.x, -kPenLimit, kPenLimit));
    delta.y = FT_Pos(std::clamp(pen.y, -kPenLimit, kPenLimit));
    // FreeType renders no glyph lying more than 32767 pixels from its origin,
    // so the glyph is loaded moved by the pen's fraction of a pixel only, and
    // its bitmap then moved by the pen's whole pixels.  A shift by whole
    // pixels changes no coverage value, so the pixels are those of loading it
    // at the pen, and text far off the screen renders (and is clipped away)
    // like any other instead of failing.
    FT_Vector fraction;
    fraction.x = delta.x & 63;
    fraction.y = delta.y & 63;
    FT_Set_Transform(face, nullptr, &fraction);

    const FT_UInt index = FT_Get_Char_Index(face, FT_ULong(c));
    if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) != 0) {
        std::fprintf(stderr, "Font Error: Failed to load glyph for character %c\n", c);
        return nullptr;
    }
    FT_GlyphSlot slot = face->glyph;
    // FreeType applies the transform to scalable glyphs only: a glyph from an
    // embedded strike arrives at the origin and is moved by the whole pixels
    // alone, as a rendered one is.
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE && screen != nullptr &&
        !may_reach(slot, delta, screen)) {
        slot->bitmap.width = 0;
        slot->bitmap.rows = 0;
    } else if (slot->format != FT_GLYPH_FORMAT_BITMAP &&
               FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) {
        std::fprintf(stderr, "Font Error: Failed to render glyph for character %c\n", c);
        return nullptr;
    }
    slot->bitmap_left += FT_Int(delta.x >> 6);
    slot->bitmap_top += FT_Int(delta.y >> 6);
    pen.x += slot->advance.x;
    pen.y += slot->advance.y;
    return slot;
}

// Coverage 0 to 255 of pixel i of a bitmap row, one reader per pixel mode.
// Modes with fewer bits per pixel are widened so that full coverage is 255:
// one-bit pixels become 0 or 255.
struct GreyPixels {
    static constexpr std::int64_t kPerByte = 1;
    static unsigned at(const unsigned char *row, std::int64_t i) { return row[i]; }
};
struct MonoPixels {
    static constexpr std::int64_t kPerByte = 8;
    static unsigned at(const unsigned char *row, std::int64_t i)
    {
        return (row[i >> 3] >> (7 - (i & 7))) & 1 ? 255 : 0;
    }
};
struct Grey2Pixels {
    static constexpr std::int64_t kPerByte = 4;
    static unsigned at(const unsigned char *row, std::int64_t i)
    {
        return ((row[i >> 2] >> (6 - 2 * (i & 3))) & 3) * 85;
    }
};
struct Grey4Pixels {
    static constexpr std::int64_t kPerByte = 2;
    static unsigned at(const unsigned char *row, std::int64_t i)
    {
        return ((row[i >> 1] >> (4 - 4 * (i & 1))) & 15) * 17;
    }
};

// ORs the slot's bitmap into the screen, its top-left pixel at column
// bitmap_left and row Hs - bitmap_top.  Only the part on the screen is
// visited, and no byte outside rows * |pitch| of the buffer is read.
template <typename Pixels>
void draw_bitmap(const FT_GlyphSlot slot, int32_t intensity, simplewidget_screen *screen)
{
    const FT_Bitmap &bitmap = slot->bitmap;
    if (bitmap.buffer == nullptr)
        return;
    const std::int64_t rows = bitmap.rows;
    const std::int64_t stride = bitmap.pitch < 0 ? -std::int64_t(bitmap.pitch) : bitmap.pitch;
    // A row holds stride bytes; pixels past them are not read.
    const std::int64_t columns = std::min<std::int64_t>(bitmap.width, stride * Pixels::kPerByte);

    const std::int64_t ws = screen->width;
    const std::int64_t left = slot->bitmap_left;
    const std::int64_t top = std::int64_t(screen->height) - slot->bitmap_top;
    const sw::Rect on_screen = sw::clip_rect(screen, left, top, columns, rows);
    if (on_screen.empty())
        return;

    for (std::int64_t j = on_screen.y - top; j < on_screen.bottom() - top; ++j) {
        // A positive pitch runs down from the buffer's start; a negative one
        // means rows are stored bottom-up, so the top row is the last.
        const unsigned char *row =
            bitmap.buffer + (bitmap.pitch >= 0 ? j : rows - 1 - j) * stride;
        uint16_t *out = screen->pixels + std::size_t((top + j) * ws);
        for (std::int64_t i = on_screen.x - left; i < on_screen.right() - left; ++i) {
            const std::int64_t level = std::int64_t(Pixels::at(row, i)) * intensity / 255;
            const auto k = static_cast<unsigned char>(level); // its low 8 bits
            const auto grey = uint16_t(_8to5bit[k] | (_8to6bit[k] << 5) | (_8to5bit[k] << 11));
            uint16_t &pixel = out[left + i];
            pixel = uint16_t(pixel | grey);
        }
    }
}

void draw_glyph(const FT_GlyphSlot slot, int32_t intensity, simplewidget_screen *screen)
{
    switch (slot->bitmap.pixel_mode) {
    case FT_PIXEL_MODE_GRAY:
        draw_bitmap<GreyPixels>(slot, intensity, screen);
        break;
    case FT_PIXEL_MODE_MONO:
        draw_bitmap<MonoPixels>(slot, intensity, screen);
        break;
    case FT_PIXEL_MODE_GRAY2:
        draw_bitmap<Grey2Pixels>(slot, intensity, screen);
        break;
    case FT_PIXEL_MODE_GRAY4:
        draw_bitmap<Grey4Pixels>(slot, intensity, screen);
        break;
    default:
        // Colour and sub-pixel bitmaps do not come from a default load and
        // normal rendering; they are not drawn.
        break;
    }
}

// The toolkit's own font, looked for relative to the working directory, and
// the copy installed with the library, opened when the first is not there.
#ifdef SIMPLEWIDGET_INSTALLED_FONT
constexpr char kFontPath[] = "data/fonts/decker.ttf";
constexpr char kInstalledFontPath[] = SIMPLEWIDGET_INSTALLED_FONT;
#endif

// Face 0 of the font file into `face`.  When the file is the toolkit's own
// font and cannot be opened where it was asked for, the installed copy is
// tried; a file that opens but is no font is not passed over.
bool open_face(const char *path)
{
    const FT_Error error = FT_New_Face(library, path, 0, &face);
    if (error == 0)
        return true;
#ifdef SIMPLEWIDGET_INSTALLED_FONT
    if (error == FT_Err_Cannot_Open_Resource && std::strcmp(path, kFontPath) == 0)
        return FT_New_Face(library, kInstalledFontPath, 0, &face) == 0;
#endif
    return false;
}

} // namespace

extern "C" {

int font_init(const char *path)
{
    if (initialized != 0)
        return 0;
    initialized = 1;

    if (FT_Init_FreeType(&library) != 0) {
        std::fprintf(stderr, "Font Error: Failed to intialize freetype library\n");
        return -1;
    }
    if (!open_face(path)) {
        face = nullptr;
        std::fprintf(stderr, "Font Error: Failed to load font %s\n", path);
        return -1;
    }
    if (FT_Select_Charmap(face, encoding) != 0) {
        std::fprintf(stderr, "Font Error: Invalid charmap [%d]\n", int(encoding));
        return -1;
    }
    for (int i = 0; i < 256; ++i) {
        _8to5bit[i] = static_cast<unsigned char>(i / 8);
        _8to6bit[i] = static_cast<unsigned char>(i / 4);
    }
    return 0;
}

int font_string_size(const char *text, int32_t size, int32_t *width, int32_t *height)
{
    if (!set_char_size(size)) {
        // Nothing measured: no size is at hand to measure at.
        *width = 0;
        *height = 0;
        return 0;
    }
    Pen pen{0, 0};
    std::int64_t sum = 0;
    int32_t tallest = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        const FT_GlyphSlot slot = glyph_step(static_cast<unsigned char>(*p), pen);
        if (slot == nullptr)
            break;
        sum += std::int64_t(slot->bitmap.width) + 1;
        const auto rows = int32_t(std::min<unsigned>(slot->bitmap.rows, INT32_MAX));
        if (rows > tallest)
            tallest = rows;
    }
    *width = int32_t(std::min<std::int64_t>(sum, INT32_MAX));
    *height = tallest;
    return 0;
}

int font_render(const char *text, int32_t x, int32_t y, int32_t intensity, int32_t size,
                simplewidget_screen *screen)
{
    if (!set_char_size(size))
        return 0; // nothing drawn at a size other than the one asked for
    Pen pen{std::int64_t(x) * 64, (std::int64_t(screen->height) - y) * 64};
    for (const char *p = text; *p != '\0'; ++p) {
        const FT_GlyphSlot slot = glyph_step(static_cast<unsigned char>(*p), pen, screen);
        if (slot == nullptr)
            break;
        draw_glyph(slot, intensity, screen);
    }
    return 0;
}

} // extern "C"
