/*
 * Exercises the plug-in store from seeding its catalogue to installing a package on disk. The
 * fixture seeds three packages into a bucket in a temporary folder; a test then takes a record
 * from the catalogue, and installPlugin finds its release, fetches the object, checks its SHA-256
 * and writes it below an install root. Several tests spoil one of those steps, by changing the
 * stored object, the catalogue names, the disk space or the folders, and check both the message
 * and that nothing is left where it should not be. Digests are also compared with the sha256sum
 * tool.
 */
#include "vl/store/PluginStoreClient.h"

#include "FileSizeLimit.h"
#include "vl/store/LocalBucketStorageBackend.h"
#include "vl/store/Sha256.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using vl::ai::PluginStoreClient;

namespace
{
std::string fileText (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A missing folder passes too, since a failed install may never create its root or may remove it
// again.
bool isEmptyOrMissing (const fs::path& folder)
{
    return ! fs::exists (folder) || fs::is_empty (folder);
}

// The bucket and client are members and therefore ready when the constructor body seeds them. Each
// test starts with its own folder and a freshly filled catalogue.
struct PluginStoreFixture : ::testing::Test
{
    vl::test::TempFolder settings;
    fs::path bucketFolder = settings / "cloud_bucket/velmora";
    fs::path installRoot = settings / "installed_store_plugins";
    vl::ai::LocalBucketStorageBackend bucket { settings / "cloud_bucket", "velmora" };
    PluginStoreClient client;

    PluginStoreFixture() { PluginStoreClient::seedFirstPartyCatalog (client, bucket); }

    // Searches the unfiltered list. For an unknown id it marks the test as failed and returns an
    // empty record, because ASSERT macros cannot be used in a function that returns a value.
    vl::ai::StorePluginRecord plugin (const std::string& id) const
    {
        for (const auto& p : client.listPublished (""))
            if (p.pluginId == id)
                return p;
        ADD_FAILURE() << "no plugin " << id;
        return {};
    }
};

// In the same order as the plug-in ids in the loops below; the digest test pairs the two by
// position.
const char* const packageKeys[] = { "plugins/brionel/1.0.0/brionel-win-x64.vst3pkg",
                                    "plugins/castemar/1.0.0/castemar-win-x64.vst3pkg",
                                    "plugins/orvalis/1.2.0/orvalis-win-x64.vst3pkg" };
} // namespace

TEST_F (PluginStoreFixture, SeedingStoresTheThreePackagesWhoseDigestsSha256sumConfirms)
{
    EXPECT_EQ (fileText (bucketFolder / packageKeys[0]), "VELMORA_FIRST_PARTY_PACKAGE::Brionel Concert Grand::v1.0.0");
    EXPECT_EQ (fileText (bucketFolder / packageKeys[1]),
               "VELMORA_FIRST_PARTY_PACKAGE::Castemar Chamber Ensemble::v1.0.0");
    EXPECT_EQ (fileText (bucketFolder / packageKeys[2]), "VELMORA_FIRST_PARTY_PACKAGE::Orvalis Pro Studio::v1.2.0");

    const auto sums = settings / "sums.txt";
    // Changing into the bucket folder makes the tool print the object keys as names. The output
    // file lies outside the bucket, so it does not become an object there.
    ASSERT_EQ (vl::test::runCommand ("cd '" + bucketFolder.string() + "' && sha256sum " + packageKeys[0] + " "
                                     + packageKeys[1] + " " + packageKeys[2] + " > '" + sums.string() + "'"),
               0);
    std::istringstream lines (fileText (sums));
    for (const auto* id : { "plugin-brionel-free", "plugin-castemar-free", "plugin-orvalis-pro" })
    {
        std::string digest, name;
        // Each output line is a digest, spaces and a name, so two reads split on blanks take one
        // line. This works because the keys contain no spaces.
        lines >> digest >> name;
        const auto release = client.findRelease (id, "win-x64");
        ASSERT_TRUE (release);
        EXPECT_EQ (release->sha256, digest) << id;
        EXPECT_EQ (bucketFolder / release->objectKey, bucketFolder / name);
    }
}

TEST_F (PluginStoreFixture, ASecondStartWritesNothingAndKeepsTheDigests)
{
    // An object changed on disk is left alone; its digest still comes from the built-in text.
    std::ofstream (bucketFolder / packageKeys[0], std::ios::app) << "!";
    // Taken after the fixture's seeding and before the second one, so a rewrite of this object
    // would normally give it a later time.
    const auto before = fs::last_write_time (bucketFolder / packageKeys[1]);

    // A client with an empty catalogue meets a bucket that is already filled, as after a restart
    // of the program.
    PluginStoreClient second;
    PluginStoreClient::seedFirstPartyCatalog (second, bucket);
    // The added "!" would be gone if seeding had written the object again.
    EXPECT_EQ (fileText (bucketFolder / packageKeys[0]), "VELMORA_FIRST_PARTY_PACKAGE::Brionel Concert Grand::v1.0.0!");
    EXPECT_EQ (fs::last_write_time (bucketFolder / packageKeys[1]), before);
    ASSERT_EQ (second.listPublished ("").size(), 3u);
    // The digest of the first package must match although its file has changed, so it cannot have
    // been computed from the stored bytes.
    for (const auto* id : { "plugin-brionel-free", "plugin-castemar-free", "plugin-orvalis-pro" })
        EXPECT_EQ (second.findRelease (id, "win-x64")->sha256, client.findRelease (id, "win-x64")->sha256);
}

TEST_F (PluginStoreFixture, ListsAndFindsByExactCategoryAndPlatform)
{
    // Keeps the order of the list, so the comparisons below check the order as well as the
    // content.
    const auto names = [] (const std::vector<vl::ai::StorePluginRecord>& list) {
        std::vector<std::string> out;
        for (const auto& p : list)
            out.push_back (p.name);
        return out;
    };
    EXPECT_EQ (names (client.listPublished ("")),
               (std::vector<std::string> { "Brionel Concert Grand", "Castemar Chamber Ensemble", "Orvalis Pro Studio" }));
    EXPECT_EQ (names (client.listPublished ("Orchestral")),
               (std::vector<std::string> { "Castemar Chamber Ensemble", "Orvalis Pro Studio" }));
    // The category is matched with regard to case, and so is the platform further down. An empty
    // category, as above, means no filter.
    EXPECT_TRUE (client.listPublished ("orchestral").empty());

    const auto orvalis = plugin ("plugin-orvalis-pro");
    // The price is a whole number of cents, so this is 79.00.
    EXPECT_EQ (orvalis.priceCents, 7900);
    EXPECT_EQ (orvalis.license, "Paid");
    EXPECT_EQ (orvalis.publisher, "Quillfen");
    ASSERT_TRUE (client.findRelease ("plugin-orvalis-pro", "win-x64"));
    EXPECT_EQ (client.findRelease ("plugin-orvalis-pro", "win-x64")->version, "1.2.0");
    EXPECT_FALSE (client.findRelease ("plugin-orvalis-pro", "Win-x64"));

    // The plug-in is published but has no release for this platform, so the install ends with an
    // error that names the platform.
    const auto result = client.installPlugin (orvalis, "linux-x64", installRoot, bucket);
    EXPECT_FALSE (result.ok);
    EXPECT_EQ (result.error, "No release available for platform: linux-x64");
}

TEST_F (PluginStoreFixture, InstallsTheVerifiedPackageUnderSlugAndVersion)
{
    const auto brionel = plugin ("plugin-brionel-free");
    const auto text = std::string ("VELMORA_FIRST_PARTY_PACKAGE::Brionel Concert Grand::v1.0.0");
    // The second pass installs over the files of the first, which must succeed with the same path
    // and content.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        const auto result = client.installPlugin (brionel, "win-x64", installRoot, bucket);
        ASSERT_TRUE (result.ok) << result.error;
        EXPECT_EQ (result.installedPath, installRoot / "brionel-concert-grand/1.0.0/brionel-concert-grand.vst3pkg");
        EXPECT_EQ (fileText (result.installedPath), text);
        EXPECT_EQ (result.sha256, vl::ai::sha256Hex (reinterpret_cast<const std::uint8_t*> (text.data()), text.size()));
    }
    // The iterator counts folders too: the slug folder, the version folder and the package make 3.
    // A temporary file left by either pass would raise the number.
    EXPECT_EQ (std::distance (fs::recursive_directory_iterator (installRoot), fs::recursive_directory_iterator()), 3);
}

