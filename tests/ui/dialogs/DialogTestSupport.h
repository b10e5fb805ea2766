#pragma once
// Shared pieces of the dialog tests: xdotool scripts run in a child process while the test pumps
// the message loop, screenshots kept in the build tree, child lookup and a temporary HOME.

#include "support/JuceGui.h"
#include "support/TempFolder.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace vl::testing {

struct ScriptRun
{
    int exitCode = -1;
    std::string output;
};

// Runs a shell script in a child process and pumps the message loop until it ends, so that the
// windows it drives keep answering. The script reports its end in a file of its own: a loaded
// plugin may leave the child to be reaped elsewhere. A script still running after a minute is
// killed (exit -1).
inline ScriptRun runScriptWhilePumping(const std::string& script)
{
    vl::test::TempFolder folder;
    const auto log = folder / "script.log";
    const auto status = folder / "script.status";
    juce::ChildProcess child;
    ScriptRun run;
    const auto command = "( " + script + " ) >'" + log.string() + "' 2>&1; echo $? >'" + status.string() + ".part'; mv '"
                         + status.string() + ".part' '" + status.string() + "'";
    if (!child.start(juce::StringArray { "/bin/sh", "-c", juce::String(command) }, 0))
    {
        run.output = "the script could not be started";
        return run;
    }
    for (int i = 0; i < 3000 && !std::filesystem::exists(status); ++i)
        pump(20);
    if (std::filesystem::exists(status))
        std::ifstream(status) >> run.exitCode;
    else
        child.kill();
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    run.output = text.str();
    return run;
}

inline std::filesystem::path screenshotFolder()
{
    const std::filesystem::path folder = VL_SCREENSHOT_DIR;
    std::filesystem::create_directories(folder);
    return folder;
}

inline std::string quoted(const std::string& text)
{
    return "'" + text + "'";
}

// The X window of a top-level component, as xdotool prints window ids.
inline std::string windowIdOf(juce::Component& window)
{
    auto* peer = window.getPeer();
    return peer == nullptr ? std::string("none")
                           : std::to_string(reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle()));
}

// Waits until xdotool finds window among the mapped windows titled exactly title (a plugin's own
// windows may carry the same title), saves a screenshot, puts the X focus on the window or a
// window inside it (a plugin's editor has its own) with clicks at (x, y) of the window, clicking
// again while another window has the focus (raising it over windows of other programs), and presses the keys given (xdotool key names), if any.
inline std::string focusShootAndPress(const std::string& title, juce::Component& window,
                                      const std::filesystem::path& shot, const std::string& keys, int x = 4,
                                      int y = 4)
{
    const auto point = std::to_string(x) + " " + std::to_string(y);
    const auto search = "xdotool search --onlyvisible --name " + quoted("^" + title + "$") + " | grep -qx \"$id\"";
    const std::string focused = "focused \"$id\"";
    return "set -ex\n"
           "focused() { f=$(xdotool getwindowfocus -f); test \"$f\" = \"$1\" || xwininfo -tree -id \"$1\" | grep -qi "
           "\"^ *$(printf '0x%x' \"$f\") \"; }\n"
           "id="
           + windowIdOf(window)
           + "\n"
             // One search can fail when another program's window goes while it looks.
             "found=0\n"
             "for i in $(seq 100); do if "
           + search
           + "; then found=1; break; fi; sleep 0.1; done\n"
             "test $found = 1\n"
             "sleep 0.3\n"
             "import -window \"$id\" "
           + quoted(shot.string())
           + "\n"
             "for i in 1 2 3 4 5 6 7 8 9 10; do\n"
             "  xdotool windowraise \"$id\"\n"
             "  xdotool mousemove --window \"$id\" "
           + point
           + " click 1\n"
             "  sleep 0.2\n"
             "  "
           + focused
           + " && break\n"
             "done\n"
           + focused + "\n" + (keys.empty() ? std::string() : "xdotool key " + keys + "\n");
}

// Runs focusShootAndPress until done() holds, three times at most: a window that another program
// shows takes the focus, and it may do so between the focusing click and the key.
inline ScriptRun pressUntil(const std::string& title, juce::Component& window, const std::filesystem::path& shot,
                            const std::string& keys, const std::function<bool()>& done)
{
    ScriptRun run;
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        run = runScriptWhilePumping(focusShootAndPress(title, window, shot, keys));
        if (run.exitCode == 0 && pumpUntil(done, 3000))
            break;
    }
    return run;
}

inline juce::Image loadImage(const std::filesystem::path& file)
{
    return juce::ImageFileFormat::loadFrom(juce::File(juce::String(file.string())));
}

// The dialogs' window background.
inline const juce::Colour dialogBackground(28, 33, 43);

// After a pressUntil that sent Escape: the dialog closed exactly once and hid, and the screenshot taken
// before the key shows the whole window on the dialogs' background.
inline void expectClosedOnceByEscape(const ScriptRun& run, const int& closes, const juce::Component& dialog,
                                     const std::filesystem::path& shot, int width, int height)
{
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_TRUE(pumpUntil([&] { return closes > 0; }));
    ASSERT_TRUE(finishPostedMessages());
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(dialog.isVisible());

    const auto image = loadImage(shot);
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getWidth(), width);
    EXPECT_EQ(image.getHeight(), height);
    EXPECT_TRUE(pixelIs(image, 4, 4, dialogBackground));
}

// Every descendant of root of type T, depth first in child order.
template <typename T>
std::vector<T*> findAll(juce::Component& root)
{
    std::vector<T*> found;
    for (auto* child : root.getChildren())
    {
        if (auto* match = dynamic_cast<T*>(child))
            found.push_back(match);
        auto below = findAll<T>(*child);
        found.insert(found.end(), below.begin(), below.end());
    }
    return found;
}

inline std::vector<std::string> itemTexts(const juce::ComboBox& box)
{
    std::vector<std::string> texts;
    for (int i = 0; i < box.getNumItems(); ++i)
        texts.push_back(box.getItemText(i).toStdString());
    return texts;
}

// True when a long line of the editor breaks into several (JUCE has no getter for word wrap).
inline bool wrapsLongLines(juce::TextEditor& editor)
{
    const auto kept = editor.getText();
    editor.setText(juce::String::repeatedString("word ", 400), false);
    const bool wraps = editor.getTextHeight() > 3 * editor.getFont().getHeight();
    editor.setText(kept, false);
    return wraps;
}

// HOME pointed at a fresh folder for the life of the object (JUCE finds the settings folder from it).
class TemporaryHome
{
public:
    TemporaryHome()
    {
        if (const char* old = std::getenv("HOME"))
            previous = old;
        ::setenv("HOME", folder.path().c_str(), 1);
    }
    ~TemporaryHome()
    {
        if (previous)
            ::setenv("HOME", previous->c_str(), 1);
        else
            ::unsetenv("HOME");
    }
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    // The program's settings folder under this HOME, as JUCE resolves it.
    std::filesystem::path settingsFolder() const
    {
        const auto data = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory);
        return std::filesystem::path(data.getFullPathName().toStdString()) / "Quillfen" / "Velmora";
    }

    const std::filesystem::path& path() const { return folder.path(); }

private:
    vl::test::TempFolder folder;
    std::optional<std::string> previous;
};

// Runs a command and returns its standard output.
inline std::string commandOutput(const std::string& command)
{
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r"))
    {
        char buffer[512];
        while (const auto n = std::fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, n);
        ::pclose(pipe);
    }
    return output;
}

} // namespace vl::testing
