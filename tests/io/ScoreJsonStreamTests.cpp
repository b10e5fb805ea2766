/*
 * Checks that reading score JSON as a stream gives the same score, or the same error text, as
 * parsing it into a tree first. Each reading is run through a wrapper that turns a thrown
 * exception into a value, so successes and failures are compared in the same way. Small text
 * sources stand in for awkward input: one hands over a few bytes at a time, another fails once its
 * text is used up. The later tests go through whole archives, measuring peak memory in a child
 * process and damaging stored checksums to see which error comes out.
 */
#include "vl/io/ScoreJsonStream.h"

#include "vl/io/MidiFileReader.h"
#include "vl/io/MusicXmlReader.h"
#include "vl/io/ScoreArchive.h"
#include "vl/io/ScoreJson.h"
#include "vl/io/ScoreJsonWriter.h"
#include "vl/io/ZipArchive.h"

#include "NativeTestScores.h"
#include "support/ZipBytes.h"
#include "support/ChildPeakMemory.h"

#include "../../bench/support/LargeScores.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <variant>

namespace fs = std::filesystem;
using nlohmann::json;
using namespace vl::core;

namespace
{
using Bytes = std::vector<std::uint8_t>;

/** A score or the text of the exception that reading gave. */
using Outcome = std::variant<Score, std::string>;

// Turns a throwing read into a value, so a test can expect the same failure from two readers.
// Exceptions not derived from std::exception still escape and fail the test.
Outcome outcomeOf (const std::function<Score()>& read)
{
    try
    {
        return read();
    }
    catch (const std::exception& e)
    {
        return std::string (e.what());
    }
}

/** What the reader gave before it streamed: the whole text parsed into a tree, then read. */
Outcome treeOutcome (const std::string& text)
{
    return outcomeOf ([&] { return scoreFromJson (json::parse (text)); });
}

// Each score becomes the same fixed text, so comparing descriptions tells errors apart, and errors
// from scores, but not one score from another. Tests that care about the content compare the
// outcomes themselves as well.
std::string describe (const Outcome& outcome)
{
    return std::holds_alternative<std::string> (outcome) ? std::get<std::string> (outcome) : std::string ("(a score)");
}

/** Hands the text over in pieces of varying size, down to single bytes. */
class PiecewiseText final : public JsonTextSource
{
public:
    // Keeps a view and not a copy, so the text must outlive the source. With a fixed seed the cuts
    // fall in the same places on every run, which makes a failure repeatable.
    PiecewiseText (std::string_view whole, std::uint32_t seed) : text (whole), random (seed) {}
    std::size_t read (char* buffer, std::size_t capacity) override
    {
        // The random part is 1 to 7, so a piece is never empty while text and capacity remain.
        // With 3 bytes left and a draw of 12, 12 % 7 + 1 = 6 and the minimum gives 3. Once the
        // text is used up the minimum is 0, which marks the end.
        const auto n = std::min ({ capacity, text.size(), std::size_t { random() % 7 } + 1 });
        std::memcpy (buffer, text.data(), n);
        text.remove_prefix (n);
        return n;
    }

private:
    std::string_view text;
    std::mt19937 random;
};

/** Gives the text, then fails where the archive would report a bad CRC. */
class FailingAtTheEnd final : public JsonTextSource
{
public:
    explicit FailingAtTheEnd (std::string_view whole) : view (whole) {}
    std::size_t read (char* buffer, std::size_t capacity) override
    {
        // Real bytes pass through untouched, and the failure comes on the read that would
        // otherwise report the end. A reader that stops earlier, at its first complaint about the
        // text, would not meet it.
        if (const auto n = view.read (buffer, capacity); n > 0)
            return n;
        throw std::runtime_error ("damaged");
    }

private:
    JsonTextView view;
};

// Runs one text through three readings: the tree, the stream over the whole text, and the stream
// over small pieces. The tree's outcome is the expected value, so callers supply no expectation of
// their own.
void expectSameAsTheTree (const std::string& text, const std::string& name)
{
    const auto expected = treeOutcome (text);
    const auto streamed = outcomeOf ([&] { return scoreFromJsonText (text); });
    // Comparing descriptions first puts both error messages in the failure output; the next check
    // then compares the scores too.
    EXPECT_EQ (describe (streamed), describe (expected)) << name;
    EXPECT_TRUE (streamed == expected) << name;
    const auto piecewise = outcomeOf ([&] {
        // The reader is given a factory and not a source, because a source is used up by reading.
        // Each call starts again at the first byte with the same seed, so a second pass sees the
        // same pieces.
        return scoreFromJsonText ([&] { return std::make_unique<PiecewiseText> (text, 5u); });
    });
    EXPECT_TRUE (piecewise == expected) << name << " in pieces: " << describe (piecewise);
}

std::vector<fs::path> corpusFiles()
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator (fs::path (VL_SHARED_DIR) / "corpus"))
    {
        if (! entry.is_regular_file())
            continue;
        auto extension = entry.path().extension().string();
        // The cast to unsigned char matters: std::tolower is undefined for negative values other
        // than EOF, and a plain char above 127 may be negative.
        for (auto& c : extension)
            c = static_cast<char> (std::tolower (static_cast<unsigned char> (c)));
        if (extension == ".xml" || extension == ".musicxml" || extension == ".mxl" || extension == ".mid" || extension == ".midi")
            files.push_back (entry.path());
    }
    // Directory iteration has no specified order; sorting gives the same sequence on every run.
    std::sort (files.begin(), files.end());
    return files;
}

