// The mixer panel on real documents: one strip per part, their layout in the scrolling row, the
// instrument chooser, the channel edits, and rebuilds started from a strip's own callback.

#include "PanelFixtures.h"

#include <vl/ui/MixerPanel.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace
{
using vl::testing::CallbackCounter;
using vl::testing::click;
using vl::testing::documentFor;
using vl::testing::ensembleScore;
using vl::testing::manyPartScore;
using vl::ui::MixerPanel;

using PluginList = std::vector<std::pair<std::string, std::string>>;

// Wires the panel's three callbacks into a counter plus the last index and identifier they
// carried, so a test can check both that a callback ran and for which strip. Tests that expect
// silence compare counter.total() with 0.
struct MixerFixture : ::testing::Test
{
    MixerFixture()
    {
        // The expected numbers below follow from this size: the title is 1360 - 2 * 10 = 1340
        // wide, and strips at y 30 with height 92 end at 122, six pixels above the bottom edge.
        panel.setSize (1360, 128);
        panel.onChannelChanged = [this] (std::size_t i)
        {
            ++counter.calls["onChannelChanged"];
            lastIndex = i;
        };
        panel.onInstrumentSelected = [this] (std::size_t i, std::string identifier)
        {
            ++counter.calls["onInstrumentSelected"];
            lastIndex = i;
            lastIdentifier = std::move (identifier);
        };
        panel.onEditPlugin = [this] (std::size_t i)
        {
            ++counter.calls["onEditPlugin"];
            lastIndex = i;
        };
    }

    ~MixerFixture() override
    {
        // A test's document is a local of the test body, so it is already destroyed when this
        // runs. Passing nullptr makes the panel drop that pointer, which relies on setDocument not
        // reading the old document on the way.
        panel.setDocument (nullptr);
        // Strips taken out of the panel are released by a posted message. Running the queue here
        // keeps one test's pending releases from spilling into the next.
        EXPECT_TRUE (vl::testing::finishPostedMessages());
    }

    // A strip's bounds in the panel's own coordinates, wherever the row is scrolled to.
    juce::Rectangle<int> boundsInPanel (juce::Component& c) { return panel.getLocalArea (&c, c.getLocalBounds()); }

    // Declared first, so it is destroyed last, after the counter and the last-seen values that its
    // callbacks write to. The destructor body has detached the document by then.
    MixerPanel panel;
    CallbackCounter counter;
    // Starts at a value no strip can have; the largest score here has 64 parts, so indices end at
    // 63. A callback that never ran therefore cannot pass for one that reported strip 0.
    std::size_t lastIndex = 999;
    // Not the empty string, because an empty identifier is a real report: it is what choosing the
    // built-in synth sends.
    std::string lastIdentifier = "unset";
};

// Finds the scrolling row by type, since the tests reach it through the panel's direct children
// and not through a member. Returns the first match, or nullptr if no child is a viewport.
juce::Viewport* viewportOf (MixerPanel& panel)
{
    for (auto* child : panel.getChildren())
        if (auto* viewport = dynamic_cast<juce::Viewport*> (child))
            return viewport;
    return nullptr;
}
} // namespace

TEST_F (MixerFixture, WithoutADocumentOnlyTheTitleShows)
{
    EXPECT_EQ (panel.titleLabel.getText(), "Mixer (Fallback Synth & VST3 Host)");
    EXPECT_FLOAT_EQ (panel.titleLabel.getFont().getHeight(), 13.5f);
    EXPECT_TRUE (panel.titleLabel.getFont().isBold());
    EXPECT_EQ (panel.titleLabel.getBounds(), juce::Rectangle<int> (10, 6, 1340, 20));
    EXPECT_TRUE (panel.strips.empty());
    EXPECT_EQ (panel.document, nullptr);

    auto document = documentFor (ensembleScore (1));
    panel.setDocument (document.get());
    EXPECT_EQ (panel.strips.size(), 4u);
    panel.setDocument (nullptr);
    EXPECT_TRUE (panel.strips.empty());
    // The strips vector empties at once, but the components may still be waiting for their posted
    // release, so the queue runs before the row is checked for children left behind.
    ASSERT_TRUE (vl::testing::finishPostedMessages());
    auto* viewport = viewportOf (panel);
    ASSERT_NE (viewport, nullptr);
    EXPECT_EQ (viewport->getViewedComponent()->getNumChildComponents(), 0);
    EXPECT_FALSE (viewport->getHorizontalScrollBar().isVisible());
    EXPECT_EQ (counter.total(), 0);
}

