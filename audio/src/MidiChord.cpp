/*
 * Builds one chord of the given duration from MIDI keys and velocities, keeping the order of the
 * input.
 */
#include "vl/audio/MidiChord.h"

#include <algorithm>

namespace vl::audio
{

vl::core::Chord makeChordFromNotes (const std::vector<MidiKeyVelocity>& notes, const vl::core::Rational& duration,
                                    bool preferFlats)
{
    vl::core::Chord chord;
    chord.duration = duration;
    chord.notes.reserve (notes.size());
    for (const auto& [key, velocity] : notes)
    {
        vl::core::Note note;
        note.pitch = vl::core::Pitch::fromMidi (key, preferFlats);
        // Velocity 0 becomes 1 and 200 becomes 127.
        note.velocity = std::clamp<std::uint8_t> (velocity, 1, 127);
        chord.notes.push_back (note);
    }
    return chord;
}

} // namespace vl::audio
