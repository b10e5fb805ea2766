/*
 * Checks a storage backend that keeps cloud objects as plain files below a root folder and an
 * optional bucket folder. Results are compared with the files on disk as well as with what the
 * backend returns, so a fault shared by its put and get would show. Much of the work is on
 * failures: bad keys, links, devices, pipes, short reads and a full disk must give an exact
 * message or a known beginning of one, and must leave earlier objects and the caller's bytes as
 * they were. The cases rely on Linux paths such as /dev/full and sysfs.
 */
#include "vl/store/LocalBucketStorageBackend.h"

#include "FileSizeLimit.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using vl::ai::LocalBucketStorageBackend;

namespace
{
std::vector<std::uint8_t> bytesOf (const std::string& text) { return { text.begin(), text.end() }; }

// Reads past the backend, straight from disk. A missing file reads as empty text.
std::string fileText (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A missing folder counts as 0, since the iterator reports it through ec. Folders are not counted,
// so empty ones left behind do not change the result.
std::size_t filesBelow (const fs::path& folder)
{
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = fs::recursive_directory_iterator (folder, ec); ! ec && it != fs::recursive_directory_iterator(); ++it)
        n += it->is_directory() ? 0 : 1;
    return n;
}

// The order of the members matters: root is built from folder, and bucket from root. GoogleTest
// makes a new fixture for each test, so no objects carry over.
struct BucketFixture : ::testing::Test
{
    vl::test::TempFolder folder;
    fs::path root = folder / "cloud_bucket";
    LocalBucketStorageBackend bucket { root, "velmora" };
    std::string error;
};
} // namespace

TEST_F (BucketFixture, RefusesEveryKeyThatCouldLeaveTheBucketOrAliasAnotherKey)
{
    // Some of these would reach outside the folder; the others would make two keys share one file.
    struct Case
    {
        // The key is a std::string because one case holds a zero byte in its middle; shown is how
        // the message spells that key.
        std::string key, shown;
    };
    std::vector<Case> cases;
    for (const char* key : { "", "../x", "a/../b", "a..b", "C:/x", "x:y", "/x", "\\x", "a\\b", "..", ".", "./a", "a/./b",
                             "a//b", "a/", "Etude/", "a/.", "/etc/passwd" })
        cases.push_back ({ key, key });
    // Control characters are spelled out in the message.
    cases.push_back ({ std::string ("a\0b", 3), "a\\x00b" });
    cases.push_back ({ "a\tb", "a\\x09b" });
    cases.push_back ({ "a\nb", "a\\x0ab" });
    cases.push_back ({ "a\x7f", "a\\x7f" });

    // The bucket folder exists beforehand, so a refusal cannot be put down to a missing folder,
    // and a key such as "../x" would have a real place to land.
    fs::create_directories (root / "velmora");
    for (const auto& [key, shown] : cases)
    {
        SCOPED_TRACE ("key \"" + shown + "\"");
        const auto message = "Invalid cloud object key: " + shown;
        // Marker content: a failed get that cleared or filled the vector would show in the
        // comparison below.
        std::vector<std::uint8_t> bytes = bytesOf ("kept");
        error.clear();
        EXPECT_FALSE (bucket.putObject (key, bytesOf ("x"), error));
        EXPECT_EQ (error, message);
        error.clear();
        EXPECT_FALSE (bucket.getObject (key, bytes, error));
        EXPECT_EQ (error, message);
        EXPECT_EQ (bytes, bytesOf ("kept"));
        EXPECT_FALSE (bucket.objectExists (key));
        EXPECT_FALSE (bucket.deleteObject (key));
        // This call reports a bad key by throwing, where the four above return false.
        EXPECT_THROW (bucket.resolveObjectPath (key), std::runtime_error);
    }
    // Counts from the temporary folder rather than from root, so a file that escaped the bucket is
    // found too.
    EXPECT_EQ (filesBelow (folder.path()), 0u);
}

TEST_F (BucketFixture, StoresEachKeyInItsOwnFileBelowTheBucketFolder)
{
    // Dots are fine inside a name or at its start, as are spaces and UTF-8 bytes. "a/b/c.bin" and
    // "a/b/c.bin.2" differ by a suffix alone and must still be two files.
    const std::string keys[] = { "a/b/c.bin", "Etude", "a.b/.hidden", "with space/\xc3\xa9tude.vlsc", "a/b/c.bin.2" };
    // Everything is stored before anything is read back, so a key that overwrote another one's
    // file would be noticed.
    for (const auto& key : keys)
        ASSERT_TRUE (bucket.putObject (key, bytesOf ("content of " + key), error)) << key << ": " << error;

    for (const auto& key : keys)
    {
        EXPECT_EQ (fileText (root / "velmora" / key), "content of " + key);
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE (bucket.getObject (key, bytes, error)) << error;
        EXPECT_EQ (bytes, bytesOf ("content of " + key));
        EXPECT_TRUE (bucket.objectExists (key));
    }
    // An equal count also shows that no temporary files stay behind.
    EXPECT_EQ (filesBelow (root), std::size(keys));
    EXPECT_TRUE (error.empty());
}

