#pragma once
// score.json written straight from the score into text, without building a JSON tree first.

#include "vl/core/Score.h"

#include <string>

namespace vl::core
{

/** The same bytes as scoreToJson (score).dump (2, ' ', false, strict): keys in ascending order,
    the library's number format and escaping, and its type_error 316 for text that is not UTF-8. */
std::string scoreJsonText (const Score& score);

} // namespace vl::core
