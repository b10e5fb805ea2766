#pragma once
// Text as XML 1.0 can carry it: valid UTF-8 of characters XML allows.

#include <string>
#include <string_view>

namespace vl::io
{

/** Every byte sequence that is not valid UTF-8, and every character outside XML 1.0's Char
    (controls other than tab, line feed and carriage return, U+FFFE, U+FFFF), becomes U+FFFD. */
std::string toXmlText (std::string_view text);

} // namespace vl::io
