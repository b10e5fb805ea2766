/*
 * Gathers keys pressed close together into a chord and builds the command that inserts it. Notes
 * go in through onMidi; the caller polls isChordReady on the clock the event timestamps use, then
 * calls takeChord and passes its keys to makeStepEntryCommand. The window runs from the first key,
 * and later keys do not extend it.
 */
#include "vl/audio/StepEntryCollector.h"

#include "MidiNoteMessages.h"
#include "vl/audio/MidiChord.h"

#include <algorithm>

namespace vl::audio
{

namespace
{
constexpr std::uint8_t stepEntryVelocity = 90;
}

StepEntryCollector::StepEntryCollector (double window) : windowSeconds (std::max (window, minimumWindowSeconds)) {}

void StepEntryCollector::onMidi (const MidiInputEvent& event)
{
    if (! detail::isNoteOn (event))
        return;
    // Only the key that opens a chord sets the time.
    if (keys.empty())
        firstTime = event.timestampSeconds;
    if (std::find (keys.begin(), keys.end(), event.data1) == keys.end())
        keys.push_back (event.data1);
}

// With a window of 0.25 s and a first key at 2.0, the chord is ready from 2.25 on.
bool StepEntryCollector::isChordReady (double now) const
{
    return ! keys.empty() && now - firstTime >= windowSeconds;
}

std::vector<std::uint8_t> StepEntryCollector::takeChord()
{
    // A moved-from vector has no specified content, so clear() below is what makes the collector
    // ready for the next chord.
    auto chord = std::move (keys);
    std::sort (chord.begin(), chord.end());
    clear();
    return chord;
}

void StepEntryCollector::clear()
{
    keys.clear();
    firstTime = -1.0;
}

std::unique_ptr<vl::core::CompoundCommand> makeStepEntryCommand (std::uint64_t part, std::uint64_t staff,
                                                                 std::uint64_t measure, std::uint8_t voice,
                                                                 const vl::core::Rational position,
                                                                 const vl::core::Rational duration,
                                                                 const std::vector<std::uint8_t>& keys,
                                                                 bool preferFlats)
{
    auto command = std::make_unique<vl::core::CompoundCommand> ("MIDI Step-Time Note Entry");
    if (keys.empty())
        return command;

    std::vector<MidiKeyVelocity> notes;
    notes.reserve (keys.size());
    for (const auto key : keys)
        notes.emplace_back (key, stepEntryVelocity);
    // std::unique removes only neighbours, so the sort must come first. All velocities are equal
    // here, so a repeated key is a repeated pair: 64, 60, 64 becomes 60, 64.
    std::sort (notes.begin(), notes.end());
    notes.erase (std::unique (notes.begin(), notes.end()), notes.end());

    vl::core::NotationElement element { 0, position, makeChordFromNotes (notes, duration, preferFlats) };
    const vl::core::ElementLocation target { static_cast<std::size_t> (part), static_cast<std::size_t> (staff),
                                             static_cast<std::size_t> (measure), voice };
    command->add (std::make_unique<vl::core::InsertElementCommand> (target, std::move (element)));
    return command;
}

} // namespace vl::audio
