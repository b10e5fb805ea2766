/*
 * Runs CloudScoreSyncClient against a bucket in a temporary folder and compares three views of the
 * outcome: the client's catalogue in memory, the catalogue file, and the archives in the bucket.
 * Most tests push scores, disturb one of these, and then push or pull again. A freshly built
 * client serves as the check of what really reached the disk, since it starts from the catalogue
 * file. Other processes take part through fork and shell commands, because the file and its lock
 * are shared between processes. The last tests leave the client out and drive the catalogue text
 * and the file lock directly.
 */
#include "vl/store/ScoreStoreClient.h"

#include "FileSizeLimit.h"
#include "vl/io/AtomicFile.h"
#include "vl/store/FileLock.h"
#include "vl/store/LocalBucketStorageBackend.h"
#include "vl/store/Sha256.h"

#include "io/NativeTestScores.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using vl::ai::CloudScoreSyncClient;

namespace
{
std::string fileText (const fs::path& path)
{
    std::string text;
    vl::io::readWholeFile (path, text);
    return text;
}

// Replaces the whole content of an existing file. The stream is a temporary, so it is flushed and
// closed when the statement ends, and the next line of a test can already read the new bytes.
void writeText (const fs::path& path, const std::string& text)
{
    std::ofstream (path, std::ios::binary) << text;
}

// Wraps the path for the shell, so spaces do no harm; the path itself must not hold a single
// quote.
std::string quoted (const fs::path& path) { return "'" + path.string() + "'"; }

// The title is the one thing that differs between these scores, so comparing a pulled score with
// titledScore ("Two") tells which revision came back.
vl::core::Score titledScore (const std::string& title)
{
    auto score = vl::test::richScore();
    score.metadata.title = title;
    return score;
}

std::size_t filesBelow (const fs::path& folder)
{
    // The directory iterator throws on a missing folder. Before the first push that succeeds the
    // bucket folder may not exist, and that has to count as no files.
    if (! fs::exists (folder))
        return 0;
    std::size_t n = 0;
    for (const auto& entry : fs::recursive_directory_iterator (folder))
        n += entry.is_regular_file() ? 1u : 0u;
    return n;
}

/** The files beside the catalogue that hold a set-aside unreadable copy. */
std::vector<fs::path> setAsideCopies (const fs::path& folder)
{
    // The directory order is unspecified, so callers use the count, or take the first element
    // after asserting that there is exactly one.
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator (folder))
        if (entry.path().filename().string().starts_with ("cloud_catalog.json.unreadable-"))
            out.push_back (entry.path());
    return out;
}

// GoogleTest builds a new fixture for each test, so no test sees the catalogue or archives of
// another. The folder must stay the first member: the paths and the bucket are initialised from
// it, and it is destroyed after them.
struct ScoreStoreFixture : ::testing::Test
{
    vl::test::TempFolder settings;
    fs::path catalogPath = settings / "cloud_catalog.json";
    // Has to match the root folder and bucket name given to the backend below, as tests reach
    // through this path to damage, move or count objects without going through the client.
    fs::path bucketFolder = settings / "cloud_bucket/velmora";
    vl::ai::LocalBucketStorageBackend bucket { settings / "cloud_bucket", "velmora" };

    // Clients from here share the catalogue file and the bucket but keep their own catalogue in
    // memory. Building one reads the file at once, which is also the moment when an unreadable
    // catalogue is set aside.
    CloudScoreSyncClient client() { return CloudScoreSyncClient ({}, bucket, catalogPath); }

    // Pushes as "local-user" without an analysis, so no snapshot is recorded and no sequence
    // number goes to one. An empty scoreId asks the client to make up a new id.
    vl::ai::CloudPushResult push (CloudScoreSyncClient& c, const std::string& scoreId,
                                  const vl::core::Score& score = vl::test::richScore(), const std::string& message = "")
    {
        return c.pushRevision ("local-user", scoreId, score, message, nullptr);
    }
};
} // namespace

