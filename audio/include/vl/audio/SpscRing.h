#pragma once
// A fixed-capacity single-producer single-consumer ring: the only queue between the audio, MIDI
// and message threads. Never allocates, locks or overwrites; a full ring drops the new entry.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vl::audio
{

template <typename T, std::size_t N>
class SpscRing
{
    static_assert (N >= 2, "a ring needs room for one entry");

public:
    SpscRing() noexcept { slots.fill (T {}); }

    /** Producer side. False when full (N - 1 entries held). */
    bool push (const T& entry) noexcept
    {
        const auto write = writeIndex.load (std::memory_order_relaxed);
        const auto next = (write + 1) % N;
        // Acquire pairs with the consumer's release: its copy out of the slot is done before we reuse it.
        if (next == readIndex.load (std::memory_order_acquire))
            return false;
        slots[write] = entry;
        writeIndex.store (next, std::memory_order_release);
        return true;
    }

    /** Consumer side. False when empty. */
    bool pop (T& out) noexcept
    {
        const auto read = readIndex.load (std::memory_order_relaxed);
        if (read == writeIndex.load (std::memory_order_acquire))
            return false;
        out = slots[read];
        readIndex.store ((read + 1) % N, std::memory_order_release);
        return true;
    }

    static constexpr std::size_t capacity() noexcept { return N - 1; }

private:
    alignas (64) std::atomic<std::uint64_t> writeIndex { 0 };
    alignas (64) std::atomic<std::uint64_t> readIndex { 0 };
    alignas (64) std::array<T, N> slots {};
};

} // namespace vl::audio
