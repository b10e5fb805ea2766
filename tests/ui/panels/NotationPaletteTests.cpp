// The notation palette on real documents: its buttons, their layout, and each button's edit.

#include "PanelFixtures.h"

#include <vl/ui/NotationPalettePanel.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace vl::core;
using vl::testing::click;
using vl::testing::documentFor;
using vl::testing::ensembleScore;
using vl::ui::NotationPalettePanel;

// Clicks the palette's real buttons, found by their text, and checks what each click does to a
// real document. The fixture owns one panel, counts its onChanged calls and collects its messages,
// so a test can tell a successful edit from a refused one and from no reaction at all. A test
// builds a document, places the caret, hands the document over with setDocument and only then
// clicks. Score, selection and undo depth are read back afterwards. This array is the expected
// button order, which the layout test also uses to label its failures.
const char* const buttonTexts[] = { "pp",    "p",     "mf",    "f",          "ff",        "4/4", "3/4",
                                    "6/8",   "C Maj", "G Maj", "F Maj",      "Double Bar", "Final Bar", "+ Add Bar" };

// GoogleTest builds a new fixture for each test, so the counter and the messages start empty.
// Tests that click in a loop share one fixture across their rows and set changes back to 0
// themselves.
struct PaletteFixture : ::testing::Test
{
    PaletteFixture()
    {
        palette.setSize (195, 600);
        palette.onChanged = [this] { ++changes; };
        // Title and message are joined with a colon, so one string comparison covers both.
        palette.messageSink = [this] (const std::string& title, const std::string& message)
        { messages.push_back (title + ": " + message); };
    }

    // Returns a reference, so a missing text cannot be reported as null. It throws instead, which
    // fails the test and names the text it looked for.
    juce::TextButton& button (const juce::String& text)
    {
        for (auto& b : palette.buttons)
            if (b->getButtonText() == text)
                return *b;
        throw std::out_of_range ("no palette button " + text.toStdString());
    }

    NotationPalettePanel palette;
    int changes = 0;
    std::vector<std::string> messages;
};

// Every measure index m of every staff of every part.
template <typename Check>
void forEachStaffMeasure (const Score& score, std::size_t m, Check&& check)
{
    for (std::size_t p = 0; p < score.parts.size(); ++p)
        for (std::size_t s = 0; s < score.parts[p].staves.size(); ++s)
            check (score.measureAt (p, s, m), p, s);
}
} // namespace

TEST_F (PaletteFixture, HasATitleAndFourteenButtonsInOrder)
{
    EXPECT_EQ (palette.titleLabel.getText(), "Notation Palettes");
    EXPECT_FLOAT_EQ (palette.titleLabel.getFont().getHeight(), 14.0f);
    EXPECT_TRUE (palette.titleLabel.getFont().isBold());
    // This has to stop the test on a mismatch: the loop below runs to the panel's count and would
    // read past the end of buttonTexts if the panel had more buttons.
    ASSERT_EQ (palette.buttons.size(), std::size (buttonTexts));
    for (std::size_t i = 0; i < palette.buttons.size(); ++i)
    {
        EXPECT_EQ (palette.buttons[i]->getButtonText(), buttonTexts[i]) << i;
        EXPECT_TRUE (palette.buttons[i]->isVisible()) << i;
        // The title is child 0, so button i is child i + 1: "pp" is child 1 and "+ Add Bar" is
        // child 14.
        EXPECT_EQ (palette.getChildComponent ((int) i + 1), palette.buttons[i].get()) << i;
    }
    EXPECT_EQ (palette.getChildComponent (0), &palette.titleLabel);
    EXPECT_EQ (palette.document, nullptr);
}

