/*
 * Checks how a proposal's ghost notes become one undoable command. toCommand compares the notes
 * with the score and leaves out those that cannot be placed, and unusableGhostNoteCount reports
 * their number by the same rules. Executing the command then adds one chord for each remaining
 * note. A voice number out of range gets as far as execution, where it throws and the chords
 * already placed are taken back.
 */
#include "AssistantTestScores.h"
#include "support/ExpectThrow.h"

#include "vl/ai/AIScoreProposal.h"
#include "vl/core/CommandStack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <variant>

using namespace vl::ai;
using vl::core::Pitch;
using vl::core::Rational;

namespace
{

// Leaves duration and velocity at their GhostNote defaults; tests that depend on them set them
// afterwards.
GhostNote ghost (std::size_t part, std::size_t staff, std::size_t measure, std::vector<Pitch> pitches,
                 Rational onset = {}, std::uint8_t voice = 1)
{
    GhostNote g;
    g.partIndex = part;
    g.staffIndex = staff;
    g.measureIndex = measure;
    g.voiceIndex = voice;
    g.onset = onset;
    g.pitches = std::move (pitches);
    return g;
}

// Step counted in letters from C = 0, then alteration, then octave: E is 2 and G is 4.
const Pitch c4 { 0, 0, 4 }, e4 { 2, 0, 4 }, g4 { 4, 0, 4 };

} // namespace

TEST (AIScoreProposal, CommandIsNamedAfterTheSummary)
{
    AIScoreProposal proposal;
    EXPECT_EQ (proposal.toCommand ({})->name(), "Accept AI Proposal");
    proposal.summary = "Bassline (G major)";
    EXPECT_EQ (proposal.toCommand ({})->name(), "AI: Bassline (G major)");
}

TEST (AIScoreProposal, GhostNotesTheScoreCannotTakeAreLeftOutAndCounted)
{
    const auto score = vl::test::shapedScore ({ { vl::core::Instrument {}, 1 } }, 2);
    AIScoreProposal proposal;
    // The score has one part, one staff and two measures, so staff 1, measure 2 and part 1 are
    // each one past the end; the third note has no pitches.
    proposal.ghostNotes = { ghost (0, 1, 0, { c4 }), ghost (0, 0, 2, { c4 }), ghost (0, 0, 0, {}), ghost (1, 0, 0, { c4 }) };
    EXPECT_TRUE (proposal.toCommand (score)->empty());
    EXPECT_EQ (proposal.unusableGhostNoteCount (score), 4u);

    proposal.ghostNotes.push_back (ghost (0, 0, 1, { c4 }, { 1, 2 }, 7)); // the voice is checked on execution
    EXPECT_EQ (proposal.toCommand (score)->size(), 1u);
    EXPECT_EQ (proposal.unusableGhostNoteCount (score), 4u);
}

TEST (AIScoreProposal, GhostNoteBecomesOneChordWithItsVelocityAndFreshIds)
{
    auto score = vl::test::shapedScore ({ { vl::core::Instrument {}, 1 } }, 1);
    AIScoreProposal proposal;
    proposal.ghostNotes = { ghost (0, 0, 0, { c4, e4, g4 }, { 1, 2 }) };
    proposal.ghostNotes[0].velocity = 74;
    proposal.ghostNotes[0].duration = { 1, 2 };

    proposal.toCommand (score)->execute (score);
    const auto* voice = score.measureAt (0, 0, 0).findVoice (1);
    ASSERT_NE (voice, nullptr);
    ASSERT_EQ (voice->elements.size(), 1u);
    const auto& element = voice->elements[0];
    EXPECT_EQ (element.onset, (Rational { 1, 2 }));
    const auto& chord = std::get<vl::core::Chord> (element.data);
    EXPECT_EQ (chord.duration, (Rational { 1, 2 }));
    ASSERT_EQ (chord.notes.size(), 3u);
    // The element and its three notes need four different ids; a repeated one would shrink the
    // set.
    std::set<vl::core::ElementId> ids { element.id };
    for (std::size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ (chord.notes[i].pitch, proposal.ghostNotes[0].pitches[i]);
        EXPECT_EQ (chord.notes[i].velocity, 74);
        EXPECT_FALSE (chord.notes[i].tiedStart || chord.notes[i].tiedStop);
        ids.insert (chord.notes[i].id);
    }
    EXPECT_EQ (ids.size(), 4u);
    EXPECT_FALSE (ids.contains (0));
}

TEST (AIScoreProposal, AcceptingIsOneUndoStepThatUndoesCleanly)
{
    auto score = vl::test::shapedScore ({ { vl::core::Instrument {}, 1 } }, 2);
    // The user's whole note sits in voice 0, so it does not block the proposal, whose notes go to
    // voice 1.
    vl::test::addChord (score, { 0, 0, 0, 0 }, {}, { "C5" }, Rational { 1 });
    const auto before = score;

    AIScoreProposal proposal;
    proposal.summary = "Harmonize (C major)";
    proposal.ghostNotes = { ghost (0, 0, 0, { c4 }), ghost (0, 0, 0, { e4 }, { 1, 2 }), ghost (0, 0, 1, { g4 }) };

    vl::core::CommandStack stack;
    stack.execute (score, proposal.toCommand (score));
    EXPECT_EQ (stack.undoDepth(), 1u);
    EXPECT_EQ (score.measureAt (0, 0, 0).findVoice (1)->elements.size(), 2u);
    const auto after = score;

    ASSERT_TRUE (stack.undo (score));
    // Compares the parts alone, so other members such as nextElementId are not held to their old
    // value.
    EXPECT_EQ (score.parts, before.parts); // also no voice left behind
    ASSERT_TRUE (stack.redo (score));
    EXPECT_EQ (score.parts, after.parts);
}

