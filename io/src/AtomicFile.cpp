/*
 * Replaces a file's contents in one step: the bytes go to a temporary file in the target's own
 * folder, and a rename puts it in place once it has been synced and closed. The constructor opens
 * the temporary file, write() and seek() fill it, and commit() must come last; without a
 * successful commit the destructor removes the temporary file and the target keeps its old
 * contents. The first failure is remembered and makes later writes and the commit return false.
 * writeFileAtomically runs the whole sequence for bytes already in memory.
 */
#include "vl/io/AtomicFile.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace vl::io
{
namespace
{
bool writeAll (int fd, const std::byte* data, std::size_t size)
{
    // A single write() may take fewer bytes than asked, so the loop moves on by what was taken and
    // repeats an interrupted call. On false, errno still holds the cause for fail() to read.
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

// Makes the rename itself durable by syncing the folder that holds the name. Failures are ignored
// because the new file is already in place by then.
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

AtomicFileWriter::AtomicFileWriter (const std::filesystem::path& path) : requested (path), target (resolvedTarget (path))
{
    // A rename would put a file in place of a device, FIFO or folder (as root even of /dev/null).
    struct stat current {};
    if (::stat (target.c_str(), &current) == 0 && ! S_ISREG (current.st_mode))
    {
        // The successful stat() has not set errno, from which fail() takes the reason for a
        // folder.
        errno = S_ISDIR (current.st_mode) ? EISDIR : EINVAL;
        fail (AtomicWriteFailure::cannotCreate, "not a regular file: " + requested.string(),
              S_ISDIR (current.st_mode) ? nullptr : "not a regular file");
        return;
    }

    // The temporary file sits beside the target because rename() works only within one file
    // system. For notes.txt the pattern is .notes.txt.tmp-XXXXXX, and mkstemp writes a unique
    // ending over the X's.
    auto pattern = (target.parent_path() / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    fd = ::mkstemp (pattern.data());
    if (fd < 0)
    {
        fail (AtomicWriteFailure::cannotCreate, "cannot create a temporary file beside " + target.string());
        return;
    }
    temporary = pattern;

    // Keep the permissions of the file being replaced; a new file gets the usual 0666 & ~umask.
    struct stat existing {};
    // mkstemp creates the file with mode 0600, so the mode has to be set in either case.
    if (::stat (target.c_str(), &existing) == 0)
        ::fchmod (fd, existing.st_mode & 07777);
    else
        ::fchmod (fd, 0666 & ~static_cast<mode_t> (currentUmask()));
}

AtomicFileWriter::~AtomicFileWriter()
{
    if (fd >= 0)
        ::close (fd);
    if (! committed && ! temporary.empty())
        ::unlink (temporary.c_str());
}

// Keeps the first failure and its text; later calls change nothing. Without why the reason comes
// from errno, so nothing that changes errno may run between the failing call and this one.
bool AtomicFileWriter::fail (AtomicWriteFailure kind, const std::string& what, const char* why)
{
    if (failure == AtomicWriteFailure::none)
    {
        failure = kind;
        reasonText = why != nullptr ? why : std::strerror (errno);
        errorText = what + ": " + reasonText;
    }
    return false;
}

bool AtomicFileWriter::write (const void* data, std::size_t size)
{
    if (failed() || fd < 0)
        return false;
    if (! writeAll (fd, static_cast<const std::byte*> (data), size))
        return fail (AtomicWriteFailure::cannotWrite, "cannot write " + target.string());
    offset += size;
    return true;
}

bool AtomicFileWriter::seek (std::uint64_t position)
{
    // allowed after a failed write (a writer patching its header), which commit() still reports
    if (fd < 0)
        return false;
    if (::lseek (fd, static_cast<off_t> (position), SEEK_SET) < 0)
        return fail (AtomicWriteFailure::cannotWrite, "cannot write " + target.string());
    offset = position;
    return true;
}

bool AtomicFileWriter::commit()
{
    if (failed() || fd < 0)
        return false;
    // Synced before the rename so that after a crash the target's name does not lead to data that
    // never reached the disk. The errno is saved because close() may overwrite it.
    const bool synced = ::fsync (fd) == 0;
    const int syncErrno = errno;
    const bool closed = ::close (fd) == 0;
    // Cleared even when close() failed, so that the destructor does not close the same number
    // again.
    fd = -1;
    if (! synced || ! closed)
    {
        if (! synced)
            errno = syncErrno;
        return fail (AtomicWriteFailure::cannotWrite, "cannot write " + target.string());
    }
    if (::rename (temporary.c_str(), target.c_str()) != 0)
        return fail (AtomicWriteFailure::cannotWrite, "cannot replace " + target.string());
    committed = true;
    syncFolder (target.parent_path());
    return true;
}

bool writeFileAtomically (const std::filesystem::path& requested, std::span<const std::byte> bytes,
                          std::string* error, AtomicWriteFailure* failure)
{
    AtomicFileWriter file (requested);
    const bool ok = file.write (bytes.data(), bytes.size()) && file.commit();
    if (failure != nullptr)
        *failure = ok ? AtomicWriteFailure::none : file.failureKind();
    if (! ok && error != nullptr)
        *error = file.error();
    return ok;
}

// Reads the mask from /proc because umask() can report it only by changing it, for the whole
// process. The digits are octal, so 0022 gives 022, which is also the answer when no usable line
// is found.
unsigned currentUmask()
{
    std::ifstream status ("/proc/self/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind ("Umask:", 0) == 0)
        {
            unsigned mask = 0;
            const auto text = std::string_view (line).substr (6);
            const auto first = text.find_first_not_of (" \t");
            if (first == std::string_view::npos)
                break;
            const auto result = std::from_chars (text.data() + first, text.data() + text.size(), mask, 8);
            if (result.ec == std::errc() && mask <= 0777)
                return mask;
            break;
        }
    return 022;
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
