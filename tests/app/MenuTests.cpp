// The menu bar: what each menu offers in each state, what each item does, and the files behind
// the choosers, checked by outside tools.

#include "AppTestSupport.h"

#include "vl/ui/MenuCommand.h"

#include "vl/core/ScoreFactories.h"
#include "vl/io/ScoreArchive.h"

#include "engraving/ExportToolChecks.h"

#include <fstream>
#include <map>

VL_JUCE_GUI_TEST_ENVIRONMENT;

using vl::test::quoted;
using vl::test::runTool;
using vl::testing::MainContentTest;
using vl::ui::MenuCommand;
using vl::ui::ScoreDocument;
using vl::ui::UnsavedChoice;
namespace fs = std::filesystem;

namespace
{
// Both flags default to false, so looking up an id that the menu lacks with the map's operator[]
// gives a disabled, unticked item.
struct ItemState
{
    bool enabled = false;
    bool ticked = false;
};

// The result is a copy of one moment, keyed by item id. Later commands do not change it.
std::map<int, ItemState> readMenu (vl::ui::MainContentComponent& content, int index)
{
    std::map<int, ItemState> items;
    // The menu stays in a local variable because the iterator below walks the items that this
    // object owns.
    auto menu = content.getMenuForIndex (index, {});
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        // Separators carry the id 0 and are left out, so the size of the map counts the real items
        // only.
        if (item.itemID != 0)
            items[item.itemID] = { item.isEnabled, item.isTicked };
    }
    return items;
}

int id (MenuCommand c) { return static_cast<int> (c); }

// Builds a document that is ready to be added as a tab. With notes at 0 it stays clean and closes
// without a question; with one or more it has unsaved changes.
std::unique_ptr<ScoreDocument> pianoDocument (const std::string& title, int notes = 0)
{
    auto doc = std::make_unique<ScoreDocument>();
    vl::ui::NewScoreSpec spec;
    spec.title = title;
    doc->score = vl::core::createScoreFromSpec (spec);
    // The clean mark is set before the notes go in. Set after them, it would hide the very changes
    // that the closing tests need.
    doc->commands.markClean();
    // The remainder keeps the step within 0 to 6, the seven note letters, so the eighth note (i =
    // 7) starts again at step 0 in the same octave.
    for (int i = 0; i < notes; ++i)
        doc->enterNote (static_cast<std::int8_t> (i % 7), 4, 0);
    return doc;
}
} // namespace

TEST_F (MainContentTest, MenusNameTheirItemsAndEnableThemByState)
{
    EXPECT_EQ (content->getMenuBarNames(), juce::StringArray ({ "File", "Edit", "View", "Audio", "Cloud & Store" }));
    // The File table further down has 13 rows; two are separators, which readMenu skips, so 11
    // remain.
    EXPECT_EQ (readMenu (*content, 0).size(), 11u);
    // There are five menus, at indices 0 to 4. An index past them must give an empty menu rather
    // than fail.
    EXPECT_TRUE (readMenu (*content, 7).empty());

    // The first document: five undo steps, nothing selected, empty clipboard.
    auto edit = readMenu (*content, 1);
    EXPECT_TRUE (edit[id (MenuCommand::Undo)].enabled);
    EXPECT_FALSE (edit[id (MenuCommand::Redo)].enabled);
    EXPECT_FALSE (edit[id (MenuCommand::CopySelection)].enabled);
    EXPECT_FALSE (edit[id (MenuCommand::PasteAtCaret)].enabled);

    // A selection and a full clipboard.
    auto* doc = content->activeDocument();
    // The selection is a set of element ids, written here directly instead of by a click. It names
    // the last element of the first voice, so that voice must not be empty.
    doc->selection = { doc->score.parts[0].staves[0].measures[0].voices[0].elements.back().id };
    // Copy needs the selection made above and fills the clipboard, so one fresh reading of the
    // menu can show both the selection items and Paste enabled.
    content->menuItemSelected (id (MenuCommand::CopySelection), 1);
    edit = readMenu (*content, 1);
    for (auto c : { MenuCommand::CopySelection, MenuCommand::PasteAtCaret, MenuCommand::DeleteSelection,
                    MenuCommand::TransposeUp, MenuCommand::TransposeDown })
        EXPECT_TRUE (edit[id (c)].enabled) << id (c);

    // Galley view, hidden mixer and step entry show as ticks.
    content->menuItemSelected (id (MenuCommand::ToggleGalleyView), 2);
    // The mixer dock starts out shown, so one toggle hides it and its tick goes, while galley view
    // and step entry start off and gain theirs.
    content->menuItemSelected (id (MenuCommand::ToggleMixer), 2);
    content->menuItemSelected (id (MenuCommand::ToggleStepEntry), 3);
    auto view = readMenu (*content, 2);
    EXPECT_TRUE (view[id (MenuCommand::ToggleGalleyView)].ticked);
    EXPECT_FALSE (view[id (MenuCommand::ToggleMixer)].ticked);
    EXPECT_TRUE (view[id (MenuCommand::TogglePalette)].ticked);
    EXPECT_TRUE (readMenu (*content, 3)[id (MenuCommand::ToggleStepEntry)].ticked);
    EXPECT_TRUE (content->isStepEntryEnabled());

    // Without a tab: the paste stays off although the clipboard is full; docks and dialogs still work.
    content->closeTab (0);
    edit = readMenu (*content, 1);
    // Covers the whole Edit menu, Paste included: the copied notes are still there, but no
    // document is left to receive them.
    for (const auto& [item, state] : edit)
        EXPECT_FALSE (state.enabled) << item;
    // The dock toggles belong to the window and not to a score, so they stay enabled while the
    // zoom items go off.
    view = readMenu (*content, 2);
    EXPECT_FALSE (view[id (MenuCommand::ZoomIn)].enabled);
    EXPECT_TRUE (view[id (MenuCommand::ToggleMixer)].enabled);
    auto audio = readMenu (*content, 3);
    EXPECT_FALSE (audio[id (MenuCommand::ExportWav)].enabled);
    EXPECT_TRUE (audio[id (MenuCommand::AudioSettings)].enabled);
    auto cloud = readMenu (*content, 4);
    EXPECT_FALSE (cloud[id (MenuCommand::RunAnalytics)].enabled);
    EXPECT_TRUE (cloud[id (MenuCommand::CloudSync)].enabled);
    // Items that need a document do nothing without one.
    for (int item : { 102, 103, 104, 105, 106, 107, 108, 200, 201, 202, 203, 204, 205, 206, 300, 301, 302, 303, 500 })
        content->menuItemSelected (item, 0);
    // Neither a chooser nor a message box may have appeared. The loop passes menu index 0 for
    // items of other menus too, so the id alone has to select the action.
    EXPECT_TRUE (fileTitles.empty());
    EXPECT_TRUE (messages.empty());
}

