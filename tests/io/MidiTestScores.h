#pragma once
// Small scores and raw file bytes for the MIDI tests.

#include "vl/core/ScoreFactories.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace vl::test
{

using Bytes = std::vector<std::uint8_t>;

/** One part of the given instrument, one Treble staff, 4/4 and C major in measure 1. */
inline vl::core::Score oneStaffScore (int measures, vl::core::Instrument instrument = {})
{
    return vl::core::createSinglePartScore ("Untitled", instrument, measures, {}, {});
}

inline vl::core::Note note (const char* pitch, std::uint8_t velocity = 80, bool tiedStart = false, bool tiedStop = false)
{
    return vl::core::Note { 0, vl::core::Pitch::parse (pitch), tiedStart, tiedStop, velocity };
}

inline void addChord (vl::core::Score& score, std::size_t measure, vl::core::Rational onset,
                      vl::core::Rational duration, std::vector<vl::core::Note> notes, std::uint8_t voice = 0,
                      std::size_t part = 0)
{
    vl::core::Chord chord;
    chord.notes = std::move (notes);
    for (auto& n : chord.notes)
        n.id = score.allocateElementId();
    chord.duration = duration;
    score.measureAt (part, 0, measure).voice (voice).addElement ({ score.allocateElementId(), onset, chord });
}

inline Bytes midiHeader (std::uint16_t format, std::uint16_t tracks, std::uint16_t division)
{
    return { 'M', 'T', 'h', 'd', 0, 0, 0, 6, std::uint8_t (format >> 8), std::uint8_t (format),
             std::uint8_t (tracks >> 8), std::uint8_t (tracks), std::uint8_t (division >> 8), std::uint8_t (division) };
}

inline Bytes concat (std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        out.insert (out.end(), p.begin(), p.end());
    return out;
}

/** An MTrk chunk around the given events (delta times included); no End of Track is added. */
inline Bytes midiTrack (std::initializer_list<std::uint8_t> events)
{
    const auto n = static_cast<std::uint32_t> (events.size());
    return concat ({ Bytes { 'M', 'T', 'r', 'k', std::uint8_t (n >> 24), std::uint8_t (n >> 16), std::uint8_t (n >> 8),
                             std::uint8_t (n) },
                     Bytes (events) });
}

} // namespace vl::test
