/*
 * Builds small scores, writes them as MIDI files and compares the result byte for byte with
 * hand-written events. Most cases go through buildMidiFile and cut its output into tracks: the
 * first is the conductor track with title, tempo and signatures, and the parts follow in order.
 * Lower-level cases call the number helpers and the chunk builder directly, and the last one
 * writes to disk and provokes failures. Expected velocities rest on a default dynamic of 82, and
 * ticks on a PPQ of 480 unless a case sets its own.
 */
#include "vl/io/MidiFileWriter.h"

#include "MidiTestScores.h"
#include "support/ExpectThrow.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <limits>
#include <sys/resource.h>

using namespace vl::core;
using vl::test::addChord;
using vl::test::Bytes;
using vl::test::expectThrowWithText;
using vl::test::note;

namespace
{
// The event bytes of each track chunk, without "MTrk" and length.
std::vector<Bytes> trackData (const Bytes& file)
{
    std::vector<Bytes> tracks;
    // The file header takes 14 bytes: tag, length and three 16-bit numbers.
    std::size_t pos = 14;
    while (pos + 8 <= file.size())
    {
        // EXPECT and not ASSERT, since the fatal form returns without a value and does not compile
        // in a function that returns one.
        EXPECT_EQ (std::string (file.begin() + pos, file.begin() + pos + 4), "MTrk");
        // The first byte is widened before the shift, as shifting a byte of 0x80 or more by 24
        // would leave the range of int.
        const std::size_t n = (std::size_t (file[pos + 4]) << 24) | (file[pos + 5] << 16) | (file[pos + 6] << 8) | file[pos + 7];
        tracks.emplace_back (file.begin() + pos + 8, file.begin() + pos + 8 + n);
        pos += 8 + n;
    }
    // Catches stray bytes after the last chunk, as well as a stored length that does not lead
    // exactly to the end of the file.
    EXPECT_EQ (pos, file.size());
    return tracks;
}

// A track name event at delta 0. The length is written as a single byte, which is a correct
// variable-length number only up to 127, so longer names cannot be described with this helper.
Bytes nameBytes (const std::string& name)
{
    Bytes b { 0x00, 0xFF, 0x03, std::uint8_t (name.size()) };
    b.insert (b.end(), name.begin(), name.end());
    return b;
}

// The bytes of a part track after its name and program change.
Bytes partNotes (const Score& score, std::size_t part = 0)
{
    // Part 0 is track 1, because the conductor track comes first.
    const auto track = trackData (buildMidiFile (score, 480)).at (part + 1);
    // Delta, 0xFF, 0x03 and the length are 4 bytes, track[3] is the length of the name, and the
    // program change with its delta takes 3 more. What remains starts with the delta of the first
    // note or tempo event and still includes End of Track.
    const auto skip = 4 + track[3] + 3;
    return Bytes (track.begin() + skip, track.end());
}

// Lowers the soft file size limit for the scope; writes beyond it fail with EFBIG instead of a signal.
class FileSizeLimit
{
public:
    // The limit applies to the whole process and not to one file, so the object should live only
    // around the write that is meant to fail.
    explicit FileSizeLimit (rlim_t bytes)
    {
        // By default SIGXFSZ ends the process. It has to be ignored before the limit is lowered,
        // so that no write in between can raise it.
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        ::getrlimit (RLIMIT_FSIZE, &previous);
        // Copies the hard limit along and lowers the soft one only. A process without privileges
        // cannot raise its hard limit again, so the destructor could not undo a lowered one.
        rlimit lowered = previous;
        lowered.rlim_cur = bytes;
        ::setrlimit (RLIMIT_FSIZE, &lowered);
    }
    // Undoes the steps in reverse: the old limit comes back first, while the signal is still
    // ignored.
    ~FileSizeLimit()
    {
        ::setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
    }
    // A copy would restore the limit and handler a second time, possibly while the original still
    // needs them changed.
    FileSizeLimit (const FileSizeLimit&) = delete;
    FileSizeLimit& operator= (const FileSizeLimit&) = delete;

private:
    rlimit previous {};
    void (*previousHandler) (int) = nullptr;
};

Score scoreWithoutParts()
{
    Score score;
    score.parts.clear();
    return score;
}
} // namespace

