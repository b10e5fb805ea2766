// Random edit sequences on documents: after every step the layout kept between edits equals a fresh one.

#include "vl/ui/ScoreDocument.h"

#include "vl/core/ScoreFactories.h"
#include "vl/engraving/LayoutCache.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace vl::core;
using vl::ui::ClipboardItem;
using vl::ui::ScoreDocument;

namespace
{
/** Quarters and eighths with a tie over every other barline, so that systems and pages share ties. */
void fillWithTies (Score& score)
{
    for (auto& part : score.parts)
        for (auto& staff : part.staves)
            for (std::size_t m = 0; m < staff.measures.size(); ++m)
            {
                // The five chords last 1/4 + 1/8 + 1/8 + 1/4 + 1/4 = 1, a full bar of 4/4.
                auto& voice = staff.measures[m].voice (0);
                const int midi = staff.initialClef.clefType == ClefType::Bass ? 50 : 67;
                const auto add = [&] (Rational onset, Rational duration, int note) -> Chord& {
                    voice.addElement ({ score.allocateElementId(), onset, Chord (Pitch::fromMidi (note, false), duration, 80) });
                    // The returned reference is used before the next call, since adding an element
                    // may move the earlier ones.
                    return std::get<Chord> (voice.elements.back().data);
                };
                auto& first = add (Rational (0), Rational (1, 4), midi + int (m % 3));
                first.notes[0].tiedStop = m % 2 == 1;
                add (Rational (1, 4), Rational (1, 8), midi + 2).slurStart = true;
                add (Rational (3, 8), Rational (1, 8), midi + 3 + int (m % 2)).slurStop = true;
                add (Rational (1, 2), Rational (1, 4), midi - 1);
                // Has the pitch of the next bar's first note, as a tie needs: in bar 0 with midi
                // 67 this is 67 + 1 = 68, and bar 1 starts on 67 + 1 % 3 = 68. Even bars start a
                // tie and odd bars end it, so an even number of bars leaves none open.
                auto& last = add (Rational (3, 4), Rational (1, 4), midi + int ((m + 1) % 3));
                last.notes[0].tiedStart = m % 2 == 0;
            }
}

std::unique_ptr<ScoreDocument> documentOf (std::uint8_t ensemble, int parts, std::int32_t measures)
{
    auto doc = std::make_unique<ScoreDocument>();
    vl::ui::NewScoreSpec spec;
    spec.ensemble = ensemble;
    spec.measureCount = measures;
    doc->score = createScoreFromSpec (spec);
    // A copy, because the loop appends to the list it would otherwise read from. The templates are
    // used in turn: with four of them, the fifth part repeats the first.
    const auto templateParts = doc->score.parts;
    while (int (doc->score.parts.size()) < parts)
    {
        doc->score.parts.push_back (templateParts[doc->score.parts.size() % templateParts.size()]);
        // The size already counts the new part, so the fifth becomes "P5".
        doc->score.parts.back().partId = "P" + std::to_string (doc->score.parts.size());
    }
    fillWithTies (doc->score);
    // The score was filled directly and not through commands. The clean mark and the mixer
    // channels are set last, when the parts and notes are final.
    doc->commands.markClean();
    doc->syncMixerChannels();
    return doc;
}

/** One random edit through the document's operations; operations that refuse (and throw) change nothing. */
void randomEdit (ScoreDocument& doc, std::mt19937& random, std::vector<ClipboardItem>& clipboard)
{
    // Both ends are included, which is why the index ranges below end at the size minus one.
    const auto pick = [&] (int from, int to) { return std::uniform_int_distribution<int> (from, to) (random); };
    const auto placeCaret = [&] {
        // The order matters: the range of staves depends on the part just chosen.
        doc.caretPart = std::size_t (pick (0, int (doc.score.parts.size()) - 1));
        doc.caretStaff = std::size_t (pick (0, int (doc.score.parts[doc.caretPart].staves.size()) - 1));
        doc.caretMeasure = std::size_t (pick (0, int (doc.score.measureCount()) - 1));
        // An onset of 7/8 lies beyond the end of a 3/4 bar, so the caret is clamped afterwards.
        doc.caretOnset = Rational (pick (0, 7), 8);
        doc.clampCaret();
    };
    const auto selectRange = [&] {
        doc.selection.clear();
        const auto part = std::size_t (pick (0, int (doc.score.parts.size()) - 1));
        const auto first = std::size_t (pick (0, int (doc.score.measureCount()) - 1));
        // Covers one to three bars, cut off at the end of the score. About two in three elements
        // of the first staff are taken, so the selection has gaps and may be empty.
        const auto last = std::min (doc.score.measureCount(), first + std::size_t (pick (1, 3)));
        for (auto m = first; m < last; ++m)
            for (const auto& voice : doc.score.parts[part].staves[0].measures[m].voices)
                for (const auto& element : voice.elements)
                    if (pick (0, 2) > 0)
                        doc.selection.push_back (element.id);
    };
    try
    {
        // Fourteen equally likely values; operations with several labels come up more often, such
        // as note entry with three and undo with two.
        switch (pick (0, 13))
        {
            case 0:
            case 1:
            case 2:
                placeCaret();
                doc.setInputDuration (pick (1, 6));
                doc.enterNote (std::int8_t (pick (0, 6)), std::int8_t (pick (2, 6)), std::int8_t (pick (-1, 1)));
                break;
            case 3:
                placeCaret();
                doc.enterRest();
                break;
            case 4:
                placeCaret();
                doc.insertDynamic (DynamicLevel (pick (0, 9)));
                break;
            case 5:
                selectRange();
                doc.deleteSelection();
                break;
            case 6:
                selectRange();
                // Copies before the caret moves. The clipboard belongs to the caller and lives
                // through all steps of a case.
                doc.copySelection (clipboard);
                placeCaret();
                doc.pasteAtCaret (clipboard);
                break;
            case 7:
                selectRange();
                doc.transpose (pick (-7, 7), pick (0, 1) == 1);
                break;
            case 8:
            {
                placeCaret();
                static const TimeSignature times[] = { { 4, 4 }, { 3, 4 }, { 6, 8 }, { 2, 2 }, { 5, 4 } };
                // Time, key and barline are each drawn on their own, so one call may change all
                // three, some or none.
                const auto time = pick (0, 1) == 1 ? std::optional (times[pick (0, 4)]) : std::nullopt;
                const auto key = pick (0, 1) == 1 ? std::optional (KeySignature { std::int8_t (pick (-7, 7)), "major" }) : std::nullopt;
                const auto barline = pick (0, 3) == 0 ? std::optional (BarlineType (pick (0, 5))) : std::nullopt;
                doc.applyMeasureAttributes (time, key, barline);
                break;
            }
            case 9:
                doc.addMeasure();
                break;
            case 10:
            case 11:
                doc.undo();
                break;
            case 12:
                doc.redo();
                break;
            default:
                // Now and then the document is seen another way.
                doc.viewMode = pick (0, 4) == 0 ? vl::engraving::ViewMode::Galley : vl::engraving::ViewMode::Page;
                doc.partView = pick (0, 3) == 0 ? std::optional (std::size_t (pick (0, 1))) : std::nullopt;
                break;
        }
    }
    catch (const std::exception&)
    {
    }
}

// One run: the document to build, the number of edits and the seed that fixes their order.
struct DifferentialCase
{
    const char* name;
    std::uint8_t ensemble;
    int parts;
    std::int32_t measures;
    int steps;
    unsigned seed;
};
} // namespace

