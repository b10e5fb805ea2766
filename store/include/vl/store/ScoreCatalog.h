#pragma once
// The score store's catalogue of scores, revisions and analysis snapshots, and the text of its
// JSON file (cloud_catalog.json).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::ai
{

/** One stored score. */
struct CloudScoreRecord
{
    std::string scoreId;
    std::string ownerUserId;
    std::string title;
    std::string subtitle;
    std::string composer;
    std::string visibility = "Private";
    std::string currentRevisionId;
    std::int32_t currentRevisionNumber = 0;
    std::string updatedAtUtc;

    bool operator== (const CloudScoreRecord&) const = default;
};

/** One stored revision: the bucket key of its archive and the archive's digest. */
struct CloudRevisionRecord
{
    std::string revisionId;
    std::string scoreId;
    std::int32_t revisionNumber = 1;
    std::string cloudAssetId;
    std::string objectKey;
    std::string sha256Hash;
    std::string commitMessage;
    std::string createdByUserId;
    std::string createdAtUtc;

    bool operator== (const CloudRevisionRecord&) const = default;
};

/** The analysis stored with a revision. */
struct CloudSnapshotRecord
{
    std::string snapshotId;
    std::string scoreRevisionId;
    std::string analyzerVersion;
    double difficultyScore = 0.0;
    std::string detectedKey;
    std::string summaryJson;

    bool operator== (const CloudSnapshotRecord&) const = default;
};

/** The three lists, each in order of creation, and the next number for generated ids. */
struct ScoreCatalog
{
    std::vector<CloudScoreRecord> scores;
    std::vector<CloudRevisionRecord> revisions;
    std::vector<CloudSnapshotRecord> snapshots;
    std::uint64_t nextSequence = 1;

    bool operator== (const ScoreCatalog&) const = default;
};

/** The file's text: sorted keys, indent 2, UTF-8 unescaped, no final line feed. Throws the JSON
    library's type_error 316 for a text that is not UTF-8. */
std::string scoreCatalogText (const ScoreCatalog& catalog, const std::string& bucketCode);

/** Where the file's text goes: its literal parts, and byte ranges of the file as it stood
    before (the text it last wrote), copied as they are. */
struct ScoreCatalogSink
{
    std::function<bool (std::string_view)> write;
    std::function<bool (std::uint64_t offset, std::uint64_t length)> copy;
};

/** The same text as one piece per record, so that a push renders only the records it adds or
    changes: every other record is a byte range of the file last written, or a record of the
    catalogue rendered as it is written. Holding ranges, it holds almost nothing beside the
    records; it is of use only with the file it describes. Every call that renders throws as
    scoreCatalogText does, and then leaves the text as it was. */
class ScoreCatalogText
{
public:
    struct Range
    {
        std::uint64_t offset = 0;
        std::uint64_t length = 0;

        bool operator== (const Range&) const = default;
    };

    /** Every record of catalog, rendered from it when the text is written. */
    ScoreCatalogText (const ScoreCatalog& catalog, const std::string& bucketCode);

    void setNextSequence (std::uint64_t next);
    /** Replaces the score at index; an index equal to the number of scores appends one. */
    void setScore (std::size_t index, const CloudScoreRecord& record);
    void appendRevision (const CloudRevisionRecord& record);
    void appendSnapshot (const CloudSnapshotRecord& record);

    /** Hands the text to sink part by part, in order, taking the records still to render from
        catalog (the one this text was made from; records set or appended since are rendered
        already). Gives the text as it then stands in the file written, every record a range of
        it; nothing as soon as the sink refuses a part. */
    std::optional<ScoreCatalogText> writeTo (const ScoreCatalogSink& sink, const ScoreCatalog& catalog) const;

private:
    /** A range of the file written last; without one the text, or when that is empty too the
        catalogue's record, rendered as it is written. */
    struct Piece
    {
        std::optional<Range> inFile;
        std::string text;
    };

    std::string bucketCodeText;
    std::uint64_t nextSequence = 1;
    std::vector<Piece> scores, revisions, snapshots;
};

/** The catalogue held in text, or nothing when the text is not JSON, a listed member has another
    type than its table gives, or a number lies outside its field's range (revision numbers
    1...INT32_MAX, current revision numbers 0...INT32_MAX, an unsigned nextSequence). */
std::optional<ScoreCatalog> parseScoreCatalog (std::string_view text);

/** What one copy of the program found on disk, joined with what another copy holds in memory:
    the disk's records first, then those of memory it lacks; the larger nextSequence. Revisions
    are the same when their archives are (object key and digest); a record of memory whose id is
    already taken on disk by another archive is kept under a fresh id (its snapshots follow it),
    so no record of a stored archive is lost. Each score's current revision is its highest. */
ScoreCatalog mergeScoreCatalogs (ScoreCatalog onDisk, const ScoreCatalog& inMemory);

} // namespace vl::ai