TEST_F (PaletteFixture, ButtonsLieInTwoColumnsOfSevenRows)
{
    // The panel is 195 wide with a margin of 10 on both sides, which leaves 175 for the title.
    EXPECT_EQ (palette.titleLabel.getBounds(), juce::Rectangle<int> (10, 10, 175, 24));
    for (std::size_t i = 0; i < palette.buttons.size(); ++i)
    {
        // Even indices go left and odd ones right, and a row is 28 high plus a gap of 6. Button 5,
        // "4/4", is odd and in row 2, so it lies at x 100 and y 40 + 2 * 34 = 108.
        const auto expected = juce::Rectangle<int> (i % 2 == 0 ? 10 : 100, 40 + (int) (i / 2) * 34, 84, 28);
        EXPECT_EQ (palette.buttons[i]->getBounds(), expected) << buttonTexts[i];
    }

    // A wider panel widens the columns by integer halves; a short one shortens only the title.
    palette.setSize (250, 20);
    // The usable width is 250 - 20 = 230, and (230 - 6) / 2 gives columns of 112. The height of 20
    // is used up by the two margins, so the title gets 0 and the first row starts at 10 + 0 + 6.
    // The buttons keep their 28 pixels even though they reach past the panel's bottom edge.
    EXPECT_EQ (palette.buttons[1]->getBounds(), juce::Rectangle<int> (10 + 112 + 6, 10 + 6, 112, 28));
    EXPECT_EQ (palette.titleLabel.getHeight(), 0);
}

TEST_F (PaletteFixture, PaintsItsFillAndTheDividerOnTheRightColumn)
{
    const auto image = vl::testing::snapshot (palette);
    const juce::Colour fill (26, 30, 39), divider (48, 56, 72);
    // The points avoid the children: x 96 lies in the gap between the columns, which runs from 94
    // to 99, and x 193 is just left of the divider.
    for (const auto& [x, y] : std::vector<std::pair<int, int>> { { 0, 0 }, { 5, 300 }, { 96, 50 }, { 190, 599 }, { 193, 5 } })
        EXPECT_TRUE (vl::testing::pixelIs (image, x, y, fill)) << x << "," << y;
    for (const auto y : { 0, 37, 300, 599 })
        EXPECT_TRUE (vl::testing::pixelIs (image, 194, y, divider)) << y;
}

TEST_F (PaletteFixture, WithoutADocumentEveryButtonDoesNothing)
{
    for (auto& b : palette.buttons)
        click (*b);
    EXPECT_EQ (changes, 0);
    EXPECT_TRUE (messages.empty());

    // Taking a document away again is a separate case from never having had one: the panel must
    // let go of the earlier pointer, or the click would still edit this score.
    auto document = documentFor (ensembleScore (0));
    palette.setDocument (document.get());
    palette.setDocument (nullptr);
    const auto before = document->score;
    click (button ("+ Add Bar"));
    EXPECT_EQ (changes, 0);
    EXPECT_EQ (document->score, before);
}

TEST_F (PaletteFixture, DynamicButtonsInsertAtTheCaretAndSelectIt)
{
    const struct
    {
        const char* text;
        DynamicLevel level;
    } rows[] = { { "pp", DynamicLevel::pp }, { "p", DynamicLevel::p }, { "mf", DynamicLevel::mf },
                 { "f", DynamicLevel::f },   { "ff", DynamicLevel::ff } };
    for (const auto& row : rows)
    {
        // A new document per row makes the undo depth of 1 and the single selected element the
        // result of this click alone.
        auto document = documentFor (ensembleScore (1));
        // Part, measure and onset are all nonzero, so an insertion that ignored the caret and went
        // to the start of the score would be noticed.
        document->caretPart = 2;
        document->caretMeasure = 3;
        document->caretOnset = Rational (1, 2);
        palette.setDocument (document.get());
        changes = 0;

        click (button (row.text));
        EXPECT_EQ (changes, 1) << row.text;
        // Stops here when nothing was selected, because front() on an empty selection is
        // undefined.
        ASSERT_EQ (document->selection.size(), 1u) << row.text;
        const auto* element = document->score.findElement (document->selection.front());
        ASSERT_NE (element, nullptr) << row.text;
        ASSERT_TRUE (std::holds_alternative<Dynamic> (element->data)) << row.text;
        EXPECT_EQ (std::get<Dynamic> (element->data).level, row.level) << row.text;
        EXPECT_EQ (element->onset, Rational (1, 2)) << row.text;
        // The 2 and the 3 are the caret's part and measure.
        EXPECT_EQ (document->score.locateElement (element->id), (ElementLocation { 2, 0, 3, 0 })) << row.text;
        EXPECT_EQ (document->commands.undoDepth(), 1u) << row.text;
        // Inserting a dynamic leaves the caret where it was.
        EXPECT_EQ (document->caretOnset, Rational (1, 2)) << row.text;
    }
}