TEST (LayoutCacheDifferential, EveryStepOfRandomEditsLaysOutAsAFreshLayout)
{
    static const DifferentialCase cases[] = {
        { "piano", 0, 1, 40, 220, 11u },
        { "quartet", 1, 4, 30, 160, 23u },
        { "twenty parts", 4, 20, 16, 70, 37u },
        { "twenty parts, long enough to be shared among threads", 4, 20, 100, 24, 41u },
    };
    const auto font = vl::engraving::SmuflFontMetadata::builtinBravura();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto doc = documentOf (c.ensemble, c.parts, c.measures);
        // A fixed seed repeats the same edits with the same standard library, so the step named in
        // the trace can be reached again.
        std::mt19937 random (c.seed);
        std::vector<ClipboardItem> clipboard;
        // Lives through all steps of the case, so each layout can reuse what was kept before the
        // last edit. A new case starts with an empty cache.
        vl::engraving::LayoutCache cache;
        for (int step = 0; step < c.steps; ++step)
        {
            SCOPED_TRACE ("step " + std::to_string (step));
            // Both layouts are made before the edit, so step 0 compares the untouched document and
            // each later step sees the result of the edit before it.
            const auto& kept = doc->layout (font, cache);
            const auto fresh = doc->layout (font);
            ASSERT_EQ (kept.viewMode, fresh.viewMode);
            ASSERT_EQ (kept.pages, fresh.pages);
            randomEdit (*doc, random, clipboard);
        }
    }
}

TEST (LayoutCacheDifferential, OneCacheServesDifferentScoresAndOptions)
{
    const auto font = vl::engraving::SmuflFontMetadata::builtinBravura();
    vl::engraving::LayoutCache cache;
    const auto piano = documentOf (0, 1, 12);
    const auto quartet = documentOf (1, 4, 12);
    // Without parts, this score comes between two full ones, so nothing kept from the quartet may
    // show up in its layout.
    Score noParts;
    vl::engraving::LayoutOptions narrow;
    narrow.pageWidth = 70.0;
    narrow.showHeader = false;
    const vl::engraving::LayoutOptions standard;
    // The order varies what changes between updates: the score alone, the score and the options
    // together, and at the end only the options, from narrow back to standard for the same piano
    // score.
    const struct
    {
        const Score* score;
        const vl::engraving::LayoutOptions* options;
    } sequence[] = { { &piano->score, &standard }, { &quartet->score, &standard }, { &noParts, &standard },
                     { &quartet->score, &narrow },  { &piano->score, &narrow },     { &piano->score, &standard } };
    for (const auto& [score, options] : sequence)
    {
        // The same cache is updated throughout, while the layout it is compared with is computed
        // from nothing each time.
        const auto& kept = cache.update (font, *score, *options);
        EXPECT_EQ (kept.pages, vl::engraving::layoutScore (font, *score, *options).pages);
    }
}
