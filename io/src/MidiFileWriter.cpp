/*
 * Encodes a Score as a type 1 MIDI file: a conductor track with tempo and signatures, then one
 * track per part. Each track is gathered as MidiEvents at absolute ticks in whatever order is
 * convenient, and buildMidiTrackChunk sorts them and turns the ticks into deltas. PlaybackMarks,
 * collected once for the score, supply both the conductor's tempo and the parts' velocities. The
 * file is assembled in memory before writeMidiFile opens its output, so a score that cannot be
 * encoded throws before any writing starts.
 */
#include "vl/io/MidiFileWriter.h"

#include "vl/io/AtomicFile.h"
#include "vl/io/MidiText.h"

#include "vl/core/PlaybackMarks.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

namespace vl::core
{
namespace
{
using Bytes = std::vector<std::uint8_t>;

// The format's variable-length quantities have at most four bytes.
constexpr std::uint64_t largestDelta = 0x0FFFFFFF;
// Anything up to 127 has a one-byte variable-length form, which nameEvent relies on when it stores
// the length directly.
constexpr std::size_t longestTrackName = 127;
constexpr std::uint16_t largestPpq = 0x7FFF; // a set top bit means SMPTE timing
// The header's track count has 16 bits and includes the conductor track.
constexpr std::size_t mostTracks = 0xFFFF;

// Breaks ties between events on the same tick. Note-off comes before note-on, so a key repeated
// without a gap is released first and the new note is not cut off. Names and programs precede the
// first notes.
enum Order : std::int32_t
{
    orderName = 0,
    orderTempoOrProgram = 1,
    orderTimeOrMarking = 2,
    orderKeyOrNoteOff = 3,
    orderNoteOn = 4
};

// Collects seven-bit groups low first, then writes them in reverse with the top bit on all but the
// last: 480 gives 60 and 03, written as 83 60. The loop runs at least once, so 0 becomes a single
// 00; the limit keeps the count within four groups.
void appendVlq (Bytes& out, std::uint64_t value)
{
    if (value > largestDelta)
        throw std::runtime_error ("MIDI delta time is too large to encode.");
    std::uint8_t groups[4];
    int count = 0;
    do
    {
        groups[count++] = static_cast<std::uint8_t> (value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (count > 1)
        out.push_back (static_cast<std::uint8_t> (groups[--count] | 0x80));
    out.push_back (groups[0]);
}

// Ticks before the start of the score are clamped to its start.
std::uint64_t tickOf (const Rational& time, std::uint16_t ppq)
{
    return static_cast<std::uint64_t> (std::max<std::int64_t> (0, durationToTicks (time, ppq)));
}

// Converts beats to quarters first: 80 bpm on a dotted quarter (3/8) is 0.375 * 4 * 80 = 120
// quarters, hence 500000. The result is clamped to what the event's three bytes can hold.
std::uint32_t microsecondsPerQuarter (double bpm, const Rational& beatUnit)
{
    double quarters = beatUnit.toDouble() * 4.0 * bpm;
    if (! (quarters >= 1.0)) // also catches NaN
        quarters = 1.0;
    const double us = std::round (60000000.0 / quarters);
    return static_cast<std::uint32_t> (std::clamp (us, 1.0, 16777215.0));
}

MidiEvent nameEvent (std::string_view name)
{
    const auto cut = cutUtf8 (name, longestTrackName);
    // Sized once: growing a three-byte vector here trips GCC's bounds warning in optimised builds.
    MidiEvent e { 0, orderName, Bytes (3 + cut.size()) };
    e.bytes[0] = 0xFF;
    e.bytes[1] = 0x03;
    e.bytes[2] = static_cast<std::uint8_t> (cut.size());
    std::copy (cut.begin(), cut.end(), e.bytes.begin() + 3);
    return e;
}

MidiEvent tempoEvent (std::uint64_t tick, std::int32_t order, double bpm, const Rational& beatUnit)
{
    const auto us = microsecondsPerQuarter (bpm, beatUnit);
    return { tick, order,
             { 0xFF, 0x51, 0x03, static_cast<std::uint8_t> (us >> 16), static_cast<std::uint8_t> (us >> 8),
               static_cast<std::uint8_t> (us) } };
}

// The channel must be 0 to 15, because it is merged into the status byte. A note-off is written
// with velocity 0 whatever is passed.
MidiEvent noteEvent (std::uint64_t tick, bool on, std::uint8_t channel, int key, std::uint8_t velocity)
{
    return { tick, on ? orderNoteOn : orderKeyOrNoteOff,
             { static_cast<std::uint8_t> ((on ? 0x90 : 0x80) | channel), static_cast<std::uint8_t> (key),
               on ? velocity : std::uint8_t (0) } };
}

// The tempo as playback hears it: the tempo events with the markings in measures, a marking winning at its onset.
Bytes conductorTrack (const Score& score, const PlaybackMarks& marks, std::uint16_t ppq)
{
    std::vector<MidiEvent> events;
    events.push_back (nameEvent (score.metadata.title.empty() ? "Velmora" : score.metadata.title));
    for (const auto& t : marks.tempo)
        events.push_back (tempoEvent (tickOf (t.globalOnset, ppq), orderTempoOrProgram, t.bpm, t.beatUnit));

    // Signatures are taken from the first staff of the first part and stand for the whole score.
    if (! score.parts.empty() && ! score.parts[0].staves.empty())
    {
        Rational onset;
        TimeSignature current;
        for (const auto& m : score.parts[0].staves[0].measures)
        {
            const auto tick = tickOf (onset, ppq);
            if (m.timeSignature)
            {
                // Stays in force for later measures without a signature of their own, so that
                // onset advances by the right length.
                current = *m.timeSignature;
                events.push_back ({ tick, orderTimeOrMarking,
                                    { 0xFF, 0x58, 0x04, current.numerator, midiDenominatorPower (current.denominator),
                                      0x18, 0x08 } });
            }
            // A negative count of fifths is written as its two's complement byte: three flats, -3,
            // become FD.
            if (m.keySignature)
                events.push_back ({ tick, orderKeyOrNoteOff,
                                    { 0xFF, 0x59, 0x02, static_cast<std::uint8_t> (m.keySignature->fifths),
                                      std::uint8_t (m.keySignature->mode == "minor" ? 1 : 0) } });
            onset += current.measureLength();
        }
    }
    return buildMidiTrackChunk (events);
}

// Tied notes being merged into one sounding note. Start and velocity stay those of the first note
// while end moves on.
struct OpenTie
{
    std::uint64_t start = 0;
    std::uint64_t end = 0; // of the last note of the chain so far
    std::uint8_t velocity = 0;
};
using TieChains = std::map<std::pair<std::uint8_t, std::int32_t>, OpenTie>;

// A note lasts at least one tick, so that its note-off never sorts before its note-on.
void addNote (std::vector<MidiEvent>& events, std::uint8_t channel, int key, std::uint8_t velocity,
              std::uint64_t start, std::uint64_t end)
{
    events.push_back (noteEvent (start, true, channel, key, velocity));
    events.push_back (noteEvent (std::max (end, start + 1), false, channel, key, 0));
}

// A note that starts a tie is held back in chains; one that ends a tie writes the whole chain;
// others are written at once. With ties over 0-480, 480-960 and 960-1440, the first opens a chain,
// the second moves its end to 960 and the third writes one note from 0 to 1440.
void addChord (std::vector<MidiEvent>& events, TieChains& chains, const Part& part, const PartDynamics& dynamics,
               std::uint8_t voiceIndex, const Chord& chord, const Rational& start, std::uint16_t ppq)
{
    const auto channel = static_cast<std::uint8_t> (part.instrument.midiChannel & 0x0F);
    const auto s = tickOf (start, ppq);
    const auto e = tickOf (start + chord.duration, ppq);
    for (const auto& note : chord.notes)
    {
        const int key = std::clamp (note.pitch.toMidi() + part.instrument.transposeSemitones, 0, 127);
        // At least 1, since a note-on with velocity 0 would be read as a release.
        const auto velocity = std::clamp<std::uint8_t> (noteVelocity (dynamics.velocityAt (start), note.velocity), 1, 127);
        // Uses the sounding key after transposition, so a tie between two spellings of the same
        // pitch still joins.
        const std::pair chainKey { voiceIndex, std::int32_t (key) };
        if (note.tiedStart)
        {
            const auto [open, began] = chains.try_emplace (chainKey, OpenTie { s, e, velocity });
            if (! began && note.tiedStop)
                open->second.end = std::max (open->second.end, e);
        }
        else if (note.tiedStop)
        {
            // A tie end with no open chain is written as an ordinary note.
            if (const auto open = chains.find (chainKey); open != chains.end())
            {
                addNote (events, channel, key, open->second.velocity, open->second.start, e);
                chains.erase (open);
            }
            else
                addNote (events, channel, key, velocity, s, e);
        }
        else
            addNote (events, channel, key, velocity, s, e);
    }
}

// Staves share one track and channel, each counting its time from zero again. Their events end up
// interleaved by the sort at the end.
Bytes partTrack (const Part& part, const PartDynamics& dynamics, std::uint16_t ppq)
{
    std::vector<MidiEvent> events;
    events.push_back (nameEvent (part.instrument.name));
    events.push_back ({ 0, orderTempoOrProgram,
                        { static_cast<std::uint8_t> (0xC0 | (part.instrument.midiChannel & 0x0F)),
                          static_cast<std::uint8_t> (part.instrument.midiProgram & 0x7F) } });

    for (const auto& staff : part.staves)
    {
        // Outlives the measure loop so that ties can cross barlines, but is new for each staff, so
        // equal voice indices on two staves do not mix.
        TieChains chains;
        Rational onset;
        TimeSignature current;
        for (const auto& m : staff.measures)
        {
            if (m.timeSignature)
                current = *m.timeSignature;
            for (const auto& voice : m.voices)
                for (const auto& element : voice.elements)
                {
                    // An element's onset counts from its measure, so the measure's own onset is
                    // added.
                    const auto start = onset + element.onset;
                    // Also in the conductor track, where readers that take the tempo only from there find it.
                    if (const auto* marking = std::get_if<TempoMarking> (&element.data))
                        events.push_back (
                            tempoEvent (tickOf (start, ppq), orderTimeOrMarking, marking->bpm, marking->beatUnit));
                    else if (const auto* chord = std::get_if<Chord> (&element.data))
                        addChord (events, chains, part, dynamics, voice.voiceIndex, *chord, start, ppq);
                }
            onset += current.measureLength();
        }
        // A chain never continued ends where its last note ends, as in playback.
        const auto channel = static_cast<std::uint8_t> (part.instrument.midiChannel & 0x0F);
        for (const auto& [key, open] : chains)
            addNote (events, channel, key.second, open.velocity, open.start, open.end);
    }
    return buildMidiTrackChunk (events);
}

void append (Bytes& out, const Bytes& more) { out.insert (out.end(), more.begin(), more.end()); }
} // namespace

// Writes the low 16 bits and drops the rest, which lets appendU32BE pass its value unmasked for
// the lower half.
void appendU16BE (std::vector<std::uint8_t>& bytes, std::uint32_t value)
{
    bytes.push_back (static_cast<std::uint8_t> (value >> 8));
    bytes.push_back (static_cast<std::uint8_t> (value));
}

void appendU32BE (std::vector<std::uint8_t>& bytes, std::uint32_t value)
{
    appendU16BE (bytes, value >> 16);
    appendU16BE (bytes, value);
}

// Rounds up to a power of two: 8 gives 3, and so does 6. Values above 128 give 7.
std::uint8_t midiDenominatorPower (std::uint8_t denominator)
{
    for (std::uint8_t p = 0; p <= 7; ++p)
        if ((1u << p) >= denominator)
            return p;
    return 7;
}

// Reorders the caller's vector. The sort is stable, so events equal in tick and order keep the
// sequence in which they were added.
std::vector<std::uint8_t> buildMidiTrackChunk (std::vector<MidiEvent>& events)
{
    std::stable_sort (events.begin(), events.end(), [] (const MidiEvent& a, const MidiEvent& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
    });

    Bytes data;
    std::uint64_t previous = 0;
    for (const auto& e : events)
    {
        // The sort guarantees that this unsigned difference cannot wrap.
        appendVlq (data, e.tick - previous);
        previous = e.tick;
        append (data, e.bytes);
    }
    // End of Track, with a delta of 0, directly after the last event.
    append (data, { 0x00, 0xFF, 0x2F, 0x00 });
    if (data.size() > 0xFFFFFFFFu)
        throw std::runtime_error ("MIDI track is too large to encode.");

    Bytes chunk { 'M', 'T', 'r', 'k' };
    appendU32BE (chunk, static_cast<std::uint32_t> (data.size()));
    append (chunk, data);
    return chunk;
}

// Throws std::invalid_argument for a ppq outside 1 to 32767 or too many parts, and
// std::runtime_error when a delta or track is too large to encode.
std::vector<std::uint8_t> buildMidiFile (const Score& score, std::uint16_t ppq)
{
    if (ppq == 0)
        throw std::invalid_argument ("MIDI PPQ must be positive.");
    if (ppq > largestPpq)
        throw std::invalid_argument ("MIDI PPQ must be at most 32767.");
    if (score.parts.size() + 1 > mostTracks)
        throw std::invalid_argument ("Too many parts for a MIDI file.");

    Bytes out { 'M', 'T', 'h', 'd' };
    // The header body is three 16-bit fields: format 1, the track count with the conductor
    // included, and ticks per quarter.
    appendU32BE (out, 6);
    appendU16BE (out, 1);
    appendU16BE (out, static_cast<std::uint32_t> (score.parts.size() + 1));
    appendU16BE (out, ppq);
    const auto marks = collectPlaybackMarks (score, measureTimeSignatures (score, score.measureCount()));
    append (out, conductorTrack (score, marks, ppq));
    for (std::size_t p = 0; p < score.parts.size(); ++p)
        append (out, partTrack (score.parts[p], marks.dynamics[p], ppq));
    return out;
}

void writeMidiFile (const Score& score, const std::filesystem::path& path, std::uint16_t ppq)
{
    const auto bytes = buildMidiFile (score, ppq);
    vl::io::AtomicFileWriter file (path);
    // commit runs only after a complete write; a failure of either step throws with the writer's
    // reason.
    if (! file.write (bytes.data(), bytes.size()) || ! file.commit())
        throw std::runtime_error ((file.failureKind() == vl::io::AtomicWriteFailure::cannotCreate ? "Failed to open MIDI output file: "
                                                                                                   : "Failed writing MIDI file: ")
                                  + path.string() + ": " + file.reason());
}

} // namespace vl::core
