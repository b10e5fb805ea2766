#pragma once
// An exclusive lock that every process on the machine sees (flock on a lock file): keeps two
// running copies of the program from interleaving their read-merge-write of a shared file. And
// the identity of that file, which tells a holder of the lock whether anyone wrote it meanwhile.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vl::ai
{

/** Held from a successful acquire until destruction; the lock file itself stays. */
class FileLock
{
public:
    /** Creates lockFile when missing and waits at most patience for the lock; on failure the
        error text says why. */
    static std::optional<FileLock> acquire (const std::filesystem::path& lockFile, std::chrono::milliseconds patience,
                                            std::string& error);

    FileLock (FileLock&& other) noexcept;
    FileLock& operator= (FileLock&& other) noexcept;
    FileLock (const FileLock&) = delete;
    FileLock& operator= (const FileLock&) = delete;
    ~FileLock();

private:
    explicit FileLock (int descriptor) noexcept : fd (descriptor) {}
    void release() noexcept;

    int fd = -1;
};

/** What tells one version of a file from the next: a file replaced by a rename has another
    device or inode, one rewritten in place another size or time (to the nanosecond). */
struct FileIdentity
{
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedSeconds = 0;
    std::int64_t changedNanoseconds = 0;

    /** The identity of the regular file at path (links followed); nothing when there is none. */
    static std::optional<FileIdentity> of (const std::filesystem::path& path);
    /** The identity of the open regular file fd; nothing for another kind of file. */
    static std::optional<FileIdentity> ofOpen (int fd);

    bool operator== (const FileIdentity&) const = default;
};

} // namespace vl::ai
