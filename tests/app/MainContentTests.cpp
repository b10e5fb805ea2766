// The main content: the first document, tabs and docks, all-or-nothing tabs, and what reaches
// the engine after edits and view changes.

#include "AppTestSupport.h"

#include "vl/core/ScoreFactories.h"
#include "vl/io/ScoreArchive.h"

#include <fstream>

// Drives the main window content through its public calls and checks documents, tab buttons,
// messages and the engine's transport state after each step. The MainContentTest cases work on a
// content that already holds one demonstration document, and add scores built by the two helpers
// below. Document changes show at once, while tab buttons follow through the message loop, so
// button checks that come after a tab change pump it first. A counter of published timelines shows
// whether an action reached the engine. The two MainContentStartup cases build engine and content
// themselves, because they must prepare or compare files on disk around a start.
VL_JUCE_GUI_TEST_ENVIRONMENT;

using vl::testing::MainContentTest;
using vl::ui::ScoreDocument;

namespace
{
// Only the title differs from the default spec, so the tests can tell tabs apart by it. Marking
// the commands clean makes the document start out unmodified.
std::unique_ptr<ScoreDocument> pianoDocument (const std::string& title)
{
    auto doc = std::make_unique<ScoreDocument>();
    vl::ui::NewScoreSpec spec;
    spec.title = title;
    doc->score = vl::core::createScoreFromSpec (spec);
    doc->commands.markClean();
    return doc;
}

// Measures in 1/251, 1/241, ... 1/193: each reads, but their common time base overflows.
vl::core::Score primeMeterScore()
{
    vl::ui::NewScoreSpec spec;
    // Must equal the number of primes below, because the loop runs over the measures and uses the
    // same index for both.
    spec.measureCount = 11;
    auto score = vl::core::createScoreFromSpec (spec);
    // Distinct primes share no factor, so their least common denominator is their full product,
    // which is above 2^85 for these eleven. The largest, 251, still fits the 8-bit type.
    const std::uint8_t primes[] = { 251, 241, 239, 233, 229, 227, 223, 211, 199, 197, 193 };
    auto& measures = score.parts.at (0).staves.at (0).measures;
    for (std::size_t m = 0; m < measures.size(); ++m)
    {
        measures[m].timeSignature = vl::core::TimeSignature { 1, primes[m] };
        // The note starts at 0 and lasts exactly one bar, for example 1/251 in a bar of 1/251, so
        // each measure is valid by itself.
        vl::core::NotationElement note { score.allocateElementId(), vl::core::Rational (0),
                                         vl::core::Chord (vl::core::Pitch { 0, 0, 4 }, vl::core::Rational (1, primes[m]), 80) };
        measures[m].voice (0).elements.push_back (note);
    }
    return score;
}
} // namespace

// Later cases build on these values: the title "Velmora Studio", the undo depth of 5 and the size
// of 1360 by 880 that the layout numbers come from.
TEST_F (MainContentTest, StartsWithTheDemonstrationDocument)
{
    ASSERT_EQ (content->documentCount(), 1u);
    auto* doc = content->activeDocument();
    ASSERT_NE (doc, nullptr);
    EXPECT_EQ (doc->tabTitle(), "Velmora Studio");
    EXPECT_EQ (doc->commands.undoDepth(), 5u);
    EXPECT_EQ (doc->caretMeasure, 1u);
    EXPECT_EQ (content->getWidth(), 1360);
    EXPECT_EQ (content->getHeight(), 880);
    ASSERT_EQ (content->getTabButtons().size(), 1u);
    EXPECT_EQ (content->getTabButtons()[0]->getButtonText(), "Velmora Studio");
    EXPECT_EQ (content->getTabButtons()[0]->findColour (juce::TextButton::buttonColourId), juce::Colour (54, 92, 148));

    // A first start writes the three first-party packages into the bucket.
    std::size_t packages = 0;
    // The iterator also yields directories, which add 0 to the count.
    for (const auto& entry : std::filesystem::recursive_directory_iterator (home.settings() / "cloud_bucket"))
        packages += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ (packages, 3u);
}

