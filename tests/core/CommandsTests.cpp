/*
 * Runs the score-editing commands on small scores, directly or through a CommandStack, and checks
 * what execute changes, what undo brings back and what a failure leaves behind. A test usually
 * copies the score, runs a command and compares. It compares whole scores where nothing may
 * differ, and only the parts where the id counter is allowed to stay advanced. Elements built with
 * id 0 get their ids from the score's counter when the insert command runs. For compounds, a probe
 * that logs its calls and throws on request shows the order of execution and rollback.
 */
#include "vl/core/CommandStack.h"
#include "vl/core/ScoreFactories.h"

#include "support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <limits>

using namespace vl::core;
using vl::test::expectThrowWithText;

namespace
{
// Each part has two staves. The first measure carries the default 4/4 and the last one a final
// barline, and several tests rely on both.
Score twoPartScore (std::int32_t measures = 2)
{
    Score score;
    for (const char* id : { "P1", "P2" })
        score.parts.push_back (makePart (id, Instrument {}, { Clef {}, Clef { ClefType::Bass, 0 } }, measures,
                                         TimeSignature {}, KeySignature {}));
    return score;
}

Pitch p (const char* text) { return Pitch::parse (text); }

// Chord and notes all start with id 0, so an insert has to number them. An empty list gives a
// chord without notes, enough for tests that only care about the location.
NotationElement chordOf (std::vector<Pitch> pitches, Rational onset = {})
{
    Chord chord;
    for (auto pitch : pitches)
        chord.notes.push_back (Note { 0, pitch, false, false, 80 });
    return NotationElement { 0, onset, chord };
}

std::vector<Pitch> pitchesOf (const Score& score, ElementId id)
{
    // The id must belong to a chord in the score: the pointer from findElement is not checked, and
    // another kind of element makes std::get throw.
    std::vector<Pitch> out;
    for (const auto& note : std::get<Chord> (score.findElement (id)->data).notes)
        out.push_back (note.pitch);
    return out;
}

/** Records what happened to it, and throws from execute when told to. */
struct ProbeCommand : ICommand
{
    // A reference, so the log must outlive the command. That lets a test read it after a stack has
    // taken over the command or destroyed it.
    std::vector<std::string>& log;
    std::string label;
    bool failExecute = false;
    bool failUndo = false;

    ProbeCommand (std::vector<std::string>& l, std::string n, bool fe = false, bool fu = false)
        : log (l), label (std::move (n)), failExecute (fe), failUndo (fu) {}
    std::string name() const override { return label; }
    void execute (Score&) override
    {
        // Throws before logging, so a failed execute leaves no "do" entry.
        if (failExecute)
            throw std::runtime_error (label + " failed");
        log.push_back ("do " + label);
    }
    void undo (Score&) override
    {
        // Logs before throwing, so an undo that fails still shows that it was attempted.
        log.push_back ("undo " + label);
        if (failUndo)
            throw std::runtime_error ("undo " + label + " failed");
    }
};
} // namespace

TEST (Commands, AddMeasureReachesEveryStaffAndUndoRemovesIt)
{
    auto score = twoPartScore();
    const auto before = score;

    // Without an index the measure goes behind the last one: 2 measures become 3.
    AddMeasureCommand append;
    append.execute (score);
    for (const auto& part : score.parts)
        for (const auto& staff : part.staves)
        {
            ASSERT_EQ (staff.measures.size(), 3u);
            EXPECT_EQ (staff.measures[2].measureNumber, 3);
            EXPECT_FALSE (staff.measures[2].timeSignature.has_value());
            EXPECT_EQ (staff.measures[2].voices.size(), 1u);
        }
    append.undo (score);
    EXPECT_EQ (score, before);

    AddMeasureCommand atFront (0);
    atFront.execute (score);
    // The old first measure now sits at index 1. It keeps its time signature and is renumbered
    // from 1 to 2.
    EXPECT_TRUE (score.parts[1].staves[1].measures[1].timeSignature.has_value());
    EXPECT_EQ (score.parts[1].staves[1].measures[1].measureNumber, 2);
    atFront.undo (score);
    EXPECT_EQ (score, before);

    // An index equal to the measure count is still valid and appends. With 3 measures afterwards,
    // 3 would be accepted too, and 4 is the first index refused.
    AddMeasureCommand atEnd (2);
    EXPECT_NO_THROW (atEnd.execute (score));
    EXPECT_EQ (score.measureCount(), 3u);
    expectThrowWithText<std::out_of_range> ([&] { AddMeasureCommand (4).execute (score); },
                                            "Measure insert index out of range.");
    Score empty;
    expectThrowWithText<std::runtime_error> ([&] { AddMeasureCommand().execute (empty); },
                                             "Cannot add measure to a score with no parts.");
}

