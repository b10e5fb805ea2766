#pragma once
// ZIP containers in memory (.vlsc, .mxl) over libzip. Entries are deflated at level 6 in the
// order added, with a fixed time stamp so that the same content always gives the same bytes.
// Lookup ignores letter case; an entry that cannot be extracted (bad CRC, unknown method)
// counts as missing. Callers turn failures into their own format's messages.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct zip;
struct zip_file;
struct zip_source;

namespace vl::core
{

/** An archive being written in memory; discarded unless finish() succeeds. */
class ZipWriterGuard
{
public:
    ZipWriterGuard();
    ~ZipWriterGuard();
    ZipWriterGuard (const ZipWriterGuard&) = delete;
    ZipWriterGuard& operator= (const ZipWriterGuard&) = delete;

    /** False if the archive could not be started. */
    bool isOpen() const noexcept { return archive != nullptr; }

    /** Copies the bytes; false on failure (also for a name holding a NUL byte). */
    bool add (std::string_view entryName, std::string_view bytes);
    /** As add, but takes the bytes over without a copy, for large entries. */
    bool addOwned (std::string_view entryName, std::string bytes);

    /** Closes the archive and returns its bytes, or nothing on failure. */
    std::optional<std::vector<std::byte>> finish();

private:
    zip_source* buffer = nullptr;
    zip* archive = nullptr;
    std::deque<std::string> entryData; // libzip reads these only when the archive is closed
};

/** What came of extracting one entry with a size limit. */
struct ZipExtraction
{
    enum class Status { extracted, missing, tooLarge };
    Status status = Status::missing; // missing also covers entries that cannot be extracted
    std::string bytes;
    std::size_t declaredSize = 0; // what the archive says the entry inflates to, where it says so
};

/** As ZipExtraction, with the bytes as a byte vector, for entries kept as bytes. */
struct ZipByteExtraction
{
    ZipExtraction::Status status = ZipExtraction::Status::missing;
    std::vector<std::uint8_t> bytes;
    std::size_t declaredSize = 0;
};

/** One entry read from its start in pieces, inflated as it goes; ends with its archive's reader. */
class ZipEntryStream
{
public:
    explicit ZipEntryStream (zip_file* openFile) noexcept : file (openFile) {}
    ~ZipEntryStream();
    ZipEntryStream (const ZipEntryStream&) = delete;
    ZipEntryStream& operator= (const ZipEntryStream&) = delete;

    /** Up to capacity bytes, 0 at the end; nothing when the entry turns out damaged (its data or
        its CRC, which is checked at the end). */
    std::optional<std::size_t> read (void* into, std::size_t capacity);

private:
    zip_file* file = nullptr;
};

/** Reads an archive held in memory; the bytes must outlive the guard (libzip does not copy them). */
class ZipReaderGuard
{
public:
    ZipReaderGuard (const void* data, std::size_t size);
    ~ZipReaderGuard();
    ZipReaderGuard (const ZipReaderGuard&) = delete;
    ZipReaderGuard& operator= (const ZipReaderGuard&) = delete;

    /** False if the bytes are not a ZIP archive. */
    bool isOpen() const noexcept { return archive != nullptr; }

    bool contains (std::string_view entryName) const;

    /** The entry's bytes, or nothing if absent or not extractable. */
    std::optional<std::string> extract (std::string_view entryName) const;

    /** As extract, but an entry declared or inflating to more than maxBytes is tooLarge; such an
        entry is never inflated beyond the limit. */
    ZipExtraction extractAtMost (std::string_view entryName, std::size_t maxBytes) const;
    /** As extractAtMost, inflated straight into a byte vector. */
    ZipByteExtraction extractBytesAtMost (std::string_view entryName, std::size_t maxBytes) const;

    /** What the archive says the entry inflates to; 0 when it is absent or says nothing. */
    std::size_t declaredSize (std::string_view entryName) const;

    /** Opens an entry to be read in pieces; nothing if it is absent or cannot be extracted. */
    std::unique_ptr<ZipEntryStream> openEntry (std::string_view entryName) const;

    std::vector<std::string> entryNames() const;

private:
    zip* archive = nullptr;
};

} // namespace vl::core
