// The program's entry: JUCE's own main loop with our application object. Arguments are ignored.

#include "vl/app/VelmoraApplication.h"

int main (int argc, char* argv[])
{
    juce::JUCEApplicationBase::createInstance = &vl::ui::createVelmoraApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
