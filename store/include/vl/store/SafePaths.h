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

/** What is on disk, not only the text: the first entry on the way from folder (not itself
    included) down to path that is a symbolic link, dangling or not; empty when there is none.
    The walk ends at the first entry that does not exist or cannot be looked at. */
std::filesystem::path firstSymbolicLinkBelow (const std::filesystem::path& folder, const std::filesystem::path& path);

} // namespace vl::ai
