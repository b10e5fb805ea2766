#pragma once
// Checks that a call throws a given standard exception type with an exact message.

#include <gtest/gtest.h>

#include <string>

namespace vl::test
{

template <typename Exception, typename Fn>
void expectThrowWithText (Fn&& fn, const std::string& text)
{
    try
    {
        fn();
        ADD_FAILURE() << "expected an exception with text: " << text;
    }
    catch (const Exception& e)
    {
        EXPECT_EQ (e.what(), text);
    }
}

} // namespace vl::test
