#pragma once
// The score as text for the assistant, in the chosen form, and back.

#include "vl/ai/CsrFormat.h"
#include "vl/core/Score.h"

#include <string>
#include <string_view>

namespace vl::ai
{

/** Abc and MusicXml by name (MusicXml always writes the whole score); any other value gives compact JSON. */
std::string serializeCsr (const vl::core::Score& score, CsrFormat format, const CsrMeasureRange& range);

/** A new score read by the form's reader, whose exceptions pass through. */
vl::core::Score parseCsr (std::string_view text, CsrFormat format);

} // namespace vl::ai
