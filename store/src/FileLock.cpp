/*
 * Polls a non-blocking flock until it succeeds or patience runs out, and turns stat results into
 * comparable identities. The open descriptor is the lock: acquire hands it to a FileLock, moves
 * pass it on, and release closes it. Both identity lookups share one conversion, so a path and a
 * descriptor of the same unchanged file compare equal.
 */
#include "vl/store/FileLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vl::ai
{

std::optional<FileLock> FileLock::acquire (const std::filesystem::path& lockFile, std::chrono::milliseconds patience,
                                           std::string& error)
{
    // Without O_CLOEXEC a program started by exec would inherit the descriptor and could keep the
    // lock held after release.
    const int fd = ::open (lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
    {
        error = "Failed to open lock file " + lockFile.string() + ": " + std::strerror (errno);
        return std::nullopt;
    }

    // Polling rather than a blocking flock: a copy that hangs while holding the lock must not
    // freeze this one for ever.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        if (errno != EWOULDBLOCK && errno != EINTR)
        {
            // The text is built before close, which may change errno.
            error = "Failed to lock " + lockFile.string() + ": " + std::strerror (errno);
            ::close (fd);
            return std::nullopt;
        }
        // Checked only after a failed try, so zero patience still gets one attempt; 12 ms gives
        // tries at about 0, 5, 10 and 15 ms.
        if (std::chrono::steady_clock::now() >= deadline)
        {
            error = "Another running copy holds the lock " + lockFile.string();
            ::close (fd);
            return std::nullopt;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return FileLock (fd);
}

// The source is left at -1, so its destructor closes nothing.
FileLock::FileLock (FileLock&& other) noexcept : fd (other.fd) { other.fd = -1; }

FileLock& FileLock::operator= (FileLock&& other) noexcept
{
    if (this != &other)
    {
        release();
        fd = other.fd;
        other.fd = -1;
    }
    return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() noexcept
{
    // Closing the descriptor drops the lock.
    if (fd >= 0)
        ::close (fd);
    fd = -1;
}

namespace
{
std::optional<FileIdentity> identityOf (const struct stat& info)
{
    if (! S_ISREG (info.st_mode))
        return std::nullopt;
    return FileIdentity { static_cast<std::uint64_t> (info.st_dev), static_cast<std::uint64_t> (info.st_ino),
                          static_cast<std::int64_t> (info.st_size), static_cast<std::int64_t> (info.st_mtim.tv_sec),
                          static_cast<std::int64_t> (info.st_mtim.tv_nsec), static_cast<std::int64_t> (info.st_ctim.tv_sec),
                          static_cast<std::int64_t> (info.st_ctim.tv_nsec) };
}
} // namespace

std::optional<FileIdentity> FileIdentity::of (const std::filesystem::path& path)
{
    struct stat info {};
    if (::stat (path.c_str(), &info) != 0)
        return std::nullopt;
    return identityOf (info);
}

std::optional<FileIdentity> FileIdentity::ofOpen (int fd)
{
    struct stat info {};
    // Describes the file actually opened, even if a rename has since put another at its path.
    if (::fstat (fd, &info) != 0)
        return std::nullopt;
    return identityOf (info);
}

} // namespace vl::ai
