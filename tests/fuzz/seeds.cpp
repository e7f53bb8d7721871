// Writes the seed corpus of every fuzz harness into DIR/<harness>/: image
// files made by the tests' own fixture writers, and drawing and text streams
// in the byte layout that the harnesses read.  With --regressions, writes the
// inputs kept in tests/fuzz/regressions/ instead.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <tuple>
#include <utility>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <zlib.h>

#include "tests/support/fixtures.h"
#include "tests/support/jpeg_files.h"
#include "tests/support/png_writer.h"

namespace {

using Stream = std::vector<uint8_t>;

// The encodings of fuzz::Bytes (tests/fuzz/fuzz_support.h).
void coord(Stream &s, int32_t v)
{
    if (v >= -64 && v <= 191) {
        s.insert(s.end(), {0, uint8_t(v + 64)});
    } else if (v >= INT16_MIN && v <= INT16_MAX) {
        s.insert(s.end(), {160, uint8_t(uint16_t(v) >> 8), uint8_t(v)});
    } else {
        const uint32_t u = uint32_t(v);
        s.insert(s.end(), {240, uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)});
    }
}
void points(Stream &s, int32_t v) { s.insert(s.end(), {0, uint8_t(v + 4)}); }
void text(Stream &s, const std::string &t)
{
    s.push_back(uint8_t(t.size()));
    s.insert(s.end(), t.begin(), t.end());
}
// One drawing operation: x, y, w, h, r, g, b, then the operation's number.
Stream &op(Stream &s, int which, int32_t x, int32_t y, int32_t w, int32_t h,
           int32_t r = 200, int32_t g = 100, int32_t b = 50)
{
    for (int32_t v : {x, y, w, h, r, g, b})
        coord(s, v);
    s.push_back(uint8_t(which));
    return s;
}

class Corpus {
public:
    Corpus(const std::filesystem::path &root, const std::string &harness) : dir_(root / harness)
    {
        std::filesystem::create_directories(dir_);
    }
    std::string next() { return (dir_ / ("seed-" + std::to_string(count_++))).string(); }
    void add(const Stream &s) { fixtures::write_file(next(), std::string(s.begin(), s.end())); }

private:
    std::filesystem::path dir_;
    int count_ = 0;
};

std::vector<uint8_t> gradient(int width, int height, int channels)
{
    std::vector<uint8_t> out(std::size_t(width) * std::size_t(height) * std::size_t(channels));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = uint8_t(i * 37 + i / 7);
    return out;
}

// A PNG chunk: length, type, data, CRC over type and data.
std::string png_chunk(const char *type, const std::string &data)
{
    std::string chunk;
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk.push_back(char(uint8_t(data.size() >> shift)));
    chunk += type;
    chunk += data;
    const auto *bytes = reinterpret_cast<const Bytef *>(chunk.data() + 4);
    const uLong crc = crc32(0, bytes, uInt(chunk.size() - 4));
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk.push_back(char(uint8_t(crc >> shift)));
    return chunk;
}

std::string deflated(const std::string &text)
{
    std::vector<Bytef> out(compressBound(uLong(text.size())));
    uLongf size = uLongf(out.size());
    compress(out.data(), &size, reinterpret_cast<const Bytef *>(text.data()), uLong(text.size()));
    return std::string(out.begin(), out.begin() + long(size));
}

// The PNG file png with text chunks of every kind (plain, compressed and
// international, some inflating to far more than they take) after its IHDR
// and before its IEND.
std::string with_text_chunks(const std::string &png)
{
    const std::size_t after_ihdr = 8 + 4 + 4 + 13 + 4, iend = 12;
    std::string before, after;
    for (int i = 0; i < 48; ++i) {
        const std::string key = "Comment" + std::to_string(i);
        const std::string line = "line " + std::to_string(i);
        const std::string text = i % 5 == 0 ? std::string(20000, 'x') : line;
        std::string &where = i % 4 == 3 ? after : before;
        switch (i % 3) {
        case 0: where += png_chunk("tEXt", key + '\0' + line); break;
        case 1: where += png_chunk("zTXt", key + '\0' + '\0' + deflated(text)); break;
        default:
            where += png_chunk("iTXt", key + '\0' + char(1) + '\0' + "en" + '\0' + "Note" + '\0' +
                                           deflated(text));
        }
    }
    return png.substr(0, after_ihdr) + before + png.substr(after_ihdr, png.size() - after_ihdr - iend) +
           after + png.substr(png.size() - iend);
}

// A progressive JPEG (libjpeg's usual scan script), with Huffman or
// arithmetic coding.
std::string progressive_jpeg(int width, int height, int components, bool arithmetic)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors); // a failure ends the seed writer
    jpeg_create_compress(&cinfo);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 75, TRUE);
    jpeg_simple_progression(&cinfo);
    cinfo.arith_code = arithmetic ? TRUE : FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> samples = fixtures::photo_samples(width, height, components);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = samples.data() + std::size_t(cinfo.next_scanline) * std::size_t(width * components);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string out(reinterpret_cast<const char *>(buffer), size);
    std::free(buffer);
    return out;
}

