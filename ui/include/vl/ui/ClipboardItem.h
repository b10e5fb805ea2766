#pragma once
// One copied element, placed by its distance from the first copied element.

#include "vl/core/NotationElement.h"

namespace vl::ui
{

struct ClipboardItem
{
    vl::core::Rational offset;        // whole notes after the first copied element, across bar lines
    vl::core::NotationElement element; // a copy whose element id and chord note ids are 0

    bool operator== (const ClipboardItem&) const = default;
};

} // namespace vl::ui
