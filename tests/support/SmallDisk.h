#pragma once
// A small tmpfs of a test's own, to see what writers do when the disk is full.

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace vl::test
{

/** A tmpfs of the given size mounted at a folder, where this process may mount one (as root). */
class SmallDisk
{
public:
    SmallDisk (const std::filesystem::path& where, std::size_t bytes) : mountPoint (where)
    {
        std::filesystem::create_directories (where);
        const auto options = "size=" + std::to_string (bytes);
        mounted = ::mount ("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (! mounted)
            whyNot = std::string ("cannot mount a tmpfs at ") + where.string() + ": " + std::strerror (errno);
    }
    ~SmallDisk()
    {
        if (mounted)
            ::umount2 (mountPoint.c_str(), MNT_DETACH);
    }
    SmallDisk (const SmallDisk&) = delete;
    SmallDisk& operator= (const SmallDisk&) = delete;

    bool isMounted() const noexcept { return mounted; }
    /** Why it could not be mounted. */
    const std::string& reason() const noexcept { return whyNot; }

    static constexpr std::uint64_t pageSize = 4096;

    /** Whole pages still free for a file. */
    std::uint64_t freePages() const
    {
        struct statvfs info {};
        ::statvfs (mountPoint.c_str(), &info);
        return info.f_bavail * info.f_frsize / pageSize;
    }

    /** Takes every free block with one file, so that the next byte written anywhere on the disk
        fails; false if the file could not be made or the disk did not fill. */
    bool fillWith (const std::filesystem::path& file) const
    {
        const int fd = ::open (file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const std::string block (4096, 'x');
        ssize_t written = 0;
        do
            written = ::write (fd, block.data(), block.size());
        while (written > 0);
        const bool full = errno == ENOSPC;
        ::close (fd);
        return full;
    }

private:
    std::filesystem::path mountPoint;
    bool mounted = false;
    std::string whyNot;
};

} // namespace vl::test
