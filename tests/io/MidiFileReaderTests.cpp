/*
 * Builds Standard MIDI Files byte by byte in memory, parses them, and compares the resulting
 * score, or the exception's type and text, with fixed expectations. Input comes from header and
 * track chunks joined by concat; small accessors then read the first staff and first voice of a
 * part. Events are spelled out as delta time, status and data, so the onsets and durations
 * expected below follow from adding up the deltas. Later cases call the number readers directly,
 * probe the limit on score length, and read a file, a folder and a pipe on disk.
 */
#include "vl/io/MidiFileReader.h"

#include "MidiTestScores.h"
#include "support/ExpectThrow.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

using namespace vl::core;
using vl::test::Bytes;
using vl::test::concat;
using vl::test::expectThrowWithText;
using vl::test::midiHeader;
using vl::test::midiTrack;

namespace
{
// Indices count from 0, so measure 2 is the third bar. A missing voice or element makes at()
// throw, and an element that is not a chord makes std::get throw, so a wrong score fails the test
// instead of being read out of range. The reference points into the score, which must outlive it.
const Chord& chordAt (const Score& score, std::size_t part, std::size_t measure, std::size_t index)
{
    return std::get<Chord> (score.measureAt (part, 0, measure).voices.at (0).elements.at (index).data);
}

// Keeps the order of the chord's notes, so comparing the result also checks that order and not
// just which pitches are present.
std::vector<std::string> pitchesOf (const Chord& chord)
{
    std::vector<std::string> out;
    for (const auto& n : chord.notes)
        out.push_back (n.pitch.toString());
    return out;
}

// Returns a reference into the score: call it on a named score, since one made by a temporary
// would dangle after the statement.
const std::vector<NotationElement>& elementsOf (const Score& score, std::size_t part, std::size_t measure)
{
    return score.measureAt (part, 0, measure).voices.at (0).elements;
}

// Accepts std::runtime_error only. A bad time signature raises std::invalid_argument, which is not
// derived from it, and is therefore checked without this helper.
void expectParseError (const Bytes& bytes, const std::string& text)
{
    expectThrowWithText<std::runtime_error> ([&] { parseMidiFile (bytes); }, text);
}
} // namespace

TEST (MidiReader, FormatZeroTrackBecomesOnePartWithChordsOfNotesStruckAndReleasedTogether)
{
    // The delta 0x83 0x60 is 3 × 128 + 96 = 480 ticks, one quarter at PPQ 480. C4 and E4 sound
    // from 0 to 480 and G4 from 480 to 960; G4 is ended by a note-on with velocity 0 instead of a
    // note-off.
    const auto file = concat ({ midiHeader (0, 1, 480),
                                midiTrack ({ 0x00, 0xFF, 0x03, 6, 'M', 'e', 'l', 'o', 'd', 'y',
                                             0x00, 0x90, 60, 90, 0x00, 0x90, 64, 91,
                                             0x83, 0x60, 0x80, 60, 0, 0x00, 0x80, 64, 0x40,
                                             0x00, 0x90, 67, 92, 0x83, 0x60, 0x90, 67, 0, 0x00, 0xFF, 0x2F, 0x00 }) });
    const auto score = parseMidiFile (file);
    EXPECT_EQ (score.metadata.title, "Melody");
    // The file has no tempo event, so the map must hold the single default entry and not be empty.
    EXPECT_EQ (score.metadata.tempoMap, (std::vector<TempoEvent> { TempoEvent {} }));
    ASSERT_EQ (score.parts.size(), 1u);
    const auto& part = score.parts[0];
    EXPECT_EQ (part.partId, "P1");
    EXPECT_EQ (part.instrument.name, "Melody");
    ASSERT_EQ (part.staves.size(), 1u);
    EXPECT_EQ (part.staves[0].initialClef.clefType, ClefType::Treble);
    ASSERT_EQ (part.staves[0].measures.size(), 1u);
    const auto& measure = part.staves[0].measures[0];
    EXPECT_EQ (measure.timeSignature, TimeSignature {});
    EXPECT_EQ (measure.keySignature, KeySignature {});
    EXPECT_EQ (measure.endBarline, BarlineType::Final);

    const auto& elements = elementsOf (score, 0, 0);
    ASSERT_EQ (elements.size(), 2u);
    // Ids are handed out from the inside: the notes C4 and E4 take 1 and 2, then their chord takes
    // 3. G4 and its chord follow with 4 and 5, which leaves 6 as the next free id.
    EXPECT_EQ (elements[0].id, 3u);
    EXPECT_EQ (elements[0].onset, Rational (0));
    const auto& first = std::get<Chord> (elements[0].data);
    EXPECT_EQ (pitchesOf (first), (std::vector<std::string> { "C4", "E4" }));
    EXPECT_EQ (first.notes[0].id, 1u);
    EXPECT_EQ (first.notes[1].id, 2u);
    EXPECT_EQ (first.notes[1].velocity, 91);
    EXPECT_EQ (first.duration, Rational (1, 4));
    EXPECT_EQ (elements[1].onset, Rational (1, 4));
    EXPECT_EQ (pitchesOf (std::get<Chord> (elements[1].data)), (std::vector<std::string> { "G4" }));
    EXPECT_EQ (score.nextElementId, 6u);
}

