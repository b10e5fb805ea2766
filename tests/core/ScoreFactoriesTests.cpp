/*
 * Checks the functions that build new scores from a specification or for a single instrument, and
 * the one that copies a part out of a score. The new scores pass through expectWellFormed, which
 * holds the rules common to their measures, while each test checks what is special to its own
 * input. Clamping, fallbacks and the choice of ensemble are tested by varying a default
 * specification, so the defaults themselves matter to the expected results.
 */
#include "vl/core/ScoreFactories.h"

#include "support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vl::core;
using vl::test::expectThrowWithText;

namespace
{
// A failed ASSERT leaves only this function, so the calling test goes on. A score without parts
// passes with nothing checked, which is why callers also compare part or staff counts.
void expectWellFormed (const Score& score, std::size_t measures)
{
    for (const auto& part : score.parts)
        for (const auto& staff : part.staves)
        {
            // Must stop on a mismatch, because the loop below indexes up to the expected count.
            ASSERT_EQ (staff.measures.size(), measures);
            for (std::size_t j = 0; j < measures; ++j)
            {
                const auto& m = staff.measures[j];
                EXPECT_EQ (m.measureNumber, static_cast<int> (j + 1));
                // Time and key stand only in the first measure; later measures leave them unset.
                EXPECT_EQ (m.timeSignature.has_value(), j == 0);
                EXPECT_EQ (m.keySignature.has_value(), j == 0);
                // For three measures the barlines are Normal, Normal, Final; a single measure is
                // both first and last and gets Final.
                EXPECT_EQ (m.endBarline, j + 1 == measures ? BarlineType::Final : BarlineType::Normal);
                // A new measure already has its first voice, but no rests are put in it.
                ASSERT_EQ (m.voices.size(), 1u);
                EXPECT_EQ (m.voices[0].voiceIndex, 0);
                EXPECT_TRUE (m.voices[0].elements.empty());
            }
        }
}
} // namespace

TEST (ScoreFactories, DefaultSpecGivesAGrandStaffPianoScore)
{
    const auto score = createScoreFromSpec (vl::ui::NewScoreSpec {});
    EXPECT_EQ (score.metadata.title, "Untitled Score");
    ASSERT_EQ (score.parts.size(), 1u);
    const auto& piano = score.parts[0];
    ASSERT_EQ (piano.staves.size(), 2u);
    EXPECT_EQ (piano.staves[0].initialClef.clefType, ClefType::Treble);
    EXPECT_EQ (piano.staves[1].initialClef.clefType, ClefType::Bass);
    EXPECT_EQ (piano.staves[1].staffIndex, 1);
    EXPECT_EQ (*piano.staves[1].measures[0].timeSignature, (TimeSignature { 4, 4 }));
    EXPECT_EQ (*piano.staves[0].measures[0].keySignature, (KeySignature { 0, "major" }));
    // One tempo event at onset zero, counted in quarter notes.
    EXPECT_EQ (score.metadata.tempoMap, (std::vector { TempoEvent { {}, 120.0, Rational (1, 4) } }));
    // Nothing in the new score has used an id yet, so numbering starts at 1.
    EXPECT_EQ (score.nextElementId, 1u);
    expectWellFormed (score, 8);
}

TEST (ScoreFactories, OutOfRangeSettingsAreClamped)
{
    struct Case { std::int32_t measures; double bpm; std::size_t expectedMeasures; double expectedBpm; };
    // A tempo that is no positive number is the default; NaN would slip through a plain clamp.
    const double inf = std::numeric_limits<double>::infinity();
    // Measures have a floor of 1 and finite positive tempos are held to [20, 400]. Infinity
    // becomes 120 rather than 400, and -5 becomes 120 rather than 20, so the check for a usable
    // tempo has to come before the clamp.
    for (const auto& c : { Case { 0, 10, 1, 20 }, Case { -5, 1000, 1, 400 }, Case { 3, 96.5, 3, 96.5 },
                           Case { 1, std::nan (""), 1, 120 }, Case { 1, inf, 1, 120 }, Case { 1, -inf, 1, 120 },
                           Case { 1, 0.0, 1, 120 }, Case { 1, -5.0, 1, 120 } })
    {
        vl::ui::NewScoreSpec spec;
        // An empty title is replaced by the default one.
        spec.title = "";
        spec.measureCount = c.measures;
        spec.tempoBpm = c.bpm;
        const auto score = createScoreFromSpec (spec);
        EXPECT_EQ (score.metadata.title, "Untitled Score");
        EXPECT_EQ (score.metadata.tempoMap.at (0).bpm, c.expectedBpm);
        expectWellFormed (score, c.expectedMeasures);
    }
}