TEST_F (ScoreStoreFixture, AFirstPushNumbersItsIdsAndStoresAnArchiveAndCatalogueThatOtherToolsAccept)
{
    auto store = client();
    const auto score = vl::test::richScore();
    const auto report = vl::ai::analyzeScore (score);
    const auto result = store.pushRevision ("local-user", "", score, "first draft", &report);
    ASSERT_TRUE (result.ok) << result.error;

    // One counter, starting at 1, feeds all kinds of ids. This push draws four numbers: score-1,
    // rev-2, asset-3 and snap-4, which leaves 5 as the next. A push that names its score and has
    // no analysis draws two.
    EXPECT_EQ (result.score.scoreId, "score-1");
    EXPECT_EQ (result.score.title, score.metadata.title);
    EXPECT_EQ (result.score.visibility, "Private");
    EXPECT_EQ (result.score.currentRevisionId, "rev-2");
    EXPECT_EQ (result.revision.revisionId, "rev-2");
    EXPECT_EQ (result.revision.cloudAssetId, "asset-3");
    EXPECT_EQ (result.revision.revisionNumber, 1);
    // The number in the object key is the revision number within the score, not the one in the
    // revision id: rev_1.vlsc belongs to rev-2 here.
    EXPECT_EQ (result.revision.objectKey, "scores/local-user/score-1/rev_1.vlsc");
    EXPECT_TRUE (std::regex_match (result.revision.createdAtUtc, std::regex (R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    EXPECT_EQ (result.score.updatedAtUtc, result.revision.createdAtUtc);

    const auto& catalogue = store.catalogue();
    EXPECT_EQ (catalogue.nextSequence, 5u);
    ASSERT_EQ (catalogue.snapshots.size(), 1u);
    EXPECT_EQ (catalogue.snapshots[0].snapshotId, "snap-4");
    EXPECT_EQ (catalogue.snapshots[0].scoreRevisionId, "rev-2");
    EXPECT_EQ (catalogue.snapshots[0].analyzerVersion, report.analyzerVersion);
    EXPECT_EQ (catalogue.snapshots[0].detectedKey, report.detectedKey);
    EXPECT_EQ (catalogue.snapshots[0].difficultyScore, report.difficultyScore);
    EXPECT_EQ (catalogue.snapshots[0].summaryJson, report.toJson());

    // The archive is a ZIP that unzip and Python accept, and sha256sum gives the recorded digest.
    const auto object = bucketFolder / result.revision.objectKey;
    EXPECT_EQ (vl::test::runCommand ("unzip -tq " + quoted (object) + " > /dev/null"), 0);
    // testzip() gives None when each member's checksum holds. "is not None" is then False, and
    // sys.exit (False) ends with status 0.
    EXPECT_EQ (vl::test::runCommand ("/usr/bin/python3 -c 'import sys, zipfile; "
                                     "sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)' "
                                     + quoted (object)),
               0);
    const auto sums = settings / "sums.txt";
    ASSERT_EQ (vl::test::runCommand ("sha256sum " + quoted (object) + " > " + quoted (sums)), 0);
    // sha256sum prints 64 hex digits, then the file name, so the first 64 characters are the
    // digest.
    EXPECT_EQ (fileText (sums).substr (0, 64), result.revision.sha256Hash);

    // Python's json reads the catalogue and writes exactly the same text back.
    const auto again = settings / "again.json";
    // Fixes the file format: members sorted by name, an indent of two, and non-ASCII characters
    // written as they are. A change to any of these makes the two texts differ.
    ASSERT_EQ (vl::test::runCommand ("/usr/bin/python3 -c 'import json, sys; "
                                     "d = json.load(open(sys.argv[1], encoding=\"utf-8\")); "
                                     "open(sys.argv[2], \"w\", encoding=\"utf-8\").write("
                                     "json.dumps(d, indent=2, sort_keys=True, ensure_ascii=False))' "
                                     + quoted (catalogPath) + " " + quoted (again)),
               0);
    const auto text = fileText (catalogPath);
    EXPECT_EQ (fileText (again), text);
    EXPECT_NE (text.find ("\"bucketCode\": \"velmora-default\""), std::string::npos);
    // Quotes inside the title are escaped while the accented letters stay raw UTF-8, the same
    // choice as ensure_ascii=False above.
    EXPECT_NE (text.find ("\"title\": \"Sérénade \\\"No. 2\\\"\""), std::string::npos);
    EXPECT_NE (text.back(), '\n');

    // What the pushing client holds in memory must equal what a new client reads from the file.
    EXPECT_EQ (client().catalogue(), catalogue);
}

TEST_F (ScoreStoreFixture, PullsTheLatestOrTheNamedRevisionAsTheScoreThatWasPushed)
{
    auto store = client();
    for (const auto* title : { "One", "Two", "Three" })
        ASSERT_TRUE (push (store, "piece", titledScore (title)).ok);
    // The score id is given, so each push takes two numbers, one for the revision and one for the
    // asset: 1 and 2, 3 and 4, 5 and 6. The third revision is therefore rev-5 and the next number
    // 7.
    EXPECT_EQ (store.catalogue().nextSequence, 7u);
    ASSERT_EQ (store.listScores ("").size(), 1u);
    EXPECT_EQ (store.listScores ("")[0].title, "Three");
    EXPECT_EQ (store.listScores ("")[0].currentRevisionNumber, 3);
    EXPECT_EQ (store.listScores ("")[0].currentRevisionId, "rev-5");

    const struct
    {
        int asked;
        int number;
        // Zero and negative numbers both ask for the latest revision; a positive number names one
        // exactly.
        const char* title;
    } cases[] = { { 0, 3, "Three" }, { -4, 3, "Three" }, { 2, 2, "Two" }, { 1, 1, "One" } };
    for (const auto& c : cases)
    {
        // Pulls through a new client, so the revision is found from the catalogue file and not
        // from what the pushing client remembers.
        const auto pulled = client().pullRevision ("piece", c.asked);
        ASSERT_TRUE (pulled.ok) << pulled.error;
        EXPECT_EQ (pulled.revision.revisionNumber, c.number);
        EXPECT_EQ (pulled.revision.objectKey, "scores/local-user/piece/rev_" + std::to_string (c.number) + ".vlsc");
        EXPECT_EQ (pulled.score, titledScore (c.title));
    }

    // Two ways to miss: a known score with a revision number beyond its three, and an id that was
    // not pushed at all, even when the latest is asked for. Both give the same message and a
    // default score.
    for (const auto& [id, n] : { std::pair { "piece", 7 }, std::pair { "other", 0 } })
    {
        const auto missing = store.pullRevision (id, n);
        EXPECT_FALSE (missing.ok);
        EXPECT_EQ (missing.error, std::string ("Revision not found for scoreId: ") + id);
        EXPECT_EQ (missing.score, vl::core::Score {});
    }
}

TEST_F (ScoreStoreFixture, ListsScoresOfExactlyTheGivenOwnerOrAll)
{
    auto store = client();
    ASSERT_TRUE (store.pushRevision ("local-user", "a", vl::test::richScore(), "", nullptr).ok);
    ASSERT_TRUE (store.pushRevision ("someone", "b", vl::test::richScore(), "", nullptr).ok);
    ASSERT_TRUE (store.pushRevision ("local-user", "c", vl::test::richScore(), "", nullptr).ok);
    const auto ids = [] (const std::vector<vl::ai::CloudScoreRecord>& list) {
        std::vector<std::string> out;
        for (const auto& r : list)
            out.push_back (r.scoreId);
        return out;
    };
    // The filter compares the owner exactly, including case, and keeps the order in which the
    // scores were first pushed. An empty owner means no filter.
    EXPECT_EQ (ids (store.listScores ("local-user")), (std::vector<std::string> { "a", "c" }));
    EXPECT_EQ (ids (store.listScores ("")), (std::vector<std::string> { "a", "b", "c" }));
    EXPECT_TRUE (store.listScores ("Local-user").empty());
}

TEST_F (ScoreStoreFixture, ADamagedOrMissingArchiveFailsThePull)
{
    auto store = client();
    const auto pushed = push (store, "piece");
    ASSERT_TRUE (pushed.ok);
    const auto object = bucketFolder / pushed.revision.objectKey;

    auto bytes = fileText (object);
    // Flips a single bit in the middle and keeps the size, so only a check of the content can
    // notice it.
    bytes[bytes.size() / 2] ^= 0x01;
    writeText (object, bytes);
    auto pulled = store.pullRevision ("piece", 0);
    EXPECT_FALSE (pulled.ok);
    EXPECT_EQ (pulled.error, "SHA-256 integrity mismatch for object scores/local-user/piece/rev_1.vlsc");

    // The catalogue still lists the revision, so the lookup succeeds and the failure has to come
    // from the bucket.
    fs::remove (object);
    pulled = store.pullRevision ("piece", 1);
    EXPECT_EQ (pulled.error, "Cloud object not found: scores/local-user/piece/rev_1.vlsc");

    // An archive that matches its digest but does not read back reports the reader's text.
    ASSERT_TRUE (push (store, "junk", titledScore ("Junk")).ok);
    const std::string junk = "not a zip archive";
    writeText (bucketFolder / "scores/local-user/junk/rev_1.vlsc", junk);
    auto catalogue = fileText (catalogPath);
    // The junk score was pushed last, so its revision is the last one in the catalogue. Its digest
    // in the file is swapped for the digest of the junk bytes; both are 64 hex digits long.
    const auto oldDigest = store.catalogue().revisions.back().sha256Hash;
    catalogue.replace (catalogue.find (oldDigest), 64,
                       vl::ai::sha256Hex (reinterpret_cast<const std::uint8_t*> (junk.data()), junk.size()));
    writeText (catalogPath, catalogue);
    // With the digest now matching, the integrity check passes and the pull gets as far as reading
    // the archive. A new client is used so that the edited catalogue is the one in force.
    pulled = client().pullRevision ("junk", 0);
    EXPECT_FALSE (pulled.ok);
    EXPECT_FALSE (pulled.error.empty());
    EXPECT_EQ (pulled.error.find ("SHA-256"), std::string::npos) << pulled.error;
}

TEST_F (ScoreStoreFixture, ReadsDefaultsForMissingMembersAndIgnoresUnknownOnes)
{
    // Unknown members stand both at the top level and inside a record. The known ones left out
    // must take their defaults instead of making the file count as unreadable.
    writeText (catalogPath, R"({"extra": [1, 2], "scores": [{"scoreId": "s", "ownerUserId": "me", "x": null}],
        "revisions": [{"revisionId": "r", "scoreId": "s", "objectKey": "scores/me/s/rev_1.vlsc"}],
        "snapshots": [{"snapshotId": "p"}]})");
    const auto store = client();
    const auto& catalogue = store.catalogue();
    EXPECT_EQ (catalogue.nextSequence, 1u);
    ASSERT_EQ (catalogue.scores.size(), 1u);
    EXPECT_EQ (catalogue.scores[0].visibility, "Private");
    EXPECT_EQ (catalogue.scores[0].currentRevisionNumber, 0);
    ASSERT_EQ (catalogue.revisions.size(), 1u);
    // A revision without a number counts as the first, whereas a score without a current number
    // gets 0, meaning none yet.
    EXPECT_EQ (catalogue.revisions[0].revisionNumber, 1);
    EXPECT_EQ (catalogue.revisions[0].sha256Hash, "");
    ASSERT_EQ (catalogue.snapshots.size(), 1u);
    EXPECT_EQ (catalogue.snapshots[0].analyzerVersion, "1.0.0");
    EXPECT_EQ (catalogue.snapshots[0].summaryJson, "{}");
    EXPECT_EQ (catalogue.snapshots[0].difficultyScore, 0.0);
    EXPECT_TRUE (setAsideCopies (settings.path()).empty());
}

TEST_F (ScoreStoreFixture, AnUnreadableCatalogueIsSetAsideAndItsArchivesAreNeverOverwritten)
{
    {
        auto first = client();
        ASSERT_TRUE (push (first, "", titledScore ("Kept")).ok);
    }
    // Taken before the damage, to prove later that the new push left this archive byte for byte as
    // it was.
    const auto keptArchive = fileText (bucketFolder / "scores/local-user/score-1/rev_1.vlsc");
    const std::string garbage = "{\"scores\": [ this is not JSON";
    writeText (catalogPath, garbage);

    auto store = client();
    EXPECT_TRUE (store.listScores ("").empty());
    const auto aside = setAsideCopies (settings.path());
    ASSERT_EQ (aside.size(), 1u);
    // The time in the name is written without colons, unlike the timestamps inside the catalogue.
    EXPECT_TRUE (std::regex_match (aside[0].filename().string(),
                                   std::regex (R"(cloud_catalog\.json\.unreadable-\d{4}-\d\d-\d\dT\d{6}Z)")));
    EXPECT_EQ (fileText (aside[0]), garbage);

    // Numbering starts again at score-1, but revision 1 of it is already in the bucket.
    const auto result = push (store, "", titledScore ("New"));
    ASSERT_TRUE (result.ok) << result.error;
    // The catalogue starts empty, so it would give revision 1. The archive already in the bucket
    // pushes the number up to 2, and the object key and the record must agree on it.
    EXPECT_EQ (result.revision.objectKey, "scores/local-user/score-1/rev_2.vlsc");
    EXPECT_EQ (result.revision.revisionNumber, 2);
    EXPECT_EQ (fileText (bucketFolder / "scores/local-user/score-1/rev_1.vlsc"), keptArchive);
    EXPECT_EQ (fileText (aside[0]), garbage);
    EXPECT_EQ (client().pullRevision ("score-1", 0).score, titledScore ("New"));

    // Garbage that turns up while the copy runs is set aside at the push; a second one gets its own name.
    writeText (catalogPath, garbage + "2");
    ASSERT_TRUE (push (store, "score-1").ok);
    // Both copies can be set aside within the same second, where the timestamp alone would give
    // equal names, so the count of two shows that the first was not replaced.
    EXPECT_EQ (setAsideCopies (settings.path()).size(), 2u);
    // The client still holds the "New" revision in memory. Setting the file aside must not lose
    // it: the push writes that record back together with its own.
    EXPECT_EQ (store.catalogue().revisions.size(), 2u);
    EXPECT_EQ (client().catalogue().revisions.size(), 2u);
}

TEST_F (ScoreStoreFixture, ACatalogueThatIsNotARegularFileIsSetAsideUnread)
{
    // Reading /dev/zero would never end.
    fs::create_symlink ("/dev/zero", catalogPath);
    const auto store = client();
    EXPECT_EQ (store.catalogue(), vl::ai::ScoreCatalog {});
    const auto aside = setAsideCopies (settings.path());
    ASSERT_EQ (aside.size(), 1u);
    // is_symlink looks at the link itself, so this shows that the link was moved aside and its
    // target neither read nor copied.
    EXPECT_TRUE (fs::is_symlink (aside[0]));
}

TEST_F (ScoreStoreFixture, ACatalogueWithWrongTypesOrOutOfRangeNumbersCountsAsUnreadable)
{
    // Each text breaks one rule. The large numbers sit just past a limit: 18446744073709551616 is
    // 2^64, one more than 64 unsigned bits hold, and 2147483648 is 2^31, one more than a 32-bit
    // signed number holds. 4294967297 is 2^32 + 1, which would turn into a valid 1 if cut to 32
    // bits. Whole values written as 2.0, 3.0 or 1e3 are refused as floating point, and a null is a
    // wrong type, not a missing member.
    const char* const texts[] = {
        R"([])",
        R"({"nextSequence": -1})",
        R"({"nextSequence": 2.0})",
        R"({"nextSequence": "5"})",
        R"({"nextSequence": 18446744073709551616})",
        R"({"scores": {}})",
        R"({"scores": ["s"]})",
        R"({"scores": [{"scoreId": 5}]})",
        R"({"scores": [{"scoreId": "s", "currentRevisionNumber": 2147483648}]})",
        R"({"scores": [{"scoreId": "s", "currentRevisionNumber": -1}]})",
        R"({"scores": [{"scoreId": "s", "currentRevisionNumber": 3.0}]})",
        R"({"scores": [{"scoreId": "s", "visibility": null}]})",
        R"({"revisions": [{"scoreId": "s", "revisionNumber": 0}]})",
        R"({"revisions": [{"scoreId": "s", "revisionNumber": 1e3}]})",
        R"({"revisions": [{"scoreId": "s", "revisionNumber": "2"}]})",
        R"({"revisions": [{"scoreId": "s", "revisionNumber": 4294967297}]})",
        R"({"snapshots": [{"difficultyScore": "high"}]})",
    };
    for (const auto* text : texts)
    {
        SCOPED_TRACE (text);
        writeText (catalogPath, text);
        const auto store = client();
        EXPECT_EQ (store.catalogue(), vl::ai::ScoreCatalog {});
        EXPECT_FALSE (fs::exists (catalogPath));
        const auto copies = setAsideCopies (settings.path());
        // EXPECT rather than ASSERT, so a failing text does not stop the loop before the copies
        // are removed and the remaining texts are tried.
        EXPECT_EQ (copies.size(), 1u);
        for (const auto& aside : copies)
        {
            EXPECT_EQ (fileText (aside), text);
            // Without this the next text would find the copy of this one too and count two.
            fs::remove (aside);
        }
    }
}

TEST_F (ScoreStoreFixture, APushAtTheNumberLimitsIsRefusedAndChangesNothing)
{
    // 2147483647 is the largest 32-bit signed number, so there is no next revision number.
    // 18446744073709551613 is 2^64 - 3, which leaves three values up to the largest. That is fewer
    // than the four a first push with an analysis draws, and the push is refused although this one
    // names its score and brings no analysis.
    const struct
    {
        const char* text;
        const char* error;
    } cases[] = {
        { R"({"nextSequence": 9, "scores": [{"scoreId": "s", "currentRevisionNumber": 2147483647}],
             "revisions": [{"scoreId": "s", "revisionNumber": 2147483647, "objectKey": "scores/local-user/s/rev_2147483647.vlsc"}]})",
          "Revision number limit reached for scoreId: s" },
        { R"({"nextSequence": 18446744073709551613})", "No sequence numbers left in the score catalogue" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        writeText (catalogPath, c.text);
        auto store = client();
        const auto before = store.catalogue();
        const auto result = push (store, "s");
        EXPECT_FALSE (result.ok);
        EXPECT_EQ (result.error, c.error);
        // A refusal has to come before anything is stored: the catalogue in memory, the file and
        // the bucket are each compared with their state before the push.
        EXPECT_EQ (store.catalogue(), before);
        EXPECT_EQ (fileText (catalogPath), c.text);
        EXPECT_EQ (filesBelow (bucketFolder), 0u);
    }
}

TEST_F (ScoreStoreFixture, AFailedPushLeavesNoScoreRecordBehind)
{
    auto store = client();
    ASSERT_TRUE (push (store, "kept").ok);
    const auto catalogueText = fileText (catalogPath);

    // The object cannot be stored: a link to a device stands where the owner's folder would be.
    fs::create_symlink ("/dev/full", bucketFolder / "scores/blocked");
    auto result = store.pushRevision ("blocked", "", vl::test::richScore(), "", nullptr);
    EXPECT_FALSE (result.ok);
    EXPECT_FALSE (result.error.empty());

    // Keys the bucket refuses, among them an id whose trailing "/" would alias the key of "Etude".
    const std::string nul ("a\0b", 3);
    // The object key is built from owner and id, so a bad part of either shows up in the key.
    // "Etude/" gives scores/local-user/Etude//rev_1.vlsc, and the empty owner gives
    // scores//ok/rev_1.vlsc.
    for (const auto& [owner, id] : { std::pair<std::string, std::string> { "local-user", "a:b" },
                                     { "local-user", "Etude/" }, { "local-user", "x..y" }, { "", "ok" },
                                     { "local-user", nul } })
    {
        result = store.pushRevision (owner, id, vl::test::richScore(), "", nullptr);
        EXPECT_FALSE (result.ok);
        // A zero byte would cut the message short wherever it is handled as a C string, so the
        // message spells it as the four characters \x00.
        const auto shown = id == nul ? std::string ("a\\x00b") : id;
        EXPECT_EQ (result.error, "Invalid cloud object key: scores/" + owner + "/" + shown + "/rev_1.vlsc");
    }

    EXPECT_EQ (store.listScores ("").size(), 1u);
    // The push of "kept" took 1 and 2. The failed pushes, including the one that needed a new
    // score id, must leave the counter at 3.
    EXPECT_EQ (store.catalogue().nextSequence, 3u);
    EXPECT_EQ (fileText (catalogPath), catalogueText);
    EXPECT_EQ (client().listScores ("").size(), 1u);

    // The next push that works gets the numbers the failed ones gave back.
    const auto next = push (store, "");
    ASSERT_TRUE (next.ok) << next.error;
    // The empty id draws from the counter first, so the score gets 3 itself.
    EXPECT_EQ (next.score.scoreId, "score-3");
    EXPECT_TRUE (client().pullRevision ("score-3", 0).ok);
}

TEST_F (ScoreStoreFixture, AFullDiskFailsThePushAndKeepsTheCatalogueAndObjectsAsTheyWere)
{
    auto store = client();
    // A long note makes the catalogue far larger than any archive here.
    ASSERT_TRUE (push (store, "piece", vl::test::richScore(), std::string (100000, 'n')).ok);
    const auto catalogueText = fileText (catalogPath);
    const auto archive = fileText (bucketFolder / "scores/local-user/piece/rev_1.vlsc");
    // The limits below depend on this. With 50000 bytes the archive fits and the catalogue, which
    // carries the note of 100000 characters, does not. With 64 bytes the archive already fails.
    ASSERT_LT (archive.size(), 50000u);

    const struct
    {
        rlim_t limit;
        const char* errorStart;
    } cases[] = { { 50000, "Failed to write score catalogue " }, { 64, "Failed to write bucket object: " } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.errorStart);
        vl::ai::CloudPushResult result;
        {
            // The limit holds for the whole process, so the inner block ends it before the checks
            // run and before the test runner writes its own output.
            vl::test::FileSizeLimit full (c.limit);
            result = push (store, "piece");
        }
        EXPECT_FALSE (result.ok);
        // rfind with position 0 matches at the start only, which makes this a "starts with" test;
        // the rest of the message depends on the path.
        EXPECT_EQ (result.error.rfind (c.errorStart, 0), 0u) << result.error;
        EXPECT_EQ (fileText (catalogPath), catalogueText);
        EXPECT_EQ (fileText (bucketFolder / "scores/local-user/piece/rev_1.vlsc"), archive);
        // In the first case the new archive is already stored when the catalogue fails, so the
        // push has to remove it again. In the second, no partly written object may remain.
        EXPECT_EQ (filesBelow (bucketFolder), 1u);
        EXPECT_EQ (store.listScores ("")[0].currentRevisionNumber, 1);
    }
    // The client is still usable after both failures, and the number 2 that they tried for is free
    // again.
    EXPECT_EQ (push (store, "piece").revision.revisionNumber, 2);
}

