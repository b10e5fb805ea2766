// A layout shared among threads against the same layout made in order: every page's items in the same
// order, ties broken across systems and pages, staves that end early, and every score of the corpus.

#include "LayoutSteps.h"

#include "vl/engraving/LayoutCache.h"

#include "EngravingFixtures.h"

#include "vl/io/MidiFileReader.h"
#include "vl/io/MusicXmlReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

using namespace vl::core;
using vl::engraving::LayoutCache;
using vl::engraving::LayoutOptions;
using vl::engraving::ScoreLayout;
using vl::engraving::SmuflFontMetadata;
using vl::engraving::ViewMode;
using vl::engraving::layoutsteps::layoutScoreOnThreads;

namespace
{
namespace fs = std::filesystem;

/** Whole notes tied over every barline, so that every system break and page break cuts a tie. */
Score tiedScore (int measures, int parts)
{
    // Both tie flags are set on every note, so the first measure's notes end a tie that nothing
    // starts and the last measure's notes start one that nothing ends. The cache test below relies
    // on finding these chords first in voice 0.
    auto score = vl::test::oneStaffParts (measures, parts);
    for (auto& part : score.parts)
        for (auto& measure : part.staves[0].measures)
        {
            auto chord = vl::test::chordOf (score.allocateElementId(), Rational (0), Rational (1), { "G4", "D5" });
            for (auto& note : std::get<Chord> (chord.data).notes)
                note.tiedStart = note.tiedStop = true;
            measure.voice (0).addElement (chord);
        }
    return score;
}

/** A grand staff with two voices in the upper staff, lyrics, a tuplet and accidentals, and a second part
    whose staff holds fewer measures than the first. */
Score mixedScore()
{
    auto score = createScoreFromSpec (vl::ui::NewScoreSpec { "Mixed", "Someone", 0, 24, {}, { -3, "minor" }, 96.0 });
    auto& upper = score.parts[0].staves[0];
    for (std::size_t j = 0; j < upper.measures.size(); ++j)
    {
        auto& measure = upper.measures[j];
        // In three flats E flat belongs to the key and E natural does not, so this note needs its
        // own accidental in odd measures only.
        auto high = vl::test::chordOf (score.allocateElementId(), Rational (0), Rational (1, 2), { j % 2 ? "E5" : "Eb5", "G5" });
        std::get<Chord> (high.data).lyrics.push_back ({ 1, "la", j % 3 == 0 });
        measure.voice (0).addElement (high);
        // The triplet fills the second half of the measure: onsets 1/2, 2/3 and 5/6, each lasting
        // 1/6, so the last one ends exactly at 1.
        for (int t = 0; t < 3; ++t)
        {
            auto triplet = vl::test::chordOf (score.allocateElementId(), Rational (1, 2) + Rational (t, 6), Rational (1, 6), { t == 1 ? "F#4" : "B4" });
            std::get<Chord> (triplet.data).tuplet = Tuplet {};
            measure.voice (0).addElement (triplet);
        }
        measure.voice (1).addElement (vl::test::chordOf (score.allocateElementId(), Rational (0), Rational (1), { "C4" }));
    }
    // The copy is taken after the loop so that it carries the notes just added. Growing the vector
    // can move its parts, so the reference "upper" must not be used from here on.
    score.parts.push_back (score.parts[0]);
    score.parts.back().partId = "P2";
    // Only the lower staff ends after nine measures; the upper one runs on, so later systems meet
    // a part with one staff present and the other exhausted.
    score.parts.back().staves[1].measures.resize (9);
    // The sixth measure changes time in the second part alone, while its notes still last a whole
    // note.
    score.parts.back().staves[0].measures[5].timeSignature = TimeSignature { 3, 4 };
    return score;
}

// A page this small holds a single system, which turns every system break into a page break as
// well.
LayoutOptions onePerPage()
{
    LayoutOptions options;
    options.pageHeight = 40.0;
    options.pageWidth = 80.0;
    return options;
}

LayoutOptions galley()
{
    LayoutOptions options;
    options.viewMode = ViewMode::Galley;
    return options;
}

// The layout on one thread is the reference, and each thread count must reproduce it page by page.
// The pages are compared with == inside EXPECT_TRUE, so a failure reports the score, thread count
// and page index rather than page contents.
void expectSameOnAnyThreads (const Score& score, const LayoutOptions& options, const std::string& name)
{
    const auto font = SmuflFontMetadata::builtinBravura();
    const auto inOrder = layoutScoreOnThreads (font, score, options, 1);
    for (const std::size_t threads : { 2u, 3u, 8u })
    {
        const auto shared = layoutScoreOnThreads (font, score, options, threads);
        // The counts must agree before the loop below indexes both page lists with the same p. A
        // failed ASSERT leaves only this helper, so the calling test still goes on to its next
        // score.
        ASSERT_EQ (shared.pages.size(), inOrder.pages.size()) << name << " on " << threads;
        EXPECT_EQ (shared.viewMode, inOrder.viewMode) << name;
        for (std::size_t p = 0; p < inOrder.pages.size(); ++p)
            EXPECT_TRUE (shared.pages[p] == inOrder.pages[p]) << name << " on " << threads << " threads, page " << p;
    }
}

std::vector<fs::path> corpusScores()
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator (fs::path (VL_SHARED_DIR) / "corpus"))
        if (entry.is_regular_file())
            files.push_back (entry.path());
    // Directory iteration has no specified order; sorting makes the scores run, and fail, in the
    // same order each time. Files of any extension are listed, and the caller picks those it can
    // read.
    std::sort (files.begin(), files.end());
    return files;
}
} // namespace