TEST_F (MainContentTest, TabButtonsShareTheRowAndDocksGiveWayToTheCanvas)
{
    for (int i = 0; i < 8; ++i)
        content->addDocument (pianoDocument ("Tab " + std::to_string (i)));
    // Eight added tabs and the demonstration tab make nine. The buttons are rebuilt later than the
    // documents, so the indexing below has to wait for them.
    ASSERT_TRUE (vl::testing::pumpUntil ([this] { return content->getTabButtons().size() == 9; }));
    const auto& buttons = content->getTabButtons();
    ASSERT_EQ (buttons.size(), 9u);
    for (std::size_t i = 0; i < 7; ++i)
        EXPECT_EQ (buttons[i]->getWidth(), 165) << "tab " << i;
    // Seven full tabs take 7 x 165 = 1155 pixels and the new-tab button starts at 1200, so after
    // the spacing only 5 pixels are left for the eighth tab and none for the ninth.
    EXPECT_EQ (buttons[7]->getWidth(), 5);
    EXPECT_EQ (buttons[8]->getWidth(), 0);
    EXPECT_EQ (content->getCloseTabButton().getBounds(), juce::Rectangle<int> (1270, 69, 84, 24));
    EXPECT_EQ (content->getNewTabButton().getBounds(), juce::Rectangle<int> (1200, 69, 66, 24));

    // With all docks shown the canvas ends at x = 195 + 920 = 1115 and y = 96 + 656 = 752, leaving
    // 245 pixels on the right and 128 below in a window of 1360 by 880.
    EXPECT_EQ (content->getCanvas().getBounds(), juce::Rectangle<int> (195, 96, 920, 656));
    content->setDocksShown (false, false, false);
    EXPECT_EQ (content->getCanvas().getBounds(), juce::Rectangle<int> (0, 96, 1360, 784));
    EXPECT_FALSE (content->getMixerPanel().isVisible());
    // Only the third flag is off here, and the canvas gains just the 128 pixels at the bottom.
    content->setDocksShown (true, true, false);
    EXPECT_EQ (content->getCanvas().getHeight(), 656 + 128);
}

TEST_F (MainContentTest, ClosingTabsSelectsTheNeighbourAndEndsInTheEmptyState)
{
    content->addDocument (pianoDocument ("B"));
    content->addDocument (pianoDocument ("C"));
    content->selectTab (1);
    content->closeTab (1); // the middle one: its right neighbour takes its place
    ASSERT_EQ (content->documentCount(), 2u);
    EXPECT_EQ (content->activeDocument()->score.metadata.title, "C");
    content->closeTab (1); // the last one: the new last is selected
    EXPECT_EQ (content->activeDocument()->score.metadata.title, "Velmora Studio");
    content->closeTab (0);
    EXPECT_EQ (content->documentCount(), 0u);
    EXPECT_EQ (content->activeDocument(), nullptr);
    content->closeTab (0); // nothing left to close
    EXPECT_TRUE (vl::testing::pumpUntil ([this] { return content->getTabButtons().empty(); }));
    EXPECT_TRUE (messages.empty());
}

TEST_F (MainContentTest, ATabThatCannotBePlayedIsTakenOutAgain)
{
    // Taken before the failing call, so that any timeline published on the way to the exception
    // would show as a difference.
    const auto published = content->timelinesPublished();
    auto failing = std::make_unique<ScoreDocument>();
    failing->score = primeMeterScore();
    EXPECT_ANY_THROW (content->addDocument (std::move (failing)));

    EXPECT_EQ (content->documentCount(), 1u);
    ASSERT_NE (content->activeDocument(), nullptr);
    EXPECT_EQ (content->activeDocument()->score.metadata.title, "Velmora Studio");
    EXPECT_EQ (content->timelinesPublished(), published) << "the previous tab's timeline stays published";
    // A length above zero shows that the engine still holds a playable timeline, which the
    // unchanged counter alone would not prove.
    EXPECT_GT (engine->getTransportState().lengthSeconds, 0.0);
    // Runs button updates that are still queued; otherwise a leftover tab could appear after the
    // check.
    ASSERT_TRUE (vl::testing::finishPostedMessages());
    ASSERT_EQ (content->getTabButtons().size(), 1u);
    EXPECT_EQ (content->getTabButtons()[0]->getButtonText(), "Velmora Studio");
}