TEST_F (PluginStoreFixture, ADamagedMissingOrUnknownPackageInstallsNothing)
{
    const auto brionel = plugin ("plugin-brionel-free");
    // One added byte is enough to make the digest differ from the one in the catalogue, which was
    // fixed at seeding.
    std::ofstream (bucketFolder / packageKeys[0], std::ios::app) << "x";
    auto result = client.installPlugin (brionel, "win-x64", installRoot, bucket);
    EXPECT_FALSE (result.ok);
    EXPECT_EQ (result.error, "Package SHA-256 verification failed for brionel-concert-grand");
    EXPECT_TRUE (isEmptyOrMissing (installRoot));

    fs::remove (bucketFolder / packageKeys[0]);
    result = client.installPlugin (brionel, "win-x64", installRoot, bucket);
    // The bucket's own message reaches the caller unchanged.
    EXPECT_EQ (result.error, std::string ("Cloud object not found: ") + packageKeys[0]);
    EXPECT_TRUE (isEmptyOrMissing (installRoot));

    // The copy keeps a valid slug and name, so the refusal shows that the id is looked up in the
    // catalogue and the passed record is not taken at its word.
    auto stranger = brionel;
    stranger.pluginId = "plugin-unknown";
    result = client.installPlugin (stranger, "win-x64", installRoot, bucket);
    EXPECT_EQ (result.error, "Plugin not found in published catalog: plugin-unknown");
    EXPECT_TRUE (result.installedPath.empty());
}

