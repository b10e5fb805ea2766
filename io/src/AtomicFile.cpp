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

bool writeFileAtomically (const std::filesystem::path& target, std::span<const std::byte> bytes, std::string* error)
{
    const auto folder = target.parent_path();
    auto pattern = (folder / ("." + target.filename().string() + ".tmp-XXXXXX")).string();

    const int fd = ::mkstemp (pattern.data());
    if (fd < 0)
        return fail (error, "cannot create a temporary file beside " + target.string());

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
    return true;
}

bool writeFileAtomically (const std::filesystem::path& target, std::string_view bytes, std::string* error)
{
    return writeFileAtomically (target, std::as_bytes (std::span (bytes.data(), bytes.size())), error);
}

bool writeFileAtomically (const std::filesystem::path& target, const std::vector<std::uint8_t>& bytes,
                          std::string* error)
{
    return writeFileAtomically (target, std::as_bytes (std::span (bytes.data(), bytes.size())), error);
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