TEST (ScoreFactories, EnsembleTemplatesGiveTheirParts)
{
    struct Case { std::uint8_t ensemble; std::vector<std::string> names; std::size_t staves; };
    // Staves are counted over the whole score: the last template has five parts but six staves, as
    // the piano takes two. The unknown value 7 gives a score with no parts instead of an error.
    const std::vector<Case> cases {
        { 1, { "Violin I", "Violin II", "Viola", "Violoncello" }, 4 },
        { 2, { "Lead Voice" }, 1 },
        { 3, { "Flute", "Oboe", "Bassoon" }, 3 },
        { 4, { "Flute", "Clarinet in Bb", "Violin", "Violoncello", "Piano" }, 6 },
        { 7, {}, 0 },
    };
    for (const auto& c : cases)
    {
        vl::ui::NewScoreSpec spec;
        spec.ensemble = c.ensemble;
        spec.composer = "Anon";
        const auto score = createScoreFromSpec (spec);
        std::vector<std::string> names;
        std::size_t staves = 0;
        for (std::size_t i = 0; i < score.parts.size(); ++i)
        {
            // Part ids count from 1 while the vector counts from 0.
            EXPECT_EQ (score.parts[i].partId, "P" + std::to_string (i + 1));
            names.push_back (score.parts[i].instrument.name);
            staves += score.parts[i].staves.size();
        }
        EXPECT_EQ (names, c.names);
        EXPECT_EQ (staves, c.staves);
        EXPECT_EQ (score.metadata.composer, "Anon");
        expectWellFormed (score, 8);
    }

    vl::ui::NewScoreSpec quartet;
    quartet.ensemble = 1;
    const auto strings = createScoreFromSpec (quartet);
    EXPECT_EQ (strings.parts[2].staves[0].initialClef.clefType, ClefType::Alto);
    EXPECT_EQ (strings.parts[3].staves[0].initialClef.clefType, ClefType::Bass);
    EXPECT_EQ (strings.parts[2].instrument, (Instrument { "Viola", "Vla.", "strings.viola", 0, 41, 2, 48, 91 }));

    vl::ui::NewScoreSpec chamber;
    chamber.ensemble = 4;
    const auto orchestra = createScoreFromSpec (chamber);
    // A B flat clarinet sounds two semitones below its written pitch.
    EXPECT_EQ (orchestra.parts[1].instrument.transposeSemitones, -2);
    // The fifth part has channel 4, its position counted from zero.
    EXPECT_EQ (orchestra.parts[4].instrument.midiChannel, 4);
}

TEST (ScoreFactories, ExtractPartCopiesOnePartWithItsMetadata)
{
    vl::ui::NewScoreSpec spec;
    spec.ensemble = 1;
    auto score = createScoreFromSpec (spec);
    // Set only to show below that extraction leaves layout overrides behind.
    score.layoutOverrides["zoom"] = 2;
    auto& voice = score.parts[1].staves[0].measures[2].voice (0);
    // Id 41 is the highest in the part to be extracted. The next line puts 90 in another part, so
    // the two give different counters.
    voice.addElement (NotationElement { 41, {}, Chord {} });
    score.parts[0].staves[0].measures[0].voice (0).addElement (NotationElement { 90, {}, Chord {} });

    const auto part = extractPart (score, 1);
    EXPECT_EQ (part.metadata.subtitle, "Violin II Part");
    EXPECT_EQ (part.metadata.title, score.metadata.title);
    EXPECT_EQ (part.metadata.tempoMap, score.metadata.tempoMap);
    ASSERT_EQ (part.parts.size(), 1u);
    // The whole part is compared, so the added element must arrive with its id unchanged.
    EXPECT_EQ (part.parts[0], score.parts[1]);
    // The counter is worked out from the extracted part alone: 41 + 1, not 90 + 1.
    EXPECT_EQ (part.nextElementId, 42u);
    EXPECT_TRUE (part.layoutOverrides.empty());
    // Four parts have indices 0 to 3, so 4 is the first one refused.
    expectThrowWithText<std::out_of_range> ([&] { extractPart (score, 4); }, "Part index out of range for extraction.");
}

TEST (ScoreFactories, SinglePartScoreKeepsItsTitleAsGiven)
{
    // Unlike createScoreFromSpec, this function accepts an empty title and does not put a default
    // in its place.
    const auto score = createSinglePartScore ("", Instrument {}, 3, TimeSignature { 3, 4 }, KeySignature {});
    EXPECT_EQ (score.metadata.title, "");
    ASSERT_EQ (score.parts.size(), 1u);
    EXPECT_EQ (score.parts[0].partId, "P1");
    ASSERT_EQ (score.parts[0].staves.size(), 1u);
    EXPECT_EQ (score.parts[0].staves[0].initialClef.clefType, ClefType::Treble);
    expectWellFormed (score, 3);
}
