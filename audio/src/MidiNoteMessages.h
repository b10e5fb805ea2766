#pragma once
// How MIDI input tells note-ons from note releases, on any channel.

#include "vl/audio/AudioEngine.h"

namespace vl::audio::detail
{

// A key byte above 127 is no MIDI key: such a message is ignored rather than entered.
inline bool hasValidKey (const MidiInputEvent& e) noexcept { return e.data1 <= 127; }

inline bool isNoteOn (const MidiInputEvent& e) noexcept
{
    return (e.status & 0xF0) == 0x90 && e.data2 > 0 && hasValidKey (e);
}

/** A note-off, or a note-on with velocity 0. */
inline bool isNoteRelease (const MidiInputEvent& e) noexcept
{
    const auto kind = e.status & 0xF0;
    return (kind == 0x80 || (kind == 0x90 && e.data2 == 0)) && hasValidKey (e);
}

} // namespace vl::audio::detail
