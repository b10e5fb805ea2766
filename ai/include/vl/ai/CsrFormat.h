#pragma once
// Which text form a score is handed to the assistant in, and which of its measures are written.

#include "vl/core/Score.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace vl::ai
{

/** Held as an int so that any stored value is valid; readers and writers treat unknown values as CompactJson. */
enum class CsrFormat : int
{
    CompactJson = 0,
    Abc = 1,
    MusicXml = 2
};

/** 0-based measure indices, last inclusive; wholeScore ignores both indices. */
struct CsrMeasureRange
{
    std::uint64_t firstMeasure = 0;
    std::uint64_t lastMeasure = 0;
    bool wholeScore = true;

    bool operator== (const CsrMeasureRange&) const = default;
};

/** The range clamped to the score's measure count: (first, last), (0, 0) for a score without measures. */
std::pair<std::size_t, std::size_t> csrMeasureRange (const vl::core::Score& score, const CsrMeasureRange& range);

} // namespace vl::ai