TEST (MidiReader, FormatOneTakesTitleAndTempoFromTheConductorAndNumbersOnlyTracksWithNotes)
{
    // At PPQ 96 the one-byte delta 0x60 is a whole quarter. The tempo bytes are microseconds per
    // quarter: 0x07A120 is 500000, or 120 per minute, and 0x0F4240 is 1000000, or 60 per minute.
    // The third chunk has a name but no notes, so it gives no part and uses up no number: the
    // fourth chunk becomes P2 and "Track 2".
    const auto file = concat ({ midiHeader (1, 4, 96),
                                midiTrack ({ 0x00, 0xFF, 0x03, 4, 'S', 'o', 'n', 'g', 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,
                                             0x60, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x00, 0xFF, 0x2F, 0x00 }),
                                midiTrack ({ 0x00, 0xC5, 41, 0x00, 0x95, 60, 64, 0x60, 0x85, 60, 0, 0x00, 0xFF, 0x2F, 0x00 }),
                                midiTrack ({ 0x00, 0xFF, 0x03, 3, 'S', 'e', 'q', 0x00, 0xFF, 0x2F, 0x00 }),
                                midiTrack ({ 0x00, 0x92, 62, 64, 0x60, 0x82, 62, 0, 0x00, 0xFF, 0x2F, 0x00 }) });
    const auto score = parseMidiFile (file);
    EXPECT_EQ (score.metadata.title, "Song");
    EXPECT_EQ (score.metadata.tempoMap,
               (std::vector<TempoEvent> { { Rational (0), 120.0, Rational (1, 4) }, { Rational (1, 4), 60.0, Rational (1, 4) } }));
    ASSERT_EQ (score.parts.size(), 2u);
    EXPECT_EQ (score.parts[0].partId, "P1");
    EXPECT_EQ (score.parts[0].instrument.name, "Track 1");
    // Status 0xC5 carries the channel in its low four bits, so this one event supplies both
    // program 41 and channel 5.
    EXPECT_EQ (score.parts[0].instrument.midiProgram, 41);
    EXPECT_EQ (score.parts[0].instrument.midiChannel, 5);
    // The abbreviation does not follow the program number: it stays the same although the track
    // selects program 41.
    EXPECT_EQ (score.parts[0].instrument.abbreviation, "Pno.");
    EXPECT_EQ (score.parts[1].partId, "P2");
    EXPECT_EQ (score.parts[1].instrument.name, "Track 2");
    EXPECT_EQ (score.parts[1].instrument.midiChannel, 2);
}

