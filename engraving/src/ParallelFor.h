#pragma once
// Shares independent pieces of one layout among threads. Each piece writes only its own results, so the
// outcome is the same whichever thread runs which piece, and the same as running them in order.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vl::engraving::layoutsteps
{

/** The threads worth starting for `work` units (staff measures): one below a size where starting them costs
    more than it saves, else the processor's, at most 16. */
inline std::size_t layoutThreadsFor (std::size_t work)
{
    constexpr std::size_t minimumWork = 2000;
    if (work < minimumWork)
        return 1;
    return std::clamp<std::size_t> (std::thread::hardware_concurrency(), 1, 16);
}

/** Calls fn (i) for every i below count on up to `threads` threads, the caller's among them, and returns when
    all calls have ended. When calls throw, the exception of the lowest i is rethrown, as a loop would. */
template <typename Fn>
void parallelFor (std::size_t count, std::size_t threads, Fn&& fn)
{
    threads = std::min (threads, count);
    if (threads <= 1)
    {
        for (std::size_t i = 0; i < count; ++i)
            fn (i);
        return;
    }

    std::atomic<std::size_t> next { 0 };
    std::atomic<std::size_t> failedAt { count };
    std::mutex failureLock;
    std::exception_ptr failure;
    const auto work = [&] {
        for (auto i = next.fetch_add (1); i < count; i = next.fetch_add (1))
        {
            // A loop would have stopped at the failure; pieces after it need not run.
            if (i > failedAt.load())
                continue;
            try
            {
                fn (i);
            }
            catch (...)
            {
                const std::scoped_lock lock (failureLock);
                if (i < failedAt.load())
                {
                    failedAt = i;
                    failure = std::current_exception();
                }
            }
        }
    };

    {
        std::vector<std::jthread> helpers;
        helpers.reserve (threads - 1);
        try
        {
            for (std::size_t t = 1; t < threads; ++t)
                helpers.emplace_back (work);
        }
        catch (const std::system_error&)
        {
            // Fewer threads than asked for still do all the work.
        }
        work();
    }
    if (failure)
        std::rethrow_exception (failure);
}

} // namespace vl::engraving::layoutsteps
