#pragma once
// The one way the desktop program runs an action that a user started: an exception thrown by it
// becomes a message for the user, never the end of the program or of a tab.

#include <exception>
#include <functional>
#include <string>
#include <utility>

namespace vl::ui {

// Receives a failure: a title such as "Edit Failed" and the exception's text.
using MessageSink = std::function<void(const std::string& title, const std::string& message)>;

// Shows an asynchronous warning box; the default for every component whose owner set no sink.
void showWarningBox(const std::string& title, const std::string& message);

// Shows an asynchronous information box (notices such as a finished scan).
void showInfoBox(const std::string& title, const std::string& message);

// Reports through the sink when it is set, else through showWarningBox. Never throws.
void reportFailure(const MessageSink& sink, const std::string& title, const std::string& message) noexcept;

// Runs action; a std::exception (or anything else) thrown by it is reported under title.
// Returns true when the action completed.
template <typename Action>
bool runGuarded(const MessageSink& sink, const std::string& title, Action&& action) noexcept
{
    try
    {
        std::forward<Action>(action)();
        return true;
    }
    catch (const std::exception& e)
    {
        reportFailure(sink, title, e.what());
    }
    catch (...)
    {
        reportFailure(sink, title, "Unknown error.");
    }
    return false;
}

// The title for failures of editing actions (keys, clicks, palette and inspector buttons).
inline constexpr const char* editFailedTitle = "Edit Failed";

} // namespace vl::ui