TEST_F (ScoreStoreFixture, ATextThatIsNotUtf8StoresNothing)
{
    auto store = client();
    // The byte 0xff cannot occur in UTF-8. The score itself is fine, so it is the message in the
    // catalogue that has to stop the push, and no archive may remain from it.
    const auto result = push (store, "piece", vl::test::richScore(), "bad \xff note");
    EXPECT_FALSE (result.ok);
    EXPECT_FALSE (result.error.empty());
    EXPECT_EQ (filesBelow (bucketFolder), 0u);
    EXPECT_FALSE (fs::exists (catalogPath));
    EXPECT_TRUE (store.listScores ("").empty());
}

TEST_F (ScoreStoreFixture, TwoCopiesStartedTogetherKeepEachOthersRevisions)
{
    auto first = client();
    // Built before the first push, so this client remembers an empty catalogue. If it pushed from
    // memory alone it would hand out revision 1 again and drop the other's record.
    auto second = client();
    ASSERT_TRUE (push (first, "Etude", titledScore ("A")).ok);
    const auto result = push (second, "Etude", titledScore ("B"));
    ASSERT_TRUE (result.ok) << result.error;
    EXPECT_EQ (result.revision.revisionNumber, 2);
    // The first push took rev-1 and asset-2, so the second continues the shared counter at 3.
    EXPECT_EQ (result.revision.revisionId, "rev-3");

    const auto fresh = client();
    ASSERT_EQ (fresh.catalogue().revisions.size(), 2u);
    EXPECT_EQ (fresh.pullRevision ("Etude", 1).score, titledScore ("A"));
    EXPECT_EQ (fresh.pullRevision ("Etude", 2).score, titledScore ("B"));
    EXPECT_EQ (second.listScores ("")[0].currentRevisionNumber, 2);
}

