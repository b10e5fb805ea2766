// The score canvas on real documents, layouts and the Bravura font: page placement, clicks, keys,
// wheel, pan, overlays and what lands on screen.

#include "CanvasFixtures.h"

#include <vl/engraving/PackedColour.h>

#include <algorithm>

VL_JUCE_GUI_TEST_ENVIRONMENT;

namespace {

using vl::core::ClefType;
using vl::test::CanvasRig;
using vl::test::addNote;
using vl::test::press;
using vl::testing::pixelIs;

const juce::Colour canvasColour(30, 34, 43);
const juce::Colour paperColour(252, 252, 250);

juce::KeyPress key(int code, juce::ModifierKeys mods = {}, juce::juce_wchar typed = 0)
{
    return juce::KeyPress(code, mods, typed);
}

juce::KeyPress letter(char c)
{
    return key(c, {}, (juce::juce_wchar) c);
}

// True when some pixel within radius of (x, y) has the colour.
bool colourNear(const juce::Image& image, int x, int y, juce::Colour expected, int radius, int tolerance = 4)
{
    // Radius 2 looks at a square of 5 by 5 pixels. Positions outside the image are passed over, so
    // a point wholly off the image gives false; checks that expect false need a point known to be
    // on the image.
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx)
        {
            const int px = x + dx;
            const int py = y + dy;
            if (px >= 0 && py >= 0 && px < image.getWidth() && py < image.getHeight()
                && vl::testing::coloursNear(image.getPixelAt(px, py), expected, tolerance))
                return true;
        }
    return false;
}

void saveForLooking(const juce::Image& image, const std::string& name)
{
    auto file = juce::File(VL_CANVAS_SCREENSHOT_DIR).getChildFile(name);
    file.getParentDirectory().createDirectory();
    // juce::FileOutputStream adds to the end of a file that exists, so the old picture has to go
    // first or the new one would be written behind it.
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat().writeImageToStream(image, out);
}

} // namespace

//==============================================================================
TEST(ScoreCanvas, WithoutDocumentShowsOnlyTheMessage)
{
    // Without a document the canvas must stay usable but inert: it paints, leaves keys unconsumed
    // and keeps its offset at (24, 20) when the wheel turns.
    CanvasRig rig(nullptr);
    EXPECT_TRUE(rig.canvas.getPages().empty());
    const auto image = vl::testing::snapshot(rig.canvas);
    EXPECT_TRUE(pixelIs(image, 3, 3, canvasColour));
    EXPECT_TRUE(pixelIs(image, 999, 1099, canvasColour));
    // The canvas is 1100 pixels high, so rows 540 to 559 are its middle. Text shows there as a
    // pixel more than the tolerance of 10 away from the background.
    bool text = false;
    for (int x = 0; x < image.getWidth() && !text; ++x)
        for (int y = 540; y < 560 && !text; ++y)
            text = !vl::testing::coloursNear(image.getPixelAt(x, y), canvasColour, 10);
    EXPECT_TRUE(text) << "no message in the middle";
    EXPECT_FALSE(rig.canvas.keyPressed(letter('c')));
    EXPECT_FALSE(rig.canvas.keyPressed(key('z', juce::ModifierKeys::ctrlModifier)));
    rig.canvas.mouseWheelMove(vl::test::mouseEvent(rig.canvas, { 10, 10 }, {}, { 10, 10 }), vl::test::wheel(0, 1));
    EXPECT_EQ(rig.canvas.getViewOffset(), juce::Point<float>(24, 20));
    EXPECT_EQ(rig.changes, 0);
}

TEST(ScoreCanvas, PlacesPagesDownwardsInPageViewAndAcrossInGalleyView)
{
    auto document = vl::test::quartetDocument(40);
    for (const auto view : { vl::engraving::ViewMode::Page, vl::engraving::ViewMode::Galley })
    {
        document->viewMode = view;
        for (const double zoom : { 1.0, 2.0 })
        {
            document->zoom = zoom;
            CanvasRig rig(document.get());
            const auto& pages = rig.canvas.getPages();
            const auto& laidOut = rig.canvas.currentLayout().pages;
            ASSERT_EQ(pages.size(), laidOut.size());
            if (view == vl::engraving::ViewMode::Page)
            {
                ASSERT_GE(pages.size(), 3u);
            }
            // A staff space is 6.5 pixels at zoom 1 and 13 at zoom 2.
            const double s = zoom * 6.5;
            float along = 0.0f;
            for (std::size_t i = 0; i < pages.size(); ++i)
            {
                SCOPED_TRACE("page " + std::to_string(i));
                EXPECT_EQ(pages[i].pageIndex, i);
                EXPECT_DOUBLE_EQ(pages[i].scale, s);
                EXPECT_FLOAT_EQ(pages[i].bounds.getWidth(), (float) (laidOut[i].width * s));
                EXPECT_FLOAT_EQ(pages[i].bounds.getHeight(), (float) (laidOut[i].height * s));
                if (view == vl::engraving::ViewMode::Page)
                {
                    EXPECT_FLOAT_EQ(pages[i].bounds.getX(), 0.0f);
                    EXPECT_FLOAT_EQ(pages[i].bounds.getY(), along);
                    // A page of the page view is 148.5 staff spaces high: at zoom 1 that is 965.25
                    // pixels, and with the gap of 22 the next page starts at 987.25. The gap does
                    // not grow with the zoom: at zoom 2 the step is 1930.5 + 22 = 1952.5.
                    along += (float) (148.5 * s) + 22.0f;
                }
                else
                {
                    EXPECT_FLOAT_EQ(pages[i].bounds.getX(), along);
                    EXPECT_FLOAT_EQ(pages[i].bounds.getY(), 0.0f);
                    // Here the step follows each page's own width, not a fixed size as in page
                    // view.
                    along += pages[i].bounds.getWidth() + 22.0f;
                }
            }
        }
    }
    // Three pages at zoom 1: y = 0, 148.5 x 6.5 + 22 and twice that; 105 x 6.5 wide.
    document->viewMode = vl::engraving::ViewMode::Page;
    document->zoom = 1.0;
    CanvasRig rig(document.get());
    EXPECT_FLOAT_EQ(rig.canvas.getPages()[1].bounds.getY(), 148.5f * 6.5f + 22.0f);
    EXPECT_FLOAT_EQ(rig.canvas.getPages()[2].bounds.getY(), 2.0f * (148.5f * 6.5f + 22.0f));
    EXPECT_FLOAT_EQ(rig.canvas.getPages()[0].bounds.getWidth(), 105.0f * 6.5f);
}

