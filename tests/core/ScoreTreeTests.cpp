/*
 * Checks the score tree itself: a score holds parts, then staves, measures, voices and elements.
 * The tests build small trees by hand and check the rules that editing relies on, such as unique
 * ids, sorted voices and elements, and clear failures for bad indices. Ids come from a counter in
 * the score, which has to be recomputed after elements are added with ids of their own. The last
 * tests pin the names of enumeration values and element types.
 */
#include "vl/core/Score.h"

#include "support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <limits>

using namespace vl::core;
using vl::test::expectThrowWithText;

namespace
{
// The chord has no notes, since these tests look only at the id and the onset.
NotationElement chordAt (ElementId id, Rational onset)
{
    return NotationElement { id, onset, Chord {} };
}

// The smallest tree that measureAt (0, 0, 0) can reach. Callers add voices and elements
// themselves.
Score scoreWithOneMeasure()
{
    Score score;
    score.parts.push_back (Part {});
    score.parts[0].staves.push_back (Staff {});
    score.parts[0].staves[0].measures.push_back (Measure {});
    return score;
}
} // namespace

TEST (ScoreTree, DefaultsAreThoseOfANewEmptyScore)
{
    const Score score;
    EXPECT_EQ (score.metadata.title, "Untitled");
    ASSERT_EQ (score.metadata.tempoMap.size(), 1u);
    EXPECT_EQ (score.metadata.tempoMap[0], (TempoEvent { Rational {}, 120.0, Rational (1, 4) }));
    EXPECT_TRUE (score.layoutOverrides.is_object() && score.layoutOverrides.empty());
    EXPECT_EQ (score.nextElementId, 1u);
    EXPECT_EQ (score.measureCount(), 0u);

    const Part part;
    EXPECT_EQ (part.partId, "P1");
    EXPECT_EQ (part.instrument, (Instrument { "Piano", "Pno.", "keyboard.piano", 0, 0, 0, 21, 108 }));
    EXPECT_EQ (Measure {}.endBarline, BarlineType::Normal);
    EXPECT_EQ (Note {}.velocity, 80);
    EXPECT_EQ (Note {}.pitch.toMidi(), 60);

    // A part without staves counts as zero measures, so the count must not reach for a first staff
    // blindly.
    Score staffless;
    staffless.parts.push_back (Part {});
    EXPECT_EQ (staffless.measureCount(), 0u);
}

TEST (ScoreTree, IdsComeFromOneCounterAboveEveryIdInTheScore)
{
    auto score = scoreWithOneMeasure();
    // Returns the current counter and then advances it.
    EXPECT_EQ (score.allocateElementId(), 1u);
    EXPECT_EQ (score.allocateElementId(), 2u);

    Chord chord;
    chord.notes.resize (2);
    chord.notes[0].id = 17;
    chord.notes[1].id = 5;
    // The highest id belongs to a note, 17, not to the element, 9. Recomputing must look inside
    // chords, or it would return 10 and later hand out 17 a second time.
    score.parts[0].staves[0].measures[0].voice (0).addElement (NotationElement { 9, {}, chord });
    EXPECT_EQ (score.recomputeNextElementId(), 18u);
}

TEST (ScoreTree, ExhaustedIdSpaceThrowsInsteadOfReusingIds)
{
    auto score = scoreWithOneMeasure();
    // With the largest id in use there is no value above it, and adding one would wrap to 0.
    // Recomputing is still allowed; the next allocation throws.
    score.parts[0].staves[0].measures[0].voice (0).addElement (chordAt (std::numeric_limits<ElementId>::max(), {}));
    score.recomputeNextElementId();
    expectThrowWithText<std::runtime_error> ([&] { score.allocateElementId(); }, "Element id space exhausted.");

    // The largest id may be handed out once. Only the call after it fails.
    score.nextElementId = std::numeric_limits<ElementId>::max();
    EXPECT_EQ (score.allocateElementId(), std::numeric_limits<ElementId>::max());
    EXPECT_THROW (score.allocateElementId(), std::runtime_error);
}

TEST (ScoreTree, LookupsByIdReportAbsence)
{
    auto score = scoreWithOneMeasure();
    auto& measure = score.parts[0].staves[0].measures[0];
    // Id 0 means no id, so lookups report it as absent although an element with that id is stored
    // here.
    measure.voice (0).addElement (chordAt (0, {}));
    measure.voice (2).addElement (chordAt (7, Rational (1, 4)));

    EXPECT_EQ (score.findElement (0), nullptr);
    EXPECT_FALSE (score.locateElement (0).has_value());
    EXPECT_EQ (score.findElement (8), nullptr);
    ASSERT_NE (score.findElement (7), nullptr);
    // The last field is the voice's own index, 2, and not its place in the list, where it comes
    // second.
    EXPECT_EQ (score.locateElement (7), (ElementLocation { 0, 0, 0, 2 }));
    // Removing an unknown id returns false and leaves the voice as it was.
    EXPECT_FALSE (measure.voice (0).removeElement (99));
    EXPECT_EQ (measure.voice (0).elements.size(), 1u);
}

