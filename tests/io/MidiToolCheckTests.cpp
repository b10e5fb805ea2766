// Checks by tools no one here wrote: mido (Debian's python3-mido) reads what the writer wrote,
// and the public MIDI corpora read into a score or fail with one of the reader's fixed messages.
#include "vl/io/MidiFileReader.h"
#include "vl/io/MidiFileWriter.h"

#include "MidiTestScores.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

using namespace vl::core;
using vl::test::addChord;
using vl::test::note;

namespace fs = std::filesystem;

namespace
{
const fs::path corpus = fs::path (VL_SHARED_DIR) / "corpus" / "midi";
const fs::path dumpScript = fs::path (VL_SOURCE_DIR) / "tests" / "io" / "tools" / "mido_dump.py";

// Uses the interpreter's full path, as midoDump does, so a different python3 earlier on PATH
// cannot answer for it. An exit status of 0 means that the import worked.
bool haveMido() { return vl::test::runCommand ("/usr/bin/python3 -c 'import mido' 2>/dev/null") == 0; }

// mido's reading of the files, one fact a line.
std::vector<std::string> midoDump (const std::vector<fs::path>& files, const vl::test::TempFolder& folder)
{
    // The output goes through a file in the caller's folder, so a second call with the same folder
    // overwrites the first dump.
    const auto out = folder / "dump.txt";
    std::string command = "/usr/bin/python3 '" + dumpScript.string() + "'";
    for (const auto& f : files)
        command += " '" + f.string() + "'";
    // EXPECT and not ASSERT, because gtest's ASSERT macros do not compile in a function that
    // returns a value.
    EXPECT_EQ (vl::test::runCommand (command + " > '" + out.string() + "'"), 0);
    std::ifstream in (out);
    std::vector<std::string> lines;
    for (std::string line; std::getline (in, line);)
        lines.push_back (line);
    return lines;
}

// Two parts with chords, ties, a grace note, a transposing instrument, tempo markings and a
// change of metre; what mido reads is written out by hand below.
Score fixtureScore()
{
    auto score = vl::test::oneStaffScore (3);
    score.metadata.title = "Fixture";
    score.metadata.tempoMap = { { Rational (0), 96.0, Rational (1, 4) } };
    // Replaces the factory's 4/4. At 480 ticks to the quarter a 3/4 bar is 1440 ticks, so the
    // three measures start at 0, 1440 and 2880.
    score.measureAt (0, 0, 0).timeSignature = TimeSignature { 3, 4 };
    score.measureAt (0, 0, 0).keySignature = KeySignature { -2, "minor" };
    score.measureAt (0, 0, 2).timeSignature = TimeSignature { 2, 4 };
    addChord (score, 0, Rational (0), Rational (1, 4), { note ("C4", 90), note ("E4", 91) });
    // Has no length of its own; the expected dump gives it a single tick, 480-481.
    addChord (score, 0, Rational (1, 4), Rational (0), { note ("D5") }); // grace note
    // Tied into the next measure: 1/2 here and 1/8 there make one sound of 5/8, or 1200 ticks,
    // from 480 to 1680. Its velocity comes from this note's 70; the 10 of the second note must not
    // show up.
    addChord (score, 0, Rational (1, 4), Rational (1, 2), { note ("G4", 70, true) });
    addChord (score, 1, Rational (0), Rational (1, 8), { note ("G4", 10, false, true) });
    addChord (score, 1, Rational (1, 8), Rational (1, 12), { note ("Bb4") });
    // Sixty dotted quarters a minute are 90 quarters, and 60,000,000 / 90 rounds to 666667
    // microseconds a quarter. The onset is 3/4 + 1/2 = 5/4 of a whole note, tick 2400.
    score.measureAt (0, 0, 1).voice (0).addElement ({ 500, Rational (1, 2), TempoMarking { 60.0, Rational (3, 8), "" } });

    Instrument clarinet { "Clarinet in B\xE2\x99\xAD", "Cl.", "wind.clarinet", -2, 71, 1, 50, 94 };
    score.parts.push_back (makePart ("P2", clarinet, { Clef {} }, 3, TimeSignature { 3, 4 }, KeySignature {}));
    // The written D5 is key 74, and two semitones of transposition make it sound as 72. It fills a
    // 3/4 bar of its own part, ticks 2880 to 4320, though the first part's bar is 2/4.
    addChord (score, 2, Rational (0), Rational (3, 4), { note ("D5", 64) }, 0, 1);
    // The id 500 above did not come from allocateElementId, so the next id is worked out again
    // from the ids in the score.
    score.recomputeNextElementId();
    return score;
}
} // namespace