//==============================================================================
TEST(ScoreCanvas, ClickToEnterReadsPartStaffAndClefUnderThePointer)
{
    struct Case
    {
        const char* name;
        std::vector<std::vector<ClefType>> parts;
        // When set, only that part is shown, but the part expected of a click is still its index
        // in the whole score.
        std::optional<std::size_t> partView;
        double below; // staff spaces below the system's top
        int step;
        int octave;
        std::size_t part;
        std::size_t staff;
    };
    const std::vector<ClefType> piano { ClefType::Treble, ClefType::Bass };
    const std::vector<std::vector<ClefType>> quartet { { ClefType::Treble }, { ClefType::Treble }, { ClefType::Alto },
                                                       { ClefType::Bass } };
    // The expected pitches follow from counting steps as octave x 7 + step. The middle line is B4
    // = 34 in the treble clef, C4 = 28 in the alto and D3 = 22 in the bass, and half a staff space
    // is one step. For "piano, far below", 18.5 lies on the second staff, which starts at 11.5:
    // 7.0 below its top, 10 steps under its middle line, and 22 - 10 = 12 is octave 1, step 5, A1.
    // In the grand staff 7.5 still belongs to the upper staff, 7.6 to the lower.
    const std::vector<Case> cases {
        { "piano, middle line", { piano }, {}, 2.0, 6, 4, 0, 0 },            // B4
        { "piano, top line", { piano }, {}, 0.0, 3, 5, 0, 0 },               // F5
        { "piano, second staff middle", { piano }, {}, 13.5, 1, 3, 0, 1 },   // D3
        { "piano, just below 7.5", { piano }, {}, 7.6, 6, 4, 0, 1 },         // (2 - (7.6 - 11.5)) x 2 = 11.8 -> 12: B4
        { "piano, just above 7.5", { piano }, {}, 7.5, 2, 3, 0, 0 },         // -11 + 34 = 23: E3
        { "piano, far below", { piano }, {}, 18.5, 5, 1, 0, 1 },             // A1
        { "piano, far above", { piano }, {}, -2.9, 2, 6, 0, 0 },             // 9.8 -> 10: E6
        { "quartet, second violin top line", quartet, {}, 14.0, 3, 5, 1, 0 }, // F5
        { "quartet, viola middle line", quartet, {}, 30.0, 0, 4, 2, 0 },      // C4 in the alto clef
        { "quartet, cello middle line", quartet, {}, 44.0, 1, 3, 3, 0 },      // D3
        { "quartet, cello top line", quartet, {}, 42.0, 5, 3, 3, 0 },         // A3
        { "quartet, part view of the cello", quartet, 3, 2.0, 1, 3, 3, 0 },   // D3
        { "bass clef single staff", { { ClefType::Bass } }, {}, 2.0, 1, 3, 0, 0 },
        { "bass clef, far below", { { ClefType::Bass } }, {}, 6.9, 5, 1, 0, 0 }, // steps -10: A1
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto document = vl::test::documentOf(c.parts, 4);
        document->partView = c.partView;
        CanvasRig rig(document.get());
        const auto& system = rig.system();
        const auto& measure = system.measures.at(1);
        // The click goes into the second bar, one staff space before its right edge, so that a hit
        // on the first bar by default would show in the measure index.
        press(rig.canvas, rig.screenOf(0, measure.x + measure.width - 1.0, system.y + c.below));

        const auto* chord = vl::test::lastEnteredChord(*document);
        ASSERT_NE(chord, nullptr) << "no note entered";
        EXPECT_EQ(chord->notes.at(0).pitch, (vl::core::Pitch { (std::int8_t) c.step, 0, (std::int8_t) c.octave }));
        const auto where = document->score.locateElement(document->selection.front());
        ASSERT_TRUE(where.has_value());
        EXPECT_EQ(where->partIndex, c.part);
        EXPECT_EQ(where->staffIndex, c.staff);
        EXPECT_EQ(where->measureIndex, 1u);
        EXPECT_EQ(document->caretPart, c.part);
        EXPECT_EQ(document->caretStaff, c.staff);
        EXPECT_EQ(rig.changes, 1);
        EXPECT_TRUE(rig.failures.empty());
    }
}

TEST(ScoreCanvas, ClickWithinThreeSpacesOfASystemMovesTheCaret)
{
    struct Case
    {
        double above;
        bool hits;
    };
    for (const auto& c : { Case { 2.9, true }, Case { 3.1, false } })
    {
        SCOPED_TRACE(c.above);
        auto document = vl::test::pianoDocument();
        // With note entry off a click only moves the caret, so the undo history must stay empty.
        document->noteEntry = false;
        // An id put in by hand shows what the click did: a hit clears the selection, a miss leaves
        // it alone.
        document->selection = { 12345 };
        CanvasRig rig(document.get());
        const auto& system = rig.system();
        const auto& measure = system.measures.at(2);
        press(rig.canvas, rig.screenOf(0, measure.x + measure.width / 2, system.y - c.above));
        EXPECT_EQ(document->caretMeasure, c.hits ? 2u : 0u);
        EXPECT_EQ(document->selection.empty(), c.hits);
        EXPECT_EQ(rig.changes, c.hits ? 1 : 0);
        EXPECT_EQ(document->commands.undoDepth(), 0u);
    }
}

