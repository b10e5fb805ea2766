/*
 * Builds in-memory scores for tests out of a few small helpers, and compares two scores piece by
 * piece. Chords from chordOf() are placed by at() and go through fill() into one voice of a part;
 * scoreWith() then wraps the finished parts, and the two case lists give the scores names.
 * Positions and durations are fractions of a whole note, and an onset counts from the start of its
 * measure. Parts enter a score by value, so a later change must go through the score's own copy.
 */
#pragma once
// Scores for the MusicXML tests: ones that come back unchanged through writer and reader, and
// ones that hold what MusicXML cannot say directly (bad text, odd ids, extreme values).

#include "vl/core/ScoreFactories.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace vl::test
{
using namespace vl::core;

// Leaves the id at 0, so a case states just where an element starts and what it is.
inline NotationElement at (Rational onset, ElementData data) { return NotationElement { 0, onset, std::move (data) }; }

// The dots do not lengthen the duration; the caller passes both and has to keep them in step, such
// as 3/8 with one dot for a dotted quarter.
inline Chord chordOf (std::vector<Pitch> pitches, Rational duration, std::uint8_t dots = 0)
{
    Chord chord;
    // Notes keep the order of the given pitches and start with both tie flags off;
    // notationsScore() turns ties on afterwards, note by note.
    for (const auto& pitch : pitches)
        chord.notes.push_back (Note { 0, pitch, false, false, 80 });
    chord.duration = duration;
    chord.dots = dots;
    return chord;
}

inline Chord noteOf (Pitch pitch, Rational duration, std::uint8_t dots = 0) { return chordOf ({ pitch }, duration, dots); }

inline Instrument instrumentNamed (std::string name, std::string abbreviation, std::uint8_t channel, std::uint8_t program)
{
    Instrument instrument;
    instrument.name = std::move (name);
    instrument.abbreviation = std::move (abbreviation);
    instrument.midiChannel = channel;
    instrument.midiProgram = program;
    return instrument;
}

// Gives the score a title and one tempo event, so a case that needs neither has to clear them, as
// the last awkward case does.
inline Score scoreWith (std::vector<Part> parts, double bpm = 120.0)
{
    Score score;
    score.metadata.title = "Test";
    score.metadata.tempoMap = { TempoEvent { Rational(), bpm, Rational (1, 4) } };
    score.parts = std::move (parts);
    return score;
}

// The staves come from the list of clefs handed to makePart. Any count above 1 adds a single bass
// clef, so 3 asks for the same part as 2.
inline Part pianoPart (std::string id, int staves, int measures, TimeSignature time = {}, KeySignature key = {})
{
    std::vector<Clef> clefs { Clef {} };
    if (staves > 1)
        clefs.push_back (Clef { ClefType::Bass, 0 });
    return makePart (id, instrumentNamed ("Piano", "Pno.", 0, 0), clefs, measures, time, key);
}

// The reference leads into the part itself, so the part must outlive it and writes through it
// change the part.
inline Voice& voiceOf (Part& part, std::size_t staff, std::size_t measure, std::uint8_t index = 0)
{
    return part.staves[staff].measures[measure].voice (index);
}

// Takes the elements by value and moves them out of that copy. They are added in the order given,
// which matters where several share an onset, such as a dynamic in front of its chord.
inline void fill (Part& part, std::size_t staff, std::size_t measure, std::uint8_t voice, std::vector<NotationElement> elements)
{
    for (auto& element : elements)
        voiceOf (part, staff, measure, voice).addElement (std::move (element));
}

/** Gives every element and note a fresh id in tree order, as the reader does. */
inline Score withIds (Score score)
{
    score.nextElementId = 1;
    for (auto& part : score.parts)
        for (auto& staff : part.staves)
            for (auto& measure : staff.measures)
                for (auto& voice : measure.voices)
                    for (auto& element : voice.elements)
                    {
                        if (auto* chord = std::get_if<Chord> (&element.data))
                            for (auto& note : chord->notes)
                                note.id = 0;
                        element.id = 0;
                    }
    return score;
}

/** Compares piece by piece, so that a failure names the measure that differs. */
inline void expectSameScore (const Score& actual, const Score& expected)
{
    // Plain values use EXPECT, so one run can report several differences. Sizes use ASSERT,
    // because the loops index both sides by the size of the actual score and would run past the
    // end of a shorter expected one.
    EXPECT_EQ (actual.metadata, expected.metadata);
    // A failed ASSERT leaves this function but not the test that called it, so the caller carries
    // on after a size mismatch.
    ASSERT_EQ (actual.parts.size(), expected.parts.size());
    for (std::size_t p = 0; p < actual.parts.size(); ++p)
    {
        const auto& a = actual.parts[p];
        const auto& e = expected.parts[p];
        EXPECT_EQ (a.partId, e.partId) << "part " << p;
        EXPECT_EQ (a.instrument, e.instrument) << "part " << p;
        ASSERT_EQ (a.staves.size(), e.staves.size()) << "part " << p;
        for (std::size_t s = 0; s < a.staves.size(); ++s)
        {
            EXPECT_EQ (a.staves[s].initialClef, e.staves[s].initialClef) << "part " << p << " staff " << s;
            ASSERT_EQ (a.staves[s].measures.size(), e.staves[s].measures.size()) << "part " << p << " staff " << s;
            for (std::size_t m = 0; m < a.staves[s].measures.size(); ++m)
                EXPECT_EQ (a.staves[s].measures[m], e.staves[s].measures[m]) << "part " << p << " staff " << s << " measure " << m;
        }
    }
    // Catches whatever the comparison of whole scores covers beyond the pieces above. It comes
    // last so that the messages naming a part, staff or measure are printed first.
    EXPECT_EQ (actual, expected);
}

/** Scores that the reader gives back exactly (ids aside). */
struct RoundTripCase
{
    // Points at a string literal, so nothing has to own or free it. The tool check prints it
    // beside the number of the written file.
    const char* name;
    Score score;
};

inline Score melodyScore()
{
    // awkwardCases() starts from this score and overwrites its first element and its first key
    // signature, so part 0 must keep a note at the start of measure 0 and a key there.
    auto part = pianoPart ("P1", 1, 2, TimeSignature { 4, 4 }, KeySignature { 1, "major" });
    part.staves[0].measures[1].endBarline = BarlineType::Final;
    // Two quarters and a half fill the measure: 1/4 + 1/4 + 1/2 = 1. The last one is an F sharp,
    // step 3 raised by 1.
    fill (part, 0, 0, 0,
          { at (Rational (0), noteOf ({ 4, 0, 4 }, Rational (1, 4))), at (Rational (1, 4), noteOf ({ 5, 0, 4 }, Rational (1, 4))),
            at (Rational (1, 2), noteOf ({ 3, 1, 5 }, Rational (1, 2))) });
    fill (part, 0, 1, 0, { at (Rational (0), noteOf ({ 4, 0, 4 }, Rational (1, 1))) });
    auto score = scoreWith ({ part }, 96.0);
    // The quotes, ampersand and angle brackets need escaping in XML, and the accents take more
    // than one byte in UTF-8.
    score.metadata.title = "Sérénade \"No. 2\" & <friends>";
    score.metadata.composer = "A. Composer";
    score.metadata.lyricist = "L. Yricist";
    score.metadata.copyright = "© 2026";
    return score;
}

inline Score rhythmScore()
{
    auto part = pianoPart ("P1", 1, 2, TimeSignature { 3, 4 }, KeySignature { -3, "minor" });
    // A triplet eighth is 1/8 * 2/3 = 1/12, so three of them, with a rest in the middle, take up
    // one quarter.
    auto triplet = noteOf ({ 0, 0, 5 }, Rational (1, 12));
    triplet.tuplet = Tuplet { 3, 2 };
    auto tripletRest = Rest { Rational (1, 12), false, Tuplet { 3, 2 } };
    // After the triplet the dotted quarter runs from 1/4 to 5/8, the sixteenth to 11/16 and the
    // rest to 12/16, which is the full 3/4 measure.
    fill (part, 0, 0, 0,
          { at (Rational (0), triplet), at (Rational (1, 12), tripletRest), at (Rational (1, 6), triplet),
            at (Rational (1, 4), noteOf ({ 1, -1, 4 }, Rational (3, 8), 1)), at (Rational (5, 8), noteOf ({ 2, 0, 4 }, Rational (1, 16))),
            at (Rational (11, 16), Rest { Rational (1, 16), false, std::nullopt }) });
    // Two dots make 1/4 + 1/8 + 1/16 = 7/16. The 5/16 that completes the measure is no single note
    // value, so its length has to survive without a matching note shape or dots.
    fill (part, 0, 1, 0, { at (Rational (0), noteOf ({ 6, 0, 3 }, Rational (7, 16), 2)), at (Rational (7, 16), noteOf ({ 0, 0, 4 }, Rational (5, 16))) });
    return scoreWith ({ part }, 90.5);
}

inline Score notationsScore()
{
    auto part = pianoPart ("P1", 1, 2);
    auto chord = chordOf ({ { 0, 0, 4 }, { 2, 0, 4 }, { 4, 0, 4 } }, Rational (1, 2));
    // The outer notes are tied and the middle one is not, so ties have to be kept per note and not
    // per chord.
    chord.notes[0].tiedStart = true;
    chord.notes[2].tiedStart = true;
    chord.slurStart = true;
    chord.articulations = { ArticulationType::Staccato, ArticulationType::Staccatissimo, ArticulationType::Accent,
                            ArticulationType::Tenuto,   ArticulationType::Marcato,       ArticulationType::Fermata };
    chord.lyrics = { Lyric { 1, "Lie-", true }, Lyric { 2, "Träu", false } };
    auto closing = chordOf ({ { 0, 0, 4 }, { 2, 0, 4 }, { 4, 0, 4 } }, Rational (1, 2));
    closing.notes[0].tiedStop = true;
    closing.notes[2].tiedStop = true;
    // The top note both ends a tie and starts the next one, which leads over the barline to the
    // whole note in measure 1.
    closing.notes[2].tiedStart = true;
    closing.slurStop = true;
    closing.articulations = { ArticulationType::Tenuto };
    // The dynamic shares onset 0 with the chord and takes up no time, so the chord must still
    // start at 0.
    fill (part, 0, 0, 0, { at (Rational (0), Dynamic { DynamicLevel::pp }), at (Rational (0), std::move (chord)), at (Rational (1, 2), std::move (closing)) });
    auto last = noteOf ({ 4, 0, 4 }, Rational (1, 1));
    last.notes[0].tiedStop = true;
    // A lyric with empty text is still a lyric and must not vanish on the way.
    last.lyrics = { Lyric { 1, "", false } };
    fill (part, 0, 1, 0, { at (Rational (0), Dynamic { DynamicLevel::sfz }), at (Rational (0), std::move (last)) });
    return scoreWith ({ part });
}

inline Score grandStaffScore()
{
    auto part = pianoPart ("P1", 2, 3, TimeSignature { 4, 4 }, KeySignature { 0, "major" });
    part.staves[1].initialClef = Clef { ClefType::Bass, -1 };
    // In MusicXML a barline belongs to the measure of a part and not to a staff, so both staves
    // have to carry the same one to come back equal.
    for (auto& staff : part.staves)
    {
        // The repeat opens at the end of measure 0, the end of measure 1 closes it and opens
        // another, and measure 2 closes that one.
        staff.measures[0].endBarline = BarlineType::RepeatStart;
        staff.measures[1].endBarline = BarlineType::RepeatBoth;
        staff.measures[2].endBarline = BarlineType::RepeatEnd;
    }
    fill (part, 0, 0, 0, { at (Rational (0), noteOf ({ 2, 0, 5 }, Rational (1, 2))), at (Rational (1, 2), noteOf ({ 1, 0, 5 }, Rational (1, 2))) });
    fill (part, 0, 0, 1, { at (Rational (1, 2), noteOf ({ 6, 0, 4 }, Rational (1, 4))) }); // starts late: a forward
    // The flag is true on rests that span their whole measure: 1/1 in 4/4 here, and 3/4 in the 6/8
    // of ensembleScore().
    fill (part, 1, 0, 0, { at (Rational (0), Rest { Rational (1, 1), true, std::nullopt }) });
    // Voice 2 is filled and voice 1 is passed over, so a voice has to keep its index and not just
    // its rank among the filled ones.
    fill (part, 1, 0, 2, { at (Rational (0), noteOf ({ 0, 0, 3 }, Rational (1, 1))) });
    // One tempo has words and a fractional speed, the other has no words and falls in the middle
    // of the measure, between two notes.
    fill (part, 0, 1, 0,
          { at (Rational (0), TempoMarking { 72.25, Rational (1, 4), "Lento" }), at (Rational (0), noteOf ({ 0, 0, 5 }, Rational (1, 2))),
            at (Rational (1, 2), TempoMarking { 60.0, Rational (1, 4), "" }), at (Rational (1, 2), noteOf ({ 1, 0, 5 }, Rational (1, 2))) });
    // Nothing fills the first quarter of this voice. The dotted half covers the rest: 1/4 + 3/4 =
    // 1.
    fill (part, 1, 1, 0, { at (Rational (1, 4), Dynamic { DynamicLevel::f }), at (Rational (1, 4), noteOf ({ 0, 0, 2 }, Rational (3, 4), 1)) });
    // The first note has no length and shares onset 0 with the whole note, so just their order in
    // the voice tells which comes first.
    fill (part, 1, 2, 0, { at (Rational (0), noteOf ({ 0, 0, 2 }, Rational (0))), at (Rational (0), noteOf ({ 4, 0, 2 }, Rational (1, 1))) });
    return scoreWith ({ part });
}

inline Score ensembleScore()
{
    // Channels and programs count from 0 here, while MusicXML counts them from 1, so both
    // directions have to shift by one. Channel 15 and program 127 of the cello are the highest
    // that MIDI has.
    auto flute = makePart ("Flute", instrumentNamed ("Flute", "", 3, 73), { Clef {} }, 2, TimeSignature { 6, 8 }, KeySignature { 2, "major" });
    auto cello = makePart ("P2", instrumentNamed ("Violoncello", "Vc.", 15, 127), { Clef { ClefType::Tenor, 0 } }, 2,
                           TimeSignature { 6, 8 }, KeySignature { 2, "major" });
    auto viola = makePart ("Va", instrumentNamed ("Viola", "Va.", 1, 41), { Clef { ClefType::Alto, 0 } }, 2,
                           TimeSignature { 6, 8 }, KeySignature { 2, "major" });
    auto drums = makePart ("Drums", instrumentNamed ("Drums", "Dr.", 9, 0), { Clef { ClefType::Percussion, 0 } }, 2,
                           TimeSignature { 6, 8 }, KeySignature { 2, "major" });
    // The list holds pointers so that the loop changes the parts themselves. All four must switch
    // to 2/4 together, since their measures run side by side.
    for (auto* part : { &flute, &cello, &viola, &drums })
        for (auto& staff : part->staves)
            staff.measures[1].timeSignature = TimeSignature { 2, 4 };
    fill (flute, 0, 0, 0, { at (Rational (0), noteOf ({ 1, 1, 6 }, Rational (3, 8), 1)), at (Rational (3, 8), noteOf ({ 2, 0, 6 }, Rational (3, 8), 1)) });
    fill (cello, 0, 0, 0, { at (Rational (0), Rest { Rational (3, 4), true, std::nullopt }) });
    fill (viola, 0, 1, 0, { at (Rational (0), noteOf ({ 0, 0, 4 }, Rational (1, 2))) });
    // An eighth leaves 3/8 of the 2/4 measure empty, so a voice may end before its measure does.
    fill (drums, 0, 1, 0, { at (Rational (0), noteOf ({ 3, 0, 4 }, Rational (1, 8))) });
    return scoreWith ({ flute, cello, viola, drums }, 132.0);
}

/** Text with carriage returns, and one voice whose elements overlap (a whole note under two halves). */
inline Score carriageReturnsAndOverlapsScore()
{
    auto part = pianoPart ("P1", 2, 1, TimeSignature { 4, 4 }, KeySignature { 0, "major" });
    // An XML parser turns a bare carriage return, or one with a line feed, into a single line
    // feed. These texts come back unchanged just when the carriage returns are written as
    // character references.
    part.instrument.name = "Grand\rPiano";
    part.instrument.abbreviation = "P.\r\n";
    // Time has to step back twice within one voice: from 1/2 to 0 for the whole note, then from 1
    // to 1/2 for the last half.
    fill (part, 1, 0, 0,
          { at (Rational (0), noteOf ({ 2, 0, 3 }, Rational (1, 2))), at (Rational (0), noteOf ({ 0, 0, 3 }, Rational (1, 1))),
            at (Rational (1, 2), noteOf ({ 4, 0, 3 }, Rational (1, 2))) });
    auto score = scoreWith ({ part });
    score.metadata.title = "Line one\r\nline two\r";
    score.metadata.composer = "\rAnon";
    return score;
}

/** Instruments written at another pitch than they sound, one of them on two staves. */
inline Score transposingScore()
{
    std::vector<Part> parts;
    // Sounding minus written pitch in semitones. The shifts go both ways, reach past an octave
    // with -14, and end at -128 and 127, the limits of std::int8_t.
    const std::pair<const char*, int> instruments[] = { { "Clarinet in Bb", -2 }, { "Tenor Saxophone", -14 }, { "Piccolo", 12 },
                                                        { "Clarinet in Eb", 3 },  { "Contrabassoon", -12 },  { "Lowest", -128 },
                                                        { "Highest", 127 } };
    for (const auto& [name, semitones] : instruments)
    {
        // The id is taken before the part is added, so the ids run from P1 to P7.
        auto part = makePart ("P" + std::to_string (parts.size() + 1), instrumentNamed (name, "", 0, 71), { Clef {} }, 2, {}, {});
        part.instrument.transposeSemitones = static_cast<std::int8_t> (semitones);
        fill (part, 0, 0, 0, { at (Rational (0), noteOf ({ 1, 0, 5 }, Rational (1, 1))) });
        parts.push_back (std::move (part));
    }
    auto horns = pianoPart ("Hn", 2, 2);
    horns.instrument.transposeSemitones = -7;
    parts.push_back (std::move (horns));
    return scoreWith (std::move (parts));
}

inline std::vector<RoundTripCase> roundTripCases()
{
    // The order sets the file numbers in the tool check: these seven become case0 to case6, and
    // the awkward ones follow from case7.
    return { { "melody with header", melodyScore() },
             { "carriage returns in texts, overlapping elements in one voice", carriageReturnsAndOverlapsScore() },
             { "tuplets and dots", rhythmScore() },
             { "ties slurs articulations lyrics dynamics", notationsScore() },
             { "grand staff, voices, repeats, tempo words", grandStaffScore() },
             { "four parts, clefs, time changes", ensembleScore() },
             { "transposing instruments", transposingScore() } };
}

/** Scores holding what MusicXML cannot carry as it is; the writer must still emit a valid document. */
inline std::vector<RoundTripCase> awkwardCases()
{
    std::vector<RoundTripCase> cases;

    auto text = melodyScore();
    // Mixes control characters XML 1.0 forbids, a UTF-8 lead byte without its continuation, a byte
    // UTF-8 never uses, an encoded surrogate and U+FFFF, with a tab and a carriage return, which
    // are allowed.
    text.metadata.title = "Bad\x01title\x1F with \xC3\x28 and \xFF, \xED\xA0\x80, \xEF\xBF\xBF, tab\tcr\r";
    // The length is needed: without it the string would end at the leading zero byte and be empty.
    text.metadata.composer = std::string ("\0nul", 4);
    text.parts[0].instrument.name = "";
    text.parts[0].instrument.abbreviation = "\x7F\x80";
    // Replaces the data and leaves the onset at 0. Pitch and length match the old note, so the
    // measure still adds up.
    voiceOf (text.parts[0], 0, 0).elements[0].data = [] {
        auto chord = noteOf ({ 4, 0, 4 }, Rational (1, 4));
        chord.lyrics = { Lyric { 0, "\x02\xC0\xAF", false } };
        return chord;
    }();
    text.parts[0].staves[0].measures[0].keySignature->mode = "\x1Bmode";
    cases.push_back ({ "control characters and invalid UTF-8", std::move (text) });

    // An XML id may not be empty, start with a digit, contain a space or occur twice. P2-I1 is
    // valid alone, but clashes if an instrument id is formed from P2 in the customary way.
    auto ids = scoreWith ({ pianoPart ("1st", 1, 1), pianoPart ("P1", 1, 1), pianoPart ("P1", 1, 1), pianoPart ("", 1, 1),
                            pianoPart ("a b", 1, 1), pianoPart ("P2-I1", 1, 1), pianoPart ("P2", 1, 1) });
    cases.push_back ({ "part ids that are no valid unique XML ids", std::move (ids) });

    // XML decimals have no NaN, infinity or exponent, so this tempo and the extreme ones below
    // cannot be written as plain numbers.
    auto odd = scoreWith ({ pianoPart ("P1", 2, 2) }, std::numeric_limits<double>::quiet_NaN());
    odd.parts[0].instrument.midiChannel = 200;
    odd.parts[0].instrument.midiProgram = 255;
    // Octaves -1 and 12 lie outside the 0 to 9 of MusicXML. The negative and zero lengths and the
    // marks after them all sit at 1/2, so the position must hold up without moving forward.
    fill (odd.parts[0], 0, 0, 0,
          { at (Rational (0), noteOf ({ 0, 0, -1 }, Rational (1, 4))), at (Rational (1, 4), noteOf ({ 6, 3, 12 }, Rational (1, 4))),
            at (Rational (1, 2), noteOf ({ 0, 0, 4 }, Rational (-1, 4))), at (Rational (1, 2), Rest { Rational (0), false, std::nullopt }),
            at (Rational (1, 2), Dynamic { static_cast<DynamicLevel> (99) }),
            at (Rational (1, 2), TempoMarking { std::numeric_limits<double>::infinity(), Rational (1, 4), "" }),
            at (Rational (1, 2), TempoMarking { -5.0, Rational (1, 4), "Presto?" }),
            at (Rational (1, 2), TempoMarking { 1e300, Rational (3, 8), "" }),
            at (Rational (1, 2), TempoMarking { 1e-300, Rational (1, 5), "" }),
            at (Rational (1, 2), Hairpin { HairpinType::Crescendo, Rational (1, 2) }),
            at (Rational (1, 2), ChordSymbol { "Cmaj7", Pitch {} }), at (Rational (1, 2), Clef { ClefType::Bass, 0 }),
            at (Rational (1, 2), KeySignature {}), at (Rational (1, 2), TimeSignature {}), at (Rational (1, 2), Barline {}) });
    auto strange = noteOf ({ 0, 0, 4 }, Rational (1, 4), 40);
    strange.articulations = { static_cast<ArticulationType> (77) };
    // A ratio of 0 to 0, like the 0/0 time signature below, would divide by zero if a length were
    // worked out from it.
    strange.tuplet = Tuplet { 0, 0 };
    fill (odd.parts[0], 1, 0, 3, { at (Rational (3, 4), std::move (strange)) });
    odd.parts[0].staves[0].initialClef = Clef { static_cast<ClefType> (50), 127 };
    odd.parts[0].staves[0].measures[1].endBarline = static_cast<BarlineType> (42);
    odd.parts[0].staves[0].measures[1].timeSignature = TimeSignature { 0, 0 };
    cases.push_back ({ "extreme values", std::move (odd) });

    auto unequal = scoreWith ({ pianoPart ("P1", 1, 1), pianoPart ("P2", 2, 3), Part {} });
    // The second staff now has 4 measures, the first has 3 and the first part has 1, so no single
    // staff tells the length of the others.
    unequal.parts[1].staves[1].measures.resize (4);
    cases.push_back ({ "parts and staves of different lengths", std::move (unequal) });

    // The part without staves comes first, so nothing may be looked up in the first staff of the
    // first part unchecked.
    auto noStaff = scoreWith ({ Part {}, pianoPart ("P2", 1, 1) });
    noStaff.metadata.title.clear();
    noStaff.metadata.tempoMap.clear();
    cases.push_back ({ "first part without staff, no title, no tempo", std::move (noStaff) });
    return cases;
}

} // namespace vl::test