// Two C4 notes overlap here: the first runs from 0 to 480 and the second from 0 to 960. Since both
// have the same key and channel, a note-off alone cannot tell which one it means, and the order of
// the note-ons has to decide.
TEST (MidiReader, NotesArePairedFirstInFirstOutAndGroupedByStartAndLength)
{
    // Running status carries through a meta event; a velocity-0 note-on ends a note; a note-off
    // at its own note-on's tick lasts one tick; unmatched note-offs are ignored.
    const auto file = concat ({ midiHeader (0, 1, 480),
                                midiTrack ({ 0x00, 0x90, 60, 70,   0x00, 64, 71,   0x00, 0xFF, 0x01, 0x01, 'x',
                                             0x00, 60, 72,                             // second C4, overlapping
                                             0x83, 0x60, 64, 0,    0x00, 0x80, 60, 0,   // E4 ends, first C4 ends
                                             0x00, 0x80, 61, 0,                          // nothing to end
                                             0x83, 0x60, 0x80, 60, 0,                    // second C4 ends at 960
                                             0x00, 0x90, 67, 73, 0x00, 0x80, 67, 0,      // zero-length G4
                                             0x00, 0x90, 69, 74,                          // never ends: dropped
                                             0x00, 0xFF, 0x2F, 0x00 }) });
    const auto score = parseMidiFile (file);
    const auto& elements = elementsOf (score, 0, 0);
    ASSERT_EQ (elements.size(), 3u);
    // Notes of one chord come in the order they ended.
    EXPECT_EQ (pitchesOf (std::get<Chord> (elements[0].data)), (std::vector<std::string> { "E4", "C4" }));
    // Velocity 70 belongs to the C4 struck first, so the first note-off closed the oldest open
    // note. Closing the newest first would put 72 here.
    EXPECT_EQ (std::get<Chord> (elements[0].data).notes[1].velocity, 70);
    EXPECT_EQ (std::get<Chord> (elements[0].data).duration, Rational (1, 4));
    EXPECT_EQ (std::get<Chord> (elements[1].data).duration, Rational (1, 2)) << "same onset, the longer after";
    EXPECT_EQ (std::get<Chord> (elements[1].data).notes[0].velocity, 72);
    // Tick 960 divided by the 1920 ticks of a whole note is 1/2.
    EXPECT_EQ (elements[2].onset, Rational (1, 2));
    // G4 is struck and released at tick 960 and is stretched to one tick, which at PPQ 480 is
    // 1/1920 of a whole note. Without the minimum it would have no duration at all.
    EXPECT_EQ (std::get<Chord> (elements[2].data).duration, Rational (1, 1920));
    EXPECT_EQ (score.parts[0].staves[0].measures.size(), 1u);
}

TEST (MidiReader, FirstSignaturesApplyToTheWholeScoreAndChooseTheSpelling)
{
    struct Case
    {
        // The raw byte as it stands in the file, a signed number in two's complement: 0xFE means
        // -2, that is two flats. It has to be cast to std::int8_t before it is compared with the
        // key signature.
        std::uint8_t fifths;
        const char* spelling;
    };
    // Key 70 can be written as Bb or A#, and only the key signature differs between the cases: two
    // flats choose Bb, no accidentals or three sharps choose A#.
    for (const auto& c : { Case { 0xFE, "Bb4" }, Case { 0x00, "A#4" }, Case { 0x03, "A#4" } })
    {
        // The time signature's second byte is a power of two, so 3, 3 means 3/8, or 720 ticks. The
        // second pair of signatures, also at tick 0, must change nothing. 0x8B 0x20 is 11 × 128 +
        // 32 = 1440, and 0x96 0x40 is 22 × 128 + 64 = 2880.
        const auto file = concat ({ midiHeader (0, 1, 480),
                                    midiTrack ({ 0x00, 0xFF, 0x58, 0x04, 3, 3, 24, 8, 0x00, 0xFF, 0x59, 0x02, c.fifths, 1,
                                                 0x00, 0xFF, 0x58, 0x04, 5, 2, 24, 8, 0x00, 0xFF, 0x59, 0x02, 4, 0,
                                                 // a note in measure 3 of 3/8 (from 1440) lasting six quarters
                                                 0x8B, 0x20, 0x90, 70, 80, 0x96, 0x40, 0x80, 70, 0 }) });
        const auto score = parseMidiFile (file);
        const auto& staff = score.parts.at (0).staves.at (0);
        EXPECT_EQ (staff.measures.size(), 6u) << "(1440 + 2880) / 720 measures of 3/8";
        EXPECT_EQ (staff.measures[0].timeSignature, (TimeSignature { 3, 8 }));
        EXPECT_EQ (staff.measures[0].keySignature, (KeySignature { std::int8_t (c.fifths), "minor" }));
        // Only a measure where the signature is set carries one; the following measures leave it
        // empty and inherit it.
        EXPECT_FALSE (staff.measures[1].timeSignature.has_value());
        // The note starts at 1440 / 720 = 2, the third measure. It stays a single chord of 3/2
        // there, although a measure holds only 3/8: the reader does not split it at barlines.
        const auto& chord = chordAt (score, 0, 2, 0);
        EXPECT_EQ (chord.duration, Rational (3, 2));
        EXPECT_EQ (pitchesOf (chord), (std::vector<std::string> { c.spelling }));
    }
}