TEST (LocalBucketStorageBackend, WithoutABucketNameStoresDirectlyBelowTheRoot)
{
    vl::test::TempFolder folder;
    LocalBucketStorageBackend bucket (folder.path(), "");
    std::string error;
    ASSERT_TRUE (bucket.putObject ("a/b/c.bin", bytesOf ("abc"), error));
    EXPECT_EQ (fileText (folder / "a/b/c.bin"), "abc");
}

TEST_F (BucketFixture, RoundTripsEmptyAndReplacedObjectsAndLeavesTheErrorTextAloneOnSuccess)
{
    error = "caller's text";
    ASSERT_TRUE (bucket.putObject ("empty.bin", {}, error));
    EXPECT_TRUE (fs::is_regular_file (root / "velmora/empty.bin"));
    EXPECT_EQ (fs::file_size (root / "velmora/empty.bin"), 0u);
    // Old content in the vector must be emptied by an object of zero bytes, not left in place.
    std::vector<std::uint8_t> bytes = bytesOf ("old");
    ASSERT_TRUE (bucket.getObject ("empty.bin", bytes, error));
    EXPECT_TRUE (bytes.empty());

    ASSERT_TRUE (bucket.putObject ("k", bytesOf ("a much longer first content"), error));
    // The second content is shorter, so a file that was overwritten without being cut to length
    // would keep the tail of the first.
    ASSERT_TRUE (bucket.putObject ("k", bytesOf ("short"), error));
    ASSERT_TRUE (bucket.getObject ("k", bytes, error));
    EXPECT_EQ (bytes, bytesOf ("short"));
    EXPECT_EQ (error, "caller's text");
}

TEST_F (BucketFixture, ReportsMissingObjectsAndFoldersWithoutTouchingTheBytes)
{
    std::vector<std::uint8_t> bytes = bytesOf ("kept");
    EXPECT_FALSE (bucket.getObject ("never/stored", bytes, error));
    EXPECT_EQ (error, "Cloud object not found: never/stored");
    EXPECT_EQ (bytes, bytesOf ("kept"));
    EXPECT_FALSE (bucket.objectExists ("never/stored"));
    EXPECT_FALSE (bucket.deleteObject ("never/stored"));

    ASSERT_TRUE (bucket.putObject ("folder/inner", bytesOf ("x"), error));
    // A folder counts as existing, although it can be neither read nor deleted as an object.
    EXPECT_TRUE (bucket.objectExists ("folder"));
    EXPECT_FALSE (bucket.getObject ("folder", bytes, error));
    EXPECT_EQ (error, "Failed to open cloud object: folder");
    EXPECT_EQ (bytes, bytesOf ("kept"));
    EXPECT_FALSE (bucket.deleteObject ("folder"));
    EXPECT_TRUE (bucket.objectExists ("folder/inner"));

    EXPECT_TRUE (bucket.deleteObject ("folder/inner"));
    EXPECT_FALSE (bucket.objectExists ("folder/inner"));

    // A pipe without a writer is refused, not opened: opening it would wait for ever.
    ASSERT_EQ (::mkfifo ((root / "velmora/pipe").c_str(), 0600), 0);
    EXPECT_FALSE (bucket.getObject ("pipe", bytes, error));
    EXPECT_EQ (error, "Failed to open cloud object: pipe");
    EXPECT_EQ (bytes, bytesOf ("kept"));
}

TEST_F (BucketFixture, AFullDiskFailsThePutAndKeepsThePreviousObject)
{
    ASSERT_TRUE (bucket.putObject ("scores/rev_1.vlsc", bytesOf ("previous"), error));
    {
        // The 4096 bytes below exceed the limit of 1024, so the write fails on size rather than on
        // opening. The inner scope lifts the limit before the results are checked.
        vl::test::FileSizeLimit full (1024);
        EXPECT_FALSE (bucket.putObject ("scores/rev_1.vlsc", std::vector<std::uint8_t> (4096, 7), error));
    }
    // Searching backwards from position 0 can match only at the start, so this tests the beginning
    // of the message and leaves room for further detail after the path.
    EXPECT_EQ (error.rfind ("Failed to write bucket object: " + (root / "velmora/scores/rev_1.vlsc").string(), 0), 0u)
        << error;
    EXPECT_EQ (fileText (root / "velmora/scores/rev_1.vlsc"), "previous");
    // The count of one means that the failed put left no partial file beside the old object.
    EXPECT_EQ (filesBelow (root), 1u);
}

