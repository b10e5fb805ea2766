/*
 * Runs the editing operations of ScoreDocument on small scores and compares the score, caret,
 * selection, clipboard and undo depth with expected values. Positions are a zero-based measure
 * index plus an onset in fractions of a whole note, so Rational (3, 4) is beat 4 of a 4/4 bar.
 * Tests that need a special state, such as a shortened staff or a used-up id counter, write
 * straight into doc->score; this adds nothing to the undo depth. After undo the tests compare
 * score.parts, because the element id counter is not rewound, while redo and refused operations
 * are compared on the whole score.
 */
#include "vl/ui/ScoreDocument.h"

#include "vl/core/ScoreFactories.h"

#include "support/ExpectThrow.h"
#include "support/ModelPrinters.h"

#include <gtest/gtest.h>

#include <functional>

using namespace vl::core;
using vl::ui::ClipboardItem;
using vl::ui::ScoreDocument;

namespace
{
// Assigns the generated score without a command, so the undo depth starts at 0, and marks that
// state clean, so tabTitle() has no star until a test edits. The tests depend on the layout behind
// each ensemble number: 0 has two staves in part 0, 1 has Violoncello as part 3, and 3 has three
// parts beginning with Flute.
std::unique_ptr<ScoreDocument> documentWith (std::uint8_t ensemble, std::int32_t measures = 4,
                                             TimeSignature time = { 4, 4 })
{
    auto doc = std::make_unique<ScoreDocument>();
    vl::ui::NewScoreSpec spec;
    spec.ensemble = ensemble;
    spec.measureCount = measures;
    spec.timeSignature = time;
    doc->score = createScoreFromSpec (spec);
    doc->commands.markClean();
    return doc;
}

// Returns a reference into the document's own score, or to a shared empty list when the voice does
// not exist, so a missing voice and an empty one look the same to a test. Take the reference anew
// after an edit or undo, since either may change or free the vector behind it.
const std::vector<NotationElement>& elementsAt (const ScoreDocument& doc, std::size_t part, std::size_t staff,
                                                std::size_t measure, std::uint8_t voice = 0)
{
    static const std::vector<NotationElement> none;
    const auto* v = doc.score.measureAt (part, staff, measure).findVoice (voice);
    return v != nullptr ? v->elements : none;
}

// Sets only the measure and onset. Part and voice stay as they were, so tests set caretPart or
// caretVoice separately, and nothing checks that the position exists.
void caretAt (ScoreDocument& doc, std::size_t measure, Rational onset)
{
    doc.caretMeasure = measure;
    doc.caretOnset = onset;
}

// Reads the first note only. A rest or other non-chord element makes std::get throw, so a wrong
// element type fails the test instead of giving a number.
int midiOf (const NotationElement& e) { return std::get<Chord> (e.data).notes.at (0).pitch.toMidi(); }
} // namespace

// Nine quarters in a two-bar 4/4 score: notes 1 to 4 fill bar 1 and 5 to 8 fill bar 2. The ninth
// lands at onset 0 of the new bar 3 and leaves the caret at 1/4.
TEST (ScoreDocument, TypingAMelodyPastTheEndAppendsBarsOneUndoStepPerNote)
{
    auto doc = documentWith (0, 2);
    const auto empty = doc->score;
    for (int i = 0; i < 9; ++i)
        EXPECT_NE (doc->enterNote (static_cast<std::int8_t> (i % 7), 4, 0), 0u);

    EXPECT_EQ (doc->score.measureCount(), 3u); // the 8th note filled bar 2 and appended bar 3
    // The appended bar must reach the second staff too, although the notes went into the first;
    // otherwise the staves would end up with unequal lengths.
    EXPECT_EQ (doc->score.parts[0].staves[1].measures.size(), 3u);
    EXPECT_EQ (elementsAt (*doc, 0, 0, 0).size(), 4u);
    EXPECT_EQ (elementsAt (*doc, 0, 0, 2).size(), 1u);
    EXPECT_EQ (doc->caretMeasure, 2u);
    EXPECT_EQ (doc->caretOnset, Rational (1, 4));
    // Nine notes give nine steps although a bar was also added, so the append shares the step of
    // the eighth note.
    EXPECT_EQ (doc->commands.undoDepth(), 9u);
    EXPECT_EQ (doc->tabTitle(), "Untitled Score *");

    const auto typed = doc->score;
    while (doc->undo()) {}
    EXPECT_EQ (doc->score.parts, empty.parts); // the id counter stays up: ids are not handed out twice
    EXPECT_EQ (doc->tabTitle(), "Untitled Score");
    while (doc->redo()) {}
    // Redo must restore the same element ids as well as the same notes, so the whole score is
    // compared here.
    EXPECT_EQ (doc->score, typed);
}

