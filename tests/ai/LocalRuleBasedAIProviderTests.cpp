/*
 * Checks what the rule-based provider proposes for a prompt and a score written as CSR text. The
 * usual path is to build a small score by hand, let `propose` serialise it and pass the text to a
 * fresh provider, then read the ghost notes, the summary and the preview. The provider works from
 * that text, while `toCommand` and `unusableGhostNoteCount` are given the real score, so the tests
 * can show what happens when the two differ. Some tests first assert what `analyzeScore` finds,
 * since their expected pitches rest on that chord or key.
 */
#include "AssistantTestScores.h"

#include "vl/ai/CsrText.h"
#include "vl/ai/LocalRuleBasedAIProvider.h"
#include "vl/ai/MusicAnalytics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

using namespace vl::ai;
using vl::core::Pitch;
using vl::core::Rational;
using vl::test::addChord;
using vl::test::shapedScore;

namespace
{

// Keeps the order of the ghost note's pitches, which is root, third, fifth for a harmony chord and
// need not rise: A minor comes out as 57, 48, 52. Expected lists must follow that order.
std::vector<int> midiOf (const GhostNote& ghost)
{
    std::vector<int> midi;
    for (const auto& p : ghost.pitches)
        midi.push_back (p.toMidi());
    return midi;
}

// Copies the matching notes in proposal order, so index i of the result can be compared with the
// i-th step of a task's pattern. A measure without notes gives an empty vector.
std::vector<GhostNote> notesOfMeasure (const AIScoreProposal& proposal, std::size_t m)
{
    std::vector<GhostNote> notes;
    for (const auto& g : proposal.ghostNotes)
        if (g.measureIndex == m)
            notes.push_back (g);
    return notes;
}

// Counts notation elements, not notes: a three-note chord adds one. That makes the count
// comparable with a number of ghost notes, since each of those becomes one chord.
std::size_t elementCount (const vl::core::Score& score)
{
    std::size_t n = 0;
    vl::core::forEachElement (score, [&n] (const vl::core::ElementLocation&, const vl::core::NotationElement&) {
        ++n;
        return true;
    });
    return n;
}

// Whole-measure triads I-IV-V-I in C major on the first staff; the part has staffCount staves.
vl::core::Score cadence (std::size_t staffCount)
{
    auto score = shapedScore ({ { vl::core::Instrument {}, staffCount } }, 4);
    const std::vector<std::vector<std::string_view>> chords {
        { "C4", "E4", "G4" }, { "F4", "A4", "C5" }, { "G4", "B4", "D5" }, { "C4", "E4", "G4" }
    };
    // The onset is zero and the duration a whole note, so each chord fills its 4/4 measure. With
    // two staves the second one stays empty.
    for (std::size_t m = 0; m < chords.size(); ++m)
        addChord (score, { 0, 0, m, 0 }, {}, chords[m], Rational { 1 });
    return score;
}

// The provider gets the serialised text and never the score itself, so whatever the chosen format
// drops is invisible to it. A new provider for each call keeps one request from influencing the
// next.
AIScoreProposal propose (const vl::core::Score& score, const std::string& prompt, CsrFormat format = CsrFormat::CompactJson)
{
    LocalRuleBasedAIProvider provider;
    return provider.generateProposal (prompt, format, serializeCsr (score, format, {}));
}

} // namespace

TEST (LocalRuleBasedAIProvider, PromptWordsPickTheTask)
{
    // Words after the colon can outrank the task named before it: "Arpeggio: bass riff" gives
    // Bassline and "GenerateMelody: harmonize it" gives Harmonize. "compose" does not do so, hence
    // its two rows with different prefixes. Text that matches nothing, the empty string included,
    // falls back to Harmonize.
    const std::pair<const char*, const char*> cases[] = {
        { "Harmonize: add soft chords", "Harmonize" },
        { "Arpeggio: bass riff", "Bassline" },
        { "Harmonize: a broken chord", "Arpeggio" },
        { "Harmonize: Harmonize melody softly", "Harmonize" }, // the prompt box's own first text
        { "GenerateMelody: a melody", "GenerateMelody" },
        { "Harmonize: COMPOSE something", "Harmonize" },
        { "GenerateMelody: COMPOSE something", "GenerateMelody" },
        { "GenerateMelody: harmonize it", "Harmonize" },
        { "CounterMelody: ", "CounterMelody" },
        { "Arpeggio: ", "Arpeggio" },
        { "GenerateMelody: ", "GenerateMelody" },
        { "Bassline: walking", "Bassline" },
        { "anything else", "Harmonize" },
        { "", "Harmonize" },
    };
    for (const auto& [prompt, task] : cases)
        EXPECT_EQ (classifyPromptTask (prompt), task) << prompt;
}

