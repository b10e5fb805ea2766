// The kept layout against a fresh one where an edit reaches past its own measure: ties over barlines,
// systems and pages, keys and times that carry on, widths that move the system breaks.

#include "vl/engraving/LayoutCache.h"

#include "EngravingFixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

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
    // Both half notes get ids from the score, which keeps them distinct across parts. The first
    // measure's tie end and the last measure's tie start have no partner, so the layout also meets
    // ties that lead nowhere.
    auto score = vl::test::oneStaffParts (measures, parts);
    for (auto& part : score.parts)
        for (auto& measure : part.staves[0].measures)
        {
            auto& voice = measure.voice (0);
            voice.elements.clear();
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
    // With margins of 10 above and below, 10 of the 30 remain. A staff is 4 high and the next
    // system would start 15 lower, so a one-staff system has the page to itself and a tie over a
    // system break is also a tie over a page break.
    LayoutOptions options;
    options.pageHeight = 30.0;
    options.pageWidth = 60.0;
    return options;
}

// Works only while the voice starts with a chord; std::get throws once the rest edit has replaced
// it. Each edit below touches a measure once per score copy, so that does not happen.
Chord& firstChord (Score& score, std::size_t part, std::size_t measure)
{
    return std::get<Chord> (score.parts[part].staves[0].measures[measure].voices[0].elements.front().data);
}

// One change to a score, applied to the measure whose index is passed. The name goes into the
// failure trace.
struct Edit
{
    const char* name;
    std::function<void (Score&, std::size_t)> apply;
};
} // namespace

TEST (LayoutCache, EditsThatReachOtherMeasuresSystemsAndPagesLayOutAsAFreshLayout)
{
    const Edit edits[] = {
        { "pitch of the tie's end", [] (Score& s, std::size_t m) { firstChord (s, 0, m).notes[0].pitch.step = 2; } },
        { "rest before the tie's end",
          [] (Score& s, std::size_t m) {
              // Only the data is replaced; the element keeps its id and onset, so the tie from the
              // measure before loses its target while the rhythm stays the same.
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
            // Fills the cache with the unedited score, so each later update starts from a kept
            // layout and not from nothing.
            ASSERT_EQ (cache.update (font, original, options).pages, layoutScore (font, original, options).pages);
            // Starts at 1 so that there is always a measure before the edited one, whose tie, key
            // and time lead into it.
            for (std::size_t m = 1; m < original.measureCount(); ++m)
            {
                SCOPED_TRACE ("measure " + std::to_string (m + 1));
                // The edit alone, then undone: ties and carried signatures appear and vanish.
                auto score = original;
                edit.apply (score, m);
                // The same cache sees the edit and then its undoing. Going back matters as much as
                // going forward: whatever the edit changed in later measures has to return to the
                // original.
                for (const Score* state : std::initializer_list<const Score*> { &score, &original })
                {
                    const auto fresh = layoutScore (font, *state, options);
                    // Makes sure that the score spreads over enough pages for an edit to leave
                    // some of them untouched.
                    ASSERT_GT (fresh.pages.size(), 3u);
                    ASSERT_EQ (cache.update (font, *state, options).pages, fresh.pages);
                }
            }
            // Every edit at once.
            auto score = original;
            for (std::size_t m = 1; m < original.measureCount(); ++m)
                edit.apply (score, m);
            ASSERT_EQ (cache.update (font, score, options).pages, layoutScore (font, score, options).pages);
        }
}

TEST (LayoutCache, MeasuresAddedAndRemovedAndTheViewChanged)
{
    const auto font = SmuflFontMetadata::builtinBravura();
    auto options = onePerPage();
    auto score = tiedOverEveryBarline (9, 2);
    LayoutCache cache;
    // The steps capture the score and the options by reference and build on one another, so their
    // order matters. After the first one part 0 has 10 measures and part 1 still 9; the second
    // evens them out, and the third takes index 3 from both, back to 9.
    const std::function<void()> steps[] = {
        [&] { score.parts[0].staves[0].measures.push_back (score.parts[0].staves[0].measures.back()); },
        [&] { score.parts[1].staves[0].measures.push_back (score.parts[1].staves[0].measures.back()); },
        [&] {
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
    // The layout before any step has to be in the cache, or step 0 would test a fresh build.
    ASSERT_EQ (cache.update (font, score, options).pages, layoutScore (font, score, options).pages);
    for (std::size_t i = 0; i < std::size (steps); ++i)
    {
        SCOPED_TRACE ("step " + std::to_string (i));
        steps[i]();
        ASSERT_EQ (cache.update (font, score, options).pages, layoutScore (font, score, options).pages);
    }
}

TEST (LayoutCache, SystemsAndPagesFallAwayAsTheLastMeasuresGo)
{
    const auto font = SmuflFontMetadata::builtinBravura();
    // Four combinations: tied or untied music, with one system per page or the default page that
    // holds several. Ties make a removed measure matter to the one before it.
    for (const bool tied : { true, false })
    for (const auto& options : { onePerPage(), LayoutOptions {} })
    {
        auto score = tied ? tiedOverEveryBarline (40, 1) : vl::test::oneStaffScore (40);
        LayoutCache cache;
        // Compares at 40 measures and at each count down to 2, always with the same cache, so
        // systems and pages that have emptied must not linger in the kept layout.
        while (score.measureCount() > 1)
        {
            SCOPED_TRACE ("measures: " + std::to_string (score.measureCount()));
            ASSERT_EQ (cache.update (font, score, options).pages, layoutScore (font, score, options).pages);
            score.parts[0].staves[0].measures.pop_back();
        }
    }
}