namespace
{
// What decides an item's enabling and tick, as the menu tables name it.
enum class Rule
{
    Always,
    Never,
    Doc,
    UndoHistory,
    RedoHistory,
    Selection,
    Clipboard,
    Galley,
    Palette,
    Inspector,
    Mixer,
    StepEntry,
    Recording
};

// One expected menu line. The two rules are kept apart because an item can be enabled by one
// condition and ticked by another, as galley view is: enabled by Doc, ticked by Galley.
struct Row
{
    int id; // 0: a separator
    const char* text;
    Rule enabled;
    Rule ticked;
};

// Never in both columns is only a filler, since the comparison skips the state of rows with id 0.
constexpr Row separator { 0, "", Rule::Never, Rule::Never };

// The tests fill this by position, so the order of the flags is part of its use: a new flag put in
// the middle would shift the meaning of every initialiser list below.
struct MenuState
{
    bool doc, undo, redo, selection, clipboard, galley, palette, inspector, mixer, stepEntry, recording;

    // Turns a rule into the expected flag. Rules about the score's content also need doc, so a
    // full clipboard without a tab gives clipboard = true but Rule::Clipboard = false. The dock,
    // step entry and recording rules ignore doc, because those states outlive the tab.
    bool holds (Rule rule) const
    {
        // The switch has no default, so a compiler that checks enumerators can warn when a new
        // rule is not handled here.
        switch (rule)
        {
            case Rule::Always: return true;
            case Rule::Never: return false;
            case Rule::Doc: return doc;
            case Rule::UndoHistory: return doc && undo;
            case Rule::RedoHistory: return doc && redo;
            case Rule::Selection: return doc && selection;
            case Rule::Clipboard: return doc && clipboard;
            case Rule::Galley: return doc && galley;
            case Rule::Palette: return palette;
            case Rule::Inspector: return inspector;
            case Rule::Mixer: return mixer;
            case Rule::StepEntry: return stepEntry;
            case Rule::Recording: return recording;
        }
        // Reached only by a value outside the enumerators; it gives the function a result on every
        // path.
        return false;
    }
};

// The five menus, item by item, as the program's menu tables give them.
const std::vector<std::vector<Row>>& menuTables()
{
    using R = Rule;
    // The outer position is the menu index and the inner one the row, so order counts in both. Ids
    // 107 and 108 stand in two menus under different rules: without a tab the File entries stay
    // enabled, while the Audio entries for the same commands go off.
    static const std::vector<std::vector<Row>> tables {
        { { 100, "New Score Wizard...", R::Always, R::Never },
          { 101, "Open (.vlsc, MusicXML, MIDI)...", R::Always, R::Never },
          { 102, "Save (.vlsc)...", R::Always, R::Never },
          separator,
          { 103, "Export PDF...", R::Always, R::Never },
          { 104, "Export MusicXML (.musicxml / .mxl)...", R::Always, R::Never },
          { 105, "Export MIDI (.mid)...", R::Always, R::Never },
          { 106, "Export SVG (Current Page)...", R::Always, R::Never },
          { 107, "Export Audio WAV (.wav)...", R::Always, R::Never },
          { 108, "Export Audio FLAC (.flac)...", R::Always, R::Never },
          separator,
          { 109, "Close Tab", R::Always, R::Never },
          { 110, "Exit", R::Always, R::Never } },
        { { 200, "Undo", R::UndoHistory, R::Never },
          { 201, "Redo", R::RedoHistory, R::Never },
          separator,
          { 202, "Copy Selection", R::Selection, R::Never },
          { 203, "Paste at Caret", R::Clipboard, R::Never },
          { 204, "Delete Selection", R::Selection, R::Never },
          separator,
          { 205, "Transpose Up (+1 Semitone)", R::Selection, R::Never },
          { 206, "Transpose Down (-1 Semitone)", R::Selection, R::Never } },
        { { 300, "Continuous Galley View", R::Doc, R::Galley },
          { 301, "Zoom In", R::Doc, R::Never },
          { 302, "Zoom Out", R::Doc, R::Never },
          { 303, "Reset Zoom (100%)", R::Doc, R::Never },
          separator,
          { 304, "Show Notation Palettes", R::Always, R::Palette },
          { 305, "Show Inspector / AI Dock", R::Always, R::Inspector },
          { 306, "Show Mixer Dock", R::Always, R::Mixer } },
        { { 400, "Audio & MIDI Device Settings...", R::Always, R::Never },
          { 401, "Scan VST3 Plugins...", R::Always, R::Never },
          separator,
          { 402, "MIDI Step-Time Note Entry", R::Always, R::StepEntry },
          { 403, "Live MIDI Recording", R::Always, R::Recording },
          separator,
          { 107, "Bounce Stereo Mixdown (WAV)...", R::Doc, R::Never },
          { 108, "Bounce Stereo Mixdown (FLAC)...", R::Doc, R::Never } },
        { { 500, "Run Music Analytics (Key, Chords, Range, Counterpoint)", R::Doc, R::Never },
          { 501, "Clear AI & Analytics Overlays", R::Always, R::Never },
          separator,
          { 502, "Cloud Score Sync...", R::Always, R::Never },
          { 503, "First-Party Plugin Store...", R::Always, R::Never } },
    };
    return tables;
}

// Compares each menu row by row with its table, in order and with the separators, which readMenu
// cannot do because it drops separators and merges rows by id.
void expectMenusMatchTheTables (vl::ui::MainContentComponent& content, const MenuState& state)
{
    const auto& tables = menuTables();
    for (int index = 0; index < static_cast<int> (tables.size()); ++index)
    {
        SCOPED_TRACE ("menu " + std::to_string (index));
        // Here the real menu name goes along with the index, whereas readMenu passes an empty one.
        // Both calls are expected to work, so the index has to decide.
        auto menu = content.getMenuForIndex (index, content.getMenuBarNames()[index]);
        struct Shown
        {
            int id;
            std::string text;
            bool enabled, ticked;
        };
        // The rows are first copied into a plain list, so their number can be compared before any
        // of them is looked up by position.
        std::vector<Shown> shown;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            // Every table is flat, so a submenu would be content that the tables cannot describe.
            EXPECT_EQ (item.subMenu, nullptr);
            EXPECT_EQ (item.shortcutKeyDescription, juce::String()) << "the menus have no shortcuts";
            // A separator is reduced to id 0 and empty text, the same form as the separator row of
            // the tables.
            if (item.isSeparator)
                shown.push_back ({ 0, "", false, false });
            else
                shown.push_back ({ item.itemID, item.text.toStdString(), item.isEnabled, item.isTicked });
        }
        const auto& expected = tables[static_cast<std::size_t> (index)];
        // A different length ends this function here, before the loop could read past the shorter
        // list. The calling test itself goes on.
        ASSERT_EQ (shown.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i)
        {
            SCOPED_TRACE ("row " + std::to_string (i));
            EXPECT_EQ (shown[i].id, expected[i].id);
            EXPECT_EQ (shown[i].text, expected[i].text);
            // Id and text have been compared by now. A separator has no meaningful enabling or
            // tick, so its row ends here.
            if (expected[i].id == 0)
                continue;
            EXPECT_EQ (shown[i].enabled, state.holds (expected[i].enabled)) << expected[i].text;
            EXPECT_EQ (shown[i].ticked, state.holds (expected[i].ticked)) << expected[i].text;
        }
    }
}
} // namespace

