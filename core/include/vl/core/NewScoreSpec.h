#pragma once
// The new-score wizard's settings, taken by the score factory.

#include "vl/core/NotationElement.h"

#include <cstdint>
#include <string>

namespace vl::ui
{

struct NewScoreSpec
{
    std::string title = "Untitled Score";
    std::string composer;
    std::uint8_t ensemble = 0;    // template 0...4; any other value gives a score without parts
    std::int32_t measureCount = 8; // below 1 counts as 1
    vl::core::TimeSignature timeSignature;
    vl::core::KeySignature keySignature;
    double tempoBpm = 120.0;       // quarter notes per minute, clamped to 20...400

    bool operator== (const NewScoreSpec&) const = default;
};

} // namespace vl::ui
