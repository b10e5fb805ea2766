/*
 * Turns the bytes of a MIDI file into a Score in two stages: parseMidiFile walks the chunks and
 * has readTrack decode each one, then buildScore lays the collected notes out in measures. The
 * tracks share one FileContent, so a tempo, time or key signature counts for the whole score
 * whichever track holds it. The byte readers take the position by reference and leave it after
 * what they consumed, so they must be called in the order of the bytes. Layout waits for the last
 * track, because the measure count comes from the latest note end.
 */
#include "vl/io/MidiFileReader.h"

#include "vl/core/ScoreFactories.h"
#include "vl/io/FileRead.h"
#include "vl/io/MidiText.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <tuple>

namespace vl::core
{
namespace
{
using Bytes = std::span<const std::uint8_t>;

// Measures are made from the file's timing alone, so a tiny file could ask for millions of them.
constexpr std::int64_t mostMeasures = 20000;
// Caps measures times parts: 25 parts of 20000 measures just pass, 26 do not.
constexpr std::int64_t mostMeasuresInAllParts = 500000;

// A note-on waiting for its note-off. Channel and key are not stored here because they form the
// key of the map that holds it.
struct PendingNote
{
    std::int64_t start = 0;
    std::uint8_t velocity = 0;
};

// What the tracks have in common. One instance is passed through every readTrack call, so "first"
// below means first in file order, across tracks.
struct FileContent
{
    std::vector<MidiImportTrack> tracks;
    std::vector<TempoEvent> tempi;
    std::optional<TimeSignature> time; // the first one read
    std::optional<KeySignature> key;   // the first one read
    // Latest end tick of the finished notes in all tracks; it decides how many measures the score
    // gets.
    std::int64_t lastEnd = 0;
};

// Returns a value from 0 to 127. A byte with its top bit set is a status byte, which means the
// event before it was cut short.
std::uint8_t dataByte (Bytes chunk, std::size_t& pos)
{
    if (pos >= chunk.size())
        throw std::runtime_error ("Truncated MIDI channel event.");
    const auto b = chunk[pos++];
    if (b & 0x80)
        throw std::runtime_error ("Corrupt MIDI channel event.");
    return b;
}

// Moves pos past the payload before looking at the type, so unknown types and payloads of an
// unexpected length are skipped and the next event is still found.
void readMeta (Bytes chunk, std::size_t& pos, std::int64_t tick, std::int32_t division, MidiImportTrack& track,
               FileContent& file, bool& ended)
{
    if (pos >= chunk.size())
        throw std::runtime_error ("Truncated MIDI meta event.");
    const auto type = chunk[pos++];
    const auto length = readMidiVlq (chunk, pos);
    // Comparing with the bytes left, rather than adding length to pos, cannot overflow;
    // readMidiVlq never leaves pos beyond the end.
    if (length > chunk.size() - pos)
        throw std::runtime_error ("Truncated MIDI meta event.");
    const auto data = chunk.subspan (pos, length);
    pos += length;

    switch (type)
    {
        case 0x03:
            track.name = midiTextToUtf8 (std::string_view (reinterpret_cast<const char*> (data.data()), data.size()));
            break;
        case 0x51:
            if (length == 3)
            {
                // Three bytes, high first, give microseconds per quarter: 07 A1 20 is 500000,
                // hence 60000000 / 500000 = 120 bpm. The floor of 1 prevents a division by zero.
                const std::uint32_t us = (std::uint32_t (data[0]) << 16) | (std::uint32_t (data[1]) << 8) | data[2];
                file.tempi.push_back (TempoEvent { durationFromTicks (tick, division),
                                                   60000000.0 / std::max<std::uint32_t> (us, 1), Rational (1, 4) });
            }
            break;
        case 0x58:
            // The second byte is a power of two: 3 gives 1 << 3 = 8. Capping it at 6 keeps the
            // denominator at 64 or below, within eight bits.
            if (length >= 2 && ! file.time)
                file.time = TimeSignature { data[0], static_cast<std::uint8_t> (1u << std::min<unsigned> (data[1], 6)) };
            break;
        case 0x59:
            // The first byte is signed, so FF means -1, one flat. buildScore later relies on that
            // sign to choose flat spellings.
            if (length == 2 && ! file.key)
                file.key = KeySignature { static_cast<std::int8_t> (data[0]), data[1] == 1 ? "minor" : "major" };
            break;
        case 0x2F:
            ended = true;
            break;
        default:
            break;
    }
}

// Splits the status into kind (high four bits) and channel (low four bits). A note enters
// track.notes when it is released, not when it is struck, so the list is in completion order.
void readChannelEvent (Bytes chunk, std::size_t& pos, std::uint8_t status, std::int64_t tick, MidiImportTrack& track,
                       std::map<std::pair<std::uint8_t, std::uint8_t>, std::deque<PendingNote>>& pending,
                       FileContent& file)
{
    const auto kind = status & 0xF0;
    const auto channel = static_cast<std::uint8_t> (status & 0x0F);
    if (kind == 0xC0 || kind == 0xD0)
    {
        const auto value = dataByte (chunk, pos);
        if (kind == 0xC0)
        {
            // A track keeps one program and one channel, so a later change overwrites an earlier
            // one; a note-on also sets the channel.
            track.program = value;
            track.channel = channel;
        }
        return;
    }

    // Both bytes are read for the kinds ignored below too, such as controllers and pitch bend,
    // since pos must end up at the next event.
    const auto key = dataByte (chunk, pos);
    const auto velocity = dataByte (chunk, pos);
    if (kind == 0x90 && velocity > 0)
    {
        // A queue per channel and key allows the same key to be struck again before its release.
        // The oldest note closes first: ons at 0 and 240 with offs at 480 and 960 give 0-480 and
        // 240-960.
        pending[{ channel, key }].push_back (PendingNote { tick, velocity });
        track.channel = channel;
    }
    else if (kind == 0x80 || kind == 0x90)
    {
        // Also reached by a note-on of velocity 0, which counts as a release. A release with no
        // waiting note is ignored.
        const auto found = pending.find ({ channel, key });
        if (found == pending.end() || found->second.empty())
            return;
        const auto note = found->second.front();
        found->second.pop_front();
        // A release on the tick of the note-on still gives a note one tick long.
        const auto end = std::max (tick, note.start + 1);
        track.notes.push_back (MidiImportNote { note.start, end, key, note.velocity, channel });
        file.lastEnd = std::max (file.lastEnd, end);
    }
}

// System common and real-time messages do not belong in a file, but some files hold them; each is
// skipped by its own data length so that the events after it are still read.
std::size_t systemDataLength (std::uint8_t status)
{
    switch (status)
    {
        case 0xF1: // time code quarter frame
        case 0xF3: // song select
            return 1;
        case 0xF2: // song position
            return 2;
        default:   // tune request, real-time messages and the undefined F4, F5, F9, FD
            return 0;
    }
}

// Every read is bounded by the chunk: a track without End of Track ends with its chunk.
MidiImportTrack readTrack (Bytes chunk, std::int32_t division, FileContent& file)
{
    MidiImportTrack track;
    // Lives as long as this track, so a note-off in one track cannot close a note begun in
    // another. Notes still waiting at the end do not reach track.notes.
    std::map<std::pair<std::uint8_t, std::uint8_t>, std::deque<PendingNote>> pending;
    std::int64_t tick = 0;
    // Last channel status, reused by events that omit theirs. Zero can mark "none yet" because a
    // real status has its top bit set.
    std::uint8_t running = 0;
    std::size_t pos = 0;
    bool ended = false;

    while (! ended && pos < chunk.size())
    {
        // Times in the file are distances from the previous event, so the delta is added even when
        // the event itself is then skipped.
        tick += readMidiVlq (chunk, pos);
        if (pos >= chunk.size())
            break;

        // A byte with a clear top bit is already the event's first data byte. It is left
        // unconsumed, so that readChannelEvent reads it under the running status.
        std::uint8_t status = chunk[pos];
        if (status & 0x80)
        {
            ++pos;
            // Statuses from F0 up leave the running one alone: after 90 3C 40 and a meta event, a
            // bare 3E 40 is still a note-on.
            if (status < 0xF0)
                running = status;
        }
        else if (running == 0)
        {
            pos += std::min<std::size_t> (2, chunk.size() - pos); // data without any status: ignored
            continue;
        }
        else
            status = running;

        if (status == 0xF0 || status == 0xF7)
        {
            // System exclusive data carries its own length; one that overshoots is cut at the
            // chunk's end, which ends the loop.
            const auto length = readMidiVlq (chunk, pos);
            pos += std::min<std::size_t> (length, chunk.size() - pos);
        }
        else if (status == 0xFF)
            readMeta (chunk, pos, tick, division, track, file, ended);
        else if (status < 0xF0)
            readChannelEvent (chunk, pos, status, tick, track, pending, file);
        else
            pos += std::min<std::size_t> (systemDataLength (status), chunk.size() - pos);
    }
    return track;
}

// Rounds up to whole measures, with at least one: at 1920 ticks per measure, an end at 1920 needs
// 1 and an end at 1921 needs 2.
std::int32_t measureCountFor (std::int64_t lastEnd, std::int64_t ticksPerMeasure, std::size_t partCount)
{
    const auto n = std::max<std::int64_t> (1, lastEnd / ticksPerMeasure + (lastEnd % ticksPerMeasure != 0));
    // The first test bounds n before the multiplication in the second.
    if (n > mostMeasures || n * static_cast<std::int64_t> (std::max<std::size_t> (partCount, 1)) > mostMeasuresInAllParts)
        throw std::runtime_error ("MIDI file is too long to import.");
    return static_cast<std::int32_t> (n);
}

// Puts notes that share start and length into one chord. Notes that start together but differ in
// length become separate elements of the same voice.
void addChords (Score& score, Part& part, const MidiImportTrack& track, std::int64_t ticksPerMeasure,
                std::int32_t measures, std::int32_t division, bool preferFlats)
{
    // (measure index, offset, length) -> notes in completion order
    std::map<std::tuple<std::int64_t, std::int64_t, std::int64_t>, std::vector<const MidiImportNote*>> groups;
    for (const auto& note : track.notes)
    {
        // At 1920 ticks per measure, a start at 2400 gives index 1 and offset 480. The clamp keeps
        // the index within the list made for this number of measures.
        const auto index = std::min<std::int64_t> (note.startTick / ticksPerMeasure, measures - 1);
        // The full length is kept even across a barline; such a note stays whole in the measure
        // where it starts.
        groups[{ index, note.startTick - ticksPerMeasure * index, std::max<std::int64_t> (1, note.endTick - note.startTick) }]
            .push_back (&note);
    }

    auto& measureList = part.staves[0].measures;
    for (const auto& [where, notes] : groups)
    {
        const auto& [index, offset, length] = where;
        Chord chord;
        for (const auto* n : notes)
            chord.notes.push_back (Note { score.allocateElementId(), Pitch::fromMidi (n->key, preferFlats), false,
                                          false, n->velocity });
        chord.duration = durationFromTicks (length, division);
        NotationElement element { score.allocateElementId(), durationFromTicks (offset, division), std::move (chord) };
        // Groups come in onset order within a measure, so appending keeps the voice sorted.
        measureList[static_cast<std::size_t> (index)].voice (0).elements.push_back (std::move (element));
    }
}

/** A bass line or a left hand would sit under a treble staff on ledger lines. */
Clef clefFor (const MidiImportTrack& track)
{
    // The track must have at least one note, since the median indexes into keys; buildScore skips
    // tracks without any.
    std::vector<int> keys;
    keys.reserve (track.notes.size());
    for (const auto& note : track.notes)
        keys.push_back (note.key);
    std::sort (keys.begin(), keys.end());
    const auto middle = keys.size() / 2;
    // twice the median, so that an even count needs no fraction
    const int twiceMedian = keys.size() % 2 == 1 ? 2 * keys[middle] : keys[middle - 1] + keys[middle];
    // Middle C is 60, hence 120 when doubled. Keys 48, 55, 60, 64 give 55 + 60 = 115, a bass clef;
    // a lone 60 gives 120, a treble clef.
    return Clef { twiceMedian < 2 * 60 ? ClefType::Bass : ClefType::Treble, 0 };
}

// Call it once per FileContent, because it moves the tempi out. The title comes from the first
// track even if that track has no notes and so becomes no part.
Score buildScore (FileContent& file, std::int32_t division)
{
    const std::string title =
        ! file.tracks.empty() && ! file.tracks[0].name.empty() ? file.tracks[0].name : "Imported MIDI";
    const auto time = file.time.value_or (TimeSignature {});
    const auto key = file.key.value_or (KeySignature {});
    // One length serves the whole file, as a single time signature is kept. The floor of 1
    // protects the divisions in measureCountFor and addChords.
    const auto ticksPerMeasure = std::max<std::int64_t> (1, durationToTicks (time.measureLength(), division));

    const auto partCount = static_cast<std::size_t> (
        std::count_if (file.tracks.begin(), file.tracks.end(), [] (const auto& t) { return ! t.notes.empty(); }));
    // Checked before any part is built, so an oversized file is refused before its measures are
    // allocated.
    const auto measures = measureCountFor (file.lastEnd, ticksPerMeasure, partCount);

    if (partCount == 0)
    {
        auto score = createSinglePartScore (title, Instrument {}, measures, time, key);
        score.recomputeNextElementId();
        return score;
    }

    Score score;
    score.metadata.title = title;
    if (! file.tempi.empty())
        score.metadata.tempoMap = std::move (file.tempi);

    int number = 0;
    for (const auto& track : file.tracks)
    {
        if (track.notes.empty())
            continue;
        // Counts tracks with notes, so a leading track of tempo events alone does not take P1 from
        // the first real part.
        ++number;
        Instrument instrument;
        const auto numberText = std::to_string (number);
        instrument.name = track.name.empty() ? std::string ("Track ").append (numberText) : track.name;
        instrument.midiProgram = track.program;
        instrument.midiChannel = track.channel;
        auto part = makePart (std::string ("P").append (numberText), instrument, { clefFor (track) }, measures, time, key);
        addChords (score, part, track, ticksPerMeasure, measures, division, key.fifths < 0);
        score.parts.push_back (std::move (part));
    }
    score.recomputeNextElementId();
    return score;
}
} // namespace

// Big-endian. The position is tested before the subtraction, which would otherwise wrap around; on
// failure it is left unchanged.
std::uint16_t readMidiU16 (std::span<const std::uint8_t> bytes, std::size_t& position)
{
    if (position > bytes.size() || bytes.size() - position < 2)
        throw std::runtime_error ("Unexpected EOF reading MIDI uint16.");
    const auto value = static_cast<std::uint16_t> ((bytes[position] << 8) | bytes[position + 1]);
    position += 2;
    return value;
}

std::uint32_t readMidiU32 (std::span<const std::uint8_t> bytes, std::size_t& position)
{
    if (position > bytes.size() || bytes.size() - position < 4)
        throw std::runtime_error ("Unexpected EOF reading MIDI uint32.");
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | bytes[position++];
    return value;
}

// Seven bits per byte, high group first, with the top bit meaning that more follow: 83 60 is 3 *
// 128 + 96 = 480. Four bytes hold at most 0x0FFFFFFF.
std::uint32_t readMidiVlq (std::span<const std::uint8_t> bytes, std::size_t& position)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
    {
        if (position >= bytes.size())
            throw std::runtime_error ("Unexpected EOF reading MIDI VLQ.");
        const auto b = bytes[position++];
        value = (value << 7) | (b & 0x7Fu);
        if ((b & 0x80) == 0)
            return value;
    }
    throw std::runtime_error ("MIDI VLQ exceeded 4 bytes.");
}

