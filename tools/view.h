// velquist-display view: a desktop window onto the emulated display, live.
#ifndef VELQUIST_TOOLS_VIEW_H
#define VELQUIST_TOOLS_VIEW_H

// Runs `view DIR [--scale 1|2|3]` (argv[1] is "view") and returns the exit
// status; -1 when argv[1] is another command.
int display_view_command(int argc, char **argv);

// The line of the usage text for the viewer.
extern const char kDisplayViewUsage[];

#endif
