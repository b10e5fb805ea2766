/*
 * Shows messages to the user and reports failures. reportFailure hands the text to the caller's
 * sink, or to a warning box when there is none, and falls back to stderr if that throws.
 */
#include <vl/ui/ActionGuard.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

namespace vl::ui {

namespace {
void showBox(juce::MessageBoxIconType icon, const std::string& title, const std::string& message)
{
    const auto options = juce::MessageBoxOptions()
                             .withIconType(icon)
                             .withTitle(juce::String::fromUTF8(title.c_str()))
                             .withMessage(juce::String::fromUTF8(message.c_str()))
                             .withButton("OK");
    // Returns at once without waiting for the user, and the null callback means the answer is not
    // passed on.
    juce::AlertWindow::showAsync(options, nullptr);
}
} // namespace

void showWarningBox(const std::string& title, const std::string& message)
{
    showBox(juce::MessageBoxIconType::WarningIcon, title, message);
}

void showInfoBox(const std::string& title, const std::string& message)
{
    showBox(juce::MessageBoxIconType::InfoIcon, title, message);
}

void reportFailure(const MessageSink& sink, const std::string& title, const std::string& message) noexcept
{
    // The function is noexcept, so an exception escaping from the sink or the box would end the
    // program.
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
