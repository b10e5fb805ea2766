#include "vl/io/AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

/** The hidden name beside target that a temporary file stands under: ".NAME.tmp-SUFFIX". */
std::filesystem::path temporaryNameBeside (const std::filesystem::path& target, const std::string& suffix)
{
    // Appended piece by piece: GCC 12 warns of an overlap (falsely) in "." + name + ...
    std::string name (1, '.');
    name += target.filename().string();
    name += ".tmp-";
    name += suffix;
    return target.parent_path() / name;
}

std::string randomSuffix()
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    std::string suffix (8, 'x');
    for (auto& c : suffix)
        c = letters[random() % (sizeof letters - 1)];
    return suffix;
}

/** The link to an open file that linkat can give a name; no capability needed, only /proc. */
std::string procLinkOf (int fd) { return "/proc/self/fd/" + std::to_string (fd); }

/** An unnamed file is of use only if it can be given a name when it is complete. */
bool canLinkLater (int fd) { return ::faccessat (AT_FDCWD, procLinkOf (fd).c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0; }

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
        errno = S_ISDIR (current.st_mode) ? EISDIR : EINVAL;
        fail (AtomicWriteFailure::cannotCreate, "not a regular file: " + requested.string(),
              S_ISDIR (current.st_mode) ? nullptr : "not a regular file");
        return;
    }

    // An unnamed file vanishes with the process that made it, so a killed save leaves nothing;
    // where the folder's filesystem cannot make one, a hidden named file takes its place.
    const auto folder = target.parent_path();
    fd = ::open (folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 || ! canLinkLater (fd))
    {
        if (fd >= 0)
            ::close (fd);
        auto pattern = temporaryNameBeside (target, "XXXXXX").string();
        fd = ::mkstemp (pattern.data());
        if (fd < 0)
        {
            fail (AtomicWriteFailure::cannotCreate, "cannot create a temporary file beside " + target.string());
            return;
        }
        temporary = pattern;
    }
    struct stat made {};
    if (::fstat (fd, &made) == 0)
    {
        madeDevice = made.st_dev;
        madeInode = made.st_ino;
    }

    // Keep the permissions of the file being replaced; a new file gets the usual 0666 & ~umask.
    struct stat existing {};
    if (::stat (target.c_str(), &existing) == 0)
        ::fchmod (fd, existing.st_mode & 07777);
    else
        ::fchmod (fd, 0666 & ~static_cast<mode_t> (currentUmask()));
}

AtomicFileWriter::~AtomicFileWriter()
{
    if (fd >= 0)
        ::close (fd);
    if (! committed)
        removeTemporary();
}

void AtomicFileWriter::removeTemporary()
{
    // Only the file made here: the name may have been taken over by someone else's since.
    struct stat current {};
    if (! temporary.empty() && ::lstat (temporary.c_str(), &current) == 0 && current.st_dev == madeDevice
        && current.st_ino == madeInode)
        ::unlink (temporary.c_str());
    temporary.clear();
}

bool AtomicFileWriter::linkIntoFolder (bool& atTarget)
{
    // A new target gets its name at once. linkat never replaces a name, so over an existing one
    // the file gets a fresh name that the rename then moves over the target; a taken name (even
    // a planted link) is left alone and another tried.
    const auto link = procLinkOf (fd);
    atTarget = ::linkat (AT_FDCWD, link.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0;
    if (atTarget || errno != EEXIST)
        return atTarget;
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const auto name = temporaryNameBeside (target, randomSuffix());
        if (::linkat (AT_FDCWD, link.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        {
            temporary = name;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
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
    startWriteback();
    return true;
}

bool AtomicFileWriter::copyFrom (int source, std::uint64_t from, std::uint64_t length)
{
    // Read and written in pieces of a mebibyte: on ext4 that took two thirds of the time of a
    // copy inside the kernel (copy_file_range); pieces of 256 KiB or 4 MiB took longer.
    constexpr std::uint64_t piece = 1 << 20;
    if (failed() || fd < 0)
        return false;
    std::vector<std::byte> buffer (static_cast<std::size_t> (std::min (length, piece)));
    while (length > 0)
    {
        const auto n = ::pread (source, buffer.data(), static_cast<std::size_t> (std::min<std::uint64_t> (length, buffer.size())),
                                static_cast<off_t> (from));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail (AtomicWriteFailure::cannotWrite, "cannot copy into " + target.string());
        if (n == 0)
            return fail (AtomicWriteFailure::cannotWrite, "cannot copy into " + target.string(), "the source ended early");
        if (! write (buffer.data(), static_cast<std::size_t> (n)))
            return false;
        from += static_cast<std::uint64_t> (n);
        length -= static_cast<std::uint64_t> (n);
    }
    return true;
}

void AtomicFileWriter::startWriteback()
{
    // Handing each few megabytes to the disk as they are written lets the disk work while the
    // rest is made; the flush at the commit then waits for little. Only a hint: a failure here
    // shows in the flush.
    constexpr std::uint64_t batch = std::uint64_t (8) << 20;
    if (offset < writebackStart + batch)
        return;
    ::sync_file_range (fd, static_cast<off_t> (writebackStart), static_cast<off_t> (offset - writebackStart),
                       SYNC_FILE_RANGE_WRITE);
    writebackStart = offset;
}

bool AtomicFileWriter::seek (std::uint64_t position)
{
    // allowed after a failed write (a writer patching its header), which commit() still reports
    if (fd < 0)
        return false;
    if (::lseek (fd, static_cast<off_t> (position), SEEK_SET) < 0)
        return fail (AtomicWriteFailure::cannotWrite, "cannot write " + target.string());
    offset = position;
    writebackStart = std::min (writebackStart, position);
    return true;
}

bool AtomicFileWriter::commit()
{
    if (failed() || fd < 0)
        return false;
    const bool synced = ::fsync (fd) == 0;
    const int syncErrno = errno;
    // Held open, the file being replaced is freed after the rename instead of inside it, which
    // keeps the moment between giving the new file a name and the rename to microseconds.
    const int previous = ::open (target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    bool inPlace = false;
    const bool linked = synced && (! temporary.empty() || linkIntoFolder (inPlace));
    const int linkErrno = errno;
    const bool closed = ::close (fd) == 0;
    fd = -1;
    const auto failWith = [this, previous, inPlace] (int error, const char* what) {
        if (previous >= 0)
            ::close (previous);
        if (inPlace)
            temporary = target; // there was no file before, so there is none again
        errno = error;
        fail (AtomicWriteFailure::cannotWrite, what + target.string());
        removeTemporary();
        return false;
    };
    if (! synced || ! closed)
        return failWith (synced ? errno : syncErrno, "cannot write ");
    if (! linked)
        return failWith (linkErrno, "cannot replace ");
    if (! inPlace && ::rename (temporary.c_str(), target.c_str()) != 0)
        return failWith (errno, "cannot replace ");
    committed = true;
    if (previous >= 0)
        ::close (previous);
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