TEST (MidiToolCheck, MidoReadsTheWrittenFileAsTheScoreSays)
{
    ASSERT_TRUE (haveMido()) << "python3-mido (installed by scripts/setup) is missing for /usr/bin/python3";
    vl::test::TempFolder folder;
    const auto path = folder / "fixture.mid";
    writeMidiFile (fixtureScore(), path, 480);

    // Compared as one list, so the order of the lines counts too. Velocities: (90 + 82) / 2 = 86,
    // and (91 + 82) / 2 loses its half and gives 86 as well. Notes left at the default 80 come out
    // as 82, not as the average 81.
    const std::vector<std::string> expected {
        "== " + path.string(),
        "file type=1 tracks=3 ticks_per_beat=480",
        "track 0 name Fixture",
        "track 0 tempo 0 625000",
        "track 0 time 0 3/4",
        "track 0 key 0 Gm",
        "track 0 tempo 2400 666667", // the part's tempo marking, as playback hears it
        "track 0 time 2880 2/4",
        "track 0 end 2880",
        "track 1 name Piano",
        "track 1 program 0 ch0 0",
        "track 1 note ch0 60 v86 0-480", // velocities averaged with the default dynamic's 82
        "track 1 note ch0 64 v86 0-480",
        "track 1 note ch0 74 v82 480-481",
        "track 1 note ch0 67 v76 480-1680",
        "track 1 note ch0 70 v82 1680-1840",
        "track 1 tempo 2400 666667",
        "track 1 end 2400",
        "track 2 name Clarinet in B\xE2\x99\xAD",
        "track 2 program 0 ch1 71",
        "track 2 note ch1 72 v73 2880-4320",
        "track 2 end 4320",
    };
    EXPECT_EQ (midoDump ({ path }, folder), expected);
}

TEST (MidiToolCheck, WriteThenReadKeepsPitchesOnsetsAndDurations)
{
    const auto original = fixtureScore();
    const auto read = parseMidiFile (buildMidiFile (original, 480));

    // (global onset, duration, pitch) of every sounding note, ties merged, as the writer plays them.
    using Sound = std::tuple<Rational, Rational, int>;
    std::multiset<Sound> got;
    for (std::size_t p = 0; p < read.parts.size(); ++p)
    {
        Rational start;
        for (const auto& m : read.parts[p].staves[0].measures)
        {
            // Both at and get throw, so the test also fails if voice 0 is missing or holds a rest
            // or a tempo marking.
            for (const auto& e : m.voices.at (0).elements)
                for (const auto& n : std::get<Chord> (e.data).notes)
                    got.insert ({ start + e.onset, std::get<Chord> (e.data).duration, n.pitch.toMidi() });
            // Two bars of the opening 3/4 put the clarinet's note, first in the third bar, at 3/2.
            start += Rational (3, 4);
        }
    }
    // The grace note's 1/1920 is one tick, as a whole note has 1920 of them. The clarinet comes
    // back as the sounding 72, since MIDI notes carry no written pitch.
    const std::multiset<Sound> expected {
        { Rational (0), Rational (1, 4), 60 },        { Rational (0), Rational (1, 4), 64 },
        { Rational (1, 4), Rational (1, 1920), 74 },  { Rational (1, 4), Rational (5, 8), 67 },
        { Rational (7, 8), Rational (1, 12), 70 },    { Rational (3, 2), Rational (3, 4), 72 },
    };
    EXPECT_EQ (got, expected);
    EXPECT_EQ (read.metadata.title, "Fixture");
    EXPECT_EQ (read.parts.at (1).instrument.name, "Clarinet in B\xE2\x99\xAD");
    EXPECT_EQ (read.parts.at (1).instrument.midiProgram, 71);
    EXPECT_EQ (read.parts.at (1).instrument.midiChannel, 1);
    EXPECT_EQ (read.parts.at (0).staves[0].measures[0].timeSignature, (TimeSignature { 3, 4 }));
    EXPECT_EQ (read.parts.at (0).staves[0].measures[0].keySignature, original.parts[0].staves[0].measures[0].keySignature);
    // The B flat comes first in this bar because the tied G stays in the bar before as one chord
    // of 5/8, reaching past the barline.
    const auto& flat = std::get<Chord> (read.measureAt (0, 0, 1).voices.at (0).elements.at (0).data);
    EXPECT_EQ (flat.notes.at (0).pitch.toString(), "Bb4") << "flats in a key with flats";
}