TEST_F (MainContentTest, EveryMenuShowsTheItemsOfItsTableInEachState)
{
    EXPECT_EQ (content->getMenuBarNames(), juce::StringArray ({ "File", "Edit", "View", "Audio", "Cloud & Store" }));
    // Indices 5 and -1 are the nearest ones outside the valid range of 0 to 4, one on each side.
    EXPECT_EQ (content->getMenuForIndex (5, {}).getNumItems(), 0);
    EXPECT_EQ (content->getMenuForIndex (-1, {}).getNumItems(), 0);
    {
        SCOPED_TRACE ("the first document");
        // In the order of MenuState: a document with undo steps but no redo, no selection, no
        // clipboard and no galley view; the three docks shown; step entry and recording off.
        expectMenusMatchTheTables (*content, { true, true, false, false, false, false, true, true, true, false, false });
    }

    auto* doc = content->activeDocument();
    doc->selection = { doc->score.parts[0].staves[0].measures[0].voices[0].elements.back().id };
    // Copy has to come before Undo, because Undo clears the selection that Copy reads.
    content->menuItemSelected (id (MenuCommand::CopySelection), 1);
    content->menuItemSelected (id (MenuCommand::Undo), 1); // clears the selection
    // Selects again after the Undo, with an id read from the score as it is now. The undone step
    // may have taken the former last element away, so the first one is used.
    doc->selection = { doc->score.parts[0].staves[0].measures[0].voices[0].elements.front().id };
    content->menuItemSelected (id (MenuCommand::ToggleGalleyView), 2);
    content->menuItemSelected (id (MenuCommand::TogglePalette), 2);
    content->menuItemSelected (id (MenuCommand::ToggleMixer), 2);
    content->menuItemSelected (id (MenuCommand::ToggleStepEntry), 3);
    content->menuItemSelected (id (MenuCommand::ToggleLiveRecording), 3);
    {
        SCOPED_TRACE ("a selection, a clipboard, both histories, galley view, two docks hidden, MIDI entry and recording on");
        // Undo and redo hold together because one of the five steps was undone: four are left to
        // undo and one can be redone.
        expectMenusMatchTheTables (*content, { true, true, true, true, true, true, false, true, false, true, true });
    }
    // Recording goes off and the inspector is hidden before the tab closes. With the palette and
    // mixer already hidden, no dock tick is left for the last state.
    content->menuItemSelected (id (MenuCommand::ToggleLiveRecording), 3);
    content->menuItemSelected (id (MenuCommand::ToggleInspector), 2);

    content->closeTab (0);
    {
        SCOPED_TRACE ("no tab, a full clipboard");
        // Only clipboard and step entry are still true. Step entry keeps its tick without a tab,
        // while the full clipboard no longer enables Paste.
        expectMenusMatchTheTables (*content, { false, false, false, false, true, false, false, false, false, true, false });
    }
}

