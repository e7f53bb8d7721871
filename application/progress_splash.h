// What the boot-progress daemon draws over the picture: a bar and one line of
// text, laid out by options, redrawn per page only where they changed.
#ifndef VELQUIST_PROGRESS_SPLASH_H
#define VELQUIST_PROGRESS_SPLASH_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/simplewidget.h"

namespace progress {

struct Rgb {
    int32_t r = 0, g = 0, b = 0; // 8 bits each
};

// Everything in pixels and 8-bit RGB, on the screen's top-left origin.  The
// defaults suit the board's 480 x 272 panel.
struct Layout {
    int32_t bar_x = 40, bar_y = 214, bar_width = 400, bar_height = 14;
    int32_t bar_border = 1;
    Rgb bar_color{250, 190, 40};     // the filled part
    Rgb bar_background{10, 30, 60};  // the part not filled
    Rgb border_color{255, 255, 255};
    int32_t message_x = 40, message_y = 204; // pen start and baseline
    int32_t message_size = 11;               // points, as the toolkit's text
    Rgb message_color{255, 255, 255};
    bool message_boxed = false;              // a solid band behind the text
    Rgb message_background{0, 0, 0};
    // Given on the command line: kept as they are on any screen.  The bar's
    // and the message's places that are not given follow the screen's size
    // (fit).
    bool bar_given = false, message_given = false;
    // Where the picture goes (its top-left pixel); not given: centred, or at
    // the top-left corner on the board's OSD.
    bool picture_given = false;
    int32_t picture_x = 0, picture_y = 0;
    // How far the panel is turned, clockwise: 0, 90, 180 or 270 degrees.
    // Everything is laid out on the turned screen.
    int32_t angle = 0;
};

// The layout for a (turned) screen of width x height: the bar's and the
// message's places that were not given scaled from the 480 x 272 panel's
// (their sizes stay); on 480 x 272 the layout as it is.
Layout fit(const Layout &layout, int32_t width, int32_t height);

// Sets one layout option from its value ("--bar" X,Y,W,H; "--bar-border" N;
// "--bar-color", "--bar-background", "--border-color", "--message-color",
// "--message-background" R,G,B ("none" for the last: over the picture);
// "--message" X,Y; "--message-size" N; "--picture-at" X,Y; "--angle" 0, 90,
// 180 or 270).  Returns false with the reason for
// an unknown name or a bad value.
bool set_option(Layout *layout, const std::string &name, const std::string &value,
                std::string *why);
// Whether name is one of the options above.
bool is_option(const std::string &name);

// The rows of the message band: wide enough for the tallest glyph of the
// size, from above the capitals to below the descenders.
struct Band {
    int32_t top, bottom; // rows, bottom excluded, not yet clipped
};
Band message_band(const Layout &layout);

// What one page holds of the overlay.
struct PageState {
    bool drawn = false; // false: the page holds the picture alone
    int percent = 0;
    std::string message;
};

// Where the bar's filled columns lie: [begin, end), within the bar's inside.
struct Span {
    int32_t begin = 0, end = 0;
};
Span filled_span(const Layout &layout, int percent);

// A rectangle of the screen, in pixels.
struct Box {
    int32_t x = 0, y = 0, width = 0, height = 0;
};

class Splash {
public:
    // picture: the visible area as it was before the overlay, width * height
    // pixels row after row; the message is drawn over it.
    Splash(const Layout &layout, int32_t width, int32_t height, std::vector<uint16_t> picture);

    // Brings a page (stride pixels per row) from what it holds to want and
    // returns the number of bytes written into it.  The toolkit's screen
    // over the page is stride pixels wide (its rows must be that far apart);
    // everything drawn on it is clipped here to the visible width x height,
    // so the padding at the end of each line is never written.
    std::size_t draw(uint16_t *page, int32_t stride, PageState *have, const PageState &want);

    const Layout &layout() const { return layout_; }
    // The picture it draws over, width * height pixels.
    const std::vector<uint16_t> &picture() const { return picture_; }
    // What the last draw wrote, clipped to the screen: for a display that
    // shows only what changed.
    const std::vector<Box> &written() const { return written_; }

private:
    std::size_t fill(simplewidget_screen *screen, int32_t x, int32_t y, int32_t w, int32_t h,
                     Rgb color);
    std::size_t draw_bar(simplewidget_screen *screen, int percent);
    std::size_t draw_fill(simplewidget_screen *screen, int from, int to);
    std::size_t draw_message(simplewidget_screen *screen, const std::string &text);

    Layout layout_;
    int32_t width_, height_;
    std::vector<uint16_t> picture_;
    std::vector<uint16_t> scratch_;
    std::vector<Box> written_;
};

} // namespace progress

#endif
