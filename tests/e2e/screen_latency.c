/* Time from a keystroke or a click to the first changed pixel of a screen region, for the benchmark
   report.
   Usage: screen_latency X Y WIDTH HEIGHT KEY [TIMEOUT_MS]
   Reads the region, runs "xdotool key KEY" (or "xdotool click 1" at the pointer when KEY is
   "click"), then reads it again as fast as the server answers and prints the milliseconds until it
   differs (or -1 on timeout). Uses only libX11. */

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double nowMs (void)
{
    struct timespec t;
    clock_gettime (CLOCK_MONOTONIC, &t);
    return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
}

static int sameImage (XImage* a, XImage* b)
{
    for (int y = 0; y < a->height; ++y)
        for (int x = 0; x < a->width; ++x)
            if (XGetPixel (a, x, y) != XGetPixel (b, x, y))
                return 0;
    return 1;
}

int main (int argc, char** argv)
{
    if (argc < 6)
    {
        fprintf (stderr, "usage: %s X Y WIDTH HEIGHT KEY [TIMEOUT_MS]\n", argv[0]);
        return 2;
    }
    const int x = atoi (argv[1]), y = atoi (argv[2]);
    const unsigned w = (unsigned) atoi (argv[3]), h = (unsigned) atoi (argv[4]);
    const double timeout = argc > 6 ? atof (argv[6]) : 5000.0;

    Display* display = XOpenDisplay (NULL);
    if (display == NULL)
        return 2;
    const Window root = DefaultRootWindow (display);
    XImage* before = XGetImage (display, root, x, y, w, h, AllPlanes, ZPixmap);
    if (before == NULL)
        return 2;

    const double start = nowMs();
    const pid_t child = fork();
    if (child == 0)
    {
        if (strcmp (argv[5], "click") == 0)
            execlp ("xdotool", "xdotool", "click", "1", (char*) NULL);
        else
            execlp ("xdotool", "xdotool", "key", "--clearmodifiers", argv[5], (char*) NULL);
        _exit (127);
    }

    double changedAt = -1.0;
    while (nowMs() - start < timeout)
    {
        XImage* now = XGetImage (display, root, x, y, w, h, AllPlanes, ZPixmap);
        const int same = now != NULL && sameImage (before, now);
        if (now != NULL)
            XDestroyImage (now);
        if (! same)
        {
            changedAt = nowMs() - start;
            break;
        }
    }
    waitpid (child, NULL, 0);
    XDestroyImage (before);
    XCloseDisplay (display);
    printf ("%.1f\n", changedAt);
    return changedAt < 0.0 ? 1 : 0;
}