TEST(ScoreCanvas, CtrlClickTogglesAnElementInTheSelection)
{
    auto document = vl::test::pianoDocument();
    // The notes go in before the rig is built, so its first layout already has hit boxes for them.
    const auto first = addNote(*document, "B4");
    const auto second = addNote(*document, "D5", vl::core::Rational(1, 2));
    CanvasRig rig(document.get());
    const auto& page = rig.canvas.currentLayout().pages.at(0);
    auto centreOf = [&](vl::core::ElementId id) {
        const auto box = std::find_if(page.hitBoxes.begin(), page.hitBoxes.end(),
                                      [id](const auto& b) { return b.id == id; });
        EXPECT_NE(box, page.hitBoxes.end());
        return rig.screenOf(0, box->bounds.x + box->bounds.width / 2, box->bounds.y + box->bounds.height / 2);
    };
    press(rig.canvas, centreOf(first));
    EXPECT_EQ(document->selection, std::vector<vl::core::ElementId> { first });
    EXPECT_EQ(document->caretOnset, vl::core::Rational(0));
    // Ctrl adds the second note to the selection and later takes the first out again; a plain
    // click replaces the selection with one note. The caret goes to the onset of the note just
    // added, here 1/2. Each of the four clicks reports one change, and none is an undoable edit.
    press(rig.canvas, centreOf(second), vl::test::ctrlLeftButton);
    EXPECT_EQ(document->selection, (std::vector<vl::core::ElementId> { first, second }));
    EXPECT_EQ(document->caretOnset, vl::core::Rational(1, 2));
    press(rig.canvas, centreOf(first), vl::test::ctrlLeftButton);
    EXPECT_EQ(document->selection, std::vector<vl::core::ElementId> { second });
    press(rig.canvas, centreOf(first));
    EXPECT_EQ(document->selection, std::vector<vl::core::ElementId> { first });
    EXPECT_EQ(rig.changes, 4);
    EXPECT_EQ(document->commands.undoDepth(), 0u);
}

//==============================================================================
TEST(ScoreCanvas, CtrlWheelZoomsWithinItsLimitsAndPlainWheelScrolls)
{
    struct Case
    {
        double zoom;
        float deltaX;
        float deltaY;
        double expected;
    };
    const float notch = 50.0f / 256.0f;
    // A positive vertical delta zooms in, a negative one out, and a positive horizontal one zooms
    // out as well. At the ends the step is cut off: 7.9 stops at 8.0 and 0.26 at 0.25.
    for (const auto& c : { Case { 1.0, 0.0f, notch, 1.1 }, Case { 1.0, 0.0f, -notch, 0.9 },
                           Case { 1.0, notch, 0.0f, 0.9 }, Case { 7.9, 0.0f, notch, 8.0 },
                           Case { 0.26, 0.0f, -notch, 0.25 } })
    {
        SCOPED_TRACE(c.zoom);
        auto document = vl::test::pianoDocument();
        document->zoom = c.zoom;
        CanvasRig rig(document.get());
        const auto at = juce::Point<float>(50, 50);
        rig.canvas.mouseWheelMove(
            vl::test::mouseEvent(rig.canvas, at, juce::ModifierKeys::ctrlModifier, at), vl::test::wheel(c.deltaX, c.deltaY));
        EXPECT_NEAR(document->zoom, c.expected, 1e-9);
        // The page must already have its new size when the call returns: at zoom 1.1 it is 105 x
        // 1.1 x 6.5 = 750.75 pixels wide.
        EXPECT_FLOAT_EQ(rig.canvas.getPages()[0].bounds.getWidth(), (float) (105.0 * c.expected * 6.5));
        EXPECT_EQ(rig.changes, 1);
    }
    auto document = vl::test::pianoDocument();
    CanvasRig rig(document.get());
    rig.canvas.mouseWheelMove(vl::test::mouseEvent(rig.canvas, { 50, 50 }, {}, { 50, 50 }),
                              vl::test::wheel(notch, -notch));
    // Without Ctrl the wheel moves the view by 42 pixels per unit of delta: 50 / 256 x 42 is about
    // 8.2, so the offset goes from (24, 20) to about (32.2, 11.8). Scrolling is not a change to
    // the document, hence no zoom and no report.
    EXPECT_EQ(rig.canvas.getViewOffset(), juce::Point<float>(24 + notch * 42, 20 - notch * 42));
    EXPECT_DOUBLE_EQ(document->zoom, 1.0);
    EXPECT_EQ(rig.changes, 0);
}

TEST(ScoreCanvas, RightButtonPansAndALeftDragAfterItDoesNot)
{
    auto document = vl::test::pianoDocument();
    CanvasRig rig(document.get());
    const juce::Point<float> start(300, 300);
    rig.canvas.mouseDown(vl::test::mouseEvent(rig.canvas, start, vl::test::rightButton, start));
    rig.canvas.mouseDrag(vl::test::mouseEvent(rig.canvas, { 330.4f, 250.0f }, vl::test::rightButton, start, true));
    // The pointer moved by (30.4, -50); the fraction is dropped, so the offset becomes 24 + 30 =
    // 54 and 20 - 50 = -30.
    EXPECT_EQ(rig.canvas.getViewOffset(), juce::Point<float>(54, -30));
    rig.canvas.mouseUp(vl::test::mouseEvent(rig.canvas, { 330.4f, 250.0f }, {}, start, true));

    const juce::Point<float> other(5, 5); // beside every page
    // If releasing the right button did not end the pan, this drag of 95 pixels each way would
    // move the view again.
    rig.canvas.mouseDown(vl::test::mouseEvent(rig.canvas, other, vl::test::leftButton, other));
    rig.canvas.mouseDrag(vl::test::mouseEvent(rig.canvas, { 100, 100 }, vl::test::leftButton, other, true));
    rig.canvas.mouseUp(vl::test::mouseEvent(rig.canvas, { 100, 100 }, {}, other, true));
    EXPECT_EQ(rig.canvas.getViewOffset(), juce::Point<float>(54, -30));
    EXPECT_EQ(rig.changes, 0);
    // A new document starts at the home position again.
    rig.canvas.setDocument(document.get(), &rig.clipboard);
    EXPECT_EQ(rig.canvas.getViewOffset(), juce::Point<float>(24, 20));
}

