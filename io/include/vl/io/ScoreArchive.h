#pragma once
// The native score file (.vlsc): a ZIP archive of a manifest, score.json, the layout overrides
// and each part's plugin preset bytes, in memory or on disk.

#include "vl/core/Score.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace vl::core
{

/** Neither the layout overrides nor a preset is inflated beyond this: a small archive could
    otherwise claim or unpack gigabytes. score.json and the manifest have no such limit; they, and
    the overrides, are read in pieces and cost what the score holds (text that runs on for over
    64 MiB without a string or a number is refused as an oversized entry). */
inline constexpr std::size_t maxArchiveEntryBytes = std::size_t { 512 } << 20;
/** Nor all of them together; the writer refuses a score whose entries would not fit, and the
    reader one whose presets declare more than is left before it inflates any. */
inline constexpr std::size_t maxArchiveTotalBytes = std::size_t { 1024 } << 20;

/** The same score always gives the same bytes. Throws std::runtime_error, or the JSON library's
    type_error 316 for text that is not UTF-8. */
std::vector<std::uint8_t> writeScoreArchive (const Score& score);
/** Refuses two entries whose names differ at most in letter case (lookup ignores case). A part's
    preset is looked up under its id as it stands first, then under the fully escaped name that
    earlier versions wrote. */
Score readScoreArchive (std::span<const std::uint8_t> bytes);

/** Replaces the file only once the complete archive is on disk; on failure it stays as it was. */
void writeScoreArchiveFile (const Score& score, const std::filesystem::path& path);
Score readScoreArchiveFile (const std::filesystem::path& path);

/** The entry holding a part's preset bytes: "presets/" + id + ".bin". An id that could reach
    outside the presets folder (one holding '/', '\\', NUL or a ".." segment) has those and its
    '%' written as %XX; every other id stands as it is. */
std::string presetEntryName (const std::string& partId);

} // namespace vl::core