TEST (Commands, InsertGivesFreshIdsOnceAndRedoReusesThem)
{
    auto score = twoPartScore();
    // The location reads part, staff, measure, voice.
    InsertElementCommand insert ({ 0, 0, 0, 0 }, chordOf ({ p ("C4"), p ("E4") }));
    insert.execute (score);
    const auto& chord = std::get<Chord> (score.findElement (1)->data);
    EXPECT_EQ (chord.notes[0].id, 2u);
    EXPECT_EQ (chord.notes[1].id, 3u);

    insert.undo (score);
    EXPECT_EQ (score.findElement (1), nullptr);
    // Redo must use ids 1 to 3 again, since later commands on the stack may refer to them. Drawing
    // new ones would leave element 1 missing and push the counter to 7.
    insert.execute (score);
    EXPECT_NE (score.findElement (1), nullptr);
    EXPECT_EQ (score.nextElementId, 4u);
}

TEST (Commands, InsertKeepsTheCounterAboveEveryIdWithoutReusingRemovedOnes)
{
    auto score = twoPartScore();
    CommandStack stack;
    stack.execute (score, std::make_unique<InsertElementCommand> (ElementLocation { 0, 0, 0, 0 }, chordOf ({ p ("C4") })));
    stack.execute (score, std::make_unique<InsertElementCommand> (ElementLocation { 0, 0, 1, 0 }, chordOf ({ p ("D4") })));
    ASSERT_EQ (score.nextElementId, 5u); // chords 1 and 3, notes 2 and 4
    // Removing chord 3 frees neither its id nor that of its note 4, because undo has to bring both
    // back.
    stack.execute (score, std::make_unique<RemoveElementCommand> (3));
    // An element that brings its own id raises the counter past it.
    stack.execute (score, std::make_unique<InsertElementCommand> (ElementLocation { 0, 0, 1, 0 },
                                                                  NotationElement { 2000, {}, Rest {} }));
    EXPECT_EQ (score.nextElementId, 2001u);
    stack.execute (score, std::make_unique<InsertElementCommand> (ElementLocation { 0, 1, 0, 0 },
                                                                  NotationElement { 0, {}, Rest {} }));
    // The element came in with id 0 and takes 2001, the next number after the one brought along.
    EXPECT_EQ (score.findElement (2001)->onset, Rational (0));
    stack.undo (score);
    stack.undo (score);
    stack.undo (score); // the removed chord comes back with its ids, still unique
    EXPECT_NE (score.findElement (3), nullptr);
    // Recomputing looks at the ids in the score: with 2000 and 2001 undone the highest is 4, which
    // gives 5.
    EXPECT_EQ (score.recomputeNextElementId(), 5u);
}

TEST (Commands, InsertUndoRemovesTheVoiceItCreated)
{
    auto score = twoPartScore();
    const auto before = score;
    InsertElementCommand insert ({ 1, 1, 1, 2 }, chordOf ({ p ("G3") }));
    insert.execute (score);
    ASSERT_NE (score.measureAt (1, 1, 1).findVoice (2), nullptr);
    insert.undo (score);
    EXPECT_EQ (score.measureAt (1, 1, 1).findVoice (2), nullptr);
    // Only the parts are compared: undo takes the voice and the chord away, while the id counter
    // may stay where the insert left it.
    EXPECT_EQ (score.parts, before.parts);

    // A voice that was there before stays, even when emptied.
    InsertElementCommand intoVoice0 ({ 0, 0, 0, 0 }, chordOf ({ p ("G3") }));
    intoVoice0.execute (score);
    intoVoice0.undo (score);
    EXPECT_NE (score.measureAt (0, 0, 0).findVoice (0), nullptr);

    expectThrowWithText<std::out_of_range> (
        [&] { InsertElementCommand ({ 0, 0, 0, 4 }, chordOf ({})).execute (score); }, "Voice index must be in [0, 3].");
    expectThrowWithText<std::out_of_range> (
        [&] { InsertElementCommand ({ 0, 0, 9, 0 }, chordOf ({})).execute (score); }, "Measure index out of range.");
}