//==============================================================================
TEST(ScoreCanvas, TypedLettersFollowTheKeyInEffectAtTheCaret)
{
    // Sharps arrive in the order F C G D A E B and flats in the reverse. So B is raised only with
    // seven sharps and is still plain with six; F is lowered only with seven flats and is plain
    // with six.
    const struct
    {
        std::int8_t fifths;
        char letter;
        std::int8_t alter;
    } cases[] = {
        { 0, 'f', 0 },  { 1, 'f', 1 },  { 1, 'c', 0 },  { 2, 'c', 1 },   { 7, 'b', 1 },   { 6, 'b', 0 },
        { -1, 'b', -1 }, { -1, 'e', 0 }, { -3, 'a', -1 }, { -7, 'f', -1 }, { -6, 'f', 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string("fifths ") + std::to_string(c.fifths) + ", " + c.letter);
        auto document = vl::test::pianoDocument();
        auto& staff = document->score.parts[0].staves[0];
        // The key is set two bars before the caret and changes again after it.
        staff.measures[0].keySignature = vl::core::KeySignature { 0, "major" };
        staff.measures[1].keySignature = vl::core::KeySignature { c.fifths, "major" };
        // The key of the fourth bar always differs from the one under test, which must be the one
        // in effect for a caret in the third bar. With fifths 0 the later key is G major, where a
        // search running past the caret would turn the typed F into an F sharp.
        staff.measures[3].keySignature = vl::core::KeySignature { std::int8_t(c.fifths == 0 ? 1 : 0), "major" };
        CanvasRig rig(document.get());
        document->caretMeasure = 2;
        EXPECT_TRUE(rig.canvas.keyPressed(letter(c.letter)));
        ASSERT_NE(vl::test::lastEnteredChord(*document), nullptr);
        EXPECT_EQ(vl::test::lastEnteredChord(*document)->notes[0].pitch.alter, c.alter);
    }
}

TEST(ScoreCanvas, LettersAndClicksTakeTheKeysAlterationAndArrowsSpellInTheKey)
{
    // Per key, the alteration of C D E F G A B.
    const struct
    {
        const char* name;
        std::int8_t fifths;
        // One sign for each of the seven steps from C to B: + for a sharp, - for a flat, 0 for
        // none. G major's "000+000" marks the fourth step, F.
        const char* alterations;
    } keys[] = { { "C major", 0, "0000000" }, { "G major", 1, "000+000" }, { "F major", -1, "000000-" },
                 { "B flat major", -2, "00-000-" }, { "E major", 4, "++0++00" } };
    const auto alterOf = [](char c) { return (std::int8_t) (c == '+' ? 1 : c == '-' ? -1 : 0); };
    const char letters[] = "cdefgab";
    for (const auto& k : keys)
        for (int step = 0; step < 7; ++step)
        {
            SCOPED_TRACE(std::string(k.name) + ", step " + std::to_string(step));
            const auto expected = vl::core::Pitch { (std::int8_t) step, alterOf(k.alterations[step]), 4 };
            // Typing and clicking each get a fresh document, since either enters a note. Both
            // staves carry the key from the first bar on, and the notes go into the second bar,
            // where it still has to hold.
            const auto keyed = [&] {
                auto document = vl::test::pianoDocument();
                for (auto& staff : document->score.parts[0].staves)
                    staff.measures[0].keySignature = vl::core::KeySignature { k.fifths, "major" };
                return document;
            };

            auto typed = keyed();
            CanvasRig typing(typed.get());
            typed->caretMeasure = 1;
            EXPECT_TRUE(typing.canvas.keyPressed(letter(letters[step])));
            ASSERT_NE(vl::test::lastEnteredChord(*typed), nullptr);
            EXPECT_EQ(vl::test::lastEnteredChord(*typed)->notes[0].pitch, expected) << "typed";

            // A click on the treble staff: B4 on the middle line, each step below it half a space lower.
            auto clicked = keyed();
            CanvasRig clicking(clicked.get());
            const auto& system = clicking.system();
            const auto& measure = system.measures.at(1);
            // Step 6, B4, is clicked at 2.0 below the top line; step 0, C4, at 2.0 + 0.5 x 6 =
            // 5.0, one space under the bottom line at 4.0 and still on the treble staff.
            press(clicking.canvas, clicking.screenOf(0, measure.x + measure.width - 1.0, system.y + 2.0 + 0.5 * (6 - step)));
            ASSERT_NE(vl::test::lastEnteredChord(*clicked), nullptr);
            EXPECT_EQ(vl::test::lastEnteredChord(*clicked)->notes[0].pitch, expected) << "clicked";
        }

    // Up and Down spell the way the key is written.
    const struct
    {
        std::int8_t fifths;
        char letter;
        int keyCode;
        const char* result;
    } arrows[] = { { -1, 'b', juce::KeyPress::downKey, "A4" }, { -1, 'a', juce::KeyPress::upKey, "Bb4" },
                   { -2, 'd', juce::KeyPress::upKey, "Eb4" },  { 1, 'f', juce::KeyPress::downKey, "F4" },
                   { 1, 'f', juce::KeyPress::upKey, "G4" },    { 2, 'a', juce::KeyPress::upKey, "A#4" },
                   { 0, 'c', juce::KeyPress::upKey, "C#4" } };
    for (const auto& a : arrows)
    {
        SCOPED_TRACE(std::string("fifths ") + std::to_string(a.fifths) + ", " + a.letter + " then " + a.result);
        auto document = vl::test::pianoDocument();
        document->score.parts[0].staves[0].measures[0].keySignature = vl::core::KeySignature { a.fifths, "major" };
        CanvasRig rig(document.get());
        // The letter is typed first and takes the key's alteration, then the arrow moves it by a
        // semitone. With one flat, B is entered as B flat 4, and Down gives A4. With two sharps, A
        // goes up to A sharp rather than B flat.
        EXPECT_TRUE(rig.canvas.keyPressed(letter(a.letter)));
        EXPECT_TRUE(rig.canvas.keyPressed(key(a.keyCode)));
        ASSERT_NE(vl::test::lastEnteredChord(*document), nullptr);
        EXPECT_EQ(vl::test::lastEnteredChord(*document)->notes[0].pitch, vl::core::Pitch::parse(a.result));
    }
}