TEST_F (MixerFixture, AQuartetGivesFourStripsSideBySide)
{
    auto document = documentFor (ensembleScore (1));
    panel.setDocument (document.get());
    ASSERT_EQ (panel.strips.size(), 4u);

    const char* names[] = { "Violin I", "Violin II", "Viola", "Violoncello" };
    // Strips are 220 wide with gaps of 8, so each left edge is 228 after the one before: 10, 238,
    // 466, 694. The fourth ends at 914, well inside 1360, which is why no scroll bar is expected
    // at the end.
    const int lefts[] = { 10, 238, 466, 694 };
    for (std::size_t i = 0; i < 4; ++i)
    {
        auto& strip = *panel.strips[i];
        EXPECT_EQ (boundsInPanel (strip), juce::Rectangle<int> (lefts[i], 30, 220, 92)) << i;
        EXPECT_EQ (strip.nameLabel.getText(), names[i]);
        EXPECT_TRUE (strip.isVisible());
        ASSERT_NE (strip.getParentComponent(), nullptr);
        EXPECT_TRUE (strip.getParentComponent()->isVisible()) << "the strips are built out of sight, then shown";

        using R = juce::Rectangle<int>;
        // Bounds are in the strip's own coordinates. The middle row fills the width exactly: 38 +
        // 38, a gap of 2, 108, a gap of 2, 32, which makes 220. The rows add up to 18 + 24 + 22 +
        // 22 = 86 of the 92 pixels of height.
        const std::vector<std::pair<juce::Component*, R>> children {
            { &strip.nameLabel, R (0, 0, 220, 18) },      { &strip.muteToggle, R (0, 18, 38, 24) },
            { &strip.soloToggle, R (38, 18, 38, 24) },    { &strip.instrumentBox, R (78, 18, 108, 24) },
            { &strip.editButton, R (188, 18, 32, 24) },   { &strip.gainSlider, R (0, 42, 220, 22) },
            { &strip.panSlider, R (0, 64, 220, 22) },
        };
        ASSERT_EQ (strip.getNumChildComponents(), 7);
        for (std::size_t c = 0; c < children.size(); ++c)
        {
            EXPECT_EQ (children[c].first->getBounds(), children[c].second) << i << "/" << c;
            EXPECT_TRUE (children[c].first->isVisible()) << i << "/" << c;
        }
        // Pins both ends of the child order, which differs from the layout: the edit button is the
        // last child although the sliders lie below it.
        EXPECT_EQ (strip.getChildComponent (0), &strip.nameLabel);
        EXPECT_EQ (strip.getChildComponent (6), &strip.editButton);
        EXPECT_EQ (strip.muteToggle.getButtonText(), "M");
        EXPECT_EQ (strip.soloToggle.getButtonText(), "S");
        EXPECT_EQ (strip.editButton.getButtonText(), "UI");

        EXPECT_EQ (strip.gainSlider.getMinimum(), 0.0);
        EXPECT_EQ (strip.gainSlider.getMaximum(), 1.0);
        EXPECT_EQ (strip.gainSlider.getInterval(), 0.01);
        EXPECT_EQ (strip.panSlider.getMinimum(), -1.0);
        EXPECT_EQ (strip.panSlider.getMaximum(), 1.0);
        EXPECT_EQ (strip.panSlider.getInterval(), 0.01);
        for (auto* slider : { &strip.gainSlider, &strip.panSlider })
        {
            EXPECT_EQ (slider->getSliderStyle(), juce::Slider::LinearHorizontal);
            EXPECT_EQ (slider->getTextBoxPosition(), juce::Slider::NoTextBox);
        }
        // The channel holds 0.8f, which is about 0.8000000119 as a double and would miss this
        // tolerance by itself. It passes because the slider snaps values to its 0.01 interval,
        // giving 0.8 up to double rounding.
        EXPECT_NEAR (strip.gainSlider.getValue(), 0.8, 1e-9);
        EXPECT_EQ (strip.panSlider.getValue(), 0.0);
    }
    EXPECT_FALSE (viewportOf (panel)->getHorizontalScrollBar().isVisible());
    EXPECT_EQ (counter.total(), 0);
}

