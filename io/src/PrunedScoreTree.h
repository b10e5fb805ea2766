#pragma once
// The exact score JSON reader over a stream: the tree reader, run on a tree that keeps only what
// the schema names. The archive's manifest and layout overrides are read the same way.

#include "vl/core/Score.h"
#include "vl/io/ScoreJsonStream.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace vl::core::streamed
{

/** More text in a row than this without a string or a number is refused rather than read: the
    library's lexer would keep every byte of it. */
inline constexpr std::size_t maxJsonBytesWithoutContent = std::size_t { 64 } << 20;

/** Thrown for such text; the archive reports it as an oversized entry. */
class SparseJsonText : public std::runtime_error
{
public:
    SparseJsonText() : std::runtime_error ("JSON text too sparse: over 64 MiB without a string or a number.") {}
};

/** What scoreFromJson (json::parse (text)) gives, the same score or the same exception (but
    SparseJsonText for text of that kind); a failure of the source wins over anything in the
    text, which is read to its end first. */
Score readScoreThroughPrunedTree (JsonTextSource& source);

/** manifest.json parsed as the library parses it (the same errors, the source's failure first),
    keeping only its format: the one key the archive reader looks at, whatever else it holds. */
nlohmann::json readManifestTree (JsonTextSource& source);

/** layout_overrides.json parsed as the library parses it (the same errors, the source's failure
    first): an object whole, nothing for any other value. */
std::optional<nlohmann::json> readLayoutOverridesTree (JsonTextSource& source);

} // namespace vl::core::streamed