TEST(ScoreCanvas, KeysActThroughTheDocument)
{
    auto document = vl::test::pianoDocument();
    CanvasRig rig(document.get());

    // Ctrl+Z with nothing to undo: consumed, silent.
    EXPECT_TRUE(rig.canvas.keyPressed(key('Z', juce::ModifierKeys::ctrlModifier, 26)));
    // With Ctrl held a letter arrives with a control character as its text, 25 for Y, and its key
    // code may be in either case: the undo above has a capital, the one further down a small
    // letter.
    EXPECT_TRUE(rig.canvas.keyPressed(key('y', juce::ModifierKeys::ctrlModifier, 25)));
    EXPECT_EQ(rig.changes, 0);

    EXPECT_TRUE(rig.canvas.keyPressed(letter('c')));
    EXPECT_TRUE(rig.canvas.keyPressed(letter('D')));
    // Ctrl+E arrives as a control character and still enters an E.
    EXPECT_TRUE(rig.canvas.keyPressed(key('E', juce::ModifierKeys::ctrlModifier, 5)));
    ASSERT_NE(vl::test::lastEnteredChord(*document), nullptr);
    EXPECT_EQ(vl::test::lastEnteredChord(*document)->notes[0].pitch, (vl::core::Pitch { 2, 0, 4 }));
    // Three notes are three undo steps, and at a quarter each the caret has moved to 3/4.
    EXPECT_EQ(document->commands.undoDepth(), 3u);
    EXPECT_EQ(document->caretOnset, vl::core::Rational(3, 4));

    // The number pad sets the input duration without an undo step, whereas the 0 after it is an
    // edit and brings the depth from 3 to 4.
    EXPECT_TRUE(rig.canvas.keyPressed(key(juce::KeyPress::numberPad2, {}, '2')));
    EXPECT_EQ(document->inputDuration, vl::core::Rational(1, 16));
    EXPECT_TRUE(rig.canvas.keyPressed(letter('0')));
    EXPECT_EQ(document->commands.undoDepth(), 4u);
    EXPECT_TRUE(rig.canvas.keyPressed(key(juce::KeyPress::leftKey)));
    EXPECT_TRUE(rig.canvas.keyPressed(key(juce::KeyPress::upKey)));
    EXPECT_TRUE(rig.canvas.keyPressed(key(juce::KeyPress::deleteKey)));
    // Keys without a meaning here are not consumed, so JUCE can still offer them to the canvas's
    // parents.
    EXPECT_FALSE(rig.canvas.keyPressed(letter('x')));
    EXPECT_FALSE(rig.canvas.keyPressed(letter('7')));

    const int before = rig.changes;
    EXPECT_TRUE(rig.canvas.keyPressed(key('z', juce::ModifierKeys::ctrlModifier, 26)));
    EXPECT_EQ(rig.changes, before + 1);

    // Copy fires nothing; paste enters at the caret.
    document->selection = { document->score.measureAt(0, 0, 0).voices.at(0).elements.at(0).id };
    // Copy goes by the selection, set above to one element, so the clipboard ends up with one
    // entry; the paste goes by the caret and adds one undo step.
    EXPECT_TRUE(rig.canvas.keyPressed(key('C', juce::ModifierKeys::ctrlModifier, 3)));
    EXPECT_EQ(rig.changes, before + 1);
    EXPECT_EQ(rig.clipboard.size(), 1u);
    const auto depth = document->commands.undoDepth();
    EXPECT_TRUE(rig.canvas.keyPressed(key('V', juce::ModifierKeys::ctrlModifier, 22)));
    EXPECT_EQ(document->commands.undoDepth(), depth + 1);
    EXPECT_EQ(rig.changes, before + 2);
    EXPECT_TRUE(rig.failures.empty());
}

TEST(ScoreCanvas, AFailingEditIsReportedOnceAndChangesNothing)
{
    auto document = vl::test::pianoDocument();
    const auto id = addNote(*document, "C9"); // MIDI 120
    document->selection = { id };
    CanvasRig rig(document.get());
    // A full copy, not a reference, so that the later comparison would show a half-done edit.
    const auto score = document->score;
    const auto depth = document->commands.undoDepth();

    bool consumed = false;
    // Shift+Up would carry the note from 120 past 127, the highest MIDI number. The exception has
    // to be caught inside the canvas and reported as text; the key still counts as consumed. The
    // assignment sits inside the macro to keep the return value for the next check.
    EXPECT_NO_THROW(consumed = rig.canvas.keyPressed(key(juce::KeyPress::upKey, juce::ModifierKeys::shiftModifier)));
    EXPECT_TRUE(consumed);
    ASSERT_EQ(rig.failures.size(), 1u);
    EXPECT_EQ(rig.failures[0], "Edit Failed: MIDI note must be in [0, 127].");
    EXPECT_TRUE(document->score == score);
    EXPECT_EQ(document->commands.undoDepth(), depth);
    EXPECT_EQ(rig.changes, 0);
}