void png_seeds(const std::filesystem::path &root)
{
    Corpus c(root, "png_fuzz");
    for (auto [w, h, interlaced] : {std::tuple{1, 1, false}, {2, 1, false}, {7, 5, true},
                                    {33, 3, false}, {3, 40, true}})
        fixtures::write_png_rgb(c.next(), w, h, gradient(w, h, 3), interlaced);
    // Every colour type at every bit depth it allows, plain and interlaced.
    const std::pair<int, std::vector<int>> types[] = {
        {0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
    for (const auto &[type, depths] : types) {
        for (int depth : depths) {
            for (bool interlaced : {false, true}) {
                fixtures::PngImage image;
                image.width = 9;
                image.height = 6;
                image.color_type = type;
                image.bit_depth = depth;
                image.interlaced = interlaced;
                const int channels = fixtures::png_channels(type);
                const unsigned top = type == 3 ? 1u << std::min(depth, 4) : 1u << depth;
                for (int i = 0; i < image.width * image.height * channels; ++i)
                    image.samples.push_back(uint16_t((unsigned(i) * 2654435761u >> 7) % top));
                if (type == 3) {
                    for (unsigned i = 0; i < top; ++i)
                        image.palette.push_back({uint8_t(i * 40), uint8_t(255 - i * 16), uint8_t(i * 7)});
                    if (interlaced)
                        image.palette_alpha = {0, 128, 255};
                }
                fixtures::write_png(c.next(), image);
            }
        }
    }
    const std::string plain = c.next();
    fixtures::write_png_rgb(plain, 12, 8, gradient(12, 8, 3), false);
    fixtures::write_file(c.next(), with_text_chunks(fixtures::read_file(plain)));
}

void jpeg_seeds(const std::filesystem::path &root)
{
    Corpus c(root, "jpeg_fuzz");
    using fixtures::JpegKind;
    for (JpegKind kind : {JpegKind::Grey, JpegKind::YCbCr, JpegKind::Rgb, JpegKind::Cmyk,
                          JpegKind::Unknown2}) {
        for (auto [w, h] : {std::pair{1, 1}, {17, 9}, {40, 24}}) {
            const int components = fixtures::jpeg_components(kind);
            fixtures::write_jpeg(c.next(), w, h, kind, fixtures::photo_samples(w, h, components),
                                 w == 17 ? 50 : 100);
        }
    }
    fixtures::write_jpeg_tables_only(c.next());
    for (auto [w, h, components, arithmetic] : {std::tuple{40, 24, 3, false}, {17, 9, 1, false},
                                                {24, 16, 3, true}})
        fixtures::write_file(c.next(), progressive_jpeg(w, h, components, arithmetic));
}

void draw_seeds(const std::filesystem::path &root)
{
    Corpus c(root, "draw_fuzz");
    {
        Stream s{60, 40};
        op(s, 0, 5, 5, 20, 10);          // rectangle
        op(s, 1, -3, 7, 70, 0);          // line through the left and right edges
        op(s, 2, 9, -2, 0, 50);          // vertical line through top and bottom
        op(s, 3, 1, 1, 20, 30);          // triangle, two more vertices follow
        coord(s, 40);
        coord(s, 2);
        op(s, 4, 0, 0, 10, 10);          // clear
        c.add(s);
    }
    {
        Stream s{120, 50};
        op(s, 5, 10, 10, 80, 30, 100, 150, 200); // button
        points(s, 12);
        coord(s, 3);
        text(s, "OK");
        s.push_back(0b11100100);         // show, press, release, hide
        op(s, 6, 4, 45, 0, 0);           // text label
        points(s, 10);
        text(s, "Velquist 480x272");
        c.add(s);
    }
    {
        Stream s{40, 255};               // 40 x 1110: rows past the span table
        op(s, 3, 1, 1000, 30, 1100);     // a triangle across row 1024
        coord(s, 5);
        coord(s, 1030);
        op(s, 5, 2, 1015, 30, 20, 10, 20, 30); // a button across row 1024
        points(s, 8);
        coord(s, 6);
        text(s, "Y");
        s.push_back(0b01);
        c.add(s);
    }
    {
        Stream s{30, 20};
        op(s, 7, -5, -5, 25, 15);        // image copies across the corners
        s.insert(s.end(), {12, 9});
        op(s, 5, 25, 15, 10, 10);        // a button past the bottom-right corner
        points(s, 8);
        coord(s, 4);
        text(s, "X");
        s.push_back(1);
        op(s, 0, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX);
        op(s, 3, INT32_MAX, 0, 0, INT32_MAX);
        coord(s, INT32_MIN);
        coord(s, 5);
        c.add(s);
    }
    {
        Stream s{33, 21};                // pictures and text left standing (the
        op(s, 7, 2, 3, 20, -4, 0x1863); // harness compares every screen layout)
        s.insert(s.end(), {12, 9});
        op(s, 6, -3, 15, 0, 0);          // text past the left edge
        points(s, 12);
        text(s, "Wg");
        c.add(s);
    }
}

void text_seeds(const std::filesystem::path &root)
{
    Corpus c(root, "text_fuzz");
    for (const char *t : {"A", "Hello, world", "gjpqy|", "\xe9\xe0\xff\x80 \x7f", ""}) {
        Stream s{120, 60, 0};
        points(s, 16);
        coord(s, 3);
        coord(s, 40);
        coord(s, 255);
        text(s, t);
        c.add(s);
    }
    Corpus strikes(root, "strike_fuzz");
    for (uint8_t kind : {0, 150}) { // the one-bit and the four-bit strike
        Stream s{100, 60, 0, kind};
        coord(s, 2);
        coord(s, 40);
        coord(s, 255);
        text(s, "ABAB A");
        strikes.add(s);
    }
    Stream edge{50, 20, 1};
    points(edge, 40);
    coord(edge, -10);
    coord(edge, 5);
    coord(edge, 128);
    text(edge, "Wide text past every edge");
    c.add(edge);
}

// The layout of app_fuzz: flags (bit 0 the video path, bit 1 no mode file,
// bit 2 a wrong argument count, bit 3 the file padded to one screen); per window the geometry changes, the fields
// handed back from a mode change and a failing call; the mode file's text;
// then the image file.
void app_seeds(const std::filesystem::path &root, const std::string &png)
{
    Corpus c(root, "app_fuzz");
    struct Window {
        std::vector<std::pair<int, int32_t>> geometry, put; // field index, value
        int fault = -1;                                     // call index
    };
    auto seed = [&](uint8_t flags, const std::vector<Window> &windows, const std::string &mode,
                    const std::string &file) {
        Stream s{flags};
        for (int n = 0; n < 4; ++n) {
            const Window w = n < int(windows.size()) ? windows[std::size_t(n)] : Window{};
            for (const auto *list : {&w.geometry, &w.put}) {
                s.push_back(uint8_t(list->size()));
                for (const auto &[key, value] : *list) {
                    s.push_back(uint8_t(key));
                    coord(s, value);
                }
            }
            if (w.fault < 0) {
                s.push_back(255);
            } else {
                s.push_back(0);
                s.push_back(uint8_t(w.fault));
            }
        }
        text(s, mode);
        s.insert(s.end(), file.begin(), file.end());
        c.add(s);
    };
    seed(0, {}, "LCD480x272", png);                                 // the normal run
    seed(2, {}, "", png);                                           // no mode file
    seed(0, {}, "a-mode-word-longer-than-fifteen", "not a png");    // long word, bad file
    seed(0, {Window{{}, {{0, 640}, {1, 480}}, -1}}, "NTSC", png);       // another geometry back
    seed(0, {Window{{}, {{6, 32}}, -1}, Window{}, Window{{{7, 60000}, {1, 900}}, {}, -1}}, "PAL", png);
    seed(0, {Window{{}, {}, 5}}, "LCD", png);                       // OSD mapping fails
    seed(0, {Window{}, Window{}, Window{{}, {}, 3}}, "LCD", png);   // attribute window fails
    seed(1, {}, "LCD480x272", std::string(4000, '\x42'));           // video path, short file
    seed(1, {Window{}, Window{}, Window{}, Window{{{7, 64}, {3, 8}}, {{0, 100}}, -1}}, "LCD", "");
    seed(9, {}, "LCD480x272", "");                                  // video path, whole diagram
    seed(9, {Window{}, Window{}, Window{}, Window{{{7, 1000}, {0, 300}}, {{7, 2000}}, -1}}, "LCD", "");
    seed(4, {}, "LCD", png);                                        // banner
}

// Inputs that take the paths where faults were once found, each under a
// name that says what it does, for tests/fuzz/regressions/<harness>/: the
// files kept there were written by `fuzz_seeds --regressions DIR`.
void regression_inputs(const std::filesystem::path &root)
{
    auto keep = [&](const std::string &harness, const std::string &name, const std::string &bytes) {
        std::filesystem::create_directories(root / harness);
        fixtures::write_file((root / harness / name).string(), bytes);
    };
    auto bytes = [](const Stream &s) { return std::string(s.begin(), s.end()); };
    const fixtures::TempDir temp;

    // JPEG: fatal after the pixel block was allocated and filled (the block
    // must still be freed), and more scans than the decoder takes.
    const std::string jpeg = temp.file("picture.jpg"), scans = temp.file("scans.jpg");
    fixtures::write_jpeg(jpeg, 24, 16, fixtures::JpegKind::YCbCr,
                         fixtures::photo_samples(24, 16, 3), 90);
    keep("jpeg_fuzz", "second-frame-after-image",
         fixtures::with_second_frame_after_image(fixtures::read_file(jpeg)));
    fixtures::write_progressive_jpeg(scans, 8, 8, fixtures::JpegKind::Grey,
                                     fixtures::photo_samples(8, 8, 1), 501);
    keep("jpeg_fuzz", "more-than-500-scans", fixtures::read_file(scans));

    // Buttons whose sums of position, size and border pass the 32-bit range,
    // and shapes at its ends.
    {
        Stream s{40, 30};
        op(s, 5, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, 255, 255, 255);
        points(s, 8);
        coord(s, INT32_MAX);
        text(s, "X");
        s.push_back(0b11100100); // show, press, release, hide
        op(s, 5, INT32_MIN, INT32_MIN, INT32_MAX, 9, INT32_MAX, INT32_MIN, 200);
        points(s, 8);
        coord(s, INT32_MIN);
        text(s, "Y");
        s.push_back(0b11100100);
        op(s, 5, -20, -15, 100, 70, 60, 120, 180); // a border wider than the face
        points(s, 8);
        coord(s, 40);
        text(s, "Z");
        s.push_back(0b0111);
        keep("draw_fuzz", "buttons-at-the-32-bit-edges", bytes(s));
    }
    {
        Stream s{50, 40};
        op(s, 0, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX);
        op(s, 1, INT32_MIN, 3, INT32_MAX, 0);
        op(s, 2, 3, INT32_MIN, 0, INT32_MAX);
        op(s, 3, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MIN);
        coord(s, 0);
        coord(s, INT32_MAX);
        op(s, 4, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX);
        keep("draw_fuzz", "shapes-at-the-32-bit-edges", bytes(s));
    }

    // Text: pens at the ends of the 32-bit range (a pen of x * 64 wraps in
    // 32 bits), and a size that FreeType refuses.
    for (const auto &[name, x, y] : {std::tuple{"pen-at-the-right-end", INT32_MAX, INT32_MAX},
                                     std::tuple{"pen-at-the-left-end", INT32_MIN, INT32_MIN}}) {
        Stream s{120, 60, 0};
        points(s, 20);
        coord(s, x);
        coord(s, y);
        coord(s, 255);
        text(s, "Wrap");
        keep("text_fuzz", name, bytes(s));
        Stream strike{100, 60, 0, 0}; // the one-bit strike
        coord(strike, x);
        coord(strike, y);
        coord(strike, 255);
        text(strike, "ABAB");
        keep("strike_fuzz", name, bytes(strike));
    }
    {
        Stream s{60, 40, 0, 250}; // a size given in full: 50000 points
        for (int shift = 24; shift >= 0; shift -= 8)
            s.push_back(uint8_t(50000 >> shift));
        coord(s, 2);
        coord(s, 30);
        coord(s, 255);
        text(s, "Huge");
        keep("text_fuzz", "size-freetype-refuses", bytes(s));
    }

    // The program: an OSD left 640 pixels wide by another program, and one
    // whose driver hands back a single page.
    {
        const std::string png = temp.file("small.png");
        fixtures::write_png_rgb(png, 12, 8, gradient(12, 8, 3), false);
        const std::string picture = fixtures::read_file(png);
        for (const auto &[name, geometry, put] :
             {std::tuple{"osd-left-640-wide", std::pair{2, 640}, std::pair{-1, 0}},
              std::tuple{"osd-handed-back-one-page", std::pair{-1, 0}, std::pair{3, 272}}}) {
            Stream s{0};
            for (int n = 0; n < 4; ++n) {
                for (const auto &field : {geometry, put}) {
                    if (n == 0 && field.first >= 0) {
                        s.insert(s.end(), {1, uint8_t(field.first)});
                        coord(s, field.second);
                    } else {
                        s.push_back(0);
                    }
                }
                s.push_back(255); // no failing call
            }
            text(s, "LCD480x272");
            s.insert(s.end(), picture.begin(), picture.end());
            keep("app_fuzz", name, bytes(s));
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::string(argv[1]) == "--regressions") {
        regression_inputs(argv[2]);
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds DIR | fuzz_seeds --regressions DIR\n");
        return 2;
    }
    const std::filesystem::path root(argv[1]);
    png_seeds(root);
    jpeg_seeds(root);
    draw_seeds(root);
    text_seeds(root);
    const std::string png = (root / "png_fuzz" / "seed-3").string(); // 33 x 3 RGB
    app_seeds(root, fixtures::read_file(png));
    return 0;
}
