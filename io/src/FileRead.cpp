/*
 * Reads a whole regular file into a string, rejecting pipes, devices and folders after opening
 * them. The size taken from fstat is the upper limit, so bytes appended during the read are left
 * out and a file that shrinks gives a shorter string.
 */
#include "vl/io/FileRead.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vl::io
{

ReadFileResult readRegularFile (const std::filesystem::path& path, std::string& bytes)
{
    // Non-blocking so that opening a pipe without a writer cannot hang; no effect on files.
    const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return ReadFileResult::cannotOpen;

    struct stat info {};
    // Checked on the open descriptor, so the path cannot come to mean another file in between.
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        ::close (fd);
        return ReadFileResult::cannotRead;
    }

    bytes.resize (static_cast<std::size_t> (info.st_size));
    std::size_t done = 0;
    while (done < bytes.size())
    {
        const auto n = ::read (fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            ::close (fd);
            return ReadFileResult::cannotRead;
        }
        if (n == 0)
            break; // shrank while being read
        done += static_cast<std::size_t> (n);
    }
    ::close (fd);
    bytes.resize (done);
    return ReadFileResult::ok;
}

} // namespace vl::io