TEST_F (MixerFixture, PaintsItsFillAndTheDividerOnTheTopRow)
{
    auto document = documentFor (ensembleScore (1));
    panel.setDocument (document.get());
    const auto image = vl::testing::snapshot (panel);
    const juce::Colour fill (22, 26, 34), divider (48, 56, 72);
    // The points avoid the strips: 5 is in the left margin, 234 in the gap between the first strip
    // (10 to 229) and the second (from 238), and 1000 is right of the last one. The point at y 1
    // shows that the divider is a single pixel high.
    for (const auto& [x, y] : std::vector<std::pair<int, int>> { { 0, 1 }, { 5, 60 }, { 234, 100 }, { 1000, 60 }, { 1359, 127 } })
        EXPECT_TRUE (vl::testing::pixelIs (image, x, y, fill)) << x << "," << y;
    for (const auto x : { 0, 234, 700, 1359 })
        EXPECT_TRUE (vl::testing::pixelIs (image, x, 0, divider)) << x;
}

TEST_F (MixerFixture, RefreshingSetsEveryStripFromItsChannelAndCallsNobody)
{
    auto document = documentFor (ensembleScore (1));
    // Channel 1 names its plugin by display name and channel 2 by identifier. Both mean the second
    // plugin in the list, so both choosers must show id 3: the synth is 1, the first plugin 2, the
    // second 3.
    document->mixer[1] = { 0.25f, -0.5f, true, false, "", "Other Synth" };
    document->mixer[2] = { 1.0f, 1.0f, false, true, "", "vst3:other" };
    document->mixer.pop_back(); // the sync puts the missing channel back
    panel.setAvailablePlugins ({ { "vst3:first", "Keys" }, { "vst3:other", "Other Synth" } });
    panel.setDocument (document.get());
    // Refreshing again straight after setDocument must give the same strips, since the values come
    // from the channels and not from the controls being replaced.
    panel.refreshChannels();
    // JUCE controls can deliver change notifications later, through the message queue. Running it
    // first means that such a late callback would also be caught by the zero count at the end.
    ASSERT_TRUE (vl::testing::finishPostedMessages());

    ASSERT_EQ (panel.strips.size(), 4u);
    EXPECT_EQ (document->mixer.size(), 4u);
    const struct
    {
        double gain, pan;
        bool mute, solo;
        int chooserId;
        bool editEnabled;
    } rows[] = { { 0.8, 0.0, false, false, 1, false },
                 { 0.25, -0.5, true, false, 3, true },
                 { 1.0, 1.0, false, true, 3, true },
                 { 0.8, 0.0, false, false, 1, false } };
    for (std::size_t i = 0; i < 4; ++i)
    {
        const auto& strip = *panel.strips[i];
        EXPECT_NEAR (strip.gainSlider.getValue(), rows[i].gain, 1e-9) << i;
        EXPECT_NEAR (strip.panSlider.getValue(), rows[i].pan, 1e-9) << i;
        EXPECT_EQ (strip.muteToggle.getToggleState(), rows[i].mute) << i;
        EXPECT_EQ (strip.soloToggle.getToggleState(), rows[i].solo) << i;
        EXPECT_EQ (strip.instrumentBox.getSelectedId(), rows[i].chooserId) << i;
        EXPECT_EQ (strip.editButton.isEnabled(), rows[i].editEnabled) << i;
        EXPECT_EQ (strip.nameLabel.getText(), juce::String (document->score.parts[i].instrument.name)) << i;
    }
    EXPECT_EQ (counter.total(), 0);
}