//==============================================================================
TEST(ScoreCanvas, PaintsCanvasShadowPaperAndOverlaysInTheirColours)
{
    auto document = vl::test::pianoDocument();
    const auto id = addNote(*document, "G5");
    document->selection = { id };
    // A note of the bass staff at the ghost's onset: the ghost stands above it.
    const auto below = document->score.allocateElementId();
    document->score.measureAt(0, 1, 2).voice(0).addElement(
        { below, {}, vl::core::Chord(vl::core::Pitch::parse("D3"), vl::core::Rational(1, 1), 80) });
    CanvasRig rig(document.get());
    rig.canvas.setGhostNotes({ vl::engraving::GhostNoteMarker { 0, 0, 2, {}, vl::core::Pitch::parse("B4"),
                                                                vl::core::Rational(1, 1),
                                                                vl::engraving::packColour(124, 215, 233) } });
    rig.canvas.setAnnotationMarkers({ vl::engraving::AnnotationMarker { 0, 0, 3, {}, "I" } });
    const auto image = vl::testing::snapshot(rig.canvas);
    saveForLooking(image, "canvas-overlays.png");

    const auto& page = rig.canvas.getPages()[0];
    const auto topLeft = page.bounds.getTopLeft() + rig.canvas.getViewOffset();
    EXPECT_TRUE(pixelIs(image, 3, 3, canvasColour));
    EXPECT_TRUE(pixelIs(image, (int) topLeft.x + 10, (int) topLeft.y + 10, paperColour));
    // The shadow strip: black at 35 % over the canvas, right of the paper.
    EXPECT_TRUE(pixelIs(image, (int) (topLeft.x + page.bounds.getWidth()) + 2, (int) topLeft.y + 60,
                        juce::Colour(20, 22, 28)));

    const auto& system = rig.system();
    const auto& measures = system.measures;
    // The caret at onset 0 of measure 0 on the first staff: (66, 185, 241) over paper.
    const auto caret = rig.screenOf(0, measures[0].x + 3.0, system.y + 2.0);
    EXPECT_TRUE(colourNear(image, (int) caret.x, (int) caret.y, juce::Colour(66, 185, 241), 2));

    // The selection fill lies under the note: some of its box shows it.
    const auto& boxes = rig.canvas.currentLayout().pages[0].hitBoxes;
    const auto box = std::find_if(boxes.begin(), boxes.end(), [id](const auto& b) { return b.id == id; });
    ASSERT_NE(box, boxes.end());
    const auto boxTopLeft = rig.screenOf(0, box->bounds.x, box->bounds.y);
    const auto boxBottomRight = rig.screenOf(0, box->bounds.x + box->bounds.width, box->bounds.y + box->bounds.height);
    // Only the inside of the box is searched, past its edge pixels, and one match is enough
    // because the note itself hides part of the fill. The colour looked for is the fill as it
    // appears on the paper.
    bool selection = false;
    for (int y = (int) boxTopLeft.y + 2; y < (int) boxBottomRight.y - 1 && !selection; ++y)
        for (int x = (int) boxTopLeft.x + 2; x < (int) boxBottomRight.x - 1 && !selection; ++x)
            selection = vl::testing::coloursNear(image.getPixelAt(x, y), juce::Colour(211, 230, 244), 4);
    EXPECT_TRUE(selection);

    // The ghost whole note's middle, on the middle line of the treble staff above the bass staff's note.
    const auto belowBox = std::find_if(boxes.begin(), boxes.end(), [below](const auto& b) { return b.id == below; });
    ASSERT_NE(belowBox, boxes.end());
    // The ghost's x is taken from the bass note at the same onset, as both share one place in the
    // bar. The extra 0.35 + 0.6 leads from the left edge of the box into the notehead.
    const auto ghost = rig.screenOf(0, belowBox->bounds.x + 0.35 + 0.6, system.y + 2.0);
    EXPECT_TRUE(colourNear(image, (int) ghost.x, (int) ghost.y, juce::Colour(124, 215, 233), 1));

    // The marker's fill, at 220 alpha over paper, away from its label.
    const auto marker = rig.screenOf(0, measures[3].x + 0.6 + 0.25, system.y - 3.2 + 0.3);
    // The sample lies 0.85 staff spaces into the fourth bar and 2.9 above the system's top. The
    // expected colour is the result of mixing with the paper, not the fill's own.
    EXPECT_TRUE(colourNear(image, (int) marker.x, (int) marker.y, juce::Colour(254, 189, 35), 1));
}

