#pragma once
// The white space between the tokens of JSON text, told apart from that inside strings as the text
// goes by, so that long runs of it can be squeezed before a parser keeps them.

#include <cstddef>

namespace vl::core::streamed
{

/** Follows JSON text byte by byte. A run of white space outside strings can shrink to its first
    byte without changing a single token: the JSON library's lexer would otherwise keep every byte
    it skips until the next string or number begins. */
class JsonSpacing
{
public:
    /** Whether to pass the byte on: false for white space that repeats the byte before it outside
        a string, once at least squeezeFrom bytes have passed since the last string or number began. */
    bool keep (char c, std::size_t squeezeFrom) noexcept
    {
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            return true;
        }
        const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (space && afterSpace && sinceContent >= squeezeFrom)
            return false;
        afterSpace = space;
        if (c == '"')
        {
            inString = true;
            sinceContent = 0;
        }
        else if (c == '-' || (c >= '0' && c <= '9'))
            sinceContent = 0;
        else
            ++sinceContent;
        return true;
    }

    /** Bytes passed on outside strings since the last string or number began: about what the
        library's lexer holds at that point. */
    std::size_t bytesWithoutContent() const noexcept { return sinceContent; }

private:
    bool inString = false, escaped = false, afterSpace = false;
    std::size_t sinceContent = 0;
};

} // namespace vl::core::streamed