// A quarter at 3/4 ends exactly at 1, the bar's length, and that alone triggers the append; the
// bar does not wait for the next note. One undo must then remove both the note and the bar.
TEST (ScoreDocument, ANoteReachingTheEndOfTheLastBarAddsABarInTheSameStep)
{
    auto doc = documentWith (0, 2);
    caretAt (*doc, 1, Rational (3, 4));
    doc->enterNote (0, 5, 0);
    EXPECT_EQ (doc->score.measureCount(), 3u);
    // measureNumber counts from 1, so the measure at index 2 carries 3.
    EXPECT_EQ (doc->score.parts[0].staves[0].measures[2].measureNumber, 3);
    doc->undo();
    EXPECT_EQ (doc->score.measureCount(), 2u);
    EXPECT_TRUE (elementsAt (*doc, 0, 0, 1).empty());

    // A half note at beat 4 of a middle bar stays whole in that bar; the caret goes to the next downbeat.
    caretAt (*doc, 0, Rational (3, 4));
    // Code 5 selects a half note. From 3/4 it would end at 5/4, a quarter beyond the bar, but the
    // caret goes to onset 0 of the next bar and not to 1/4.
    doc->setInputDuration (5);
    doc->enterNote (4, 4, 1);
    EXPECT_EQ (doc->score.measureCount(), 2u);
    ASSERT_EQ (elementsAt (*doc, 0, 0, 0).size(), 1u);
    EXPECT_EQ (elementDuration (elementsAt (*doc, 0, 0, 0)[0]), Rational (1, 2));
    EXPECT_EQ (doc->caretMeasure, 1u);
    EXPECT_EQ (doc->caretOnset, Rational (0));
}

TEST (ScoreDocument, CaretMovesAcrossBarLinesAndStopsAtTheEnds)
{
    // Each step moves by the current input duration: code 4 is a quarter, 5 a half and 6 a whole
    // note. steps may be negative to move backwards.
    struct Case { TimeSignature time; std::size_t measure; Rational onset; int inputCode; int steps;
                  std::size_t expectedMeasure; Rational expectedOnset; };
    // Nine quarters from the start are two 4/4 bars plus 1/4, hence measure 2, onset 1/4. In 3/4,
    // three quarters back from measure 1, onset 1/4, pass onset 0, then 1/2 and 1/4 of measure 0.
    // At the end of the score the caret rests where the input duration still fits, so a whole note
    // pulls it from 3/4 back to 0.
    const std::vector<Case> cases {
        { { 4, 4 }, 3, Rational (3, 4), 4, 1, 3, Rational (3, 4) }, // forwards at the end stays on beat 4
        { { 4, 4 }, 3, Rational (3, 4), 6, 1, 3, Rational (0) },    // a whole note stays at onset 0
        { { 4, 4 }, 0, Rational (3, 4), 4, 1, 1, Rational (0) },
        { { 4, 4 }, 0, Rational (0), 4, -1, 0, Rational (0) },       // backwards at the start stays
        { { 3, 4 }, 2, Rational (0), 5, -1, 1, Rational (1, 4) },
        { { 3, 4 }, 1, Rational (1, 4), 4, -3, 0, Rational (1, 4) },
        { { 4, 4 }, 0, Rational (0), 4, 9, 2, Rational (1, 4) },
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE (i);
        const auto& c = cases[i];
        auto doc = documentWith (0, 4, c.time);
        caretAt (*doc, c.measure, c.onset);
        doc->setInputDuration (c.inputCode);
        doc->moveCaret (c.steps);
        EXPECT_EQ (doc->caretMeasure, c.expectedMeasure);
        EXPECT_EQ (doc->caretOnset, c.expectedOnset);
    }
}

// Offsets are measured from the earliest copied element. The notes stand at 1/4 of measures 1 and
// 3, two whole notes apart, so a paste at measure 4, onset 1/2 puts the second into measure 6,
// which a six-bar score does not have yet.
TEST (ScoreDocument, CopyAndPasteKeepOffsetsAcrossBarLinesWithFreshIds)
{
    auto doc = documentWith (1, 6);
    caretAt (*doc, 1, Rational (1, 4));
    const auto a = doc->enterNote (0, 4, 0);
    caretAt (*doc, 3, Rational (1, 4));
    const auto b = doc->enterNote (2, 4, 0);

    std::vector<ClipboardItem> clipboard;
    // The later note is selected first on purpose: the clipboard must come out in time order, not
    // selection order.
    doc->selection = { b, a };
    doc->copySelection (clipboard);
    ASSERT_EQ (clipboard.size(), 2u);
    EXPECT_EQ (clipboard[0].offset, Rational (0));
    EXPECT_EQ (clipboard[1].offset, Rational (2));
    // Clipboard elements and their notes carry id 0. Real ids are assigned on paste, so one
    // clipboard can be pasted repeatedly or into another score without clashes.
    EXPECT_EQ (clipboard[0].element.id, 0u);
    EXPECT_EQ (std::get<Chord> (clipboard[0].element.data).notes[0].id, 0u);

    doc->caretPart = 2;
    caretAt (*doc, 4, Rational (1, 2));
    const auto depth = doc->commands.undoDepth();
    doc->pasteAtCaret (clipboard);
    EXPECT_EQ (doc->commands.undoDepth(), depth + 1);
    EXPECT_EQ (doc->score.measureCount(), 7u); // bar 7 was appended in the same step
    ASSERT_EQ (elementsAt (*doc, 2, 0, 4).size(), 1u);
    ASSERT_EQ (elementsAt (*doc, 2, 0, 6).size(), 1u);
    // This reference points into the score and is valid only until the undo below.
    const auto& first = elementsAt (*doc, 2, 0, 4)[0];
    EXPECT_EQ (first.onset, Rational (1, 2));
    EXPECT_EQ (midiOf (first), 60);
    EXPECT_EQ (midiOf (elementsAt (*doc, 2, 0, 6)[0]), 64);
    EXPECT_NE (first.id, a);
    EXPECT_NE (first.id, b);
    EXPECT_EQ (doc->score.locateElement (first.id)->partIndex, 2u);

    doc->undo();
    EXPECT_EQ (doc->score.measureCount(), 6u);
    EXPECT_TRUE (elementsAt (*doc, 2, 0, 4).empty());

    // Copying an empty selection empties the clipboard instead of keeping the earlier contents.
    doc->selection.clear();
    doc->copySelection (clipboard);
    EXPECT_TRUE (clipboard.empty());
}