TEST(ScoreCanvas, GhostNotesStandAtTheirOnsetsOnTheStaffTheyWouldGoInto)
{
    // The quartet's viola (alto clef) and cello (bass clef), in the first bar behind its time signature and in a
    // later bar; the violins hold notes at the same onsets, so the layout has an x for each.
    const juce::Colour ghostColour(124, 215, 233);
    const struct
    {
        const char* name;
        std::optional<std::size_t> partView;
        std::uint64_t part;
        std::size_t measure;
        vl::core::Rational onset;
        const char* pitch;
    } cases[] = {
        { "cello, first onset of the score", {}, 3, 0, {}, "D3" },
        { "viola, beat 3", {}, 2, 0, vl::core::Rational(1, 2), "C4" },
        { "cello, beat 2 of bar 2", {}, 3, 1, vl::core::Rational(1, 4), "D3" },
        { "cello shown alone", 3, 3, 1, vl::core::Rational(1, 4), "D3" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto document = vl::test::quartetDocument();
        // The note that marks the onset: in the violin I staff, or in the shown part itself.
        const std::size_t marker = c.partView.has_value() ? *c.partView : 0;
        // The id is kept so that the note's hit box, and with it the x of the onset, can be found
        // after the layout.
        const auto markerId = document->score.allocateElementId();
        document->score.measureAt(marker, 0, c.measure)
            .voice(1)
            .addElement({ markerId, c.onset, vl::core::Chord(vl::core::Pitch::parse("F5"), vl::core::Rational(1, 4), 80) });
        document->partView = c.partView;
        CanvasRig rig(document.get());
        rig.canvas.setGhostNotes({ vl::engraving::GhostNoteMarker { c.part, 0, c.measure, c.onset, vl::core::Pitch::parse(c.pitch),
                                                                    vl::core::Rational(1, 4),
                                                                    vl::engraving::packColour(124, 215, 233) } });
        const auto image = vl::testing::snapshot(rig.canvas);
        saveForLooking(image, std::string("canvas-ghost-") + std::to_string(c.part) + "-" + std::to_string(c.measure) + ".png");

        const auto& layoutPage = rig.canvas.currentLayout().pages.at(0);
        const auto box = std::find_if(layoutPage.hitBoxes.begin(), layoutPage.hitBoxes.end(),
                                      [markerId](const auto& b) { return b.id == markerId; });
        ASSERT_NE(box, layoutPage.hitBoxes.end());
        const auto& system = rig.system();
        // The middle line of the ghost's staff, at the layout's x for its onset (the marker's notehead).
        const auto slots = vl::engraving::layoutStaffSlots(
            c.partView.has_value() ? vl::core::extractPart(document->score, *c.partView) : document->score, {});
        // In a part view the layout has just that part, so it is looked up as part 0, whatever its
        // index in the score. In the full score the cello, part 3, starts at 42 and has its middle
        // line at 44.
        const auto staffTop = vl::engraving::staffOffset(slots, c.partView.has_value() ? 0 : c.part, 0);
        const auto head = rig.screenOf(0, box->bounds.x + 0.35 + 0.6, system.y + staffTop + 2.0);
        EXPECT_TRUE(colourNear(image, (int) head.x, (int) head.y, ghostColour, 1));
        if (!c.partView.has_value())
        {
            // Nothing of it on the first violin's staff at that x.
            const auto elsewhere = rig.screenOf(0, box->bounds.x + 0.35 + 0.6, system.y + 2.0);
            // The wider radius and the looser tolerance make this check stricter: a faint or
            // slightly shifted trace of the ghost on the wrong staff is found too. In a part view
            // there is no other staff to look at.
            EXPECT_FALSE(colourNear(image, (int) elsewhere.x, (int) elsewhere.y, ghostColour, 3, 12));
        }
    }
}

TEST(ScoreCanvas, CaretStopsAtNinetyFivePercentOfItsMeasure)
{
    struct Case
    {
        vl::core::Rational onset;
        // Share of the bar's usable width. An onset at the end of the bar, 1/1, or beyond it, 5/4,
        // is held at 0.95.
        double fraction;
    };
    for (const auto& c : { Case { {}, 0.0 }, Case { { 1, 2 }, 0.5 }, Case { { 3, 4 }, 0.75 }, Case { { 1, 1 }, 0.95 },
                           Case { { 5, 4 }, 0.95 } })
    {
        SCOPED_TRACE(c.fraction);
        auto document = vl::test::pianoDocument();
        document->caretMeasure = 1;
        document->caretStaff = 1;
        document->caretOnset = c.onset;
        CanvasRig rig(document.get());
        const auto image = vl::testing::snapshot(rig.canvas);
        const auto& system = rig.system();
        const auto& measure = system.measures[1];
        // The caret starts 3 spaces inside the bar and travels over the bar's width less 4, but at
        // least 1. In a bar 20 wide that is 16: onset 1/2 stands at 3 + 8 = 11 from the bar's left
        // edge, and the cap of 0.95 at 3 + 15.2 = 18.2.
        const double x = std::max(measure.width - 4.0, 1.0) * c.fraction + measure.x + 3.0;
        // On its own staff: the second staff of the grand staff.
        const auto at = rig.screenOf(0, x, system.y + 11.5 + 2.0);
        EXPECT_TRUE(colourNear(image, (int) at.x, (int) at.y, juce::Colour(66, 185, 241), 1));
        const auto notOnFirst = rig.screenOf(0, x, system.y + 2.0);
        EXPECT_FALSE(colourNear(image, (int) notOnFirst.x, (int) notOnFirst.y, juce::Colour(66, 185, 241), 2));
    }
}

TEST(ScoreCanvas, CaretStandsOnTheStaffOfItsPart)
{
    auto document = vl::test::quartetDocument();
    document->caretPart = 3;
    CanvasRig rig(document.get());
    const auto image = vl::testing::snapshot(rig.canvas);
    const auto& system = rig.system();
    // The cello, part 3, has the fourth staff: it starts at 42, so 44 is its middle line. The
    // first violin's middle line, at 2, must stay free of the caret.
    const double x = system.measures[0].x + 3.0;
    EXPECT_TRUE(colourNear(image, (int) rig.screenOf(0, x, system.y + 44.0).x,
                           (int) rig.screenOf(0, x, system.y + 44.0).y, juce::Colour(66, 185, 241), 1));
    EXPECT_FALSE(colourNear(image, (int) rig.screenOf(0, x, system.y + 2.0).x,
                            (int) rig.screenOf(0, x, system.y + 2.0).y, juce::Colour(66, 185, 241), 2));
}

TEST(ScoreCanvas, PlayheadShowsAndHides)
{
    auto document = vl::test::pianoDocument();
    CanvasRig rig(document.get());
    const auto without = vl::testing::snapshot(rig.canvas);
    vl::engraving::PlayheadMarker marker { 0, 20.0, 10.0, 30.0, vl::engraving::packColour(255, 0, 0), true };
    rig.canvas.setPlayhead(marker);
    const auto with = vl::testing::snapshot(rig.canvas);
    // The sample at x 20, y 20 lies on the line. Pure red is not asked for: more than 240 red and
    // less than 120 green leaves room for the line being blended with the paper at its edges.
    const auto at = rig.screenOf(0, 20.0, 20.0);
    const auto pixel = with.getPixelAt(juce::roundToInt(at.x), (int) at.y);
    EXPECT_GT(pixel.getRed(), 240);
    EXPECT_LT(pixel.getGreen(), 120);
    EXPECT_TRUE(pixelIs(without, juce::roundToInt(at.x), (int) at.y, paperColour));
    marker.visible = false;
    rig.canvas.setPlayhead(marker);
    EXPECT_TRUE(pixelIs(vl::testing::snapshot(rig.canvas), juce::roundToInt(at.x), (int) at.y, paperColour));
}

TEST(ScoreCanvas, PaintsOnlyPagesInsideTheClip)
{
    auto document = vl::test::quartetDocument(40);
    CanvasRig rig(document.get());
    ASSERT_GE(rig.canvas.getPages().size(), 2u);
    // Only the top strip of the first page is repainted: the second page must stay as it was.
    juce::Image image(juce::Image::RGB, 1000, 1100, true);
    // The image was cleared to black, which is neither the paper's nor the canvas's colour, so
    // black left on the second page means nothing was painted there.
    juce::Graphics g(image);
    g.reduceClipRegion(0, 0, 1000, 100);
    rig.canvas.paintEntireComponent(g, true);
    const auto second = rig.canvas.getPages()[1].bounds.getTopLeft() + rig.canvas.getViewOffset();
    // The second page has to reach into the image, or the black pixel would prove nothing. At zoom
    // 1 it starts at 20 + 987.25 = 1007.25, well below the 100 rows being painted.
    ASSERT_LT(second.y + 10, 1100);
    EXPECT_TRUE(pixelIs(image, (int) second.x + 10, (int) second.y + 10, juce::Colours::black));
    EXPECT_TRUE(pixelIs(image, 3, 3, canvasColour));
}

namespace {

// A typeface whose glyph lookup fails, as a broken font library would.
class FailingTypeface : public juce::Typeface
{
public:
    // The height figures are ordinary; the failure comes only when text is measured or placed, and
    // so from inside the drawing.
    FailingTypeface() : Typeface("Failing", "Regular") {}
    float getAscent() const override { return 0.5f; }
    float getDescent() const override { return 0.5f; }
    float getHeightToPointsFactor() const override { return 1.0f; }
    float getStringWidth(const juce::String&) override { throw std::runtime_error("glyph table unreadable"); }
    void getGlyphPositions(const juce::String&, juce::Array<int>&, juce::Array<float>&) override
    {
        throw std::runtime_error("glyph table unreadable");
    }
    bool getOutlineForGlyph(int, juce::Path&) override { return false; }
};

} // namespace

TEST(ScoreCanvas, APaintThatFailsIsReportedOnceAndEndsNothing)
{
    auto document = vl::test::pianoDocument();
    CanvasRig rig(document.get(), new FailingTypeface());
    juce::Image image;
    // Two paints of the same layout give one report, as the message would otherwise come back with
    // every repaint. The exception must not leave the canvas's paint, where it would pass into
    // JUCE's own painting code.
    EXPECT_NO_THROW(image = vl::testing::snapshot(rig.canvas));
    EXPECT_NO_THROW(image = vl::testing::snapshot(rig.canvas));
    ASSERT_EQ(rig.failures.size(), 1u);
    EXPECT_EQ(rig.failures[0], "Edit Failed: glyph table unreadable");
    EXPECT_TRUE(pixelIs(image, 3, 3, canvasColour));
    // A new layout may fail anew and says so again.
    rig.canvas.relayout();
    EXPECT_NO_THROW(image = vl::testing::snapshot(rig.canvas));
    EXPECT_EQ(rig.failures.size(), 2u);
}

TEST(LayoutStaffSlots, AreWhereTheLayoutDrawsEachStaffsTopLine)
{
    struct Case
    {
        const char* name;
        // The case owns its document and the rig only gets a pointer to it, so the document
        // outlives the rig made in the loop.
        std::unique_ptr<vl::ui::ScoreDocument> document;
        std::vector<double> offsets;
    };
    Case cases[] = { { "piano", vl::test::pianoDocument(), { 0.0, 11.5 } },
                     { "quartet", vl::test::quartetDocument(), { 0.0, 14.0, 28.0, 42.0 } } };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto slots = vl::engraving::layoutStaffSlots(c.document->score, {});
        ASSERT_EQ(slots.size(), c.offsets.size());
        CanvasRig rig(c.document.get());
        const auto& page = rig.canvas.currentLayout().pages.at(0);
        const auto& system = rig.system();
        for (std::size_t i = 0; i < slots.size(); ++i)
        {
            EXPECT_DOUBLE_EQ(slots[i].yOffset, c.offsets[i]);
            const double top = system.y + slots[i].yOffset;
            // A staff line is recognised by its two ends: both must lie at the expected height, so
            // a slanted line that merely ends there does not count. The allowance of 1e-9 absorbs
            // rounding.
            const bool drawn = std::any_of(page.lines.begin(), page.lines.end(), [top](const auto& line) {
                return std::abs(line.from.y - top) < 1e-9 && std::abs(line.to.y - top) < 1e-9;
            });
            EXPECT_TRUE(drawn) << "no staff line at " << top;
        }
    }
}