TEST_F (MainContentTest, OnlyChangesOfTheScoreBuildANewTimeline)
{
    auto* doc = content->activeDocument();
    const auto before = content->timelinesPublished();

    doc->moveCaret (1);
    doc->setZoom (2.0);
    // The document was changed directly, not through the canvas, so the canvas callback is called
    // by hand to make the content look at it.
    content->getCanvas().onChanged();
    content->selectTab (0); // the same tab again
    EXPECT_EQ (content->timelinesPublished(), before);

    doc->enterNote (0, 4, 0);
    content->getCanvas().onChanged();
    EXPECT_EQ (content->timelinesPublished(), before + 1);

    content->addDocument (pianoDocument ("Other"));
    // Adding a tab makes it the active one, so its score is published: one timeline for the note
    // and one for the new tab.
    EXPECT_EQ (content->timelinesPublished(), before + 2);
}

TEST_F (MainContentTest, TheClipboardIsSharedAndUndoStaysWithItsTab)
{
    // This pointer is used again after another document is added, so the content must keep its
    // documents at a fixed address.
    auto* first = content->activeDocument();
    first->selection.clear();
    for (const auto& element : first->score.parts[0].staves[0].measures[0].voices[0].elements)
        first->selection.push_back (element.id);
    content->menuItemSelected (202, 1); // Copy Selection
    content->addDocument (pianoDocument ("Second"));
    auto* second = content->activeDocument();
    content->menuItemSelected (203, 1); // Paste at Caret
    // The whole paste is one undo step, however many elements were copied.
    EXPECT_EQ (second->commands.undoDepth(), 1u);
    content->menuItemSelected (200, 1); // Undo in the second tab only
    EXPECT_EQ (second->commands.undoDepth(), 0u);
    EXPECT_EQ (first->commands.undoDepth(), 5u);
}

// A file may bring staves of unequal lengths: what cannot be done there is said, once, and changes nothing.
TEST_F (MainContentTest, MeasureAttributesAndPasteWhereAStaffLacksTheBarSayWhy)
{
    auto quartet = std::make_unique<ScoreDocument>();
    vl::ui::NewScoreSpec spec;
    spec.ensemble = 1;
    quartet->score = vl::core::createScoreFromSpec (spec);
    // Shortens one staff only, so bar 4 exists in the other parts but not in the last one.
    quartet->score.parts[3].staves[0].measures.resize (2);
    quartet->commands.markClean();
    content->addDocument (std::move (quartet));
    auto* doc = content->activeDocument();
    // Measures count from 0, so 3 is the "bar 4" of the messages.
    doc->caretMeasure = 3;

    // Something to paste, copied in the first tab.
    content->selectTab (0);
    auto* first = content->activeDocument();
    first->selection = { first->score.parts[0].staves[0].measures[0].voices[0].elements.back().id };
    content->menuItemSelected (202, 1); // Copy Selection
    // Makes the quartet active again; the palette and menu actions below work on the active tab.
    content->selectTab (1);

    auto paletteButton = [this] (const char* text) {
        for (auto& b : content->getPalette().buttons)
            if (b->getButtonText() == text)
                return b.get();
        // The cast gives both return statements the same type, which the lambda's deduced return
        // type requires.
        return static_cast<juce::TextButton*> (nullptr);
    };
    const char* const bar4 = "Bar 4 cannot be changed: Violoncello has only 2 bars (the staves of this score have unequal lengths).";
    const char* const paste = "Nothing was pasted: the paste reaches bar 4, but Violoncello has only 2 bars, and bars cannot "
                              "be added while the staves of this score have unequal lengths.";
    const struct
    {
        const char* name;
        // The first two cases put the caret in part 0, which does have bar 4, and are still
        // refused because of the short staff in part 3.
        std::size_t caretPart;
        std::function<void()> action;
        const char* message;
    } cases[] = {
        { "3/4", 0, [&] { paletteButton ("3/4")->onClick(); }, bar4 },
        { "G Maj", 0, [&] { paletteButton ("G Maj")->onClick(); }, bar4 },
        { "Final Bar", 3, [&] { paletteButton ("Final Bar")->onClick(); }, bar4 },
        { "Paste at Caret", 3, [&] { content->menuItemSelected (203, 1); }, paste },
        { "Ctrl+V", 3, [&] { content->getCanvas().keyPressed (juce::KeyPress ('v', juce::ModifierKeys::ctrlModifier, 0)); }, paste },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case must bring exactly one message of its own, so those of the case before are
        // dropped.
        messages.clear();
        doc->caretPart = c.caretPart;
        // A full copy, not a reference; otherwise the comparison after the action would compare
        // the score with itself.
        const auto score = doc->score;
        const auto published = content->timelinesPublished();
        c.action();
        ASSERT_EQ (messages.size(), 1u);
        EXPECT_EQ (messages[0].title, "Edit Failed");
        EXPECT_EQ (messages[0].text, c.message);
        EXPECT_EQ (doc->score, score);
        EXPECT_EQ (doc->commands.undoDepth(), 0u);
        EXPECT_FALSE (doc->commands.isDirty());
        EXPECT_EQ (content->timelinesPublished(), published);
    }
}