TEST (Commands, RemoveAndUndoPutTheElementBackBehindEqualOnsets)
{
    auto score = twoPartScore();
    auto& voice = score.measureAt (0, 0, 0).voice (0);
    voice.addElement (NotationElement { 5, Rational (1, 4), Chord {} });
    voice.addElement (NotationElement { 6, Rational (1, 4), Rest {} });
    // Elements put straight into a voice bring their own ids past the counter, so it has to be
    // brought up to date.
    score.recomputeNextElementId();

    RemoveElementCommand remove (5);
    remove.execute (score);
    EXPECT_EQ (score.findElement (5), nullptr);
    remove.undo (score);
    const auto& elements = score.measureAt (0, 0, 0).voice (0).elements;
    ASSERT_EQ (elements.size(), 2u);
    // Undo adds the element behind those with the same onset, so 5, which stood before 6, comes
    // back after it.
    EXPECT_EQ (elements[0].id, 6u);
    EXPECT_EQ (elements[1].id, 5u);

    expectThrowWithText<std::out_of_range> ([&] { RemoveElementCommand (77).execute (score); },
                                            "ElementId not found in score.");
}

TEST (Commands, RemoveInAVoiceAboveThreeUndoesAndRedoes)
{
    // A score file may hold any voice index; the element there must come back on undo.
    auto score = twoPartScore();
    auto& measure = score.measureAt (0, 1, 0);
    // Built by hand because the insert command accepts only voices 0 to 3.
    Voice high;
    high.voiceIndex = 7;
    high.elements.push_back (NotationElement { 5, Rational (1, 4), Rest { Rational (1, 4), false, std::nullopt } });
    measure.voices.push_back (high);
    score.recomputeNextElementId();
    const auto before = score;

    CommandStack stack;
    stack.execute (score, std::make_unique<RemoveElementCommand> (5));
    EXPECT_EQ (score.findElement (5), nullptr);
    ASSERT_TRUE (stack.undo (score));
    EXPECT_EQ (score.parts, before.parts);
    EXPECT_EQ (score.locateElement (5), (ElementLocation { 0, 1, 0, 7 }));
    ASSERT_TRUE (stack.redo (score));
    EXPECT_EQ (score.findElement (5), nullptr);
    ASSERT_TRUE (stack.undo (score));
    EXPECT_EQ (score.parts, before.parts);

    // Undo makes the voice again, in index order, if something took it away meanwhile.
    RemoveElementCommand remove (5);
    remove.execute (score);
    // Voice 7 is taken away and voice 9 added, leaving 0 and 9. Undo must create 7 between them
    // and not simply append it.
    std::erase_if (score.measureAt (0, 1, 0).voices, [] (const Voice& v) { return v.voiceIndex == 7; });
    score.measureAt (0, 1, 0).voices.push_back (Voice { 9, {} });
    remove.undo (score);
    const auto& voices = score.measureAt (0, 1, 0).voices;
    ASSERT_EQ (voices.size(), 3u);
    EXPECT_EQ (voices[1].voiceIndex, 7);
    EXPECT_EQ (voices[2].voiceIndex, 9);
    EXPECT_NE (score.findElement (5), nullptr);
}

TEST (Commands, AnInsertFailingForWantOfIdsLeavesNoVoiceBehind)
{
    auto score = twoPartScore();
    const auto before = score;
    // With 0 the chord itself gets no id. With the largest value the chord takes the last one and
    // the first note fails, so the command breaks off half way through its numbering.
    for (const auto next : { ElementId (0), std::numeric_limits<ElementId>::max() })
    {
        SCOPED_TRACE (next);
        score.nextElementId = next; // none left, or one left for the chord but none for its notes
        CommandStack stack;
        EXPECT_THROW (stack.execute (score, std::make_unique<InsertElementCommand> (
                                                ElementLocation { 0, 0, 0, 2 }, chordOf ({ p ("C4"), p ("E4") }))),
                      std::runtime_error);
        EXPECT_EQ (score.parts, before.parts);
        EXPECT_EQ (score.measureAt (0, 0, 0).findVoice (2), nullptr);
        // A command that throws is not kept by the stack, so there is nothing to undo.
        EXPECT_FALSE (stack.undo (score));
    }
}

