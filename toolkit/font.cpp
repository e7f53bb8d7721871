// font: text measured and drawn with FreeType.
//
// Faces are font objects (simplewidget_font): any number of them opened by
// simplewidget_font_open, and the toolkit's default face, which the first
// font_init call loads and which stays for the life of the process.  All of
// them share one FreeType library.
//
// Text is read by one rule (sw::TextReader): a string that is valid UTF-8 is
// a sequence of code points; any other string is one character per byte,
// byte value b standing for U+00b0..U+00FF as in Latin-1, so that ASCII and
// Latin-1 callers draw what they always drew.
//
// Every glyph goes through the same step: FreeType loads it already moved to
// the pen (FT_Set_Transform with the pen as delta), renders it to 8-bit grey
// coverage unless it came as a bitmap, and the pen moves on by the glyph's
// advance, all in 26.6 fixed point.  Drawing either ORs the coverage, scaled
// by an intensity, as an RGB565 grey into the screen (font_render), or
// blends a colour over the screen by the coverage (simplewidget_font_draw,
// sw::blend_channel).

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
#include <cstdlib>

// A face and what has been reported about it.
struct simplewidget_font {
    FT_Face face;
    bool unicode; // its Unicode character map is selected
    bool shared;  // the toolkit's default face: close leaves it open
    // Glyph failures already reported, kind << 32 | code point, in order:
    // each is reported once, however many texts meet it.  Kept in a block
    // of the C library's allocator (nothing here throws).
    std::uint64_t *reported;
    std::size_t reported_count;
    std::size_t reported_room;
};

namespace sw {

std::size_t utf8_sequence(const unsigned char *p, std::size_t left, char32_t *code_point)
{
    if (left == 0)
        return 0;
    const unsigned lead = p[0];
    if (lead < 0x80) {
        *code_point = lead;
        return 1;
    }
    std::size_t length;
    char32_t value;
    char32_t least; // the smallest code point of that length: shorter forms are overlong
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        least = 0x10000;
    } else {
        return 0; // a continuation byte, an overlong two-byte lead, or beyond U+10FFFF
    }
    if (left < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        value = value << 6 | (p[i] & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *code_point = value;
    return length;
}

bool utf8_valid(const char *text, std::size_t length)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    char32_t code_point;
    while (length > 0) {
        const std::size_t n = utf8_sequence(p, length, &code_point);
        if (n == 0)
            return false;
        p += n;
        length -= n;
    }
    return true;
}

std::size_t text_cut(const char *text, std::size_t limit)
{
    const std::size_t length = std::strlen(text);
    if (length <= limit)
        return length;
    if (!utf8_valid(text, length))
        return limit;
    // Back to the start of the character that the limit falls in.
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return cut;
}

TextReader::TextReader(const char *text)
    : p_(reinterpret_cast<const unsigned char *>(text)), left_(std::strlen(text)),
      utf8_(utf8_valid(text, left_))
{
}

bool TextReader::next(char32_t *code_point)
{
    if (left_ == 0)
        return false;
    std::size_t n = 1;
    if (utf8_)
        n = utf8_sequence(p_, left_, code_point);
    else
        *code_point = *p_;
    p_ += n;
    left_ -= n;
    return true;
}

} // namespace sw

namespace {

// The FreeType library that every face shares, made by the first face.
FT_Library library = nullptr;
bool library_failed = false;

// The toolkit's default face: font_init loads it once.
int initialized = 0;
simplewidget_font default_font{nullptr, false, true, nullptr, 0, 0};
FT_Encoding encoding = FT_ENCODING_UNICODE;
// An 8-bit level cut to a 5-bit and to a 6-bit colour field.  They stay all
// zero until an initialisation of the default face gets through every step.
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

// The library, made on first use; its failure is reported once.
bool have_library()
{
    if (library != nullptr)
        return true;
    if (!library_failed && FT_Init_FreeType(&library) != 0) {
        library = nullptr;
        library_failed = true;
        std::fprintf(stderr, "Font Error: Failed to intialize freetype library\n");
    }
    return library != nullptr;
}

// Sets the face's character size; false, with the message written, when
// FreeType refuses it (beyond about 47000 points its pixels per em no longer
// fit), since the face would otherwise keep the size it had before and the
// text would come out at that size.  Without a face there is nothing to
// size.
bool set_char_size(FT_Face face, int32_t size)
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

// A character as a message shows it: the code point in UTF-8, or U+XXXX for
// a control character (which a log would take for binary data).
void describe(char32_t c, char (&out)[16])
{
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
        std::snprintf(out, sizeof out, "U+%04X", unsigned(c));
    } else if (c < 0x80) {
        out[0] = char(c);
        out[1] = '\0';
    } else if (c < 0x800) {
        out[0] = char(0xC0 | c >> 6);
        out[1] = char(0x80 | (c & 0x3F));
        out[2] = '\0';
    } else if (c < 0x10000) {
        out[0] = char(0xE0 | c >> 12);
        out[1] = char(0x80 | (c >> 6 & 0x3F));
        out[2] = char(0x80 | (c & 0x3F));
        out[3] = '\0';
    } else {
        out[0] = char(0xF0 | c >> 18);
        out[1] = char(0x80 | (c >> 12 & 0x3F));
        out[2] = char(0x80 | (c >> 6 & 0x3F));
        out[3] = char(0x80 | (c & 0x3F));
        out[4] = '\0';
    }
}