TEST (MidiReader, FileWithoutNotesGivesAnEmptyPianoScore)
{
    // The second track has a note-on but nothing that ends it, and a note that never ends is
    // dropped. Both tracks are therefore without notes, and the result must equal a newly created
    // score as a whole.
    const auto file = concat ({ midiHeader (1, 2, 480),
                                midiTrack ({ 0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x00, 0xFF, 0x2F, 0x00 }),
                                midiTrack ({ 0x00, 0x90, 60, 64, 0x00, 0xFF, 0x2F, 0x00 }) });
    const auto score = parseMidiFile (file);
    EXPECT_EQ (score, createSinglePartScore ("Imported MIDI", Instrument {}, 1, {}, {}));
    // A header that announces zero tracks is a valid file by itself and takes the same fallback
    // title.
    EXPECT_EQ (parseMidiFile (concat ({ midiHeader (0, 0, 480) })).metadata.title, "Imported MIDI");
}

TEST (MidiReader, MalformedFilesFailWithFixedMessages)
{
    const auto track = midiTrack ({ 0x00, 0xFF, 0x2F, 0x00 });
    // Byte 7 is the low byte of the header's length field. Raising it to 8 covers the two extra
    // bytes, which must be passed over before the track chunk is looked for.
    auto longHeader = concat ({ midiHeader (0, 1, 480), { 0xAA, 0xBB }, track });
    longHeader[7] = 8;
    EXPECT_NO_THROW (parseMidiFile (longHeader)) << "a longer header is skipped";
    auto shortHeader = midiHeader (0, 0, 480);
    shortHeader[7] = 5;
    // Thirteen bytes are one short of a header. The copy also holds the length 5 set above, yet
    // the message expected for it is the one for an invalid header, so the size is checked before
    // the length field.
    const auto thirteen = Bytes (shortHeader.begin(), shortHeader.end() - 1);

    struct Case
    {
        Bytes bytes;
        const char* message;
    };
    // Each entry breaks one thing. The RIFF entry is padded to 14 bytes so that its tag fails and
    // not its size. In 0xE728 the top bit is set, which marks a division that is not in ticks per
    // quarter. An unknown chunk before a track is refused, not skipped. Four delta bytes that all
    // have their top bit set ask for a fifth and exceed the limit. Data bytes such as 0xC0 and
    // 0xBC have the top bit set, which is reserved for status bytes.
    const Case cases[] = {
        { thirteen, "Invalid Standard MIDI File header." },
        { concat ({ { 'R', 'I', 'F', 'F' }, Bytes (10, 0) }), "Invalid Standard MIDI File header." },
        { shortHeader, "Corrupt MThd header length." },
        { concat ({ midiHeader (2, 1, 480), track }), "Unsupported MIDI division or format (requires PPQ SMF Type 0/1)." },
        { concat ({ midiHeader (1, 1, 0xE728), track }), "Unsupported MIDI division or format (requires PPQ SMF Type 0/1)." },
        { concat ({ midiHeader (1, 1, 0), track }), "Unsupported MIDI division or format (requires PPQ SMF Type 0/1)." },
        { concat ({ midiHeader (1, 2, 480), track }), "Missing MTrk chunk header." },
        { concat ({ midiHeader (1, 1, 480), { 'M', 'T', 'r', 'k', 0, 0 } }), "Missing MTrk chunk header." },
        { concat ({ midiHeader (1, 1, 480), { 'X', 'F', 'I', 'H', 0, 0, 0, 0 }, track }), "Missing MTrk chunk header." },
        { concat ({ midiHeader (0, 1, 480), { 'M', 'T', 'r', 'k', 0, 0, 0, 5, 0, 0xFF, 0x2F, 0 } }), "Truncated MTrk chunk." },
        { concat ({ midiHeader (0, 1, 480), midiTrack ({ 0x00, 0xFF, 0x03, 0x05, 'a', 'b' }) }), "Truncated MIDI meta event." },
        { concat ({ midiHeader (0, 1, 480), midiTrack ({ 0x00, 0xFF }) }), "Truncated MIDI meta event." },
        { concat ({ midiHeader (0, 1, 480), midiTrack ({ 0x81, 0x80 }) }), "Unexpected EOF reading MIDI VLQ." },
        { concat ({ midiHeader (0, 1, 480), midiTrack ({ 0x00, 0xF0, 0x81 }) }), "Unexpected EOF reading MIDI VLQ." },
        { concat ({ midiHeader (0, 1, 480), midiTrack ({ 0x81, 0x80, 0x80, 0x80, 0x00, 0xFF, 0x2F, 0x00 }) }),
          "MIDI VLQ exceeded 4 bytes." },
        { concat ({ midiHeader (0, 1, 480), midiTrack ({ 0x00, 0x90, 0x3C }) }), "Truncated MIDI channel event." },
        { concat ({ midiHeader (0, 1, 480), midiTrack ({ 0x00, 0x90, 0x3C, 0xC0, 0x00, 0xFF, 0x2F, 0x00 }) }),
          "Corrupt MIDI channel event." },
        { concat ({ midiHeader (0, 1, 480), midiTrack ({ 0x00, 0x90, 0xBC, 0x40, 0x00, 0xFF, 0x2F, 0x00 }) }),
          "Corrupt MIDI channel event." },
    };
    for (const auto& c : cases)
        expectParseError (c.bytes, c.message);

    // The zero numerator is rejected as an invalid time signature rather than as a broken file,
    // hence the other exception type.
    const auto zeroNumerator = concat ({ midiHeader (0, 1, 480), midiTrack ({ 0x00, 0xFF, 0x58, 0x04, 0, 2, 24, 8 }) });
    expectThrowWithText<std::invalid_argument> ([&] { parseMidiFile (zeroNumerator); },
                                                "TimeSignature numerator and denominator must be positive.");
}