TEST_F (MainContentTest, EditAndViewItemsActOnTheActiveTab)
{
    auto* doc = content->activeDocument();
    // Timelines already published for the first document are taken as the base, so the checks
    // below count only what the menu items add.
    const auto pushes = content->timelinesPublished();
    for (int i = 0; i < 7; ++i)
        content->menuItemSelected (id (MenuCommand::ZoomIn), 2);
    // The value fits seven additions of 0.15 to 1.0. It is compared with a tolerance because 0.15
    // has no exact binary form and the sum gathers rounding.
    EXPECT_NEAR (doc->zoom, 2.05, 1e-9);
    content->menuItemSelected (id (MenuCommand::ResetZoom), 2);
    EXPECT_DOUBLE_EQ (doc->zoom, 1.0);
    content->menuItemSelected (id (MenuCommand::CopySelection), 1);
    EXPECT_EQ (content->timelinesPublished(), pushes) << "view changes and Copy never reach the engine";

    content->menuItemSelected (id (MenuCommand::Undo), 1);
    // The first document starts with five undo steps, so one Undo leaves four, and the changed
    // score is published exactly once.
    EXPECT_EQ (doc->commands.undoDepth(), 4u);
    EXPECT_EQ (content->timelinesPublished(), pushes + 1);
    content->menuItemSelected (id (MenuCommand::Redo), 1);
    EXPECT_EQ (doc->commands.undoDepth(), 5u);

    // Transposing past the top of the range is reported, not fatal, and changes nothing.
    auto& chord = std::get<vl::core::Chord> (doc->score.parts[0].staves[0].measures[0].voices[0].elements.back().data);
    // The braces give step, alteration and octave, whereas enterNote takes step, octave and
    // alteration. Step 4 in octave 9 is (9 + 1) * 12 + 7 = 127, the highest MIDI note, so one
    // semitone up would need 128.
    chord.notes[0].pitch = vl::core::Pitch { 4, 0, 9 }; // G9 = MIDI 127
    doc->selection = { doc->score.parts[0].staves[0].measures[0].voices[0].elements.back().id };
    // A full copy of the score, taken after the pitch was set by hand, so that the comparison sees
    // only what the refused command did.
    const auto score = doc->score;
    content->menuItemSelected (id (MenuCommand::TransposeUp), 1);
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (doc->score, score);
    EXPECT_EQ (doc->commands.undoDepth(), 5u);
}

TEST_F (MainContentTest, TransposeItemsSpellInTheKeyOfEachNote)
{
    auto* doc = content->activeDocument();
    // The key decides between two names for the same sound: A4 raised by a semitone becomes Bb4
    // with one flat (-1) but A#4 with two sharps (2).
    const struct
    {
        std::int8_t fifths;
        MenuCommand item;
        const char* from;
        const char* to;
    } rows[] = { { -1, MenuCommand::TransposeUp, "A4", "Bb4" },   { -1, MenuCommand::TransposeDown, "B4", "Bb4" },
                 { -3, MenuCommand::TransposeDown, "E4", "Eb4" }, { 2, MenuCommand::TransposeUp, "A4", "A#4" },
                 { 2, MenuCommand::TransposeDown, "G4", "F#4" },  { 0, MenuCommand::TransposeUp, "C4", "C#4" } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (std::string (row.from) + " -> " + row.to);
        // The key goes on the first measure of each staff of the part, written straight into the
        // score so that it replaces the key of the row before.
        for (auto& staff : doc->score.parts[0].staves)
            staff.measures[0].keySignature = vl::core::KeySignature { row.fifths, "major" };
        // Puts the caret back at the start of the first measure, so each row's note is entered
        // where the key was just set.
        doc->caretMeasure = 0;
        doc->caretOnset = {};
        const auto p = vl::core::Pitch::parse (row.from);
        // Keeps the id of the new note. The test makes no selection of its own: the transpose item
        // is expected to act on the note just entered.
        const auto entered = doc->enterNote (p.step, p.octave, p.alter);
        content->menuItemSelected (id (row.item), 1);
        // The note is looked up by id after the command, so no pointer into the score has to
        // survive the change.
        EXPECT_EQ (std::get<vl::core::Chord> (doc->score.findElement (entered)->data).notes[0].pitch, vl::core::Pitch::parse (row.to));
    }
    EXPECT_TRUE (messages.empty());
}

