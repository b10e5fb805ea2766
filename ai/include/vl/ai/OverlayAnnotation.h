#pragma once
// A marker drawn over the score: made by the analytics and by the assistant's provider.

#include "vl/core/Rational.h"

#include <cstdint>
#include <string>

namespace vl::ai
{

struct OverlayAnnotation
{
    std::int32_t partIndex = 0;
    std::int32_t measureIndex = 0;    // 0-based
    vl::core::Rational position;      // whole notes into the measure
    std::string category;             // "Range", "Harmony", "Counterpoint" or "AI-" + task
    std::string label;                // short text drawn on the canvas
    std::string message;

    bool operator== (const OverlayAnnotation&) const = default;
};

} // namespace vl::ai