TEST (MidiReader, NumberReadersStopAtTheEndOfTheBytes)
{
    const Bytes bytes { 0x12, 0x34, 0x56, 0x78, 0x83, 0x60, 0xFF, 0xFF, 0xFF, 0x7F };
    std::size_t pos = 0;
    EXPECT_EQ (readMidiU16 (bytes, pos), 0x1234);
    // Each reader moves pos past what it has read, so it is set back here to read the same bytes
    // again as 32 bits. From then on the reads follow one another: four bytes, two, then four, up
    // to the end.
    pos = 0;
    EXPECT_EQ (readMidiU32 (bytes, pos), 0x12345678u);
    EXPECT_EQ (readMidiVlq (bytes, pos), 480u);
    // Four bytes give 4 × 7 = 28 bits, and with all of them set this is the largest value a
    // variable-length number can hold.
    EXPECT_EQ (readMidiVlq (bytes, pos), 0x0FFFFFFFu);
    EXPECT_EQ (pos, bytes.size());
    // One byte is left where two are needed; below, position 7 leaves three for four.
    pos = 9;
    expectThrowWithText<std::runtime_error> ([&] { readMidiU16 (bytes, pos); }, "Unexpected EOF reading MIDI uint16.");
    pos = 7;
    expectThrowWithText<std::runtime_error> ([&] { readMidiU32 (bytes, pos); }, "Unexpected EOF reading MIDI uint32.");
    pos = bytes.size();
    expectThrowWithText<std::runtime_error> ([&] { readMidiVlq (bytes, pos); }, "Unexpected EOF reading MIDI VLQ.");
}

