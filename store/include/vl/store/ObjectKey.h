#pragma once
// The one rule for bucket object keys, shared by every backend, so that no key can reach
// outside its bucket or alias another key's object.

#include <string>
#include <string_view>

namespace vl::ai
{

/** True for a key that names exactly one object: non-empty segments separated by single "/",
    none of them "." or containing "..", and no ":", backslash, NUL or other control character. */
bool isValidObjectKey (std::string_view key) noexcept;

/** The message every backend gives for a key that fails isValidObjectKey: "Invalid cloud object key: "
    and the key, its control characters written as \xNN. */
std::string invalidObjectKeyMessage (const std::string& key);

} // namespace vl::ai
