#include "vl/store/ObjectKey.h"

namespace vl::ai
{

bool isValidObjectKey (std::string_view key) noexcept
{
    if (key.empty() || key.find ("..") != std::string_view::npos)
        return false;

    for (const char c : key)
    {
        const auto byte = static_cast<unsigned char> (c);
        // A backslash is a separator on Windows; ":" names a drive or a stream there.
        if (byte < 0x20 || byte == 0x7f || c == ':' || c == '\\')
            return false;
    }

    // Empty or "." segments (also a leading or trailing "/") would let two keys name one file.
    std::size_t start = 0;
    while (true)
    {
        const auto end = key.find ('/', start);
        const auto segment = key.substr (start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (segment.empty() || segment == ".")
            return false;
        if (end == std::string_view::npos)
            return true;
        start = end + 1;
    }
}

std::string invalidObjectKeyMessage (const std::string& key)
{
    // Control characters are spelled out: a NUL would cut the message short, a line break forge a log line.
    static constexpr char digits[] = "0123456789abcdef";
    std::string message = "Invalid cloud object key: ";
    for (const char c : key)
    {
        const auto byte = static_cast<unsigned char> (c);
        if (byte < 0x20 || byte == 0x7f)
        {
            message += "\\x";
            message += digits[byte >> 4];
            message += digits[byte & 0xfu];
        }
        else
            message += c;
    }
    return message;
}

} // namespace vl::ai
