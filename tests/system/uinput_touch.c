/*
 * uinput-touch: a virtual single-touch screen made by the guest's kernel
 * through /dev/uinput, for the system test.
 *
 * usage: uinput-touch NAME MAX_X MAX_Y < STEPS
 *
 * Creates the device (ABS_X 0..MAX_X, ABS_Y 0..MAX_Y, BTN_TOUCH, a direct
 * touch surface), prints "created", then reads steps from standard input
 * until its end: "tap X Y" in raw units (press and release in one write) and
 * "wait MS".  Destroys the device at the end.
 */
#include <errno.h>
#include <fcntl.h>
#include <linux/uinput.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

static int fail(const char *what)
{
    fprintf(stderr, "uinput-touch: %s (%s)\n", what, strerror(errno));
    return 1;
}

static void record(struct input_event *e, int type, int code, int value)
{
    memset(e, 0, sizeof *e);
    e->type = (unsigned short)type;
    e->code = (unsigned short)code;
    e->value = value;
}

static int axis(int fd, int code, int max)
{
    struct uinput_abs_setup abs;
    memset(&abs, 0, sizeof abs);
    abs.code = (unsigned short)code;
    abs.absinfo.maximum = max;
    return ioctl(fd, UI_ABS_SETUP, &abs);
}

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: uinput-touch NAME MAX_X MAX_Y < STEPS\n");
        return 2;
    }
    const int fd = open("/dev/uinput", O_WRONLY | O_NONBLOCK);
    if (fd < 0)
        return fail("cannot open /dev/uinput");
    if (ioctl(fd, UI_SET_EVBIT, EV_KEY) < 0 || ioctl(fd, UI_SET_KEYBIT, BTN_TOUCH) < 0 ||
        ioctl(fd, UI_SET_EVBIT, EV_ABS) < 0 || ioctl(fd, UI_SET_ABSBIT, ABS_X) < 0 ||
        ioctl(fd, UI_SET_ABSBIT, ABS_Y) < 0 || ioctl(fd, UI_SET_PROPBIT, INPUT_PROP_DIRECT) < 0 ||
        axis(fd, ABS_X, atoi(argv[2])) < 0 || axis(fd, ABS_Y, atoi(argv[3])) < 0)
        return fail("cannot describe the device");
    struct uinput_setup setup;
    memset(&setup, 0, sizeof setup);
    setup.id.bustype = BUS_VIRTUAL;
    setup.id.vendor = 0x1234;
    setup.id.product = 0x5678;
    snprintf(setup.name, sizeof setup.name, "%s", argv[1]);
    if (ioctl(fd, UI_DEV_SETUP, &setup) < 0 || ioctl(fd, UI_DEV_CREATE) < 0)
        return fail("cannot create the device");
    printf("created\n");
    fflush(stdout);

    char line[128];
    while (fgets(line, sizeof line, stdin) != NULL) {
        int x, y, ms;
        if (sscanf(line, "tap %d %d", &x, &y) == 2) {
            struct input_event e[6];
            record(&e[0], EV_ABS, ABS_X, x);
            record(&e[1], EV_ABS, ABS_Y, y);
            record(&e[2], EV_KEY, BTN_TOUCH, 1);
            record(&e[3], EV_SYN, SYN_REPORT, 0);
            record(&e[4], EV_KEY, BTN_TOUCH, 0);
            record(&e[5], EV_SYN, SYN_REPORT, 0);
            if (write(fd, e, sizeof e) != (ssize_t)sizeof e)
                return fail("cannot write the records");
            printf("tap %d %d\n", x, y);
            fflush(stdout);
        } else if (sscanf(line, "wait %d", &ms) == 1) {
            struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
            nanosleep(&t, NULL);
        }
    }
    ioctl(fd, UI_DEV_DESTROY);
    close(fd);
    return 0;
}
