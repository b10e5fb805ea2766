// Beams grouped by the metre's beat (dotted quarters in compound time) and tuplet members drawn and
// grouped by their written value, also when a file rounded their durations.
#include "vl/engraving/LayoutCache.h"

#include "EngravingFixtures.h"

#include "vl/io/MusicXmlReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>

using vl::core::Chord;
using vl::core::NotationElement;
using vl::core::Rational;
using vl::core::Rest;
using vl::core::Score;
using vl::core::TimeSignature;
using vl::core::Tuplet;
using namespace vl::engraving;
using namespace vl::test;

namespace
{
constexpr double nw = 1.18; // noteheadBlack advance of the built-in metrics
constexpr std::uint32_t hollowHead = 0xE0A3;
constexpr std::uint32_t wholeHead = 0xE0A2;
constexpr std::uint32_t tupletThree = 0xE883;

/** The number of noteheads under each primary beam, staff by staff from the top and left to right: the heads
    near a beam whose stems lie within its span are its chords. */
std::vector<std::size_t> beamGroups (const LayoutPage& page, double beamThickness = EngravingDefaults {}.beamThickness)
{
    // Sorting compares y first, then the left end. The y is rounded so that tiny differences in
    // beam height on one staff do not upset the order from left to right.
    struct Span
    {
        double y, from, to;
        auto operator<=> (const Span&) const = default;
    };
    std::vector<Span> spans;
    for (const auto& beam : page.polygons)
    {
        // Points 0 and 1 are the two ends of one long edge, and point 3 lies across from point 0,
        // so their distance in y is the beam's thickness.
        const auto& p = beam.points;
        // Secondary beams are thinner than the primary one.
        if (p.size() == 4 && std::abs (std::abs (p[3].y - p[0].y) - beamThickness) < 1e-9)
            spans.push_back ({ std::round (p[0].y), p[0].x, p[1].x });
    }
    std::sort (spans.begin(), spans.end());
    std::vector<std::size_t> groups;
    for (const auto& [y, from, to] : spans)
    {
        // A stem stands at the left or the right side of its head, so both are tried, and the
        // break keeps a head from counting twice. Tops of neighbouring parts' staves lie 14 apart,
        // so with beams at like heights a reach of 6.0 cannot assign one head to two staves.
        std::size_t heads = 0;
        for (const auto& g : page.glyphs)
            if (g.codePoint >= 0xE0A2 && g.codePoint <= 0xE0A4 && std::abs (g.position.y - y) < 6.0)
                for (const double stemX : { g.position.x, g.position.x + nw })
                    if (stemX > from - 1e-6 && stemX < to + 1e-6)
                    {
                        ++heads;
                        break;
                    }
        groups.push_back (heads);
    }
    return groups;
}

std::size_t count (const LayoutPage& page, std::uint32_t codePoint)
{
    return glyphsOf (page, codePoint).size();
}

/** `n` equal chords on G4 from onset 0 in each measure, with the time signature in the first measure. */
Score evenNotes (TimeSignature time, int measures, int n, Rational each)
{
    // Onsets count from the start of each measure, so note i lies at i * each in all of them. The
    // ids run on through the measures, and nextElementId is left at the first unused one. `n`
    // notes may fill less than the measure, as four eighths do in 5/8.
    auto score = oneStaffScore (measures, vl::core::ClefType::Treble, 0, time);
    vl::core::ElementId id = 1;
    for (int j = 0; j < measures; ++j)
        for (int i = 0; i < n; ++i)
            addTo (score, std::size_t (j), chordOf (id++, each * Rational (i), each, { "G4" }));
    score.nextElementId = id;
    return score;
}

// `duration` is the sounding length, not the written one: an eighth in a triplet is passed as
// 1/12, and the layout gets back to 1/8 through the tuplet's 3:2.
NotationElement tupletChord (vl::core::ElementId id, Rational onset, Rational duration, Tuplet tuplet, const char* pitch = "G4")
{
    auto element = chordOf (id, onset, duration, { pitch });
    std::get<Chord> (element.data).tuplet = tuplet;
    return element;
}
} // namespace