std::optional<Score> readCorpusFile (const fs::path& path)
{
    try
    {
        const auto extension = path.extension().string();
        if (extension == ".mid" || extension == ".midi" || extension == ".MID")
            return readMidiFile (path);
        return readMusicXmlFile (path);
    }
    catch (const std::exception&)
    {
        return std::nullopt; // files the readers refuse have nothing to save
    }
}

using vl::test::zipOf;

const std::string manifest = R"({"format": "VelmoraScoreArchive"})";

/** score.json with an unknown key, or a field, holding a long array of zeros. */
std::string zerosDocument (std::size_t count, const std::string& where)
{
    // The first zero is written here and the loop adds count - 1 more, so a count of 3 gives
    // [0,0,0]. The text is 2 * count + 1 characters long, which the reserve covers without
    // regrowing. A count of 0 still gives one zero.
    std::string zeros = "[0";
    zeros.reserve (2 * count + 2);
    for (std::size_t i = 1; i < count; ++i)
        zeros += ",0";
    zeros += "]";
    // "unknown" puts the array under a key the score does not use, so the document still reads as
    // a score. Any other value puts it in the title, where a string is required and reading must
    // fail.
    if (where == "unknown")
        return R"({"schemaVersion": "1.0", "metadata": {}, "parts": [], "padding": )" + zeros + "}";
    return R"({"schemaVersion": "1.0", "metadata": {"title": )" + zeros + R"(}, "parts": []})";
}
} // namespace