TEST_F (ScoreStoreFixture, PushAfterPushKeepsEveryRevisionAndAnalysisInTheFileAsOneDumpOfAllWouldBe)
{
    // Each push renders only its own records and writes the others as they stood.
    auto store = client();
    // The texts need escaping in different ways, and the score in third place puts a foreign
    // record between revisions of "piece". The last message has 2^19 = 524288 plain characters and
    // 70000 quotes, each of which grows to two characters in the file.
    const struct
    {
        const char* scoreId;
        const char* title;
        std::string message;
        bool analysed;
    } cases[] = {
        { "piece", "One", "first", true },
        { "piece", "Two", "tab\t, quote \" and \x01 control", true },
        { "", "Zweite Partitur", "ünïcødé ♪", true }, // another score between two of the first
        { "piece", "Three", "", false },
        // A text far longer than one write, and than the writes it is gathered into.
        { "piece", "Four", "back\\slash " + std::string (1 << 19, 'n') + std::string (70000, '"'), true },
    };
    struct Pushed
    {
        vl::ai::CloudRevisionRecord revision;
        vl::core::Score score;
        std::string summary;
    };
    std::vector<Pushed> pushed;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.title);
        const auto score = titledScore (c.title);
        auto report = vl::ai::analyzeScore (score);
        // Gives each analysis a key of its own, so a snapshot attached to the wrong revision shows
        // up in its summary.
        report.detectedKey = std::string (c.title) + " major";
        const auto result = store.pushRevision ("local-user", c.scoreId, score, c.message, c.analysed ? &report : nullptr);
        ASSERT_TRUE (result.ok) << result.error;
        // Compared after each push and not just at the end, so the push that first strays from the
        // full dump is the one reported.
        EXPECT_EQ (fileText (catalogPath), vl::ai::scoreCatalogText (store.catalogue(), "velmora-default"));
        pushed.push_back ({ result.revision, score, c.analysed ? report.toJson() : "" });
    }

    const auto fresh = client();
    EXPECT_EQ (fresh.catalogue(), store.catalogue());
    ASSERT_EQ (fresh.catalogue().revisions.size(), std::size (cases));
    EXPECT_EQ (fresh.catalogue().snapshots.size(), 4u);
    for (const auto& p : pushed)
    {
        SCOPED_TRACE (p.revision.revisionId);
        const auto pulled = fresh.pullRevision (p.revision.scoreId, p.revision.revisionNumber);
        ASSERT_TRUE (pulled.ok) << pulled.error;
        EXPECT_EQ (pulled.revision, p.revision);
        EXPECT_EQ (pulled.score, p.score);
        const auto& snapshots = fresh.catalogue().snapshots;
        const auto snapshot = std::find_if (snapshots.begin(), snapshots.end(), [&] (const auto& s) {
            return s.scoreRevisionId == p.revision.revisionId;
        });
        // For the push without an analysis no snapshot may exist, which the empty summary stands
        // for.
        EXPECT_EQ (snapshot == snapshots.end() ? "" : snapshot->summaryJson, p.summary);
    }
    const auto scores = fresh.listScores ("");
    ASSERT_EQ (scores.size(), 2u);
    // "piece" keeps its first place: a later push updates the score's record where it stands
    // instead of adding another or moving it.
    EXPECT_EQ (scores[0].title, "Four");
    EXPECT_EQ (scores[0].currentRevisionNumber, 4);
    EXPECT_EQ (scores[1].title, "Zweite Partitur");
}