TEST (MidiWriter, NumberHelpersFollowTheFileFormat)
{
    // Denominators between two powers go up to the next: 3 gives 2, as 4 does. The result stops at
    // 7, so 129 and 255 are treated like 128, and 0 gives 0.
    const std::pair<int, int> powers[] = { { 0, 0 }, { 1, 0 }, { 2, 1 }, { 3, 2 }, { 4, 2 }, { 8, 3 },
                                           { 64, 6 }, { 128, 7 }, { 129, 7 }, { 255, 7 } };
    for (const auto& [denominator, power] : powers)
        EXPECT_EQ (midiDenominatorPower (std::uint8_t (denominator)), power) << denominator;

    Bytes b;
    // The argument is wider than 16 bits on purpose: only its low half, 0x5678, may be appended.
    appendU16BE (b, 0x12345678);
    appendU32BE (b, 0x89ABCDEF);
    EXPECT_EQ (b, (Bytes { 0x56, 0x78, 0x89, 0xAB, 0xCD, 0xEF }));
}

TEST (MidiWriter, TrackChunkSortsStablyByTickThenOrderAndEncodesDeltas)
{
    // Each event is a tick, an order within the tick, and its bytes. At tick 480 the note-off with
    // order 3 moves before the two note-ons with order 4, which keep the sequence they were given
    // in. The last gaps are 607 - 480 = 127 and 0x0FFFFFFF, the largest deltas that fit one and
    // four bytes.
    std::vector<MidiEvent> events { { 480, 4, { 0x90, 60, 80 } },  { 0, 1, { 0xC0, 5 } },
                                    { 480, 3, { 0x80, 60, 0 } },   { 0, 0, { 0xFF, 0x03, 0x00 } },
                                    { 607, 3, { 0x80, 61, 0 } },   { 480, 4, { 0x90, 62, 80 } },
                                    { 607 + 0x0FFFFFFF, 3, { 0x80, 62, 0 } } };
    const auto chunk = buildMidiTrackChunk (events);
    const Bytes data { 0x00, 0xFF, 0x03, 0x00, 0x00, 0xC0, 5,   0x83, 0x60, 0x80, 60, 0,   0x00, 0x90, 60, 80,
                       0x00, 0x90, 62, 80,   0x7F, 0x80, 61, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0x80, 62, 0,
                       0x00, 0xFF, 0x2F, 0x00 };
    // The data is 35 bytes including End of Track, which the builder adds itself, so one byte of
    // the length field is enough.
    Bytes expected { 'M', 'T', 'r', 'k', 0, 0, 0, std::uint8_t (data.size()) };
    expected.insert (expected.end(), data.begin(), data.end());
    EXPECT_EQ (chunk, expected);
    EXPECT_EQ (events[1].bytes, (Bytes { 0xC0, 5 })) << "the events are sorted in place";
}

TEST (MidiWriter, AGapTooLongForFourVlqBytesIsRefused)
{
    // One tick more than 0x0FFFFFFF, the largest value four variable-length bytes can hold.
    std::vector<MidiEvent> events { { 0x10000000, 3, { 0x80, 60, 0 } } };
    expectThrowWithText<std::runtime_error> ([&] { buildMidiTrackChunk (events); },
                                             "MIDI delta time is too large to encode.");

    // A whole note is 1920 ticks: 139811 whole notes of rest lie beyond the limit.
    auto score = vl::test::oneStaffScore (1);
    // 139811 × 1920 = 268437120 ticks, just above the limit of 268435455; one whole note less
    // would give 268435200 and still fit.
    addChord (score, 0, Rational (139811), Rational (1, 4), { note ("C4") });
    expectThrowWithText<std::runtime_error> ([&] { buildMidiFile (score, 480); },
                                             "MIDI delta time is too large to encode.");
}

TEST (MidiWriter, ScoreWithoutPartsHasOnlyTheConductorTrack)
{
    auto score = scoreWithoutParts();
    // An empty title must not give an empty track name: a fixed name is written in its place.
    score.metadata.title.clear();
    const auto file = buildMidiFile (score, 480);
    EXPECT_EQ (Bytes (file.begin(), file.begin() + 14), vl::test::midiHeader (1, 1, 480));
    const auto tracks = trackData (file);
    ASSERT_EQ (tracks.size(), 1u);
    auto expected = nameBytes ("Velmora");
    expected.insert (expected.end(), { 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x2F, 0x00 });
    EXPECT_EQ (tracks[0], expected);
}

