#include <vl/ui/ActionGuard.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

namespace vl::ui {

void showWarningBox(const std::string& title, const std::string& message)
{
    const auto options = juce::MessageBoxOptions()
                             .withIconType(juce::MessageBoxIconType::WarningIcon)
                             .withTitle(juce::String::fromUTF8(title.c_str()))
                             .withMessage(juce::String::fromUTF8(message.c_str()))
                             .withButton("OK");
    juce::AlertWindow::showAsync(options, nullptr);
}

void reportFailure(const MessageSink& sink, const std::string& title, const std::string& message) noexcept
{
    try
    {
        if (sink)
            sink(title, message);
        else
            showWarningBox(title, message);
    }
    catch (...)
    {
        // Reporting must not become the failure: the last resort is the terminal.
        std::fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
    }
}

} // namespace vl::ui
