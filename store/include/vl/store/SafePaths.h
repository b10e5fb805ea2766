#pragma once
// Checks that keep names from outside (object keys, catalogue texts) from steering a file path.

#include <filesystem>
#include <string>

namespace vl::ai
{

/** True for a text that can be one folder or file name: a valid object key without "/". */
bool isSafePathComponent (const std::string& text);

/** True when path, normalised, lies strictly below folder. */
bool liesBelowFolder (const std::filesystem::path& path, const std::filesystem::path& folder);

} // namespace vl::ai
