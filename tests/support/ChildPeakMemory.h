#pragma once
// Peak resident memory of a piece of work, measured in a forked child so that what the test
// process allocated before cannot hide or inflate it.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace vl::test
{

/** KiB by which the child's peak resident size grew while work ran; -1 when work failed (returned
    false) or the child died. */
inline long peakGrowthInChildKiB (const std::function<bool()>& work)
{
    int fds[2];
    if (::pipe (fds) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0)
    {
        ::close (fds[0]);
        rusage before {}, after {};
        ::getrusage (RUSAGE_SELF, &before);
        const bool ok = work();
        ::getrusage (RUSAGE_SELF, &after);
        const long growth = ok ? after.ru_maxrss - before.ru_maxrss : -1;
        (void) ! ::write (fds[1], &growth, sizeof growth);
        ::_exit (0);
    }
    ::close (fds[1]);
    long growth = -1;
    if (::read (fds[0], &growth, sizeof growth) != sizeof growth)
        growth = -1;
    ::close (fds[0]);
    int status = 0;
    ::waitpid (child, &status, 0);
    return growth;
}

} // namespace vl::test
