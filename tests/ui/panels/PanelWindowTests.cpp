// The four panels in a real window at their main-window sizes: a click on any of their buttons
// leaves the keyboard focus with the canvas.

#include "PanelFixtures.h"

#include <vl/testing/QuietX11Errors.h>
#include <vl/ui/InspectorPanel.h>
#include <vl/ui/MixerPanel.h>
#include <vl/ui/NotationPalettePanel.h>
#include <vl/ui/TransportBarComponent.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

// Before JUCE opens the display: a server without a window manager answers with X errors.
static const bool quietX11Errors = (vl::testing::installQuietX11ErrorHandler(), true);
VL_JUCE_GUI_TEST_ENVIRONMENT;

namespace
{
using vl::testing::documentFor;
using vl::testing::ensembleScore;

// Stands in for the score canvas: a component that takes the keyboard.
class CanvasStandIn : public juce::Component
{
public:
    CanvasStandIn() { setWantsKeyboardFocus (true); }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (30, 34, 43)); }
};

// The main window's rows without its menus and tabs: transport, palette, canvas, inspector, mixer.
class PanelsContent : public juce::Component
{
public:
    PanelsContent()
    {
        for (auto* c : std::initializer_list<juce::Component*> { &transport, &palette, &canvas, &inspector, &mixer,
                                                                &plainButton })
            addAndMakeVisible (*c);
        setSize (1360, 880);
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (20, 24, 32)); }

    void resized() override
    {
        auto area = getLocalBounds();
        area.removeFromTop (24); // menu bar
        transport.setBounds (area.removeFromTop (42));
        plainButton.setBounds (area.removeFromTop (30).reduced (6, 3).removeFromLeft (165));
        mixer.setBounds (area.removeFromBottom (128));
        palette.setBounds (area.removeFromLeft (195));
        inspector.setBounds (area.removeFromRight (245));
        canvas.setBounds (area);
    }

    vl::ui::TransportBarComponent transport;
    vl::ui::NotationPalettePanel palette;
    CanvasStandIn canvas;
    vl::ui::InspectorPanel inspector;
    vl::ui::MixerPanel mixer;
    juce::TextButton plainButton { "Plain" }; // JUCE's default, for comparison
};

class PanelsWindow : public juce::DocumentWindow
{
public:
    PanelsWindow() : DocumentWindow ("Velmora panels", juce::Colour (20, 24, 32), DocumentWindow::closeButton)
    {
        setUsingNativeTitleBar (true);
        // Without a window manager the server's first focus event for the window reaches JUCE at
        // an unpredictable time and would hand the focus to a window that wants it; this one
        // leaves it with the focused child.
        setWantsKeyboardFocus (false);
        setContentNonOwned (&content, true);
        setTopLeftPosition (20, 20);
    }

    PanelsContent content;
};

struct PanelWindowFixture : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "the window tests need an X display";
        document = documentFor (ensembleScore (1));
        auto& c = window.content;
        c.transport.stopTimer();
        c.transport.setDocument (document.get());
        c.palette.setDocument (document.get());
        c.inspector.setDocument (document.get());
        c.mixer.setAvailablePlugins ({ { "vst3:a", "Alpha" } });
        c.mixer.setDocument (document.get());
        c.mixer.strips[0]->instrumentBox.setSelectedId (2, juce::dontSendNotification);
        c.mixer.strips[0]->editButton.setEnabled (true);
        document->selection.clear();

        window.setVisible (true);
        ASSERT_TRUE (vl::testing::pumpUntil ([this] { return window.isShowing(); }));
        ASSERT_TRUE (vl::testing::finishPostedMessages());
        ASSERT_NE (window.getPeer(), nullptr);
    }

    void giveCanvasTheFocus()
    {
        auto& canvas = window.content.canvas;
        for (int settled = 0, i = 0; settled < 3 && i < 50; ++i)
        {
            if (! canvas.hasKeyboardFocus (false))
            {
                settled = 0;
                canvas.grabKeyboardFocus();
            }
            else
            {
                ++settled;
            }
            vl::testing::pump (20);
        }
    }

    // A left click delivered through the window's peer, as the X server would send it.
    void mouseClick (juce::Component& target, std::optional<juce::Point<int>> where = {})
    {
        auto* peer = window.getPeer();
        const auto centre = window.getLocalPoint (&target, where.value_or (target.getLocalBounds().getCentre())).toFloat();
        const auto at = peer->globalToLocal (window.localPointToGlobal (centre));
        const auto send = [&] (juce::ModifierKeys buttons)
        {
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, buttons,
                                    juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                    juce::Time::currentTimeMillis());
        };
        send (juce::ModifierKeys());
        send (juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
        send (juce::ModifierKeys());
        ASSERT_TRUE (vl::testing::finishPostedMessages());
    }

    std::unique_ptr<vl::ui::ScoreDocument> document;
    PanelsWindow window;
};

juce::TextButton& paletteButton (vl::ui::NotationPalettePanel& palette, const juce::String& text)
{
    for (auto& b : palette.buttons)
        if (b->getButtonText() == text)
            return *b;
    throw std::out_of_range ("no palette button " + text.toStdString());
}
} // namespace

