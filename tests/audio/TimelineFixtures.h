/*
 * Builds a score of empty measures, gives a test the means to fill its voices, and turns the
 * events of a finished timeline back into notes that can be compared. A test makes the score,
 * fetches a voice by position and hands it to the add helpers, which pass every element on with id
 * 0. The references handed out point into that score, so they must not outlive it.
 */
#pragma once
// Small scores for the timeline tests and the notes a timeline plays, paired on and off.

#include "vl/audio/PlaybackTimeline.h"
#include "vl/core/Score.h"

#include <cstdint>
#include <deque>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vl::test
{

using vl::core::Rational;

/** parts × staves of measureCount empty measures; the first measure of every staff carries the signature. */
inline vl::core::Score makeScore (std::size_t measureCount, vl::core::TimeSignature signature = {},
                                  std::size_t partCount = 1, std::size_t staffCount = 1)
{
    vl::core::Score score;
    for (std::size_t p = 0; p < partCount; ++p)
    {
        vl::core::Part part;
        part.partId = "P" + std::to_string (p + 1);
        for (std::size_t s = 0; s < staffCount; ++s)
        {
            vl::core::Staff staff;
            staff.staffIndex = static_cast<std::int32_t> (s);
            for (std::size_t m = 0; m < measureCount; ++m)
            {
                vl::core::Measure measure;
                measure.measureNumber = static_cast<std::int32_t> (m + 1);
                if (m == 0)
                    measure.timeSignature = signature;
                staff.measures.push_back (measure);
            }
            part.staves.push_back (staff);
        }
        score.parts.push_back (part);
    }
    return score;
}

// The measure comes first here because the small scores often have just one part and staff;
// measureAt takes part, staff, measure.
inline vl::core::Voice& voiceOf (vl::core::Score& score, std::size_t measure, std::size_t part = 0,
                                 std::size_t staff = 0, std::uint8_t voice = 0)
{
    return score.measureAt (part, staff, measure).voice (voice);
}

inline vl::core::Note& addNote (vl::core::Voice& voice, Rational onset, const char* pitch, Rational duration,
                                std::uint8_t velocity = 80)
{
    voice.addElement (vl::core::NotationElement { 0, onset,
                                                  vl::core::Chord { vl::core::Pitch::parse (pitch), duration, velocity } });
    // The search runs from the back, so of several chords at one onset the last in the voice is
    // returned: after a grace note and a half note at 0, that is the half note. Elements of other
    // kinds at the same onset are passed over.
    for (auto it = voice.elements.rbegin(); it != voice.elements.rend(); ++it)
        if (auto* chord = std::get_if<vl::core::Chord> (&it->data); chord != nullptr && it->onset == onset)
            return chord->notes.front();
    throw std::logic_error ("note not added");
}

inline void addDynamic (vl::core::Voice& voice, Rational onset, vl::core::DynamicLevel level)
{
    voice.addElement (vl::core::NotationElement { 0, onset, vl::core::Dynamic { level } });
}

inline void addTempoMarking (vl::core::Voice& voice, Rational onset, double bpm, Rational beatUnit = { 1, 4 })
{
    voice.addElement (vl::core::NotationElement { 0, onset, vl::core::TempoMarking { bpm, beatUnit, "" } });
}

struct PlayedNote
{
    std::uint64_t part = 0;
    int key = 0;
    double on = 0.0;
    double off = -1.0; // -1: never ended
    int velocity = 0;
};

/** Notes in note-on order; offs pair first in, first out per part and key. */
inline std::vector<PlayedNote> playedNotes (const vl::audio::PlaybackTimeline& timeline)
{
    std::vector<PlayedNote> notes;
    // The queues hold indexes into notes, not pointers, because push_back may move the vector's
    // storage.
    std::map<std::pair<std::uint64_t, int>, std::deque<std::size_t>> sounding;
    for (const auto& event : timeline.events)
    {
        const auto key = std::make_pair (event.part, int { event.data1 });
        if (event.type == vl::audio::PlaybackEventType::NoteOn)
        {
            sounding[key].push_back (notes.size());
            notes.push_back ({ event.part, event.data1, event.seconds, -1.0, event.data2 });
        }
        else if (event.type == vl::audio::PlaybackEventType::NoteOff && ! sounding[key].empty())
        {
            // Ons of one key at 0 s and 1 s with offs at 2 s and 3 s give notes lasting 0 to 2 and
            // 1 to 3. An off with nothing sounding is dropped.
            notes[sounding[key].front()].off = event.seconds;
            sounding[key].pop_front();
        }
    }
    return notes;
}

} // namespace vl::test
