// velquist's run, as a function that returns: main is a thin shell over it,
// and the program's fuzz harness calls it in its own process.
#ifndef VELQUIST_APPLICATION_VELQUIST_H
#define VELQUIST_APPLICATION_VELQUIST_H

#include <cstdint>

#include "platform/osd.h"
#include "toolkit/simplewidget.h"

extern int32_t SCREEN_WIDTH;  // 480
extern int32_t SCREEN_HEIGHT; // 272

// What a run leaves to the end of the process: the mapped OSD memory (null
// until the mapping succeeds), the screen record over it, and the image
// record.
extern uint16_t *gbl;
extern simplewidget_screen *simpleScreen;
extern simplewidget_image *B1;

// One run of the program with its command line, on the display path
// displayType names ("V": the video window; anything else: the PNG on the
// OSD window).  Every outcome is reported by the lines written; the result is
// always 0, the program's exit status.
int velquist_run(int argc, char **argv, const char *displayType);

// Where the OSD set-up's lines go, each whole with its ending ("\n" or
// "\n\r"): velquist prints them as they stand; another program that makes the
// same set-up words them its own way.
struct OsdSetupLines {
    virtual ~OsdSetupLines() = default;
    virtual void progress(const char *line) = 0; // velquist's standard output
    virtual void error(const char *line) = 0;    // velquist's standard error
};

// velquist's set-up of the OSD window, every call and line of a run from
// opening /dev/fb/0 to the attribute window's fill: 0 with the 261120 bytes
// of its first page mapped at gbl, or -1 once the run would end (the lines
// said; osd released where the run leaves the device open).
int velquistSetUpOsd(Osd &osd, OsdSetupLines &lines);

// Whether the driver gave the OSD window the board's mode: 480 x 272 at 16
// bits, lines of 480 pixels (the picture's rows of 960 bytes fit it as they
// are); otherwise velquist says "Got WxH".
bool osdHasBoardMode(const fb_var_screeninfo &var);

// Fills every byte of the attribute window with the low 8 bits of value;
// 0, or -1 after one error line to lines.
int setOsdTransparency(int value, OsdSetupLines &lines);

// Sets the video window to 480 x 272 at 16 bits and copies the raw diagram
// file at path into its first page; 0, or -1 after one line on standard
// error.
int drawDiagram(const char *path);

#endif