TEST(ScoreCanvas, SavesAZoomedPageForLooking)
{
    auto document = vl::test::quartetDocument(8);
    const char* pitches[] = { "C5", "E5", "G5", "B5" };
    for (int i = 0; i < 4; ++i)
        addNote(*document, pitches[i], vl::core::Rational(i, 4));
    // Set before the rig is built, so the first layout is already at this zoom. The page is then
    // 105 x 13 = 1365 pixels wide, more than the canvas's 1000, and the picture shows only part of
    // it.
    document->zoom = 2.0;
    CanvasRig rig(document.get());
    const auto image = vl::testing::snapshot(rig.canvas);
    saveForLooking(image, "canvas-zoom2.png");
    EXPECT_TRUE(pixelIs(image, 3, 3, canvasColour));
    EXPECT_TRUE(rig.failures.empty());
}

TEST(ScoreCanvas, ReturningToADocumentShowsItsPageAsItWasWithoutLayingItOutAgain)
{
    auto first = vl::test::quartetDocument(40);
    for (int i = 0; i < 5; ++i)
        first->enterNote((std::int8_t) i, 4, 0);
    auto second = vl::test::pianoDocument(8);
    CanvasRig rig(first.get());
    const auto before = vl::testing::snapshot(rig.canvas);
    // A copy of the figures, not a reference: the cache goes on counting, and these have to stay
    // as they were.
    const auto laidOut = first->layoutCache.statistics();
    ASSERT_GT(laidOut.systemsLaidOut, 0u);

    rig.canvas.setDocument(second.get(), &rig.clipboard);
    // Each document brings its own cache, so laying out the second from scratch must not cost the
    // first its finished systems.
    EXPECT_EQ(second->layoutCache.statistics().fromScratch, 1u);
    rig.canvas.setDocument(first.get(), &rig.clipboard);
    const auto after = vl::testing::snapshot(rig.canvas);

    const auto& now = first->layoutCache.statistics();
    EXPECT_EQ(now.fromScratch, laidOut.fromScratch) << "the document was laid out from scratch again";
    EXPECT_EQ(now.systemsLaidOut, laidOut.systemsLaidOut) << "systems were laid out again";
    // Coming back still asks the cache for an update, counted once, but that update finds no
    // system to lay out.
    EXPECT_EQ(now.updates, laidOut.updates + 1);
    // The sizes must agree before the pixels are compared, as the loops run over the first
    // picture's size alone. The assertion inside them stops at the first pixel that differs
    // instead of reporting up to 1.1 million.
    ASSERT_EQ(after.getBounds(), before.getBounds());
    for (int y = 0; y < before.getHeight(); ++y)
        for (int x = 0; x < before.getWidth(); ++x)
            ASSERT_EQ(before.getPixelAt(x, y), after.getPixelAt(x, y)) << "at " << x << ", " << y;
}
