// Checks by tools no one here wrote: xmllint validates what the writer wrote against the
// MusicXML 4.0 schema and DTD, unzip tests the .mxl container, and the public MusicXML test
// suite reads into scores or fails cleanly.
#include "vl/io/AtomicFile.h"
#include "vl/io/MusicXmlReader.h"
#include "vl/io/MusicXmlWriter.h"

#include "MusicXmlTestScores.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <iostream>

using namespace vl::core;
using namespace vl::test;
namespace fs = std::filesystem;

namespace
{
// The build must define VL_SHARED_DIR as a string. This has to stay above suite, which is built
// from it when the program starts.
const fs::path sharedDir = VL_SHARED_DIR;
const fs::path suite = sharedDir / "corpus" / "musicxml-suite";

// Keeps the shell from splitting a path at spaces or expanding signs in it. The path must not hold
// a single quote itself.
std::string quoted (const fs::path& path) { return "'" + path.string() + "'"; }

// command -v is part of the shell and exits with 0 when it finds the tool, so the answer needs no
// output.
bool haveTool (const char* name) { return runCommand (std::string ("command -v ") + name + " >/dev/null 2>&1") == 0; }

std::string readText (const fs::path& path)
{
    // EXPECT is used because ASSERT cannot return from a function that has a result. After a
    // failed read the test goes on with whatever text holds.
    std::string text;
    EXPECT_TRUE (vl::io::readWholeFile (path, text)) << path;
    return text;
}

// Looks at the first voice of staff 0. The reference leads into the score, so the score must be a
// named variable that outlives it. The measure comes before the part here, unlike in measureAt().
const std::vector<NotationElement>& elementsOf (const Score& score, std::size_t measure, std::size_t part = 0)
{
    return score.measureAt (part, 0, measure).voices.front().elements;
}
} // namespace

TEST (MusicXmlToolCheck, EveryWrittenDocumentValidatesAgainstTheSchemaAndTheDtd)
{
    // A missing tool fails the test and does not skip it, so a machine without it cannot pass
    // unnoticed.
    ASSERT_TRUE (haveTool ("xmllint")) << "xmllint (libxml2-utils, installed by scripts/setup) is missing";
    TempFolder folder;
    auto cases = roundTripCases();
    for (auto& c : awkwardCases())
        cases.push_back (std::move (c));

    // All paths are gathered into one command, so the validator starts once and its exit status
    // stands for the whole set.
    std::string command = quoted (sharedDir / "tools" / "validate-musicxml");
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        // Files are numbered because the case names hold spaces and commas; the line printed below
        // links each number to its name.
        const auto path = folder / ("case" + std::to_string (i) + ".musicxml");
        writeMusicXmlFile (cases[i].score, path);
        command += " " + quoted (path);
        std::cout << path.filename().string() << ": " << cases[i].name << "\n";
    }
    // Sends the validator's errors to the same stream as its normal output.
    EXPECT_EQ (runCommand (command + " 2>&1"), 0) << "see the validator's complaints above";
}

TEST (MusicXmlToolCheck, EveryBarlineKindComesBackAsItselfFromAValidFile)
{
    ASSERT_TRUE (haveTool ("xmllint")) << "xmllint (libxml2-utils, installed by scripts/setup) is missing";
    TempFolder folder;
    std::string command = quoted (sharedDir / "tools" / "validate-musicxml");
    for (const auto type : { BarlineType::Normal, BarlineType::Double, BarlineType::Final, BarlineType::RepeatStart,
                             BarlineType::RepeatEnd, BarlineType::RepeatBoth })
    {
        const std::string name (barlineTypeName (type));
        // Adds the barline kind to the failure messages of this round of the loop.
        SCOPED_TRACE (name);
        auto part = pianoPart ("P1", 2, 2);
        // Set on both staves, since a barline in MusicXML covers the whole part.
        for (auto& staff : part.staves)
            staff.measures[0].endBarline = type;
        const auto path = folder / (name + ".musicxml");
        writeMusicXmlFile (scoreWith ({ part }), path);
        command += " " + quoted (path);

        const auto back = readMusicXmlFile (path);
        // A failed ASSERT here leaves the whole test, so the validator at the end does not run
        // either.
        ASSERT_EQ (back.parts.size(), 1u);
        ASSERT_EQ (back.parts[0].staves.size(), 2u);
        for (const auto& staff : back.parts[0].staves)
        {
            ASSERT_EQ (staff.measures.size(), 2u);
            EXPECT_EQ (staff.measures[0].endBarline, type);
            // Measure 1 must keep the ending it was made with. A repeat start set at the end of
            // measure 0 may not show up on its neighbour.
            EXPECT_EQ (staff.measures[1].endBarline, part.staves[0].measures[1].endBarline);
        }
    }
    EXPECT_EQ (runCommand (command + " 2>&1"), 0) << "see the validator's complaints above";
}

