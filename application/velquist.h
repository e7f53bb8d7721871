// velquist's run, as a function that returns: main is a thin shell over it,
// and the program's fuzz harness calls it in its own process.
#ifndef VELQUIST_APPLICATION_VELQUIST_H
#define VELQUIST_APPLICATION_VELQUIST_H

#include <cstdint>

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

// Fills every byte of the attribute window with the low 8 bits of value;
// 0, or -1 after one line on standard error.
int setOsdTransparency(int value);

// Sets the video window to 480 x 272 at 16 bits and copies the raw diagram
// file at path into its first page; 0, or -1 after one line on standard
// error.
int drawDiagram(const char *path);

#endif