namespace
{
// A type-0 file with one track whose time signature has numerator 0.
void writeZeroMetreMidi (const fs::path& file)
{
    const unsigned char bytes[] = { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 1, 0xE0,
                                    'M', 'T', 'r', 'k', 0, 0, 0, 21,
                                    0x00, 0xFF, 0x58, 0x04, 0x00, 0x02, 0x18, 0x08,
                                    0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0,
                                    0x00, 0xFF, 0x2F, 0x00 };
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete when the function returns. Binary mode keeps the bytes unchanged, and sizeof gives
    // the full length because bytes is an array, not a pointer.
    std::ofstream (file, std::ios::binary).write (reinterpret_cast<const char*> (bytes), sizeof (bytes));
}

// Measures in 1/251 ... 1/193: the archive reads, but the playback timeline overflows.
vl::core::Score primeMeterScore()
{
    vl::ui::NewScoreSpec spec;
    // Must agree with the number of primes and with the loop bound below; the at() calls would
    // throw if the score had fewer measures.
    spec.measureCount = 11;
    auto score = vl::core::createScoreFromSpec (spec);
    // Distinct primes share no factor, so an exact sum of all the measure lengths needs their
    // product as its denominator: about 6.2e25, far more than 64 bits hold. Each prime still fits
    // the eight-bit denominator, whose limit is 255.
    const std::uint8_t primes[] = { 251, 241, 239, 233, 229, 227, 223, 211, 199, 197, 193 };
    for (std::size_t m = 0; m < 11; ++m)
        score.parts.at (0).staves.at (0).measures.at (m).timeSignature = vl::core::TimeSignature { 1, primes[m] };
    return score;
}
} // namespace

TEST_F (MainContentTest, OpenFailuresAddNoTab)
{
    writeZeroMetreMidi (home.path() / "zero.mid");
    // Written with the program's own archive writer, so the file itself is well formed and opening
    // it fails only at a later stage.
    vl::core::writeScoreArchiveFile (primeMeterScore(), home.path() / "prime.vlsc");
    std::ofstream (home.path() / "notes.txt") << "C D E";
    std::ofstream (home.path() / "plain") << "C D E";
    std::ofstream (home.path() / "zero.musicxml")
        << R"(<?xml version="1.0"?><score-partwise version="4.0"><part-list><score-part id="P1"><part-name>A</part-name></score-part></part-list>)"
           R"(<part id="P1"><measure number="1"><attributes><divisions>1</divisions><time><beats>0</beats><beat-type>4</beat-type></time></attributes></measure></part></score-partwise>)";
    // The failures come from different stages: the first two from the file name alone, the next
    // two from a metre with a zero numerator, the last from arithmetic on a readable score. A name
    // without an extension leaves nothing after the colon.
    const struct
    {
        const char* name;
        const char* message;
    } cases[] = {
        { "notes.txt", "Unsupported file extension: .txt" },
        { "plain", "Unsupported file extension: " },
        { "zero.musicxml", "TimeSignature numerator and denominator must be positive." },
        { "zero.mid", "TimeSignature numerator and denominator must be positive." },
        { "prime.vlsc", "Rational arithmetic overflow." },
    };
    for (const auto& c : cases)
    {
        // Cleared for each case, so a count of one means that this file caused exactly one
        // message.
        messages.clear();
        content->openFile (home.path() / c.name);
        ASSERT_EQ (messages.size(), 1u) << c.name;
        EXPECT_EQ (messages[0].title, "Open Failed");
        EXPECT_EQ (messages[0].text, c.message);
        // The one document is the fixture's own first tab; a file that failed must not leave a
        // half-opened tab beside it.
        EXPECT_EQ (content->documentCount(), 1u);
    }
}

TEST_F (MainContentTest, SaveAddsTheExtensionAndAFailedSaveKeepsEverything)
{
    auto* doc = content->activeDocument();
    doc->enterNote (2, 4, 0);
    // Typed without an extension. The checks below expect .vlsc both on the disk and in the path
    // that the document remembers.
    files.push_back (home.path() / "first");
    content->menuItemSelected (id (MenuCommand::SaveScore), 0);
    EXPECT_EQ (fileTitles.back(), "Save Score (.vlsc)");
    EXPECT_TRUE (fs::exists (home.path() / "first.vlsc"));
    EXPECT_EQ (doc->filePath, home.path() / "first.vlsc");
    EXPECT_EQ (doc->tabTitle(), "Velmora Studio");

    const auto before = vl::test::readText (home.path() / "first.vlsc");
    // Makes the score differ from the saved file, so a write that got through would show in the
    // text, and leaves unsaved changes for the last check.
    doc->enterNote (3, 4, 0);
    // The file becomes read-only and then its folder too, so the save can neither overwrite in
    // place nor put a new file beside it and rename that.
    fs::permissions (home.path() / "first.vlsc", fs::perms::owner_read);
    fs::permissions (home.path(), fs::perms::owner_read | fs::perms::owner_exec);
    // Root may write despite these permissions, so the save would succeed there and the two checks
    // are skipped.
    const bool rootIgnoresPermissions = ::geteuid() == 0;
    if (! rootIgnoresPermissions)
    {
        EXPECT_FALSE (content->saveDocumentTo (*doc, home.path() / "first.vlsc"));
        EXPECT_EQ (vl::test::readText (home.path() / "first.vlsc"), before);
    }
    // Restores the folder's rights, so that the next failure comes from the missing folder alone
    // and the folder can be cleaned up later.
    fs::permissions (home.path(), fs::perms::owner_all);
    messages.clear();
    // A parent folder that does not exist makes the save fail for root as well, so this case runs
    // for every user.
    EXPECT_FALSE (content->saveDocumentTo (*doc, home.path() / "missing" / "second.vlsc"));
    ASSERT_FALSE (messages.empty());
    EXPECT_EQ (messages.back().title, "Save Failed");
    // A failed save must not adopt the new path or mark the document clean; otherwise the next
    // save would go to the wrong place, or closing would not ask.
    EXPECT_EQ (doc->filePath, home.path() / "first.vlsc");
    EXPECT_TRUE (doc->commands.isDirty());
}

