/*
 * Checks on path text, plus a walk down the file system to the first symbolic link. The two
 * functions that take a folder normalise both paths and compare them as text, so ".." is resolved
 * without following links.
 */
#include "vl/store/SafePaths.h"

#include "vl/store/ObjectKey.h"

namespace vl::ai
{

bool isSafePathComponent (const std::string& text)
{
    return isValidObjectKey (text) && text.find ('/') == std::string::npos;
}

bool liesBelowFolder (const std::filesystem::path& path, const std::filesystem::path& folder)
{
    const auto relative = path.lexically_normal().lexically_relative (folder.lexically_normal());
    // For folder /a/b, the path /a/b/../c becomes ../c and is refused; the folder itself becomes
    // "." and is refused too.
    return ! relative.empty() && relative != "." && *relative.begin() != "..";
}

std::filesystem::path firstSymbolicLinkBelow (const std::filesystem::path& folder, const std::filesystem::path& path)
{
    const auto base = folder.lexically_normal();
    const auto relative = path.lexically_normal().lexically_relative (base);
    if (relative.empty() || *relative.begin() == "..")
        return {};
    auto current = base;
    for (const auto& name : relative)
    {
        if (name.empty() || name == ".")
            continue;
        current /= name;
        std::error_code ec;
        const auto status = std::filesystem::symlink_status (current, ec);
        // Nothing can exist below a missing name, so the walk ends here.
        if (ec || ! std::filesystem::exists (status))
            return {};
        if (std::filesystem::is_symlink (status))
            return current;
    }
    return {};
}

} // namespace vl::ai