// The clipboard stores distances in whole notes, not bar counts, so the target's metre decides the
// bar. Two 3/4 bars take 3/2 of the offset 2, which leaves 1/2 in measure 2; the two-bar waltz
// therefore grows by one bar within the single paste step.
TEST (ScoreDocument, PasteIntoAnotherMetreCutsTheSameOffsetsIntoItsBars)
{
    auto doc = documentWith (0, 4);
    caretAt (*doc, 1, Rational (0));
    const auto a = doc->enterNote (0, 4, 0);
    caretAt (*doc, 3, Rational (0));
    const auto b = doc->enterNote (1, 4, 0);
    std::vector<ClipboardItem> clipboard;
    doc->selection = { a, b };
    doc->copySelection (clipboard);

    auto waltz = documentWith (0, 2, { 3, 4 });
    waltz->pasteAtCaret (clipboard); // offset 2 wholes = 8 beats = bar 3, beat 3 in 3/4
    EXPECT_EQ (waltz->score.measureCount(), 3u);
    ASSERT_EQ (elementsAt (*waltz, 0, 0, 2).size(), 1u);
    EXPECT_EQ (elementsAt (*waltz, 0, 0, 2)[0].onset, Rational (1, 2));
    EXPECT_EQ (waltz->commands.undoDepth(), 1u);
}

TEST (ScoreDocument, CopyOfFarApartBarsInOddMetresDoesNotOverflow)
{
    // Bar lengths 1/p for many primes p: a sum from bar 0 would leave the 64-bit range.
    auto doc = documentWith (2, 40);
    // The product of the primes up to 47 is about 6.1e17 and still fits in 64 bits, but multiplied
    // by 53 it exceeds the signed range. A common denominator for bar lengths summed from bar 0
    // therefore overflows well before the last prime.
    const int primes[] = { 2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59, 61, 67, 71, 73, 79, 83, 89 };
    std::size_t m = 0;
    for (int prime : primes)
        doc->score.parts[0].staves[0].measures[m++].timeSignature = TimeSignature { 1, static_cast<std::uint8_t> (prime) };
    // A time signature holds until the next one, so without this the bars up to the notes would
    // keep the length 1/89. From here on they are one whole note long, and the distance is two
    // bars plus 1/4, which is 9/4.
    doc->score.parts[0].staves[0].measures[30].timeSignature = TimeSignature { 4, 4 };
    caretAt (*doc, 32, Rational (0));
    const auto a = doc->enterNote (0, 4, 0);
    caretAt (*doc, 34, Rational (1, 4));
    const auto b = doc->enterNote (0, 4, 0);

    std::vector<ClipboardItem> clipboard;
    doc->selection = { a, b };
    // The copy may add up only the bars between the selected elements; those before the first one
    // cancel out and must not enter the sum.
    ASSERT_NO_THROW (doc->copySelection (clipboard));
    ASSERT_EQ (clipboard.size(), 2u);
    EXPECT_EQ (clipboard[1].offset, Rational (9, 4));
}

// Single entries at a caret beyond the staff return id 0 quietly, whereas the paste throws a
// message meant for the user.
TEST (ScoreDocument, EntryIntoAShorterStaffDoesNothingAndAPasteBeyondItSaysWhy)
{
    auto doc = documentWith (1, 4);
    doc->score.parts[3].staves[0].measures.resize (2); // as a file with unequal parts may bring
    doc->caretPart = 3;
    caretAt (*doc, 3, Rational (0));
    const auto before = doc->score;
    EXPECT_EQ (doc->enterNote (0, 3, 0), 0u);
    EXPECT_EQ (doc->enterRest(), 0u);
    EXPECT_EQ (doc->insertDynamic (DynamicLevel::f), 0u);

    std::vector<ClipboardItem> clipboard { { Rational (0), NotationElement { 0, {}, Rest {} } } };
    caretAt (*doc, 1, Rational (0));
    // The first item would fit into bar 2 of the short staff and only this one goes too far. The
    // whole paste must be refused, with no half of it left behind.
    clipboard.push_back ({ Rational (2), NotationElement { 0, {}, Rest {} } }); // two bars on: bar 4
    vl::test::expectThrowWithText<std::runtime_error> (
        [&] { doc->pasteAtCaret (clipboard); },
        "Nothing was pasted: the paste reaches bar 4, but Violoncello has only 2 bars, and bars cannot be added "
        "while the staves of this score have unequal lengths.");
    // The whole score is compared, so a refused operation may not even use up an element id.
    EXPECT_EQ (doc->score, before);
    EXPECT_EQ (doc->commands.undoDepth(), 0u);
}

