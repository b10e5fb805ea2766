#pragma once
// Keeps X errors from ending a test program that is not a JUCEApplication.
// JUCE installs its X error handler only for a standalone JUCEApplication; without one, Xlib's
// default handler exits on the first error, and a server without a window manager answers
// JUCE's window-manager atom queries with BadAtom. (Xlib's macros stay out of this header.)

namespace vl::testing {

// Logs X errors to stderr and carries on; call before JUCE opens the display.
void installQuietX11ErrorHandler();

} // namespace vl::testing