TEST_F (BucketFixture, AnObjectFileThatCannotBeCreatedOrAFolderInTheWayFails)
{
    // A device in the object's place is not replaced (a bucket rooted at /dev, so no link is involved).
    LocalBucketStorageBackend devices ("/dev", "");
    EXPECT_FALSE (devices.putObject ("full", bytesOf ("x"), error));
    EXPECT_EQ (error, "Failed to open bucket object for writing: /dev/full");
    EXPECT_TRUE (fs::is_character_file ("/dev/full"));

    ASSERT_TRUE (bucket.putObject ("file", bytesOf ("x"), error));
    // The text from the device case is still in error and would satisfy the check for a non-empty
    // message.
    error.clear();
    // "file" is a regular file, so it cannot also serve as the folder for this key.
    EXPECT_FALSE (bucket.putObject ("file/below", bytesOf ("y"), error));
    EXPECT_FALSE (error.empty());
    EXPECT_EQ (fileText (root / "velmora/file"), "x");
}

TEST_F (BucketFixture, EveryOperationRefusesAPathThroughAPlantedSymbolicLink)
{
    // Links planted below the root lead outside: a folder, a file, a dangling one and the bucket
    // folder itself. Nothing outside may be read, written or removed through them.
    const auto outside = folder / "outside";
    fs::create_directories (outside);
    std::ofstream (outside / "secret", std::ios::binary) << "outside bytes";
    fs::create_directories (root / "velmora/scores");
    fs::create_symlink (outside, root / "velmora/scores/intruder");
    fs::create_symlink (outside / "secret", root / "velmora/leak.vlsc");
    fs::create_symlink (outside / "planted", root / "velmora/dangling");
    fs::create_symlink ("/dev/full", root / "velmora/full");
    const auto otherRoot = folder / "other_bucket";
    fs::create_directories (otherRoot);
    // Here the bucket folder is itself the link, which needs a second root because the other cases
    // use a real bucket folder.
    fs::create_symlink (outside, otherRoot / "velmora");
    LocalBucketStorageBackend linkedBucket (otherRoot, "velmora");

    struct Case
    {
        const LocalBucketStorageBackend* backend;
        std::string key;
        // The message must name the link, not the whole object path: "dangling/below" is reported
        // as "dangling".
        fs::path link;
    };
    const Case cases[] = {
        { &bucket, "scores/intruder/score-1/rev_1.vlsc", root / "velmora/scores/intruder" },
        { &bucket, "scores/intruder/secret", root / "velmora/scores/intruder" },
        { &bucket, "leak.vlsc", root / "velmora/leak.vlsc" },
        { &bucket, "dangling", root / "velmora/dangling" },
        { &bucket, "dangling/below", root / "velmora/dangling" },
        { &bucket, "full", root / "velmora/full" },
        { &linkedBucket, "secret", otherRoot / "velmora" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.key);
        // The cast is valid because both backends were declared without const; the pointer in the
        // table is const, while put and delete change the bucket.
        auto& backend = const_cast<LocalBucketStorageBackend&> (*c.backend);
        const auto refusal = "Symbolic link in the bucket folder: " + c.link.string() + " (remove it and try again)";
        EXPECT_FALSE (backend.putObject (c.key, bytesOf ("pushed"), error));
        EXPECT_EQ (error, refusal);
        std::vector<std::uint8_t> bytes = bytesOf ("kept");
        error.clear();
        EXPECT_FALSE (backend.getObject (c.key, bytes, error));
        EXPECT_EQ (error, refusal);
        EXPECT_EQ (bytes, bytesOf ("kept"));
        EXPECT_FALSE (backend.objectExists (c.key));
        EXPECT_FALSE (backend.deleteObject (c.key));
        // A refused delete must leave the link itself in place as well.
        EXPECT_TRUE (fs::is_symlink (c.link));
    }
    EXPECT_EQ (fileText (outside / "secret"), "outside bytes");
    // One file means that neither "planted" nor anything below "score-1" was created through a
    // link.
    EXPECT_EQ (filesBelow (outside), 1u);
    EXPECT_TRUE (fs::is_character_file ("/dev/full"));
}

TEST_F (BucketFixture, AShortReadIsAFailureNotAZeroPaddedObject)
{
    // sysfs files report a size of a whole page but hold a few bytes (a bucket rooted in sysfs).
    const fs::path shortFile = "/sys/devices/system/cpu/online";
    ASSERT_TRUE (fs::exists (shortFile)) << "sysfs is not mounted: " << shortFile;
    // The file's own folder serves as the root, so "online" is an ordinary key and no link stands
    // between the root and the file.
    const LocalBucketStorageBackend sysfs (shortFile.parent_path(), "");

    std::vector<std::uint8_t> bytes = bytesOf ("kept");
    EXPECT_FALSE (sysfs.getObject ("online", bytes, error));
    EXPECT_EQ (error, "Failed to read cloud object: online");
    EXPECT_EQ (bytes, bytesOf ("kept"));
}