TEST_F (ScoreStoreFixture, ACatalogueAnotherWriterChangedBetweenTwoPushesIsReadAgain)
{
    // Another writer in between two pushes of one copy: each time the copy must see the file
    // changed, read it and keep what the other wrote.
    const auto pushOther = [this] (const std::string& id) {
        auto other = client();
        return push (other, id, titledScore ("Other"), "theirs").ok;
    };
    const struct
    {
        const char* writer;
        std::size_t revisions; // of the score, after the copy's second push
        std::function<bool (const std::string& id)> write;
    } cases[] = {
        { "a second client on the same folder", 3, pushOther },
        { "another process", 3,
          [&] (const std::string& id) {
              // The child leaves through _exit, so it does not go on with the test run or run the
              // destructors and exit handlers it inherited from the parent. Its exit status is the
              // one result that comes back.
              const pid_t child = ::fork();
              if (child == 0)
                  ::_exit (pushOther (id) ? 0 : 1);
              int status = 0;
              // The check for child > 0 comes first because waitpid with -1, the value of a failed
              // fork, would wait for any child.
              return child > 0 && ::waitpid (child, &status, 0) == child && WIFEXITED (status)
                     && WEXITSTATUS (status) == 0;
          } },
        { "an edit in place that keeps the inode, the size and all but a nanosecond of the time", 2,
          [this] (const std::string& id) {
              // The message of the copy's own first revision, changed byte for byte: a record the
              // copy would otherwise take from the file as it stands, unread.
              const auto text = fileText (catalogPath);
              // Searches with the quotes included, so the whole message must match, as in
              // "mine-piece-2". Writing starts one byte later, after the opening quote, and turns
              // it into "edit-piece-2" with the length unchanged.
              const auto at = text.find ("\"mine-" + id + "\"");
              struct stat before {};
              if (at == std::string::npos || ::stat (catalogPath.c_str(), &before) != 0)
                  return false;
              {
                  // Opening for both input and output keeps the content; output alone would empty
                  // the file.
                  std::fstream file (catalogPath, std::ios::in | std::ios::out | std::ios::binary);
                  file.seekp (static_cast<std::streamoff> (at + 1));
                  file.write ("edit", 4);
              }
              auto time = before.st_mtim;
              // Moves the time on by the smallest step there is. At 1000000000 the nanoseconds
              // carry over into the next second, as utimensat refuses a value that large.
              if (++time.tv_nsec == 1000000000)
                  time = { time.tv_sec + 1, 0 };
              const timespec times[] = { before.st_atim, time };
              struct stat after {};
              // Confirms the premise of this case. If the inode or the size had changed, the
              // client could notice the edit by those and the time would go untested.
              return ::utimensat (AT_FDCWD, catalogPath.c_str(), times, 0) == 0 && ::stat (catalogPath.c_str(), &after) == 0
                     && after.st_ino == before.st_ino && after.st_size == before.st_size;
          } },
    };
    // One client lives through all the cases, so what it remembers of the file from the case
    // before is part of what is tested. Each case uses its own score id to keep the counts apart.
    auto store = client();
    for (std::size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.writer);
        const auto id = "piece-" + std::to_string (i);
        ASSERT_TRUE (push (store, id, titledScore ("Mine"), "mine-" + id).ok);
        ASSERT_TRUE (c.write (id));
        const auto second = push (store, id, titledScore ("Mine again"));
        ASSERT_TRUE (second.ok) << second.error;

        std::vector<vl::ai::CloudRevisionRecord> revisions;
        for (const auto& r : store.catalogue().revisions)
            if (r.scoreId == id)
                revisions.push_back (r);
        EXPECT_EQ (revisions.size(), c.revisions);
        // The lines below rely on the exact count, for front, back and the middle element. A
        // mismatch has been reported by now, so the loop moves on to the next writer.
        if (revisions.size() != c.revisions)
            continue;
        EXPECT_EQ (revisions.back().revisionNumber, static_cast<std::int32_t> (c.revisions));
        // Two revisions mean the edit in place, whose changed message must survive the second
        // push. With the other writers the first message is still the client's own.
        EXPECT_EQ (revisions.front().commitMessage, (c.revisions == 2 ? "edit-" : "mine-") + id);
        if (c.revisions == 3)
        {
            EXPECT_EQ (revisions[1].commitMessage, "theirs");
        }
        const auto fresh = client();
        EXPECT_EQ (fresh.catalogue(), store.catalogue());
        EXPECT_EQ (fileText (catalogPath), vl::ai::scoreCatalogText (store.catalogue(), "velmora-default"));
        // Each record must still lead to an archive whose digest matches, whichever client stored
        // it.
        for (const auto& r : revisions)
            EXPECT_TRUE (fresh.pullRevision (id, r.revisionNumber).ok) << r.revisionNumber;
    }
}

