#pragma once
// Whole scores and parts built without commands: the wizard's ensemble templates, the
// one-part score of the MIDI reader and the assistant, and part extraction.

#include "vl/core/NewScoreSpec.h"
#include "vl/core/Score.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vl::core
{

Score createScoreFromSpec (const vl::ui::NewScoreSpec& spec);

/** One staff per clef, each with measureCount measures (none when it is <= 0). */
Part makePart (const std::string& partId, const Instrument& instrument, const std::vector<Clef>& clefs,
               std::int32_t measureCount, const TimeSignature& time, const KeySignature& key);

Score createSinglePartScore (const std::string& title, const Instrument& instrument, std::int32_t measureCount,
                             const TimeSignature& time, const KeySignature& key);

/** A score holding a copy of one part; throws std::out_of_range for a bad index. */
Score extractPart (const Score& score, std::size_t partIndex);

} // namespace vl::core
