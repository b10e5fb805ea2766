#pragma once
// Turns a recorded take into chords on a rhythmic grid, inserted into one staff as one undoable
// command. Durations are cut at barlines; nothing goes past the last measure. Message thread.

#include "vl/audio/MidiRecorder.h"
#include "vl/core/Commands.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace vl::audio
{

struct QuantizeOptions
{
    vl::core::Rational grid { 1, 16 }; // whole notes; grids below 1/64 (or not positive) use 1/64
    double tempoBpm = 120.0;           // quarters per minute, clamped to 20...400
    bool preferFlats = false;
    bool mergeChords = true; // notes on the same grid point become one chord
};

/** [start, end) of a measure in whole notes from the start of its staff. */
using MeasureBounds = std::pair<vl::core::Rational, vl::core::Rational>;

struct MeasurePlacement
{
    bool found = false;
    std::size_t measureIndex = 0;
    vl::core::Rational offset; // onset - measure start
};

/** The first span with start <= onset < end. */
MeasurePlacement findMeasureForOnset (const std::vector<MeasureBounds>& spans, const vl::core::Rational& onset);

/** "Quantize Recorded MIDI Performance"; empty without notes, part, staff or measures. The caller
    executes it only when it holds a child. */
std::unique_ptr<vl::core::CompoundCommand> makeQuantizeCommand (const vl::core::Score& score, std::uint64_t part,
                                                                std::uint64_t staff, std::uint8_t voice,
                                                                const std::vector<RecordedNote>& notes,
                                                                const QuantizeOptions& options);

/** The same, each chord spelled with flats when flatsInMeasure says so of the measure it lands in
    (options.preferFlats is then not read). */
std::unique_ptr<vl::core::CompoundCommand> makeQuantizeCommand (const vl::core::Score& score, std::uint64_t part,
                                                                std::uint64_t staff, std::uint8_t voice,
                                                                const std::vector<RecordedNote>& notes,
                                                                const QuantizeOptions& options,
                                                                const std::function<bool (std::size_t)>& flatsInMeasure);

} // namespace vl::audio