TEST (MidiWriter, ConductorTrackHoldsTitleTempoMapAndTheFirstStaffsSignatures)
{
    auto score = vl::test::oneStaffScore (3);
    score.measureAt (0, 0, 0).timeSignature = TimeSignature { 6, 8 };
    score.measureAt (0, 0, 0).keySignature = KeySignature { 1, "minor" };
    score.measureAt (0, 0, 2).keySignature = KeySignature { -3, "major" };
    score.metadata.tempoMap.push_back ({ Rational (3, 4), 60.0, Rational (1, 2) });
    // Added last but written second: its onset is moved to tick 0, where it follows the default
    // tempo because events of the same tick and kind keep their order.
    score.metadata.tempoMap.push_back ({ Rational (-1, 4), 0.0, Rational (1, 4) }); // before the start: at tick 0

    auto expected = nameBytes ("Untitled");
    // 60 half notes per minute are 120 quarters, so this tempo has the same bytes as the first
    // one. Each delta of 0x8B 0x20 is 1440 ticks, from 0 to 1440 and on to 2880. The key byte 0xFD
    // is -3 in two's complement.
    expected.insert (expected.end(), {
        0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,             // 120 quarters per minute
        0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF,             // bpm 0: clamped to the slowest tempo
        0x00, 0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08,       // 6/8
        0x00, 0xFF, 0x59, 0x02, 0x01, 0x01,                   // E minor
        0x8B, 0x20, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,       // 60 half notes per minute at 3/4 (1440 ticks)
        0x8B, 0x20, 0xFF, 0x59, 0x02, 0xFD, 0x00,             // measure 3 at 2 × 6/8 = 2880 ticks
        0x00, 0xFF, 0x2F, 0x00 });
    EXPECT_EQ (trackData (buildMidiFile (score, 480)).at (0), expected);

    // A bad signature is refused in a later measure too, since the start of the measures after it
    // depends on its length.
    score.measureAt (0, 0, 1).timeSignature = TimeSignature { 0, 4 };
    expectThrowWithText<std::invalid_argument> ([&] { buildMidiFile (score, 480); },
                                                "TimeSignature numerator and denominator must be positive.");
}

TEST (MidiWriter, TempoConversionClampsToTheTwentyFourBitRange)
{
    struct Case
    {
        double bpm;
        Rational beatUnit;
        std::uint32_t microseconds;
    };
    // The value is 60000000 divided by the quarters per minute. 90 beats of 3/8 are 135 quarters,
    // giving 444444 after the fraction is dropped. Zero, negative and NaN tempos become 0xFFFFFF,
    // the slowest that three bytes can hold, and an enormous tempo becomes 1, never 0.
    const Case cases[] = { { 120.0, { 1, 4 }, 500000 },  { 60.0, { 1, 2 }, 500000 },   { 90.0, { 3, 8 }, 444444 },
                           { 0.0, { 1, 4 }, 16777215 },  { -5.0, { 1, 4 }, 16777215 }, { 1e12, { 1, 4 }, 1 },
                           { std::numeric_limits<double>::quiet_NaN(), { 1, 4 }, 16777215 } };
    for (const auto& c : cases)
    {
        auto score = vl::test::oneStaffScore (1);
        score.metadata.tempoMap = { { Rational (0), c.bpm, c.beatUnit } };
        // The same tempo is also placed in the voice as a marking one quarter in, so both the
        // conductor track and the part track have to convert it alike.
        score.measureAt (0, 0, 0).voice (0).addElement ({ 99, Rational (1, 4), TempoMarking { c.bpm, c.beatUnit, "" } });
        const Bytes tempo { 0xFF, 0x51, 0x03, std::uint8_t (c.microseconds >> 16), std::uint8_t (c.microseconds >> 8),
                            std::uint8_t (c.microseconds) };
        const auto conductor = trackData (buildMidiFile (score, 480)).at (0);
        // The name event for "Untitled" takes 4 + 8 = 12 bytes and the tempo's delta one more, so
        // the tempo event starts at 13.
        EXPECT_EQ (Bytes (conductor.begin() + 13, conductor.begin() + 19), tempo) << c.bpm;
        Bytes marking { 0x83, 0x60 };
        marking.insert (marking.end(), tempo.begin(), tempo.end());
        const auto notes = partNotes (score);
        EXPECT_EQ (Bytes (notes.begin(), notes.begin() + 8), marking) << c.bpm;
    }
}

TEST (MidiWriter, PartTrackHasNameProgramAndNotesWithNoteOffsBeforeNoteOns)
{
    Instrument flute { "Flute", "Fl.", "wind.flute", 0, 73, 0x13, 60, 96 };
    auto score = vl::test::oneStaffScore (1, flute);
    // Both chords contain C4, and the second starts at tick 480 where the first ends. If the
    // note-on came first, the note-off for the same key would silence the new note.
    addChord (score, 0, Rational (0), Rational (1, 4), { note ("C4") });
    addChord (score, 0, Rational (1, 4), Rational (1, 4), { note ("C4", 100), note ("E4", 0) });

    const auto track = trackData (buildMidiFile (score, 480)).at (1);
    auto expected = nameBytes ("Flute");
    expected.insert (expected.end(), { 0x00, 0xC3, 73,                                  // channel 0x13 AND 0F
                                       0x00, 0x93, 60, 82, 0x83, 0x60, 0x83, 60, 0,    // note-off first at 480
                                       0x00, 0x93, 60, 91, 0x00, 0x93, 64, 41,         // averaged with the default 82
                                       0x83, 0x60, 0x83, 60, 0, 0x00, 0x83, 64, 0, 0x00, 0xFF, 0x2F, 0x00 });
    EXPECT_EQ (track, expected);
}