TEST_F (PluginStoreFixture, CatalogueNamesCannotLeadTheInstallOutsideItsRoot)
{
    struct Case
    {
        std::string slug, version;
    };
    // Each pair has one bad part: a dot name, a separator, an empty text, an absolute path or a
    // zero byte. The absolute version matters because joining it to a std::filesystem path
    // discards everything before it. The length 4 keeps the zero byte and the "x" after it in the
    // string.
    const Case cases[] = { { "../outside", "1.0.0" }, { "..", "1.0.0" },         { "a/b", "1.0.0" },
                           { "", "1.0.0" },           { ".", "1.0.0" },          { "ok", "/tmp/abs" },
                           { "ok", ".." },            { "ok", "1.0/../../x" },   { "ok", "" },
                           { "ok", "1\\0" },          { std::string ("ok\0x", 4), "1.0.0" } };
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("slug \"" + c.slug + "\", version \"" + c.version + "\"");
        vl::ai::StorePluginRecord item;
        // A new id and object key for each case, so no case finds the release or package of an
        // earlier one.
        item.pluginId = "plugin-case-" + std::to_string (++n);
        item.slug = c.slug;
        item.published = true;
        vl::ai::StoreReleaseRecord release;
        release.pluginId = item.pluginId;
        release.version = c.version;
        release.platform = "win-x64";
        release.objectKey = "plugins/case/" + std::to_string (n) + ".vst3pkg";
        release.published = true;
        // The package is published with a matching digest, so the install gets as far as the path
        // check and fails there.
        client.publishRelease (item, release, "package", bucket);

        // The root is one level further down than installRoot, so "../outside" would land inside
        // installRoot, where the check after the loop finds it.
        const auto result = client.installPlugin (item, "win-x64", installRoot / "root", bucket);
        EXPECT_FALSE (result.ok);
        EXPECT_EQ (result.error, "Unsafe install path in catalog for " + item.pluginId);
    }
    EXPECT_TRUE (isEmptyOrMissing (installRoot));
    EXPECT_FALSE (fs::exists ("/tmp/abs"));
}

