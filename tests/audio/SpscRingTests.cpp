// The ring under load from two threads; this file is also built alone under ThreadSanitizer.

#include "vl/audio/SpscRing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

namespace
{

struct Entry
{
    std::uint64_t value = 0;
    // Complement of value, so an entry mixed from two writes shows up as a mismatch.
    std::uint64_t check = ~std::uint64_t { 0 };
};

} // namespace

TEST (SpscRing, HoldsOneLessThanItsSlotsAndNeverOverwrites)
{
    vl::audio::SpscRing<int, 8> ring;
    for (int i = 0; i < 7; ++i)
        EXPECT_TRUE (ring.push (i));
    // The refused 99 must leave the seven stored values as they were, which the pops below
    // confirm.
    EXPECT_FALSE (ring.push (99));
    int out = -1;
    for (int i = 0; i < 7; ++i)
    {
        ASSERT_TRUE (ring.pop (out));
        EXPECT_EQ (out, i);
    }
    EXPECT_FALSE (ring.pop (out));
}

TEST (SpscRing, AMillionEntriesCrossThreadsInOrderAndIntact)
{
    // Static, so the producer lambda can use it without a capture.
    static vl::audio::SpscRing<Entry, 64> ring;
    constexpr std::uint64_t count = 1'000'000;
    std::thread producer ([] {
        // Advances after a successful push; a full ring means the same value is tried again.
        for (std::uint64_t i = 0; i < count;)
            if (ring.push (Entry { i, ~i }))
                ++i;
    });
    std::uint64_t expected = 0;
    bool intact = true;
    Entry entry;
    while (expected < count)
        if (ring.pop (entry))
        {
            intact = intact && entry.value == expected && entry.check == ~expected;
            ++expected;
        }
    producer.join();
    EXPECT_TRUE (intact);
    // A duplicated entry would break the order above or be left over here.
    EXPECT_FALSE (ring.pop (entry));
}
