#pragma once
// The exact score JSON reader over a stream: the tree reader, run on a tree that keeps only what
// the schema names. The archive's manifest is read the same way.

#include "vl/core/Score.h"
#include "vl/io/ScoreJsonStream.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace vl::core::streamed
{

/** What scoreFromJson (json::parse (text)) gives, the same score or the same exception; a
    failure of the source wins over anything in the text, which is read to its end first. */
Score readScoreThroughPrunedTree (JsonTextSource& source);

/** manifest.json parsed as the library parses it (the same errors, the source's failure first),
    keeping only its format: the one key the archive reader looks at, whatever else it holds. */
nlohmann::json readManifestTree (JsonTextSource& source);

/** Text parsed as the library parses it (the same errors), but a container comes back empty:
    for values that only their type decides about. */
nlohmann::json parseEmptyingContainers (std::string_view text);

} // namespace vl::core::streamed
