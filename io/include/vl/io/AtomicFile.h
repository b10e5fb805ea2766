#pragma once
// Whole-file writes that never destroy the last good copy: the bytes go to a temporary file in
// the target's folder, are flushed to disk, and only then replace the target by a rename. The
// temporary file has no name until then where the filesystem allows it, so a writer that is
// killed leaves nothing behind.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vl::io
{

/** Where a failed write stopped: before any byte was written (the file could not be created
    there), or while writing or replacing. */
enum class AtomicWriteFailure { none, cannotCreate, cannotWrite };

/** A file written piece by piece (with seeks, for formats that patch a header at the end) into a
    temporary file beside the target, which commit() puts in the target's place. Links are followed
    and the file they name replaced; an existing target that is not a regular file is refused.
    Every failure is kept: once a write failed, later writes fail too and commit() reports it.
    Without a successful commit() the destructor removes the temporary file (only the one it made). */
class AtomicFileWriter
{
public:
    explicit AtomicFileWriter (const std::filesystem::path& target);
    ~AtomicFileWriter();
    AtomicFileWriter (const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator= (const AtomicFileWriter&) = delete;

    bool isOpen() const noexcept { return fd >= 0; }
    bool failed() const noexcept { return failure != AtomicWriteFailure::none; }
    AtomicWriteFailure failureKind() const noexcept { return failure; }
    /** What failed and the system's reason, such as "cannot write PATH: No space left on device". */
    const std::string& error() const noexcept { return errorText; }
    /** The system's reason alone ("No space left on device", "not a regular file"). */
    const std::string& reason() const noexcept { return reasonText; }

    bool write (const void* data, std::size_t size);
    /** Appends length bytes of the open file fd from offset on (fd's own position is left
        alone). A source that cannot be read, or ends before them, fails the write like any
        other failure. */
    bool copyFrom (int fd, std::uint64_t offset, std::uint64_t length);
    bool seek (std::uint64_t position);
    std::uint64_t position() const noexcept { return offset; }

    /** Flushes to disk, closes and renames over the target. */
    bool commit();

private:
    std::filesystem::path requested, target;
    /** The temporary file's name: empty while the file is unnamed. */
    std::filesystem::path temporary;
    int fd = -1;
    std::uint64_t madeDevice = 0, madeInode = 0;
    std::uint64_t offset = 0;
    /** Written bytes below this have been handed to the disk already. */
    std::uint64_t writebackStart = 0;
    AtomicWriteFailure failure = AtomicWriteFailure::none;
    std::string errorText, reasonText;
    bool committed = false;

    bool fail (AtomicWriteFailure kind, const std::string& what, const char* why = nullptr);
    bool linkIntoFolder (bool& atTarget);
    void startWriteback();
    void removeTemporary();
};

/** False (with a reason in error when given) if anything failed; the target is then untouched.
    A symbolic link is followed and the file it names replaced; an existing target that is not
    a regular file (a folder, a device) is refused. */
bool writeFileAtomically (const std::filesystem::path& target, std::span<const std::byte> bytes,
                          std::string* error = nullptr, AtomicWriteFailure* failure = nullptr);
bool writeFileAtomically (const std::filesystem::path& target, std::string_view bytes, std::string* error = nullptr,
                          AtomicWriteFailure* failure = nullptr);
bool writeFileAtomically (const std::filesystem::path& target, const std::vector<std::uint8_t>& bytes,
                          std::string* error = nullptr, AtomicWriteFailure* failure = nullptr);

/** The process's file-creation mask, read without changing it (changing it, even for a moment,
    races with other threads creating files); 022 when it cannot be read. */
unsigned currentUmask();

/** The whole file, or nothing if it cannot be opened or read. */
bool readWholeFile (const std::filesystem::path& path, std::string& out);

} // namespace vl::io
