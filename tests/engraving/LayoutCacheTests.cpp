// The kept layout against a fresh one where an edit reaches past its own measure: ties over barlines,
// systems and pages, keys and times that carry on, widths that move the system breaks.

#include "vl/engraving/LayoutCache.h"

#include "EngravingFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace vl::core;
using vl::engraving::LayoutCache;
using vl::engraving::LayoutOptions;
using vl::engraving::layoutScore;
using vl::engraving::SmuflFontMetadata;

namespace
{
/** Every measure's last half note tied into the next measure's first. */
Score tiedOverEveryBarline (int measures, int parts)
{
    // The pattern leaves both ends of the score open: the first measure's first note has a tie
    // stop with nothing before it, and the last measure's second note a tie start with nothing
    // after it.
    auto score = vl::test::oneStaffParts (measures, parts);
    for (auto& part : score.parts)
        for (auto& measure : part.staves[0].measures)
        {
            auto& voice = measure.voice (0);
            voice.elements.clear();
            // Both halves are G4, at 0 and 1/2, so a tie always joins equal pitches until an edit
            // changes one end. The tie flags are set before addElement so that the stored elements
            // carry them.
            auto first = vl::test::chordOf (score.allocateElementId(), Rational (0), Rational (1, 2), { "G4" });
            std::get<Chord> (first.data).notes[0].tiedStop = true;
            auto second = vl::test::chordOf (score.allocateElementId(), Rational (1, 2), Rational (1, 2), { "G4" });
            std::get<Chord> (second.data).notes[0].tiedStart = true;
            voice.addElement (first);
            voice.addElement (second);
        }
    return score;
}

/** One system of one or two staves per page. */
LayoutOptions onePerPage()
{
    LayoutOptions options;
    // With so low a page each system break is a page break as well, so an edit that reaches the
    // next system also reaches the next page.
    options.pageHeight = 30.0;
    options.pageWidth = 60.0;
    return options;
}

// The measure must have a first voice that is not empty and begins with a chord; std::get throws
// if the first element is something else, such as a rest. The reference points into score, so
// edits through it change the score in place.
Chord& firstChord (Score& score, std::size_t part, std::size_t measure)
{
    return std::get<Chord> (score.parts[part].staves[0].measures[measure].voices[0].elements.front().data);
}

bool covers (const vl::engraving::Rect& area, const vl::engraving::Point& p)
{
    return area.contains (p);
}

// Checks one direction only: items of mine that theirs lacks. The caller swaps the lists to catch
// the other direction. A null area means the cache reported no change for the page.
template <typename Item, typename Points>
void expectCovered (const std::vector<Item>& mine, const std::vector<Item>& theirs, const vl::engraving::Rect* area,
                    const char* what, const Points& points)
{
    for (const auto& item : mine)
    {
        // Items are matched by value wherever they stand in the list, so a mere change of order
        // does not count as a change.
        if (std::find (theirs.begin(), theirs.end(), item) != theirs.end())
            continue;
        // The assertion leaves this helper before area is dereferenced below; the calling test
        // carries on.
        ASSERT_NE (area, nullptr) << "a changed " << what << " lies on a page said to be unchanged";
        for (const auto& p : points (item))
            EXPECT_TRUE (covers (*area, p)) << what << " at " << p.x << ", " << p.y << " outside the changed area";
    }
}

/** Every item that came or went on a page of equal size lies in the area the cache gave for that page. */
void expectChangesCover (const vl::engraving::ScoreLayout& before, const vl::engraving::ScoreLayout& after,
                         const LayoutCache::Changes& changes)
{
    using namespace vl::engraving;
    // The cache then claims nothing about single areas, so there is nothing to hold it to.
    if (changes.everything)
        return;
    // Pages that exist in only one of the two layouts are not compared.
    for (std::size_t p = 0; p < std::min (before.pages.size(), after.pages.size()); ++p)
    {
        const auto& a = before.pages[p];
        const auto& b = after.pages[p];
        if (a.width != b.width || a.height != b.height)
            continue;
        // Stays null when the cache lists no area for page p, which expectCovered takes as a claim
        // that the page is unchanged.
        const Rect* area = nullptr;
        for (const auto& changed : changes.areas)
            if (changed.page == p)
                area = &changed.bounds;
        // Before against after finds the items that went, after against before those that came. A
        // moved item is found in both passes, so its old and its new place must both be covered.
        for (const auto& [mine, theirs] : { std::make_pair (&a, &b), std::make_pair (&b, &a) })
        {
            expectCovered (mine->lines, theirs->lines, area, "line", [] (const LineItem& i) { return std::vector { i.from, i.to }; });
            expectCovered (mine->polygons, theirs->polygons, area, "polygon", [] (const PolygonItem& i) { return i.points; });
            expectCovered (mine->curves, theirs->curves, area, "curve",
                           [] (const CurveItem& i) { return std::vector { i.p0, i.c1, i.c2, i.p3 }; });
            expectCovered (mine->glyphs, theirs->glyphs, area, "glyph", [] (const GlyphItem& i) { return std::vector { i.position }; });
            expectCovered (mine->texts, theirs->texts, area, "text", [] (const TextItem& i) { return std::vector { i.position }; });
            // Two opposite corners are enough: a rectangle that contains both contains the whole
            // box.
            expectCovered (mine->hitBoxes, theirs->hitBoxes, area, "hit box", [] (const HitBox& i) {
                return std::vector { Point { i.bounds.x, i.bounds.y }, Point { i.bounds.x + i.bounds.width, i.bounds.y + i.bounds.height } };
            });
        }
    }
}

// The name goes into the failure trace; apply changes the score in place at a measure index
// counted from 0.
struct Edit
{
    const char* name;
    std::function<void (Score&, std::size_t)> apply;
};
} // namespace