TEST (LocalRuleBasedAIProvider, PitchHelpersFoldClassesIntoTheOctave)
{
    // The helpers fold the class modulo 12 and then place it in the octave asked for. The fifth of
    // A is 9 + 7 = 16, class 4, so E4 (64); its major third is 9 + 4 = 13, class 1, so C#4 (61).
    // Chord tones may therefore lie below their root.
    EXPECT_EQ (pitchForClass (0, 4).toMidi(), 60);
    EXPECT_EQ (pitchForClass (-1, 4).toMidi(), 71); // a negative class folds to B, never below the octave
    EXPECT_EQ (pitchForClass (13, 5).toMidi(), 73);
    EXPECT_EQ (fifthForClass (9, 4).toMidi(), 64);  // A: E4 lies below the root's A4
    EXPECT_EQ (thirdForClass (9, false, 4).toMidi(), 61);
    EXPECT_EQ (thirdForClass (9, true, 4).toMidi(), 60);
    EXPECT_EQ (pitchForClass (1, 4), (Pitch { 0, 1, 4 })); // spelled with sharps
}

TEST (LocalRuleBasedAIProvider, UnreadableTextHarmonisesTheFallbackContext)
{
    LocalRuleBasedAIProvider provider;
    // Empty text and broken JSON must end in the same result: no exception, and a full proposal
    // for a built-in context of two measures.
    for (const std::string_view text : { std::string_view {}, std::string_view { "{not json" } })
    {
        const auto proposal = provider.generateProposal ("Harmonize: ", CsrFormat::CompactJson, text);
        EXPECT_EQ (proposal.tag, "local-rule-v1");
        EXPECT_EQ (proposal.providerName, "LocalRuleBasedAI");
        EXPECT_EQ (proposal.modelName, "RuleTheory-v1.0");
        EXPECT_EQ (proposal.summary, "Harmonize (C major)");
        ASSERT_EQ (proposal.ghostNotes.size(), 4u);
        // Two half-note chords per measure: C major in measure 0, then F major in measure 1. The
        // fifth of F is class (5 + 7) mod 12 = 0, placed in octave 4 as 60, below the root 65.
        const std::vector<std::vector<int>> expected { { 60, 64, 67 }, { 60, 64, 67 }, { 65, 69, 60 }, { 65, 69, 60 } };
        for (std::size_t i = 0; i < 4; ++i)
        {
            const auto& g = proposal.ghostNotes[i];
            EXPECT_EQ (midiOf (g), expected[i]);
            // Notes 0 and 1 belong to measure 0 and notes 2 and 3 to measure 1, so i / 2 is the
            // measure and i % 2 counts the halves: i = 3 means measure 1, onset 1/2.
            EXPECT_EQ ((std::vector<std::size_t> { g.partIndex, g.staffIndex, g.measureIndex }), (std::vector<std::size_t> { 0, 0, i / 2 }));
            EXPECT_EQ (g.voiceIndex, 1);
            EXPECT_EQ (g.onset, (Rational { static_cast<std::int64_t> (i % 2), 2 }));
            EXPECT_EQ (g.duration, (Rational { 1, 2 }));
            EXPECT_EQ (g.velocity, 74);
        }
        ASSERT_EQ (proposal.annotations.size(), 2u);
        EXPECT_EQ (proposal.annotations[1],
                   (OverlayAnnotation { 0, 1, {}, "AI-Harmonize", "Harmonize", "Generated Harmonize in C major" }));

        // The preview must itself be readable CSR. Its title and two measures show that the
        // fallback context, not the unreadable input, is what the notes were added to.
        const auto preview = parseCsr (proposal.previewText, CsrFormat::CompactJson);
        EXPECT_EQ (preview.metadata.title, "AI Context");
        EXPECT_EQ (preview.measureCount(), 2u);
        EXPECT_EQ (preview.measureAt (0, 0, 1).findVoice (1)->elements.size(), 2u);
    }
}

