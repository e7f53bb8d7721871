/*
 * A program of another project, written in C against the installed toolkit
 * only: it opens the display (the first framebuffer window; the emulated
 * display's under VELQUIST_EMULATOR=DIR), draws a button on a dark blue
 * screen, shows it, and waits for a tap on the button on the first
 * touchscreen.  It prints "ready X Y" (the button's centre) once it waits,
 * "clicked" after a click, and ends with status 0; 1 when something failed
 * or no click came within 20 seconds.
 */
#include <stdio.h>

#include <simplewidget/display.h>
#include <simplewidget/input.h>
#include <simplewidget/simplewidget.h>

int main(void)
{
    simplewidget_display *display = NULL;
    simplewidget_display_info info;
    simplewidget_screen *screen;
    simplewidget_button *button = NULL;
    simplewidget_input *touch = NULL;
    simplewidget_button_tracker tracker;
    int waited = 0, clicked = -1;

    if (simplewidget_display_open(NULL, NULL, SIMPLEWIDGET_DISPLAY_BLANK, &display) != 0 ||
        simplewidget_display_make_opaque(display) != 0)
        return 1;
    simplewidget_display_get_info(display, &info);
    screen = simplewidget_display_screen(display);
    simplewidget_screen_draw_rectangle(screen, 0, 0, info.width, info.height, 0, 0, 64);
    if (simplewidget_button_create(info.width / 2 - 60, info.height / 2 - 30, 120, 60, 40, 140, 60,
                                   16, 4, "Tap", &button) != 0 ||
        simplewidget_button_show(button, screen) != 0 || simplewidget_display_show(display) != 0)
        return 1;
    if (simplewidget_input_find(SIMPLEWIDGET_INPUT_TOUCH, NULL, info.width, info.height, &touch) != 0)
        return 1;
    simplewidget_button_tracker_init(&tracker);
    printf("ready %d %d\n", (int)(button->x + button->width / 2), (int)(button->y + button->height / 2));
    fflush(stdout);
    while (clicked < 0 && waited < 200) {
        simplewidget_input_event event;
        if (simplewidget_input_wait(&touch, 1, 100) == 0) {
            ++waited;
            continue;
        }
        while (clicked < 0 && simplewidget_input_read(touch, &event) == 1)
            if (event.type <= SIMPLEWIDGET_POINTER_UP)
                simplewidget_button_track(&tracker, &button, 1, screen, event.type, event.x,
                                          event.y, &clicked);
        if (tracker.changed >= 0)
            simplewidget_display_show(display);
    }
    simplewidget_input_close(touch);
    simplewidget_button_delete(button);
    simplewidget_display_close(display);
    if (clicked != 0)
        return 1;
    puts("clicked");
    return 0;
}
