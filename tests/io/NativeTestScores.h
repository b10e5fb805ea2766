/*
 * Builds by hand one small score with a fixed value, so that tests can write it, read it back and
 * compare for equality. Voices are filled first, then copied into measures, staves and parts, and
 * the element id counter is derived last, from the finished parts. Tests lean on its details: the
 * first part has no preset bytes, the second has some, and each staff holds two measures.
 */
#pragma once
// Scores for the native-format tests: one that uses every element type and field the schema has.

#include "vl/core/Score.h"

#include <cstdint>

namespace vl::test
{

// Takes the data by value so that a caller can move a whole chord in instead of copying its notes
// and lyrics.
inline vl::core::NotationElement element (vl::core::ElementId id, vl::core::Rational onset, vl::core::ElementData data)
{
    return vl::core::NotationElement { id, onset, std::move (data) };
}

/** Two parts (the second transposing, with preset bytes), every element type, two tempo events,
    non-ASCII text and layout overrides. */
inline vl::core::Score richScore()
{
    using namespace vl::core;
    Score score;
    score.metadata.title = "Sérénade \"No. 2\"";
    score.metadata.subtitle = "für Klavier";
    score.metadata.composer = "A. Composer";
    score.metadata.lyricist = "L. Yricist";
    score.metadata.copyright = "© 2026";
    score.metadata.tempoMap = { TempoEvent {}, TempoEvent { Rational (2), 96.5, Rational (3, 8) } };
    // Braced pairs that start with a string become JSON objects and other lists become arrays, so
    // this is {"m1": {"offset": [1.5, -2], "hidden": true}}.
    score.layoutOverrides = { { "m1", { { "offset", { 1.5, -2 } }, { "hidden", true } } } };

    Chord chord;
    chord.notes = { Note { 11, Pitch { 0, 0, 4 }, true, false, 90 }, Note { 12, Pitch { 4, -1, 4 }, false, true, 64 } };
    // A quarter in a 3:2 tuplet lasts 1/4 * 2/3 = 1/6. The rest after it lasts 1/8 * 2/3 = 1/12,
    // so the dotted chord starts at 1/6 + 1/12 = 1/4.
    chord.duration = Rational (1, 6);
    chord.dots = 0;
    chord.articulations = { ArticulationType::Staccato, ArticulationType::Fermata };
    chord.tuplet = Tuplet { 3, 2 };
    chord.lyrics = { Lyric { 1, "Lie-", true }, Lyric { 2, "Träu", false } };
    chord.slurStart = true;

    Chord dotted (Pitch { 6, 1, 3 }, Rational (3, 8), 80);
    dotted.dots = 1;
    dotted.slurStop = true;

    Voice upper { 0,
                  { element (1, Rational (0), Clef { ClefType::Treble, 0 }),
                    element (2, Rational (0), KeySignature { -3, "minor" }),
                    element (3, Rational (0), TimeSignature { 3, 4 }),
                    element (4, Rational (0), Dynamic { DynamicLevel::sfz }),
                    element (5, Rational (0), TempoMarking { 72.25, Rational (1, 4), "Lento" }),
                    element (6, Rational (0), ChordSymbol { "Cm7", Pitch { 0, 0, 3 } }),
                    element (7, Rational (0), std::move (chord)),
                    element (8, Rational (0), Hairpin { HairpinType::Diminuendo, Rational (1, 2) }),
                    element (9, Rational (1, 6), Rest { Rational (1, 12), false, Tuplet { 3, 2 } }),
                    element (10, Rational (1, 4), std::move (dotted)),
                    element (13, Rational (3, 4), Barline { BarlineType::RepeatEnd }) } };
    Voice lower { 1, { element (14, Rational (0), Rest { Rational (3, 4), true, std::nullopt }) } };

    Measure first;
    first.measureNumber = 1;
    first.timeSignature = TimeSignature { 3, 4 };
    first.keySignature = KeySignature { -3, "minor" };
    first.endBarline = BarlineType::RepeatEnd;
    first.voices = { upper, lower };
    Measure second;
    second.measureNumber = 2;
    second.endBarline = BarlineType::Final;
    // This measure is copied into five places below, so element id 15 occurs five times in the
    // finished score.
    second.voices = { Voice { 0, { element (15, Rational (0), Rest { Rational (3, 4), true, std::nullopt }) } } };

    Part piano;
    piano.partId = "P1";
    piano.staves = { Staff { 0, Clef { ClefType::Treble, 0 }, { first, second } },
                     Staff { 1, Clef { ClefType::Bass, -1 }, { second, second } } };
    // Both measures of this staff are copies numbered 2, so the first one gets its own number.
    piano.staves[1].measures[0].measureNumber = 1;

    Part clarinet;
    clarinet.partId = "P2";
    clarinet.instrument = Instrument { "Clarinet in B♭", "Cl.", "wind.clarinet", -2, 71, 1, 50, 94 };
    clarinet.staves = { Staff { 0, Clef { ClefType::Treble, 0 }, { second, second } } };
    clarinet.staves[0].measures[0].measureNumber = 1;
    // Zero bytes at both ends and values above 0x7F would be lost or changed if the bytes were
    // handled as a C string or as text.
    clarinet.presetBlob = { 0x00, 0xFF, 0x10, 0x80, 0x00 };

    score.parts = { piano, clarinet };
    score.recomputeNextElementId();
    return score;
}

} // namespace vl::test