TEST (LocalRuleBasedAIProvider, EachTaskFollowsItsPatternInTheKey)
{
    // One task's pattern, repeated in every measure of the cadence. The vectors `onsets`,
    // `velocities` and `firstMeasureMidi` need `perMeasure` entries each, because the loops index
    // them up to that count.
    struct Case
    {
        const char* prompt;
        std::size_t perMeasure;
        std::size_t staff;
        std::uint8_t voice;
        std::vector<Rational> onsets;
        Rational duration;
        std::vector<int> velocities;
        std::vector<int> firstMeasureMidi; // tops of each ghost note in measure 0 (chord C)
    };
    // The context's chords fill voice 0: the melody moves to voice 1, and the harmony drops an octave to
    // stay below the context's C4.
    const Case cases[] = {
        { "Harmonize: ", 2, 0, 1, { {}, { 1, 2 } }, { 1, 2 }, { 74, 74 }, { 55, 55 } },
        { "Bassline: ", 4, 0, 1, { {}, { 1, 4 }, { 1, 2 }, { 3, 4 } }, { 1, 4 }, { 78, 78, 78, 78 }, { 36, 43, 36, 43 } },
        { "Arpeggio: ", 4, 0, 1, { {}, { 1, 8 }, { 1, 4 }, { 3, 8 } }, { 1, 8 }, { 72, 72, 72, 72 }, { 60, 64, 67, 64 } },
        { "CounterMelody: ", 2, 0, 1, { {}, { 1, 2 } }, { 1, 2 }, { 76, 74 }, { 76, 67 } },
        { "GenerateMelody: ", 4, 0, 1, { {}, { 1, 4 }, { 1, 2 }, { 3, 4 } }, { 1, 4 }, { 86, 86, 86, 86 }, { 60, 64, 67, 72 } },
    };
    const auto score = cadence (1);
    const std::set<int> cMajor { 0, 2, 4, 5, 7, 9, 11 };
    // Pitch classes of the cadence's roots C, F, G and C, one for each measure.
    const int roots[] = { 0, 5, 7, 0 };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.prompt);
        const auto proposal = propose (score, c.prompt);
        EXPECT_EQ (proposal.summary, classifyPromptTask (c.prompt) + " (C major)");
        ASSERT_EQ (proposal.ghostNotes.size(), 4 * c.perMeasure);
        for (std::size_t m = 0; m < 4; ++m)
        {
            const auto notes = notesOfMeasure (proposal, m);
            // Stops the test before the loop below if the count is off; a surplus note would
            // otherwise index past the end of the case's vectors.
            ASSERT_EQ (notes.size(), c.perMeasure);
            for (std::size_t i = 0; i < notes.size(); ++i)
            {
                EXPECT_EQ (notes[i].staffIndex, c.staff);
                EXPECT_EQ (notes[i].voiceIndex, c.voice);
                EXPECT_EQ (notes[i].onset, c.onsets[i]);
                EXPECT_EQ (notes[i].duration, c.duration);
                EXPECT_EQ (notes[i].velocity, c.velocities[i]);
                // Every tone has to belong to the key and lie within MIDI 21 to 108. This works
                // for the whole cadence because I, IV and V of C major hold no tone outside the
                // scale.
                for (const int k : midiOf (notes[i]))
                {
                    EXPECT_TRUE (cMajor.contains (pitchClassOf (k))) << k;
                    EXPECT_GE (k, 21);
                    EXPECT_LE (k, 108);
                }
            }
            // The measure's chord root is sounded (the melody, bass and arpeggio start on it).
            if (c.perMeasure == 4)
            {
                // Four notes per measure selects the bass, arpeggio and melody cases. The
                // counter-melody is left out because it opens on another chord tone: in measure 0
                // its first note is 76, an E over the C chord.
                EXPECT_EQ (pitchClassOf (midiOf (notes[0]).front()), roots[m]);
            }
        }
        // `back()` is the last pitch of a ghost note. For a harmony chord that is the fifth, so C3
        // E3 G3 is checked by 55; a single note has just the one pitch.
        for (std::size_t i = 0; i < c.perMeasure; ++i)
            EXPECT_EQ (midiOf (notesOfMeasure (proposal, 0)[i]).back(), c.firstMeasureMidi[i]);

        // The preview holds the context plus every proposed note.
        auto expected = score;
        // The command is made for `score` but run on the copy, so `score` stays as the provider
        // saw it and can still serve for the element counts below. The expected score then goes
        // through CSR and back, as the preview did, so that both sides have the same losses from
        // the format.
        proposal.toCommand (score)->execute (expected);
        const auto preview = parseCsr (proposal.previewText, CsrFormat::CompactJson);
        EXPECT_EQ (preview.parts, parseCsr (serializeCsr (expected, CsrFormat::CompactJson, {}), CsrFormat::CompactJson).parts);
        // Checked apart from the command as well: each ghost note is a chord of its pitches at its place.
        EXPECT_EQ (elementCount (preview), elementCount (score) + proposal.ghostNotes.size());
        for (const auto& g : proposal.ghostNotes)
        {
            const auto* voice = preview.measureAt (g.partIndex, g.staffIndex, g.measureIndex).findVoice (g.voiceIndex);
            ASSERT_NE (voice, nullptr);
            // A voice may hold other elements, so it is enough that one of them matches in onset,
            // duration and pitches. The size test comes before the pitch loop, which would
            // otherwise read past the end of a smaller chord.
            EXPECT_TRUE (std::any_of (voice->elements.begin(), voice->elements.end(), [&g] (const vl::core::NotationElement& e) {
                const auto* chord = std::get_if<vl::core::Chord> (&e.data);
                if (chord == nullptr || e.onset != g.onset || chord->duration != g.duration || chord->notes.size() != g.pitches.size())
                    return false;
                for (std::size_t n = 0; n < g.pitches.size(); ++n)
                    if (chord->notes[n].pitch != g.pitches[n])
                        return false;
                return true;
            })) << "measure " << g.measureIndex << " at " << g.onset.toString();
        }
    }
}

