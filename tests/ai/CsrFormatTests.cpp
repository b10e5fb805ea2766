/*
 * Checks how a requested measure range is fitted to a score and how the format value picks a
 * writer or reader. The dispatch tests compare serializeCsr and parseCsr with direct calls to the
 * ABC, JSON and MusicXML functions, so they pin the choice of function rather than the full text
 * of each form. The MusicXML test also compares the pitches and durations that come back with the
 * ones put in.
 */
#include "CsrTestScores.h"

#include "vl/ai/AbcText.h"
#include "vl/ai/CsrJson.h"
#include "vl/ai/CsrText.h"
#include "vl/io/MusicXmlReader.h"
#include "vl/io/MusicXmlWriter.h"

#include <gtest/gtest.h>

namespace
{
using namespace vl::ai;
using namespace vl::core;

Score scoreWithMeasures (int count)
{
    return createSinglePartScore ("T", Instrument {}, count, TimeSignature {}, KeySignature {});
}

TEST (CsrMeasureRange, ClampsEveryRangeToTheScore)
{
    struct Case
    {
        int measures;
        CsrMeasureRange range;
        std::size_t first, last;
    };
    // Indexes are zero-based and inclusive. With 8 measures, 5 to 2 keeps 5 as first and raises
    // last to 5, while 10 to 20 becomes 7 to 7. A true third member overrides the indexes, so 3 to
    // 3 gives 0 to 7. UINT64_MAX would wrap to 0 if one were added before clamping. A score of 0
    // measures still gives 0 and 0.
    const Case cases[] = {
        { 8, { 0, 0, true }, 0, 7 },       { 8, { 2, 5, false }, 2, 5 },      { 8, { 5, 2, false }, 5, 5 },
        { 8, { 10, 20, false }, 7, 7 },    { 8, { 3, 3, true }, 0, 7 },       { 1, { 0, 0, true }, 0, 0 },
        { 8, { UINT64_MAX, UINT64_MAX, false }, 7, 7 }, { 0, { 2, 5, false }, 0, 0 }, { 0, { 0, 0, true }, 0, 0 },
    };
    for (const auto& c : cases)
    {
        const auto [first, last] = csrMeasureRange (scoreWithMeasures (c.measures), c.range);
        EXPECT_EQ (first, c.first) << c.measures << " measures, from " << c.range.firstMeasure;
        EXPECT_EQ (last, c.last) << c.measures << " measures, from " << c.range.firstMeasure;
    }
}

TEST (CsrMeasureRange, ScoreWithoutPartsOrStavesGivesTheFirstMeasure)
{
    Score noParts;
    noParts.parts.clear();
    Score noStaves;
    // A default Part has no staves, so there is no first staff to count measures on.
    noStaves.parts.push_back (Part {});
    for (const auto* score : { &noParts, &noStaves })
        for (const auto& range : { CsrMeasureRange { 0, 0, true }, CsrMeasureRange { 4, 9, false } })
            EXPECT_EQ (csrMeasureRange (*score, range), (std::pair<std::size_t, std::size_t> { 0, 0 }));
}

TEST (CsrDispatch, AbcByNameAndEveryUnknownValueAsCompactJson)
{
    const auto score = vl::test::makeSingleStaffScore ({ { vl::test::note ("C4"), vl::test::chord ({ "E4", "G4" }, { 1, 2 }) } });
    const CsrMeasureRange whole;
    EXPECT_EQ (serializeCsr (score, CsrFormat::Abc, whole), writeAbc (score, whole));
    // Casting plain integers gives values with no matching format, including a negative one, and
    // these must fall back to JSON rather than fail.
    for (const int value : { 0, 3, 7, -1 })
        EXPECT_EQ (serializeCsr (score, static_cast<CsrFormat> (value), whole), writeCsrJson (score, whole)) << value;

    const auto abc = writeAbc (score, whole);
    EXPECT_EQ (parseCsr (abc, CsrFormat::Abc), parseAbc (abc));
    const auto json = writeCsrJson (score, whole);
    for (const int value : { 0, 7 })
        EXPECT_EQ (parseCsr (json, static_cast<CsrFormat> (value)), parseCsrJson (json));
}

TEST (CsrDispatch, MusicXmlAlwaysWritesTheWholeScoreAndReadsItBack)
{
    auto score = vl::test::makeSingleStaffScore ({ { vl::test::note ("C4", { 1, 1 }) }, { vl::test::note ("F#4", { 1, 1 }) },
                                                   { vl::test::chord ({ "Bb3", "D4" }, { 1, 1 }) } });
    // The range asks for the second measure alone, yet the text must equal that of the whole
    // score.
    const auto text = serializeCsr (score, CsrFormat::MusicXml, { 1, 1, false });
    EXPECT_EQ (text, writeMusicXml (score));
    const auto back = parseCsr (text, CsrFormat::MusicXml);
    EXPECT_EQ (back, readMusicXml (text));
    const auto& measures = back.parts.at (0).staves.at (0).measures;
    ASSERT_EQ (measures.size(), 3u);
    const std::vector<Pitch> expected[] = { { Pitch::parse ("C4") }, { Pitch::parse ("F#4") },
                                            { Pitch::parse ("Bb3"), Pitch::parse ("D4") } };
    for (std::size_t m = 0; m < 3; ++m)
    {
        const auto& chord = std::get<Chord> (measures[m].voices.at (0).elements.at (0).data);
        EXPECT_EQ (chord.duration, Rational (1));
        ASSERT_EQ (chord.notes.size(), expected[m].size());
        for (std::size_t n = 0; n < chord.notes.size(); ++n)
            EXPECT_EQ (chord.notes[n].pitch, expected[m][n]);
    }
}

TEST (CsrDispatch, ReaderExceptionsPassThrough)
{
    // Each reader fails with its own exception type, so a caller of parseCsr has to handle all
    // three.
    EXPECT_THROW (parseCsr ("{", CsrFormat::CompactJson), nlohmann::json::parse_error);
    EXPECT_THROW (parseCsr ("x", CsrFormat::Abc), std::invalid_argument);
    EXPECT_THROW (parseCsr ("<not-xml", CsrFormat::MusicXml), std::runtime_error);
}

} // namespace