TEST (MusicXmlToolCheck, MxlPassesUnzipTest)
{
    ASSERT_TRUE (haveTool ("unzip")) << "unzip (installed by scripts/setup) is missing";
    TempFolder folder;
    // The extension is all that asks for a compressed container here; the other tests call the
    // same writer with .musicxml.
    const auto path = folder / "score.mxl";
    writeMusicXmlFile (ensembleScore(), path);
    EXPECT_EQ (runCommand ("unzip -tq " + quoted (path) + " >/dev/null"), 0);
    // Lists the entry names one per line, in the order they have in the archive.
    EXPECT_EQ (runCommand ("unzip -Z1 " + quoted (path) + " > " + quoted (folder / "list.txt")), 0);
    // Comparing the whole list checks the order too, and that the archive holds nothing else.
    EXPECT_EQ (readText (folder / "list.txt"), "META-INF/container.xml\nscore.musicxml\n");
}

TEST (MusicXmlCorpus, EveryFileReadsOrFailsCleanly)
{
    ASSERT_TRUE (fs::is_directory (suite)) << suite;
    // Beginnings of the errors that count as a clean failure. Any other text, such as one from a
    // standard library exception, fails the test, so a new reader message has to be added here.
    const std::vector<std::string> messages { "Invalid MusicXML document: ", "MusicXML root must be <score-partwise>.",
                                              "Invalid pitch step character.", "TimeSignature numerator and denominator must be positive.",
                                              "MusicXML part has too many staves." };
    std::size_t read = 0;
    std::size_t failed = 0;
    for (const auto& entry : fs::directory_iterator (suite))
    {
        if (entry.path().filename() == "LICENSE")
            continue;
        try
        {
            const auto score = readMusicXmlFile (entry.path());
            EXPECT_FALSE (score.parts.empty()) << entry.path().filename();
            ++read;
        }
        catch (const std::exception& e)
        {
            ++failed;
            const std::string what = e.what();
            // rfind with position 0 tests whether the text starts with m, which lets the first
            // message end in varying details.
            const bool known = std::any_of (messages.begin(), messages.end(), [&] (const auto& m) { return what.rfind (m, 0) == 0; });
            EXPECT_TRUE (known) << entry.path().filename() << ": " << what;
            std::cout << entry.path().filename().string() << " fails: " << what << "\n";
        }
    }
    std::cout << read << " files read, " << failed << " failed cleanly\n";
    // Without a lower bound, a reader that refused the whole suite with known messages would pass.
    EXPECT_GE (read, 140u);
}