TEST_F (ScoreStoreFixture, TwoProcessesPushingAtOnceLoseNoRevision)
{
    constexpr int perProcess = 8;
    // Runs once in each process and builds its client there, so the two share nothing but the
    // files. The tag keeps the titles apart: "child0" to "child7" and "parent0" to "parent7".
    const auto pushMany = [this] (const std::string& tag) {
        auto store = client();
        for (int i = 0; i < perProcess; ++i)
            if (! push (store, "shared", titledScore (tag + std::to_string (i))).ok)
                return false;
        return true;
    };

    const pid_t child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
        ::_exit (pushMany ("child") ? 0 : 1);
    // The outcome is kept and asserted after the wait, so that a failure in the parent does not
    // end the test while the child is still pushing.
    const bool parentOk = pushMany ("parent");
    int status = 0;
    ::waitpid (child, &status, 0);
    ASSERT_TRUE (parentOk);
    ASSERT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);

    const auto store = client();
    const auto& revisions = store.catalogue().revisions;
    ASSERT_EQ (revisions.size(), 2u * perProcess);
    // Sets drop duplicates, so a size of 16 proves that all 16 values differ.
    std::set<int> numbers;
    std::set<std::string> ids, titles;
    for (const auto& r : revisions)
    {
        numbers.insert (r.revisionNumber);
        ids.insert (r.revisionId);
        const auto pulled = store.pullRevision ("shared", r.revisionNumber);
        ASSERT_TRUE (pulled.ok) << pulled.error;
        titles.insert (pulled.score.metadata.title);
    }
    EXPECT_EQ (numbers.size(), 2u * perProcess);
    // Sixteen different numbers, starting at 1 and with 16 as the largest, leave no gap in the
    // numbering.
    EXPECT_EQ (*numbers.rbegin(), 2 * perProcess);
    EXPECT_EQ (ids.size(), 2u * perProcess);
    EXPECT_EQ (titles.size(), 2u * perProcess);
    EXPECT_EQ (filesBelow (bucketFolder), 2u * perProcess);
}