TEST_F (PanelWindowFixture, ClickedPanelButtonsLeaveTheCanvasItsKeys)
{
    auto& c = window.content;
    giveCanvasTheFocus();
    ASSERT_TRUE (c.canvas.hasKeyboardFocus (false)) << "the window must be able to take the focus";

    const std::pair<const char*, juce::Button*> buttons[] = {
        { "Play", &c.transport.playButton },
        { "Stop", &c.transport.stopButton },
        { "Rec", &c.transport.recordToggle },
        { "MIDI Step", &c.transport.stepEntryToggle },
        { "Loop", &c.transport.loopToggle },
        { "Metro", &c.transport.metronomeToggle },
        { "Entry", &c.transport.entryToggle },
        { "-", &c.transport.zoomOutButton },
        { "+", &c.transport.zoomInButton },
        { "mf", &paletteButton (c.palette, "mf") },
        { "6/8", &paletteButton (c.palette, "6/8") },
        { "+ Add Bar", &paletteButton (c.palette, "+ Add Bar") },
        { "M", &c.mixer.strips[1]->muteToggle },
        { "S", &c.mixer.strips[1]->soloToggle },
        { "UI", &c.mixer.strips[0]->editButton },
        { "+1", &c.inspector.transposeUpButton },
        { "Delete", &c.inspector.deleteButton },
        { "AI Assistant", &c.inspector.assistantHeaderButton },
        { "Generate Preview", &c.inspector.generateButton },
        { "Analyze Score", &c.inspector.analyzeButton },
        { "Inspector", &c.inspector.inspectorHeaderButton },
    };
    for (const auto& [name, button] : buttons)
    {
        ASSERT_TRUE (button->isShowing()) << name;
        button->triggerClick();
        ASSERT_TRUE (vl::testing::finishPostedMessages()); // the click is delivered as a message
        EXPECT_TRUE (c.canvas.hasKeyboardFocus (false)) << name << " took the focus on triggerClick";

        mouseClick (*button);
        EXPECT_TRUE (c.canvas.hasKeyboardFocus (false)) << name << " took the focus on a mouse click";
        giveCanvasTheFocus();
    }

    // The clicks did arrive: "mf" inserted, "+ Add Bar" appended, "M" muted.
    EXPECT_EQ (document->score.measureCount(), 16u + 2u);
    EXPECT_TRUE (document->mixer[1].mute == false) << "two clicks on M leave it off";

    // Nor do clicks on a panel's own surface or its labels, which JUCE would pass on to the first button.
    const struct
    {
        const char* name;
        juce::Component* target;
        juce::Point<int> where;
    } surfaces[] = {
        { "transport gap", &c.transport, { 63, 20 } },
        { "bar label", &c.transport.barLabel, c.transport.barLabel.getLocalBounds().getCentre() },
        { "zoom label", &c.transport.zoomLabel, c.transport.zoomLabel.getLocalBounds().getCentre() },
        { "palette title", &c.palette.titleLabel, c.palette.titleLabel.getLocalBounds().getCentre() },
        { "palette background", &c.palette, { 90, 500 } },
        { "mixer title", &c.mixer.titleLabel, c.mixer.titleLabel.getLocalBounds().getCentre() },
        { "strip name", &c.mixer.strips[2]->nameLabel, c.mixer.strips[2]->nameLabel.getLocalBounds().getCentre() },
        { "strip gap", &c.mixer, { 234, 100 } },
        { "empty strip row", &c.mixer, { 1200, 80 } },
        { "caret label", &c.inspector.caretLabel, c.inspector.caretLabel.getLocalBounds().getCentre() },
        { "inspector background", &c.inspector, { 120, 500 } },
    };
    for (const auto& surface : surfaces)
    {
        giveCanvasTheFocus();
        mouseClick (*surface.target, surface.where);
        EXPECT_TRUE (c.canvas.hasKeyboardFocus (false)) << surface.name << " gave the focus away";
    }

    // JUCE's own default, for comparison: a plain button takes the focus on a mouse click.
    mouseClick (c.plainButton);
    EXPECT_TRUE (c.plainButton.hasKeyboardFocus (false));
    EXPECT_FALSE (c.canvas.hasKeyboardFocus (false));
}

TEST_F (PanelWindowFixture, ShowsTheFourPanelsAtTheirMainWindowSizes)
{
    auto& c = window.content;
    EXPECT_EQ (c.transport.getBounds(), juce::Rectangle<int> (0, 24, 1360, 42));
    EXPECT_EQ (c.palette.getBounds(), juce::Rectangle<int> (0, 96, 195, 656));
    EXPECT_EQ (c.inspector.getBounds(), juce::Rectangle<int> (1115, 96, 245, 656));
    EXPECT_EQ (c.mixer.getBounds(), juce::Rectangle<int> (0, 752, 1360, 128));
    EXPECT_EQ (c.palette.buttons[1]->getBounds(), juce::Rectangle<int> (100, 40, 84, 28));
    EXPECT_EQ (c.mixer.strips[3]->getScreenBounds().getX() - c.mixer.getScreenX(), 694);

    // For a look by a person: VL_PANELS_SCREENSHOT names a PNG file to write the window into.
    if (const auto* path = std::getenv ("VL_PANELS_SCREENSHOT"))
    {
        c.transport.updatePlayback (true, 2, 4.2);
        vl::testing::pump (300);
        const auto windowId = (juce::pointer_sized_uint) window.getPeer()->getNativeHandle();
        const auto command = "import -window " + std::to_string (windowId) + " '" + path + "'";
        EXPECT_EQ (std::system (command.c_str()), 0) << command;
    }
}