TEST (MusicXmlCorpus, PitchesDurationsAndSignaturesAreReadExactly)
{
    const auto pitches = readMusicXmlFile (suite / "01a-Pitches-Pitches.xml");
    const auto& first = elementsOf (pitches, 0);
    ASSERT_EQ (first.size(), 4u);
    // Step, alteration and octave. Steps count from 0 for C to 6 for B, so these are G2, A2, B2
    // and C3, with the octave changing after B.
    const Pitch expected[] = { { 4, 0, 2 }, { 5, 0, 2 }, { 6, 0, 2 }, { 0, 0, 3 } };
    for (std::size_t i = 0; i < 4; ++i)
    {
        // std::get and at() throw on a wrong type or a missing note, which fails the test at once.
        EXPECT_EQ (std::get<Chord> (first[i].data).notes.at (0).pitch, expected[i]);
        EXPECT_EQ (std::get<Chord> (first[i].data).duration, Rational (1, 4));
        EXPECT_EQ (first[i].onset, Rational (static_cast<std::int64_t> (i), 4));
    }
    // The extra parentheses keep the macro from taking the comma inside the braces as the start of
    // another argument.
    EXPECT_EQ (pitches.measureAt (0, 0, 0).timeSignature, (TimeSignature { 4, 4 }));
    EXPECT_EQ (pitches.measureAt (0, 0, 0).keySignature, (KeySignature { 0, "major" }));

    const auto keys = readMusicXmlFile (suite / "13a-KeySignatures.xml");
    EXPECT_EQ (keys.measureAt (0, 0, 0).keySignature, (KeySignature { -7, "major" }));
    EXPECT_EQ (keys.measureAt (0, 0, 1).keySignature, (KeySignature { -7, "minor" }));

    // MusicXML gives lengths in divisions of a quarter: with 1 division a quarter lasts 1, with 8
    // it lasts 8. All four must still come out as 1/4, whatever the number in force.
    const auto divisions = readMusicXmlFile (suite / "03c-Rhythm-DivisionChange.xml");
    const auto& changed = elementsOf (divisions, 0);
    ASSERT_EQ (changed.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (changed[i].onset, Rational (static_cast<std::int64_t> (i), 4));
        EXPECT_EQ (std::get<Chord> (changed[i].data).duration, Rational (1, 4));
    }
    const auto& halves = elementsOf (divisions, 1);
    ASSERT_EQ (halves.size(), 2u);
    EXPECT_EQ (std::get<Chord> (halves[1].data).duration, Rational (1, 2));
    EXPECT_EQ (halves[1].onset, Rational (1, 2));
}

TEST (MusicXmlCorpus, ChordsAndTiesAreReadExactly)
{
    const auto chords = readMusicXmlFile (suite / "21a-Chord-Basic.xml");
    const auto& elements = elementsOf (chords, 0);
    ASSERT_EQ (elements.size(), 2u);
    const auto& chord = std::get<Chord> (elements[0].data);
    ASSERT_EQ (chord.notes.size(), 2u);
    // The A comes before the lower F, so the expected order is not sorted by pitch.
    EXPECT_EQ (chord.notes[0].pitch, (Pitch { 5, 0, 4 }));
    EXPECT_EQ (chord.notes[1].pitch, (Pitch { 3, 0, 4 }));
    EXPECT_EQ (chord.duration, Rational (1, 4));
    // The rest starts at 1/4 and not at 1/2, so the second note of the chord did not move time
    // forward.
    EXPECT_EQ (elements[1].onset, Rational (1, 4));
    EXPECT_TRUE (std::holds_alternative<Rest> (elements[1].data));

    const auto ties = readMusicXmlFile (suite / "33b-Spanners-Tie.xml");
    // The tie crosses the barline: it starts on the first note of measure 0 and stops on the first
    // of measure 1.
    const auto& start = std::get<Chord> (elementsOf (ties, 0).at (0).data).notes.at (0);
    const auto& stop = std::get<Chord> (elementsOf (ties, 1).at (0).data).notes.at (0);
    EXPECT_TRUE (start.tiedStart && ! start.tiedStop);
    EXPECT_TRUE (stop.tiedStop && ! stop.tiedStart);

    const auto compressed = readMusicXmlFile (suite / "90a-Compressed-MusicXML.mxl");
    EXPECT_FALSE (compressed.parts.empty());
    EXPECT_GT (compressed.measureCount(), 0u);
}

TEST (MusicXmlCorpus, EveryReadableFileIsWrittenBackValid)
{
    ASSERT_TRUE (haveTool ("xmllint")) << "xmllint (libxml2-utils, installed by scripts/setup) is missing";
    TempFolder folder;
    std::string command = quoted (sharedDir / "tools" / "validate-musicxml");
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator (suite))
    {
        // A file that throws is left out of the validation, and n counts just the ones written.
        try
        {
            const auto score = readMusicXmlFile (entry.path());
            if (score.parts.empty())
                continue;
            // The stem drops the old extension, so a compressed .mxl file is written back as plain
            // XML, which xmllint can read.
            const auto path = folder / (entry.path().stem().string() + ".musicxml");
            writeMusicXmlFile (score, path);
            command += " " + quoted (path);
            ++n;
        }
        catch (const std::exception&)
        {
        }
    }
    // Guards against calling the validator with no files at all.
    ASSERT_GT (n, 0u);
    EXPECT_EQ (runCommand (command + " 2>&1"), 0) << "see the validator's complaints above";
}
