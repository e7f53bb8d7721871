/*
 * Turns the project writer's failure results, a channel count of 0 or a false return with a
 * message, into exceptions that end a test.
 */
#include "tests/support/png_writer.h"

#include <stdexcept>

namespace fixtures {

int png_channels(int color_type)
{
    const int channels = png_writer::channels(color_type);
    if (channels == 0)
        throw std::invalid_argument("unknown colour type");
    return channels;
}

void write_png(const std::string &path, const PngImage &image)
{
    std::string error;
    if (!png_writer::write(path, image, &error))
        throw std::runtime_error(error);
}

} // namespace fixtures