TEST (MidiReader, ATrackEndsWithItsChunkWithoutEndOfTrack)
{
    // No End of Track in either chunk; the second is the file's last and ends on an event.
    const auto file = concat ({ midiHeader (1, 2, 480),
                                midiTrack ({ 0x00, 0xFF, 0x03, 0x01, 'A', 0x00, 0x90, 60, 64, 0x60, 0x80, 60, 0 }),
                                midiTrack ({ 0x00, 0x90, 62, 64, 0x60, 0x80, 62, 0, 0x00 }) });
    const auto score = parseMidiFile (file);
    ASSERT_EQ (score.parts.size(), 2u);
    EXPECT_EQ (pitchesOf (chordAt (score, 0, 0, 0)), (std::vector<std::string> { "C4" }));
    // The second chunk closes with a lone delta of 0 and no event behind it. That ends the track
    // quietly, and the D4 before it is kept.
    EXPECT_EQ (pitchesOf (chordAt (score, 1, 0, 0)), (std::vector<std::string> { "D4" }));

    // Event data never runs on into the next chunk's bytes.
    const auto spill = concat ({ midiHeader (1, 2, 480), midiTrack ({ 0x00, 0xFF, 0x03, 0x01 }), midiTrack ({ 0x00 }) });
    // The name claims one byte but its chunk is used up. The next byte in the file is the M of the
    // following MTrk, so a check against the end of the file alone would accept it as the name.
    expectParseError (spill, "Truncated MIDI meta event.");
    const auto sysex = concat ({ midiHeader (1, 2, 480), midiTrack ({ 0x00, 0xF0, 0x7F, 0x01 }),
                                 midiTrack ({ 0x00, 0x90, 60, 64, 0x60, 0x80, 60, 0 }) });
    // The sysex claims 127 bytes and its chunk has one left. Unlike a meta event this is no error:
    // the rest of the chunk is skipped and the next track is still read.
    EXPECT_EQ (parseMidiFile (sysex).parts.size(), 1u) << "a sysex is skipped only to its chunk's end";
}

TEST (MidiReader, TrackNamesBecomeUtf8)
{
    // A lone 0xE9 is not valid UTF-8 and is taken as Latin-1, where it is é, so it becomes 0xC3
    // 0xA9. The second name already holds these two bytes as valid UTF-8 and must pass unchanged,
    // not be converted twice.
    const auto file = concat ({ midiHeader (1, 2, 480), midiTrack ({ 0x00, 0xFF, 0x03, 0x04, 'C', 'a', 'f', 0xE9 }),
                                midiTrack ({ 0x00, 0xFF, 0x03, 0x02, 0xC3, 0xA9, 0x00, 0x90, 60, 64, 0x60, 0x80, 60, 0 }) });
    const auto score = parseMidiFile (file);
    EXPECT_EQ (score.metadata.title, "Caf\xC3\xA9");
    EXPECT_EQ (score.parts.at (0).instrument.name, "\xC3\xA9");
}

TEST (MidiReader, MeasureCountFromFileTimingIsCapped)
{
    // A 1/64 bar at 1 tick per quarter is one tick long, and one delta reaches 0x0FFFFFFF ticks.
    const auto huge = concat ({ midiHeader (0, 1, 1),
                                midiTrack ({ 0x00, 0xFF, 0x58, 0x04, 1, 6, 24, 8, 0x00, 0x90, 60, 64,
                                             0xFF, 0xFF, 0xFF, 0x7F, 0x80, 60, 0 }) });
    // A file of a few dozen bytes would ask for some 268 million measures, so the count has to be
    // checked before the measures are created.
    expectParseError (huge, "MIDI file is too long to import.");

    // 20000 measures of 4/4 are allowed for one part, but not for a hundred.
    const Bytes longNote { 0x00, 0x90, 60, 64, 0x92, 0xA7, 0xE0, 0x00, 0x80, 60, 0 }; // 20000 × 1920 ticks at PPQ 480
    // Builds n identical tracks in a format 1 file. Every part gets as many measures as the
    // longest note needs, so a hundred tracks would need 100 × 20000 = 2000000 measures in all.
    const auto tracks = [&] (int n) {
        Bytes out = midiHeader (1, std::uint16_t (n), 480);
        for (int i = 0; i < n; ++i)
        {
            // The event data is 11 bytes, so the low byte of the length is enough. The cast is
            // needed because a std::size_t would be a narrowing conversion inside the braces.
            const auto length = static_cast<std::uint8_t> (longNote.size());
            out.insert (out.end(), { 'M', 'T', 'r', 'k', 0, 0, 0, length });
            out.insert (out.end(), longNote.begin(), longNote.end());
        }
        return out;
    };
    EXPECT_EQ (parseMidiFile (tracks (1)).measureCount(), 20000u);
    expectParseError (tracks (100), "MIDI file is too long to import.");
}