TEST_F (ScoreStoreFixture, ACopyThatSetADamagedCatalogueAsideLosesNoRevisionOfAnother)
{
    // Copy A pushes (rev-2, archive rev_1) and the catalogue is then damaged. Copy B, another
    // process, sets it aside and pushes with the same ids (rev-2 again, archive rev_2), with an
    // analysis. A pushes once more: all three archives keep their records, ids stay unique.
    auto a = client();
    ASSERT_TRUE (a.pushRevision ("local-user", "", titledScore ("A1"), "", nullptr).ok);
    writeText (catalogPath, "{ damaged");

    const pid_t child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        auto b = client();
        vl::ai::AnalyticsReport report;
        report.detectedKey = "G major";
        // B begins with an empty catalogue, so the counter starts at 1 again and gives score-1 and
        // rev-2 once more. The archive of A1 still in the bucket makes the revision number 2.
        const auto pushed = b.pushRevision ("local-user", "", titledScore ("B2"), "", &report);
        ::_exit (pushed.ok && pushed.revision.revisionId == "rev-2" && pushed.revision.revisionNumber == 2 ? 0 : 1);
    }
    int status = 0;
    ::waitpid (child, &status, 0);
    ASSERT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);

    vl::ai::AnalyticsReport report;
    report.detectedKey = "D minor";
    // A remembers its own rev-2 while the file now holds B's rev-2. The push must keep both
    // records and cannot leave both with the same id.
    const auto third = a.pushRevision ("local-user", "score-1", titledScore ("A3"), "", &report);
    ASSERT_TRUE (third.ok) << third.error;
    EXPECT_EQ (third.revision.revisionNumber, 3);

    const auto fresh = client();
    for (const auto& [number, title] : { std::pair { 1, "A1" }, std::pair { 2, "B2" }, std::pair { 3, "A3" } })
    {
        const auto pulled = fresh.pullRevision ("score-1", number);
        ASSERT_TRUE (pulled.ok) << number << ": " << pulled.error;
        EXPECT_EQ (pulled.score.metadata.title, title);
    }
    const auto& catalogue = fresh.catalogue();
    ASSERT_EQ (catalogue.revisions.size(), 3u);
    std::set<std::string> ids;
    for (const auto& r : catalogue.revisions)
        ids.insert ({ r.revisionId, r.cloudAssetId });
    for (const auto& snapshot : catalogue.snapshots)
        ids.insert (snapshot.snapshotId);
    // Three revisions bring a revision id and an asset id each, and the two snapshots one id each,
    // so eight different ids are expected. One clash would make the set smaller.
    EXPECT_EQ (ids.size(), 3u * 2u + catalogue.snapshots.size());
    ASSERT_EQ (catalogue.snapshots.size(), 2u);
    // Each snapshot still names the revision it was made for.
    for (const auto& [key, number] : { std::pair { "G major", 2 }, std::pair { "D minor", 3 } })
    {
        // The snapshots are found by the key set in each report, not by id, since ids may have
        // been given anew. Following scoreRevisionId must then lead to B's revision 2 and A's
        // revision 3.
        const auto snapshot = std::find_if (catalogue.snapshots.begin(), catalogue.snapshots.end(),
                                            [&] (const auto& s) { return s.detectedKey == key; });
        ASSERT_NE (snapshot, catalogue.snapshots.end()) << key;
        const auto revision = std::find_if (catalogue.revisions.begin(), catalogue.revisions.end(),
                                            [&] (const auto& r) { return r.revisionId == snapshot->scoreRevisionId; });
        ASSERT_NE (revision, catalogue.revisions.end()) << key;
        EXPECT_EQ (revision->revisionNumber, number) << key;
    }
    // Both clients made a score-1 record of their own; these have to end up as one, pointing at
    // the newest revision.
    ASSERT_EQ (fresh.listScores ("").size(), 1u);
    EXPECT_EQ (fresh.listScores ("")[0].currentRevisionNumber, 3);
    EXPECT_EQ (fresh.listScores ("")[0].currentRevisionId, third.revision.revisionId);
}

TEST_F (ScoreStoreFixture, AnOwnerFolderLinkedOutsideTheBucketTakesNoPushAndGivesNoPull)
{
    auto store = client();
    ASSERT_TRUE (push (store, "piece").ok);
    const auto outside = settings / "outside";
    fs::create_directories (outside / "piece");
    // Moves the genuine archive so that the same path through the link still reaches it and its
    // digest would match. The pull below can therefore fail for no other reason than the link.
    fs::rename (bucketFolder / "scores/local-user/piece/rev_1.vlsc", outside / "piece/rev_1.vlsc");
    fs::remove_all (bucketFolder / "scores/local-user");
    fs::create_symlink (outside, bucketFolder / "scores/local-user");
    const auto catalogueBefore = fileText (catalogPath);
    const auto refusal = "Symbolic link in the bucket folder: " + (bucketFolder / "scores/local-user").string()
                         + " (remove it and try again)";

    const auto pushed = push (store, "piece");
    EXPECT_FALSE (pushed.ok);
    EXPECT_EQ (pushed.error, refusal);
    // The moved archive is the one file there, so the push wrote nothing through the link.
    EXPECT_EQ (filesBelow (outside), 1u);
    EXPECT_EQ (fileText (catalogPath), catalogueBefore);

    const auto pulled = store.pullRevision ("piece", 1);
    EXPECT_FALSE (pulled.ok);
    EXPECT_EQ (pulled.error, refusal);
}

TEST_F (ScoreStoreFixture, APushWaitsWhileAnotherProcessHoldsTheCatalogueLock)
{
    auto store = client();
    const auto lock = settings / "cloud_catalog.json.lock";
    const auto marker = settings / "released";
    // util-linux flock holds the lock, then leaves a marker just before letting go.
    ASSERT_EQ (vl::test::runCommand ("flock " + quoted (lock) + " -c 'sleep 0.3; touch " + quoted (marker) + "' &"), 0);
    // The command above runs in the background and may not hold the lock yet. Trying it with -n
    // succeeds as long as the lock is free, so the loop goes on until an attempt fails, for at
    // most 200 rounds with 5 ms of sleep each. Without it the push could come first and prove
    // nothing.
    for (int i = 0; i < 200 && vl::test::runCommand ("flock -n " + quoted (lock) + " true") == 0; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));

    ASSERT_TRUE (push (store, "piece").ok);
    // The marker is made just before the lock is let go, so finding it right after the push means
    // that the push waited for the release.
    EXPECT_TRUE (fs::exists (marker));
}

namespace
{
/** The catalogue file as written by text over the file before, and what went in it how. */
struct Rewritten
{
    std::string file;
    // Empty when the sink refused a part; otherwise it describes the file just written and is the
    // base for the next change.
    std::optional<vl::ai::ScoreCatalogText> text;
    std::size_t copiedBytes = 0, writtenBytes = 0, copies = 0;
};

// Stands in for the real file. The first callback of the sink takes new bytes, the second takes a
// range to copy from the file before; both append to the same output in the order they are called.
Rewritten rewrite (const vl::ai::ScoreCatalogText& text, const vl::ai::ScoreCatalog& catalog, const std::string& before)
{
    Rewritten out;
    const vl::ai::ScoreCatalogSink sink {
        [&] (std::string_view part) {
            out.file += part;
            out.writtenBytes += part.size();
            return true;
        },
        [&] (std::uint64_t offset, std::uint64_t length) {
            // Compares the length with what is left after the offset. Adding offset and length
            // instead could overflow and let a bad range through.
            if (offset > before.size() || length > before.size() - offset)
                return false;
            out.file.append (before, offset, length);
            out.copiedBytes += length;
            ++out.copies;
            return true;
        },
    };
    out.text = text.writeTo (sink, catalog);
    return out;
}
} // namespace

