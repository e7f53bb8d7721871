// The splash's own picture and the turn of a panel mounted rotated: the
// picture decoded from its file, on black, laid out on the turned screen;
// the turned screen's pixels written onto the window's.
#ifndef VELQUIST_PROGRESS_PICTURE_H
#define VELQUIST_PROGRESS_PICTURE_H

#include <cstdint>
#include <string>
#include <vector>

#include "application/progress_splash.h"

namespace progress {

// A screen of width x height pixels turned by angle degrees clockwise (0, 90,
// 180 or 270): what is drawn on the turned screen, its top-left pixel first,
// shows upright on a panel mounted that way.
class Turn {
public:
    Turn(int32_t angle, int32_t width, int32_t height);

    int32_t angle() const { return angle_; }
    // The turned screen: the window's width and height, swapped at 90 and
    // 270 degrees.
    int32_t width() const { return quarter() ? height_ : width_; }
    int32_t height() const { return quarter() ? width_ : height_; }

    // Where a box of the turned screen lies on the window's screen.
    Box to_screen(const Box &box) const;
    // Copies a box of the turned screen (turned, width() pixels a row) into
    // the window's screen (stride pixels a row) where it shows.
    void put(const uint16_t *turned, const Box &box, uint16_t *screen, int32_t stride) const;
    // The whole window's screen read back as the turned screen.
    std::vector<uint16_t> take(const uint16_t *screen, int32_t stride) const;

private:
    bool quarter() const { return angle_ == 90 || angle_ == 270; }
    // The window's pixel that shows the turned screen's (x, y).
    void place(int32_t x, int32_t y, int32_t *sx, int32_t *sy) const;

    int32_t angle_, width_, height_;
};

// The picture in path (PNG or JPEG, told apart by its first bytes) on black,
// width x height pixels: its top-left pixel at (x, y), or centred with
// centred.  false, after the decoder's line on standard error, when the file
// is missing or cannot be decoded: *pixels is then all black.
bool compose_picture(const std::string &path, int32_t width, int32_t height, bool centred,
                     int32_t x, int32_t y, std::vector<uint16_t> *pixels);

} // namespace progress

#endif