TEST_F (MainContentTest, ExportsThroughTheChoosersPassTheirTools)
{
    vl::test::TempFolder folder;
    auto* doc = content->activeDocument();
    // Typed and written names differ only where the extension was left out: "a" becomes "a.pdf",
    // while "a.MXL" keeps its capitals and must not turn into "a.MXL.musicxml".
    const struct
    {
        MenuCommand command;
        const char* typed;
        const char* written;
        const char* title;
    } exports[] = {
        { MenuCommand::ExportPdf, "a", "a.pdf", "Export PDF" },
        { MenuCommand::ExportSvg, "a.svg", "a.svg", "Export SVG" },
        { MenuCommand::ExportMusicXml, "a.MXL", "a.MXL", "Export MusicXML" },
        { MenuCommand::ExportMidi, "a", "a.mid", "Export MIDI" },
        { MenuCommand::ExportWav, "a.wav", "a.wav", "Export Audio WAV" },
        { MenuCommand::ExportFlac, "a", "a.flac", "Export Audio FLAC" },
    };
    for (const auto& e : exports)
    {
        // The path has to be queued before the command runs, because the chooser is answered from
        // this list.
        files.push_back (folder / e.typed);
        content->menuItemSelected (id (e.command), 0);
        EXPECT_EQ (fileTitles.back(), e.title);
        EXPECT_TRUE (fs::exists (folder / e.written)) << e.written;
    }
    // The text after << is evaluated only when the check fails, that is, when messages is not
    // empty, so front() has an element to read.
    EXPECT_TRUE (messages.empty()) << messages.front().title << ": " << messages.front().text;

    vl::test::expectPdfPassesTools (folder / "a.pdf", 1, folder);
    const auto fonts = runTool ("pdffonts " + quoted (folder / "a.pdf"), folder);
    EXPECT_NE (fonts.out.find ("Type 3"), std::string::npos) << "music symbols come from the font's outlines\n" << fonts.out;
    vl::test::expectSvgPassesTools (folder / "a.svg", folder / "a.png", folder);
    // unzip tests the archive without unpacking it, which shows that the extension in capitals
    // still chose the compressed form and not plain XML.
    EXPECT_EQ (vl::test::runCommand ("unzip -tq " + quoted (folder / "a.MXL") + " >/dev/null"), 0);
    // An independent MIDI library opens the file and prints its type and its ticks per beat, so
    // the expected "1 480" means a type 1 file with 480 ticks to the beat.
    const auto mido = runTool ("/usr/bin/python3 -c \"import mido,sys; f=mido.MidiFile(sys.argv[1]); print(f.type, f.ticks_per_beat)\" "
                                   + quoted (folder / "a.mid"),
                               folder);
    EXPECT_EQ (mido.out, "1 480\n") << mido.err;
    for (const char* audio : { "a.wav", "a.flac" })
    {
        const auto f = quoted (folder / audio);
        // The three queries are joined with &&, so a failing one cuts the output short and the
        // comparison fails. The lines are sample rate, channels and bits per sample.
        const auto info = runTool ("soxi -r " + f + " && soxi -c " + f + " && soxi -b " + f, folder);
        EXPECT_EQ (info.out, "44100\n2\n16\n") << audio << info.err;
        // sox prints its statistics on the error stream, so that is redirected into the pipe for
        // grep. The exit status is grep's: 0 only if the line was found.
        const auto stats = runTool ("sox " + quoted (folder / audio) + " -n stats 2>&1 | grep 'Max level'", folder);
        EXPECT_EQ (stats.status, 0);
        // A silent file would have a maximum level of 0.000000, so that text must not appear.
        EXPECT_EQ (stats.out.find ("0.000000"), std::string::npos) << audio << " is silent: " << stats.out;
    }
    // flac decodes the whole file in test mode and returns 0 only if it finds no errors.
    EXPECT_EQ (vl::test::runCommand ("flac -t -s " + quoted (folder / "a.flac")), 0);
    juce::ignoreUnused (doc);
}

