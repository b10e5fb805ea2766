#pragma once
// The compact JSON text form of a score: one line, sorted keys, no whitespace.

#include "vl/ai/CsrFormat.h"
#include "vl/core/Rational.h"
#include "vl/core/Score.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace vl::ai
{

/** Throws nlohmann's type error for a string that is not valid UTF-8. */
std::string writeCsrJson (const vl::core::Score& score, const CsrMeasureRange& range);

/** Throws the JSON library's errors, Pitch/Rational parse errors, or std::out_of_range for a voice index above 3. */
vl::core::Score parseCsrJson (std::string_view text);

/** {"d": den, "n": num} of the normalised value. */
nlohmann::json csrRationalToJson (const vl::core::Rational& value);

/** A string read by Rational::parse, else an object with "n" (default 0) and "d" (default 1). */
vl::core::Rational csrReadRational (const nlohmann::json& value);

} // namespace vl::ai