TEST (ScoreJsonStream, TextFormsGiveWhatTheTreeReaderGives)
{
    const auto rich = scoreJsonText (vl::test::richScore());
    const std::string base = R"({"schemaVersion": "1.0", "metadata": {}, "parts": [)";
    const std::string element = R"({"id": 1, "onset": {"num": 0, "den": 1}, "type": "Chord", "data": {"duration": {"num": 1, "den": 4}, "notes": []}})";
    // Wraps one element in the smallest nest of part, staff, measure and voice that holds it, so a
    // case can vary just the element. The line break inside the raw string is ordinary JSON
    // whitespace.
    const auto withElement = [&] (const std::string& e) {
        return base + R"({"partId": "P1", "instrument": {}, "staves": [{"staffIndex": 0, "initialClef": {"clefType": "Bass"},
            "measures": [{"measureNumber": 1, "voices": [{"voiceIndex": 0, "elements": [)" + e + "]}]}]}]}]}";
    };
    struct Case
    {
        const char* name;
        std::string text;
    };
    // Valid and invalid texts are mixed on purpose, with no expected result listed, since the tree
    // reader decides it. A new case needs just a name and a text.
    const Case cases[] = {
        { "the writer's text", rich },
        { "compact text", scoreToJson (vl::test::richScore()).dump() },
        { "keys in reverse order", withElement (R"({"data": {"notes": [], "duration": {"den": 4, "num": 1}}, "type": "Chord", "onset": {"den": 1, "num": 0}, "id": 1})") },
        { "type before data", withElement (element) },
        { "escapes and surrogates", R"({"schemaVersion": "1.0", "metadata": {"title": "a\"\\\/\b\f\n\r\t\u0000\u00e9\u20AC\ud834\udd1e"}, "parts": []})" },
        { "raw UTF-8", "{\"schemaVersion\": \"1.0\", \"metadata\": {\"title\": \"S\xC3\xA9r\xE2\x82\xAC\xF0\x9D\x84\x9E\"}, \"parts\": []}" },
        { "lone surrogate", R"({"schemaVersion": "1.0", "metadata": {"title": "\udd1e"}, "parts": []})" },
        { "overlong UTF-8", "{\"schemaVersion\": \"1.0\", \"metadata\": {\"title\": \"\xC0\xAF\"}, \"parts\": []}" },
        { "UTF-8 surrogate", "{\"schemaVersion\": \"1.0\", \"metadata\": {\"title\": \"\xED\xA0\x80\"}, \"parts\": []}" },
        { "control character", "{\"schemaVersion\": \"1.0\", \"metadata\": {\"title\": \"a\tb\"}, \"parts\": []}" },
        { "byte order mark", "\xEF\xBB\xBF" + base + "]}" },
        { "duplicate key, last wins", R"({"schemaVersion": "1.0", "metadata": {"title": "a", "title": "b"}, "parts": []})" },
        { "duplicate bad key", R"({"schemaVersion": "1.0", "metadata": {"title": 1, "title": "b"}, "parts": []})" },
        { "parts as an object", R"({"schemaVersion": "1.0", "metadata": {}, "parts": {"z": {"partId": "Z", "instrument": {}, "staves": []}, "a": {"partId": "A", "instrument": {}, "staves": []}}})" },
        { "articulations as a string", withElement (R"({"id": 1, "onset": {"num": 0, "den": 1}, "type": "Chord", "data": {"duration": {"num": 1, "den": 4}, "notes": [], "articulations": "Accent"}})") },
        { "null sequences", R"({"schemaVersion": "1.0", "metadata": {"tempoMap": null}, "parts": null})" },
        { "numbers at the edges", withElement (R"({"id": 18446744073709551615, "onset": {"num": -9223372036854775808, "den": 1}, "type": "TempoMarking", "data": {"bpm": -0, "beatUnit": {"num": 1E0, "den": 4.5e+0}}})") },
        { "integer beyond 64 bits", withElement (R"({"id": 18446744073709551616, "onset": {"num": 0, "den": 1}, "type": "Rest", "data": {"duration": {"num": 1, "den": 4}}})") },
        { "number overflow", withElement (R"({"id": 1e400, "onset": {"num": 0, "den": 1}, "type": "Rest", "data": {"duration": {"num": 1, "den": 4}}})") },
        { "tiny number", withElement (R"({"id": 1, "onset": {"num": 1e-400, "den": 1}, "type": "Rest", "data": {"duration": {"num": 1, "den": 4}}})") },
        { "a rest with a chord's bad keys", withElement (R"({"id": 1, "onset": {"num": 0, "den": 1}, "type": "Rest", "data": {"duration": {"num": 1, "den": 4}, "notes": [0, 0], "articulations": ["bogus"], "spanDuration": {"num": 1, "den": 0}}})") },
        { "leading zero", R"({"schemaVersion": "1.0", "metadata": {}, "parts": [], "x": 01})" },
        { "trailing comma", R"({"schemaVersion": "1.0", "metadata": {}, "parts": [],})" },
        { "text after the document", base + "]} x" },
        { "cut short", rich.substr (0, rich.size() / 2) },
        { "empty text", "" },
        { "not an object", "[1, 2]" },
        { "deep unknown value", base + "], \"deep\": " + std::string (100000, '[') + std::string (100000, ']') + "}" },
        { "deep overrides", base + "], \"layoutOverrides\": " + [] {
              // Opens 300 nested objects around the number 1 and closes them again; with two
              // levels it would be {"a":{"a":1}}.
              std::string text;
              for (int i = 0; i < 300; ++i)
                  text += "{\"a\":";
              return text + "1" + std::string (300, '}');
          }() + "}" },
        { "overrides held", base + R"(], "layoutOverrides": {"m1": {"offset": [1.5, -2], "x": "\u00e9"}}})" },
        { "error in a late part and a parse error after it", base + R"({"partId": 1}], "x": tru})" },
        { "schema version last and wrong", base + R"(], "schemaVersion": "2.0"})" },
    };
    for (const auto& c : cases)
        expectSameAsTheTree (c.text, c.name);

    // The writer's own text needs no second pass.
    JsonTextView view (rich);
    // An empty optional would mean that one pass was not enough. Matching the tree cannot show
    // this, because the general reader may reach the same score by another route.
    EXPECT_TRUE (scoreFromJsonTextInOnePass (view).has_value());
}