TEST_F (MainContentTest, EachChooserAsksWithItsTitlePatternsAndMode)
{
    using FB = juce::FileBrowserComponent;
    constexpr int open = FB::openMode | FB::canSelectFiles;
    constexpr int save = FB::saveMode | FB::canSelectFiles | FB::warnAboutOverwriting; // asks before overwriting
    // Each row holds a way to open a chooser and what the chooser must ask. The id 999 belongs to
    // no menu item and shows the general title and pattern. The last row comes by another way:
    // closing a changed tab and choosing Save.
    const struct
    {
        std::function<void()> launch;
        const char* title;
        const char* patterns;
        int flags;
    } choosers[] = {
        { [&] { content->menuItemSelected (id (MenuCommand::OpenScore), 0); }, "Open Velmora / MusicXML / MIDI Score",
          "*.vlsc;*.musicxml;*.xml;*.mxl;*.mid;*.midi", open },
        { [&] { content->menuItemSelected (id (MenuCommand::SaveScore), 0); }, "Save Score (.vlsc)", "*.vlsc", save },
        { [&] { content->menuItemSelected (id (MenuCommand::ExportPdf), 0); }, "Export PDF", "*.pdf", save },
        { [&] { content->menuItemSelected (id (MenuCommand::ExportMusicXml), 0); }, "Export MusicXML", "*.musicxml;*.mxl", save },
        { [&] { content->menuItemSelected (id (MenuCommand::ExportMidi), 0); }, "Export MIDI", "*.mid", save },
        { [&] { content->menuItemSelected (id (MenuCommand::ExportSvg), 0); }, "Export SVG", "*.svg", save },
        { [&] { content->menuItemSelected (id (MenuCommand::ExportWav), 3); }, "Export Audio WAV", "*.wav", save },
        { [&] { content->menuItemSelected (id (MenuCommand::ExportFlac), 3); }, "Export Audio FLAC", "*.flac", save },
        { [&] { content->launchExportChooser (999); }, "Export", "*.*", save },
        { [&] {
              // The note gives the document unsaved changes; without them the tab would close at
              // once and no chooser would open.
              content->activeDocument()->enterNote (0, 4, 0);
              answers = { UnsavedChoice::Save };
              content->requestCloseTab (0);
          },
          "Save Score (.vlsc)", "*.vlsc", save },
    };
    for (const auto& c : choosers)
    {
        SCOPED_TRACE (c.title);
        // Emptied for each row, so the single entry checked below comes from this launch. No path
        // is queued in files, which is why each chooser counts as cancelled.
        fileQuestions.clear();
        c.launch(); // every question is cancelled
        ASSERT_EQ (fileQuestions.size(), 1u);
        EXPECT_EQ (fileQuestions[0].title, c.title);
        EXPECT_EQ (fileQuestions[0].patterns, c.patterns);
        EXPECT_EQ (fileQuestions[0].flags, c.flags);
    }
    EXPECT_EQ (content->documentCount(), 1u) << "a cancelled save keeps the tab";
}

TEST_F (MainContentTest, ABounceThatCannotBeWrittenIsReportedAsAnAudioExportFailure)
{
    for (auto command : { MenuCommand::ExportWav, MenuCommand::ExportFlac })
    {
        messages.clear();
        // The folder does not exist, so writing fails whatever extension is added to the name.
        files.push_back (home.path() / "missing" / "mix");
        content->menuItemSelected (id (command), 3);
        ASSERT_EQ (messages.size(), 1u);
        EXPECT_EQ (messages[0].title, "Audio Export Failed");
        EXPECT_FALSE (messages[0].text.empty());
        // The export must not create the folder in order to succeed.
        EXPECT_FALSE (fs::exists (home.path() / "missing"));
    }
}

TEST_F (MainContentTest, OneScoreSyncDialogAtATime)
{
    content->menuItemSelected (id (MenuCommand::CloudSync), 4);
    content->menuItemSelected (id (MenuCommand::CloudSync), 4);
    // Lets the message loop finish its pending work before counting, so a window opened or removed
    // by a posted message is counted correctly.
    ASSERT_TRUE (vl::testing::finishPostedMessages());
    int dialogs = 0;
    // Counts by window title over all top-level windows of the process, so a second dialog would
    // be found whoever owns it.
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        dialogs += juce::TopLevelWindow::getTopLevelWindow (i)->getName() == "Velmora Cloud Score Sync" ? 1 : 0;
    EXPECT_EQ (dialogs, 1);
}

namespace
{
// Windows of that title, shown or hidden (a closed dialog is hidden until its owner deletes it).
std::vector<juce::DocumentWindow*> windowsTitled (const juce::String& title)
{
    std::vector<juce::DocumentWindow*> found;
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* w = dynamic_cast<juce::DocumentWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)); w != nullptr && w->getName() == title)
            found.push_back (w);
    return found;
}
} // namespace

// The owner deletes a closed dialog on the next turn of the loop; by then the user may have opened it again.
TEST_F (MainContentTest, ADialogClosedAndOpenedAgainAtOnceStaysOpen)
{
    const struct
    {
        MenuCommand command;
        const char* title;
    } dialogs[] = {
        { MenuCommand::AudioSettings, "Audio & MIDI Device Settings" },
        { MenuCommand::CloudSync, "Velmora Cloud Score Sync" },
        { MenuCommand::PluginStore, "Velmora First-Party Plugin Store" },
    };
    for (const auto& d : dialogs)
    {
        SCOPED_TRACE (d.title);
        content->menuItemSelected (id (d.command), 0);
        auto shown = windowsTitled (d.title);
        ASSERT_EQ (shown.size(), 1u);
        // Calls what the close box calls. The window is hidden at once, but its deletion still
        // waits in the message queue.
        shown[0]->closeButtonPressed();
        EXPECT_FALSE (shown[0]->isVisible());
        // Opens the dialog again before the loop has run, so the deletion from the first closing
        // is still pending at this point.
        content->menuItemSelected (id (d.command), 0);
        // Now the pending deletion gets its turn. It must not take away the dialog that was just
        // reopened.
        ASSERT_TRUE (vl::testing::finishPostedMessages());
        // Searches anew because the window found before may have been deleted in the meantime.
        shown = windowsTitled (d.title);
        EXPECT_EQ (shown.size(), 1u) << "the reopened dialog is kept";
        // Skips the rest for this dialog, because shown[0] might not exist, yet still lets the
        // remaining dialogs be tested.
        if (shown.size() != 1u)
            continue;
        EXPECT_TRUE (shown[0]->isVisible());

        // Its own close box still takes it away.
        shown[0]->closeButtonPressed();
        // The deletion comes later from the loop, so the test waits for it, and it asks by title
        // instead of touching a pointer that is about to become invalid.
        EXPECT_TRUE (vl::testing::pumpUntil ([&] { return windowsTitled (d.title).empty(); }));
    }
}

