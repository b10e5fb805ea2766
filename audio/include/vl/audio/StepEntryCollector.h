#pragma once
// Step-time entry from a MIDI keyboard: keys pressed within a short window after the first one
// become one chord, which is entered at the caret as one undoable command. Message thread.

#include "vl/audio/AudioEngine.h"
#include "vl/core/Commands.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vl::audio
{

class StepEntryCollector
{
public:
    static constexpr double minimumWindowSeconds = 0.005;

    /** The window is at least minimumWindowSeconds. */
    explicit StepEntryCollector (double windowSeconds);

    /** Only note-ons with velocity above 0 count, on any channel; a key already held in the chord is taken once. */
    void onMidi (const MidiInputEvent& event);
    bool isChordReady (double now) const;
    /** The keys in ascending order; the collector is idle again afterwards. */
    std::vector<std::uint8_t> takeChord();
    void clear();

    double getWindowSeconds() const noexcept { return windowSeconds; }
    /** Time stamp of the open chord's first key; -1 when no chord is open. */
    double getFirstTime() const noexcept { return firstTime; }

private:
    double windowSeconds;
    double firstTime = -1.0;
    std::vector<std::uint8_t> keys;
};

/** "MIDI Step-Time Note Entry": one chord of the keys (each once, velocity 90) at position, or
    empty without keys; the caller executes it only when it holds a child. */
std::unique_ptr<vl::core::CompoundCommand> makeStepEntryCommand (std::uint64_t part, std::uint64_t staff,
                                                                 std::uint64_t measure, std::uint8_t voice,
                                                                 const vl::core::Rational position,
                                                                 const vl::core::Rational duration,
                                                                 const std::vector<std::uint8_t>& keys,
                                                                 bool preferFlats);

} // namespace vl::audio