TEST (LocalRuleBasedAIProvider, SecondStaffOfTheFirstPartTakesTheAccompaniment)
{
    const auto score = cadence (2);
    // Each pair is staff and voice. With a second staff in the part, harmony, bass and arpeggio go
    // to staff 1, whose voice 0 is empty. The two melodies stay on staff 0 and have to leave voice
    // 0 to the chords.
    const std::pair<const char*, std::pair<std::size_t, std::uint8_t>> cases[] = {
        { "Harmonize: ", { 1, 0 } }, { "Bassline: ", { 1, 0 } }, { "Arpeggio: ", { 1, 0 } },
        { "CounterMelody: ", { 0, 1 } }, { "GenerateMelody: ", { 0, 1 } }, // voice 0 holds the context's chords
    };
    for (const auto& [prompt, place] : cases)
    {
        const auto proposal = propose (score, prompt);
        for (const auto& g : proposal.ghostNotes)
        {
            EXPECT_EQ (g.staffIndex, place.first) << prompt;
            EXPECT_EQ (g.voiceIndex, place.second) << prompt;
        }
        EXPECT_EQ (proposal.unusableGhostNoteCount (score), 0u);
    }
    // C3, E3 and G3: the chord sits an octave under the C4 that opens the context, even though it
    // is on a staff of its own.
    EXPECT_EQ (midiOf (propose (score, "Harmonize: ").ghostNotes[0]), (std::vector<int> { 48, 52, 55 }));
}