namespace
{
struct MidoFile
{
    bool readable = false;
    std::int64_t ticksPerBeat = 0;
    std::map<int, std::vector<std::tuple<int, std::int64_t, std::int64_t>>> notesByTrack; // key, start, end
};

// Turns the dump into one record for a file. A "==" line opens the record, a "file" line marks it
// as readable, and "note" lines add to their track. A file without a "file" line keeps readable
// false.
std::map<std::string, MidoFile> parseDump (const std::vector<std::string>& lines)
{
    std::map<std::string, MidoFile> files;
    // Stays valid while more files are added, because std::map does not move its nodes. Until the
    // first "==" line it is null, and lines are skipped.
    MidoFile* current = nullptr;
    for (const auto& line : lines)
    {
        std::istringstream in (line);
        std::string word;
        in >> word;
        if (word == "==")
            current = &files[line.substr (3)];
        else if (word == "file" && current != nullptr)
        {
            current->readable = true;
            current->ticksPerBeat = std::stoll (line.substr (line.find ("ticks_per_beat=") + 15));
        }
        else if (word == "track" && current != nullptr)
        {
            int track = 0;
            std::string kind, channel, velocity, span;
            int key = 0;
            in >> track >> kind;
            if (kind != "note")
                continue;
            in >> channel >> key >> velocity >> span;
            // A span of 480-1680 is cut at the dash; one of 480-480 becomes 480-481, which matches
            // the one tick a zero-length note gets on the score's side.
            const auto dash = span.find ('-');
            const auto start = std::stoll (span.substr (0, dash));
            const auto end = std::max (std::stoll (span.substr (dash + 1)), start + 1); // a note lasts a tick
            current->notesByTrack[track].emplace_back (key, start, end);
        }
    }
    return files;
}

// The score's side of the comparison, in the shape parseDump gives mido's tracks: one sorted list
// of (key, start, end) in ticks for a part with notes. It needs a time signature on the first
// measure, and chords alone in voice 0.
std::vector<std::vector<std::tuple<int, std::int64_t, std::int64_t>>> notesOf (const Score& score, std::int64_t ppq)
{
    std::vector<std::vector<std::tuple<int, std::int64_t, std::int64_t>>> parts;
    for (const auto& part : score.parts)
    {
        auto& notes = parts.emplace_back();
        const auto& measures = part.staves.at (0).measures;
        // The first bar's length serves for the whole part, so bar j starts at j * barTicks. The
        // floor of 1 keeps bars apart when a coarse division rounds the length to 0.
        const auto barTicks = std::max<std::int64_t> (1, durationToTicks (measures.at (0).timeSignature->measureLength(), ppq));
        for (std::size_t j = 0; j < measures.size(); ++j)
            for (const auto& e : measures[j].voices.at (0).elements)
            {
                const auto& chord = std::get<Chord> (e.data);
                const auto start = std::int64_t (j) * barTicks + durationToTicks (e.onset, ppq);
                for (const auto& n : chord.notes)
                    notes.emplace_back (n.pitch.toMidi(), start, start + durationToTicks (chord.duration, ppq));
            }
        std::sort (notes.begin(), notes.end());
        // mido's map has no entry for a track without notes, so an empty list here would shift the
        // parts against the tracks.
        if (notes.empty())
            parts.pop_back(); // the empty piano of a file without notes
    }
    return parts;
}

std::vector<fs::path> corpusFiles()
{
    std::vector<fs::path> files;
    for (const auto* folder : { "jazzsoft", "unit-cases" })
        for (const auto& entry : fs::recursive_directory_iterator (corpus / folder))
            if (entry.is_regular_file() && entry.path().extension() == ".mid")
                files.push_back (entry.path());
    std::sort (files.begin(), files.end());
    return files;
}
} // namespace