TEST (Commands, SetMeasureSignaturesChangesOnlyWhatIsGivenAndUndoRestoresAbsence)
{
    auto score = twoPartScore();
    // std::nullopt means "leave as it is": the measure gets a key but no time signature, and its
    // final barline stays.
    SetMeasureSignatureCommand setKey (0, 1, 1, std::nullopt, KeySignature { -3, "minor" });
    setKey.execute (score);
    const auto& m = score.measureAt (0, 1, 1);
    EXPECT_EQ (*m.keySignature, (KeySignature { -3, "minor" }));
    EXPECT_FALSE (m.timeSignature.has_value());
    EXPECT_EQ (m.endBarline, BarlineType::Final);
    setKey.undo (score);
    // Undo must bring back the absence of a key. A default KeySignature in its place would count
    // as a change of key in this measure.
    EXPECT_FALSE (score.measureAt (0, 1, 1).keySignature.has_value());

    SetMeasureSignatureCommand setAll (0, 0, 0, TimeSignature { 3, 4 }, std::nullopt, BarlineType::Double);
    setAll.execute (score);
    EXPECT_EQ (score.measureAt (0, 0, 0).endBarline, BarlineType::Double);
    setAll.undo (score);
    // Here the measure had a value of its own before, so undo restores 4/4 and does not clear it.
    EXPECT_EQ (*score.measureAt (0, 0, 0).timeSignature, (TimeSignature { 4, 4 }));
    EXPECT_EQ (score.measureAt (0, 0, 0).endBarline, BarlineType::Normal);
}

TEST (Commands, TransposeRespellsChordsAndSymbolsAndUndoRestoresSpelling)
{
    auto score = twoPartScore();
    auto& voice = score.measureAt (0, 0, 0).voice (0);
    voice.addElement (NotationElement { 1, {}, Chord { p ("C4"), Rational (1, 4), 80 } });
    std::get<Chord> (voice.elements[0].data).notes.push_back (Note { 2, p ("E4"), false, false, 80 });
    voice.addElement (NotationElement { 3, {}, ChordSymbol { "B", p ("B3") } });
    voice.addElement (NotationElement { 4, {}, Rest {} });
    voice.addElement (NotationElement { 5, {}, Chord { p ("Fb4"), Rational (1, 4), 80 } });
    const auto before = score;

    // The rest, id 4, is a valid target that has nothing to transpose; it must not make the
    // command fail.
    TransposeElementsCommand up ({ 1, 3, 4, 5 }, 1, false);
    up.execute (score);
    EXPECT_EQ (pitchesOf (score, 1), (std::vector { p ("C#4"), p ("F4") }));
    // B3 up a semitone crosses into the next octave, since octave numbers change at C.
    EXPECT_EQ (std::get<ChordSymbol> (score.findElement (3)->data).root, p ("C4"));
    EXPECT_EQ (pitchesOf (score, 5), (std::vector { p ("F4") }));
    up.undo (score);
    // Undo cannot simply step back down: F4 less a semitone is key 64, which is both E4 and Fb4,
    // and only a remembered pitch brings Fb4 back.
    EXPECT_EQ (score, before);

    expectThrowWithText<std::out_of_range> ([&] { TransposeElementsCommand ({ 1, 99 }, 1, false).execute (score); },
                                            "ElementId not found for transposition.");
}

