// Plugin editor windows with the project's test instrument loaded into an engine slot: its own
// editor, the generic editor of the variant without one, and the order in which they go.

#include "DialogTestSupport.h"

#include "vl/audio/AudioEngine.h"
#include "vl/ui/Vst3EditorWindow.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using vl::ui::Vst3EditorWindow;
using namespace vl::testing;

namespace {

// Loads two test plugins into real engine slots and opens windows on them on an X display. The
// fixture scans a folder and loads a plugin by name; a test then fetches it from the slot and
// builds a window on that reference. Which editor the window holds follows from whether the plugin
// has one of its own. The windows are locals of the tests, so they are gone before the fixture's
// engine is destroyed.
const juce::Colour editorBackground(24, 28, 36);

// Records the order in which components go, and whether the window still had its peer then.
class Goings : public juce::ComponentListener
{
public:
    // Must be called while both components exist. The window is kept as a raw pointer and used
    // when the component goes, so it has to last at least that long; a window may be registered as
    // its own window.
    void watch(juce::Component& component, std::string name, juce::Component& window)
    {
        names[&component] = std::move(name);
        windows[&component] = &window;
        component.addComponentListener(this);
    }
    // JUCE calls this early in the base destructor of the component, before its peer is taken
    // down. That is why a window being deleted can still count as "on screen" in its own entry.
    void componentBeingDeleted(juce::Component& component) override
    {
        order.push_back(names[&component] + (windows[&component]->getPeer() != nullptr ? " on screen" : ""));
    }

    std::vector<std::string> order;

private:
    std::map<juce::Component*, std::string> names;
    std::map<juce::Component*, juce::Component*> windows;
};

class EditorWindows : public ::testing::Test
{
protected:
    // Scans before loading, because the plugin is then looked up by its name. The pointer check at
    // the end lets tests dereference getSlotPlugin for the same slot number.
    void load(const fs::path& folder, const std::string& name, std::uint64_t part)
    {
        ASSERT_TRUE(fs::is_directory(folder)) << folder;
        auto& host = engine.getPluginHost();
        // The second path lies in the temporary folder, so a scan leaves no file among the user's
        // settings.
        const auto scan = host.scan({ folder }, pedal.path() / "pedal.txt");
        ASSERT_GE(scan.knownPluginCount, 1);
        std::string error;
        ASSERT_TRUE(host.loadPluginIntoSlot(part, name, error)) << error;
        ASSERT_NE(engine.getSlotPlugin(part), nullptr);
    }

    vl::test::TempFolder pedal;
    vl::audio::AudioEngine engine;
};

} // namespace

TEST_F(EditorWindows, TheInstrumentsOwnEditorShowsInTheWindow)
{
    // Says plainly what is missing, instead of failing later on a window that does not appear.
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the editor test needs an X display";
    load(fs::path(VL_TEST_SYNTH_FOLDER).lexically_normal(), "Velmora Test Synth", 3);
    auto& plugin = *engine.getSlotPlugin(3);
    // Makes sure the case under test is the plugin's own editor and not the fallback.
    ASSERT_TRUE(plugin.hasEditor());

    int closes = 0;
    {
        // The inner block ends the window's life early, so the plugin can be examined after it.
        Vst3EditorWindow window("Velmora Test Synth", plugin, [&] { ++closes; });
        EXPECT_EQ(window.getName(), "Velmora Test Synth");
        EXPECT_TRUE(window.isVisible());
        EXPECT_TRUE(window.isOnDesktop());
        EXPECT_TRUE(window.isUsingNativeTitleBar());
        EXPECT_TRUE(window.isResizable());
        EXPECT_TRUE(findAll<juce::ResizableCornerComponent>(window).empty());
        EXPECT_EQ(window.findColour(juce::ResizableWindow::backgroundColourId), editorBackground);
        // Masking with the three button flags and comparing with the same three requires them all
        // to be set and ignores other style flags.
        EXPECT_EQ(window.getDesktopWindowStyleFlags() & (juce::ComponentPeer::windowHasMinimiseButton
                                                         | juce::ComponentPeer::windowHasMaximiseButton
                                                         | juce::ComponentPeer::windowHasCloseButton),
                  juce::ComponentPeer::windowHasMinimiseButton | juce::ComponentPeer::windowHasMaximiseButton
                      | juce::ComponentPeer::windowHasCloseButton);

        auto* editor = dynamic_cast<juce::AudioProcessorEditor*>(window.getContentComponent());
        ASSERT_NE(editor, nullptr);
        // The generic editor is an AudioProcessorEditor as well, so the cast above would accept
        // it.
        EXPECT_EQ(dynamic_cast<juce::GenericAudioProcessorEditor*>(editor), nullptr);
        EXPECT_EQ(plugin.getActiveEditor(), editor);
        EXPECT_EQ(editor->getWidth(), 320);
        EXPECT_EQ(editor->getHeight(), 120);
        // The title bar is native and lies outside the component, so the window is exactly as
        // large as its editor.
        EXPECT_EQ(window.getWidth(), 320);
        EXPECT_EQ(window.getHeight(), 120);
        ASSERT_TRUE(pumpUntil([&] { return window.isShowing(); }));

        const auto shot = screenshotFolder() / "vst3-editor.png";
        // The message loop has to keep running while the script works, or the window could not
        // paint or answer.
        const auto run = runScriptWhilePumping(focusShootAndPress("Velmora Test Synth", window, shot, ""));
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const auto image = loadImage(shot);
        ASSERT_TRUE(image.isValid());
        EXPECT_EQ(image.getWidth(), 320);
        EXPECT_EQ(image.getHeight(), 120);
        // The instrument paints its own background, the same colour as the window's.
        EXPECT_TRUE(pixelIs(image, 4, 4, editorBackground));

        window.closeButtonPressed();
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(closes, 1);
    }
    // The window took the editor with it.
    EXPECT_EQ(plugin.getActiveEditor(), nullptr);
}