TEST (MainContentStartup, ACorruptFontMetadataFileDoesNotStopTheStart)
{
    vl::testing::PrivateHome home;
    // The working folder's fonts are used when none lie beside the test program.
    vl::test::TempFolder work;
    std::filesystem::create_directories (work / "assets" / "fonts");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // content starts.
    std::ofstream (work / "assets" / "fonts" / "Bravura.json") << "{ not json";
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path (work.path());
    {
        vl::audio::AudioEngine engine;
        // Declared outside the macro so that the content outlives the check. It holds on to the
        // engine, so it is destroyed before the engine shuts down.
        std::unique_ptr<vl::ui::MainContentComponent> content;
        EXPECT_NO_THROW (content = std::make_unique<vl::ui::MainContentComponent> (engine));
        EXPECT_EQ (content->documentCount(), 1u);
        content.reset();
        engine.shutdown();
    }
    // Leaves the temporary folder before its object is destroyed, since some systems refuse to
    // remove a current directory.
    std::filesystem::current_path (previous);
}

TEST (MainContentStartup, ASecondStartReusesTheSettingsFolder)
{
    vl::testing::PrivateHome home;
    // One complete program run: engine up, content built, content destroyed, engine shut down.
    // Only the settings folder carries over to the next call.
    auto start = [] {
        vl::audio::AudioEngine engine;
        auto content = std::make_unique<vl::ui::MainContentComponent> (engine);
        content.reset();
        engine.shutdown();
    };
    start();
    std::vector<std::filesystem::file_time_type> times;
    for (const auto& entry : std::filesystem::recursive_directory_iterator (home.settings() / "cloud_bucket"))
        if (entry.is_regular_file())
            times.push_back (entry.last_write_time());
    // Without this count, two empty lists would compare equal below and prove nothing.
    ASSERT_EQ (times.size(), 3u);
    start();
    std::vector<std::filesystem::file_time_type> again;
    for (const auto& entry : std::filesystem::recursive_directory_iterator (home.settings() / "cloud_bucket"))
        if (entry.is_regular_file())
            again.push_back (entry.last_write_time());
    // Equal write times show that the second start left the existing packages alone instead of
    // writing them again.
    EXPECT_EQ (again, times);

    // A plugin list and a catalogue that are not what they should be do not stop the start either.
    std::ofstream (home.settings() / "vst3_plugins.xml") << "<not-a-plugin-list";
    // Both texts break off in the middle, so neither parses as XML or JSON, and the third start
    // has to cope with both at once.
    std::ofstream (home.settings() / "cloud_catalog.json") << "[1, 2";
    EXPECT_NO_THROW (start());
}
