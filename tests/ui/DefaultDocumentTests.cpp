// The first document: what the program shows at start and how its history behaves.

#include "vl/ui/DefaultDocument.h"

#include <gtest/gtest.h>

#include <variant>

using vl::core::Rational;

TEST (DefaultDocument, HoldsTheDemonstrationBarAsFiveCleanUndoSteps)
{
    auto doc = vl::ui::createDefaultDocument();
    ASSERT_NE (doc, nullptr);
    EXPECT_EQ (doc->score.metadata.title, "Velmora Studio");
    EXPECT_EQ (doc->score.metadata.composer, "Quillfen");
    EXPECT_EQ (doc->score.measureCount(), 4u);
    EXPECT_EQ (doc->tabTitle(), "Velmora Studio");
    // The five steps can be undone, yet the tab title above has no star: the document counts as
    // unchanged with its history in place.
    EXPECT_EQ (doc->commands.undoDepth(), 5u);
    EXPECT_TRUE (doc->selection.empty());
    EXPECT_EQ (doc->mixer.size(), doc->score.parts.size());
    EXPECT_EQ (doc->caretMeasure, 1u);
    EXPECT_EQ (doc->caretOnset, Rational (0));

    // Bar 1 of the right hand: mf, then G4 A4 B4 D5 as quarters.
    const auto& voice = doc->score.parts.at (0).staves.at (0).measures.at (0).voices.at (0);
    std::vector<int> midi;
    std::vector<Rational> onsets;
    bool dynamic = false;
    for (const auto& element : voice.elements)
    {
        // An element holds one of several kinds, and get_if gives null for the others, so chords
        // and dynamics are picked out of the same list.
        if (const auto* chord = std::get_if<vl::core::Chord> (&element.data))
        {
            midi.push_back (chord->notes.at (0).pitch.toMidi());
            onsets.push_back (element.onset);
        }
        // Each dynamic overwrites the flag, so the last one in the voice decides.
        if (const auto* d = std::get_if<vl::core::Dynamic> (&element.data))
            dynamic = d->level == vl::core::DynamicLevel::mf && element.onset == Rational (0);
    }
    EXPECT_TRUE (dynamic);
    EXPECT_EQ (midi, (std::vector<int> { 67, 69, 71, 74 }));
    EXPECT_EQ (onsets, (std::vector<Rational> { Rational (0), Rational (1, 4), Rational (1, 2), Rational (3, 4) }));

    // Five undos empty the history and the sixth is refused. The document has then moved away from
    // its clean state, so the title gains a star.
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE (doc->undo());
    EXPECT_FALSE (doc->undo());
    EXPECT_EQ (doc->tabTitle(), "Velmora Studio *");
}