TEST (ScoreJsonStream, ASourceThatFailsIsReportedBeforeAnythingInTheText)
{
    // The first text is well formed but has a number for a title; the second stops inside the
    // parts array. Each has an error of its own, and the source's failure must win over both.
    const std::string bad = R"({"schemaVersion": "1.0", "metadata": {"title": 5}, "parts": []})";
    const std::string broken = R"({"schemaVersion": "1.0", "metadata": {}, "parts": [)";
    for (const auto* text : { &bad, &broken })
    {
        const auto read = outcomeOf ([&] { return scoreFromJsonText ([&] { return std::make_unique<FailingAtTheEnd> (*text); }); });
        EXPECT_EQ (describe (read), "damaged");
    }
}

TEST (ScoreJsonStream, EveryCorpusFileSavedAsVlscReadsBackEqual)
{
    const auto files = corpusFiles();
    // A missing or wrongly placed corpus would leave the loop with little to do and let the test
    // pass without proving anything.
    ASSERT_GT (files.size(), 100u) << "corpus not found under " << VL_SHARED_DIR;
    std::size_t compared = 0;
    for (const auto& path : files)
    {
        auto score = readCorpusFile (path);
        if (! score)
            continue;
        const auto archive = writeScoreArchive (*score);
        const auto text = scoreJsonText (*score);

        // The tree reader, as it was, is the reference for the text; the archive must give the score.
        auto byTree = scoreFromJson (json::parse (text));
        // Reading moves the view forward, so every file gets a fresh one.
        JsonTextView view (text);
        const auto onePass = scoreFromJsonTextInOnePass (view);
        ASSERT_TRUE (onePass.has_value()) << path;
        EXPECT_TRUE (*onePass == byTree) << path;
        const auto read = readScoreArchive (archive);
        // The archive is held to the original score, whereas the one-pass result above is held to
        // what the tree makes of the same text.
        EXPECT_TRUE (read == *score) << path;
        ++compared;
    }
    // Files the readers refuse are skipped, so the number found is not enough; this checks that
    // enough of them were really compared.
    EXPECT_GT (compared, 100u);
}