TEST (MetreBeams, CompoundMetresBeamByTheDottedQuarterOthersByTheQuarter)
{
    struct Case
    {
        const char* name;
        TimeSignature time;
        int notes;
        Rational each;
        std::vector<std::size_t> groups;
    };
    // Over 8, the upper numbers 3, 6, 9 and 12 give a beat of 3/8, so six eighths in 6/8 split 3 +
    // 3. The same six eighths in 3/4 split 2 + 2 + 2 although both measures are equally long. 5/8
    // and 6/4 keep the quarter as their beat: an upper number divisible by three is not enough
    // when the lower one is 4.
    const Case cases[] = {
        { "6/8, six eighths", { 6, 8 }, 6, Rational (1, 8), { 3, 3 } },
        { "3/8, three eighths", { 3, 8 }, 3, Rational (1, 8), { 3 } },
        { "9/8, nine eighths", { 9, 8 }, 9, Rational (1, 8), { 3, 3, 3 } },
        { "12/8, twelve eighths", { 12, 8 }, 12, Rational (1, 8), { 3, 3, 3, 3 } },
        { "6/8, twelve sixteenths", { 6, 8 }, 12, Rational (1, 16), { 6, 6 } },
        { "3/4, six eighths", { 3, 4 }, 6, Rational (1, 8), { 2, 2, 2 } },
        { "2/4, four eighths", { 2, 4 }, 4, Rational (1, 8), { 2, 2 } },
        { "5/8, four eighths", { 5, 8 }, 4, Rational (1, 8), { 2, 2 } },
        { "6/4, twelve eighths", { 6, 4 }, 12, Rational (1, 8), { 2, 2, 2, 2, 2, 2 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto layout = layOut (evenNotes (c.time, 1, c.notes, c.each));
        EXPECT_EQ (beamGroups (layout.pages[0]), c.groups);
    }
}

TEST (MetreBeams, TheBeatHoldsUntilTheNextTimeSignatureAcrossSystemsPagesAndKeptLayouts)
{
    // Long enough for several systems and pages and for layouts shared among threads; 6/8 from the start,
    // 3/4 from measure 40 on, which has the same length.
    auto score = evenNotes ({ 6, 8 }, 80, 6, Rational (1, 8));
    for (char p = '2'; p <= '6'; ++p)
    {
        score.parts.push_back (score.parts[0]);
        score.parts.back().partId = std::string { 'P', p };
    }
    // Changes one measure in all six parts. The measures after it hold no signature of their own
    // and follow it until the next one that does.
    const auto setTime = [&] (std::size_t measure, TimeSignature time) {
        for (auto& part : score.parts)
            part.staves[0].measures[measure].timeSignature = time;
    };
    setTime (40, { 3, 4 });
    // Per group size, how many groups the pages show.
    const auto groupSizes = [] (const ScoreLayout& layout) {
        std::map<std::size_t, std::size_t> sizes;
        for (const auto& page : layout.pages)
            for (const auto g : beamGroups (page))
                ++sizes[g];
        return sizes;
    };

    const auto font = SmuflFontMetadata::builtinBravura();
    const LayoutOptions options;
    // Declared outside `check`, so each step updates the layouts kept from the step before instead
    // of starting afresh.
    LayoutCache cache;
    const auto check = [&] (const char* step, std::size_t compoundMeasures) {
        SCOPED_TRACE (step);
        const auto fresh = layoutScore (font, score, options);
        ASSERT_GT (fresh.pages.size(), 1u);
        // A 6/8 measure has two groups of three and a 3/4 measure three groups of two, in each of
        // six parts. With 40 of each that is 40 * 2 * 6 = 480 groups of three and 40 * 3 * 6 = 720
        // of two. A size that does not occur must stay out of the map, since an entry of 0 would
        // make the maps unequal.
        std::map<std::size_t, std::size_t> expected;
        if (compoundMeasures > 0)
            expected[3] = compoundMeasures * 2 * score.parts.size();
        if (compoundMeasures < 80)
            expected[2] = (80 - compoundMeasures) * 3 * score.parts.size();
        EXPECT_EQ (groupSizes (fresh), expected);
        const auto& kept = cache.update (font, score, options);
        ASSERT_EQ (kept.pages.size(), fresh.pages.size());
        for (std::size_t p = 0; p < fresh.pages.size(); ++p)
            EXPECT_TRUE (kept.pages[p] == fresh.pages[p]) << "page " << p;
    };
    check ("6/8 then 3/4", 40);
    // Only measure 0 is touched, yet the beams of the 39 measures after it must change as well. A
    // cache that looked just at each measure's own contents would keep the old groups of three
    // here.
    setTime (0, { 3, 4 });
    check ("3/4 throughout", 0);
    setTime (0, { 6, 8 });
    setTime (40, { 6, 8 });
    check ("6/8 throughout", 80);
    setTime (40, { 3, 4 });
    check ("3/4 again from measure 41", 40);
}

TEST (TupletValues, NoteheadsFlagsAndBeamsFollowTheWrittenValue)
{
    struct Case
    {
        const char* name;
        Rational each;
        std::optional<Tuplet> tuplet;
        int notes;
        std::uint32_t head;
        std::size_t stems;
        std::size_t beams; // primary beams
    };
    // The written value is the duration times actual over normal: 1/3 * 3/2 = 1/2 gives a hollow
    // head, 2/3 * 3/2 = 1 a whole note without a stem, and 3/16 * 2/3 = 1/8 a beamed eighth.
    // Without a tuplet, or with a count of 0, 1/3 is drawn by its plain length, which lies between
    // a quarter and a half and gets the quarter's black head.
    const Case cases[] = {
        { "a triplet of halves", Rational (1, 3), Tuplet { 3, 2 }, 3, hollowHead, 3, 0 },
        { "a triplet of quarters", Rational (1, 6), Tuplet { 3, 2 }, 3, noteheadBlack, 3, 0 },
        { "a triplet of wholes", Rational (2, 3), Tuplet { 3, 2 }, 3, wholeHead, 0, 0 },
        { "a duplet of eighths", Rational (3, 16), Tuplet { 2, 3 }, 2, noteheadBlack, 2, 1 },
        { "a third of a whole without a tuplet", Rational (1, 3), std::nullopt, 3, noteheadBlack, 3, 0 },
        { "a tuplet field with a count of 0", Rational (1, 3), Tuplet { 0, 2 }, 3, noteheadBlack, 3, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // In 6/8 both notes of the duplet, at 0 and 3/16, fall within the first beat of 3/8 and so
        // share one beam.
        auto score = oneStaffScore (1, vl::core::ClefType::Treble, 0, { 6, 8 });
        for (int i = 0; i < c.notes; ++i)
        {
            auto element = chordOf (vl::core::ElementId (i + 1), c.each * Rational (i), c.each, { "G4" });
            std::get<Chord> (element.data).tuplet = c.tuplet;
            addTo (score, 0, element);
        }
        const auto layout = layOut (score);
        const auto& page = layout.pages[0];
        EXPECT_EQ (count (page, c.head), std::size_t (c.notes));
        // Stems are recognised by their line width alone, which differs from that of staff lines
        // and barlines.
        std::size_t stems = 0;
        for (const auto& l : page.lines)
            stems += l.width == EngravingDefaults {}.stemThickness ? 1 : 0;
        EXPECT_EQ (stems, c.stems);
        EXPECT_EQ (beamGroups (page).size(), c.beams);
        // No flags are expected: the longer values have none and the eighths are beamed. Looking
        // for the upward flags is enough because G4 lies below the middle line and its stem goes
        // up.
        EXPECT_EQ (count (page, 0xE240) + count (page, 0xE242), 0u);
    }
}

TEST (TupletValues, RestsShowTheirWrittenValueToo)
{
    // A rest in a triplet of quarters is a quarter rest under the bracket, not an eighth rest.
    const struct
    {
        const char* name;
        Rational duration;
        std::optional<Tuplet> tuplet;
        std::uint32_t glyph;
    } cases[] = {
        { "a triplet quarter", Rational (1, 6), Tuplet { 3, 2 }, 0xE4E5 },
        { "a triplet eighth", Rational (1, 12), Tuplet { 3, 2 }, 0xE4E6 },
        { "a triplet half", Rational (1, 3), Tuplet { 3, 2 }, 0xE4E4 },
        { "a sixth of a whole without a tuplet", Rational (1, 6), std::nullopt, 0xE4E6 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto score = oneStaffScore (1);
        addTo (score, 0, chordOf (1, Rational (0), c.duration, { "G4" }));
        auto rest = restOf (2, c.duration, c.duration);
        std::get<vl::core::Rest> (rest.data).tuplet = c.tuplet;
        addTo (score, 0, rest);
        // The chord is already in the score, so its tuplet is set in place; as the first element
        // added it is elements[0]. It gets the same field as the rest, which makes both members of
        // one group.
        std::get<Chord> (score.measureAt (0, 0, 0).voice (0).elements[0].data).tuplet = c.tuplet;
        const auto layout = layOut (score);
        EXPECT_EQ (count (layout.pages[0], c.glyph), 1u);
    }
}

TEST (TupletValues, RoundedDurationsWithTupletFieldsStillFormTheirGroups)
{
    // 256 divisions cannot hold a triplet sixteenth (42 2/3 ticks): files store 43, 42 and 43 ticks.
    const Rational tick (1, 1024);
    struct Case
    {
        const char* name;
        std::vector<std::int64_t> ticks;
        bool restInTheMiddle;
        std::size_t numbers;
    };
    // 43 + 42 + 43 = 128 ticks, exactly the 1/8 that three true triplet sixteenths last, so the
    // group's total is right though its members are not. Taken singly they miss the written value:
    // 43 * 3/2 = 64.5 and 42 * 3/2 = 63 ticks, against 64 for a sixteenth. A tick count of 0
    // stands for the exact 1/24.
    const Case cases[] = {
        { "two groups of rounded triplet sixteenths", { 43, 42, 43, 43, 42, 43 }, false, 2 },
        { "a rounded group with a rest", { 43, 42, 43 }, true, 1 },
        { "exact triplet sixteenths", { 0, 0, 0 }, false, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto score = oneStaffScore (1);
        Rational onset (0);
        vl::core::ElementId id = 1;
        for (std::size_t i = 0; i < c.ticks.size(); ++i)
        {
            const auto d = c.ticks[i] == 0 ? Rational (1, 24) : tick * Rational (c.ticks[i]);
            if (c.restInTheMiddle && i == 1)
                addTo (score, 0, NotationElement { id++, onset, Rest { d, false, Tuplet {} } });
            else
                addTo (score, 0, tupletChord (id++, onset, d, Tuplet {}));
            onset = onset + d;
        }
        const auto layout = layOut (score);
        const auto& page = layout.pages[0];
        EXPECT_EQ (count (page, tupletThree), c.numbers);
        // Sixteenths: a secondary beam over every chord of the group, not a beam broken at a rounded-up one.
        EXPECT_EQ (count (page, 0xE240), 0u);
        if (! c.restInTheMiddle)
        {
            // One primary and one secondary beam. Six members last 256 ticks, one quarter, so both
            // groups lie in a single beat and share a beam while still showing two numbers. The
            // braces in the next check build a vector with one element, the member count, not a
            // vector of that length. With a rest in the middle the beams differ, so that case is
            // left out.
            EXPECT_EQ (page.polygons.size(), 2u);
            EXPECT_EQ (beamGroups (page), std::vector<std::size_t> { c.ticks.size() });
        }
    }
}

TEST (TupletValues, GroupsGoByTheirTupletFieldAndShowItsNumber)
{
    struct Member
    {
        Rational duration;
        std::uint8_t dots = 0;
    };
    struct Case
    {
        const char* name;
        Tuplet tuplet;
        std::vector<Member> members; // from onset 0 on G4
        std::vector<std::uint32_t> numbers;
    };
    // The factor from written to sounding length in a 3:2 tuplet. The dotted eighth, sixteenth and
    // eighth are written as 3/16 + 1/16 + 1/8 = 3/8, three eighths, and sound for 1/4, so unequal
    // members complete a group by their sum. Two triplet eighths alone fall short of three and
    // show no number.
    const Rational triplet (2, 3);
    const Case cases[] = {
        { "a sextuplet of sixteenths", { 6, 4 }, std::vector<Member> (6, { Rational (1, 24) }), { 0xE886 } },
        { "four quarters in the time of two", { 4, 2 }, std::vector<Member> (4, { Rational (1, 8) }), { 0xE884 } },
        { "a duplet of eighths", { 2, 3 }, std::vector<Member> (2, { Rational (3, 16) }), { 0xE882 } },
        { "a dotted eighth, a sixteenth and an eighth", { 3, 2 },
          { { Rational (3, 16) * triplet, 1 }, { Rational (1, 16) * triplet }, { Rational (1, 8) * triplet } }, { tupletThree } },
        { "two groups of triplet eighths", { 3, 2 }, std::vector<Member> (6, { Rational (1, 12) }), { tupletThree, tupletThree } },
        { "a group that never completes", { 3, 2 }, std::vector<Member> (2, { Rational (1, 12) }), {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto score = oneStaffScore (1);
        Rational onset (0);
        vl::core::ElementId id = 1;
        for (const auto& m : c.members)
        {
            auto element = tupletChord (id++, onset, m.duration, c.tuplet);
            std::get<Chord> (element.data).dots = m.dots;
            addTo (score, 0, element);
            onset = onset + m.duration;
        }
        const auto layout = layOut (score);
        std::vector<std::uint32_t> numbers;
        // Collects the tuplet digits in drawing order, so the test also catches a number that is
        // missing, extra or wrong, as when six triplet eighths would show one 6 instead of two 3s.
        for (const auto& g : layout.pages[0].glyphs)
            if (g.codePoint >= 0xE880 && g.codePoint <= 0xE889)
                numbers.push_back (g.codePoint);
        EXPECT_EQ (numbers, c.numbers);
    }
}

TEST (TupletValues, AFileWith256DivisionsShowsItsTripletOfSixteenths)
{
    // Read either as the rounded ticks or as the exact values: the group is found as long as the
    // tuplet fields are there.
    std::string notes;
    for (const int ticks : { 43, 42, 43 })
        notes += "<note><pitch><step>G</step><octave>4</octave></pitch><duration>" + std::to_string (ticks)
                 + "</duration><voice>1</voice><type>16th</type><time-modification><actual-notes>3</actual-notes>"
                   "<normal-notes>2</normal-notes></time-modification></note>";
    // An eighth of 128 ticks completes the first quarter after the triplet's 128, and three
    // quarters of 256 fill the 4/4 measure: 1024 ticks in all.
    notes += "<note><pitch><step>G</step><octave>4</octave></pitch><duration>128</duration><voice>1</voice><type>eighth</type></note>";
    for (int i = 0; i < 3; ++i)
        notes += "<note><pitch><step>G</step><octave>4</octave></pitch><duration>256</duration><voice>1</voice><type>quarter</type></note>";
    const auto score = vl::core::readMusicXml (
        "<?xml version=\"1.0\"?><score-partwise version=\"4.0\"><part-list><score-part id=\"P1\"><part-name>Flute</part-name>"
        "</score-part></part-list><part id=\"P1\"><measure number=\"1\"><attributes><divisions>256</divisions>"
        "<time><beats>4</beats><beat-type>4</beat-type></time><clef><sign>G</sign><line>2</line></clef></attributes>"
        + notes + "</measure></part></score-partwise>");
    const auto layout = layOut (score);
    const auto& page = layout.pages[0];
    EXPECT_EQ (count (page, tupletThree), 1u);
    // Three triplet sixteenths, one eighth and three quarters are seven notes, all with black
    // heads, so the rounding must not cost or add a note.
    EXPECT_EQ (count (page, noteheadBlack), 7u);
}
