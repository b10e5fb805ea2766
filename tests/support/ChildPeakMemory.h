#pragma once
// Peak resident memory of a piece of work, measured in a forked child so that what the test
// process allocated before cannot hide or inflate it.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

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

/** KiB by which the child's peak resident size grew while each of two pieces of work ran, one
    after the other in the same child. */
struct PeakGrowthsKiB
{
    long first = 0;
    long second = 0;
};

namespace detail
{
/** The KiB on a line of /proc/self/status ("VmHWM:", "VmRSS:"), read without allocating so that
    reading it moves neither; -1 when it cannot be read. The kernel counts these pages exactly,
    where getrusage's peak may lag by what it has not yet gathered from other CPUs (more so when
    the machine is busy). */
inline long procStatusKiB (const char* key)
{
    char text[16384];
    const int fd = ::open ("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    std::size_t size = 0;
    for (;;)
    {
        const auto n = ::read (fd, text + size, sizeof text - 1 - size);
        if (n <= 0)
            break;
        size += static_cast<std::size_t> (n);
    }
    ::close (fd);
    text[size] = '\0';
    const char* line = std::strstr (text, key);
    return line == nullptr ? -1 : std::strtol (line + std::strlen (key), nullptr, 10);
}

/** Sets the peak resident size back to the present one, so that the next piece of work is
    measured from where the last left the process. */
inline bool resetPeakResidentSize()
{
    const int fd = ::open ("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write (fd, "5", 1) == 1;
    ::close (fd);
    return written;
}

/** KiB by which the peak grew while work ran, the peak set back first; -1 when work failed. */
inline long peakGrowthFromHereKiB (const std::function<bool()>& work)
{
    if (! resetPeakResidentSize())
        return -1;
    const auto before = procStatusKiB ("VmHWM:");
    const bool ok = work();
    const auto after = procStatusKiB ("VmHWM:");
    return ok && before >= 0 && after >= 0 ? after - before : -1;
}
} // namespace detail

/** Peak growth of two pieces of work in one child, the peak set back before each; nullopt when a
    piece failed or the child died. What a child pays once (code paged in after the fork, the
    allocator's and a sanitizer's own pages, a quarantine holding what was freed) is paid while the
    first runs, so when the two do the same on inputs of different sizes, second - first is what
    the larger input costs over the smaller, whatever the build adds to both. */
inline std::optional<PeakGrowthsKiB> peakGrowthsInOneChildKiB (const std::function<bool()>& first,
                                                               const std::function<bool()>& second)
{
    int fds[2];
    if (::pipe (fds) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0)
        return std::nullopt;
    if (child == 0)
    {
        ::close (fds[0]);
        long growths[2] = { detail::peakGrowthFromHereKiB (first), -1 };
        if (growths[0] >= 0)
            growths[1] = detail::peakGrowthFromHereKiB (second);
        (void) ! ::write (fds[1], growths, sizeof growths);
        ::_exit (0);
    }
    ::close (fds[1]);
    long growths[2] = { -1, -1 };
    if (::read (fds[0], growths, sizeof growths) != sizeof growths)
        growths[0] = growths[1] = -1;
    ::close (fds[0]);
    int status = 0;
    ::waitpid (child, &status, 0);
    if (growths[0] < 0 || growths[1] < 0)
        return std::nullopt;
    return PeakGrowthsKiB { growths[0], growths[1] };
}

} // namespace vl::test
