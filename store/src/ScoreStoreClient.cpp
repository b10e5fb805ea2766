/*
 * Stores scores as numbered archives in a bucket and keeps a catalogue of them in memory and, when
 * a path is given, in a JSON file that several copies may share. A write takes the lock beside
 * that file, merges the file into a working copy, changes and writes that copy, and only then
 * replaces the catalogue in memory. Listing and pulling use memory alone, so what another copy has
 * pushed shows up only after a successful write here. With an empty path no file or lock is used.
 */
#include "vl/store/ScoreStoreClient.h"

#include "vl/io/AtomicFile.h"
#include "vl/io/FileRead.h"
#include "vl/io/ScoreArchive.h"
#include "vl/store/FileLock.h"
#include "vl/store/Sha256.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <limits>
#include <system_error>

namespace fs = std::filesystem;

namespace vl::ai
{
namespace
{
// Another copy holds the lock only for one push; far longer means it hangs.
constexpr std::chrono::seconds lockPatience { 10 };

// Missing and unreadable are kept apart because a missing file just means starting empty, while an
// unreadable one must be renamed before a new one takes its place.
enum class CatalogFile { missing, readable, unreadable };

// The output is assigned only after a full parse, so the other two outcomes leave the caller's
// catalogue as it was.
CatalogFile readCatalogFile (const fs::path& file, ScoreCatalog& out)
{
    std::error_code ec;
    const auto status = fs::status (file, ec);
    // Tested before the error code, because a file that does not exist may set that as well and
    // would then count as unreadable.
    if (status.type() == fs::file_type::not_found)
        return CatalogFile::missing;
    // Only a regular file: a device such as /dev/zero would never end.
    std::string text;
    if (ec || io::readRegularFile (file, text) != io::ReadFileResult::ok)
        return CatalogFile::unreadable;
    auto parsed = parseScoreCatalog (text);
    if (! parsed)
        return CatalogFile::unreadable;
    out = std::move (*parsed);
    return CatalogFile::readable;
}

/** Renames the file to file.unreadable-<UTC time>, so that starting afresh loses none of it. */
bool setAside (const fs::path& file, std::string& error)
{
    auto stamp = nowUtcIso8601();
    // Drops the colons, which some file systems do not allow in names: 07:08:09 becomes 070809.
    std::erase (stamp, ':');
    const auto base = file.string() + ".unreadable-" + stamp;
    fs::path aside = base;
    std::error_code ec;
    // A rename replaces an existing file, so the target name must be free: a second file set aside
    // within the same second gets "-2", a third "-3". Asking for the status of the link itself
    // makes a dangling link count as taken too.
    for (int n = 2; fs::exists (fs::symlink_status (aside, ec)); ++n)
        aside = base + "-" + std::to_string (n);
    fs::rename (file, aside, ec);
    if (ec)
    {
        error = "Failed to set aside unreadable score catalogue " + file.string() + ": " + ec.message();
        return false;
    }
    return true;
}

// Owner u1, score-7 and number 3 give scores/u1/score-7/rev_3.vlsc. The number is part of the key,
// so each revision has an object of its own.
std::string objectKeyFor (const std::string& owner, const std::string& scoreId, std::int32_t number)
{
    return "scores/" + owner + "/" + scoreId + "/rev_" + std::to_string (number) + ".vlsc";
}

bool catalogueHasRevision (const ScoreCatalog& catalog, const std::string& scoreId, std::int32_t number)
{
    return std::any_of (catalog.revisions.begin(), catalog.revisions.end(), [&] (const CloudRevisionRecord& r) {
        return r.scoreId == scoreId && r.revisionNumber == number;
    });
}
} // namespace

// Whole seconds in UTC. gmtime_r fills a local struct, where gmtime would use a buffer shared
// between threads.
std::string nowUtcIso8601()
{
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds> (std::chrono::system_clock::now().time_since_epoch()).count();
    const auto time = static_cast<std::time_t> (seconds);
    std::tm utc {};
    ::gmtime_r (&time, &utc);
    char text[32] {};
    std::strftime (text, sizeof (text), "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

CloudScoreSyncClient::CloudScoreSyncClient (CloudSyncConfig settings, IStorageBucketBackend& bucket, fs::path catalogue)
    : config (std::move (settings)), backend (bucket), catalogPath (std::move (catalogue))
{
    loadCatalog();
}

// An empty owner lists the scores of all owners. The records are copies, so a later push does not
// change a list already handed out.
std::vector<CloudScoreRecord> CloudScoreSyncClient::listScores (const std::string& owner) const
{
    std::vector<CloudScoreRecord> out;
    for (const auto& score : catalog.scores)
        if (owner.empty() || score.ownerUserId == owner)
            out.push_back (score);
    return out;
}

// The lock has a file of its own because setAside renames the catalogue, and a lock on the
// catalogue itself would move away with it.
fs::path CloudScoreSyncClient::lockPath() const
{
    auto path = catalogPath;
    path += ".lock";
    return path;
}

void CloudScoreSyncClient::createCatalogFolder() const
{
    // A failure here shows up as the failure to lock or write.
    std::error_code ignored;
    if (catalogPath.has_parent_path())
        fs::create_directories (catalogPath.parent_path(), ignored);
}

// Gives no error back: without a readable file the client simply starts with empty lists, and the
// next write reports what still stands in the way.
void CloudScoreSyncClient::loadCatalog()
{
    catalog.scores.clear();
    catalog.revisions.clear();
    catalog.snapshots.clear();
    if (catalogPath.empty())
        return;

    ScoreCatalog loaded;
    const auto state = readCatalogFile (catalogPath, loaded);
    if (state == CatalogFile::readable)
        catalog = std::move (loaded);
    else if (state == CatalogFile::unreadable)
    {
        // Without the lock another copy may be replacing the file right now; the next push
        // sets it aside then, or reports why it cannot.
        std::string ignored;
        createCatalogFolder();
        // The file is read a second time under the lock. A writer that was busy during the first
        // read may have finished since, and its good file must not be renamed away.
        if (const auto lock = FileLock::acquire (lockPath(), lockPatience, ignored))
            if (readCatalogFile (catalogPath, loaded) == CatalogFile::unreadable)
                setAside (catalogPath, ignored);
    }
}

// The caller must hold the lock from here until the file is written, or records that another copy
// writes in between would be lost. True means that working can be changed and written: it was
// merged with the file, or left as it was because the file was missing or has been set aside.
bool CloudScoreSyncClient::reloadInto (ScoreCatalog& working, std::string& error)
{
    ScoreCatalog onDisk;
    switch (readCatalogFile (catalogPath, onDisk))
    {
        case CatalogFile::readable:
            working = mergeScoreCatalogs (std::move (onDisk), working);
            return true;
        case CatalogFile::unreadable:
            return setAside (catalogPath, error);
        case CatalogFile::missing:
            return true;
    }
    return true;
}

bool CloudScoreSyncClient::writeCatalog (const std::string& text, std::string& error) const
{
    std::string detail;
    if (io::writeFileAtomically (catalogPath, text, &detail))
        return true;
    error = "Failed to write score catalogue " + catalogPath.string() + " (" + detail + ")";
    return false;
}

bool CloudScoreSyncClient::saveCatalog (std::string& error)
{
    // With no file there is nothing to write, and that counts as success.
    if (catalogPath.empty())
        return true;

    createCatalogFolder();
    // The merge goes into a copy, so a failed lock, reload or write leaves the catalogue in memory
    // untouched.
    auto working = catalog;
    const auto lock = FileLock::acquire (lockPath(), lockPatience, error);
    if (! lock || ! reloadInto (working, error))
        return false;
    std::string text;
    try
    {
        text = scoreCatalogText (working, config.bucketCode);
    }
    catch (const std::exception& e)
    {
        error = e.what();
        return false;
    }
    if (! writeCatalog (text, error))
        return false;
    catalog = std::move (working);
    return true;
}

// Adds the records for one push to working and picks the object key, but stores nothing itself. A
// failure can come after a score was added or numbers were taken, so the caller must then discard
// working. The caller must also hold the lock when there is a file, or another copy could choose
// the same revision number.
bool CloudScoreSyncClient::addRevision (ScoreCatalog& working, const std::string& owner, const std::string& scoreIdIn,
                                        const vl::core::Score& score, const std::string& commitMessage,
                                        const AnalyticsReport* analysis, const std::string& digest,
                                        CloudScoreRecord& scoreOut, CloudRevisionRecord& revisionOut,
                                        std::string& error) const
{
    try
    {
        const auto now = nowUtcIso8601();
        // A push takes at most four numbers: score, revision, asset and snapshot ids.
        if (working.nextSequence > std::numeric_limits<std::uint64_t>::max() - 4)
        {
            error = "No sequence numbers left in the score catalogue";
            return false;
        }
        // With the counter at 12, a new score with an analysis gets score-12, rev-13, asset-14 and
        // snap-15, and the counter ends at 16. A push to a given score id takes no number for the
        // score.
        const auto take = [&working] { return std::to_string (working.nextSequence++); };

        const auto scoreId = scoreIdIn.empty() ? "score-" + take() : scoreIdIn;
        auto found = std::find_if (working.scores.begin(), working.scores.end(),
                                   [&] (const CloudScoreRecord& r) { return r.scoreId == scoreId; });
        // A given id that the catalogue does not know is no error: it starts a new score under
        // that id.
        if (found == working.scores.end())
        {
            CloudScoreRecord fresh;
            fresh.scoreId = scoreId;
            fresh.ownerUserId = owner;
            fresh.title = score.metadata.title;
            fresh.subtitle = score.metadata.subtitle;
            fresh.composer = score.metadata.composer;
            fresh.updatedAtUtc = now;
            working.scores.push_back (std::move (fresh));
            found = std::prev (working.scores.end());
        }
        // Taken only now, because push_back may move the records. No score is added below, so the
        // reference holds to the end.
        auto& record = *found;

        CloudRevisionRecord revision;
        revision.revisionId = "rev-" + take();
        revision.cloudAssetId = "asset-" + take();

        // An archive is never replaced: numbers that the catalogue or the bucket already holds
        // (left by a lost catalogue, or by a number another copy took) are skipped.
        auto number = record.currentRevisionNumber;
        std::string key;
        // If the score stands at 3, the catalogue holds a revision 4 and the bucket an object for
        // 5, the loop ends at 6. The catalogue is asked first, which spares a call to the bucket
        // when the number is already known to be taken.
        do
        {
            // Checked before the increment, since signed overflow is undefined.
            if (number >= std::numeric_limits<std::int32_t>::max())
            {
                error = "Revision number limit reached for scoreId: " + scoreId;
                return false;
            }
            ++number;
            key = objectKeyFor (owner, scoreId, number);
        } while (catalogueHasRevision (working, scoreId, number) || backend.objectExists (key));

        revision.scoreId = scoreId;
        revision.revisionNumber = number;
        revision.objectKey = key;
        revision.sha256Hash = digest;
        revision.commitMessage = commitMessage;
        revision.createdByUserId = owner;
        revision.createdAtUtc = now;

        // Done for existing scores as well, so the catalogue shows the details of the latest push
        // and not of the first.
        record.title = score.metadata.title;
        record.subtitle = score.metadata.subtitle;
        record.composer = score.metadata.composer;
        record.currentRevisionId = revision.revisionId;
        record.currentRevisionNumber = number;
        record.updatedAtUtc = now;

        // Without an analysis no snapshot is made and no number is used up.
        if (analysis != nullptr)
        {
            CloudSnapshotRecord snapshot;
            snapshot.snapshotId = "snap-" + take();
            snapshot.scoreRevisionId = revision.revisionId;
            snapshot.analyzerVersion = analysis->analyzerVersion;
            snapshot.difficultyScore = analysis->difficultyScore;
            snapshot.detectedKey = analysis->detectedKey;
            snapshot.summaryJson = analysis->toJson();
            working.snapshots.push_back (std::move (snapshot));
        }

        scoreOut = record;
        // Copied before the next line moves the revision into the catalogue.
        revisionOut = revision;
        working.revisions.push_back (std::move (revision));
        return true;
    }
    catch (const std::exception& e)
    {
        error = e.what();
        return false;
    }
}

// Archiving and hashing need no catalogue, so they come before the lock and do not keep other
// copies waiting. Then the order is fixed: merge, choose a number, make the text, store the
// object, write the file, and last replace the catalogue in memory.
CloudPushResult CloudScoreSyncClient::pushRevision (const std::string& owner, const std::string& scoreId,
                                                    const vl::core::Score& score, const std::string& commitMessage,
                                                    const AnalyticsReport* analysis)
{
    CloudPushResult result;
    std::vector<std::uint8_t> bytes;
    try
    {
        bytes = vl::core::writeScoreArchive (score);
    }
    catch (const std::exception& e)
    {
        result.error = e.what();
        return result;
    }
    const auto digest = sha256Hex (bytes);

    // All of the push works on a copy: a failure at any step leaves no record behind.
    auto working = catalog;
    // Declared outside the block so that the lock is held until the function returns, across the
    // upload and the write of the file. Letting go earlier would allow another copy to take the
    // same number.
    std::optional<FileLock> lock;
    if (! catalogPath.empty())
    {
        createCatalogFolder();
        lock = FileLock::acquire (lockPath(), lockPatience, result.error);
        if (! lock || ! reloadInto (working, result.error))
            return result;
    }

    CloudScoreRecord scoreRecord;
    CloudRevisionRecord revision;
    if (! addRevision (working, owner, scoreId, score, commitMessage, analysis, digest, scoreRecord, revision,
                       result.error))
        return result;

    // The text is made before the object is stored, so that a text that cannot be written
    // (not UTF-8) stores nothing.
    std::string text;
    if (! catalogPath.empty())
    {
        try
        {
            text = scoreCatalogText (working, config.bucketCode);
        }
        catch (const std::exception& e)
        {
            result.error = e.what();
            return result;
        }
    }

    // The object is stored before the file names it, so another copy that reads the file does not
    // find a revision whose object has yet to arrive.
    if (! backend.putObject (revision.objectKey, bytes, result.error))
        return result;
    if (! catalogPath.empty() && ! writeCatalog (text, result.error))
    {
        // The number was free, so the object is new: removing it leaves the store as it was.
        backend.deleteObject (revision.objectKey);
        return result;
    }

    // Reached only when the object and, if there is one, the file are in place. The ok flag is set
    // here alone, so each early return leaves it at its default.
    catalog = std::move (working);
    result.ok = true;
    result.score = std::move (scoreRecord);
    result.revision = std::move (revision);
    return result;
}

// A number below 1 asks for the latest revision, found as the highest number and not through the
// score's current revision id. With revisions 1, 3 and 2 in the catalogue, 0 gives 3, 2 gives 2
// and 5 gives an error.
CloudPullResult CloudScoreSyncClient::pullRevision (const std::string& scoreId, int number) const
{
    CloudPullResult result;
    const CloudRevisionRecord* chosen = nullptr;
    for (const auto& r : catalog.revisions)
    {
        if (r.scoreId != scoreId)
            continue;
        if (number < 1)
        {
            if (chosen == nullptr || r.revisionNumber > chosen->revisionNumber)
                chosen = &r;
        }
        else if (r.revisionNumber == number)
        {
            chosen = &r;
            // A given number stops at the first match, while the search for the latest has to see
            // the whole list.
            break;
        }
    }
    if (chosen == nullptr)
    {
        result.error = "Revision not found for scoreId: " + scoreId;
        return result;
    }

    std::vector<std::uint8_t> bytes;
    if (! backend.getObject (chosen->objectKey, bytes, result.error))
        return result;
    // Compared before the archive is read, so an object that was changed or cut short is reported
    // as such and does not reach the archive reader.
    if (sha256Hex (bytes) != chosen->sha256Hash)
    {
        result.error = "SHA-256 integrity mismatch for object " + chosen->objectKey;
        return result;
    }
    try
    {
        result.score = vl::core::readScoreArchive (bytes);
    }
    catch (const std::exception& e)
    {
        result.error = e.what();
        // A failed pull hands back an empty score along with the error.
        result.score = {};
        return result;
    }
    result.ok = true;
    result.revision = *chosen;
    return result;
}

} // namespace vl::ai