TEST (MidiToolCheck, EveryCorpusFileReadsAsMidoPairsItsNotesOrFailsWithAFixedMessage)
{
    ASSERT_TRUE (haveMido()) << "python3-mido (installed by scripts/setup) is missing for /usr/bin/python3";
    // A closed list: a new message in the reader has to be added here, or a corpus file that
    // triggers it fails the test.
    const std::set<std::string> messages {
        "Invalid Standard MIDI File header.",  "Corrupt MThd header length.",
        "Unsupported MIDI division or format (requires PPQ SMF Type 0/1).",
        "Missing MTrk chunk header.",          "Truncated MTrk chunk.",
        "Truncated MIDI meta event.",          "Truncated MIDI channel event.",
        "Corrupt MIDI channel event.",         "Unexpected EOF reading MIDI VLQ.",
        "MIDI VLQ exceeded 4 bytes.",          "MIDI file is too long to import.",
    };
    const auto files = corpusFiles();
    ASSERT_GT (files.size(), 350u);
    vl::test::TempFolder folder;
    const auto mido = parseDump (midoDump (files, folder));

    std::size_t read = 0, refused = 0, compared = 0;
    for (const auto& path : files)
    {
        SCOPED_TRACE (path.string());
        Score score;
        try
        {
            score = readMidiFile (path);
            ++read;
        }
        catch (const std::exception& e)
        {
            EXPECT_TRUE (messages.contains (e.what())) << e.what();
            ++refused;
            continue;
        }
        // at throws if the dump has no block for this path, so the path has to be spelled here as
        // it was on the command line.
        const auto& other = mido.at (path.string());
        if (! other.readable)
            continue;
        std::vector<std::vector<std::tuple<int, std::int64_t, std::int64_t>>> expected;
        // Taken by value because the sort changes it and mido is const. The map goes through the
        // tracks by rising number, which lines the lists up with the score's parts.
        for (auto [track, notes] : other.notesByTrack)
        {
            std::sort (notes.begin(), notes.end());
            expected.push_back (notes);
        }
        EXPECT_EQ (notesOf (score, other.ticksPerBeat), expected);
        ++compared;
    }
    std::cout << files.size() << " corpus files: " << read << " read (" << compared << " matched against mido), "
              << refused << " refused with a fixed message\n";
    EXPECT_GE (compared, 350u) << "mido read too few of the files for the comparison to mean much";
}

TEST (MidiToolCheck, ChosenCorpusFilesReadExactly)
{
    const std::vector<std::string> scale { "C4", "D4", "E4", "F4", "G4", "A4", "B4", "C5" };
    struct Case
    {
        const char* file;
        // The title of a file that reads, or the exact exception text of one that is refused; null
        // leaves the title unchecked.
        const char* titleOrError;
        std::vector<std::string> melody; // pitches of part 1 in order, each a quarter note
    };
    const Case cases[] = {
        { "jazzsoft/test-c-major-scale.mid", "C Major Scale Test", scale },
        { "jazzsoft/test-running-status-sysex.mid", "Running status interrupted by SysEx", scale },
        { "jazzsoft/test-illegal-message-f2-xx-xx.mid", "Illegal MIDI message: f2 xx xx", scale },
        { "jazzsoft/test-illegal-message-fd.mid", "Illegal MIDI message: fd", scale },
        { "jazzsoft/test-vlq-4-byte.mid", nullptr, scale },
        { "unit-cases/track-events/system-common/meta/0xFF03-TrackName.mid", "Track 1", {} },
        { "unit-cases/tracks/empty-65535-tracks.mid", "Imported MIDI", {} },
        { "unit-cases/header/header-type-02-multi-song.mid",
          "Unsupported MIDI division or format (requires PPQ SMF Type 0/1).", {} },
        { "jazzsoft/test-non-midi-track.mid", "Missing MTrk chunk header.", {} },
        { "jazzsoft/test-corrupt-file-missing-byte.mid", "Truncated MTrk chunk.", {} },
        { "jazzsoft/test-empty-file.mid", "Invalid Standard MIDI File header.", {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        Score score;
        try
        {
            score = readMidiFile (corpus / c.file);
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ (e.what(), std::string (c.titleOrError));
            continue;
        }
        if (c.titleOrError != nullptr)
        {
            EXPECT_EQ (score.metadata.title, c.titleOrError);
        }
        // Holds for files without notes too: they still give a part, and its melody is empty.
        ASSERT_FALSE (score.parts.empty());
        std::vector<std::string> melody;
        Rational expectedStart;
        for (std::size_t m = 0; m < score.parts[0].staves[0].measures.size(); ++m)
            for (const auto& e : score.parts[0].staves[0].measures[m].voices[0].elements)
            {
                const auto& chord = std::get<Chord> (e.data);
                // Bars count as whole notes here, so G4, the fifth quarter of the scale, sits at 1
                // + 0 = 1. A gap or an overlap between two notes shows up as a difference from
                // expectedStart.
                EXPECT_EQ (Rational (std::int64_t (m)) + e.onset, expectedStart);
                EXPECT_EQ (chord.duration, Rational (1, 4));
                expectedStart += Rational (1, 4);
                melody.push_back (chord.notes.at (0).pitch.toString());
            }
        EXPECT_EQ (melody, c.melody);
    }
}
