#include "vl/io/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace vl::io
{
namespace
{
bool fail (std::string* error, std::string text)
{
    if (error != nullptr)
        *error = std::move (text) + ": " + std::strerror (errno);
    return false;
}

bool writeAll (int fd, const std::byte* data, std::size_t size)
{
    while (size > 0)
    {
        const auto n = ::write (fd, data, size);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t> (n);
    }
    return true;
}

/** The file a write to target really replaces: links followed, so a link stays a link. */
std::filesystem::path resolvedTarget (const std::filesystem::path& target)
{
    std::error_code ignored;
    if (! std::filesystem::is_symlink (target, ignored))
        return target;
    const auto resolved = std::filesystem::weakly_canonical (target, ignored);
    return ignored ? target : resolved;
}

void syncFolder (const std::filesystem::path& folder)
{
    const int fd = ::open (folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        ::fsync (fd);
        ::close (fd);
    }
}
} // namespace

bool writeFileAtomically (const std::filesystem::path& requested, std::span<const std::byte> bytes,
                          std::string* error, AtomicWriteFailure* failure)
{
    const auto setFailure = [failure] (AtomicWriteFailure f) {
        if (failure != nullptr)
            *failure = f;
    };
    setFailure (AtomicWriteFailure::cannotCreate);

    const auto target = resolvedTarget (requested);
    // A rename would put a file in place of a device or folder (as root even of /dev/null).
    struct stat current {};
    if (::stat (target.c_str(), &current) == 0 && ! S_ISREG (current.st_mode))
    {
        errno = S_ISDIR (current.st_mode) ? EISDIR : EINVAL;
        return fail (error, "not a regular file: " + requested.string());
    }

    const auto folder = target.parent_path();
    auto pattern = (folder / ("." + target.filename().string() + ".tmp-XXXXXX")).string();

    const int fd = ::mkstemp (pattern.data());
    if (fd < 0)
        return fail (error, "cannot create a temporary file beside " + target.string());
    setFailure (AtomicWriteFailure::cannotWrite);

    // Keep the permissions of the file being replaced; a new file gets the usual 0666 & ~umask.
    struct stat existing {};
    if (::stat (target.c_str(), &existing) == 0)
        ::fchmod (fd, existing.st_mode & 07777);
    else
    {
        const auto mask = ::umask (0);
        ::umask (mask);
        ::fchmod (fd, 0666 & ~mask);
    }

    const bool written = writeAll (fd, bytes.data(), bytes.size()) && ::fsync (fd) == 0;
    const int writeErrno = errno;
    const bool closed = ::close (fd) == 0;
    if (! written || ! closed)
    {
        if (! written)
            errno = writeErrno;
        const int reported = errno;
        ::unlink (pattern.c_str());
        errno = reported;
        return fail (error, "cannot write " + target.string());
    }

    if (::rename (pattern.c_str(), target.c_str()) != 0)
    {
        const int renameErrno = errno;
        ::unlink (pattern.c_str());
        errno = renameErrno;
        return fail (error, "cannot replace " + target.string());
    }

    syncFolder (folder);
    setFailure (AtomicWriteFailure::none);
    return true;
}

bool writeFileAtomically (const std::filesystem::path& target, std::string_view bytes, std::string* error,
                          AtomicWriteFailure* failure)
{
    return writeFileAtomically (target, std::as_bytes (std::span (bytes.data(), bytes.size())), error, failure);
}

bool writeFileAtomically (const std::filesystem::path& target, const std::vector<std::uint8_t>& bytes,
                          std::string* error, AtomicWriteFailure* failure)
{
    return writeFileAtomically (target, std::as_bytes (std::span (bytes.data(), bytes.size())), error, failure);
}

bool readWholeFile (const std::filesystem::path& path, std::string& out)
{
    std::ifstream in (path, std::ios::binary);
    if (! in)
        return false;
    out.assign (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
    return ! in.bad();
}

} // namespace vl::io
