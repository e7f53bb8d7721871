// PNG files of every colour type and bit depth for the decoder tests,
// written with the project's one PNG writer (tools/png_writer.h).
#ifndef VELQUIST_TESTS_PNG_WRITER_H
#define VELQUIST_TESTS_PNG_WRITER_H

#include <string>

#include "tools/png_writer.h"

namespace fixtures {

using PngRgb = png_writer::PaletteEntry;
using PngImage = png_writer::Image;

// Channels per pixel of a PNG colour type; throws for an unknown one.
int png_channels(int color_type);

// Writes image to path; throws when it cannot.
void write_png(const std::string &path, const PngImage &image);

} // namespace fixtures

#endif
