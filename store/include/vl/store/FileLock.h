#pragma once
// An exclusive lock that every process on the machine sees (flock on a lock file): keeps two
// running copies of the program from interleaving their read-merge-write of a shared file.

#include <chrono>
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

} // namespace vl::ai