TEST (MidiWriter, TiesMergeWithinOneVoiceOnly)
{
    auto score = vl::test::oneStaffScore (2);
    addChord (score, 0, Rational (0), Rational (1, 2), { note ("C4", 70, true) });
    // The chain runs over three chords and the barline, from 0 to 2400, as one note. Only the
    // velocity of its first note counts: (70 + 82) / 2 = 76, and the 90s have no effect.
    addChord (score, 0, Rational (1, 2), Rational (1, 2), { note ("C4", 90, true, true) });
    addChord (score, 1, Rational (0), Rational (1, 4), { note ("C4", 90, false, true) });
    // The same tie split across voices 1 and 2 is two notes; a chain never closed ends where it is written to.
    addChord (score, 0, Rational (0), Rational (1, 2), { note ("G4", 60, true) }, 1);
    // (61 + 82) / 2 is 71.5 and is written as 71, the same as voice 1's exact 71.
    addChord (score, 0, Rational (1, 2), Rational (1, 2), { note ("G4", 61, false, true) }, 2);
    addChord (score, 1, Rational (1, 2), Rational (1, 4), { note ("A4", 50, true) });

    // Velocities are averaged with the default dynamic's 82.
    const Bytes expected { 0x00, 0x90, 60, 76, 0x00, 0x90, 67, 71,   // tick 0: the C4 chain and voice 1's G4
                           0x87, 0x40, 0x80, 67, 0,                  // 960: voice 1's G4 never closed ends as written
                           0x00, 0x90, 67, 71,                       // voice 2's G4 is a note of its own
                           0x87, 0x40, 0x80, 67, 0,                  // 1920
                           0x83, 0x60, 0x80, 60, 0,                  // 2400: the C4 chain ends
                           0x83, 0x60, 0x90, 69, 66,                 // 2880: A4 never closed ...
                           0x83, 0x60, 0x80, 69, 0,                  // ... ends with its quarter, not the staff
                           0x00, 0xFF, 0x2F, 0x00 };
    EXPECT_EQ (partNotes (score), expected);
}

TEST (MidiWriter, TranspositionAndVelocityAreClamped)
{
    Instrument clarinet;
    clarinet.transposeSemitones = -2;
    auto score = vl::test::oneStaffScore (1, clarinet);
    // The average of 200 and 82 is 141, which is cut to 127. Two semitones down, D5 goes from 74
    // to 72 and G9 from 127 to 125, while C-1 is already key 0 and stays there.
    addChord (score, 0, Rational (0), Rational (1, 4), { note ("D5", 200), note ("C-1"), note ("G9") });
    score.parts[0].instrument.transposeSemitones = 0;
    const auto plain = partNotes (score);
    score.parts[0].instrument.transposeSemitones = -2;
    const auto written = partNotes (score);
    EXPECT_EQ (Bytes (written.begin(), written.begin() + 12), (Bytes { 0x00, 0x90, 72, 127, 0x00, 0x90, 0, 82, 0x00, 0x90, 125, 82 }));
    // Each note-on takes four bytes with its delta, so byte 10 is the key of the third note.
    EXPECT_EQ (plain[10], 127) << "G9 (127) stays in range untransposed";
    score.parts[0].instrument.transposeSemitones = 10;
    EXPECT_EQ (partNotes (score)[10], 127) << "transposed above 127 it is clamped";
}

TEST (MidiWriter, ZeroLengthAndEarlyChordsStillSoundForOneTick)
{
    auto score = vl::test::oneStaffScore (1);
    addChord (score, 0, Rational (1, 4), Rational (0), { note ("D4") });                 // a grace note
    addChord (score, 0, Rational (-1, 2), Rational (1, 4), { note ("E4") });             // before the start
    // Velocity 80 is written as 82 here and not as the average 81. The tie end has no open chain
    // to close, so the note is written as one of its own.
    addChord (score, 0, Rational (1, 2), Rational (0), { note ("F4", 80, false, true) }); // a chain end without start
    // The note before tick 480 ended at 1 and the one before 960 at 481. Both gaps are 479 ticks,
    // which is 3 × 128 + 95, or 0x83 0x5F.
    const Bytes expected { 0x00, 0x90, 64, 82, 0x01, 0x80, 64, 0,        // E4 clamped to 0 ... 0: lasts one tick
                           0x83, 0x5F, 0x90, 62, 82, 0x01, 0x80, 62, 0,  // D4 at 480 for one tick
                           0x83, 0x5F, 0x90, 65, 82, 0x01, 0x80, 65, 0, 0x00, 0xFF, 0x2F, 0x00 };
    EXPECT_EQ (partNotes (score), expected);
}