// One cache lives through all the measures of an edit, so each update starts from the state the
// one before left: original, edit at 1, original, edit at 2, and so on. A leftover from an earlier
// round would show up as a difference from the fresh layout.
TEST (LayoutCache, EditsThatReachOtherMeasuresSystemsAndPagesLayOutAsAFreshLayout)
{
    const Edit edits[] = {
        { "pitch of the tie's end", [] (Score& s, std::size_t m) { firstChord (s, 0, m).notes[0].pitch.step = 2; } },
        { "rest before the tie's end",
          [] (Score& s, std::size_t m) {
              // Only the data is replaced, so the element keeps its place at the front of the
              // voice while the tie from the measure before loses its end.
              auto& elements = s.parts[0].staves[0].measures[m].voices[0].elements;
              elements.front().data = Rest { Rational (1, 2), false, std::nullopt };
          } },
        { "key from here on", [] (Score& s, std::size_t m) { s.parts[0].staves[0].measures[m].keySignature = KeySignature { 3, "major" }; } },
        { "time from here on", [] (Score& s, std::size_t m) { s.parts[0].staves[0].measures[m].timeSignature = TimeSignature { 3, 4 }; } },
        { "wider measure", [] (Score& s, std::size_t m) { firstChord (s, 0, m).duration = Rational (1, 16); } },
        { "barline", [] (Score& s, std::size_t m) { s.parts[0].staves[0].measures[m].endBarline = BarlineType::Final; } },
    };
    const auto font = SmuflFontMetadata::builtinBravura();
    const auto options = onePerPage();
    for (const int parts : { 1, 2 })
        for (const auto& edit : edits)
        {
            SCOPED_TRACE (std::string (edit.name) + ", parts: " + std::to_string (parts));
            const auto original = tiedOverEveryBarline (14, parts);
            LayoutCache cache;
            // Fills the cache first; the updates in the loop must then manage without starting
            // over.
            ASSERT_EQ (cache.update (font, original, options).pages, layoutScore (font, original, options).pages);
            // Starts at 1 because measure 0 has no measure before it whose tie an edit could
            // disturb.
            for (std::size_t m = 1; m < original.measureCount(); ++m)
            {
                SCOPED_TRACE ("measure " + std::to_string (m + 1));
                // The edit alone, then undone: ties and carried signatures appear and vanish.
                auto score = original;
                edit.apply (score, m);
                for (const Score* state : std::initializer_list<const Score*> { &score, &original })
                {
                    const auto fresh = layoutScore (font, *state, options);
                    ASSERT_GT (fresh.pages.size(), 3u);
                    // What the cache held before this update is the other of the two states: the
                    // original when the edit goes in, the edited score when it is undone.
                    auto before = layoutScore (font, state == &score ? original : score, options);
                    ASSERT_EQ (cache.update (font, *state, options).pages, fresh.pages);
                    // Without this a cache that started over each time would pass, since
                    // expectChangesCover returns at once when everything is set.
                    ASSERT_FALSE (cache.lastChanges().everything);
                    expectChangesCover (before, fresh, cache.lastChanges());
                }
            }
            // Every edit at once.
            auto score = original;
            // The cache last saw the original, so all these edits reach it in a single update.
            for (std::size_t m = 1; m < original.measureCount(); ++m)
                edit.apply (score, m);
            ASSERT_EQ (cache.update (font, score, options).pages, layoutScore (font, score, options).pages);
        }
}