TEST_F (MixerFixture, TheChooserListsTheSynthThenThePluginsAndPicksTheLastMatch)
{
    // An instrument matches a plugin by identifier or by display name, and without a match the
    // chooser falls back to the synth. With duplicates the later one wins: the two "Twin" entries
    // have ids 2 and 4, and 4 is selected.
    const struct
    {
        const char* instrument;
        PluginList plugins;
        int selectedId;
        const char* shown;
    } rows[] = {
        { "Built-in Synth", { { "vst3:a", "Alpha" } }, 1, "Built-in Synth" },
        { "Unknown Plugin", { { "vst3:a", "Alpha" } }, 1, "Built-in Synth" },
        { "Alpha", { { "vst3:a", "Alpha" }, { "vst3:b", "Beta" } }, 2, "Alpha" },
        { "vst3:b", { { "vst3:a", "Alpha" }, { "vst3:b", "Beta" } }, 3, "Beta" },
        { "Twin", { { "vst3:one", "Twin" }, { "vst3:x", "Other" }, { "vst3:two", "Twin" } }, 4, "Twin" },
        { "Twin", {}, 1, "Built-in Synth" },
    };
    for (const auto& row : rows)
    {
        auto document = documentFor (ensembleScore (0));
        // Set after documentFor has synced the channels, so it replaces the default instrument.
        // The part's own name plays no role in what the chooser selects.
        document->mixer[0].instrument = row.instrument;
        panel.setAvailablePlugins (row.plugins);
        panel.setDocument (document.get());
        ASSERT_EQ (panel.strips.size(), 1u);
        const auto& box = panel.strips[0]->instrumentBox;

        ASSERT_EQ (box.getNumItems(), (int) row.plugins.size() + 1) << row.instrument;
        EXPECT_EQ (box.getItemText (0), "Built-in Synth");
        EXPECT_EQ (box.getItemId (0), 1);
        for (std::size_t j = 0; j < row.plugins.size(); ++j)
        {
            EXPECT_EQ (box.getItemText ((int) j + 1), juce::String (row.plugins[j].second));
            // Plugin j has id j + 2: id 1 belongs to the synth, and JUCE uses 0 to mean that
            // nothing is selected.
            EXPECT_EQ (box.getItemId ((int) j + 1), (int) j + 2);
        }
        EXPECT_EQ (box.getSelectedId(), row.selectedId) << row.instrument;
        EXPECT_EQ (box.getText(), row.shown) << row.instrument;
        EXPECT_EQ (panel.strips[0]->editButton.isEnabled(), row.selectedId > 1) << row.instrument;
        // The document dies at the end of this pass of the loop, so the panel has to let go of it
        // before that.
        panel.setDocument (nullptr);
    }
    EXPECT_EQ (counter.total(), 0);
}

TEST_F (MixerFixture, ChoosingAnInstrumentReportsItsIdentifier)
{
    auto document = documentFor (ensembleScore (1));
    panel.setAvailablePlugins ({ { "vst3:a", "Alpha" }, { "vst3:b", "Beta" } });
    panel.setDocument (document.get());
    auto& strip = *panel.strips[2];

    // The synchronous notification runs the callback before setSelectedId returns, so the results
    // can be checked without running the message loop. Id 3 maps back to plugin 3 - 2 = 1, which
    // is "vst3:b".
    strip.instrumentBox.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (lastIndex, 2u);
    EXPECT_EQ (lastIdentifier, "vst3:b");
    EXPECT_TRUE (strip.editButton.isEnabled());

    strip.instrumentBox.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (lastIdentifier, "");
    EXPECT_FALSE (strip.editButton.isEnabled());
    EXPECT_EQ (counter["onInstrumentSelected"], 2);

    // The panel stores nothing itself: the owner sets the channel's instrument once loaded.
    EXPECT_EQ (document->mixer[2].instrument, "Built-in Synth");

    // The edit button reports its channel, enabled or not by the chooser.
    strip.instrumentBox.setSelectedId (2, juce::sendNotificationSync);
    // triggerClick only posts the click, so the helper also pumps the loop; the callback has run
    // by the time click returns.
    click (strip.editButton);
    EXPECT_EQ (counter["onEditPlugin"], 1);
    EXPECT_EQ (lastIndex, 2u);
    EXPECT_EQ (counter["onChannelChanged"], 0);
}

