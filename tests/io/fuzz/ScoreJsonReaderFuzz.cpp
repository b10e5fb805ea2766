// libFuzzer target: any text read in pieces gives exactly the score, or the message, that the tree
// reader gives for it; anything else aborts.
#include "vl/io/ScoreJson.h"
#include "vl/io/ScoreJsonStream.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace
{
struct Outcome
{
    std::optional<vl::core::Score> score;
    std::string message;
    bool operator== (const Outcome&) const = default;
};

template <typename Read>
Outcome outcomeOf (Read&& read)
{
    try
    {
        return { read(), {} };
    }
    catch (const std::exception& e)
    {
        return { std::nullopt, e.what() };
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string_view text (reinterpret_cast<const char*> (data), size);
    const auto tree = outcomeOf ([&] { return vl::core::scoreFromJson (nlohmann::json::parse (text)); });
    const auto streamed = outcomeOf ([&] { return vl::core::scoreFromJsonText (text); });
    if (! (tree == streamed))
        std::abort();
    return 0;
}
