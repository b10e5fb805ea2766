#pragma once
// Replaces every form of the global operator new and delete to count allocations while armed, so a
// test can show that a real-time call allocates nothing. Include it in exactly one source file of a
// test program.

#include <atomic>
#include <cstdlib>
#include <new>

namespace vl::test
{
inline std::atomic<bool> allocationCountingArmed { false };
inline std::atomic<long> allocationCount { 0 };

/** Counts from zero while it lives. */
struct ArmedAllocationCount
{
    ArmedAllocationCount()
    {
        allocationCount = 0;
        allocationCountingArmed = true;
    }
    ~ArmedAllocationCount() { allocationCountingArmed = false; }
    ArmedAllocationCount (const ArmedAllocationCount&) = delete;
    ArmedAllocationCount& operator= (const ArmedAllocationCount&) = delete;

    long count() const { return allocationCount.load(); }
};

inline void noteAllocation()
{
    if (allocationCountingArmed.load (std::memory_order_relaxed))
        allocationCount.fetch_add (1, std::memory_order_relaxed);
}
} // namespace vl::test

void* operator new (std::size_t size)
{
    vl::test::noteAllocation();
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t size) { return operator new (size); }
void* operator new (std::size_t size, std::align_val_t align)
{
    vl::test::noteAllocation();
    const auto a = static_cast<std::size_t> (align);
    if (void* p = std::aligned_alloc (a, (size + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t size, std::align_val_t align) { return operator new (size, align); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