TEST (MidiReader, ReadsFilesAndNamesThoseItCannotRead)
{
    vl::test::TempFolder folder;
    const auto path = folder / "one.mid";
    const auto bytes = concat ({ midiHeader (0, 1, 480), midiTrack ({ 0x00, 0x90, 60, 64, 0x60, 0x80, 60, 0 }) });
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before it is read back.
    std::ofstream (path, std::ios::binary).write (reinterpret_cast<const char*> (bytes.data()), std::streamsize (bytes.size()));
    EXPECT_EQ (readMidiFile (path), parseMidiFile (bytes));

    const auto missing = folder / "missing.mid";
    expectThrowWithText<std::runtime_error> ([&] { readMidiFile (missing); }, "Failed to open MIDI file: " + missing.string());
    // The folder exists, so the message speaks of reading, while the missing file above is
    // reported as one that could not be opened.
    expectThrowWithText<std::runtime_error> ([&] { readMidiFile (folder.path()); },
                                             "Failed reading MIDI file: " + folder.path().string());
    // A pipe without a writer would block the open for ever.
    const auto pipe = folder / "pipe.mid";
    // Stops the test if the pipe cannot be made: the next check would otherwise meet a missing
    // path and compare the wrong message.
    ASSERT_EQ (::mkfifo (pipe.c_str(), 0600), 0);
    expectThrowWithText<std::runtime_error> ([&] { readMidiFile (pipe); }, "Failed reading MIDI file: " + pipe.string());
}

namespace
{
/** An MTrk chunk of quarter notes (PPQ 480) on channel 0, one after the other, ended by End of Track. */
Bytes quartersTrack (const std::vector<std::uint8_t>& keys)
{
    Bytes events;
    for (const auto key : keys)
        events.insert (events.end(), { 0x00, 0x90, key, 80, 0x83, 0x60, 0x80, key, 0 });
    // Nine bytes per key and four for End of Track: four keys give 40 bytes of events.
    events.insert (events.end(), { 0x00, 0xFF, 0x2F, 0x00 });
    const auto n = static_cast<std::uint32_t> (events.size());
    // The length is stored with its highest byte first; each cast keeps the low eight bits of the
    // shifted value.
    Bytes chunk { 'M', 'T', 'r', 'k', std::uint8_t (n >> 24), std::uint8_t (n >> 16), std::uint8_t (n >> 8), std::uint8_t (n) };
    chunk.insert (chunk.end(), events.begin(), events.end());
    return chunk;
}
} // namespace

TEST (MidiReader, TracksBelowMiddleCByTheirMedianGetTheBassClef)
{
    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> keys;
        ClefType clef;
    };
    // Middle C is key 60 and belongs to the treble side. With an even number of notes the two
    // middle ones count together: 59 and 60 lie below 60 on average and give bass, 60 and 60 give
    // treble. The last case separates median from mean: its median is 64, but its mean of 47.6
    // would give bass.
    const Case cases[] = {
        { "bass line", { 36, 43, 48, 40 }, ClefType::Bass },
        { "melody", { 72, 67, 76 }, ClefType::Treble },
        { "median on middle C", { 40, 60, 84 }, ClefType::Treble },
        { "median between two notes below middle C", { 30, 59, 60, 90 }, ClefType::Bass },
        { "median between two notes on middle C", { 30, 60, 60, 90 }, ClefType::Treble },
        { "low notes outnumbered", { 21, 22, 64, 65, 66 }, ClefType::Treble },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The second track always holds a single high note, which shows that the clef is chosen
        // for each track and not once for the file.
        const auto score = parseMidiFile (concat ({ midiHeader (1, 2, 480), quartersTrack (c.keys), quartersTrack ({ 72 }) }));
        ASSERT_EQ (score.parts.size(), 2u);
        EXPECT_EQ (score.parts[0].staves.at (0).initialClef, (Clef { c.clef, 0 }));
        EXPECT_EQ (score.parts[1].staves.at (0).initialClef, (Clef { ClefType::Treble, 0 }));
        // the pitches stay as they sound
        EXPECT_EQ (std::get<Chord> (score.measureAt (0, 0, 0).voices.at (0).elements.at (0).data).notes.at (0).pitch.toMidi(), c.keys[0]);
    }
}
