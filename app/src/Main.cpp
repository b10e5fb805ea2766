// The program's entry: JUCE's own main loop with our application object. Arguments are ignored.

#include "vl/app/VelmoraApplication.h"

#include <cstdlib>
#include <iostream>
#include <string>

// After JUCE's headers: Xlib's macros (None, Bool, Status) would clash with names in them.
#include <X11/Xlib.h>

namespace
{
/** The X display the window would go to, or an empty name when it cannot be opened. JUCE places
    its first window without checking for one and crashes, so ask the server first, by the name
    JUCE itself falls back to when DISPLAY is unset. */
std::string unavailableDisplay()
{
    const char* variable = std::getenv ("DISPLAY");
    const std::string name = variable != nullptr && *variable != '\0' ? variable : ":0.0";
    XInitThreads(); // before any other Xlib call, as JUCE's own use of Xlib requires
    if (::Display* display = XOpenDisplay (name.c_str()))
    {
        XCloseDisplay (display);
        return {};
    }
    return name;
}
} // namespace

int main (int argc, char* argv[])
{
    if (const auto display = unavailableDisplay(); ! display.empty())
    {
        std::cerr << "Velmora Studio needs a graphical display: cannot open display '" << display << "'." << std::endl;
        return 1;
    }
    juce::JUCEApplicationBase::createInstance = &vl::ui::createVelmoraApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
