/*
 * Turns live note messages into a list of timed notes, in seconds from the start. A note-on opens
 * an entry, and a release, a repeated key or the stop closes it and moves it to the finished list.
 */
#include "vl/audio/MidiRecorder.h"

#include "MidiNoteMessages.h"

#include <algorithm>
#include <cmath>

namespace vl::audio
{

namespace
{

// Onsets within a microsecond count as simultaneous. Comparing by a rounded key keeps the sort a
// strict weak ordering, which a tolerance comparison is not.
long long onsetKey (double seconds)
{
    return std::llround (seconds * 1.0e6);
}

} // namespace

void MidiRecorder::start (double now)
{
    startTime = now;
    recording = true;
    openNotes.clear();
    finishedNotes.clear();
}

// Erasing shifts later indices, so callers must not reuse an old one. A very short note is
// stretched to the minimum length.
void MidiRecorder::finish (std::size_t openIndex, double endSeconds)
{
    auto note = openNotes[openIndex];
    note.endSeconds = std::max (endSeconds, note.onSeconds + minimumNoteSeconds);
    finishedNotes.push_back (note);
    openNotes.erase (openNotes.begin() + static_cast<std::ptrdiff_t> (openIndex));
}

void MidiRecorder::onMidi (const MidiInputEvent& event)
{
    if (! recording)
        return;
    const bool on = detail::isNoteOn (event);
    if (! on && ! detail::isNoteRelease (event))
        return;

    // Events stamped before the start count as time 0.
    const double sinceStart = event.timestampSeconds - startTime;
    const double t = std::isfinite (sinceStart) ? std::max (sinceStart, 0.0) : 0.0;
    const auto sameKey = std::find_if (openNotes.begin(), openNotes.end(),
                                       [&event] (const RecordedNote& n) { return n.key == event.data1; });
    // Keys match whatever the channel, and a second note-on ends the first note, so each key has
    // at most one open entry.
    if (sameKey != openNotes.end())
        finish (static_cast<std::size_t> (sameKey - openNotes.begin()), t);
    if (on)
        openNotes.push_back (RecordedNote { event.data1, event.data2, t, t });
}

std::vector<RecordedNote> MidiRecorder::stop (double now)
{
    recording = false;
    const double end = std::max (now - startTime, minimumNoteSeconds);
    while (! openNotes.empty())
        finish (0, end);

    // Onsets 1.0000001 and 1.0000003 share key 1000000, so pitch decides their order.
    std::stable_sort (finishedNotes.begin(), finishedNotes.end(), [] (const RecordedNote& a, const RecordedNote& b) {
        const auto ka = onsetKey (a.onSeconds), kb = onsetKey (b.onSeconds);
        return ka != kb ? ka < kb : a.key < b.key;
    });
    return finishedNotes;
}

} // namespace vl::audio
