#pragma once
// Shares independent pieces of one layout among threads. Each piece writes only its own results, so the
// outcome is the same whichever thread runs which piece, and the same as running them in order.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vl::engraving::layoutsteps
{

/** The threads worth using for `work` units (staff measures): one below a size where sharing costs more than
    it saves, else the processor's, at most 16. */
inline std::size_t layoutThreadsFor (std::size_t work)
{
    constexpr std::size_t minimumWork = 2000;
    if (work < minimumWork)
        return 1;
    return std::clamp<std::size_t> (std::thread::hardware_concurrency(), 1, 16);
}

/** The threads worth using to fill the systems, which are shared out staff by staff: with fewer than three
    staves, keeping each staff's items apart costs more than sharing saves. */
inline std::size_t fillThreadsFor (std::size_t work, std::size_t staves)
{
    return staves < 3 ? 1 : layoutThreadsFor (work);
}

/** Threads kept waiting between the steps of a layout, since starting a thread costs about as much as laying
    out a system. The caller's thread works too. Not shared: one caller at a time. */
class WorkerTeam
{
public:
    explicit WorkerTeam (std::size_t threads)
    {
        helpers.reserve (threads > 0 ? threads - 1 : 0);
        try
        {
            for (std::size_t t = 1; t < threads; ++t)
                helpers.emplace_back ([this] { serve(); });
        }
        catch (const std::system_error&)
        {
            // Fewer threads than asked for still do all the work.
        }
    }

    ~WorkerTeam()
    {
        {
            const std::scoped_lock hold (lock);
            stopping = true;
        }
        wake.notify_all();
        helpers.clear(); // joins
    }

    WorkerTeam (const WorkerTeam&) = delete;
    WorkerTeam& operator= (const WorkerTeam&) = delete;

    std::size_t size() const noexcept { return helpers.size() + 1; }

    /** Calls fn (i) for every i below count and returns when all calls have ended. When calls throw, the
        exception of the lowest i is rethrown, as a loop would. */
    template <typename Fn>
    void run (std::size_t count, Fn&& fn)
    {
        if (helpers.empty() || count <= 1)
        {
            for (std::size_t i = 0; i < count; ++i)
                fn (i);
            return;
        }

        std::atomic<std::size_t> next { 0 };
        std::atomic<std::size_t> failedAt { count };
        std::mutex failureLock;
        std::exception_ptr failure;
        const std::function<void()> work = [&] {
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
                    const std::scoped_lock hold (failureLock);
                    if (i < failedAt.load())
                    {
                        failedAt = i;
                        failure = std::current_exception();
                    }
                }
            }
        };

        {
            const std::scoped_lock hold (lock);
            job = &work;
            busy = helpers.size();
            ++generation;
        }
        wake.notify_all();
        work();
        {
            // Every helper must be done with this call's locals before they go.
            std::unique_lock hold (lock);
            finished.wait (hold, [this] { return busy == 0; });
            job = nullptr;
        }
        if (failure)
            std::rethrow_exception (failure);
    }

private:
    void serve()
    {
        std::uint64_t seen = 0;
        for (;;)
        {
            const std::function<void()>* current = nullptr;
            {
                std::unique_lock hold (lock);
                wake.wait (hold, [&] { return stopping || generation != seen; });
                if (stopping)
                    return;
                seen = generation;
                current = job;
            }
            (*current)();
            {
                const std::scoped_lock hold (lock);
                --busy;
            }
            finished.notify_one();
        }
    }

    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable finished;
    const std::function<void()>* job = nullptr;
    std::size_t busy = 0;
    std::uint64_t generation = 0;
    bool stopping = false;
    std::vector<std::jthread> helpers; // last: joined before the members they use go
};

} // namespace vl::engraving::layoutsteps