TEST (LocalRuleBasedAIProvider, ChordQualityDecidesTheThird)
{
    auto score = shapedScore ({ { vl::core::Instrument {}, 2 } }, 3);
    const std::vector<std::vector<std::string_view>> chords { { "A3", "C4", "E4" }, { "B3", "D4", "F4" }, { "G3", "B3", "D4", "F4" } };
    for (std::size_t m = 0; m < chords.size(); ++m)
        addChord (score, { 0, 0, m, 0 }, {}, chords[m], Rational { 1 });
    // The expectation for measure 1 means something only if the analysis really names a diminished
    // chord there, so this is asserted first.
    ASSERT_EQ (analyzeScore (score).harmonyByMeasure[1].chordSymbol, "Bdim");

    // Harmonize gives two chords per measure, so indexes 0, 2 and 4 are the first chords of
    // measures 0, 1 and 2. Thirds are 3 or 4 semitones by quality, while the fifth is 7 for all
    // three: B gives 11 + 7 = 18, class 6, which is 54 in octave 3. G7 gets a plain triad without
    // its seventh.
    const auto proposal = propose (score, "Harmonize: ");
    EXPECT_EQ (midiOf (proposal.ghostNotes[0]), (std::vector<int> { 57, 48, 52 })); // Am: A3, C3, E3
    EXPECT_EQ (midiOf (proposal.ghostNotes[2]), (std::vector<int> { 59, 50, 54 })); // Bdim counts as minor
    EXPECT_EQ (midiOf (proposal.ghostNotes[4]), (std::vector<int> { 55, 59, 50 })); // G7 counts as major
}

TEST (LocalRuleBasedAIProvider, MeasureWithoutChordTakesTheFallbackRoot)
{
    auto score = shapedScore ({ { vl::core::Instrument {} , 1 } }, 6);
    // The loop stops at 5 of 6 measures, so measure 5 stays empty and has no chord of its own. The
    // F# in measures 0, 2 and 4 is the note that G major has and C major lacks.
    for (std::size_t m = 0; m < 5; ++m)
        vl::test::addLine (score, { 0, 0, m, 0 }, { "G4", "B4", "D5", m % 2 == 0 ? "F#4" : "G4" });
    const auto report = analyzeScore (score);
    ASSERT_EQ (report.detectedKey, "G major");
    ASSERT_EQ (report.harmonyByMeasure[5].chordSymbol, "N.C.");

    const auto measure5 = notesOfMeasure (propose (score, "Harmonize: "), 5);
    ASSERT_EQ (measure5.size(), 2u);
    EXPECT_EQ (midiOf (measure5[0]), (std::vector<int> { 60, 64, 67 })); // (7 + 5) mod 12: C
}

TEST (LocalRuleBasedAIProvider, ScoreWithoutPartsPreviewsOneBlankMeasure)
{
    // A score without parts is readable text, so this is a different path from broken input: the
    // preview is titled "AI Preview" instead of "AI Context" and has one measure instead of two.
    LocalRuleBasedAIProvider provider;
    const auto proposal = provider.generateProposal ("Harmonize: ", CsrFormat::CompactJson,
                                                     serializeCsr (vl::core::Score {}, CsrFormat::CompactJson, {}));
    EXPECT_EQ (proposal.summary, "Harmonize (C major)");
    EXPECT_EQ (proposal.ghostNotes.size(), 2u);
    const auto preview = parseCsr (proposal.previewText, CsrFormat::CompactJson);
    EXPECT_EQ (preview.metadata.title, "AI Preview");
    ASSERT_EQ (preview.measureCount(), 1u);
    // The harmony keeps to voice 1 although voice 0 of the blank measure is free.
    EXPECT_EQ (preview.measureAt (0, 0, 0).findVoice (1)->elements.size(), 2u);
}

TEST (LocalRuleBasedAIProvider, AbcPreviewAddsTheNotesToTheContext)
{
    // ABC keeps voice 0 only, and writes an empty measure as a rest there. A score without parts reads back
    // as one measure without voices: the melody is written into voice 0 and shows in the preview.
    const auto proposal = propose (vl::core::Score {}, "GenerateMelody: ", CsrFormat::Abc);
    EXPECT_EQ (proposal.format, CsrFormat::Abc);
    const auto preview = parseCsr (proposal.previewText, CsrFormat::Abc);
    ASSERT_EQ (preview.measureCount(), 1u);
    EXPECT_EQ (preview.measureAt (0, 0, 0).findVoice (0)->elements.size(), 4u);

    // Beside the context's chords the melody takes voice 1, and voice 0 keeps the chord alone.
    const auto beside = parseCsr (propose (cadence (1), "GenerateMelody: ", CsrFormat::Abc).previewText, CsrFormat::Abc);
    // The single element is the context's whole-note chord. The melody's four notes are in voice
    // 1, which ABC does not write, so this preview does not show them.
    EXPECT_EQ (beside.measureAt (0, 0, 0).findVoice (0)->elements.size(), 1u);
}

