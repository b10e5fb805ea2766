#include "AssistantTestScores.h"
#include "support/ExpectThrow.h"

#include "vl/ai/AIScoreProposal.h"
#include "vl/core/CommandStack.h"

#include <gtest/gtest.h>

#include <set>
#include <variant>

using namespace vl::ai;
using vl::core::Pitch;
using vl::core::Rational;

namespace
{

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
    ASSERT_EQ (command->size(), 2u);
    vl::test::expectThrowWithText<std::out_of_range> ([&] { command->execute (score); }, "Voice index must be in [0, 3].");
    EXPECT_EQ (score.parts, before.parts);
}