TEST_F (MixerFixture, StripEditsStoreTheValueAndReportTheirChannel)
{
    auto document = documentFor (ensembleScore (1));
    panel.setDocument (document.get());
    auto& strip = *panel.strips[1];

    // 0.5 and the -0.25 below are exact in binary, so the value survives the step from the
    // slider's double to the channel's float and can be compared for equality.
    strip.gainSlider.setValue (0.5, juce::sendNotificationSync);
    EXPECT_EQ (document->mixer[1].gain, 0.5f);
    EXPECT_EQ (lastIndex, 1u);
    EXPECT_EQ (counter["onChannelChanged"], 1);

    strip.panSlider.setValue (-0.25, juce::sendNotificationSync);
    EXPECT_EQ (document->mixer[1].pan, -0.25f);
    click (strip.muteToggle);
    EXPECT_TRUE (document->mixer[1].mute);
    click (strip.soloToggle);
    EXPECT_TRUE (document->mixer[1].solo);
    click (strip.soloToggle);
    EXPECT_FALSE (document->mixer[1].solo);
    // Five edits so far: gain, pan, mute, solo on and solo off. Switching off reports just as
    // switching on does.
    EXPECT_EQ (counter["onChannelChanged"], 5);
    EXPECT_EQ (lastIndex, 1u);

    // The other channels are untouched.
    for (const auto i : { 0u, 2u, 3u })
        EXPECT_EQ (document->mixer[i], (vl::ui::MixerChannel { 0.8f, 0.0f, false, false,
                                                              document->score.parts[i].instrument.name, "Built-in Synth" }));

    // A refresh shows the stored values and reports none of them.
    panel.refreshChannels();
    // The refresh replaced the strips and this turn of the loop releases the old ones, so the
    // strip reference taken above must not be used any more. The checks below go through
    // panel.strips again.
    ASSERT_TRUE (vl::testing::finishPostedMessages());
    EXPECT_NEAR (panel.strips[1]->gainSlider.getValue(), 0.5, 1e-9);
    EXPECT_TRUE (panel.strips[1]->muteToggle.getToggleState());
    EXPECT_EQ (counter["onChannelChanged"], 5);
    EXPECT_EQ (counter.total(), 5);
}

TEST_F (MixerFixture, SliderAndSwitchEventsNeedTheDocumentAndTheirChannel)
{
    auto document = documentFor (ensembleScore (1));
    panel.setAvailablePlugins ({ { "vst3:a", "Alpha" } });
    panel.setDocument (document.get());
    auto& last = *panel.strips[3];

    // The channel list shrank under the strips (a part removed elsewhere): the last strip is stale.
    document->mixer.pop_back();
    // This strip still carries index 3 while the channel list now has three entries, 0 to 2. The
    // edit has to be dropped without writing past the end and without a report.
    last.gainSlider.setValue (0.1, juce::sendNotificationSync);
    click (last.muteToggle);
    EXPECT_EQ (counter["onChannelChanged"], 0);

    // The chooser and "UI" act without that check.
    last.instrumentBox.setSelectedId (2, juce::sendNotificationSync);
    click (last.editButton);
    EXPECT_EQ (counter["onInstrumentSelected"], 1);
    EXPECT_EQ (counter["onEditPlugin"], 1);
    EXPECT_EQ (lastIndex, 3u);
    EXPECT_EQ (lastIdentifier, "vst3:a");
}

TEST_F (MixerFixture, TwentyPartsScrollSoEveryStripCanBeReached)
{
    auto document = documentFor (manyPartScore (20));
    panel.setDocument (document.get());
    ASSERT_EQ (panel.strips.size(), 20u);
    auto* viewport = viewportOf (panel);
    ASSERT_NE (viewport, nullptr);
    EXPECT_TRUE (viewport->getHorizontalScrollBar().isVisible());
    EXPECT_FALSE (viewport->getVerticalScrollBar().isVisible());
    // 20 * 220 + 19 * 8 = 4552, with gaps between strips but none after the last. That is far more
    // than the 1360 pixels of the panel, so the row must scroll.
    EXPECT_EQ (viewport->getViewedComponent()->getWidth(), 20 * 220 + 19 * 8);

    // Sizes and order as without scrolling; the visible row keeps the strips' full height.
    for (std::size_t i = 0; i < 20; ++i)
    {
        EXPECT_EQ (boundsInPanel (*panel.strips[i]), juce::Rectangle<int> (10 + (int) i * 228, 30, 220, 92)) << i;
        EXPECT_EQ (panel.strips[i]->nameLabel.getText(), "Instrument " + juce::String ((int) i + 1));
    }
    // The visible height excludes the scroll bar, so 92 here proves that the bar takes its room
    // from outside the strips' row.
    EXPECT_EQ (viewport->getMaximumVisibleHeight(), 92);

    // Scrolled to the end, the last strip lies inside the visible row and works.
    viewport->setViewPosition (viewport->getViewedComponent()->getWidth(), 0);
    // Cut to the 92 pixels of the strips, so that a strip partly hidden behind the scroll bar
    // would not count as visible.
    const auto visible = panel.getLocalArea (viewport, viewport->getLocalBounds().withHeight (92));
    const auto last = boundsInPanel (*panel.strips[19]);
    EXPECT_TRUE (visible.contains (last)) << visible.toString() << " " << last.toString();
    panel.strips[19]->gainSlider.setValue (0.3, juce::sendNotificationSync);
    EXPECT_EQ (document->mixer[19].gain, 0.3f);
    EXPECT_EQ (lastIndex, 19u);

    // A rebuild keeps the place the user scrolled to.
    const auto position = viewport->getViewPositionX();
    panel.refreshChannels();
    // The row is built anew by the refresh, so without care the view could jump back to the start.
    EXPECT_EQ (viewport->getViewPositionX(), position);
}

