/*
 * Holds scoreJsonText, which writes a score straight to text, to the result of building a JSON
 * tree with scoreToJson and dumping it. For scores chosen to be rich, empty or extreme, the two
 * texts must agree byte for byte. For scores that can't be saved, treeText, scoreJsonText and
 * writeScoreArchive must fail with the same message. The last test opens an archive to confirm
 * that its entries hold this same text.
 */
#include "vl/io/ScoreJsonWriter.h"

#include "vl/io/ScoreArchive.h"
#include "vl/io/ScoreJson.h"
#include "vl/io/ZipArchive.h"
#include "vl/core/ScoreFactories.h"

#include "NativeTestScores.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

using nlohmann::json;
using namespace vl::core;

namespace
{
// The tree-based writer dumped as the archive dumps it: the text the direct writer must match.
std::string treeText (const Score& score) { return scoreToJson (score).dump (2, ' ', false, json::error_handler_t::strict); }

/** Names the first byte where the texts part, instead of printing both whole. */
::testing::AssertionResult sameText (const std::string& written, const std::string& expected)
{
    // The four-iterator form of mismatch stops at the end of the shorter text, so neither is read
    // past its end.
    const auto at = static_cast<std::size_t> (
        std::mismatch (written.begin(), written.end(), expected.begin(), expected.end()).first - written.begin());
    // Both lengths are needed: for "ab" against "abc" the position is 2, the end of the first text
    // but not of the second, and that is a difference.
    if (at == written.size() && at == expected.size())
        return ::testing::AssertionSuccess();
    // Starts the excerpt up to 40 bytes before the difference: at byte 100 it shows bytes 60 to
    // 139. The position is at most the length of either text, so substr can't throw.
    const auto from = at < 40 ? 0 : at - 40;
    return ::testing::AssertionFailure() << "texts differ at byte " << at << ": written \"" << written.substr (from, 80)
                                         << "\", expected \"" << expected.substr (from, 80) << "\"";
}

// The type_error handler has to come before the general one, which would catch it too. Its prefix
// lets the tests see that the library's own exception type came through, not just its wording.
std::string errorText (const std::function<void()>& fn)
{
    try
    {
        fn();
    }
    catch (const json::type_error& e)
    {
        return std::string ("type_error ") + e.what();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "(no exception)";
}

// Puts the given elements in the first voice and surrounds them with empty containers: a voice
// without elements, a staff without measures and a part without staves. Empty arrays are dumped as
// [] with no line break inside, a case of its own for a writer that indents.
Score withOnlyElements (std::vector<NotationElement> elements)
{
    Score score;
    Measure measure;
    measure.voices = { Voice { 0, std::move (elements) }, Voice { 3, {} } };
    Part part;
    part.staves = { Staff { 0, Clef {}, { measure } }, Staff { 1, Clef {}, {} } };
    score.parts = { part, Part {} };
    // Makes sure the second part has no staves, whatever a default Part starts with.
    score.parts[1].staves.clear();
    return score;
}

/** Every byte from 0x00 to 0x7F, then UTF-8 of two, three and four bytes. */
std::string awkwardText()
{
    std::string text;
    // Starts at 0, so the text contains a zero byte; appending char by char keeps it, where a
    // plain literal would end there.
    for (int c = 0; c < 0x80; ++c)
        text += static_cast<char> (c);
    return text + "é♭𝄞\u2028";
}

Score unusualValues()
{
    constexpr auto maxId = std::numeric_limits<ElementId>::max();
    // One above the minimum, which equals minus the maximum. The minimum itself has no positive
    // counterpart, so changing its sign would overflow.
    const auto low64 = std::numeric_limits<std::int64_t>::min() + 1;

    Chord chord;
    // Steps run from 0 for C to 6 for B, so 9 and -1 lie outside them. The score is built
    // directly, without the reader's checks, and both writers must treat such values alike.
    chord.notes = { Note { maxId, Pitch { 9, -128, 127 }, true, true, 255 }, Note { 0, Pitch { -1, 127, -128 }, false, false, 0 } };
    chord.duration = Rational (low64, std::numeric_limits<std::int64_t>::max());
    chord.dots = 255;
    chord.articulations = { static_cast<ArticulationType> (200) };
    chord.lyrics = { Lyric { 0, "", false }, Lyric { 255, awkwardText(), true } };
    chord.tuplet = Tuplet { 255, 0 };

    // The tempos probe number formatting: the largest finite double, the smallest subnormal,
    // negative zero, and 123456789012345678.0, which lies above 2^53 and so is rounded to the
    // nearest double. The enum casts pass raw numbers, to compare what both writers do with them.
    auto score = withOnlyElements ({
        { maxId, Rational (-7, 3), std::move (chord) },
        { 1, Rational (0), TempoMarking { -1e308, Rational (1, 4), "" } },
        { 2, Rational (0), TempoMarking { 1.7976931348623157e308, Rational (1, 4), "\t" } },
        { 3, Rational (0), TempoMarking { -5e-324, Rational (1, 4), "\"\\/" } },
        { 4, Rational (0), TempoMarking { -0.0, Rational (1, 4), "x" } },
        { 5, Rational (0), TempoMarking { 0.1, Rational (1, 4), "x" } },
        { 6, Rational (0), TempoMarking { 1e308, Rational (1, 4), "x" } },
        { 7, Rational (0), TempoMarking { 5e-324, Rational (1, 4), "x" } },
        { 8, Rational (0), TempoMarking { 123456789012345678.0, Rational (1, 4), "x" } },
        { 9, Rational (0), KeySignature { -128, "" } },
        { 10, Rational (0), KeySignature { 127, "\x7F" } },
        { 11, Rational (0), Clef { static_cast<ClefType> (77), -128 } },
        { 12, Rational (0), Barline { static_cast<BarlineType> (255) } },
        { 13, Rational (0), Dynamic { static_cast<DynamicLevel> (99) } },
        { 14, Rational (0), Hairpin { static_cast<HairpinType> (9), Rational (0) } },
        { 15, Rational (0), ChordSymbol { "", Pitch { 6, 0, 0 } } },
        { 16, Rational (0), TimeSignature { 0, 255 } },
        { 17, Rational (0), Rest { Rational (1), false, Tuplet { 0, 0 } } },
        { 18, Rational (0), Chord {} },
    });
    auto& measure = score.parts[0].staves[0].measures[0];
    measure.measureNumber = std::numeric_limits<std::int32_t>::min();
    measure.keySignature = KeySignature { -7, "dörian" };
    measure.timeSignature = TimeSignature { 255, 1 };
    score.parts[0].staves[0].staffIndex = std::numeric_limits<std::int32_t>::max();
    score.parts[0].partId = "";
    score.parts[0].instrument = Instrument { "", "", "", -128, 255, 255, 0, 255 };
    score.parts[1].partId = awkwardText();
    // A tempo of 1e-7 is small enough for the library to print it with an exponent, so the direct
    // writer has to switch notation at the same point.
    score.metadata = { awkwardText(), "", "\n", "\r\b\f", "©", { TempoEvent { Rational (maxId / 2), 1e-7, Rational (1, 1024) } } };
    return score;
}

/** Overrides are written as the library dumps them, at the depth where they stand. */
json awkwardOverrides()
{
    // The numbers include the largest unsigned and the smallest signed 64-bit integer, which no
    // single 64-bit type can hold, and the nested empty arrays and objects check the indentation
    // at depth.
    return { { "m1", { { "offset", { 1.5, -2, 1e300, nullptr } }, { "hidden", true }, { "empty", json::object() } } },
             { "line\nbreak", "a\nb\t\"c\"" },
             { "ünïcode", { json::array(), json::array ({ json::array() }), json::object ({ { "", "" } }) } },
             { "numbers", { std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::int64_t>::min(), -0.0, 0.5 } },
             { "A", "upper-case keys sort first" } };
}
} // namespace

TEST (ScoreJsonWriter, TheTextIsByteForByteTheDumpOfTheTree)
{
    struct Case
    {
        const char* name;
        std::function<Score()> make;
    };
    const Case cases[] = {
        { "rich score", [] { return vl::test::richScore(); } },
        { "default score", [] { return Score {}; } },
        { "null overrides, no tempo events", [] {
             Score score;
             score.layoutOverrides = nullptr;
             score.metadata.tempoMap.clear();
             return score;
         } },
        { "unusual values", unusualValues },
        { "awkward overrides", [] {
             auto score = vl::test::richScore();
             score.layoutOverrides = awkwardOverrides();
             return score;
         } },
        { "overrides that are not an object", [] {
             // Here the writers need only agree with each other; reading such overrides back would
             // turn them into an empty object.
             auto score = vl::test::richScore();
             score.layoutOverrides = json::array ({ 1, "two", json::object ({ { "three", 3 } }) });
             return score;
         } },
        { "overrides that are a string", [] {
             Score score;
             score.layoutOverrides = "just\ntext";
             return score;
         } },
        { "empty containers everywhere", [] { return withOnlyElements ({}); } },
        { "many parts and measures", [] {
             // Copied first because inserting a vector's own range into itself is undefined. Five
             // more rounds make six times the parts, and each staff's measures are then doubled.
             // The copies keep their ids.
             auto score = vl::test::richScore();
             const auto parts = score.parts;
             for (int i = 0; i < 5; ++i)
                 score.parts.insert (score.parts.end(), parts.begin(), parts.end());
             for (auto& part : score.parts)
                 for (auto& staff : part.staves)
                 {
                     const auto measures = staff.measures;
                     staff.measures.insert (staff.measures.end(), measures.begin(), measures.end());
                 }
             return score;
         } },
    };
    for (const auto& c : cases)
    {
        const auto score = c.make();
        EXPECT_TRUE (sameText (scoreJsonText (score), treeText (score))) << c.name;
    }
}

TEST (ScoreJsonWriter, TextThatIsNotUtf8FailsWithTheLibrarysOwnError)
{
    struct Case
    {
        const char* name;
        std::function<void (Score&)> edit;
        std::string message;
    };
    // Relies on the rich score having a chord with at least two lyrics as the seventh element of
    // the first voice; if that score is rearranged, std::get throws or the index misses.
    const auto lyric = [] (std::string text) {
        return [text] (Score& s) {
            auto& chord = std::get<Chord> (s.parts[0].staves[0].measures[0].voices[0].elements[6].data);
            chord.lyrics[1].text = text;
        };
    };
    const std::string prefix = "type_error [json.exception.type_error.316] ";
    // Positions count bytes from 0 and point at the byte that broke the sequence, not at its
    // start: in the lyric, 0xC3 at index 2 calls for a continuation byte, and 0x28 at index 3
    // isn't one. A string that ends in the middle of a character is reported as incomplete, with
    // its last byte.
    const Case cases[] = {
        { "title", [] (Score& s) { s.metadata.title = "bad \xFF title"; }, prefix + "invalid UTF-8 byte at index 4: 0xFF" },
        { "cut short", [] (Score& s) { s.metadata.copyright = "abc\xC3"; }, prefix + "incomplete UTF-8 string; last byte: 0xC3" },
        { "lyric", lyric ("Tr\xC3\x28u"), prefix + "invalid UTF-8 byte at index 3: 0x28" },
        { "part id", [] (Score& s) { s.parts[1].partId = "\x80"; }, prefix + "invalid UTF-8 byte at index 0: 0x80" },
        { "overrides value", [] (Score& s) { s.layoutOverrides["z"] = "ok \xE2\x82"; }, prefix + "incomplete UTF-8 string; last byte: 0x82" },
        { "overrides key", [] (Score& s) { s.layoutOverrides["\xFE"] = 1; }, prefix + "invalid UTF-8 byte at index 0: 0xFE" },
        // Both writers meet the overrides before the metadata: the same fault is the one reported.
        { "two faults", [] (Score& s) { s.metadata.title = "\xFF"; s.layoutOverrides["a"] = "\xC0"; }, prefix + "invalid UTF-8 byte at index 0: 0xC0" },
    };
    for (const auto& c : cases)
    {
        auto score = vl::test::richScore();
        c.edit (score);
        // The tree's message is pinned to the expected text first, then serves as the yardstick
        // for the direct writer and the archive.
        const auto message = errorText ([&] { (void) treeText (score); });
        EXPECT_EQ (message, c.message) << c.name;
        EXPECT_EQ (errorText ([&] { (void) scoreJsonText (score); }), message) << c.name;
        EXPECT_EQ (errorText ([&] { (void) writeScoreArchive (score); }), message) << c.name;
    }
}

TEST (ScoreJsonWriter, ANumberJsonCannotHoldIsRefusedSoEverySavedScoreReopens)
{
    constexpr auto nan = std::numeric_limits<double>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* name;
        std::function<void (Score&)> edit;
    };
    const auto marking = [] (double bpm) {
        // Adds the tempo as an element at the end of the first voice, because a tempo can stand
        // both there and in the metadata's tempo map, and each place needs the check.
        return [bpm] (Score& s) {
            s.parts[0].staves[0].measures[0].voices[0].elements.push_back (
                NotationElement { 900, Rational (0), TempoMarking { bpm, Rational (1, 4), "" } });
        };
    };
    const Case cases[] = {
        { "NaN tempo event", [] (Score& s) { s.metadata.tempoMap.front().bpm = nan; } },
        { "infinite tempo event", [] (Score& s) { s.metadata.tempoMap.push_back ({ Rational (1), -inf, Rational (1, 4) }); } },
        { "NaN tempo marking", marking (nan) },
        { "infinite tempo marking", marking (inf) },
    };
    // Without this refusal the library would dump NaN and infinity as null, and the reader, which
    // wants a number for bpm, would reject the saved file.
    const std::string message = "A tempo is not a number; set it again before saving.";
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto score = vl::test::richScore();
        c.edit (score);
        EXPECT_EQ (errorText ([&] { (void) treeText (score); }), message);
        EXPECT_EQ (errorText ([&] { (void) scoreJsonText (score); }), message);
        EXPECT_EQ (errorText ([&] { (void) writeScoreArchive (score); }), message);
    }

    // What the factories make from a NaN wizard tempo saves and reopens.
    vl::ui::NewScoreSpec spec;
    spec.tempoBpm = nan;
    const auto fromWizard = createScoreFromSpec (spec);
    // Equality also shows that the factory replaced the NaN, since NaN doesn't compare equal to
    // itself and the writer would have thrown.
    EXPECT_EQ (readScoreArchive (writeScoreArchive (fromWizard)), fromWizard);
}

TEST (ScoreJsonWriter, TheArchiveHoldsTheDirectText)
{
    auto score = vl::test::richScore();
    score.layoutOverrides = awkwardOverrides();
    const auto bytes = writeScoreArchive (score);
    // The reader gets a pointer into bytes, which is kept in a named variable declared first so
    // that it outlives the reader.
    const ZipReaderGuard reader (bytes.data(), bytes.size());
    EXPECT_TRUE (sameText (reader.extract ("score.json").value(), treeText (score)));
    // The overrides have an entry of their own besides their place in score.json. Here they are
    // dumped from the top level, so the indentation starts at zero.
    EXPECT_EQ (reader.extract ("layout_overrides.json"), score.layoutOverrides.dump (2, ' ', false, json::error_handler_t::strict));
}
