/*
 * Packs named byte blocks into a ZIP held in memory and reads entries back out of one, by name,
 * through libzip. The writer must get its entries first and then one finish call, because libzip
 * compresses and writes only when the archive is closed; the result is then read out of the
 * writer's own buffer. On the reading side a name is turned into an index without regard to letter
 * case, and the entry is then inflated whole under a size limit or handed out as a stream.
 * Failures come back as null, an empty optional, false or a status, and the callers turn them into
 * exceptions.
 */
#include "vl/io/ZipArchive.h"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace vl::core
{
namespace
{
// 1 January 1980, 00:00: the earliest DOS time; any fixed value keeps archives reproducible.
constexpr zip_uint16_t fixedDosTime = 0;
// DOS dates hold years since 1980 from bit 9, the month from bit 5 and the day below, so this is 0
// + 32 + 1 = 33. Month and day count from 1, so a plain 0 would not be a real date.
constexpr zip_uint16_t fixedDosDate = (0 << 9) | (1 << 5) | 1;

// libzip takes names as C strings: a NUL inside would silently cut the name short.
bool isUsableName (std::string_view name) { return name.find ('\0') == std::string_view::npos; }
} // namespace

//==============================================================================
ZipWriterGuard::ZipWriterGuard()
{
    zip_error_t error;
    zip_error_init (&error);
    buffer = zip_source_buffer_create (nullptr, 0, 0, &error);
    if (buffer != nullptr)
    {
        zip_source_keep (buffer); // stays ours after zip_close, so its bytes can be read out
        archive = zip_open_from_source (buffer, ZIP_TRUNCATE, &error);
        if (archive == nullptr)
        {
            // A failed open does not take over the source, so both references, the one from its
            // creation and the one from zip_source_keep, are given back here.
            zip_source_free (buffer);
            zip_source_free (buffer);
            buffer = nullptr;
        }
    }
    zip_error_fini (&error);
}

// After a successful finish the archive is already null and only the kept buffer reference is left
// to free. Otherwise zip_discard drops the entries without writing them.
ZipWriterGuard::~ZipWriterGuard()
{
    if (archive != nullptr)
        zip_discard (archive);
    if (buffer != nullptr)
        zip_source_free (buffer);
}

// Copies the bytes, so the caller's block need not outlive the call.
bool ZipWriterGuard::add (std::string_view entryName, std::string_view bytes)
{
    return addOwned (entryName, std::string (bytes));
}

bool ZipWriterGuard::addOwned (std::string_view entryName, std::string bytes)
{
    if (archive == nullptr || ! isUsableName (entryName))
        return false;

    // With a last argument of 0, libzip neither copies nor frees the data. It reads it at
    // zip_close, so the bytes must stay at this address until finish is done.
    const auto& data = entryData.emplace_back (std::move (bytes));
    auto* source = zip_source_buffer (archive, data.data(), data.size(), 0);
    if (source == nullptr)
        return false;

    const std::string name (entryName);
    // On success the archive owns the source; on failure it is still ours to free. Without an
    // overwrite flag, a name that is already present fails here instead of replacing the earlier
    // entry.
    const auto index = zip_file_add (archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0)
    {
        zip_source_free (source);
        return false;
    }
    const auto entry = static_cast<zip_uint64_t> (index);
    return zip_set_file_compression (archive, entry, ZIP_CM_DEFLATE, 6) == 0
           && zip_file_set_dostime (archive, entry, fixedDosTime, fixedDosDate, 0) == 0;
}

std::optional<std::vector<std::byte>> ZipWriterGuard::finish()
{
    if (archive == nullptr)
        return std::nullopt;

    if (zip_close (archive) != 0)
        return std::nullopt; // the destructor discards it
    // A successful zip_close has freed the handle. Clearing it keeps the destructor from
    // discarding it again and makes later add or finish calls fail cleanly.
    archive = nullptr;

    std::vector<std::byte> bytes;
    zip_stat_t stat;
    zip_stat_init (&stat);
    if (zip_source_stat (buffer, &stat) != 0 || zip_source_open (buffer) != 0)
        return std::nullopt;

    bytes.resize (static_cast<std::size_t> (stat.size));
    const auto read = zip_source_read (buffer, bytes.data(), bytes.size());
    zip_source_close (buffer);
    // The sign is tested before the cast, since -1 would turn into a huge unsigned count.
    if (read < 0 || static_cast<zip_uint64_t> (read) != stat.size)
        return std::nullopt;
    return bytes;
}

//==============================================================================
ZipReaderGuard::ZipReaderGuard (const void* data, std::size_t size)
{
    // libzip takes no bytes at all for an empty archive; a ZIP always has its end record.
    if (data == nullptr || size == 0)
        return;
    zip_error_t error;
    zip_error_init (&error);
    // The data is used in place, not copied, so the caller's buffer must outlive this reader.
    auto* source = zip_source_buffer_create (data, size, 0, &error);
    if (source != nullptr)
    {
        archive = zip_open_from_source (source, ZIP_RDONLY, &error);
        if (archive == nullptr)
            zip_source_free (source);
    }
    zip_error_fini (&error);
}

ZipReaderGuard::~ZipReaderGuard()
{
    if (archive != nullptr)
        zip_discard (archive);
}

bool ZipReaderGuard::contains (std::string_view entryName) const
{
    if (archive == nullptr || ! isUsableName (entryName))
        return false;
    const std::string name (entryName);
    return zip_name_locate (archive, name.c_str(), ZIP_FL_NOCASE) >= 0;
}

std::optional<std::string> ZipReaderGuard::extract (std::string_view entryName) const
{
    auto result = extractAtMost (entryName, std::numeric_limits<std::size_t>::max());
    if (result.status != ZipExtraction::Status::extracted)
        return std::nullopt;
    // The bytes are a member of a local, which a return does not move by itself; without std::move
    // they would be copied.
    return std::move (result.bytes);
}

namespace
{
// Gives -1 for an unusable name as well as for an absent one, so callers need only test for a
// negative index.
zip_int64_t entryIndex (zip* archive, std::string_view entryName)
{
    if (archive == nullptr || ! isUsableName (entryName))
        return -1;
    const std::string name (entryName);
    return zip_name_locate (archive, name.c_str(), ZIP_FL_NOCASE);
}

// Shared by both extraction types, which differ in how they hold their bytes. A missing or damaged
// entry returns the status a new result starts with; only a complete read sets extracted.
template <typename Extraction>
Extraction extractEntryAtMost (zip* archive, std::string_view entryName, std::size_t maxBytes)
{
    Extraction result;
    const auto index = entryIndex (archive, entryName);
    if (index < 0)
        return result;
    const auto entry = static_cast<zip_uint64_t> (index);

    zip_stat_t stat;
    zip_stat_init (&stat);
    if (zip_stat_index (archive, entry, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0)
    {
        result.declaredSize = static_cast<std::size_t> (std::min<zip_uint64_t> (stat.size, std::numeric_limits<std::size_t>::max()));
        // Compared in 64 bits, before any narrowing, so an entry declared too large is refused
        // before memory is reserved or anything is inflated.
        if (stat.size > maxBytes)
        {
            result.status = ZipExtraction::Status::tooLarge;
            return result;
        }
        result.bytes.reserve (static_cast<std::size_t> (stat.size));
    }

    auto* file = zip_fopen_index (archive, entry, 0);
    if (file == nullptr)
        return result;

    // Read to the end rather than trusting the declared size; libzip checks the CRC at the end.
    char chunk[65536];
    bool ok = true;
    for (;;)
    {
        const auto n = zip_fread (file, chunk, sizeof chunk);
        if (n < 0)
        {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        // The bytes held never exceed maxBytes, so the subtraction cannot wrap, while adding n to
        // the size could. With a limit of 100000, a first chunk of 65536 leaves 34464, and a
        // second of 40000 is refused.
        if (static_cast<std::size_t> (n) > maxBytes - result.bytes.size())
        {
            zip_fclose (file);
            result.bytes.clear();
            result.status = ZipExtraction::Status::tooLarge;
            return result;
        }
        result.bytes.insert (result.bytes.end(), chunk, chunk + n);
    }
    if (zip_fclose (file) != 0)
        ok = false;
    if (! ok)
    {
        // Partial data is dropped, but declaredSize stays, so the caller can still charge the
        // entry to its budget.
        result.bytes.clear();
        return result;
    }
    result.status = ZipExtraction::Status::extracted;
    return result;
}
} // namespace

ZipExtraction ZipReaderGuard::extractAtMost (std::string_view entryName, std::size_t maxBytes) const
{
    return extractEntryAtMost<ZipExtraction> (archive, entryName, maxBytes);
}

ZipByteExtraction ZipReaderGuard::extractBytesAtMost (std::string_view entryName, std::size_t maxBytes) const
{
    return extractEntryAtMost<ZipByteExtraction> (archive, entryName, maxBytes);
}

// Gives 0 both for an absent entry and for an unknown size, so 0 does not prove that an entry is
// empty or missing.
std::size_t ZipReaderGuard::declaredSize (std::string_view entryName) const
{
    const auto index = entryIndex (archive, entryName);
    zip_stat_t stat;
    zip_stat_init (&stat);
    if (index < 0 || zip_stat_index (archive, static_cast<zip_uint64_t> (index), 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0)
        return 0;
    return static_cast<std::size_t> (std::min<zip_uint64_t> (stat.size, std::numeric_limits<std::size_t>::max()));
}

// No size limit applies here; a caller that needs one must count the bytes it reads. The stream
// draws on this reader's archive, so it has to be used while the reader is alive.
std::unique_ptr<ZipEntryStream> ZipReaderGuard::openEntry (std::string_view entryName) const
{
    if (archive == nullptr || ! isUsableName (entryName))
        return nullptr;
    const std::string name (entryName);
    const auto index = zip_name_locate (archive, name.c_str(), ZIP_FL_NOCASE);
    if (index < 0)
        return nullptr;
    auto* file = zip_fopen_index (archive, static_cast<zip_uint64_t> (index), 0);
    if (file == nullptr)
        return nullptr;
    return std::make_unique<ZipEntryStream> (file);
}

ZipEntryStream::~ZipEntryStream()
{
    if (file != nullptr)
        zip_fclose (file);
}

// Zero means the end of the entry, an empty optional a failure. A checksum error shows only at the
// end, after earlier pieces were handed out, so those count as sound only once zero is reached.
std::optional<std::size_t> ZipEntryStream::read (void* into, std::size_t capacity)
{
    if (file == nullptr)
        return std::nullopt;
    const auto n = zip_fread (file, into, capacity);
    if (n < 0)
        return std::nullopt;
    return static_cast<std::size_t> (n);
}

// Names keep their stored case and repeats, which lets the caller find entries that a lookup
// ignoring case could not tell apart.
std::vector<std::string> ZipReaderGuard::entryNames() const
{
    std::vector<std::string> names;
    if (archive == nullptr)
        return names;
    const auto count = zip_get_num_entries (archive, 0);
    for (zip_int64_t i = 0; i < count; ++i)
        if (const char* name = zip_get_name (archive, static_cast<zip_uint64_t> (i), 0))
            names.emplace_back (name);
    return names;
}

} // namespace vl::core