enum FailureKind { kLoadFailed, kRenderFailed };

// Notes a failure of the font; false when it was noted before.  When there
// is no room to note it, it counts as new (and is reported again later).
bool first_failure(simplewidget_font &font, std::uint64_t key)
{
    std::uint64_t *end = font.reported + font.reported_count;
    std::uint64_t *at = std::lower_bound(font.reported, end, key);
    if (at != end && *at == key)
        return false;
    if (font.reported_count == font.reported_room) {
        const std::size_t room = font.reported_room == 0 ? 8 : font.reported_room * 2;
        std::size_t bytes = 0;
        if (!sw::checked_size(room, sizeof(std::uint64_t), &bytes))
            return true;
        void *grown = std::realloc(font.reported, bytes);
        if (grown == nullptr)
            return true;
        at = static_cast<std::uint64_t *>(grown) + (at - font.reported);
        font.reported = static_cast<std::uint64_t *>(grown);
        font.reported_room = room;
        end = font.reported + font.reported_count;
    }
    std::memmove(at + 1, at, std::size_t(end - at) * sizeof(std::uint64_t));
    *at = key;
    ++font.reported_count;
    return true;
}

// One line per failure: a glyph that has failed before in this face is not
// reported again.
void report(simplewidget_font &font, FailureKind kind, char32_t c)
{
    if (!first_failure(font, std::uint64_t(kind) << 32 | c))
        return;
    char shown[16];
    describe(c, shown);
    std::fprintf(stderr, kind == kLoadFailed ? "Font Error: Failed to load glyph for character %s\n"
                                             : "Font Error: Failed to render glyph for character %s\n",
                 shown);
}

// Loads the glyph of code point c moved to the pen, renders it to grey
// coverage unless it is a bitmap already, and advances the pen.  Returns the
// glyph slot holding the glyph's bitmap, or null when the glyph failed (which
// ends the text) or the font has no face (whose failure was reported when it
// was opened).  A code point the face lacks is its missing-glyph box.  Given
// the screen it is drawn on, a scalable glyph wholly off that screen is not
// rendered: its bitmap is left empty, and nothing is drawn or reported for
// it.
FT_GlyphSlot glyph_step(simplewidget_font &font, char32_t c, Pen &pen,
                        const simplewidget_screen *screen = nullptr)
{
    FT_Face face = font.face;
    if (face == nullptr)
        return nullptr;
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
        report(font, kLoadFailed, c);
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
        report(font, kRenderFailed, c);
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

// Grey ORed into the screen: coverage times intensity / 255, its low 8 bits
// as an RGB565 grey.
struct OrGrey {
    int32_t intensity;
    void operator()(simplewidget_screen *screen, std::int64_t column, std::int64_t row,
                    unsigned coverage) const
    {
        const std::int64_t level = std::int64_t(coverage) * intensity / 255;
        const auto k = static_cast<unsigned char>(level); // its low 8 bits
        if (screen->format == SIMPLEWIDGET_FORMAT_XRGB8888) {
            // k in each 8-bit channel: packed to RGB565 this is the grey
            // below, ORed into the packed pixel.  The grey tables stay all
            // zero until font_init gets through, and nothing is drawn then
            // on either format.
            *sw::pixel32(screen, column, row) |= _8to6bit[255] != 0 ? k * 0x010101u : 0;
            return;
        }
        const auto grey = uint16_t(_8to5bit[k] | (_8to6bit[k] << 5) | (_8to5bit[k] << 11));
        uint16_t *pixel = sw::pixel16(screen, column, row);
        *pixel = uint16_t(*pixel | grey);
    }
};

// A colour blended over the screen by the coverage.
struct BlendColour {
    unsigned red, green, blue; // 0 to 255
    void operator()(simplewidget_screen *screen, std::int64_t column, std::int64_t row,
                    unsigned coverage) const
    {
        if (coverage == 0)
            return;
        sw::blend_pixel(screen, column, row, red, green, blue, coverage);
    }
};

// Puts the slot's bitmap on the screen, its top-left pixel at column
// bitmap_left and row Hs - bitmap_top, through ink.  Only the part on the
// screen is visited, and no byte outside rows * |pitch| of the buffer is read.
template <typename Pixels, typename Ink>
void draw_bitmap(const FT_GlyphSlot slot, const Ink &ink, simplewidget_screen *screen)
{
    const FT_Bitmap &bitmap = slot->bitmap;
    if (bitmap.buffer == nullptr)
        return;
    const std::int64_t rows = bitmap.rows;
    const std::int64_t stride = bitmap.pitch < 0 ? -std::int64_t(bitmap.pitch) : bitmap.pitch;
    // A row holds stride bytes; pixels past them are not read.
    const std::int64_t columns = std::min<std::int64_t>(bitmap.width, stride * Pixels::kPerByte);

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
        for (std::int64_t i = on_screen.x - left; i < on_screen.right() - left; ++i)
            ink(screen, left + i, top + j, Pixels::at(row, i));
    }
    sw::touched(screen, on_screen);
}

