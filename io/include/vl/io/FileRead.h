#pragma once
// Whole-file reads of the files a user opens.

#include <filesystem>
#include <string>

namespace vl::io
{

enum class ReadFileResult { ok, cannotOpen, cannotRead };

/** A regular file's bytes. A folder, device or pipe is refused (cannotRead) rather than read:
    a pipe without a writer would hang, a folder reports an absurd size. */
ReadFileResult readRegularFile (const std::filesystem::path& path, std::string& bytes);

} // namespace vl::io
