#pragma once
// The store of first-party instrument packages: a catalogue rebuilt at every start, package
// objects in the bucket, and installs that verify each package's digest before writing it.

#include "vl/store/StorageBucketBackend.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vl::ai
{

/** One catalogue item. */
struct StorePluginRecord
{
    std::string pluginId;
    std::string slug;
    std::string name;
    std::string publisher;
    std::string format;
    std::string category;
    std::string description;
    std::int32_t priceCents = 0;
    std::string currency;
    std::string license;
    bool published = false;
};

/** One downloadable release of an item. */
struct StoreReleaseRecord
{
    std::string releaseId;
    std::string pluginId;
    std::string version;
    std::string platform;
    std::string assetId;
    std::string objectKey;
    std::string sha256;
    std::string minHostVersion;
    std::string releaseNotes;
    bool published = false;
};

/** What an install did: the written file and the digest it was verified against. */
struct PluginInstallResult
{
    bool ok = false;
    std::string error;
    std::filesystem::path installedPath;
    std::string sha256;
};

/** The plugin catalogue and its install operation. */
class PluginStoreClient
{
public:
    /** Publishes the three built-in packages, storing each package object not yet in backend. */
    static void seedFirstPartyCatalog (PluginStoreClient& client, IStorageBucketBackend& backend);

    /** Records the package's digest in the release, stores the package unless an object is
        already under its key, and upserts item and release. */
    void publishRelease (StorePluginRecord item, StoreReleaseRecord release, std::string packageBytes,
                         IStorageBucketBackend& backend);
    void upsertPlugin (StorePluginRecord item, StoreReleaseRecord release);

    /** Published items of the category (all categories when empty), in catalogue order. */
    std::vector<StorePluginRecord> listPublished (const std::string& category) const;
    std::optional<StoreReleaseRecord> findRelease (const std::string& pluginId, const std::string& platform) const;

    /** Fetches and verifies the package, then writes root/slug/version/slug.vst3pkg. */
    PluginInstallResult installPlugin (const StorePluginRecord& item, const std::string& platform,
                                       const std::filesystem::path& root, const IStorageBucketBackend& backend) const;

private:
    std::vector<StorePluginRecord> plugins;
    std::vector<StoreReleaseRecord> releases;
};

} // namespace vl::ai