TEST_F (MixerFixture, SixtyFourPartsGiveSixtyFourStrips)
{
    auto document = documentFor (manyPartScore (64));
    panel.setDocument (document.get());
    ASSERT_EQ (panel.strips.size(), 64u);
    EXPECT_EQ (panel.strips[63]->nameLabel.getText(), "Instrument 64");
    EXPECT_EQ (boundsInPanel (*panel.strips[63]), juce::Rectangle<int> (10 + 63 * 228, 30, 220, 92));
    EXPECT_EQ (counter.total(), 0);
}

// A failed instrument load rebuilds the strips from inside the chooser's own callback: the strip
// and its chooser must outlive that callback, and go once the message loop turns.
TEST_F (MixerFixture, ARebuildFromAStripsOwnCallbackKeepsThatStripAliveUntilItReturns)
{
    auto document = documentFor (ensembleScore (1));
    panel.setAvailablePlugins ({ { "vst3:broken", "Broken" } });
    panel.setDocument (document.get());

    // The raw pointer is kept for calls on the old strip; the SafePointer beside it turns null
    // when the component is deleted, and is what tells whether the raw pointer may still be used.
    auto* running = panel.strips[1].get();
    juce::Component::SafePointer<juce::Component> runningStrip (running);
    bool aliveAfterRebuild = false;
    int idAfterRebuild = 0;
    // Replaces the fixture's callback, so this test goes by the captured locals and not by the
    // counter.
    panel.onInstrumentSelected = [&] (std::size_t, std::string)
    {
        panel.refreshChannels(); // what the owner does when the load fails
        aliveAfterRebuild = runningStrip != nullptr;
        idAfterRebuild = running->instrumentBox.getSelectedId(); // the closure's strip, as its code would see it
    };

    // Being synchronous, this puts the rebuild inside the chooser's own call: if the strip were
    // deleted there, control would return into a destroyed combo box.
    running->instrumentBox.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_TRUE (aliveAfterRebuild);
    EXPECT_EQ (idAfterRebuild, 2);

    // The new strips show the channel's real state; the old one is gone after the next turn.
    ASSERT_EQ (panel.strips.size(), 4u);
    EXPECT_NE (panel.strips[1].get(), running);
    // The document still says "Built-in Synth" because the panel does not store the choice, so the
    // new chooser shows 1 while the retired one kept 2.
    EXPECT_EQ (panel.strips[1]->instrumentBox.getSelectedId(), 1);
    // The old strip can still be read here, as no message has run since the rebuild. It has
    // already left the row, though, and must not show behind its replacement.
    EXPECT_FALSE (running->isShowing());
    EXPECT_EQ (running->getParentComponent(), nullptr);
    EXPECT_TRUE (vl::testing::pumpUntil ([&] { return runningStrip == nullptr; }));

    // A slider whose callback rebuilds twice is safe as well.
    auto* slider = &panel.strips[0]->gainSlider;
    // The second refresh retires the strips made by the first. The slider's strip, retired one
    // step earlier, must survive that too, so retired strips have to collect until the loop turns
    // and not be replaced by the next batch.
    panel.onChannelChanged = [&] (std::size_t)
    {
        panel.refreshChannels();
        panel.refreshChannels();
        EXPECT_NEAR (slider->getValue(), 0.4, 1e-9);
    };
    slider->setValue (0.4, juce::sendNotificationSync);
    EXPECT_EQ (document->mixer[0].gain, 0.4f);
    // This strip was built during the callback, so it can show 0.4 only if the gain was written to
    // the channel before onChannelChanged ran.
    EXPECT_NEAR (panel.strips[0]->gainSlider.getValue(), 0.4, 1e-9);
}