template <typename Ink>
void draw_glyph(const FT_GlyphSlot slot, const Ink &ink, simplewidget_screen *screen)
{
    switch (slot->bitmap.pixel_mode) {
    case FT_PIXEL_MODE_GRAY:
        draw_bitmap<GreyPixels>(slot, ink, screen);
        break;
    case FT_PIXEL_MODE_MONO:
        draw_bitmap<MonoPixels>(slot, ink, screen);
        break;
    case FT_PIXEL_MODE_GRAY2:
        draw_bitmap<Grey2Pixels>(slot, ink, screen);
        break;
    case FT_PIXEL_MODE_GRAY4:
        draw_bitmap<Grey4Pixels>(slot, ink, screen);
        break;
    default:
        // Colour and sub-pixel bitmaps do not come from a default load and
        // normal rendering; they are not drawn.
        break;
    }
}

// Sum of bitmap.width + 1 per glyph and the tallest bitmap, up to the first
// glyph that fails.
void measure(simplewidget_font &font, const char *text, int32_t size, int32_t *width,
             int32_t *height)
{
    *width = 0;
    *height = 0;
    if (!set_char_size(font.face, size))
        return; // nothing measured: no size is at hand to measure at
    Pen pen{0, 0};
    std::int64_t sum = 0;
    int32_t tallest = 0;
    sw::TextReader reader(text);
    for (char32_t c; reader.next(&c);) {
        const FT_GlyphSlot slot = glyph_step(font, c, pen);
        if (slot == nullptr)
            break;
        sum += std::int64_t(slot->bitmap.width) + 1;
        const auto rows = int32_t(std::min<unsigned>(slot->bitmap.rows, INT32_MAX));
        if (rows > tallest)
            tallest = rows;
    }
    *width = int32_t(std::min<std::int64_t>(sum, INT32_MAX));
    *height = tallest;
}

template <typename Ink>
void render(simplewidget_font &font, const char *text, int32_t x, int32_t y, int32_t size,
            const Ink &ink, simplewidget_screen *screen)
{
    if (!set_char_size(font.face, size))
        return; // nothing drawn at a size other than the one asked for
    Pen pen{std::int64_t(x) * 64, (std::int64_t(screen->height) - y) * 64};
    sw::TextReader reader(text);
    for (char32_t c; reader.next(&c);) {
        const FT_GlyphSlot slot = glyph_step(font, c, pen, screen);
        if (slot == nullptr)
            break;
        draw_glyph(slot, ink, screen);
    }
}

// The toolkit's own font, looked for relative to the working directory, and
// the copy installed with the library, opened when the first is not there.
using sw::kFontPath;
#ifdef SIMPLEWIDGET_INSTALLED_FONT
constexpr char kInstalledFontPath[] = SIMPLEWIDGET_INSTALLED_FONT;
#endif

// Face 0 of the font file.  When the file is the toolkit's own font and
// cannot be opened where it was asked for, the installed copy is tried; a
// file that opens but is no font is not passed over.
FT_Face open_face(const char *path)
{
    FT_Face face = nullptr;
    const FT_Error error = FT_New_Face(library, path, 0, &face);
    if (error == 0)
        return face;
#ifdef SIMPLEWIDGET_INSTALLED_FONT
    if (error == FT_Err_Cannot_Open_Resource && std::strcmp(path, kFontPath) == 0 &&
        FT_New_Face(library, kInstalledFontPath, 0, &face) == 0)
        return face;
#endif
    return nullptr;
}