Score parseMidiFile (std::span<const std::uint8_t> bytes)
{
    constexpr std::uint8_t mthd[] = { 'M', 'T', 'h', 'd' };
    constexpr std::uint8_t mtrk[] = { 'M', 'T', 'r', 'k' };
    // 14 bytes are the chunk's name and length plus the three 16-bit fields, so the header reads
    // below cannot run out.
    if (bytes.size() < 14 || ! std::equal (std::begin (mthd), std::end (mthd), bytes.begin()))
        throw std::runtime_error ("Invalid Standard MIDI File header.");

    std::size_t pos = 4;
    const auto headerLength = readMidiU32 (bytes, pos);
    if (headerLength < 6)
        throw std::runtime_error ("Corrupt MThd header length.");
    const auto format = readMidiU16 (bytes, pos);
    const auto trackCount = readMidiU16 (bytes, pos);
    // Read as signed, so SMPTE timing, marked by the top bit, turns negative and is refused below
    // together with zero.
    const auto division = static_cast<std::int16_t> (readMidiU16 (bytes, pos));
    if (format > 1 || division < 1)
        throw std::runtime_error ("Unsupported MIDI division or format (requires PPQ SMF Type 0/1).");

    FileContent file;
    // Steps by the stated length, so a header longer than six bytes is accepted and its extra
    // bytes are skipped.
    pos = 8 + static_cast<std::size_t> (headerLength);
    for (std::uint32_t t = 0; t < trackCount; ++t)
    {
        if (pos > bytes.size() || bytes.size() - pos < 8
            || ! std::equal (std::begin (mtrk), std::end (mtrk), bytes.begin() + static_cast<std::ptrdiff_t> (pos)))
            throw std::runtime_error ("Missing MTrk chunk header.");
        pos += 4;
        const auto length = readMidiU32 (bytes, pos);
        if (length > bytes.size() - pos)
            throw std::runtime_error ("Truncated MTrk chunk.");
        // The position then advances by the chunk's length, not by what readTrack consumed, so
        // bytes after an early End of Track do not disturb the next chunk.
        file.tracks.push_back (readTrack (bytes.subspan (pos, length), division, file));
        pos += length;
    }
    return buildScore (file, division);
}

// File errors name the path; errors from parseMidiFile pass through as they are.
Score readMidiFile (const std::filesystem::path& path)
{
    std::string bytes;
    switch (vl::io::readRegularFile (path, bytes))
    {
        case vl::io::ReadFileResult::ok: break;
        case vl::io::ReadFileResult::cannotOpen: throw std::runtime_error ("Failed to open MIDI file: " + path.string());
        case vl::io::ReadFileResult::cannotRead: throw std::runtime_error ("Failed reading MIDI file: " + path.string());
    }
    return parseMidiFile (std::span (reinterpret_cast<const std::uint8_t*> (bytes.data()), bytes.size()));
}

} // namespace vl::core