TEST_F(EditorWindows, APluginWithoutAnEditorGetsTheGenericOneWithItsLevelParameter)
{
    load(fs::path(VL_PLAIN_SYNTH_FOLDER).lexically_normal(), "Velmora Plain Synth", 0);
    auto& plugin = *engine.getSlotPlugin(0);
    EXPECT_FALSE(plugin.hasEditor());

    Vst3EditorWindow window("Velmora Plain Synth", plugin, nullptr);
    auto* generic = dynamic_cast<juce::GenericAudioProcessorEditor*>(window.getContentComponent());
    ASSERT_NE(generic, nullptr);
    const auto labels = findAll<juce::Label>(*generic);
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](juce::Label* l) { return l->getText() == "Level"; }));
    // Compared with the editor's own size and not with fixed numbers, as the generic editor
    // chooses its size itself.
    EXPECT_EQ(window.getWidth(), generic->getWidth());
    EXPECT_EQ(window.getHeight(), generic->getHeight());
    ASSERT_TRUE(pumpUntil([&] { return window.isShowing(); }));

    const auto shot = screenshotFolder() / "vst3-generic-editor.png";
    const auto run = runScriptWhilePumping(focusShootAndPress("Velmora Plain Synth", window, shot, ""));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(loadImage(shot).isValid());

    // Without a callback the close path only hides.
    window.closeButtonPressed();
    EXPECT_FALSE(window.isVisible());
}

// An editor lives inside the window's native peer, so it has to be torn down while that peer still
// exists.
TEST_F(EditorWindows, DeletingTheWindowDeletesTheEditorFirst)
{
    struct Case
    {
        fs::path folder;
        std::string name;
    };
    const Case cases[] = {
        { fs::path(VL_TEST_SYNTH_FOLDER).lexically_normal(), "Velmora Test Synth" },
        { fs::path(VL_PLAIN_SYNTH_FOLDER).lexically_normal(), "Velmora Plain Synth" },
    };
    // Counts up so that the second plugin gets slot 11 while the first stays loaded in slot 10.
    std::uint64_t part = 10;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        load(c.folder, c.name, part);
        // Declared before the window's owner, so the listener outlives the window it listens to
        // even if an assertion leaves the loop early.
        Goings goings;
        // Declared apart from its assignment so that the close callback can capture the pointer
        // that owns the window.
        std::unique_ptr<Vst3EditorWindow> slot;
        // The callback destroys the window inside its own closeButtonPressed, so that method must
        // not touch the window once the callback has returned.
        slot = std::make_unique<Vst3EditorWindow>(c.name, *engine.getSlotPlugin(part), [&] { slot.reset(); });
        auto* editor = slot->getContentComponent();
        ASSERT_NE(editor, nullptr);
        goings.watch(*editor, "editor", *slot);
        goings.watch(*slot, "window", *slot);
        ASSERT_TRUE(pumpUntil([&] { return slot->isShowing(); }));

        slot->closeButtonPressed(); // the owner deletes the window in the callback
        EXPECT_EQ(slot, nullptr);
        // Both entries need the suffix: a plain "editor" would mean that the peer went before the
        // editor did.
        EXPECT_EQ(goings.order, (std::vector<std::string> { "editor on screen", "window on screen" }));
        EXPECT_EQ(engine.getSlotPlugin(part)->getActiveEditor(), nullptr);
        // Runs messages still queued at the time of deletion, so one that reaches for the dead
        // window would show up here.
        ASSERT_TRUE(finishPostedMessages());
        ++part;
    }
}
