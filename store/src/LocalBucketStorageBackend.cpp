#include "vl/store/LocalBucketStorageBackend.h"

#include "vl/io/AtomicFile.h"
#include "vl/store/ObjectKey.h"
#include "vl/store/SafePaths.h"

#include <fstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace vl::ai
{
namespace
{
/** A link planted in the bucket folder could lead a read, write or delete anywhere on the disk. */
void refuseSymbolicLinks (const fs::path& root, const fs::path& path)
{
    const auto link = firstSymbolicLinkBelow (root, path);
    if (! link.empty())
        throw std::runtime_error ("Symbolic link in the bucket folder: " + link.string() + " (remove it and try again)");
}
} // namespace

LocalBucketStorageBackend::LocalBucketStorageBackend (fs::path rootFolder, std::string name)
    : root (std::move (rootFolder)), bucketName (std::move (name))
{
}

fs::path LocalBucketStorageBackend::resolveObjectPath (const std::string& key) const
{
    if (! isValidObjectKey (key))
        throw std::runtime_error (invalidObjectKeyMessage (key));

    const auto base = bucketName.empty() ? root : root / bucketName;
    // Defence in depth behind the key rule.
    auto path = base / fs::path (key);
    if (! liesBelowFolder (path, base))
        throw std::runtime_error (invalidObjectKeyMessage (key));
    refuseSymbolicLinks (root, path);
    return path;
}

bool LocalBucketStorageBackend::putObject (const std::string& key, const std::vector<std::uint8_t>& bytes,
                                           std::string& error)
{
    try
    {
        const auto path = resolveObjectPath (key);
        std::error_code ec;
        fs::create_directories (path.parent_path(), ec);
        if (ec)
            throw fs::filesystem_error ("create_directories", path.parent_path(), ec);

        std::string detail;
        auto failure = io::AtomicWriteFailure::none;
        if (io::writeFileAtomically (path, bytes, &detail, &failure))
            return true;
        error = failure == io::AtomicWriteFailure::cannotCreate
                    ? "Failed to open bucket object for writing: " + path.string()
                    : "Failed to write bucket object: " + path.string() + " (" + detail + ")";
        return false;
    }
    catch (const std::exception& e)
    {
        error = e.what();
        return false;
    }
}

bool LocalBucketStorageBackend::getObject (const std::string& key, std::vector<std::uint8_t>& bytes,
                                           std::string& error) const
{
    try
    {
        const auto path = resolveObjectPath (key);
        std::error_code ec;
        const auto status = fs::status (path, ec);
        if (status.type() == fs::file_type::not_found)
        {
            error = "Cloud object not found: " + key;
            return false;
        }
        if (ec)
            throw fs::filesystem_error ("exists", path, ec);

        // Only a regular file is an object, and the type is checked before opening: a folder opens
        // as a stream on some systems, and opening a pipe without a writer never returns.
        if (status.type() != fs::file_type::regular)
        {
            error = "Failed to open cloud object: " + key;
            return false;
        }
        std::ifstream in (path, std::ios::binary | std::ios::ate);
        if (! in)
        {
            error = "Failed to open cloud object: " + key;
            return false;
        }

        // A short read must not pass for the object with a zeroed tail.
        const auto end = static_cast<std::streamoff> (in.tellg());
        std::vector<std::uint8_t> read (end > 0 ? static_cast<std::size_t> (end) : 0u);
        in.seekg (0);
        if (! read.empty())
            in.read (reinterpret_cast<char*> (read.data()), static_cast<std::streamsize> (read.size()));
        if (end < 0 || ! in || static_cast<std::size_t> (in.gcount()) != read.size())
        {
            error = "Failed to read cloud object: " + key;
            return false;
        }
        bytes = std::move (read);
        return true;
    }
    catch (const std::exception& e)
    {
        error = e.what();
        return false;
    }
}

bool LocalBucketStorageBackend::objectExists (const std::string& key) const
{
    try
    {
        std::error_code ec;
        return fs::exists (fs::status (resolveObjectPath (key), ec));
    }
    catch (const std::exception&)
    {
        return false;
    }
}

bool LocalBucketStorageBackend::deleteObject (const std::string& key)
{
    try
    {
        const auto path = resolveObjectPath (key);
        std::error_code ec;
        // Objects are files; a folder below the bucket is never removed as if it were one.
        if (fs::is_directory (fs::symlink_status (path, ec)))
            return false;
        return fs::remove (path, ec) && ! ec;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

} // namespace vl::ai
