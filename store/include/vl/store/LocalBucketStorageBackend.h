#pragma once
// The bucket kept as a folder of the local file system: object K is the file root/bucketName/K.

#include "vl/store/StorageBucketBackend.h"

#include <filesystem>
#include <string>

namespace vl::ai
{

/** A bucket whose objects are files below root/bucketName (below root when bucketName is empty).
    Folders appear only when the first object is stored. */
class LocalBucketStorageBackend final : public IStorageBucketBackend
{
public:
    LocalBucketStorageBackend (std::filesystem::path root, std::string bucketName);

    bool putObject (const std::string& key, const std::vector<std::uint8_t>& bytes, std::string& error) override;
    bool getObject (const std::string& key, std::vector<std::uint8_t>& bytes, std::string& error) const override;
    bool objectExists (const std::string& key) const override;
    bool deleteObject (const std::string& key) override;

    /** The file of key; throws std::runtime_error "Invalid cloud object key: " + key for a bad key,
        and "Symbolic link in the bucket folder: " + the link when any entry below root on the way
        to the file (the bucket folder, a folder, the file itself) is a symbolic link. */
    std::filesystem::path resolveObjectPath (const std::string& key) const;

private:
    std::filesystem::path root;
    std::string bucketName;
};

} // namespace vl::ai
