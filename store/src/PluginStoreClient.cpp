/*
 * Keeps plugin items and their releases in two in-memory lists and installs packages from a
 * storage backend. Seeding passes each built-in package through publishRelease, which computes the
 * digest, stores the object if its key is free and hands both records to upsertPlugin.
 * installPlugin later finds the item and its release in those lists, fetches the object and
 * compares it with the recorded digest before any folder is made. The items must therefore be
 * published in this client before an install can succeed.
 */
#include "vl/store/PluginStoreClient.h"

#include "vl/io/AtomicFile.h"
#include "vl/store/SafePaths.h"
#include "vl/store/Sha256.h"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace vl::ai
{
namespace
{
// One row of the built-in table. The fields are plain pointers to string literals so that the
// table can be constexpr; seeding copies them into the string members of the records.
struct FirstPartyPackage
{
    const char* pluginId;
    const char* slug;
    const char* name;
    const char* format;
    const char* category;
    const char* description;
    std::int32_t priceCents;
    const char* license;
    const char* releaseId;
    const char* version;
    const char* assetId;
    const char* objectKey;
    const char* releaseNotes;
};

// Prices are in cents and seeding sets the currency to USD, so 7900 stands for 79.00 dollars and 0
// for a free item.
constexpr FirstPartyPackage firstPartyPackages[] {
    { "plugin-brionel-free", "brionel-concert-grand", "Brionel Concert Grand", "VST3", "Instruments",
      "Sampled warm concert grand piano instrument pack.", 0, "Free", "pv-brionel-100", "1.0.0", "asset-brionel-100",
      "plugins/brionel/1.0.0/brionel-win-x64.vst3pkg", "Initial concert grand release" },
    { "plugin-castemar-free", "castemar-chamber", "Castemar Chamber Ensemble", "SoundPack", "Orchestral",
      "Expressive quartet and chamber string articulations.", 0, "Free", "pv-castemar-100", "1.0.0",
      "asset-castemar-100", "plugins/castemar/1.0.0/castemar-win-x64.vst3pkg", "Chamber strings pack" },
    { "plugin-orvalis-pro", "orvalis-pro-studio", "Orvalis Pro Studio", "VST3", "Orchestral",
      "Solo and symphonic brass suite with multi-dynamic legato.", 7900, "Paid", "pv-orvalis-120", "1.2.0",
      "asset-orvalis-120", "plugins/orvalis/1.2.0/orvalis-win-x64.vst3pkg", "Added muted trumpet presets" },
};

/** Makes every missing folder on the way to folder, outermost first, and returns the ones it made
    (the install root and its parents among them when they were missing). Stops at the first that
    cannot be made; the write that follows reports it. */
std::vector<fs::path> createFolders (const fs::path& folder)
{
    // Collected innermost first: for root/slug/1.0.0 with only root present, this holds
    // root/slug/1.0.0 and then root/slug. The creating loop runs through it backwards, since
    // create_directory needs the parent to exist.
    std::vector<fs::path> missing;
    for (auto p = folder; ! p.empty(); p = p.parent_path())
    {
        std::error_code ec;
        // symlink_status does not follow links, so a dangling link counts as present and ends the
        // walk. The second test stops at the file system's root, whose parent path is itself; a
        // relative path ends when it becomes empty.
        if (fs::exists (fs::symlink_status (p, ec)) || p == p.parent_path())
            break;
        missing.push_back (p);
    }
    std::vector<fs::path> created;
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    {
        std::error_code ec;
        // create_directory also returns false, without an error, when the folder already exists. A
        // folder that another process made in the meantime is thus not listed as created here, and
        // a failed install will not try to remove it.
        if (! fs::create_directory (*it, ec) || ec)
            break;
        created.push_back (*it);
    }
    return created;
}

/** Removes the folders an install created when it then failed, innermost first; only empty ones go. */
void removeCreatedFolders (const std::vector<fs::path>& created)
{
    // A parent can go only after its child has, hence the reverse order. fs::remove refuses a
    // folder with entries, so files someone else put there stay, and the errors are ignored
    // because the install has already failed.
    for (auto it = created.rbegin(); it != created.rend(); ++it)
    {
        std::error_code ignored;
        fs::remove (*it, ignored);
    }
}
} // namespace

void PluginStoreClient::seedFirstPartyCatalog (PluginStoreClient& client, IStorageBucketBackend& backend)
{
    for (const auto& package : firstPartyPackages)
    {
        StorePluginRecord item;
        item.pluginId = package.pluginId;
        item.slug = package.slug;
        item.name = package.name;
        item.publisher = "Quillfen";
        item.format = package.format;
        item.category = package.category;
        item.description = package.description;
        item.priceCents = package.priceCents;
        item.currency = "USD";
        item.license = package.license;
        item.published = true;

        // sha256 is left empty here; publishRelease fills it from the package bytes.
        StoreReleaseRecord release;
        release.releaseId = package.releaseId;
        release.pluginId = package.pluginId;
        release.version = package.version;
        release.platform = "win-x64";
        release.assetId = package.assetId;
        release.objectKey = package.objectKey;
        release.minHostVersion = "0.1.0";
        release.releaseNotes = package.releaseNotes;
        release.published = true;

        // The package content is this short text, for example
        // "VELMORA_FIRST_PARTY_PACKAGE::Brionel Concert Grand::v1.0.0". It is the same at every
        // start, so the digest computed again matches an object stored from the same text by an
        // earlier run.
        auto text = std::string ("VELMORA_FIRST_PARTY_PACKAGE::") + package.name + "::v" + package.version;
        client.publishRelease (std::move (item), std::move (release), std::move (text), backend);
    }
}

void PluginStoreClient::publishRelease (StorePluginRecord item, StoreReleaseRecord release, std::string packageBytes,
                                        IStorageBucketBackend& backend)
{
    const std::vector<std::uint8_t> bytes (packageBytes.begin(), packageBytes.end());
    release.sha256 = sha256Hex (bytes);
    // A failed store stays silent here: the install then reports the missing object.
    if (! backend.objectExists (release.objectKey))
    {
        std::string ignored;
        backend.putObject (release.objectKey, bytes, ignored);
    }
    upsertPlugin (std::move (item), std::move (release));
}

void PluginStoreClient::upsertPlugin (StorePluginRecord item, StoreReleaseRecord release)
{
    // A known pluginId is replaced in place, so the item keeps its position in the catalogue order
    // that listPublished returns.
    const auto existing = std::find_if (plugins.begin(), plugins.end(),
                                        [&] (const StorePluginRecord& p) { return p.pluginId == item.pluginId; });
    if (existing != plugins.end())
        *existing = std::move (item);
    else
        plugins.push_back (std::move (item));
    releases.push_back (std::move (release));
}

std::vector<StorePluginRecord> PluginStoreClient::listPublished (const std::string& category) const
{
    std::vector<StorePluginRecord> out;
    for (const auto& plugin : plugins)
        if (plugin.published && (category.empty() || plugin.category == category))
            out.push_back (plugin);
    return out;
}

std::optional<StoreReleaseRecord> PluginStoreClient::findRelease (const std::string& pluginId,
                                                                  const std::string& platform) const
{
    for (const auto& release : releases)
        if (release.published && release.pluginId == pluginId && release.platform == platform)
            return release;
    return std::nullopt;
}

PluginInstallResult PluginStoreClient::installPlugin (const StorePluginRecord& item, const std::string& platform,
                                                      const fs::path& root, const IStorageBucketBackend& backend) const
{
    PluginInstallResult result;
    // Only the pluginId of the caller's item is used. Slug and published state come from the
    // catalogue's own record, so an outdated or altered copy cannot change where the package is
    // written.
    const auto plugin = std::find_if (plugins.begin(), plugins.end(), [&] (const StorePluginRecord& p) {
        return p.published && p.pluginId == item.pluginId;
    });
    if (plugin == plugins.end())
    {
        result.error = "Plugin not found in published catalog: " + item.pluginId;
        return result;
    }

    const auto release = findRelease (item.pluginId, platform);
    if (! release)
    {
        result.error = "No release available for platform: " + platform;
        return result;
    }

    // Slug and version become folder and file names: they must not lead outside the install root.
    const auto& slug = plugin->slug;
    // For the slug castemar-chamber and version 1.0.0 the file is
    // root/castemar-chamber/1.0.0/castemar-chamber.vst3pkg. Nothing is created yet; the paths are
    // only built so that the next test can judge them.
    const auto folder = root / slug / release->version;
    const auto file = folder / (slug + ".vst3pkg");
    // The component tests reject a slug such as "a/b", which would still lie below root but add a
    // folder level; the last test checks the joined path as a whole.
    if (! isSafePathComponent (slug) || ! isSafePathComponent (release->version) || ! liesBelowFolder (file, root))
    {
        result.error = "Unsafe install path in catalog for " + plugin->pluginId;
        return result;
    }

    std::vector<std::uint8_t> bytes;
    // The backend writes its reason straight into result.error, and ok is still false.
    if (! backend.getObject (release->objectKey, bytes, result.error))
        return result;

    // Verified before anything touches the install folder: a bad package leaves no trace there.
    const auto digest = sha256Hex (bytes);
    if (digest != release->sha256)
    {
        result.error = "Package SHA-256 verification failed for " + slug;
        return result;
    }

    // A link planted below the root would carry the write outside it.
    if (const auto link = firstSymbolicLinkBelow (root, file); ! link.empty())
    {
        result.error = "Symbolic link in the install folder: " + link.string() + " (remove it and install again)";
        return result;
    }

    // Holds just the folders made by this call, so cleaning up after a failed write leaves those
    // of earlier installs alone.
    const auto created = createFolders (folder);
    std::string detail;
    auto failure = io::AtomicWriteFailure::none;
    if (! io::writeFileAtomically (file, bytes, &detail, &failure))
    {
        removeCreatedFolders (created);
        result.error = "Failed to write installed plugin package to disk: " + file.string();
        // The detail is added only when writing failed; a file that could not be created is
        // reported by its path alone.
        if (failure == io::AtomicWriteFailure::cannotWrite)
            result.error += " (" + detail + ")";
        return result;
    }

    // Set only after the write succeeded; each earlier return leaves ok at its default of false.
    result.ok = true;
    result.installedPath = file;
    result.sha256 = digest;
    return result;
}

} // namespace vl::ai
