/*
 * Replaces Xlib's process-wide error handler with one that looks up the error's text, prints it
 * with the request codes and returns, so the program goes on.
 */
#include <vl/testing/QuietX11Errors.h>

#include <X11/Xlib.h>

#include <cstdio>

namespace vl::testing {
namespace {

int logX11Error(Display* display, XErrorEvent* event)
{
    char text[128] = {};
    XGetErrorText(display, event->error_code, text, sizeof text);
    std::fprintf(stderr, "X error ignored: %s (request %d.%d)\n", text,
                 static_cast<int>(event->request_code), static_cast<int>(event->minor_code));
    return 0;
}

} // namespace

void installQuietX11ErrorHandler()
{
    XSetErrorHandler(logX11Error);
}

} // namespace vl::testing