TEST (AIScoreProposal, VoiceAboveThreeRollsTheWholeProposalBack)
{
    auto score = vl::test::shapedScore ({ { vl::core::Instrument {}, 1 } }, 1);
    const auto before = score;
    AIScoreProposal proposal;
    proposal.ghostNotes = { ghost (0, 0, 0, { c4 }), ghost (0, 0, 0, { e4 }, {}, 4) };
    const auto command = proposal.toCommand (score);
    // Voice 4 passes the filter, so the command holds both notes; the first is placed before the
    // second throws, and the comparison of the parts shows that it is removed again.
    ASSERT_EQ (command->size(), 2u);
    vl::test::expectThrowWithText<std::out_of_range> ([&] { command->execute (score); }, "Voice index must be in [0, 3].");
    EXPECT_EQ (score.parts, before.parts);
}

TEST (AIScoreProposal, GhostNotesGoOnlyIntoFreeVoicesAndInsideTheBar)
{
    // Measure 0 in 4/4 with the user's quarter C5 at 1/4 in voice 1; measure 1 in 3/4.
    auto score = vl::test::shapedScore ({ { vl::core::Instrument {}, 1 } }, 2);
    score.parts[0].staves[0].measures[1].timeSignature = vl::core::TimeSignature { 3, 4 };
    vl::test::addChord (score, { 0, 0, 0, 1 }, { 1, 4 }, { "C5" });

    const auto note = [] (std::size_t m, Rational onset, std::uint8_t voice, Rational duration = { 1, 4 }) {
        auto g = ghost (0, 0, m, { c4 }, onset, voice);
        g.duration = duration;
        return g;
    };
    struct Case
    {
        GhostNote note;
        bool kept;
    };
    // Order matters, because a kept note blocks later ones. The half note in voice 2 covers 0 to
    // 1/2, so the quarter at 1/4 is dropped while the half note starting at exactly 1/2 stays. 3/4
    // + 1/2 = 5/4 runs past a 4/4 bar, but 1/2 + 1/4 = 3/4 just fills a 3/4 bar. Three of the nine
    // notes are kept and six are counted as unusable.
    const Case cases[] = {
        { note (0, {}, 1), false },           // clear of the user's note, but in the user's voice
        { note (1, {}, 1), false },           // that voice is the user's in measure 0, which the proposal fills too
        { note (0, {}, 2, { 1, 2 }), true },  // a free voice
        { note (0, { 1, 4 }, 2), false },     // overlaps the half note this proposal put there
        { note (0, { 1, 2 }, 2, { 1, 2 }), true },
        { note (0, { 3, 4 }, 3, { 1, 2 }), false }, // past the bar line of 4/4
        { note (1, { 1, 2 }, 0), true },      // last beat of 3/4
        { note (1, { 3, 4 }, 0), false },     // starts on the bar line of 3/4
        { note (1, {}, 0, {}), false },       // takes no time
    };
    AIScoreProposal proposal;
    std::size_t kept = 0;
    for (const auto& c : cases)
    {
        proposal.ghostNotes.push_back (c.note);
        kept += c.kept ? 1 : 0;
    }
    // The count and the command must agree on which notes fit, so both are held to the table.
    EXPECT_EQ (proposal.unusableGhostNoteCount (score), proposal.ghostNotes.size() - kept);

    const auto before = score;
    const auto command = proposal.toCommand (score);
    EXPECT_EQ (command->size(), kept);
    command->execute (score);
    for (const auto& c : cases)
    {
        // Counts elements with the note's onset and length in its voice; a missing voice counts as
        // 0. Subtracting the count in the old score leaves out whatever stood there before the
        // command.
        const auto count = [&c] (const vl::core::Score& s) {
            const auto* v = s.measureAt (0, 0, c.note.measureIndex).findVoice (c.note.voiceIndex);
            return v == nullptr ? 0 : std::count_if (v->elements.begin(), v->elements.end(), [&c] (const vl::core::NotationElement& e) {
                return e.onset == c.note.onset && vl::core::elementDuration (e) == c.note.duration;
            });
        };
        EXPECT_EQ (count (score) - count (before), c.kept ? 1 : 0)
            << "measure " << c.note.measureIndex << " voice " << int (c.note.voiceIndex) << " at " << c.note.onset.toString();
    }
    EXPECT_EQ (score.measureAt (0, 0, 0).findVoice (1)->elements, before.measureAt (0, 0, 0).findVoice (1)->elements);
}
