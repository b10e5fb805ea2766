#pragma once
// Counts every heap allocation made on the armed thread: malloc, calloc, realloc and the aligned
// forms are interposed for the whole process (the framework and a loaded plugin call them too),
// and every form of the global operator new and delete goes through them. Include it in exactly
// one source file of a test program.
// Under ThreadSanitizer, whose allocator must see every block, only operator new is counted.

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

extern "C"
{
// glibc's own allocator under its internal names, so the interposed functions can forward to it.
void* __libc_malloc (std::size_t size);
void* __libc_calloc (std::size_t count, std::size_t size);
void* __libc_realloc (void* pointer, std::size_t size);
void* __libc_memalign (std::size_t alignment, std::size_t size);
}

namespace vl::test
{
// Constant-initialised, so reading them from inside malloc never allocates.
inline thread_local bool allocationCountingArmed = false;
inline std::atomic<long> allocationCount { 0 };

/** Counts from zero the allocations of the constructing thread while it lives. */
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

inline void noteAllocation() noexcept
{
    if (allocationCountingArmed)
        allocationCount.fetch_add (1, std::memory_order_relaxed);
}
} // namespace vl::test

#if ! defined (__SANITIZE_THREAD__)
extern "C"
{
void* malloc (std::size_t size) noexcept
{
    vl::test::noteAllocation();
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size) noexcept
{
    vl::test::noteAllocation();
    return __libc_calloc (count, size);
}

void* realloc (void* pointer, std::size_t size) noexcept
{
    vl::test::noteAllocation();
    return __libc_realloc (pointer, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
{
    vl::test::noteAllocation();
    return __libc_memalign (alignment, size);
}

void* memalign (std::size_t alignment, std::size_t size) noexcept
{
    vl::test::noteAllocation();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** out, std::size_t alignment, std::size_t size) noexcept
{
    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    vl::test::noteAllocation();
    void* p = __libc_memalign (alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}
}
#endif

namespace vl::test
{
/** What operator new calls: counted here only where malloc itself is not. */
inline void* newBlock (std::size_t size, std::size_t alignment) noexcept
{
#if defined (__SANITIZE_THREAD__)
    noteAllocation();
#endif
    if (alignment == 0)
        return std::malloc (size);
    return std::aligned_alloc (alignment, (size + alignment - 1) / alignment * alignment);
}
} // namespace vl::test

void* operator new (std::size_t size)
{
    if (void* p = vl::test::newBlock (size == 0 ? 1 : size, 0))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t size) { return operator new (size); }
void* operator new (std::size_t size, std::align_val_t align)
{
    const auto a = static_cast<std::size_t> (align);
    if (void* p = vl::test::newBlock (size, a))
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