TEST (ScoreTree, VoicesAreCreatedOnceAndKeptInIndexOrder)
{
    Measure m;
    m.voice (0);
    // Asking for voice 3 before voice 2 makes the later one go in between, so appending would not
    // pass. The second request for 2 must find the existing voice.
    m.voice (3);
    m.voice (2);
    m.voice (2);
    ASSERT_EQ (m.voices.size(), 3u);
    EXPECT_EQ (m.voices[0].voiceIndex, 0);
    EXPECT_EQ (m.voices[1].voiceIndex, 2);
    EXPECT_EQ (m.voices[2].voiceIndex, 3);
    expectThrowWithText<std::out_of_range> ([&] { m.voice (4); }, "Voice index must be in [0, 3].");
}

TEST (ScoreTree, ElementsStaySortedByOnsetAndStableForEqualOnsets)
{
    Voice v;
    // Elements 1 and 3 share the onset 1/2 and must keep the order in which they were added, while
    // 2 and 4 move in front of them.
    v.addElement (chordAt (1, Rational (1, 2)));
    v.addElement (chordAt (2, Rational (0)));
    v.addElement (chordAt (3, Rational (1, 2)));
    v.addElement (chordAt (4, Rational (1, 4)));
    std::vector<ElementId> order;
    for (const auto& e : v.elements)
        order.push_back (e.id);
    EXPECT_EQ (order, (std::vector<ElementId> { 2, 4, 1, 3 }));
}

TEST (ScoreTree, DurationsAndMeasureLengths)
{
    Chord dotted;
    // The stored duration already includes the dot. Applying the dot again would give 9/16.
    dotted.duration = Rational (3, 8);
    dotted.dots = 1;
    EXPECT_EQ (elementDuration (NotationElement { 1, {}, dotted }), Rational (3, 8));
    // A clef takes up no time, whereas a hairpin below reports the span it covers.
    EXPECT_EQ (elementDuration (NotationElement { 1, {}, Clef {} }), Rational (0));
    EXPECT_EQ (elementDuration (NotationElement { 1, {}, Hairpin { HairpinType::Crescendo, Rational (1, 2) } }),
               Rational (1, 2));
    // Six eighths reduce to 3/4.
    EXPECT_EQ ((TimeSignature { 6, 8 }.measureLength()), Rational (3, 4));
    expectThrowWithText<std::invalid_argument> ([] { (void) TimeSignature { 0, 4 }.measureLength(); },
                                                "TimeSignature numerator and denominator must be positive.");
}

TEST (ScoreTree, MeasureAtNamesTheIndexThatIsOutOfRange)
{
    auto score = scoreWithOneMeasure();
    // Each call has one bad index and two good ones, so the message must name the level that
    // failed.
    expectThrowWithText<std::out_of_range> ([&] { score.measureAt (1, 0, 0); }, "Part index out of range.");
    expectThrowWithText<std::out_of_range> ([&] { score.measureAt (0, 1, 0); }, "Staff index out of range.");
    expectThrowWithText<std::out_of_range> ([&] { score.measureAt (0, 0, 1); }, "Measure index out of range.");
}

TEST (ScoreTree, NamesOfEnumerationsFallBackOutsideTheList)
{
    EXPECT_EQ (dynamicLevelName (DynamicLevel (4)), "mf");
    // A value outside the list gets a default name instead of an error. For dynamics that default
    // is also the name of level 4, so these two lines agree.
    EXPECT_EQ (dynamicLevelName (DynamicLevel (200)), "mf");
    EXPECT_EQ (dynamicLevelName (DynamicLevel::fp), "fp");
    EXPECT_EQ (hairpinTypeName (HairpinType (1)), "Diminuendo");
    EXPECT_EQ (hairpinTypeName (HairpinType (7)), "Crescendo");
    EXPECT_EQ (articulationTypeName (ArticulationType (9)), "Staccato");
    EXPECT_EQ (articulationTypeName (ArticulationType::Fermata), "Fermata");
    EXPECT_EQ (barlineTypeName (BarlineType::RepeatBoth), "RepeatBoth");
    EXPECT_EQ (barlineTypeName (BarlineType (6)), "Normal");
    EXPECT_EQ (clefTypeName (ClefType::Percussion), "Percussion");
    EXPECT_EQ (clefTypeName (ClefType (5)), "Treble");
}

TEST (ScoreTree, TypeNamesFollowTheAlternativeOrder)
{
    // The order of the rows is the order of the alternatives in ElementData. Inserting an
    // alternative before the end shifts the indices after it and needs a matching row here.
    const std::vector<std::pair<ElementData, std::string_view>> cases {
        { Chord {}, "Chord" }, { Rest {}, "Rest" }, { Clef {}, "Clef" }, { KeySignature {}, "KeySignature" },
        { TimeSignature {}, "TimeSignature" }, { Barline {}, "Barline" }, { Dynamic {}, "Dynamic" },
        { Hairpin {}, "Hairpin" }, { TempoMarking {}, "TempoMarking" }, { ChordSymbol {}, "ChordSymbol" },
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        EXPECT_EQ (cases[i].first.index(), i);
        EXPECT_EQ ((NotationElement { 1, {}, cases[i].first }.typeName()), cases[i].second);
    }
}
