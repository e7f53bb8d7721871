// velquist-display's input commands: tap, drag, key and script send the
// kernel's event records to the emulated display's input devices.
#ifndef VELQUIST_TOOLS_DISPLAY_INPUT_H
#define VELQUIST_TOOLS_DISPLAY_INPUT_H

// Runs argv[1] when it is one of the input commands and returns the exit
// status; -1 when it is another command.
int display_input_command(int argc, char **argv);

// After `init`: the input devices in their boot state.  Exit status.
int display_input_init(const char *dir);

// The lines of the usage text for the input commands.
extern const char kDisplayInputUsage[];

#endif
