#pragma once
// The lock of one plugin slot: the message thread spins on it, the audio thread only tries it once.

#include <atomic>
#include <cstdint>

namespace vl::audio
{

class SpinLock
{
public:
    void lock() noexcept
    {
        while (flag.exchange (1, std::memory_order_acquire) != 0)
            while (flag.load (std::memory_order_relaxed) != 0) {}
    }

    bool tryLock() noexcept { return flag.exchange (1, std::memory_order_acquire) == 0; }

    void unlock() noexcept { flag.store (0, std::memory_order_release); }

private:
    std::atomic<std::int32_t> flag { 0 };
};

class SpinLockGuard
{
public:
    explicit SpinLockGuard (SpinLock& l) noexcept : lock (l) { lock.lock(); }
    ~SpinLockGuard() { lock.unlock(); }
    SpinLockGuard (const SpinLockGuard&) = delete;
    SpinLockGuard& operator= (const SpinLockGuard&) = delete;

private:
    SpinLock& lock;
};

} // namespace vl::audio