TEST (LayoutThreads, ScoresLayOutOnAnyNumberOfThreadsAsInOrder)
{
    struct Case
    {
        std::string name;
        Score score;
        LayoutOptions options;
    };
    const Case cases[] = {
        { "ties cut by every page break", tiedScore (12, 1), onePerPage() },
        { "ties of three parts cut by system and page breaks", tiedScore (40, 3), LayoutOptions {} },
        { "ties in galley view", tiedScore (30, 2), galley() },
        { "grand staves, voices, lyrics, tuplets, a short staff", mixedScore(), LayoutOptions {} },
        { "the same, one system per page", mixedScore(), onePerPage() },
        { "the same in galley view", mixedScore(), galley() },
        { "no measures", vl::test::oneStaffScore (0), LayoutOptions {} },
    };
    for (const auto& c : cases)
        expectSameOnAnyThreads (c.score, c.options, c.name);
}

TEST (LayoutThreads, EveryCorpusScoreLaysOutOnThreadsAsInOrder)
{
    std::size_t laidOut = 0;
    for (const auto& path : corpusScores())
    {
        auto extension = path.extension().string();
        // The parameter is unsigned char because std::tolower is undefined for negative values
        // other than EOF, which a plain char can hold.
        std::transform (extension.begin(), extension.end(), extension.begin(), [] (unsigned char c) { return char (std::tolower (c)); });
        Score score;
        // Only the reading is guarded. The comparison stays outside the try, so an exception
        // thrown by the layout fails the test instead of being skipped as an unreadable file.
        try
        {
            if (extension == ".mid" || extension == ".midi")
                score = readMidiFile (path);
            else if (extension == ".xml" || extension == ".musicxml" || extension == ".mxl")
                score = readMusicXmlFile (path);
            else
                continue;
        }
        catch (const std::exception&)
        {
            continue; // files the readers refuse are their tests' business
        }
        expectSameOnAnyThreads (score, LayoutOptions {}, path.filename().string());
        ++laidOut;
    }
    // Skipped files are not counted, so this keeps the test from passing when hardly anything was
    // read and compared.
    EXPECT_GT (laidOut, 100u) << "corpus not found under " << VL_SHARED_DIR;
}

TEST (LayoutThreads, AKeptLayoutRedoneOnThreadsCarriesWhatLaterEditsNeed)
{
    // Large enough to be shared among threads; ties cross every system break, so each system's carried ties
    // and broken halves must be right for the edits after a relayout on threads.
    auto score = tiedScore (500, 4);
    const auto options = onePerPage();
    const auto font = SmuflFontMetadata::builtinBravura();
    LayoutCache cache;
    // One cache lives through all the edits, and after each its result must equal a layout made
    // from nothing on one thread. The score is captured by reference, so each call sees the edits
    // made so far.
    const auto expectFresh = [&] (const std::string& step) {
        const auto& kept = cache.update (font, score, options);
        const auto fresh = layoutScoreOnThreads (font, score, options, 1);
        ASSERT_EQ (kept.pages.size(), fresh.pages.size()) << step;
        for (std::size_t p = 0; p < fresh.pages.size(); ++p)
            ASSERT_TRUE (kept.pages[p] == fresh.pages[p]) << step << ", page " << p;
    };
    // The return type is spelled out because a deduced one would drop the reference, and the edits
    // would then change a copy of the chord.
    const auto chordAt = [&] (std::size_t part, std::size_t measure) -> Chord& {
        return std::get<Chord> (score.parts[part].staves[0].measures[measure].voices[0].elements.front().data);
    };

    expectFresh ("first layout");
    // This was G4, so it no longer matches the pitch of the notes tied to it in measures 249 and
    // 251.
    chordAt (1, 250).notes[0].pitch = Pitch::parse ("A4");
    expectFresh ("one tie's end changed");
    score.parts[0].staves[0].measures[0].timeSignature = TimeSignature { 3, 4 };
    expectFresh ("a time signature at the start");
    chordAt (2, 301).notes[1].pitch = Pitch::parse ("E5");
    expectFresh ("a tie's end after the relayout on threads");
    for (auto& part : score.parts)
        part.staves[0].measures[0].keySignature = KeySignature { 4, "major" };
    expectFresh ("a key at the start");
    // The note in measure 121 keeps its tiedStop flag, so only the starting side of this tie is
    // gone.
    chordAt (3, 120).notes[0].tiedStart = false;
    expectFresh ("a tie taken out after the relayout on threads");
    // The pitch changes and the removed tie stay in the score, so this must not be compared with
    // the first layout, only with a fresh one.
    score.parts[0].staves[0].measures[0].timeSignature = TimeSignature { 4, 4 };
    for (auto& part : score.parts)
        part.staves[0].measures[0].keySignature = KeySignature { 0, "major" };
    expectFresh ("time and key back as they were");
}
