// Texts and marks clear of the notes: lyrics spaced by their syllables and set below the lowest ink of
// their staff, hyphens between syllables, dynamics under low notes, tempo marks over high ones, and the
// part abbreviation left of the brace.
#include "vl/engraving/MeasureMetrics.h"
#include "vl/engraving/SmuflFontMetadata.h"
#include "vl/engraving/TextMetrics.h"

#include "vl/core/ScoreFactories.h"

#include "EngravingFixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

using vl::core::Chord;
using vl::core::NotationElement;
using vl::core::Rational;
using namespace vl::engraving;
using namespace vl::test;

namespace
{
// The fixtures' glyphs by their SMuFL names, for their boxes in the font's own metadata.
const std::map<std::uint32_t, std::string> glyphNames {
    { 0xE0A2, "noteheadWhole" }, { 0xE0A3, "noteheadHalf" }, { 0xE0A4, "noteheadBlack" }, { 0xE240, "flag8thUp" },
    { 0xE241, "flag8thDown" },   { 0xE520, "dynamicPiano" }, { 0xE522, "dynamicForte" },  { 0xE52D, "dynamicMF" },
    { 0xE000, "brace" },
};

// The lookup throws std::out_of_range for a code point that the table above lacks, so a test that
// measures a further glyph needs an entry there first.
Rect glyphBox (const GlyphItem& glyph)
{
    return fontBoxOf (glyph, glyphNames.at (glyph.codePoint));
}

/** From the cap height to the descenders, as wide as the engraver measures it. */
Rect textBox (const TextItem& text)
{
    // y grows downwards and the text's position is its baseline. At size 1.75 the box starts 1.4
    // above the baseline and is 1.8375 high, so it ends 0.4375 below it.
    return { text.position.x, text.position.y - 0.8 * text.size, textWidth (text.text, text.size), 1.05 * text.size };
}

// The comparisons are strict, so boxes that merely touch do not overlap: one from x = 0 to 1 and
// one from 1 to 2 give false.
bool overlaps (const Rect& a, const Rect& b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

std::string describe (const Rect& r)
{
    return "(" + std::to_string (r.x) + ", " + std::to_string (r.y) + ", " + std::to_string (r.width) + " x " + std::to_string (r.height) + ")";
}

/** The boxes of the notes' ink: stems, ledger lines, beams and noteheads (staff lines and barlines left out). */
std::vector<Rect> noteInk (const LayoutPage& page)
{
    std::vector<Rect> ink;
    // Staff lines and barlines are told apart by the first system's position alone, so this suits
    // pages that hold a single system. An empty page throws here.
    const auto& system = page.systems.at (0);
    for (const auto& l : page.lines)
    {
        // Ledger lines are horizontal too, but do not start at the system's left edge. The exact
        // comparison works as long as the engraver starts staff lines at the very value it stores
        // as system.x.
        const bool staffLine = l.from.y == l.to.y && l.from.x == system.x;
        // Stems are vertical as well; what marks a barline is that it runs from the system's top
        // exactly to its bottom.
        const bool barline = l.from.x == l.to.x && l.from.y == system.y && l.to.y == system.y + system.height;
        if (staffLine || barline)
            continue;
        // Half the stroke width is added on all four sides. A stem at x = 5 with a width of 0.12
        // becomes a box from 4.94 to 5.06 and also grows by 0.06 at both ends, so the box may be
        // slightly larger than the ink but not smaller.
        const double pad = l.width * 0.5;
        ink.push_back ({ std::min (l.from.x, l.to.x) - pad, std::min (l.from.y, l.to.y) - pad, std::abs (l.to.x - l.from.x) + 2 * pad,
                         std::abs (l.to.y - l.from.y) + 2 * pad });
    }
    for (const auto& polygon : page.polygons)
    {
        // Starts as an empty box on the first point and grows to take in the others; a polygon
        // without points must not get here.
        Rect box { polygon.points[0].x, polygon.points[0].y, 0, 0 };
        for (const auto& p : polygon.points)
        {
            // The right and bottom edges are taken before x and y move, because width and height
            // are relative to them. With a box at x = 2 of width 0 and a point at 1, right is 2, x
            // becomes 1 and the width 1; moving x first would lose the old edge and leave a width
            // of 0.
            const double right = std::max (box.x + box.width, p.x), bottom = std::max (box.y + box.height, p.y);
            box.x = std::min (box.x, p.x);
            box.y = std::min (box.y, p.y);
            box.width = right - box.x;
            box.height = bottom - box.y;
        }
        ink.push_back (box);
    }
    // Only the three noteheads count. Flags have names in the table above, but add no box here.
    for (const auto& g : page.glyphs)
        if (g.codePoint >= 0xE0A2 && g.codePoint <= 0xE0A4)
            ink.push_back (glyphBox (g));
    return ink;
}

double lowestInk (const LayoutPage& page)
{
    // As y grows downwards, the lowest ink has the largest bottom edge. A page without note ink
    // returns -1e9, which lies above everything.
    double lowest = -1e9;
    for (const auto& box : noteInk (page))
        lowest = std::max (lowest, box.y + box.height);
    return lowest;
}

// Texts are told apart by their font size alone. The comparison is exact, so the argument has to
// be the same number the engraver uses, not a computed approximation.
std::vector<TextItem> textsOfSize (const LayoutPage& page, double size)
{
    std::vector<TextItem> found;
    for (const auto& t : page.texts)
        if (t.size == size)
            found.push_back (t);
    return found;
}

// Lyrics are drawn at this size, while the onset widths in the first test are measured at 1.9. A
// change to the engraver's size leaves the lyric tests with no texts to look at, which their size
// checks report.
constexpr double lyricSize = 1.75;
constexpr double hyphenSize = 1.9;

// The part abbreviations are also 1.9 in size, so the text has to be compared as well.
std::vector<TextItem> hyphensOf (const LayoutPage& page)
{
    std::vector<TextItem> found;
    for (const auto& t : textsOfSize (page, hyphenSize))
        if (t.text == "-")
            found.push_back (t);
    return found;
}

/** One syllable per chord, in order; a syllable ending in "-" goes on in the next one. */
void sing (vl::core::Score& score, std::initializer_list<const char*> syllables, std::uint8_t verse = 1)
{
    // Works on the first measure's voice 0 only. The chords must already be there, so fill comes
    // before sing.
    auto& elements = score.measureAt (0, 0, 0).voice (0).elements;
    auto at = elements.begin();
    for (std::string syllable : syllables)
    {
        // Steps over elements that are not chords. There is no check for the end, so a call must
        // not pass more syllables than the voice has chords.
        while (! std::holds_alternative<Chord> (at->data))
            ++at;
        // The trailing hyphen is notation for the test only: "Hal-" is stored as "Hal" with the
        // flag set, and the engraver has to draw the hyphen itself.
        const bool goesOn = ! syllable.empty() && syllable.back() == '-';
        if (goesOn)
            syllable.pop_back();
        // An empty syllable stores nothing but still uses up its chord, which is how a test writes
        // a melisma.
        if (! syllable.empty())
            std::get<Chord> (at->data).lyrics.push_back ({ verse, syllable, goesOn });
        ++at;
    }
}

void fill (vl::core::Score& score, Rational value, std::initializer_list<const char*> pitches, int count)
{
    // Ids start at 1 on each call, so a score is filled once, and elements added beside the chords
    // need ids above count. The onsets are i times value: with 1/4 and a count of 4 they are 0,
    // 1/4, 1/2 and 3/4.
    vl::core::ElementId id = 1;
    for (int i = 0; i < count; ++i)
        addTo (score, 0, chordOf (id++, value * Rational (i), value, pitches));
}
} // namespace

TEST (TextPlacement, SyllablesOfAnOnsetWidenItsSpace)
{
    auto score = oneStaffScore (1);
    fill (score, Rational (1, 16), { "G4" }, 2);
    // Measured before there are lyrics, to show that 1.8 is the sixteenth's own width and that the
    // growth below comes from the syllables.
    const double plain = computeMeasureMetrics (score, 0, 1.0, 14.0).onsets[0].width;
    EXPECT_DOUBLE_EQ (plain, 1.8);
    sing (score, { "Herrlichkeit", "ist" });
    // A second, shorter syllable on the same onset. The width must follow the longer of the two,
    // not their sum and not the one added last.
    std::get<Chord> (score.measureAt (0, 0, 0).voice (0).elements[0].data).lyrics.push_back ({ 2, "ihm", false });
    const auto metrics = computeMeasureMetrics (score, 0, 1.0, 14.0);
    // The widest of the onset's syllables, measured at 1.9, and a gap of 0.6.
    EXPECT_DOUBLE_EQ (metrics.onsets[0].width, textWidth ("Herrlichkeit", 1.9) + 0.6);
    // A short syllable may need less than the note does, in which case the plain width of 1.8
    // stays.
    EXPECT_DOUBLE_EQ (metrics.onsets[1].width, std::max (1.8, textWidth ("ist", 1.9) + 0.6));
}

TEST (TextPlacement, LyricsStandApartAndBelowTheLowestInkOfTheirStaffInTheSystem)
{
    // The build functions fill a fresh one-staff score, so the cases share nothing.
    struct Case
    {
        const char* name;
        std::function<void (vl::core::Score&)> build;
        bool clearOfTheStaff; // nothing below the staff: the line stays where it always was
    };
    const Case cases[] = {
        { "sixteenths on B4, beamed, stems down below the staff",
          [] (vl::core::Score& s) {
              // Sixteen sixteenths make up one whole note and match the sixteen syllables of both
              // verses. The tight spacing makes neighbouring words most likely to collide.
              fill (s, Rational (1, 16), { "B4" }, 16);
              sing (s, { "Glo-", "ri-", "a", "in", "ex-", "cel-", "sis", "De-", "o", "Frie-", "den", "auf", "Er-", "den", "al-", "len" });
              sing (s, { "Herr-", "lich-", "keit", "und", "Eh-", "re", "sei", "dem", "Höch-", "sten", "in", "der", "Hö-", "he", "ewig-", "lich" }, 2);
          },
          false },
        { "a half-note chord with ledger lines under the staff",
          [] (vl::core::Score& s) {
              // The low chord tests the ledger lines and noteheads as the lowest ink, where the
              // first case tests stems and beams.
              fill (s, Rational (1, 2), { "A3", "C4" }, 2);
              sing (s, { "tief", "unten" });
          },
          false },
        { "quarters on G4",
          [] (vl::core::Score& s) {
              fill (s, Rational (1, 4), { "G4" }, 4);
              sing (s, { "la", "la", "la", "la" });
              sing (s, { "lo", "lo", "lo", "lo" }, 2);
          },
          true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto score = oneStaffScore (1);
        c.build (score);
        const auto layout = layOut (score);
        const auto& page = layout.pages[0];
        const double Y = page.systems[0].y;
        const auto lyrics = textsOfSize (page, lyricSize);
        ASSERT_FALSE (lyrics.empty());

        // The map sorts by y, so its first entry is the topmost verse. The key is an exact double:
        // syllables that differ in the last bit would open a line of their own and fail the
        // spacing check below.
        std::map<double, std::vector<Rect>> lines; // by baseline
        for (const auto& t : lyrics)
            lines[t.position.y].push_back (textBox (t));
        // Hyphens join the line of the syllables they stand between. One on any other baseline
        // would appear as an extra line.
        for (const auto& t : hyphensOf (page))
            lines[t.position.y].push_back (textBox (t));
        const double first = lines.begin()->first;
        // Y + 6.4 is the highest the first line may stand; low notes can only push it down.
        EXPECT_GE (first, Y + 6.4);
        if (c.clearOfTheStaff)
        {
            EXPECT_DOUBLE_EQ (first, Y + 6.4);
        }
        double expected = first;
        for (const auto& [y, boxes] : lines)
        {
            // With the first verse at Y + 6.4 the second has to be at Y + 8.4. Only the first line
            // gives way to the notes, and the others follow at the fixed distance.
            EXPECT_DOUBLE_EQ (y, expected); // verses 2 apart
            expected += 2.0;
            // Compares each pair within one line once. Lines are not compared with each other
            // here; the distance of 2 separates them.
            for (std::size_t a = 0; a < boxes.size(); ++a)
                for (std::size_t b = a + 1; b < boxes.size(); ++b)
                    EXPECT_FALSE (overlaps (boxes[a], boxes[b])) << describe (boxes[a]) << " and " << describe (boxes[b]);
        }
        // The top of the word must be below the lowest ink of the whole page, not just of its own
        // chord, so one low note moves the complete line.
        for (const auto& t : lyrics)
            EXPECT_GT (textBox (t).y, lowestInk (page)) << t.text << " at " << t.position.y;
    }
}

TEST (TextPlacement, AWordThatGoesOnShowsAHyphenCentredBeforeItsNextSyllable)
{
    auto score = oneStaffScore (1);
    fill (score, Rational (1, 4), { "G4" }, 4);
    // Verse 1 holds "lu" over a melisma; verse 2's word ends after "ja".
    sing (score, { "Hal-", "le-", "", "lu" });
    // The third syllable begins a new word, so no hyphen may stand between the second and the
    // third chord in this verse.
    sing (score, { "Ja-", "ja", "ja-", "wohl" }, 2);
    const auto layout = layOut (score);
    const auto& page = layout.pages[0];
    const auto lyrics = textsOfSize (page, lyricSize);
    const auto hyphens = hyphensOf (page);

    struct Between
    {
        std::size_t syllable, next; // indices into lyrics
    };
    // Lyrics come in chord order, verse 1 before verse 2 on each chord.
    ASSERT_EQ (lyrics.size(), 7u);
    EXPECT_EQ (lyrics[0].text, "Hal");
    EXPECT_EQ (lyrics[2].text, "le");
    EXPECT_EQ (lyrics[5].text, "lu");
    // By index the lyrics are Hal, Ja, le, ja, ja, lu, wohl, as the third chord has no syllable in
    // verse 1. So "le" pairs with "lu" two chords on (2 and 5), and the second "ja" with "wohl" (4
    // and 6).
    const Between expected[] = { { 0, 2 }, { 2, 5 }, { 1, 3 }, { 4, 6 } };
    // The equal count rules out surplus hyphens, such as one after the finished word "ja" or a
    // second one over the melisma.
    ASSERT_EQ (hyphens.size(), std::size (expected));
    for (const auto& e : expected)
    {
        const auto& a = lyrics[e.syllable];
        const auto& b = lyrics[e.next];
        SCOPED_TRACE (a.text + " to " + b.text);
        const double end = a.position.x + textWidth (a.text, lyricSize);
        // The baseline picks the verse, and the two x limits pick the gap from the end of one
        // syllable to the start of the next.
        const auto found = std::find_if (hyphens.begin(), hyphens.end(), [&] (const TextItem& h) {
            return h.position.y == a.position.y && h.position.x > end && h.position.x < b.position.x;
        });
        // The iterator is dereferenced below, so a missing hyphen has to end the test here.
        ASSERT_NE (found, hyphens.end());
        EXPECT_EQ (found->text, "-");
        // The middle of the hyphen has to be the middle of the gap: with a syllable ending at 10
        // and the next starting at 14, that is 12. The tolerance allows for rounding, as the two
        // sides are calculated differently.
        EXPECT_NEAR (found->position.x + textWidth ("-", hyphenSize) * 0.5, (end + b.position.x) * 0.5, 1e-9);
    }
}

TEST (TextPlacement, AVerseBelowOneIsDrawnAsTheFirst)
{
    auto score = oneStaffScore (1);
    fill (score, Rational (1, 4), { "G4" }, 4);
    // Stored as verse 0, while the third chord below gets a verse 1. Both have to end up on the
    // same line.
    sing (score, { "cho-", "rus" }, 0);
    // Index 2 is the third chord only while the voice holds nothing but chords, so this comes
    // before the dynamic is added.
    std::get<Chord> (score.measureAt (0, 0, 0).voice (0).elements[2].data).lyrics.push_back ({ 1, "verse", false });
    // Id 20 keeps clear of the ids 1 to 4 that fill gave out. With a single lyric line at Y + 6.4,
    // the mark is expected 2.4 lower, at Y + 8.8; if verse 0 and verse 1 counted as two lines it
    // would be pushed further down.
    addTo (score, 0, NotationElement { 20, Rational (0), vl::core::Dynamic { vl::core::DynamicLevel::p } });
    const auto layout = layOut (score);
    const auto& page = layout.pages[0];
    const double Y = page.systems[0].y;
    const auto lyrics = textsOfSize (page, lyricSize);
    ASSERT_EQ (lyrics.size(), 3u);
    for (const auto& t : lyrics)
        EXPECT_DOUBLE_EQ (t.position.y, Y + 6.4) << t.text;
    // The dynamic goes under that one line.
    EXPECT_DOUBLE_EQ (glyphsOf (page, 0xE520).at (0).position.y, Y + 6.4 + 2.4);
}

TEST (TextPlacement, DynamicsAndTempoMarksKeepClearOfTheNotes)
{
    struct Case
    {
        const char* name;
        std::function<void (vl::core::Score&)> build;
    };
    const Case cases[] = {
        { "f under a whole note on A3",
          [] (vl::core::Score& s) {
              addTo (s, 0, chordOf (1, Rational (0), Rational (1), { "A3" }));
              addTo (s, 0, NotationElement { 2, Rational (0), vl::core::Dynamic { vl::core::DynamicLevel::f } });
          } },
        { "p under a stem down from B4",
          [] (vl::core::Score& s) {
              // Here the dynamic is added before its chord, in the other cases after it, so the
              // placement is tried with both orders of insertion.
              addTo (s, 0, NotationElement { 2, Rational (0), vl::core::Dynamic { vl::core::DynamicLevel::p } });
              addTo (s, 0, chordOf (1, Rational (0), Rational (1, 4), { "B4" }));
          } },
        { "mf on a note of the bottom line",
          [] (vl::core::Score& s) {
              addTo (s, 0, chordOf (1, Rational (0), Rational (1, 2), { "E4" }));
              addTo (s, 0, NotationElement { 2, Rational (0), vl::core::Dynamic { vl::core::DynamicLevel::mf } });
          } },
        { "a tempo over beamed eighths on ledger lines above",
          [] (vl::core::Score& s) {
              // The tempo mark goes into the voice directly, with id 9 because the eight chords
              // take 1 to 8.
              s.measureAt (0, 0, 0).voice (0).addElement (NotationElement { 9, Rational (0), vl::core::TempoMarking { 132, Rational (1, 4), "Allegro vivace" } });
              const char* pitches[] = { "C6", "D6", "E6", "F6", "E6", "D6", "C6", "B5" };
              for (int i = 0; i < 8; ++i)
                  addTo (s, 0, chordOf (vl::core::ElementId (i + 1), Rational (i, 8), Rational (1, 8), { pitches[i] }));
          } },
        { "a tempo over an upper voice's stems and beams",
          [] (vl::core::Score& s) {
              // Without a word, the mark consists of its metronome figure alone.
              s.measureAt (0, 0, 0).voice (0).addElement (NotationElement { 9, Rational (0), vl::core::TempoMarking { 96, Rational (1, 4), "" } });
              for (int i = 0; i < 8; ++i)
                  addTo (s, 0, chordOf (vl::core::ElementId (i + 1), Rational (i, 8), Rational (1, 8), { "F5" }));
              // The whole note in voice 1 is what makes voice 0 the upper of two voices, so that
              // its stems and beams reach up towards the tempo mark.
              addTo (s, 0, chordOf (20, Rational (0), Rational (1), { "D4" }), 1);
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto score = oneStaffScore (1);
        c.build (score);
        const auto layout = layOut (score);
        const auto& page = layout.pages[0];
        const double Y = page.systems[0].y;
        const auto ink = noteInk (page);
        // The range takes in the dynamic glyphs. Of these the name table holds p, f and mf, so a
        // case with another dynamic needs a new entry there.
        for (const auto& g : page.glyphs)
            if (g.codePoint >= 0xE520 && g.codePoint <= 0xE54F)
            {
                // A lower limit like the one for lyrics: 6.2 below the system's top or further,
                // never closer to the staff.
                EXPECT_GE (g.position.y, Y + 6.2);
                for (const auto& box : ink)
                    EXPECT_FALSE (overlaps (glyphBox (g), box)) << describe (glyphBox (g)) << " on " << describe (box);
            }
        for (const auto& t : textsOfSize (page, 1.8))
        {
            // Smaller y is higher up, so the baseline has to be at least 1.6 above the system's
            // top.
            EXPECT_LE (t.position.y, Y - 1.6);
            for (const auto& box : ink)
                EXPECT_FALSE (overlaps (textBox (t), box)) << t.text << " " << describe (textBox (t)) << " on " << describe (box);
        }
    }
}

TEST (TextPlacement, ThePartAbbreviationStandsLeftOfTheBraceAndTheSystem)
{
    struct Case
    {
        const char* name;
        vl::core::Score score;
    };
    auto piano = vl::core::createScoreFromSpec (vl::ui::NewScoreSpec { "", "", 0, 4, {}, {}, 120 });
    auto cello = oneStaffScore (4);
    cello.parts[0].instrument.abbreviation = "Vc.";
    // Copied before the changes, so the plain piano case keeps its single part.
    auto twoPianos = piano;
    twoPianos.parts.push_back (piano.parts[0]);
    // The second part gets a longer label of its own, which leaves less room before the brace.
    twoPianos.parts[1].instrument.abbreviation = "Pno. II";
    const Case cases[] = { { "the default piano score", piano }, { "one staff", cello }, { "two grand staves", twoPianos } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto layout = layOut (c.score);
        const auto& page = layout.pages[0];
        const auto& system = page.systems.at (0);
        // Nothing is sung in these scores, so texts of this size are the labels and not hyphens.
        const auto labels = textsOfSize (page, 1.9);
        ASSERT_EQ (labels.size(), c.score.parts.size());
        const auto braces = glyphsOf (page, 0xE000);
        for (const auto& label : labels)
        {
            SCOPED_TRACE (label.text);
            const auto box = textBox (label);
            // The left edge is the same for each label, so a longer abbreviation grows towards the
            // system and it is the right edge that needs checking.
            EXPECT_DOUBLE_EQ (box.x, 7.5);
            EXPECT_LT (box.x + box.width, system.x);
            // Checks the label against the braces of both parts, not just the one next to it.
            for (const auto& brace : braces)
                EXPECT_FALSE (overlaps (box, glyphBox (brace))) << describe (box) << " on " << describe (glyphBox (brace));
        }
        if (! braces.empty())
        {
            // Not overlapping would also be true of a label to the right of the brace, so the
            // order from left to right is checked separately.
            EXPECT_LT (labels[0].position.x + textWidth (labels[0].text, 1.9), glyphBox (braces[0]).x);
        }
    }
}

TEST (TextPlacement, TwoVoicesWithLyricsOnOneStaffSingOnLinesOfTheirOwn)
{
    // Both voices sing their verse 1 at the same onsets; the upper voice's words stay above the lower's.
    auto score = oneStaffScore (1);
    vl::core::ElementId id = 1;
    const char* upper[] = { "This", "is", "the", "song" };
    const char* lower[] = { "and", "here", "is", "mine" };
    // Each pass adds two chords at the same onset, one per voice, with ids in turn: 1 and 2, then
    // 3 and 4. The dynamic after the loop gets 9.
    for (int i = 0; i < 4; ++i)
    {
        auto high = chordOf (id++, Rational (i, 4), Rational (1, 4), { "E5" });
        // The syllable is put on the chord before the chord is handed to addTo. Both voices use
        // verse 1, so only the voice can separate the lines.
        std::get<Chord> (high.data).lyrics.push_back ({ 1, upper[i], false });
        addTo (score, 0, high, 0);
        auto low = chordOf (id++, Rational (i, 4), Rational (1, 4), { "F4" });
        std::get<Chord> (low.data).lyrics.push_back ({ 1, lower[i], false });
        addTo (score, 0, low, 1);
    }
    addTo (score, 0, NotationElement { id++, Rational (0), vl::core::Dynamic { vl::core::DynamicLevel::mf } }, 0);

    const auto layout = layOut (score);
    const auto& page = layout.pages.at (0);
    const auto words = textsOfSize (page, lyricSize);
    ASSERT_EQ (words.size(), 8u);
    // Covers pairs across the two lines as well as within one, 28 in all for the eight words.
    for (std::size_t a = 0; a < words.size(); ++a)
        for (std::size_t b = a + 1; b < words.size(); ++b)
            EXPECT_FALSE (overlaps (textBox (words[a]), textBox (words[b])))
                << words[a].text << " " << describe (textBox (words[a])) << " and " << words[b].text << " " << describe (textBox (words[b]));
    // Finds the first text that matches and dereferences it unchecked, so it may only be asked for
    // words that are there. "is" occurs in both voices and would be ambiguous, so the checks below
    // avoid it.
    const auto baselineOf = [&words] (const std::string& text) {
        return std::find_if (words.begin(), words.end(), [&text] (const TextItem& t) { return t.text == text; })->position.y;
    };
    EXPECT_LT (baselineOf ("This"), baselineOf ("and"));
    // The first and last word of a voice share a baseline, so its line does not jump between
    // onsets.
    EXPECT_DOUBLE_EQ (baselineOf ("This"), baselineOf ("song"));
    EXPECT_DOUBLE_EQ (baselineOf ("and"), baselineOf ("mine"));

    // The dynamic goes under both lines.
    const auto mf = glyphsOf (page, 0xE52D);
    ASSERT_EQ (mf.size(), 1u);
    EXPECT_GT (glyphBox (mf[0]).y, baselineOf ("and"));
}

TEST (TextPlacement, AGraceNotesLyricLeavesTheDynamicsWhereTheyWere)
{
    // Grace notes show no lyrics, so a syllable stored on one must not push the dynamics under a line
    // that is not drawn.
    const auto dynamicY = [] (bool graceSyllable) {
        // Both runs build the same score except for the grace note's syllable, so a difference in
        // the result can come from nothing else.
        auto score = oneStaffScore (1);
        auto grace = chordOf (1, Rational (0), Rational (0), { "A4" });
        // Verse 3 makes a mistake large: if the syllable counted, the lowest line would be two
        // verses further down, at 6.4 + 2 * 2.0 = 10.4 below the system's top, and the dynamic
        // would have to go under that.
        if (graceSyllable)
            std::get<Chord> (grace.data).lyrics.push_back ({ 3, "la", false });
        addTo (score, 0, grace);
        addTo (score, 0, chordOf (2, Rational (0), Rational (1, 4), { "G4" }));
        addTo (score, 0, NotationElement { 3, Rational (0), vl::core::Dynamic { vl::core::DynamicLevel::mf } });
        const auto layout = layOut (score);
        const auto mf = glyphsOf (layout.pages.at (0), 0xE52D);
        // Returns -1 unless exactly one mf was drawn.
        return mf.size() == 1 ? mf[0].position.y : -1.0;
    };
    // Without this check the comparison below would also hold if the mark were missing from both
    // runs.
    EXPECT_NE (dynamicY (false), -1.0);
    EXPECT_EQ (dynamicY (true), dynamicY (false));
}