TEST_F (PluginStoreFixture, AFailedInstallWriteIsReportedAndLeavesNoFolders)
{
    const auto brionel = plugin ("plugin-brionel-free");
    // Every folder the install makes goes again, the install root and its missing parents too.
    for (const auto& root : { installRoot, settings / "new/deeper/installed_store_plugins" })
    {
        SCOPED_TRACE (root.string());
        const auto file = root / "brionel-concert-grand/1.0.0/brionel-concert-grand.vst3pkg";
        // The package text is longer than 8 bytes, so writing it fails. The bucket was filled by
        // the fixture before the limit applied, and reading from it is not affected.
        vl::test::FileSizeLimit full (8);
        const auto result = client.installPlugin (brionel, "win-x64", root, bucket);
        EXPECT_FALSE (result.ok);
        // Compares the beginning of the message, so more detail may follow the path.
        EXPECT_EQ (result.error.rfind ("Failed to write installed plugin package to disk: " + file.string(), 0), 0u)
            << result.error;
    }
    EXPECT_FALSE (fs::exists (installRoot));
    EXPECT_FALSE (fs::exists (settings / "new"));

    // Folders that were there before stay.
    fs::create_directories (installRoot / "brionel-concert-grand");
    {
        vl::test::FileSizeLimit full (8);
        EXPECT_FALSE (client.installPlugin (brionel, "win-x64", installRoot, bucket).ok);
    }
    EXPECT_TRUE (fs::is_directory (installRoot / "brionel-concert-grand"));
    // The version folder was made by the failed install and goes again, while the slug folder
    // above it existed before and stays.
    EXPECT_TRUE (fs::is_empty (installRoot / "brionel-concert-grand"));
}

TEST_F (PluginStoreFixture, AnInstallRefusesAPlantedSymbolicLinkBelowItsRoot)
{
    const auto brionel = plugin ("plugin-brionel-free");
    const auto outside = settings / "outside";
    const auto slugFolder = installRoot / "brionel-concert-grand";
    const auto versionFolder = slugFolder / "1.0.0";
    const auto file = versionFolder / "brionel-concert-grand.vst3pkg";
    struct Case
    {
        const char* name;
        fs::path link;
        fs::path target;
    };
    // The links stand at each level below the root and lead to a folder, a file, a device or
    // nothing. The dangling ones matter because a test that follows links, such as fs::exists,
    // reports them as missing.
    const Case cases[] = {
        { "slug folder", slugFolder, outside },
        { "version folder", versionFolder, outside },
        { "package file", file, outside / "victim.vst3pkg" },
        { "device", file, "/dev/full" },
        { "dangling slug folder", slugFolder, outside / "planted" },
        { "dangling package file", file, outside / "planted.vst3pkg" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // remove_all deletes a link without following it, so clearing the last case does not touch
        // its target. Both folders are rebuilt for each case.
        fs::remove_all (installRoot);
        fs::remove_all (outside);
        fs::create_directories (outside);
        std::ofstream (outside / "victim.vst3pkg", std::ios::binary) << "outside bytes";
        // Real folders are made down to the place of the link, so the link is the one obstacle in
        // the path.
        fs::create_directories (c.link.parent_path());
        fs::create_symlink (c.target, c.link);

        const auto result = client.installPlugin (brionel, "win-x64", installRoot, bucket);
        EXPECT_FALSE (result.ok);
        EXPECT_EQ (result.error,
                   "Symbolic link in the install folder: " + c.link.string() + " (remove it and install again)");
        EXPECT_TRUE (fs::is_symlink (c.link));
        // Unchanged content shows that the package was not written through the link.
        EXPECT_EQ (fileText (outside / "victim.vst3pkg"), "outside bytes");
        std::size_t outsideEntries = 0;
        for ([[maybe_unused]] const auto& entry : fs::recursive_directory_iterator (outside))
            ++outsideEntries;
        // The victim file is the one entry allowed here; a version folder or a "planted" file made
        // through a link would raise the count. Folders count too, unlike in a count of files
        // alone.
        EXPECT_EQ (outsideEntries, 1u);
    }
    // The device case must not have replaced or removed the device behind the link.
    EXPECT_TRUE (fs::is_character_file ("/dev/full"));
}