// Does without the fixture on purpose, since that would set the callbacks. The document is
// declared before the panel and so outlives it.
TEST (MixerCallbacks, EveryControlIsSafeWithNoCallbackSet)
{
    auto document = documentFor (ensembleScore (0));
    MixerPanel panel;
    panel.setSize (1360, 128);
    panel.setAvailablePlugins ({ { "vst3:a", "Alpha" } });
    panel.setDocument (document.get());
    auto& strip = *panel.strips[0];
    strip.gainSlider.setValue (0.2, juce::sendNotificationSync);
    strip.panSlider.setValue (0.7, juce::sendNotificationSync);
    click (strip.muteToggle);
    click (strip.soloToggle);
    strip.instrumentBox.setSelectedId (2, juce::sendNotificationSync);
    click (strip.editButton);
    // The edits reach the channel even with nobody listening, while the instrument stays the synth
    // because storing the choice is left to the owner.
    EXPECT_EQ (document->mixer[0], (vl::ui::MixerChannel { 0.2f, 0.7f, true, true, "Piano", "Built-in Synth" }));
    panel.setDocument (nullptr);
    ASSERT_TRUE (vl::testing::finishPostedMessages());
}

TEST (MixerPanelLifetime, APanelDestroyedBeforeTheDeferredReleaseLeavesNothingBehind)
{
    auto document = documentFor (ensembleScore (1));
    using StripPointer = juce::Component::SafePointer<juce::Component>;
    // Collects non-owning pointers, which do not keep the strips alive and read as null once a
    // strip is deleted. They can therefore be checked even after the panel itself is gone.
    auto stripsOf = [] (MixerPanel& panel)
    {
        std::vector<StripPointer> found;
        for (auto& strip : panel.strips)
            found.emplace_back (strip.get());
        return found;
    };

    // The next panel is built where the first one was, so a release that reached the first panel
    // by its address would empty the second one's retired strips before their time.
    alignas (MixerPanel) std::byte storage[sizeof (MixerPanel)];
    auto* first = new (storage) MixerPanel;
    first->setSize (1360, 128);
    first->setDocument (document.get());
    const auto firstStrips = stripsOf (*first);
    ASSERT_EQ (firstStrips.size(), 4u);
    first->refreshChannels(); // its strips retired, their release pending
    for (const auto& strip : firstStrips)
        ASSERT_NE (strip, nullptr) << "retired strips wait for the loop";
    // A panel made with placement new must be destroyed by hand. Its posted release is still in
    // the queue at this point and will run with this panel gone.
    first->~MixerPanel();
    for (const auto& strip : firstStrips)
        EXPECT_EQ (strip, nullptr) << "the panel takes its retired strips with it";

    std::vector<StripPointer> secondStrips;
    bool aliveWhenTheFirstReleaseHadRun = false;
    // Posted between the two releases, so the queue holds the first panel's release, this probe,
    // then the second panel's. The probe sees what the first release did before the second can
    // hide it. The check for an empty list matters because all_of is true for an empty range.
    juce::MessageManager::callAsync ([&]
    {
        aliveWhenTheFirstReleaseHadRun = ! secondStrips.empty()
                                         && std::all_of (secondStrips.begin(), secondStrips.end(),
                                                         [] (const StripPointer& s) { return s != nullptr; });
    });
    // Has the same address as the first panel, so a pending release that held a plain pointer
    // would now find a live panel there.
    auto* second = new (storage) MixerPanel;
    second->setSize (1360, 128);
    second->setDocument (document.get());
    secondStrips = stripsOf (*second);
    second->refreshChannels(); // its own release comes after the first panel's

    // Runs the three queued messages in the order they were posted. Afterwards the second panel's
    // retired strips must be gone while the panel itself still lives.
    ASSERT_TRUE (vl::testing::finishPostedMessages());
    EXPECT_TRUE (aliveWhenTheFirstReleaseHadRun) << "the first panel's pending release reached the second panel";
    for (const auto& strip : secondStrips)
        EXPECT_EQ (strip, nullptr) << "the second panel's own release has run";
    second->~MixerPanel();
}