TEST (ScoreCatalogText, IsAfterEveryChangeTheTextOfOneDumpOfTheWholeCatalogueWithUnchangedRecordsCopied)
{
    // Quotes and a non-ASCII letter make sure that the bucket code is escaped like any other text.
    const std::string code = "velmora-\"default\" ü";
    vl::ai::ScoreCatalog catalog;
    // The largest value has 20 digits; a later step sets it to 7, so the number also changes its
    // length in the file.
    catalog.nextSequence = std::numeric_limits<std::uint64_t>::max();
    std::string file;
    std::optional<vl::ai::ScoreCatalogText> text;
    {
        const auto first = rewrite (vl::ai::ScoreCatalogText (catalog, code), catalog, file);
        ASSERT_TRUE (first.text);
        EXPECT_EQ (first.file, vl::ai::scoreCatalogText (catalog, code));
        file = first.file;
        text = first.text;
    }

    // Values the JSON library writes its own way: escapes, control and non-ASCII characters,
    // a zero byte, numbers at their limits and floating-point numbers.
    vl::ai::CloudScoreRecord score;
    score.scoreId = "s\"1\\";
    score.title = "Ünïcødé ♪ \x7f";
    // The length of 10 is given because the text would otherwise end at the zero byte after "nul".
    score.composer = std::string ("nul\0inside", 10);
    score.currentRevisionNumber = std::numeric_limits<std::int32_t>::max();
    vl::ai::CloudRevisionRecord revision;
    revision.commitMessage = "line\nbreak\ttab\x01\x1f";
    vl::ai::CloudSnapshotRecord snapshot;
    snapshot.summaryJson = R"({"a":[1,2.5],"b":"\"q\"","c":{}})";

    // Each step writes the text over the file the step before wrote: only what changed is
    // written, all else copied, and the file is one dump of the whole catalogue.
    const auto check = [&] (const char* step, vl::ai::ScoreCatalogText& changed, std::size_t changedBytes) {
        SCOPED_TRACE (step);
        // Writes over the result of the last step, so file and text have to move on together at
        // the end of each check; a text that does not fit the file would copy wrong ranges.
        const auto next = rewrite (changed, catalog, file);
        ASSERT_TRUE (next.text);
        EXPECT_EQ (next.file, vl::ai::scoreCatalogText (catalog, code));
        // the members' names and punctuation, and the records set or appended
        EXPECT_LE (next.writtenBytes, changedBytes + 150);
        // Each byte of the result is either new or copied. Together with the limits on new bytes
        // and on the number of copies, this shows that unchanged records are taken over in a few
        // long ranges.
        EXPECT_EQ (next.copiedBytes + next.writtenBytes, next.file.size());
        EXPECT_LE (next.copies, 3u);
        file = next.file;
        text = next.text;
    };
    // Gives the size of a dump that holds just the changed records. It includes the frame of an
    // otherwise empty catalogue, so it is a generous bound for the bytes a step may write.
    const auto rendered = [&code] (auto change) {
        vl::ai::ScoreCatalog one;
        change (one);
        return vl::ai::scoreCatalogText (one, code).size();
    };
    // Each step makes the same change twice, in the text and in the catalogue, since check
    // compares the two. An index equal to the number of scores appends, a smaller one replaces.
    text->setScore (0, score);
    catalog.scores.push_back (score);
    check ("a first score", *text, rendered ([&] (auto& c) { c.scores.push_back (score); }));
    text->appendRevision (revision);
    catalog.revisions.push_back (revision);
    check ("a first revision", *text, rendered ([&] (auto& c) { c.revisions.push_back (revision); }));
    // Small, large, negative and fractional values, which have to come out in the same notation as
    // in the full dump.
    for (const double difficulty : { 0.0, 0.1, 1e-7, 33.3, 100.0, 1e300, -2.5 })
    {
        snapshot.difficultyScore = difficulty;
        text->appendSnapshot (snapshot);
        catalog.snapshots.push_back (snapshot);
        check ("a snapshot", *text, rendered ([&] (auto& c) { c.snapshots.push_back (snapshot); }));
    }
    score.title = "Replaced";
    text->setScore (0, score);
    catalog.scores[0] = score;
    check ("a replaced score", *text, rendered ([&] (auto& c) { c.scores.push_back (score); }));
    score.scoreId = "second";
    text->setScore (1, score);
    catalog.scores.push_back (score);
    text->appendRevision (revision);
    catalog.revisions.push_back (revision);
    text->setNextSequence (7);
    catalog.nextSequence = 7;
    // Twice the size of one dump is more than the two records need; the changed sequence number
    // fits in as well.
    check ("a second score and revision", *text, 2 * rendered ([&] (auto& c) {
        c.scores.push_back (score);
        c.revisions.push_back (revision);
    }));
    score.title = "First again";
    score.scoreId = "s\"1\\";
    text->setScore (0, score);
    catalog.scores[0] = score;
    check ("the first of two scores replaced", *text, rendered ([&] (auto& c) { c.scores.push_back (score); }));

    // A text made from the catalogue alone renders every record as it is written.
    const auto whole = rewrite (vl::ai::ScoreCatalogText (catalog, code), catalog, "");
    ASSERT_TRUE (whole.text);
    EXPECT_EQ (whole.file, file);
    EXPECT_EQ (whole.copiedBytes, 0u);

    // A text that is not UTF-8, or a place past the end, is refused and changes nothing.
    const auto before = rewrite (*text, catalog, file).file;
    auto bad = revision;
    bad.commitMessage = "bad \xff";
    EXPECT_THROW (text->appendRevision (bad), std::exception);
    // 0xc3 opens a two-byte character whose second byte is absent, another way of not being UTF-8
    // than the 0xff above.
    score.title = "bad \xc3";
    EXPECT_THROW (text->setScore (0, score), std::exception);
    // There are two scores, so index 2 would append and 3 is the first one out of range.
    EXPECT_THROW (text->setScore (3, catalog.scores[0]), std::out_of_range);
    // The text is written once more after the three throws; equal output shows that no half-made
    // change stayed in it.
    EXPECT_EQ (rewrite (*text, catalog, file).file, before);

    // A sink that refuses a part ends the writing without a text.
    const vl::ai::ScoreCatalogSink refusing { [] (std::string_view) { return false; },
                                              [] (std::uint64_t, std::uint64_t) { return false; } };
    EXPECT_FALSE (text->writeTo (refusing, catalog));
}

TEST (FileLock, GivesUpWithAReasonWhenTheLockStaysTaken)
{
    vl::test::TempFolder folder;
    const auto path = folder / "x.lock";
    std::string error;
    // A waiting time of zero still makes one attempt, which is enough for a free lock.
    auto held = vl::ai::FileLock::acquire (path, std::chrono::milliseconds (0), error);
    ASSERT_TRUE (held) << error;

    // The holder is in the same process, so the lock also works between two holders within one
    // program. After 30 ms the call gives up and leaves its reason in error.
    EXPECT_FALSE (vl::ai::FileLock::acquire (path, std::chrono::milliseconds (30), error));
    EXPECT_EQ (error, "Another running copy holds the lock " + path.string());

    // Giving up the holder releases the lock, and the next attempt gets it without waiting.
    held.reset();
    EXPECT_TRUE (vl::ai::FileLock::acquire (path, std::chrono::milliseconds (0), error));
    // The parent folder is not created, so this fails on opening the file and has a message
    // different from that of a lock already taken.
    EXPECT_FALSE (vl::ai::FileLock::acquire (folder / "missing/x.lock", std::chrono::milliseconds (0), error));
    EXPECT_EQ (error.rfind ("Failed to open lock file ", 0), 0u);
}