// Time signature, key signature and barline apply to the measure in every part, so they are
// refused even when the caret stands in a long part. Entry and paste depend on the caret's own
// part.
TEST (ScoreDocument, OnUnequalPartsNoOperationTouchesAStaffWithoutTheCaretMeasureAndTheRefusedOnesSayWhy)
{
    // Part 3 has two bars, the others four; the caret stands in bar 4 (index 3).
    struct Case
    {
        const char* name;
        std::size_t caretPart;
        std::function<void (ScoreDocument&)> operation;
        // Whether the score must differ afterwards, which also decides if exactly one undo step is
        // expected. With changes false and no refusal, the operation must do nothing without
        // throwing.
        bool changes;
        const char* refusal = nullptr; // what the user is told, when the operation is refused
    };
    const char* const shortStaff = "Bar 4 cannot be changed: Violoncello has only 2 bars (the staves of this score "
                                   "have unequal lengths).";
    // From the caret at 3/4 of bar 4, offset 1 lands at 3/4 of bar 5, one bar past the end of the
    // four-bar staves. The lambdas below capture this list by reference, so it has to outlive the
    // table.
    const std::vector<ClipboardItem> clipboard { { Rational (0), NotationElement { 0, {}, Rest {} } },
                                                 { Rational (1), NotationElement { 0, {}, Rest {} } } };
    const Case cases[] = {
        { "measure attributes", 0,
          [] (ScoreDocument& d) { d.applyMeasureAttributes (TimeSignature { 3, 4 }, KeySignature { 1, "major" }, BarlineType {}); },
          false, shortStaff },
        { "time signature", 0, [] (ScoreDocument& d) { d.applyMeasureAttributes (TimeSignature { 3, 4 }, std::nullopt, std::nullopt); },
          false, shortStaff },
        { "key signature", 3, [] (ScoreDocument& d) { d.applyMeasureAttributes (std::nullopt, KeySignature { -1, "major" }, std::nullopt); },
          false, shortStaff },
        { "barline", 0, [] (ScoreDocument& d) { d.applyMeasureAttributes (std::nullopt, std::nullopt, BarlineType::Final); },
          false, shortStaff },
        { "paste past the end", 0, [&] (ScoreDocument& d) { d.pasteAtCaret (clipboard); }, true },
        { "paste into the short part", 3, [&] (ScoreDocument& d) { d.pasteAtCaret (clipboard); }, false,
          "Nothing was pasted: the paste reaches bar 4, but Violoncello has only 2 bars, and bars cannot be added "
          "while the staves of this score have unequal lengths." },
        { "dynamic in the short part", 3, [] (ScoreDocument& d) { d.insertDynamic (DynamicLevel::mf); }, false },
        { "dynamic", 0, [] (ScoreDocument& d) { d.insertDynamic (DynamicLevel::mf); }, true },
        { "note in the short part", 3, [] (ScoreDocument& d) { d.enterNote (0, 4, 0); }, false },
        { "add bar", 0, [] (ScoreDocument& d) { d.addMeasure(); }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto doc = documentWith (1, 4);
        doc->score.parts[3].staves[0].measures.resize (2);
        doc->caretPart = c.caretPart;
        caretAt (*doc, 3, Rational (3, 4));
        const auto before = doc->score;
        if (c.refusal != nullptr)
            vl::test::expectThrowWithText<std::runtime_error> ([&] { c.operation (*doc); }, c.refusal);
        else
            EXPECT_NO_THROW (c.operation (*doc));
        EXPECT_EQ (doc->score != before, c.changes);
        EXPECT_EQ (doc->commands.undoDepth(), c.changes ? 1u : 0u);
        // Checked for accepted operations too: even adding a bar must leave the short staff
        // exactly as it was.
        EXPECT_EQ (doc->score.parts[3].staves[0].measures, before.parts[3].staves[0].measures);
        if (c.changes)
        {
            EXPECT_TRUE (doc->undo());
            EXPECT_EQ (doc->score.parts, before.parts);
        }
    }
}

// A selection may hold ids that a step has just removed, so both calls clear it before or
// regardless of finding a step; the return value says only whether a step was taken.
TEST (ScoreDocument, UndoAndRedoWithNothingToDoStillClearTheSelection)
{
    auto doc = documentWith (0, 2);
    const auto id = doc->enterNote (0, 4, 0);
    // Replacing the stack drops the history but keeps the note, which leaves a valid id to select
    // while there is nothing to undo or redo.
    doc->commands = {};
    ASSERT_EQ (doc->commands.undoDepth(), 0u);
    const auto score = doc->score;
    // The two member functions share one signature, so pointers to them let a single loop body
    // check both.
    for (const auto& [name, step] : { std::pair { "undo", &ScoreDocument::undo }, std::pair { "redo", &ScoreDocument::redo } })
    {
        SCOPED_TRACE (name);
        doc->selection = { id };
        EXPECT_FALSE (((*doc).*step)());
        EXPECT_TRUE (doc->selection.empty());
        EXPECT_EQ (doc->score, score);
    }
}

// The notes are C5 (72) and E5 (76), so one move by 2 gives 74 and 78; counting the repeated ids
// would give 76 and 80.
TEST (ScoreDocument, ARepeatedIdInTheSelectionCountsOnce)
{
    auto doc = documentWith (0, 2);
    const auto a = doc->enterNote (0, 5, 0);
    const auto b = doc->enterNote (2, 5, 0);

    doc->selection = { b, a, b, a };
    doc->transpose (2, false); // each note moves once
    EXPECT_EQ (midiOf (*doc->score.findElement (a)), 74);
    EXPECT_EQ (midiOf (*doc->score.findElement (b)), 78);
    EXPECT_EQ (doc->selection, (std::vector<ElementId> { b, a })); // the first of each stays, in order

    doc->selection = { a, a };
    std::vector<ClipboardItem> clipboard;
    doc->copySelection (clipboard);
    EXPECT_EQ (clipboard.size(), 1u);

    doc->selection = { a, b, a };
    const auto depth = doc->commands.undoDepth();
    // With a repeated id, a second removal would look for an element that is already gone. The
    // deletion has to succeed and remain one step that brings back both notes.
    EXPECT_NO_THROW (doc->deleteSelection());
    EXPECT_EQ (doc->score.findElement (a), nullptr);
    EXPECT_EQ (doc->score.findElement (b), nullptr);
    EXPECT_EQ (doc->commands.undoDepth(), depth + 1);
    EXPECT_TRUE (doc->selection.empty());
    EXPECT_TRUE (doc->undo());
    EXPECT_NE (doc->score.findElement (a), nullptr);
    EXPECT_NE (doc->score.findElement (b), nullptr);
}

// A default document has no part for the caret to point at, so each operation has to check before
// indexing. Entry reports this with id 0, and no empty step may land on the undo stack.
TEST (ScoreDocument, OperationsOnAScoreWithoutPartsDoNothing)
{
    ScoreDocument doc;
    EXPECT_EQ (doc.enterNote (0, 4, 0), 0u);
    EXPECT_EQ (doc.enterRest(), 0u);
    EXPECT_EQ (doc.insertDynamic (DynamicLevel::p), 0u);
    doc.addMeasure();
    doc.applyMeasureAttributes (TimeSignature { 3, 4 }, std::nullopt, std::nullopt);
    doc.pasteAtCaret ({ { Rational (0), NotationElement {} } });
    doc.moveCaret (3);
    EXPECT_EQ (doc.commands.undoDepth(), 0u);
    EXPECT_FALSE (doc.undo());

    // Parts without staves: no measure to enter into.
    doc.score.parts.push_back (Part {});
    EXPECT_EQ (doc.enterNote (0, 4, 0), 0u);
    EXPECT_EQ (doc.commands.undoDepth(), 0u);
}

// Covers two kinds of failure: a pitch leaving the MIDI range during a transposition, and an
// insertion that fails because no id can be allocated.
TEST (ScoreDocument, FailingOperationsLeaveScoreStackCaretAndSelectionUnchanged)
{
    auto doc = documentWith (0, 2);
    // Step 4 in octave 9 is MIDI 127, so raising it by a single semitone is already out of range.
    const auto id = doc->enterNote (4, 9, 0); // G9, the top MIDI note
    // Voice 3 is not used yet. Since the score comparison below covers voices, an insertion that
    // created the voice and then failed would show up there.
    doc->caretVoice = 3;
    const auto before = doc->score;
    const auto depth = doc->commands.undoDepth();

    doc->selection = { id };
    vl::test::expectThrowWithText<std::out_of_range> ([&] { doc->transpose (1, false); },
                                                      "MIDI note must be in [0, 127].");
    EXPECT_EQ (doc->score, before);
    EXPECT_EQ (doc->commands.undoDepth(), depth);

    doc->score.nextElementId = 0; // the id space is used up: insertion fails
    EXPECT_THROW (doc->enterNote (0, 4, 0), std::runtime_error); // into voice 3, which must not be left behind
    EXPECT_EQ (doc->caretOnset, Rational (1, 4));
    // In the last bar a quarter at 3/4 also needs a new bar, so the failure hits an operation made
    // of several commands.
    caretAt (*doc, 1, Rational (3, 4));
    EXPECT_THROW (doc->enterRest(), std::runtime_error); // the compound with the new bar rolls back
    EXPECT_EQ (doc->caretMeasure, 1u);
    EXPECT_EQ (doc->caretOnset, Rational (3, 4));
    // The test changed the counter itself, so it is put back before the comparison; otherwise the
    // scores would differ for that reason alone.
    doc->score.nextElementId = before.nextElementId;
    EXPECT_EQ (doc->score, before);
    EXPECT_EQ (doc->commands.undoDepth(), depth);
    EXPECT_EQ (doc->selection, (std::vector<ElementId> { id }));
}

// The id 424242 belongs to no element. Operations have to skip such stale ids and still treat the
// valid ones in one step.
TEST (ScoreDocument, DeleteTransposeAndMeasureAttributesAreSingleSteps)
{
    auto doc = documentWith (3, 4);
    const auto a = doc->enterNote (0, 5, 0);
    const auto b = doc->enterNote (2, 5, 0);
    doc->selection = { a, b, 424242 };
    doc->transpose (2, false);
    EXPECT_EQ (midiOf (*doc->score.findElement (a)), 74);
    EXPECT_EQ (midiOf (*doc->score.findElement (b)), 78);
    doc->transpose (-2, false);
    EXPECT_EQ (midiOf (*doc->score.findElement (b)), 76);

    doc->selection = { a, 424242, b };
    const auto depth = doc->commands.undoDepth();
    doc->deleteSelection();
    EXPECT_TRUE (doc->selection.empty());
    EXPECT_EQ (doc->commands.undoDepth(), depth + 1);
    EXPECT_EQ (doc->score.findElement (a), nullptr);

    doc->selection = { 424242 };
    // The selection is cleared although nothing was deleted, so stale ids do not linger in it.
    doc->deleteSelection(); // only stale ids: nothing executed
    EXPECT_EQ (doc->commands.undoDepth(), depth + 1);
    EXPECT_TRUE (doc->selection.empty());

    caretAt (*doc, 2, Rational (1, 4));
    // An empty optional means that this attribute is left alone, here the barline. The attributes
    // go to the whole measure in each part, whatever the caret's onset.
    doc->applyMeasureAttributes (TimeSignature { 3, 4 }, KeySignature { 2, "major" }, std::nullopt);
    for (const auto& part : doc->score.parts)
    {
        EXPECT_EQ (*part.staves[0].measures[2].timeSignature, (TimeSignature { 3, 4 }));
        EXPECT_EQ (part.staves[0].measures[2].keySignature->fifths, 2);
    }
    // Measure 3 has no signature of its own and inherits 3/4 from measure 2, while measure 1 lies
    // before the change and keeps 4/4.
    EXPECT_EQ (doc->timeSignatureAt (3), (TimeSignature { 3, 4 }));
    EXPECT_EQ (doc->timeSignatureAt (1), (TimeSignature { 4, 4 }));
    doc->undo();
    // Undo must remove the signature, not write 4/4 in its place: an explicit one would stop the
    // measure from following later changes in earlier bars.
    EXPECT_FALSE (doc->score.parts[2].staves[0].measures[2].timeSignature.has_value());
}

TEST (ScoreDocument, ViewSettingsAndTitles)
{
    ScoreDocument doc;
    // Zoom is clamped to the range 0.25 to 8 and never rejected.
    doc.setZoom (10);
    EXPECT_EQ (doc.zoom, 8.0);
    doc.setZoom (0.1);
    EXPECT_EQ (doc.zoom, 0.25);
    // Code 7 is outside the known durations and leaves the quarter note in place; code 1 is a
    // thirty-second.
    doc.setInputDuration (7);
    EXPECT_EQ (doc.inputDuration, Rational (1, 4));
    doc.setInputDuration (1);
    EXPECT_EQ (doc.inputDuration, Rational (1, 32));

    doc.filePath = "/tmp/song.vlsc";
    // An empty title and the placeholder "Untitled" both count as no title, so the tab shows the
    // file name without folder and extension. A real title wins over the file name.
    for (const char* title : { "", "Untitled" })
    {
        doc.score.metadata.title = title;
        EXPECT_EQ (doc.tabTitle(), "song");
    }
    doc.score.metadata.title = "Nocturne";
    EXPECT_EQ (doc.tabTitle(), "Nocturne");
}

// Channels are matched to parts by position: existing ones keep their settings, missing ones are
// added with defaults at the end, and surplus ones are cut off there.
TEST (ScoreDocument, MixerChannelsFollowThePartsAndKeepTheirSettings)
{
    auto doc = documentWith (3, 2);
    doc->syncMixerChannels();
    ASSERT_EQ (doc->mixer.size(), 3u);
    doc->mixer[1].gain = 0.3f;
    doc->mixer[1].instrument = "Test Synth";
    doc->score.parts.push_back (doc->score.parts[0]);
    // The new channel takes its name from the part's instrument name, so the copied part is
    // renamed to tell it from the first one.
    doc->score.parts.back().instrument.name = "Piccolo";
    doc->syncMixerChannels();
    ASSERT_EQ (doc->mixer.size(), 4u);
    EXPECT_EQ (doc->mixer[1].gain, 0.3f);
    EXPECT_EQ (doc->mixer[1].instrument, "Test Synth");
    EXPECT_EQ (doc->mixer[3], (vl::ui::MixerChannel { 0.8f, 0.0f, false, false, "Piccolo", "Built-in Synth" }));
    doc->score.parts.resize (1);
    doc->syncMixerChannels();
    EXPECT_EQ (doc->mixer.size(), 1u);
    EXPECT_EQ (doc->mixer[0].partName, "Flute");
}

// partView is an index into the parts. An index without a part selects the full score, so a view
// left over from a removed part still shows something.
TEST (ScoreDocument, PartViewLaysOutTheExtractedPartAndFallsBackToTheFullScore)
{
    auto doc = documentWith (1, 6);
    doc->enterNote (0, 5, 0);
    doc->caretPart = 2;
    doc->enterNote (4, 3, 0);
    const auto font = vl::engraving::SmuflFontMetadata::builtinBravura();
    vl::engraving::LayoutOptions options;

    doc->partView = 2;
    EXPECT_EQ (doc->layout (font).pages, vl::engraving::layoutScore (font, extractPart (doc->score, 2), options).pages);
    doc->partView = 9;
    const auto full = vl::engraving::layoutScore (font, doc->score, options);
    EXPECT_EQ (doc->layout (font).pages, full.pages);
    // Makes sure that the two layouts really differ; if they were equal, the comparisons above
    // would pass whichever one was returned.
    EXPECT_NE (full.pages, vl::engraving::layoutScore (font, extractPart (doc->score, 2), options).pages);

    doc->viewMode = vl::engraving::ViewMode::Galley;
    // The test's options mirror the document's view mode, which layout() has to hand on to the
    // engraver.
    options.viewMode = vl::engraving::ViewMode::Galley;
    EXPECT_EQ (doc->layout (font).pages, vl::engraving::layoutScore (font, doc->score, options).pages);
}

namespace
{
// Reduces an element to its kind, onset and duration, so expected bars can be written as short
// lists without ids or pitches.
struct Timed
{
    bool rest = false;
    Rational onset;
    Rational duration;
    bool operator== (const Timed&) const = default;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// Timed; failures then print readable values instead of raw bytes.
std::ostream& operator<< (std::ostream& out, const Timed& t)
{
    return out << (t.rest ? "rest " : "note ") << t.onset.toString() << " " << t.duration.toString();
}

// Reads part 0, staff 0 and keeps the stored order, so a comparison also checks that the elements
// are sorted by onset. Elements other than rests and chords are left out.
std::vector<Timed> timedIn (const ScoreDocument& doc, std::size_t measure, std::uint8_t voice)
{
    std::vector<Timed> out;
    for (const auto& e : elementsAt (doc, 0, 0, measure, voice))
        if (const auto* rest = std::get_if<Rest> (&e.data))
            out.push_back ({ true, e.onset, rest->duration });
        else if (const auto* chord = std::get_if<Chord> (&e.data))
            out.push_back ({ false, e.onset, chord->duration });
    return out;
}

// Writes into measure 1 of part 0, staff 0 without a command, so the undo depth stays 0. Ids come
// from the score's own counter, one for the element and one more for a chord's note, so they
// cannot clash with those of later entries.
void put (ScoreDocument& doc, std::uint8_t voice, const Timed& t, bool wholeMeasure = false)
{
    NotationElement e { doc.score.allocateElementId(), t.onset, Rest {} };
    if (t.rest)
        e.data = Rest { t.duration, wholeMeasure, std::nullopt };
    else
        e.data = Chord (Pitch { 0, 0, 4 }, t.duration, 80);
    if (auto* chord = std::get_if<Chord> (&e.data))
        chord->notes[0].id = doc.score.allocateElementId();
    doc.score.measureAt (0, 0, 1).voice (voice).addElement (e);
}
} // namespace

// A new element takes its time out of the rests it covers, and what remains is written again as
// rests. A quarter at 1/4 in a whole-measure rest leaves [0, 1/4) as a quarter rest and [1/2, 1)
// as a half rest. Covered notes stay, even if they then overlap the new one.
TEST (ScoreDocument, RestsUnderANewElementGiveWayInTheSameStepAndNotesStay)
{
    const Rational q (1, 4), e (1, 8), h (1, 2);
    struct Case
    {
        const char* name;
        std::vector<Timed> voice0;
        bool wholeMeasure;
        std::vector<Timed> voice1;
        Rational caret;
        Rational input;
        bool enterRest;
        std::vector<Timed> expected;
    };
    // Remainders are split at the beats, not written as one long rest: after a quarter on beat 1
    // the remaining 3/4 become a quarter rest at 1/4 and a half rest at 1/2. An eighth at 5/8
    // within a half rest leaves an eighth rest before it and a quarter rest after it.
    const std::vector<Case> cases {
        { "whole-measure rest, note on beat 1", { { true, {}, Rational (1) } }, true, {}, {}, q, false,
          { { false, {}, q }, { true, q, q }, { true, h, h } } },
        { "whole-measure rest, note on beat 2", { { true, {}, Rational (1) } }, true, {}, q, q, false,
          { { true, {}, q }, { false, q, q }, { true, h, h } } },
        { "half rest at beat 3", { { false, {}, q }, { false, q, q }, { true, h, h } }, false, {}, h, q, false,
          { { false, {}, q }, { false, q, q }, { false, h, q }, { true, Rational (3, 4), q } } },
        { "half rest at beat 3, an eighth inside it", { { false, {}, h }, { true, h, h } }, false, {}, Rational (5, 8), e, false,
          { { false, {}, h }, { true, h, e }, { false, Rational (5, 8), e }, { true, Rational (3, 4), q } } },
        { "a rest typed over a whole-measure rest", { { true, {}, Rational (1) } }, true, {}, {}, q, true,
          { { true, {}, q }, { true, q, q }, { true, h, h } } },
        { "a half note over two quarter rests", { { true, {}, q }, { true, q, q }, { false, h, h } }, false, {}, {}, h, false,
          { { false, {}, h }, { false, h, h } } },
        { "no rest", { { false, {}, q } }, false, {}, q, q, false, { { false, {}, q }, { false, q, q } } },
        { "a note under it stays", { { false, {}, h } }, false, {}, q, q, false, { { false, {}, h }, { false, q, q } } },
        { "rests of another voice stay", {}, false, { { true, {}, Rational (1) } }, {}, q, false, { { false, {}, q } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto doc = documentWith (0, 3);
        for (const auto& t : c.voice0)
            put (*doc, 0, t, c.wholeMeasure);
        for (const auto& t : c.voice1)
            put (*doc, 1, t, true);
        // Taken after put() has filled the bar, so undo has to bring back exactly these rests,
        // including their ids and whole-measure flags.
        const auto before = doc->score;
        const auto otherVoice = timedIn (*doc, 1, 1);
        doc->inputDuration = c.input;
        caretAt (*doc, 1, c.caret);

        const auto id = c.enterRest ? doc->enterRest() : doc->enterNote (0, 5, 0);
        ASSERT_NE (id, 0u);
        EXPECT_EQ (timedIn (*doc, 1, 0), c.expected);
        EXPECT_EQ (timedIn (*doc, 1, 1), otherVoice);
        EXPECT_EQ (doc->selection, std::vector<ElementId> { id });
        // Removing the old rest, adding the remainders and inserting the element must together
        // form one step.
        EXPECT_EQ (doc->commands.undoDepth(), 1u);
        const auto after = doc->score;

        EXPECT_TRUE (doc->undo());
        EXPECT_EQ (doc->score.parts, before.parts) << "undo brings the rests back";
        EXPECT_TRUE (doc->redo());
        EXPECT_EQ (doc->score, after);
    }
}

// The key in force at the element picks between two spellings of the same pitch: A4 raised by one
// becomes Bb4 with one flat and A#4 with two sharps. C major counts as a sharp key, and natural
// results such as E4 to F4 stay natural.
TEST (ScoreDocument, TranspositionSpellsWithFlatsInFlatKeysAndSharpsElsewhere)
{
    struct Case
    {
        std::int8_t fifths;
        const char* from;
        int semitones;
        const char* to;
    };
    const Case cases[] = {
        { -1, "A4", 1, "Bb4" }, { -1, "B4", -1, "Bb4" }, { -1, "E4", 1, "F4" },  { -1, "C4", -1, "B3" },
        { -1, "F4", 1, "Gb4" }, { -3, "D4", 1, "Eb4" },  { 2, "A4", 1, "A#4" },  { 2, "B4", -1, "A#4" },
        { 2, "F4", 1, "F#4" },  { 0, "F4", 1, "F#4" },   { 0, "B4", -1, "A#4" }, { 2, "C5", -12, "C4" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.fifths) + " " + c.from + " " + std::to_string (c.semitones));
        auto doc = documentWith (0, 4);
        for (auto& staff : doc->score.parts[0].staves)
        {
            staff.measures[1].keySignature = KeySignature { c.fifths, "major" };
            // The note goes into measure 2, between two keys of opposite leaning. The right
            // spelling appears only if the key is carried forward from measure 1 and the later one
            // is ignored.
            staff.measures[3].keySignature = KeySignature { std::int8_t (c.fifths < 0 ? 2 : -2), "major" };
        }
        caretAt (*doc, 2, {});
        const auto p = Pitch::parse (c.from);
        const auto id = doc->enterNote (p.step, p.octave, p.alter);
        // No selection is set here, since enterNote() leaves the new element selected. Entry and
        // transposition make the two steps expected below.
        doc->transposeSelection (c.semitones);
        EXPECT_EQ (std::get<Chord> (doc->score.findElement (id)->data).notes[0].pitch, Pitch::parse (c.to));
        EXPECT_EQ (doc->commands.undoDepth(), 2u);
    }
}

// Both notes start as A4, so a difference in spelling can come only from the keys. The
// transposition handles elements by key but has to stay one step: two entries plus one
// transposition give depth 3.
TEST (ScoreDocument, ASelectionAcrossKeysIsSpelledByEachElementsKeyInOneStep)
{
    auto doc = documentWith (0, 4);
    doc->score.parts[0].staves[0].measures[2].keySignature = KeySignature { -2, "major" };
    const auto sharpKey = doc->enterNote (5, 4, 0); // A4 in bar 1, C major
    caretAt (*doc, 2, {});
    const auto flatKey = doc->enterNote (5, 4, 0); // A4 in bar 3, B flat major
    doc->selection = { flatKey, sharpKey };
    doc->transposeSelection (1);
    EXPECT_EQ (std::get<Chord> (doc->score.findElement (sharpKey)->data).notes[0].pitch, Pitch::parse ("A#4"));
    EXPECT_EQ (std::get<Chord> (doc->score.findElement (flatKey)->data).notes[0].pitch, Pitch::parse ("Bb4"));
    EXPECT_EQ (doc->commands.undoDepth(), 3u);
    doc->undo();
    EXPECT_EQ (std::get<Chord> (doc->score.findElement (sharpKey)->data).notes[0].pitch, Pitch::parse ("A4"));
    EXPECT_EQ (std::get<Chord> (doc->score.findElement (flatKey)->data).notes[0].pitch, Pitch::parse ("A4"));

    // An element of the second group that fails leaves the first unchanged too.
    doc->selection = { flatKey, sharpKey };
    // Replaces the chord in place, so the element keeps its id while its pitch is now MIDI 127 and
    // cannot go up. The direct write is made before the snapshot below, which must include it.
    doc->score.parts[0].staves[0].measures[2].voices[0].elements[0].data = Chord (Pitch::parse ("G9"), Rational (1, 4), 80);
    const auto held = doc->score;
    EXPECT_THROW (doc->transposeSelection (1), std::out_of_range);
    EXPECT_EQ (doc->score, held);
}
