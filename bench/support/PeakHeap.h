#pragma once
// Counts the heap bytes in use and their peak by replacing the global operator new and delete.
// Include it in exactly one source file of a benchmark program.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace vl::bench
{
inline std::atomic<std::size_t> heapInUse { 0 };
inline std::atomic<std::size_t> heapPeak { 0 };

inline void noteAllocation (void* p)
{
    if (p == nullptr)
        return;
    const auto now = heapInUse.fetch_add (malloc_usable_size (p)) + malloc_usable_size (p);
    auto peak = heapPeak.load();
    while (now > peak && ! heapPeak.compare_exchange_weak (peak, now))
    {
    }
}

/** Starts a measurement: the peak so far is forgotten, and what is in use now is the baseline. */
inline std::size_t resetPeak()
{
    heapPeak.store (heapInUse.load());
    return heapInUse.load();
}

inline void reportPeak (benchmark::State& state, std::size_t baseline)
{
    state.counters["peak_MB"] = static_cast<double> (heapPeak.load() - baseline) / (1024.0 * 1024.0);
}
} // namespace vl::bench

void* operator new (std::size_t size)
{
    void* p = std::malloc (size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    vl::bench::noteAllocation (p);
    return p;
}

void operator delete (void* p) noexcept
{
    if (p != nullptr)
        vl::bench::heapInUse.fetch_sub (malloc_usable_size (p));
    std::free (p);
}

void operator delete (void* p, std::size_t) noexcept { operator delete (p); }
