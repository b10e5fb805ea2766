#pragma once
// Live recording of a MIDI performance: notes with their times from the start of the take, ready
// to be quantised. Message thread.

#include "vl/audio/AudioEngine.h"

#include <cstdint>
#include <vector>

namespace vl::audio
{

/** One played note; both times are seconds from the start of the recording. */
struct RecordedNote
{
    std::uint8_t key = 0;
    std::uint8_t velocity = 0;
    double onSeconds = 0.0;
    double endSeconds = 0.0;

    bool operator== (const RecordedNote&) const = default;
};

class MidiRecorder
{
public:
    static constexpr double minimumNoteSeconds = 0.02;

    /** Begins a new take at now; the previous take is forgotten. */
    void start (double now);
    /** Note-ons and note-offs of any channel while recording; everything else is ignored. */
    void onMidi (const MidiInputEvent& event);
    /** Ends the take: held notes end at now; the notes by onset (to the microsecond), then by key. */
    std::vector<RecordedNote> stop (double now);

    bool isRecording() const noexcept { return recording; }

private:
    void finish (std::size_t openIndex, double endSeconds);

    bool recording = false;
    double startTime = 0.0;
    std::vector<RecordedNote> openNotes;
    std::vector<RecordedNote> finishedNotes;
};

} // namespace vl::audio
