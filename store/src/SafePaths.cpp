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
    return ! relative.empty() && relative != "." && *relative.begin() != "..";
}

} // namespace vl::ai