TEST (LocalRuleBasedAIProvider, TwoPartScoreSentAsAbcProposesNothingItsScoreCanTake)
{
    // ABC reads two parts back as one part of two staves; the accompaniment then aims at a staff the
    // user's score lacks, and the caller must learn that nothing would be committed.
    auto score = shapedScore ({ { vl::core::Instrument {}, 1 }, { vl::core::Instrument {}, 1 } }, 2);
    addChord (score, { 0, 0, 0, 0 }, {}, { "C5" }, Rational { 1 });
    addChord (score, { 1, 0, 0, 0 }, {}, { "C4" }, Rational { 1 });

    const auto proposal = propose (score, "Harmonize: ", CsrFormat::Abc);
    ASSERT_FALSE (proposal.ghostNotes.empty());
    EXPECT_EQ (proposal.ghostNotes[0].staffIndex, 1u);
    // Part 0 of the real score has one staff, so staff index 1 has no counterpart in it. The
    // command then comes out empty, and the count below equals the full number of ghost notes.
    EXPECT_TRUE (proposal.toCommand (score)->empty());
    EXPECT_EQ (proposal.unusableGhostNoteCount (score), proposal.ghostNotes.size());

    // The compact form keeps the parts, so the same request fits.
    const auto kept = propose (score, "Harmonize: ");
    EXPECT_EQ (kept.toCommand (score)->size(), kept.ghostNotes.size());
}

TEST (LocalRuleBasedAIProvider, MelodyInThreeFourKeepsItsLastNoteOutOfTheNextBar)
{
    // The pattern ignores the metre, so the fourth quarter is still proposed; accepting it would run past
    // the bar line, so the command leaves it out and says so.
    vl::core::Score score;
    // One empty measure of 3/4. With nothing in voice 0 the melody can use it, which is why the
    // last check looks there.
    score.parts.push_back (vl::core::makePart ("P1", {}, { vl::core::Clef {} }, 1, { 3, 4 }, {}));
    const auto proposal = propose (score, "GenerateMelody: ");
    ASSERT_EQ (proposal.ghostNotes.size(), 4u);
    EXPECT_EQ (proposal.ghostNotes[3].onset, (Rational { 3, 4 }));
    // The command and the count are both taken while voice 0 is still empty; `execute` comes last
    // because it changes the score they are judged against. The note at 3/4 starts where the bar
    // ends, so three of four remain and the last one starts at 1/2.
    const auto command = proposal.toCommand (score);
    EXPECT_EQ (command->size(), 3u);
    EXPECT_EQ (proposal.unusableGhostNoteCount (score), 1u);
    command->execute (score);
    EXPECT_EQ (score.measureAt (0, 0, 0).findVoice (0)->elements.back().onset, (Rational { 1, 2 }));
}