TEST_F (MainContentTest, ScanFindsTheTestInstrumentInTheUsersFolder)
{
    // A path that ends in a slash has an empty file name: "/x/Synth.vst3/" gives "", and its
    // parent path is "/x/Synth.vst3". Without this step the bundle's contents would be copied
    // straight into .vst3, without their own folder.
    auto bundle = fs::path (VL_TEST_SYNTH_BUNDLE).lexically_normal();
    if (bundle.filename().empty())
        bundle = bundle.parent_path();
    fs::create_directories (home.path() / ".vst3");
    // The bundle is a folder, so the copy has to be recursive.
    fs::copy (bundle, home.path() / ".vst3" / bundle.filename(), fs::copy_options::recursive);
    content->menuItemSelected (id (MenuCommand::ScanVst3Plugins), 3);
    ASSERT_EQ (notices.size(), 1u);
    EXPECT_EQ (notices[0].title, "VST3 Plugin Scan Complete");
    // The exact counts also require that the scan meets no plugin other than the copied one.
    EXPECT_EQ (notices[0].text, "Scanned 1 file(s).\nDiscovered 1 plugin(s).");
    EXPECT_TRUE (fs::exists (home.settings() / "vst3_plugins.xml"));
}

// Close Tab and quitting ask about unsaved changes: the answer decides.
TEST_F (MainContentTest, UnsavedTabsAskBeforeTheyClose)
{
    auto* first = content->activeDocument();
    // The fixture's document has no unsaved changes, so no answer needs to be prepared.
    content->requestCloseTab (0); // clean: closes at once
    EXPECT_EQ (content->documentCount(), 0u);
    EXPECT_TRUE (questions.empty());
    juce::ignoreUnused (first);

    // Two notes make the document dirty. The same tab then serves the cancelled question, the
    // cancelled chooser and the failed save, because each of them must leave it open.
    content->addDocument (pianoDocument ("Dirty", 2));
    answers = { UnsavedChoice::Cancel };
    content->requestCloseTab (0);
    EXPECT_EQ (content->documentCount(), 1u);
    EXPECT_EQ (questions.back(), "Dirty");

    answers = { UnsavedChoice::Save };
    files.push_back (std::nullopt); // the chooser cancelled: keep the tab
    content->requestCloseTab (0);
    EXPECT_EQ (content->documentCount(), 1u);

    answers = { UnsavedChoice::Save };
    files.push_back (home.path() / "missing" / "x.vlsc"); // the save fails: keep the tab
    content->requestCloseTab (0);
    EXPECT_EQ (content->documentCount(), 1u);
    EXPECT_EQ (messages.back().title, "Save Failed");

    answers = { UnsavedChoice::Save };
    // The first save that works is also the first that closes the tab; the chosen name gains its
    // extension on the way.
    files.push_back (home.path() / "kept");
    content->requestCloseTab (0);
    EXPECT_EQ (content->documentCount(), 0u);
    EXPECT_TRUE (fs::exists (home.path() / "kept.vlsc"));

    content->addDocument (pianoDocument ("Gone", 1));
    answers = { UnsavedChoice::Discard };
    content->requestCloseTab (0);
    EXPECT_EQ (content->documentCount(), 0u);
}

TEST_F (MainContentTest, QuittingAsksForEachUnsavedTabInOrder)
{
    int quits = 0;
    // The callback only counts and closes nothing, so the clean first tab stays open and must also
    // raise no question in the later attempts.
    content->requestQuit ([&] { ++quits; }); // one clean tab: quits without a question
    EXPECT_EQ (quits, 1);
    EXPECT_TRUE (questions.empty());

    content->addDocument (pianoDocument ("One", 1));
    content->addDocument (pianoDocument ("Two", 1));
    // One answer for each unsaved tab, in tab order. Only the first is Save, so a single path is
    // enough.
    answers = { UnsavedChoice::Save, UnsavedChoice::Cancel };
    files.push_back (home.path() / "one.vlsc");
    content->requestQuit ([&] { ++quits; });
    EXPECT_EQ (quits, 1) << "Cancel on the second tab stops the quit";
    EXPECT_EQ (questions, (std::vector<std::string> { "One", "Two" }));
    EXPECT_TRUE (fs::exists (home.path() / "one.vlsc"));
    EXPECT_EQ (content->activeDocument()->score.metadata.title, "Two") << "the tab asked about is shown";

    questions.clear();
    // "One" became clean when it was saved, so only "Two" still asks. Discard lets the quit go
    // ahead without writing a file.
    answers = { UnsavedChoice::Discard };
    content->requestQuit ([&] { ++quits; });
    EXPECT_EQ (questions, (std::vector<std::string> { "Two" })) << "the saved tab does not ask again";
    EXPECT_EQ (quits, 2);
}
