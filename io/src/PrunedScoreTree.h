#pragma once
// The exact score JSON reader over a stream: the tree reader, run on a tree that keeps only what
// the schema names.

#include "vl/core/Score.h"
#include "vl/io/ScoreJsonStream.h"

namespace vl::core::streamed
{

/** What scoreFromJson (json::parse (text)) gives, the same score or the same exception; a
    failure of the source wins over anything in the text, which is read to its end first. */
Score readScoreThroughPrunedTree (JsonTextSource& source);

} // namespace vl::core::streamed