// Selects the face's Unicode map; false, with the message written, when it
// has none.
bool select_unicode(FT_Face face)
{
    if (FT_Select_Charmap(face, encoding) != 0) {
        std::fprintf(stderr, "Font Error: Invalid charmap [%d]\n", int(encoding));
        return false;
    }
    return true;
}

} // namespace

extern "C" {

int font_init(const char *path)
{
    if (initialized != 0)
        return 0;
    initialized = 1;

    if (!have_library())
        return -1;
    default_font.face = open_face(path);
    if (default_font.face == nullptr) {
        std::fprintf(stderr, "Font Error: Failed to load font %s\n", path);
        return -1;
    }
    if (!select_unicode(default_font.face))
        return -1; // the face stays, without its Unicode map
    default_font.unicode = true;
    for (int i = 0; i < 256; ++i) {
        _8to5bit[i] = static_cast<unsigned char>(i / 8);
        _8to6bit[i] = static_cast<unsigned char>(i / 4);
    }
    return 0;
}

int font_string_size(const char *text, int32_t size, int32_t *width, int32_t *height)
{
    measure(default_font, text, size, width, height);
    return 0;
}

int font_render(const char *text, int32_t x, int32_t y, int32_t intensity, int32_t size,
                simplewidget_screen *screen)
{
    render(default_font, text, x, y, size, OrGrey{intensity}, screen);
    return 0;
}

int simplewidget_font_open(const char *path, simplewidget_font **font)
{
    if (path == nullptr || font == nullptr)
        return -1;
    if (!have_library())
        return -1;
    FT_Face face = open_face(path);
    if (face == nullptr) {
        std::fprintf(stderr, "Font Error: Failed to load font %s\n", path);
        return -1;
    }
    if (!select_unicode(face)) {
        FT_Done_Face(face);
        return -1;
    }
    auto *record = static_cast<simplewidget_font *>(sw::alloc(sizeof(simplewidget_font)));
    if (record == nullptr) {
        FT_Done_Face(face);
        std::fprintf(stderr, "Simplewidget Error: Failed to allocate memory for font\n");
        return -1;
    }
    *record = simplewidget_font{face, true, false, nullptr, 0, 0};
    *font = record;
    return 0;
}

int simplewidget_font_default(simplewidget_font **font)
{
    if (font == nullptr)
        return -1;
    font_init(kFontPath);
    if (default_font.face == nullptr || !default_font.unicode)
        return -1; // reported once, by the first font_init
    *font = &default_font;
    return 0;
}

int simplewidget_font_close(simplewidget_font *font)
{
    if (font == nullptr)
        return -1;
    if (font->shared)
        return 0;
    FT_Done_Face(font->face);
    std::free(font->reported);
    std::free(font);
    return 0;
}

int simplewidget_font_metrics_at(simplewidget_font *font, int32_t size,
                                 simplewidget_font_metrics *metrics)
{
    if (font == nullptr || metrics == nullptr || font->face == nullptr)
        return -1;
    if (!set_char_size(font->face, size))
        return -1;
    // FreeType's scaled metrics in 26.6, rounded up to whole pixels.
    const FT_Size_Metrics &m = font->face->size->metrics;
    auto pixels = [](std::int64_t v) {
        return int32_t(std::clamp<std::int64_t>((v + 63) >> 6, INT32_MIN, INT32_MAX));
    };
    metrics->ascent = pixels(m.ascender);
    metrics->descent = pixels(-std::int64_t(m.descender));
    metrics->line_height = pixels(m.height);
    return 0;
}

int simplewidget_font_text_size(simplewidget_font *font, const char *text, int32_t size,
                                int32_t *width, int32_t *height)
{
    if (font == nullptr || text == nullptr || width == nullptr || height == nullptr)
        return -1;
    measure(*font, text, size, width, height);
    return 0;
}

int simplewidget_font_draw(simplewidget_font *font, const char *text, int32_t x, int32_t y,
                           int32_t size, int32_t red, int32_t green, int32_t blue,
                           simplewidget_screen *screen)
{
    if (font == nullptr || text == nullptr || screen == nullptr)
        return -1;
    if (!font->unicode)
        return 0; // a face without its Unicode map draws nothing, as font_render
    render(*font, text, x, y, size,
           BlendColour{unsigned(red) & 0xFF, unsigned(green) & 0xFF, unsigned(blue) & 0xFF},
           screen);
    return 0;
}

} // extern "C"