TEST (MidiWriter, TrackNamesAreCutAt127BytesOnACharacterBoundary)
{
    auto score = vl::test::oneStaffScore (1);
    score.parts[0].instrument.name = std::string (200, 'x');
    // Byte 3 is the length of the name. 127 is the largest length that fits one variable-length
    // byte.
    EXPECT_EQ (trackData (buildMidiFile (score, 480)).at (1)[3], 127);

    score.metadata.title = std::string (126, 'a') + "\xC3\xA9"; // é straddles byte 127
    const auto conductor = trackData (buildMidiFile (score, 480)).at (0);
    // The title has 128 bytes. A cut at 127 would keep the first half of é and leave invalid
    // UTF-8, so the whole character is dropped.
    EXPECT_EQ (conductor[3], 126);
    EXPECT_EQ (conductor[4 + 125], 'a');
    EXPECT_EQ (conductor[4 + 126], 0x00) << "the next event's delta follows the name";
}

TEST (MidiWriter, PpqMustFitATicksPerQuarterDivision)
{
    const auto score = vl::test::oneStaffScore (1);
    expectThrowWithText<std::invalid_argument> ([&] { buildMidiFile (score, 0); }, "MIDI PPQ must be positive.");
    // 32768 sets the top bit of the 16-bit division field, which would mark it as a time-code
    // format instead of ticks per quarter.
    expectThrowWithText<std::invalid_argument> ([&] { buildMidiFile (score, 32768); }, "MIDI PPQ must be at most 32767.");
    const auto file = buildMidiFile (score, 32767);
    // Bytes 12 and 13 are the division, the last field of the header; 32767 is 0x7FFF.
    EXPECT_EQ (file[12], 0x7F);
    EXPECT_EQ (file[13], 0xFF);
}

TEST (MidiWriter, WritesTheFileAtomicallyAndReportsFailuresWithThePath)
{
    vl::test::TempFolder folder;
    const auto score = vl::test::oneStaffScore (2);
    const auto path = folder / "out.mid";
    writeMidiFile (score, path, 480);
    std::ifstream in (path, std::ios::binary);
    EXPECT_EQ (Bytes (std::istreambuf_iterator<char> (in), {}), buildMidiFile (score, 480));

    const auto missing = folder / "no-such-folder/out.mid";
    expectThrowWithText<std::runtime_error> ([&] { writeMidiFile (score, missing, 480); },
                                             "Failed to open MIDI output file: " + missing.string() + ": " + std::strerror (ENOENT));
    const auto blocked = folder / "blocked.mid";
    // A folder already has the target name, so the file cannot be put there.
    std::filesystem::create_directory (blocked);
    expectThrowWithText<std::runtime_error> ([&] { writeMidiFile (score, blocked, 480); },
                                             "Failed to open MIDI output file: " + blocked.string() + ": " + std::strerror (EISDIR));
    {
        // A file size limit of 16 bytes makes the write itself fail.
        const FileSizeLimit limit (16);
        // The header alone takes 14 of the 16 bytes allowed, so the write fails partway through
        // the data.
        expectThrowWithText<std::runtime_error> ([&] { writeMidiFile (score, path, 480); },
                                                 "Failed writing MIDI file: " + path.string() + ": " + std::strerror (EFBIG));
    }
    std::ifstream again (path, std::ios::binary);
    // The failed write was aimed at the path of the first file, which must still hold its complete
    // old content.
    EXPECT_EQ (Bytes (std::istreambuf_iterator<char> (again), {}), buildMidiFile (score, 480)) << "the last copy is kept";
    expectThrowWithText<std::invalid_argument> ([&] { writeMidiFile (score, folder / "zero.mid", 0); },
                                                "MIDI PPQ must be positive.");
    // The PPQ is checked before anything is created on disk.
    EXPECT_FALSE (std::filesystem::exists (folder / "zero.mid"));
    // Just out.mid and the folder blocked.mid may remain, so the failed writes must not leave a
    // temporary file behind.
    EXPECT_EQ (std::distance (std::filesystem::directory_iterator (folder.path()), {}), 2);
}
