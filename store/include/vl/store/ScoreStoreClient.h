#pragma once
// The score store: numbered revisions of scores kept as .vlsc archives in the bucket, each with
// its SHA-256 digest and an optional analysis snapshot, listed in the catalogue file.

#include "vl/ai/MusicAnalytics.h"
#include "vl/core/Score.h"
#include "vl/store/FileLock.h"
#include "vl/store/ScoreCatalog.h"
#include "vl/store/StorageBucketBackend.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vl::ai
{

/** The store's settings; only bucketCode is read (it is written into the catalogue). */
struct CloudSyncConfig
{
    std::string id = "b0000000-0000-0000-0000-000000000001";
    std::string bucketCode = "velmora-default";
    std::string provider = "LocalBucket";
    std::string bucket = "velmora-assets";
    std::string region = "us-east-1";
    std::string endpoint;
    std::string appCode = "velmora";
    bool firstFlag = true;
    bool secondFlag = true;
};

struct CloudPushResult
{
    bool ok = false;
    std::string error;
    CloudScoreRecord score;
    CloudRevisionRecord revision;
};

struct CloudPullResult
{
    bool ok = false;
    std::string error;
    vl::core::Score score;
    CloudRevisionRecord revision;
};

/** Pushes and pulls revisions. Two running copies may share one catalogue file: each push
    rereads it, joins it with what this copy holds and writes it back under a lock held by
    catalogPath + ".lock"; while the file is as this copy last left it (same identity), the copy
    holds all of it already and does not read it again. An unreadable catalogue is kept beside
    it, renamed with the time, and never overwritten; an existing revision object is never
    replaced. */
class CloudScoreSyncClient
{
public:
    /** Loads the catalogue; an empty catalogPath keeps everything in memory. */
    CloudScoreSyncClient (CloudSyncConfig config, IStorageBucketBackend& backend, std::filesystem::path catalogPath);

    /** Copies of the scores of owner (all scores when owner is empty), in catalogue order. */
    std::vector<CloudScoreRecord> listScores (const std::string& owner) const;

    /** Stores score as the next revision of scoreId (a new "score-N" when empty). Nothing
        changes, in memory or on disk, unless the result is ok. */
    CloudPushResult pushRevision (const std::string& owner, const std::string& scoreId, const vl::core::Score& score,
                                  const std::string& commitMessage, const AnalyticsReport* analysis);

    /** Revision number of scoreId (the highest when number < 1), checked against its digest. */
    CloudPullResult pullRevision (const std::string& scoreId, int number) const;

    /** Replaces the lists (and nextSequence) from the file; a missing file leaves them empty, an
        unreadable one is set aside first. */
    void loadCatalog();

    /** Joins the file with the lists and writes the result; false with a reason when it fails. */
    bool saveCatalog (std::string& error);

    const ScoreCatalog& catalogue() const noexcept { return catalog; }

private:
    std::filesystem::path lockPath() const;
    void createCatalogFolder() const;
    bool catchUpWithFile (std::optional<ScoreCatalog>& merged, std::string& error);
    /** Writes text (records still to render taken from records, ranges copied from the open
        file source) and gives it as the new file holds it. */
    std::optional<ScoreCatalogText> writeCatalog (const ScoreCatalogText& text, const ScoreCatalog& records, int source,
                                                  std::string& error) const;

    CloudSyncConfig config;
    IStorageBucketBackend& backend;
    std::filesystem::path catalogPath;
    ScoreCatalog catalog;
    // The file as this copy last read or wrote it: while it keeps this identity it holds
    // exactly catalog. Nothing when unknown.
    std::optional<FileIdentity> fileSeen;
    // Where each record of catalog stands in the file this copy wrote last: of use only while
    // the file keeps the identity fileSeen. Nothing when unknown (a file only read).
    std::optional<ScoreCatalogText> text;
};

/** Now in UTC, whole seconds: "2026-03-01T09:05:07Z". */
std::string nowUtcIso8601();

} // namespace vl::ai
