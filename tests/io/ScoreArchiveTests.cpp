/*
 * Checks that a score survives being saved as a .vlsc archive, a ZIP of JSON entries and one
 * binary preset per part, and that bad archives are refused with exact messages. Good archives
 * come from writeScoreArchive and are judged by readScoreArchive and, independently, by unzip,
 * zipinfo and Python. Bad or unusual ones are built with zipOf, by patching ZIP records in place,
 * or by Python. The file tests also check that a failed save leaves the old file and nothing else
 * behind. Tests that lower a limit or measure memory do so in a child process.
 */
#include "vl/io/ScoreArchive.h"

#include "vl/io/AtomicFile.h"
#include "vl/io/ScoreJson.h"
#include "vl/io/ZipArchive.h"

#include "NativeTestScores.h"
#include "support/ZipBytes.h"
#include "support/ZipRuns.h"
#include "support/ChildPeakMemory.h"
#include "support/ExpectThrow.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>

namespace fs = std::filesystem;
using nlohmann::json;
using namespace vl::core;

namespace
{
using Bytes = std::vector<std::uint8_t>;
using Entries = std::vector<std::pair<std::string, std::string>>;

// A second implementation of ZIP and JSON, so that an error shared by the archive's own writer and
// reader cannot go unnoticed. The tests that use it need the interpreter at this place.
const std::string python = "/usr/bin/python3";

using vl::test::zipOf;

// The least a manifest needs to be accepted: the format alone, without versions or counts.
const std::string manifest = R"({"format": "VelmoraScoreArchive"})";
// The overrides name their source, so a test can tell whether the reader took them from here or
// from the separate layout_overrides.json entry.
const std::string emptyScore = R"({"schemaVersion": "1.0", "metadata": {}, "parts": [], "layoutOverrides": {"from": "score"}})";

std::string fileText (const fs::path& path)
{
    std::string text;
    EXPECT_TRUE (vl::io::readWholeFile (path, text));
    return text;
}

void writeBytes (const fs::path& path, const Bytes& bytes)
{
    // In a helper ASSERT leaves the helper only; the calling test carries on and fails at its next
    // use of the file.
    ASSERT_TRUE (vl::io::writeFileAtomically (path, bytes));
}

// Lets a message be compared as a plain value, with a fixed text for the case that nothing was
// thrown. The type of the exception is lost, so tests that care about it check it separately.
std::string errorText (const std::function<void()>& fn)
{
    try
    {
        fn();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "(no exception)";
}

/** In a child process: a save that runs out of room must report the write, with the exact text. */
[[noreturn]] void saveUnderAFileSizeLimit (Score score, const fs::path& path)
{
    // With the signal ignored, a write past the limit returns EFBIG instead of killing the
    // process.
    std::signal (SIGXFSZ, SIG_IGN);
    const rlimit limit { 1000, 1000 };
    ::setrlimit (RLIMIT_FSIZE, &limit);
    // The changed title makes the new archive differ from the one on disk, so a save that did get
    // through could not pass for the untouched old file.
    score.metadata.title = "changed";
    const auto message = errorText ([&] { writeScoreArchiveFile (score, path); });
    // A save without an exception gives "(no exception)", which does not match either, and so ends
    // with 1.
    std::exit (message == "Failed writing .vlsc file: " + path.string() + ": " + std::strerror (EFBIG) ? 0 : 1);
}

// Counts the direct entries of the folder, links and subfolders included, which is how a leftover
// temporary file is found.
std::size_t entriesIn (const fs::path& folder)
{
    return static_cast<std::size_t> (std::distance (fs::directory_iterator (folder), fs::directory_iterator()));
}

/** Writes `size` as the inflated size the central directory declares for every entry whose name `picks`. */
template <typename Picks>
void declareSize (std::vector<std::uint8_t>& bytes, const Picks& picks, std::uint32_t size)
{
    // The signature that starts each record of the central directory. Only these records are
    // changed; the local headers and the compressed data stay as they are.
    const std::uint8_t central[] = { 'P', 'K', 1, 2 };
    // The search goes on 4 bytes after each hit, past the signature just found, and so visits the
    // record of every entry.
    for (auto at = std::search (bytes.begin(), bytes.end(), std::begin (central), std::end (central)); at != bytes.end();
         at = std::search (at + 4, bytes.end(), std::begin (central), std::end (central)))
    {
        std::uint16_t nameLength = 0;
        // Offsets count from the signature: the name's length is at 28, the name at 46 and the
        // inflated size at 24. memcpy is used because records need not be aligned, and it relies
        // on a little-endian machine, the byte order ZIP uses.
        std::memcpy (&nameLength, &*at + 28, 2);
        if (picks (std::string (reinterpret_cast<const char*> (&*at + 46), nameLength)))
            std::memcpy (&*at + 24, &size, 4);
    }
}
} // namespace

TEST (ScoreArchive, AScoreReadsBackEqualWithItsPresetsAndAlwaysGivesTheSameBytes)
{
    const auto score = vl::test::richScore();
    const auto bytes = writeScoreArchive (score);
    EXPECT_EQ (readScoreArchive (bytes), score);
    // Saving twice must give identical bytes, so nothing that varies between runs, such as the
    // current time, may enter the archive.
    EXPECT_EQ (writeScoreArchive (score), bytes);
    // Stronger than equality of the scores: anything lost or reordered in reading would show in
    // the bytes of the second save.
    EXPECT_EQ (writeScoreArchive (readScoreArchive (bytes)), bytes);
    EXPECT_TRUE (readScoreArchive (bytes).parts[0].presetBlob.empty());
}

TEST (ScoreArchive, IndependentZipToolsAcceptTheArchiveAndSeeItsEntriesInOrder)
{
    auto score = vl::test::richScore();
    // The added part is a copy of the second one and needs an id of its own, because the id names
    // the preset entry.
    score.parts.push_back (score.parts[1]);
    score.parts.back().partId = "P3";
    score.parts.back().presetBlob = Bytes (70000, 0x5A);
    // A part with an empty preset gets no entry, which is why presets/P1.bin is absent from the
    // expected list.
    score.parts[0].presetBlob.clear();
    vl::test::TempFolder folder;
    const auto path = folder / "s.vlsc";
    writeScoreArchiveFile (score, path);

    EXPECT_EQ (vl::test::runCommand ("unzip -tq " + path.string() + " >/dev/null"), 0);
    EXPECT_EQ (vl::test::runCommand ("zipinfo " + path.string() + " >/dev/null"), 0);
    // A failed assert ends Python with a non-zero exit code, which is all the test sees. 70000
    // bytes of 0x5A read back as 70000 letters Z.
    const auto check = python + " -c \"import zipfile,sys,json; z=zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None;"
                                " n=z.namelist(); assert n==['manifest.json','score.json','layout_overrides.json','presets/P2.bin','presets/P3.bin'], n;"
                                " assert all(i.compress_type==zipfile.ZIP_DEFLATED and i.comment==b'' for i in z.infolist());"
                                " assert z.comment==b'';"
                                " assert z.read('presets/P2.bin')==bytes([0,255,16,128,0]) and z.read('presets/P3.bin')==b'Z'*70000;"
                                " s=json.loads(z.read('score.json')); assert s['metadata']['title']=='S\\u00e9r\\u00e9nade \\\"No. 2\\\"';"
                                " assert json.loads(z.read('layout_overrides.json'))==s['layoutOverrides']\" "
                       + path.string();
    EXPECT_EQ (vl::test::runCommand (check), 0);
}

TEST (ScoreArchive, JsonEntriesAreWhatPythonsJsonModuleWritesForTheSameValues)
{
    // Sorted keys, two-space indent, raw UTF-8, no final newline: Python must reproduce each entry
    // byte for byte.
    vl::test::TempFolder folder;
    const auto path = folder / "s.vlsc";
    writeScoreArchiveFile (vl::test::richScore(), path);
    // Each entry is parsed and written again by Python, then compared with the raw bytes. A
    // difference in any of the three gives exit code 1.
    const auto check = python + " -c \"import json,sys,zipfile; z=zipfile.ZipFile(sys.argv[1]);"
                                " raws=[z.read(n) for n in ('manifest.json','score.json','layout_overrides.json')];"
                                " again=[json.dumps(json.loads(r), indent=2, sort_keys=True, ensure_ascii=False).encode() for r in raws];"
                                " sys.exit(0 if again==raws else 1)\" "
                       + path.string();
    EXPECT_EQ (vl::test::runCommand (check), 0);
}

TEST (ScoreArchive, AScoreWithoutPartsHoldsTheThreeJsonEntries)
{
    Score score;
    // Null overrides are saved as an empty object in both places that hold them, so they come back
    // as {} and not as null.
    score.layoutOverrides = nullptr;
    const auto bytes = writeScoreArchive (score);
    const ZipReaderGuard reader (bytes.data(), bytes.size());
    EXPECT_EQ (reader.entryNames(), (std::vector<std::string> { "manifest.json", "score.json", "layout_overrides.json" }));
    // Compared as text, so that key order, indent and the missing final newline are fixed along
    // with the values.
    EXPECT_EQ (reader.extract ("manifest.json"), "{\n  \"appVersion\": \"0.1.0\",\n  \"format\": \"VelmoraScoreArchive\",\n"
                                                 "  \"formatVersion\": \"1.0\",\n  \"measureCount\": 0,\n  \"partCount\": 0\n}");
    EXPECT_EQ (reader.extract ("layout_overrides.json"), "{}");
    EXPECT_EQ (json::parse (reader.extract ("score.json").value()).at ("layoutOverrides"), json::object());
    EXPECT_EQ (readScoreArchive (bytes).layoutOverrides, json::object());

    const auto withParts = writeScoreArchive (vl::test::richScore());
    const auto written = json::parse (ZipReaderGuard (withParts.data(), withParts.size()).extract ("manifest.json").value());
    EXPECT_EQ (written.at ("partCount"), 2);
    EXPECT_EQ (written.at ("measureCount"), 2);
}

TEST (ScoreArchive, BadArchivesFailWithTheirMessages)
{
    struct Case
    {
        const char* name;
        Bytes bytes;
        std::string message;
    };
    // Kept as a string first because the byte vector below is built from a pair of iterators.
    const std::string text = "not a zip";
    // Several cases leave out later entries on purpose and so fix the order of the checks. "other
    // format" has no score.json, yet the complaint is about the format, so the manifest is judged
    // before the score is looked for. Errors of the JSON library come through with their own text.
    const Case cases[] = {
        { "zero bytes", {}, "Empty .vlsc archive buffer." },
        { "not a zip", Bytes (text.begin(), text.end()), "Invalid .vlsc ZIP archive." },
        { "no manifest", zipOf ({ { "score.json", emptyScore } }), "Missing required .vlsc archive entry: manifest.json" },
        { "no format", zipOf ({ { "manifest.json", "{}" }, { "score.json", emptyScore } }), "Unrecognized .vlsc archive manifest format." },
        { "other format", zipOf ({ { "manifest.json", R"({"format": "VelmoraScore"})" } }), "Unrecognized .vlsc archive manifest format." },
        { "manifest array", zipOf ({ { "manifest.json", "[]" } }), "[json.exception.type_error.306] cannot use value() with array" },
        { "no score", zipOf ({ { "manifest.json", manifest } }), "Missing required .vlsc archive entry: score.json" },
        { "score of a schema to come", zipOf ({ { "manifest.json", manifest }, { "score.json", R"({"schemaVersion": "2.0"})" } }),
          "Unsupported Velmora score schemaVersion: 2.0" },
        { "manifest not json", zipOf ({ { "manifest.json", "format: x" } }),
          "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while parsing value - invalid literal; last read: 'fo'" },
        { "overrides not json", zipOf ({ { "manifest.json", manifest }, { "score.json", emptyScore }, { "layout_overrides.json", "{" } }),
          "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while parsing object key - unexpected end of input; expected string literal" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (errorText ([&] { (void) readScoreArchive (c.bytes); }), c.message) << c.name;
    // The table compares messages only. An empty buffer must also be told apart by type, as an
    // invalid argument and not a runtime error.
    EXPECT_THROW ((void) readScoreArchive (Bytes {}), std::invalid_argument);
}

TEST (ScoreArchive, OptionalEntriesAreTakenOnlyWhenTheyFit)
{
    // Puts the extra entries after a valid manifest and score, so whatever changes in the result
    // comes from the extra entry.
    const auto overridesOf = [] (const Entries& extra) {
        Entries entries { { "manifest.json", manifest }, { "score.json", emptyScore } };
        entries.insert (entries.end(), extra.begin(), extra.end());
        return readScoreArchive (zipOf (entries)).layoutOverrides;
    };
    const json fromScore = { { "from", "score" } };
    // Without a usable entry the overrides inside score.json hold. Missing, empty and valid JSON
    // that is not an object all count as unusable; an object replaces them completely.
    EXPECT_EQ (overridesOf ({}), fromScore);
    EXPECT_EQ (overridesOf ({ { "layout_overrides.json", "" } }), fromScore);
    EXPECT_EQ (overridesOf ({ { "layout_overrides.json", "[1, 2]" } }), fromScore);
    EXPECT_EQ (overridesOf ({ { "layout_overrides.json", R"({"from": "entry"})" } }), (json { { "from", "entry" } }));
    // A byte order mark and a space before the JSON are accepted.
    EXPECT_EQ (overridesOf ({ { "layout_overrides.json", "\xEF\xBB\xBF {\"bom\": 1}" } }), (json { { "bom", 1 } }));
    // A value that is dropped is still checked as JSON, with the library's own message.
    for (const std::string text : { "[1, 2", "[[{\"a\": tru}]]", "\"x\" y" })
        EXPECT_EQ (errorText ([&] { (void) overridesOf ({ { "layout_overrides.json", text } }); }),
                   errorText ([&] { [[maybe_unused]] const auto value = json::parse (text); }))
            << text;

    // Names match without regard to case; other entries and presets of parts not in the score are ignored.
    auto score = vl::test::richScore();
    const auto scoreText = scoreToJson (score).dump();
    // The manifest claims a newer formatVersion and 9 parts, and the archive is still read: of
    // these fields only the format decides.
    const auto read = readScoreArchive (zipOf ({ { "MANIFEST.JSON", R"({"format": "VelmoraScoreArchive", "formatVersion": "2.0", "partCount": 9})" },
                                                 { "Score.Json", scoreText },
                                                 { "presets/p2.BIN", "\x01\x02" },
                                                 { "presets/P7.bin", "stray" },
                                                 { "notes.txt", "ignored" } }));
    // The entry is called p2.BIN and the part P2, so preset names follow the same rule.
    EXPECT_EQ (read.parts[1].presetBlob, (Bytes { 1, 2 }));
    EXPECT_TRUE (read.parts[0].presetBlob.empty());
}

// Damage takes precedence over content. Undamaged, the text "[1, 2" is an error; in a damaged
// entry it is ignored like the rest, and the overrides of score.json stand.
TEST (ScoreArchive, ADamagedOverridesEntryIsLeftOutWhateverItHolds)
{
    // The damage (here a wrong CRC) shows only at the entry's end, after its text was parsed.
    for (const std::string text : { R"({"from": "entry"})", "[1, 2", "", "\"x\" y" })
    {
        auto bytes = zipOf ({ { "manifest.json", manifest }, { "score.json", emptyScore }, { "layout_overrides.json", text } });
        const std::uint8_t central[] = { 'P', 'K', 1, 2 };
        // Changes the CRC in the central directory, at offset 16 of the record. Flipping one bit
        // is sure to make it wrong, whatever it was. The 21 is the length of the entry's name.
        for (auto at = std::search (bytes.begin(), bytes.end(), std::begin (central), std::end (central)); at != bytes.end();
             at = std::search (at + 4, bytes.end(), std::begin (central), std::end (central)))
            if (std::string (reinterpret_cast<const char*> (&*at + 46), 21) == "layout_overrides.json")
                *(at + 16) ^= 0x01;
        // The comparison runs inside errorText, so an exception from the reader shows up as its
        // message for this text and does not end the loop.
        EXPECT_EQ (errorText ([&] { EXPECT_EQ (readScoreArchive (bytes).layoutOverrides, (json { { "from", "score" } })) << text; }),
                   "(no exception)")
            << text;
    }
}

TEST (ScoreArchive, StoredEntriesWrittenByAnotherToolAreRead)
{
    vl::test::TempFolder folder;
    const auto path = folder / "other.vlsc";
    const auto score = vl::test::richScore();
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // Python reads it.
    std::ofstream (folder / "score.json", std::ios::binary) << scoreToJson (score).dump();
    // The archive mixes both methods: manifest and preset are stored, score.json is deflated. The
    // reader has to go by each entry's own method.
    const auto make = python + " -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_STORED);"
                               " z.writestr('manifest.json','{\\\"format\\\":\\\"VelmoraScoreArchive\\\"}');"
                               " z.write(sys.argv[2],'score.json',zipfile.ZIP_DEFLATED);"
                               " z.writestr('presets/P2.bin',bytes([0,255,16,128,0])); z.close()\" "
                      + path.string() + " " + (folder / "score.json").string();
    ASSERT_EQ (vl::test::runCommand (make), 0);
    // The preset bytes written by Python are those of the second part, so the whole score compares
    // equal.
    EXPECT_EQ (readScoreArchiveFile (path), score);
}

TEST (ScoreArchive, EntriesTooLargeToUnpackAreRefusedByName)
{
    // A real entry of 600 MB of spaces compresses to under a megabyte; only its sizes are set by
    // hand so that the test stays fast: the declared size alone must stop it. score.json is read
    // in pieces and has no such limit; the entries held whole have.
    const auto declaring = [] (const Entries& entries, const std::string& name, std::uint32_t size) {
        // Only the declared size changes; the entry still holds its two bytes. A refusal can
        // therefore come from the declaration alone.
        auto bytes = zipOf (entries);
        declareSize (bytes, [&] (const std::string& entry) { return entry == name; }, size);
        return bytes;
    };
    const Entries overrides { { "manifest.json", manifest }, { "score.json", emptyScore }, { "layout_overrides.json", "{}" } };
    vl::test::expectThrowWithText<std::runtime_error> (
        [&] { (void) readScoreArchive (declaring (overrides, "layout_overrides.json", static_cast<std::uint32_t> (maxArchiveEntryBytes + 1))); },
        "Oversized .vlsc archive entry: layout_overrides.json");

    // An entry that inflates beyond what it declares is cut off at the limit as well.
    const std::string big (5000, 'x');
    const auto small = zipOf ({ { "a.bin", big } });
    const ZipReaderGuard reader (small.data(), small.size());
    // The limit is inclusive: 5000 bytes fit into 5000 but not into 4999.
    EXPECT_EQ (reader.extractAtMost ("a.bin", 4999).status, ZipExtraction::Status::tooLarge);
    EXPECT_EQ (reader.extractAtMost ("a.bin", 5000).bytes, big);
    auto lying = small;
    const std::uint8_t central[] = { 'P', 'K', 1, 2 };
    // The archive has a single entry, so the first record found is the right one.
    const auto record = std::search (lying.begin(), lying.end(), std::begin (central), std::end (central));
    const std::uint32_t declared = 10;
    std::memcpy (&*record + 24, &declared, 4);
    const ZipReaderGuard liar (lying.data(), lying.size());
    // The entry claims 10 bytes and holds 5000. Which failure is reported is left open; what
    // matters is that it does not count as extracted.
    EXPECT_NE (liar.extractAtMost ("a.bin", 1000).status, ZipExtraction::Status::extracted);
}

TEST (ScoreArchive, PartIdsThatDifferOnlyInCaseCannotShareAPresetEntry)
{
    auto score = vl::test::richScore();
    // Preset names are matched without regard to case, so p2 and P2 would both lead to the same
    // entry. Saving is refused even though only the second part has preset bytes, because on
    // reading the first part would receive them too.
    score.parts[0].partId = "p2";
    vl::test::expectThrowWithText<std::runtime_error> ([&] { (void) writeScoreArchive (score); },
                                                       "Duplicate part id in .vlsc archive: P2");
    // Identical ids are refused in the same way as ids that differ in case.
    score.parts[0].partId = "P2";
    EXPECT_THROW ((void) writeScoreArchive (score), std::runtime_error);

    // Without preset bytes there is no entry to share: such a score saves and reads back.
    score.parts[1].presetBlob.clear();
    EXPECT_EQ (readScoreArchive (writeScoreArchive (score)), score);
}

TEST (ScoreArchive, PartIdsCannotReachOutsideThePresetsFolder)
{
    auto score = vl::test::richScore();
    // The length is given explicitly because the string has a NUL in the middle and would
    // otherwise end there.
    const std::string ids[] = { "../../../tmp/evil", "..\\..\\evil", std::string ("nul\0byte", 8), "50%/x", ".." };
    // Keeps the first part only, which has no preset, so the preset entries are exactly those of
    // the ids added below.
    score.parts.resize (1);
    for (const auto& id : ids)
    {
        auto part = vl::test::richScore().parts[1];
        part.partId = id;
        // Each preset holds its own id, so presets handed to the wrong parts would make the scores
        // differ.
        part.presetBlob = Bytes (id.begin(), id.end());
        score.parts.push_back (part);
    }
    const auto bytes = writeScoreArchive (score);
    EXPECT_EQ (readScoreArchive (bytes), score);

    vl::test::TempFolder folder;
    const auto path = folder / "ids.vlsc";
    writeBytes (path, bytes);
    // The first three names are the JSON entries and are skipped. Slash, backslash and NUL are
    // escaped, and in such an id the percent sign is too: "50%/x" becomes 50%25%2Fx. The id ".."
    // needs no escaping, since with .bin added it is an ordinary file name.
    const auto check = python + " -c \"import zipfile,sys; n=zipfile.ZipFile(sys.argv[1]).namelist()[3:];"
                                " assert n==['presets/..%2F..%2F..%2Ftmp%2Fevil.bin','presets/..%5C..%5Cevil.bin',"
                                "'presets/nul%00byte.bin','presets/50%25%2Fx.bin','presets/...bin'], n\" "
                       + path.string();
    EXPECT_EQ (vl::test::runCommand (check), 0);
    // Extracting with unzip creates nothing outside the folder it unpacks into.
    const auto into = folder / "out";
    EXPECT_EQ (vl::test::runCommand ("unzip -qo " + path.string() + " -d " + into.string()), 0);
    // Five ids give five files in one folder. If a slash had survived, unzip would have made
    // subfolders or dropped the leading dots, and the count or the names would differ.
    EXPECT_EQ (entriesIn (into / "presets"), 5u);
    // The archive itself and the folder "out".
    EXPECT_EQ (entriesIn (folder.path()), 2u);
}

TEST (ScoreArchive, FilesAreWrittenWholeOrNotAtAll)
{
    vl::test::TempFolder folder;
    const auto path = folder / "score.vlsc";
    const auto score = vl::test::richScore();
    writeScoreArchiveFile (score, path);
    EXPECT_EQ (readScoreArchiveFile (path), score);
    const auto before = fileText (path);

    // Text that is not UTF-8 cannot be dumped; the file on disk stays the last good copy.
    auto broken = score;
    // The bad byte follows "bad ", four characters, hence index 4 in the message.
    broken.metadata.title = "bad \xFF title";
    // The first call checks the type, the second the text, since errorText does not keep the type.
    EXPECT_THROW (writeScoreArchiveFile (broken, path), json::type_error);
    EXPECT_EQ (errorText ([&] { writeScoreArchiveFile (broken, path); }),
               "[json.exception.type_error.316] invalid UTF-8 byte at index 4: 0xFF");
    EXPECT_EQ (fileText (path), before);

    // A write that fails half-way (the file size limit stands in for a full disk).
    EXPECT_EXIT (saveUnderAFileSizeLimit (score, path), ::testing::ExitedWithCode (0), "");
    EXPECT_EQ (fileText (path), before);
    // Neither failed save may leave a temporary file beside the archive.
    EXPECT_EQ (entriesIn (folder.path()), 1u);

    // The folder is not created on demand; the system's reason is part of the message.
    vl::test::expectThrowWithText<std::runtime_error> ([&] { writeScoreArchiveFile (score, folder / "missing" / "a.vlsc"); },
                                                       "Failed to open .vlsc output file: " + (folder / "missing" / "a.vlsc").string()
                                                           + ": " + std::strerror (ENOENT));
    // Here the parent is the saved archive, a file and not a folder, so the reason is ENOTDIR and
    // the archive must stay as it was.
    vl::test::expectThrowWithText<std::runtime_error> ([&] { writeScoreArchiveFile (score, path / "a.vlsc"); },
                                                       "Failed to open .vlsc output file: " + (path / "a.vlsc").string() + ": "
                                                           + std::strerror (ENOTDIR));
    EXPECT_EQ (fileText (path), before);
}

TEST (ScoreArchive, SavesThroughLinksKeepTheLinkAndNeverReplaceADevice)
{
    vl::test::TempFolder folder;
    const auto score = vl::test::richScore();
    const auto real = folder / "real.vlsc";
    const auto link = folder / "link.vlsc";
    // An empty score goes in first, so reading the rich one back from the real file proves that
    // the save went through the link.
    writeScoreArchiveFile (Score {}, real);
    fs::create_symlink (real, link);
    writeScoreArchiveFile (score, link);
    EXPECT_TRUE (fs::is_symlink (link));
    EXPECT_EQ (readScoreArchiveFile (real), score);

    const auto full = folder / "full.vlsc";
    // Replacing the link with a regular file would look like success and lose the link; writing
    // through it would reach a device. Both are ruled out by refusing anything that is not a
    // regular file.
    fs::create_symlink ("/dev/full", full);
    vl::test::expectThrowWithText<std::runtime_error> ([&] { writeScoreArchiveFile (score, full); },
                                                       "Failed to open .vlsc output file: " + full.string() + ": not a regular file");
    EXPECT_TRUE (fs::is_symlink (full));
    EXPECT_TRUE (fs::is_character_file ("/dev/full"));
    // The real file and the two links, with no temporary file from the refused save.
    EXPECT_EQ (entriesIn (folder.path()), 3u);
}

TEST (ScoreArchive, OnlyRegularFilesAreOpened)
{
    vl::test::TempFolder folder;
    const auto missing = folder / "missing.vlsc";
    vl::test::expectThrowWithText<std::runtime_error> ([&] { (void) readScoreArchiveFile (missing); },
                                                       "Failed to open .vlsc file: " + missing.string());
    vl::test::expectThrowWithText<std::runtime_error> ([&] { (void) readScoreArchiveFile (folder.path()); },
                                                       "Failed reading .vlsc file: " + folder.path().string());
    const auto pipe = folder / "pipe.vlsc";
    // Nothing ever writes to this pipe, and an ordinary open for reading would wait for a writer
    // forever. That the call returns at all is part of the test.
    ASSERT_EQ (::mkfifo (pipe.c_str(), 0600), 0);
    vl::test::expectThrowWithText<std::runtime_error> ([&] { (void) readScoreArchiveFile (pipe); },
                                                       "Failed reading .vlsc file: " + pipe.string());
    const auto empty = folder / "empty.vlsc";
    std::ofstream { empty };
    // An empty file is a regular one and is read without trouble. The error then comes from the
    // archive check, which is why its type is a different one.
    vl::test::expectThrowWithText<std::invalid_argument> ([&] { (void) readScoreArchiveFile (empty); },
                                                          "Empty .vlsc archive buffer.");
}

TEST (ScoreArchive, AllEntriesTogetherAreCappedAsWellAsEachOne)
{
    // Five presets that each declare 400 MB: any one fits, together they pass the archive's limit.
    auto score = vl::test::richScore();
    score.parts.resize (1);
    Entries entries { { "manifest.json", manifest } };
    for (int i = 0; i < 5; ++i)
    {
        // Every preset needs a part with its id in the score, because presets of unknown parts are
        // ignored and would not count.
        auto part = score.parts[0];
        part.partId = "Q" + std::to_string (i);
        score.parts.push_back (part);
        entries.push_back ({ "presets/Q" + std::to_string (i) + ".bin", "x" });
    }
    // Inserted after the loop, since score.json must list all the parts added there.
    entries.insert (entries.begin() + 1, { "score.json", scoreToJson (score).dump() });
    auto bytes = zipOf (entries);
    // 400 MiB each: two make 800 and fit, the third makes 1200 and passes the limit of 1024. The
    // real content is one byte per entry.
    declareSize (bytes, [] (const std::string& entry) { return entry.starts_with ("presets/"); }, 400u << 20);
    vl::test::expectThrowWithText<std::runtime_error> ([&] { (void) readScoreArchive (bytes); },
                                                       "Oversized .vlsc archive: its entries inflate to over 1024 MiB.");
}

TEST (ScoreArchive, PresetsAreInflatedOnceAndRefusedBeforeInflatingWhenTheyCannotFit)
{
    // Presets of zeros deflate a thousandfold. Each was inflated into text and then copied into its
    // bytes; three that together pass the archive's limit were inflated until the last did not fit.
    constexpr std::size_t mib = std::size_t { 1 } << 20;
    auto score = vl::test::richScore();
    score.parts.push_back (score.parts[1]);
    score.parts.back().partId = "P3";
    const auto scoreText = scoreToJson (score).dump();
    // The presets go to P1, P2 and so on in the order of the sizes. Each is described as one zero
    // byte repeated, so no large buffer has to be built in the test itself.
    const auto archiveOf = [&] (const std::vector<std::size_t>& presetBytes) {
        std::vector<vl::test::RunsEntry> entries { { "manifest.json", { { manifest } } }, { "score.json", { { scoreText } } } };
        for (std::size_t i = 0; i < presetBytes.size(); ++i)
            entries.push_back ({ "presets/P" + std::to_string (i + 1) + ".bin", { { std::string (1, '\0'), presetBytes[i] } } });
        return vl::test::zipOfRuns (entries);
    };

    const auto held = archiveOf ({ 200 * mib });
    // Makes sure the archive is small, so that the growth measured below comes from inflating and
    // not from the input.
    ASSERT_LT (held.size(), 1'000'000u);
    // Measured in a child process, so the peak of this test process does not blur the figure. A
    // negative result means the check inside failed.
    const auto opened = vl::test::peakGrowthInChildKiB ([&] {
        const auto read = readScoreArchive (held);
        const auto& blob = read.parts[0].presetBlob;
        return blob.size() == 200 * mib && std::all_of (blob.begin(), blob.end(), [] (std::uint8_t b) { return b == 0; })
               && read.parts[1].presetBlob.empty() && read.parts[2].presetBlob.empty();
    });
    ASSERT_GE (opened, 0) << "the preset did not read back";
    // 300 MiB leaves room for the 200 MiB preset once, but not for a second copy, which would need
    // 400.
    EXPECT_LT (opened, 300 * 1024) << "KiB of peak growth for 200 MiB of preset";

    // Three times 360 is 1080 MiB, over the limit of 1024, while two of them would still fit.
    const auto tooMuch = archiveOf ({ 360 * mib, 360 * mib, 360 * mib });
    ASSERT_LT (tooMuch.size(), 4'000'000u);
    const auto refused = vl::test::peakGrowthInChildKiB ([&] {
        return errorText ([&] { (void) readScoreArchive (tooMuch); }) == "Oversized .vlsc archive: its entries inflate to over 1024 MiB.";
    });
    ASSERT_GE (refused, 0) << "not refused";
    // The bound is below the 360 MiB of a single preset, so the refusal must come from the
    // declared sizes before even the first one is inflated.
    EXPECT_LT (refused, 300 * 1024) << "KiB of peak growth before the refusal";
    std::cout << "peak growth: " << opened << " KiB opened, " << refused << " KiB refused\n";
}

TEST (ScoreArchive, TwoEntriesOfOneNameAreRefused)
{
    // Other tools take the last or the exactly named one; which score the archive holds would depend on the tool.
    const auto score = scoreToJson (vl::test::richScore()).dump();
    // The second name differs in case only. As names are matched without regard to case, it is a
    // duplicate all the same.
    vl::test::expectThrowWithText<std::runtime_error> (
        [&] { (void) readScoreArchive (zipOf ({ { "manifest.json", manifest }, { "score.json", score }, { "SCORE.JSON", emptyScore } })); },
        "Duplicate .vlsc archive entry: score.json");

    vl::test::TempFolder folder;
    const auto path = folder / "twice.vlsc";
    // Python warns when a name is written twice but does it anyway; -W ignore keeps that out of
    // the test output. Here the names are identical.
    const auto make = python + " -W ignore -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w');"
                               " z.writestr('manifest.json','{\\\"format\\\":\\\"VelmoraScoreArchive\\\"}');"
                               " z.writestr('manifest.json','{}'); z.writestr('score.json','{}'); z.close()\" "
                      + path.string();
    ASSERT_EQ (vl::test::runCommand (make), 0);
    vl::test::expectThrowWithText<std::runtime_error> ([&] { (void) readScoreArchiveFile (path); },
                                                       "Duplicate .vlsc archive entry: manifest.json");
}

TEST (ScoreArchive, PresetEntriesAreFoundUnderTheIdAsItStandsAndAsEarlierEscaped)
{
    auto score = vl::test::richScore();
    // The percent sign alone does not call for escaping, so this id has two possible entry names:
    // a%b as it stands and a%25b escaped.
    score.parts[1].partId = "a%b";
    score.parts[1].presetBlob = { 7, 8, 9 };
    const auto text = scoreToJson (score).dump();
    const Bytes preset { 7, 8, 9 };
    for (const auto* name : { "presets/a%b.bin", "presets/a%25b.bin" })
    {
        const auto read = readScoreArchive (zipOf ({ { "manifest.json", manifest }, { "score.json", text }, { name, "\x07\x08\x09" } }));
        // The preset is found under either name when only one is present.
        EXPECT_EQ (read.parts[1].presetBlob, preset) << name;
    }
    // Both present: the name as it stands wins.
    const auto both = readScoreArchive (zipOf ({ { "manifest.json", manifest }, { "score.json", text },
                                                 { "presets/a%25b.bin", "old" }, { "presets/a%b.bin", "\x07\x08\x09" } }));
    EXPECT_EQ (both.parts[1].presetBlob, preset);

    // An id that needs no escaping is written as it stands.
    vl::test::TempFolder folder;
    const auto path = folder / "ids.vlsc";
    writeScoreArchiveFile (score, path);
    // The names after the three JSON entries must be the unescaped one alone, so the archive never
    // holds both forms.
    const auto check = python + " -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]);"
                                " assert z.namelist()[3:]==['presets/a%b.bin'], z.namelist(); assert z.read('presets/a%b.bin')==bytes([7,8,9])\" "
                       + path.string();
    EXPECT_EQ (vl::test::runCommand (check), 0);
    EXPECT_EQ (readScoreArchiveFile (path), score);
}
