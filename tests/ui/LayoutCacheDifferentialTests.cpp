// Random edit sequences on documents: after every step the layout kept between edits equals a fresh one.

#include "support/RandomDocumentEdits.h"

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
using vl::test::documentOf;

/** One random edit through the document's operations; operations that refuse (and throw) change nothing. */
void randomEdit (ScoreDocument& doc, std::mt19937& random, std::vector<ClipboardItem>& clipboard)
{
    const auto pick = [&] (int from, int to) { return std::uniform_int_distribution<int> (from, to) (random); };
    try
    {
        // Fourteen equally likely values for thirteen operations: 0 to 12 go to
        // randomDocumentOperation, and 13 falls through to the view change below, so about one
        // step in fourteen alters how the document is seen and not its notes.
        const int which = pick (0, 13);
        if (which < vl::test::documentOperationCount)
        {
            vl::test::randomDocumentOperation (doc, which, random, clipboard, false);
            return;
        }
        // Now and then the document is seen another way.
        doc.viewMode = pick (0, 4) == 0 ? vl::engraving::ViewMode::Galley : vl::engraving::ViewMode::Page;
        doc.partView = pick (0, 3) == 0 ? std::optional (std::size_t (pick (0, 1))) : std::nullopt;
    }
    catch (const std::exception&)
    {
    }
}

using vl::test::DifferentialCase;
} // namespace

// Two layouts are taken at each step, one through the cache that lives across the steps and one
// without it, and compared before the next edit. Step 0 therefore starts from an empty cache and
// the unedited document. ASSERT stops the test at the first difference, and the two traces name
// its case and step; the fixed seeds let the same sequence be drawn again.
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
        std::mt19937 random (c.seed);
        std::vector<ClipboardItem> clipboard;
        vl::engraving::LayoutCache cache;
        for (int step = 0; step < c.steps; ++step)
        {
            SCOPED_TRACE ("step " + std::to_string (step));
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
    Score noParts;
    vl::engraving::LayoutOptions narrow;
    narrow.pageWidth = 70.0;
    narrow.showHeader = false;
    const vl::engraving::LayoutOptions standard;
    // Neighbouring entries differ in the score, in the options or in both: the fourth changes
    // both, the fifth the score alone, the sixth the options alone. The score without parts sits
    // between two uses of the quartet, so pages left over from an earlier score would show up as a
    // difference. The entries hold plain pointers, so the documents and options above have to
    // outlive the loop.
    const struct
    {
        const Score* score;
        const vl::engraving::LayoutOptions* options;
    } sequence[] = { { &piano->score, &standard }, { &quartet->score, &standard }, { &noParts, &standard },
                     { &quartet->score, &narrow },  { &piano->score, &narrow },     { &piano->score, &standard } };
    for (const auto& [score, options] : sequence)
    {
        const auto& kept = cache.update (font, *score, *options);
        EXPECT_EQ (kept.pages, vl::engraving::layoutScore (font, *score, *options).pages);
    }
}