TEST_F (PaletteFixture, SignatureAndBarlineButtonsSetEveryStaffOfTheCaretMeasure)
{
    const struct
    {
        const char* text;
        std::optional<TimeSignature> time;
        std::optional<KeySignature> key;
        // An empty time or key means the measure must carry none after the click, so each row also
        // checks that its button left the other two properties alone.
        BarlineType barline;
    } rows[] = {
        { "4/4", TimeSignature { 4, 4 }, std::nullopt, BarlineType::Normal },
        { "3/4", TimeSignature { 3, 4 }, std::nullopt, BarlineType::Normal },
        { "6/8", TimeSignature { 6, 8 }, std::nullopt, BarlineType::Normal },
        { "C Maj", std::nullopt, KeySignature { 0, "major" }, BarlineType::Normal },
        { "G Maj", std::nullopt, KeySignature { 1, "major" }, BarlineType::Normal },
        { "F Maj", std::nullopt, KeySignature { -1, "major" }, BarlineType::Normal },
        { "Double Bar", std::nullopt, std::nullopt, BarlineType::Double },
        { "Final Bar", std::nullopt, std::nullopt, BarlineType::Final },
    };
    for (const auto& row : rows)
    {
        // A quartet and a grand-staff piano: every staff of every part changes, the rest stays.
        for (const auto ensemble : { std::uint8_t (1), std::uint8_t (0) })
        {
            auto document = documentFor (ensembleScore (ensemble));
            document->caretMeasure = 3;
            const auto before = document->score;
            palette.setDocument (document.get());
            changes = 0;

            click (button (row.text));
            EXPECT_EQ (changes, 1) << row.text;
            // One undo step covers the whole click, however many staves it changed.
            EXPECT_EQ (document->commands.undoDepth(), 1u) << row.text;
            forEachStaffMeasure (document->score, 3,
                                 [&] (const Measure& measure, std::size_t p, std::size_t s)
                                 {
                                     EXPECT_EQ (measure.timeSignature, row.time) << row.text << " " << p << "/" << s;
                                     EXPECT_EQ (measure.keySignature, row.key) << row.text << " " << p << "/" << s;
                                     EXPECT_EQ (measure.endBarline, row.barline) << row.text << " " << p << "/" << s;
                                 });
            // Works on a copy of the edited score and puts the old caret measure back into each
            // staff. If the copy then equals the score from before the click, nothing outside that
            // measure was touched.
            auto restored = document->score;
            forEachStaffMeasure (restored, 3,
                                 [&] (const Measure&, std::size_t p, std::size_t s)
                                 { restored.measureAt (p, s, 3) = before.measureAt (p, s, 3); });
            EXPECT_EQ (restored, before) << row.text << ": only the caret measure changes";
        }
    }
}

TEST_F (PaletteFixture, AddBarAppendsOneMeasureToEveryStaffAndReportsOnce)
{
    auto document = documentFor (ensembleScore (0, 16));
    palette.setDocument (document.get());
    click (button ("+ Add Bar"));
    EXPECT_EQ (changes, 1);
    EXPECT_EQ (document->score.measureCount(), 17u);
    // The staves must stay equally long, so each one is checked as well as the score's own count.
    for (const auto& staff : document->score.parts[0].staves)
        EXPECT_EQ (staff.measures.size(), 17u);
    EXPECT_EQ (document->commands.undoDepth(), 1u);
}

TEST_F (PaletteFixture, AFailingOperationShowsOneMessageAndChangesNothing)
{
    auto document = documentFor (ensembleScore (0));
    // Set after the document is built, so the first edit that needs a new element id is the one
    // that fails.
    document->score.nextElementId = 0; // no id left to hand out
    const auto before = document->score;
    palette.setDocument (document.get());

    click (button ("mf"));
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages.front(), "Edit Failed: Element id space exhausted.");
    EXPECT_EQ (changes, 0);
    // The failed edit leaves no trace: the score, the undo history and the selection are all as
    // they were before the click.
    EXPECT_EQ (document->score, before);
    EXPECT_EQ (document->commands.undoDepth(), 0u);
    EXPECT_TRUE (document->selection.empty());

    // The panel goes on working.
    click (button ("+ Add Bar"));
    // The id counter is still 0 here, so this also shows that appending empty measures takes no
    // element id.
    EXPECT_EQ (changes, 1);
    EXPECT_EQ (messages.size(), 1u);
}