TEST (ScoreJsonStream, ATinyArchiveInflatingToAHugeDocumentCostsLittleMemory)
{
    // 40 MB of zeros deflate to some 40 KB; the tree of them took over 800 MB. The manifest is read
    // for its format alone, and costs no more. A smaller document read first in the same child pays
    // what the build adds to any reading, so ten times the zeros may not cost 1 MiB more.
    constexpr std::size_t fewer = 2'000'000, zeros = 20'000'000;
    // For "manifest" the zeros go into the manifest and score.json keeps a single zero, so the
    // growth measured belongs to the manifest. Otherwise the manifest is small and the zeros sit
    // in score.json.
    const auto archiveOf = [] (const std::string& where, std::size_t count) {
        return where == "manifest"
                   ? zipOf ({ { "manifest.json", R"({"format": "VelmoraScoreArchive", "padding": )" + zerosDocument (count, "unknown") + "}" },
                              { "score.json", zerosDocument (1, "unknown") } })
                   : zipOf ({ { "manifest.json", manifest }, { "score.json", zerosDocument (count, where) } });
    };
    for (const std::string where : { "unknown", "title", "manifest" })
    {
        const auto smaller = archiveOf (where, fewer), larger = archiveOf (where, zeros);
        ASSERT_LT (larger.size(), 200'000u);
        // The title case must fail with the message the tree reader gives for an array in place of
        // a string; the other two must give a score.
        const auto expected = where != "title" ? std::string ("(a score)")
                                                 : std::string ("[json.exception.type_error.302] type must be string, but is array");
        // The returned closure refers to the archive and the expected text without copying them,
        // so both must live until the measurement is over. It yields false on a wrong outcome, so
        // a quick failure cannot pass for a cheap reading.
        const auto reads = [&expected] (const Bytes& archive) {
            return [&] { return describe (outcomeOf ([&] { return readScoreArchive (archive); })) == expected; };
        };
        const auto growths = vl::test::peakGrowthsInOneChildKiB (reads (smaller), reads (larger));
        ASSERT_TRUE (growths.has_value()) << where << ": not read as expected";
        const auto reported = ::testing::Message() << where << ": KiB of peak growth: " << growths->first << " for "
                                                    << fewer << " zeros, " << growths->second << " for " << zeros;
        // The difference removes what both readings share: growths of 3,000 and 3,500 KiB count as
        // 500 and pass. The second limit, 32 MiB, catches a large cost common to both, which the
        // difference would hide.
        EXPECT_LT (growths->second - growths->first, 1024) << reported;
        EXPECT_LT (growths->second, 32 * 1024) << reported;
    }
}

TEST (ScoreJsonStream, ALargeScoreSavesAndOpensAgainInMemoryThatFollowsTheScore)
{
    // 20 parts of 2,200 bars (704,000 notes): score.json inflates to over 512 MiB.
    const auto score = vl::bench::largeChordScore (20, 2200, 2);
    const auto archive = writeScoreArchive (score);
    std::size_t textBytes = 0;
    {
        // The inner scope closes the reader and frees the chunk before memory is measured.
        const ZipReaderGuard reader (archive.data(), archive.size());
        auto stream = reader.openEntry ("score.json");
        ASSERT_NE (stream, nullptr);
        std::vector<char> chunk (1 << 20);
        // A failed read and the end of the entry both become 0 and stop the loop, so a failure
        // shows as a total that is too small.
        while (const auto n = stream->read (chunk.data(), chunk.size()).value_or (0))
            textBytes += n;
    }
    // Establishes that the text really is larger than the entry limit, so the reading below covers
    // an entry beyond it.
    EXPECT_GT (textBytes, maxArchiveEntryBytes);

    const auto growth = vl::test::peakGrowthInChildKiB ([&] { return readScoreArchive (archive) == score; });
    ASSERT_GE (growth, 0) << "the score did not read back equal";
    // The score itself is most of it; the text (and a tree of it) never is.
    EXPECT_LT (static_cast<double> (growth) * 1024.0, 0.5 * static_cast<double> (textBytes));
}

TEST (ScoreJsonStream, AnEntryFoundDamagedOnlyAtItsEndIsMissing)
{
    // A wrong CRC shows only once the whole entry is inflated; the entry counts as missing, as it
    // did when it was extracted whole, whatever the text held.
    for (const std::string name : { "manifest.json", "score.json" })
        for (const auto& score : std::vector<std::string> { scoreJsonText (vl::test::richScore()), R"({"schemaVersion": "1.0", "metadata": 5)" })
        {
            // The archive is rebuilt for every pairing, so one entry is damaged at a time. The
            // second score text is cut short and has a number for its metadata, yet the expected
            // message is the same as for the good text.
            auto bytes = zipOf ({ { "manifest.json", manifest }, { "score.json", score } });
            // This signature starts each record of a ZIP central directory. In such a record the
            // CRC-32 is at offset 16 and the entry name at offset 46.
            const std::uint8_t central[] = { 'P', 'K', 1, 2 };
            // Visits the central records and flips one bit of the CRC in the one whose name
            // matches. The compressed data stays intact, so inflating succeeds and just the final
            // checksum comparison can fail. Each search resumes 4 bytes on, past the signature
            // just found, or it would find the same record again.
            for (auto at = std::search (bytes.begin(), bytes.end(), std::begin (central), std::end (central)); at != bytes.end();
                 at = std::search (at + 4, bytes.end(), std::begin (central), std::end (central)))
                if (std::string (reinterpret_cast<const char*> (&*at + 46), name.size()) == name)
                    *(at + 16) ^= 0x01;
            EXPECT_EQ (describe (outcomeOf ([&] { return readScoreArchive (bytes); })), "Missing required .vlsc archive entry: " + name)
                << name;
        }
}