TEST (LocalRuleBasedAIProvider, ProposalTakesAVoiceFreeInEveryMeasureItFills)
{
    // `busy` lists places as part, staff, measure and voice; `staff` and `voice` are where every
    // ghost note of the proposal must end up.
    struct Case
    {
        const char* name;
        std::size_t staves;
        std::vector<vl::core::ElementLocation> busy; // one quarter C4 at onset 0 in each
        const char* prompt;
        std::size_t staff;
        std::uint8_t voice;
    };
    // A voice counts as taken if any measure to be filled has something in it. In the fourth case
    // voice 0 is busy in measure 0 and voice 1 in measure 1, so the harmony takes voice 2. In the
    // last case all four voices of staff 1 are busy in one measure or the other, so the arpeggio
    // moves to staff 0, where voice 0 is busy too and voice 1 is free.
    const Case cases[] = {
        { "the usual voice is free", 1, { { 0, 0, 0, 0 } }, "Harmonize: ", 0, 1 },
        { "an empty staff keeps the usual voice", 1, {}, "CounterMelody: ", 0, 1 },
        { "the melody's own voice is taken", 1, { { 0, 0, 1, 0 } }, "GenerateMelody: ", 0, 1 },
        { "one busy measure is enough", 1, { { 0, 0, 0, 0 }, { 0, 0, 1, 1 } }, "Harmonize: ", 0, 2 },
        { "the left hand is taken", 2, { { 0, 0, 0, 0 }, { 0, 1, 0, 0 } }, "Bassline: ", 1, 1 },
        { "a full staff sends it to the nearest one", 2,
          { { 0, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 1, 1, 1 }, { 0, 1, 0, 2 }, { 0, 1, 1, 3 } }, "Arpeggio: ", 0, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto score = shapedScore ({ { vl::core::Instrument {}, c.staves } }, 2);
        for (const auto& at : c.busy)
            addChord (score, at, {}, { "C4" });
        const auto proposal = propose (score, c.prompt);
        ASSERT_FALSE (proposal.ghostNotes.empty());
        for (const auto& g : proposal.ghostNotes)
        {
            EXPECT_EQ (g.staffIndex, c.staff);
            EXPECT_EQ (g.voiceIndex, c.voice);
        }
        EXPECT_EQ (proposal.toCommand (score)->size(), proposal.ghostNotes.size());
    }

    // Every voice of every staff taken: nothing fits, and the caller is told so.
    auto full = shapedScore ({ { vl::core::Instrument {}, 2 } }, 2);
    // Filling measure 0 alone is enough, because one busy measure rules a voice out. The provider
    // still proposes notes; it is the command that turns out empty.
    for (std::size_t s = 0; s < 2; ++s)
        for (std::uint8_t v = 0; v < 4; ++v)
            addChord (full, { 0, s, 0, v }, {}, { "C4" }, Rational { 1 });
    const auto proposal = propose (full, "Harmonize: ");
    ASSERT_FALSE (proposal.ghostNotes.empty());
    EXPECT_TRUE (proposal.toCommand (full)->empty());
    EXPECT_EQ (proposal.unusableGhostNoteCount (full), proposal.ghostNotes.size());

    // ABC sends voice 0 only, so the provider cannot see the user's voice 1; accepting must still leave it alone.
    auto hidden = shapedScore ({ { vl::core::Instrument {}, 1 } }, 2);
    // Eight quarters fill voice 0 of both measures, so the text shows a busy voice 0 and nothing
    // else. The G4 added to voice 1 of measure 1 is lost in ABC.
    vl::test::addLine (hidden, { 0, 0, 0, 0 }, { "C5", "D5", "E5", "F5", "G5", "F5", "E5", "D5" });
    addChord (hidden, { 0, 0, 1, 1 }, {}, { "G4" }, Rational { 1 });
    const auto blind = propose (hidden, "Harmonize: ", CsrFormat::Abc);
    ASSERT_FALSE (blind.ghostNotes.empty());
    EXPECT_EQ (blind.ghostNotes[0].voiceIndex, 1);
    // The clash is in measure 1 alone, yet the notes for measure 0 are refused as well: the
    // proposal is not accepted in part when its voice is taken in one of its measures.
    EXPECT_TRUE (blind.toCommand (hidden)->empty());
    EXPECT_EQ (blind.unusableGhostNoteCount (hidden), blind.ghostNotes.size());
}

TEST (LocalRuleBasedAIProvider, MelodyStepsToTheNearestChordTone)
{
    // An A major measure in a C major piece: A4 C#5 E5 A5, never A4 C#4 E4 A5.
    auto score = shapedScore ({ { vl::core::Instrument {}, 1 } }, 4);
    const std::vector<std::vector<std::string_view>> chords {
        { "C4", "E4", "G4" }, { "A3", "C#4", "E4" }, { "D4", "F4", "A4" }, { "C4", "E4", "G4" }
    };
    for (std::size_t m = 0; m < chords.size(); ++m)
        addChord (score, { 0, 0, m, 0 }, {}, chords[m], Rational { 1 });
    ASSERT_EQ (analyzeScore (score).harmonyByMeasure[1].chordSymbol, "A");

    // Each tone is placed above the one before it. The root A is 69; C# in octave 4 would be 61
    // and E would be 64, so both are raised by 12 to 73 and 76, and the line ends on the upper
    // root, 81.
    const auto measure1 = notesOfMeasure (propose (score, "GenerateMelody: "), 1);
    ASSERT_EQ (measure1.size(), 4u);
    std::vector<int> line;
    for (const auto& g : measure1)
        line.push_back (midiOf (g).front());
    EXPECT_EQ (line, (std::vector<int> { 69, 73, 76, 81 }));
}
