// JPEG files for the tests, written with libjpeg, and libjpeg's own decode of
// a file to compare the toolkit's result against.
#ifndef VELQUIST_TESTS_JPEG_FILES_H
#define VELQUIST_TESTS_JPEG_FILES_H

#include <cstdint>
#include <string>
#include <vector>

namespace fixtures {

// How the samples are stored in the file.
enum class JpegKind {
    Grey,    // one component
    YCbCr,   // three components given as RGB, stored as YCbCr, chroma halved
    Rgb,     // three components stored as RGB, no transform, no subsampling
    Cmyk,    // four components, stored as CMYK
    Unknown2 // two components in a colour space libjpeg does not name
};

int jpeg_components(JpegKind kind);

// Writes a baseline JPEG; samples holds width * height * jpeg_components(kind)
// bytes, top row first.  Quality 100 quantises nothing away, so flat areas
// stored without a colour transform come back exactly.
void write_jpeg(const std::string &path, int width, int height, JpegKind kind,
                const std::vector<uint8_t> &samples, int quality = 100);

// Writes a progressive JPEG: scans 0 takes libjpeg's usual progression (a
// handful of scans); otherwise a one-component (Grey) picture is written with
// exactly that many scans, 64 to 694, by successive approximation.
void write_progressive_jpeg(const std::string &path, int width, int height, JpegKind kind,
                            const std::vector<uint8_t> &samples, int scans = 0,
                            int quality = 90);

// A stream holding only quantisation and Huffman tables, no image.
void write_jpeg_tables_only(const std::string &path);

// The bytes of a whole JPEG stream with a second frame header put between
// its image data and its end: libjpeg decodes the picture and fails only
// when it reads on to the end, after every row has been handed out.
std::string with_second_frame_after_image(const std::string &jpeg);

// A picture with gradients, edges and noise (the same for the same
// arguments), components samples per pixel.
std::vector<uint8_t> photo_samples(int width, int height, int components,
                                   unsigned seed = 1);

// libjpeg's decode of a file with its default parameters, as samples.
struct LibjpegPicture {
    int width = 0;
    int height = 0;
    int components = 0;
    std::vector<uint8_t> samples;
    std::string error; // libjpeg's message for a fatal error; empty if decoded
};
LibjpegPicture decode_with_libjpeg(const std::string &path);

// The picture packed by the RGB565 rule: one component is grey, two take the
// first as grey, more take the first three as red, green and blue.
std::vector<uint16_t> pack_rgb565(const LibjpegPicture &picture);

} // namespace fixtures

#endif
