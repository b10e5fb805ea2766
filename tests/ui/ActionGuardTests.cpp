// The action guard turns every failure of a user's action into one message.

#include <vl/ui/ActionGuard.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Recorded
{
    std::string title;
    std::string message;
};

} // namespace

TEST(ActionGuard, ReportsEachKindOfFailureOnceThroughTheSink)
{
    std::vector<Recorded> seen;
    const vl::ui::MessageSink sink = [&](const std::string& t, const std::string& m) { seen.push_back({ t, m }); };

    // An action that ends normally returns true and must leave the sink alone, so the two records
    // counted below come from the two throws.
    EXPECT_TRUE(vl::ui::runGuarded(sink, "Edit Failed", [] {}));
    EXPECT_FALSE(vl::ui::runGuarded(sink, "Edit Failed", [] { throw std::out_of_range("MIDI note must be in [0, 127]."); }));
    // An int has no what() to read, so the guard has to fall back on a fixed text.
    EXPECT_FALSE(vl::ui::runGuarded(sink, "Open Failed", [] { throw 42; }));

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].title, "Edit Failed");
    EXPECT_EQ(seen[0].message, "MIDI note must be in [0, 127].");
    EXPECT_EQ(seen[1].title, "Open Failed");
    EXPECT_EQ(seen[1].message, "Unknown error.");
}

TEST(ActionGuard, ASinkThatThrowsDoesNotEscape)
{
    // The sink fails while the first failure is being reported. The guard must swallow this second
    // exception and still return false.
    const vl::ui::MessageSink sink = [](const std::string&, const std::string&) { throw std::runtime_error("sink"); };
    EXPECT_FALSE(vl::ui::runGuarded(sink, "Edit Failed", [] { throw std::runtime_error("action"); }));
}