// The steps share score and options by reference and build on each other, so their order matters.
// After step 0 the parts have 10 and 9 measures, and step 1 makes them equal again.
TEST (LayoutCache, MeasuresAddedAndRemovedAndTheViewChanged)
{
    const auto font = SmuflFontMetadata::builtinBravura();
    auto options = onePerPage();
    auto score = tiedOverEveryBarline (9, 2);
    LayoutCache cache;
    const std::function<void()> steps[] = {
        [&] { score.parts[0].staves[0].measures.push_back (score.parts[0].staves[0].measures.back()); },
        [&] { score.parts[1].staves[0].measures.push_back (score.parts[1].staves[0].measures.back()); },
        [&] {
            // Taking out index 3 moves every later measure down by one, so kept work can no longer
            // be matched by measure index alone.
            for (auto& part : score.parts)
                part.staves[0].measures.erase (part.staves[0].measures.begin() + 3);
        },
        [&] { options.viewMode = vl::engraving::ViewMode::Galley; },
        [&] { options.viewMode = vl::engraving::ViewMode::Page; },
        [&] { score.metadata.title.clear(); },
        [&] { score.parts[1].staves[0].initialClef.clefType = ClefType::Bass; },
        [&] {
            for (auto& part : score.parts)
                part.staves[0].measures.resize (2);
        },
    };
    ASSERT_EQ (cache.update (font, score, options).pages, layoutScore (font, score, options).pages);
    for (std::size_t i = 0; i < std::size (steps); ++i)
    {
        SCOPED_TRACE ("step " + std::to_string (i));
        steps[i]();
        ASSERT_EQ (cache.update (font, score, options).pages, layoutScore (font, score, options).pages);
    }
}

// Compares the layouts from 40 measures down to 2; the loop ends once a single measure is left. In
// the tied score each removal also takes away the end of the tie that starts in the new last
// measure.
TEST (LayoutCache, SystemsAndPagesFallAwayAsTheLastMeasuresGo)
{
    const auto font = SmuflFontMetadata::builtinBravura();
    for (const bool tied : { true, false })
    for (const auto& options : { onePerPage(), LayoutOptions {} })
    {
        auto score = tied ? tiedOverEveryBarline (40, 1) : vl::test::oneStaffScore (40);
        LayoutCache cache;
        while (score.measureCount() > 1)
        {
            SCOPED_TRACE ("measures: " + std::to_string (score.measureCount()));
            ASSERT_EQ (cache.update (font, score, options).pages, layoutScore (font, score, options).pages);
            score.parts[0].staves[0].measures.pop_back();
        }
    }
}

TEST (LayoutCache, CountsItsWorkAndTellsWhereAnEditChangedThePages)
{
    const auto font = SmuflFontMetadata::builtinBravura();
    const auto options = onePerPage();
    auto score = tiedOverEveryBarline (14, 2);
    LayoutCache cache;
    const auto& first = cache.update (font, score, options);
    const auto pageCount = first.pages.size();
    ASSERT_GT (pageCount, 3u);
    EXPECT_TRUE (cache.lastChanges().everything);
    // A copy, so that it stays the baseline while the cache counts on.
    const auto atStart = cache.statistics();
    EXPECT_EQ (atStart.updates, 1u);
    EXPECT_EQ (atStart.fromScratch, 1u);
    EXPECT_GT (atStart.systemsLaidOut, 0u);

    // Nothing changed: nothing is laid out and nothing is to be repainted.
    cache.update (font, score, options);
    EXPECT_FALSE (cache.lastChanges().everything);
    EXPECT_TRUE (cache.lastChanges().areas.empty());
    EXPECT_EQ (cache.statistics().fromScratch, 1u);
    EXPECT_EQ (cache.statistics().systemsLaidOut, atStart.systemsLaidOut);
    // The counters add up over updates: the second update kept exactly as many systems as the
    // first laid out.
    EXPECT_EQ (cache.statistics().systemsKept, atStart.systemsLaidOut);

    // The pitch at a tie's end: the systems of the tie again (one or two), one area, not the whole page.
    const auto before = layoutScore (font, score, options);
    // The second part's eighth measure. The layout to compare with is made above, before this line
    // changes the score in place.
    firstChord (score, 1, 7).notes[0].pitch.step = 5;
    const auto& after = cache.update (font, score, options);
    EXPECT_EQ (cache.statistics().fromScratch, 1u);
    EXPECT_GT (cache.statistics().systemsLaidOut, atStart.systemsLaidOut);
    // The tie crosses one barline, so at most the systems on its two sides are laid out again.
    EXPECT_LE (cache.statistics().systemsLaidOut, atStart.systemsLaidOut + 2);
    const auto& changes = cache.lastChanges();
    // Guards the use of areas[0] below.
    ASSERT_FALSE (changes.areas.empty());
    ASSERT_LE (changes.areas.size(), 2u);
    const auto& page = after.pages[changes.areas[0].page];
    // On a page of 60 by 30, for example, the area must stay below 900.
    EXPECT_LT (changes.areas[0].bounds.width * changes.areas[0].bounds.height, 0.5 * page.width * page.height);
    expectChangesCover (before, after, changes);

    // Another font shape starts afresh.
    auto other = options;
    // The font is the same object as before; the view mode alone differs from the last update, and
    // that must bring the second layout from scratch.
    other.viewMode = vl::engraving::ViewMode::Galley;
    cache.update (font, score, other);
    EXPECT_TRUE (cache.lastChanges().everything);
    EXPECT_EQ (cache.statistics().fromScratch, 2u);
}