TEST (Commands, TransposeThatFailsPartWayChangesNothing)
{
    auto score = twoPartScore();
    auto& voice = score.measureAt (0, 0, 0).voice (0);
    voice.addElement (NotationElement { 1, {}, Chord { p ("C4"), Rational (1, 4), 80 } });
    voice.addElement (NotationElement { 2, {}, Chord { p ("C4"), Rational (1, 4), 80 } });
    // The second note of this chord leaves the MIDI range; its first note must not be changed either.
    std::get<Chord> (voice.elements[1].data).notes.push_back (Note { 3, p ("G9"), false, false, 80 });
    const auto before = score;

    CommandStack stack;
    // G9 is MIDI key 127, so a semitone up gives 128 and fails. Element 1 and the first note of
    // element 2 could be transposed and come earlier, so they show whether anything was changed
    // before the failure.
    EXPECT_THROW (stack.execute (score, std::make_unique<TransposeElementsCommand> (std::vector<ElementId> { 1, 2 }, 1, false)),
                  std::out_of_range);
    EXPECT_EQ (score, before);
    EXPECT_EQ (stack.undoDepth(), 0u);

    // The same rule for a missing id: element 1 exists and comes first, yet it must stay at C4.
    EXPECT_THROW (stack.execute (score, std::make_unique<TransposeElementsCommand> (std::vector<ElementId> { 1, 404 }, 1, false)),
                  std::out_of_range);
    EXPECT_EQ (score, before);
}

TEST (Commands, TransposeWithARepeatedIdUndoesToTheOriginalPitch)
{
    auto score = twoPartScore();
    score.measureAt (0, 0, 0).voice (0).addElement (NotationElement { 1, {}, Chord { p ("C4"), Rational (1, 4), 80 } });
    const auto before = score;

    // The id counts as often as it is listed: C4 goes to D4 and then to E4.
    TransposeElementsCommand twice ({ 1, 1 }, 2, false);
    twice.execute (score);
    EXPECT_EQ (pitchesOf (score, 1), (std::vector { p ("E4") }));
    // If the second pass had saved D4 and undo restored it last, the chord would end on D4. The
    // original C4 must win.
    twice.undo (score);
    EXPECT_EQ (score, before);
    // Redo starts from the restored C4 and must reach E4 again, whatever the first run remembered.
    twice.execute (score);
    EXPECT_EQ (pitchesOf (score, 1), (std::vector { p ("E4") }));
}

TEST (Commands, CompoundRollsBackEarlierChildrenWhenOneFails)
{
    Score score;
    std::vector<std::string> log;
    CompoundCommand compound ("Paste");
    // A fails when undone and C when executed, so the rollback itself meets an error on its way.
    compound.add (std::make_unique<ProbeCommand> (log, "A", false, true));
    compound.add (std::make_unique<ProbeCommand> (log, "B"));
    compound.add (std::make_unique<ProbeCommand> (log, "C", true));
    EXPECT_EQ (compound.size(), 3u);

    CommandStack stack;
    auto owned = std::make_unique<CompoundCommand> (std::move (compound));
    expectThrowWithText<std::runtime_error> ([&] { stack.execute (score, std::move (owned)); }, "C failed");
    // C never took effect and is not undone. B and A are undone in reverse order, and the error
    // that comes out is C's, not the one from undoing A.
    EXPECT_EQ (log, (std::vector<std::string> { "do A", "do B", "undo B", "undo A" }));
    EXPECT_EQ (stack.undoDepth(), 0u);

    expectThrowWithText<std::invalid_argument> ([] { CompoundCommand ("x").add (nullptr); },
                                                "Cannot add null command to CompoundCommand.");
    EXPECT_TRUE (CompoundCommand ("empty").empty());
}

TEST (Commands, CompoundUndoRunsChildrenBackwards)
{
    Score score;
    std::vector<std::string> log;
    CompoundCommand compound ("Chord");
    compound.add (std::make_unique<ProbeCommand> (log, "A"));
    compound.add (std::make_unique<ProbeCommand> (log, "B"));
    compound.execute (score);
    compound.undo (score);
    // Last in, first out: a later child may build on what an earlier one did to the score.
    EXPECT_EQ (log, (std::vector<std::string> { "do A", "do B", "undo B", "undo A" }));
    EXPECT_EQ (compound.name(), "Chord");
}

TEST (Commands, NamesAreFixed)
{
    // The names are asked for without executing anything, so empty locations, elements and id
    // lists will do here.
    EXPECT_EQ (AddMeasureCommand().name(), "Add Measure");
    EXPECT_EQ (InsertElementCommand ({}, {}).name(), "Insert Notation Element");
    EXPECT_EQ (RemoveElementCommand (1).name(), "Remove Notation Element");
    EXPECT_EQ (SetMeasureSignatureCommand (0, 0, 0, {}, {}).name(), "Set Measure Signatures");
    EXPECT_EQ (TransposeElementsCommand ({}, 0, false).name(), "Transpose Elements");
}
