#include "vl/store/ScoreCatalog.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

using nlohmann::json;

namespace vl::ai
{
namespace
{
/** Thrown inside the parser for a member it cannot take; never leaves this file. */
struct BadMember
{
};

const json* member (const json& object, const char* key)
{
    const auto it = object.find (key);
    return it == object.end() ? nullptr : &*it;
}

void readText (const json& object, const char* key, std::string& out)
{
    if (const auto* value = member (object, key))
    {
        if (! value->is_string())
            throw BadMember {};
        out = value->get<std::string>();
    }
}

// Only true integers within range: a float such as 3.0 or 1e9 is not a revision number, and a
// number past INT32_MAX would wrap when the next revision is numbered.
void readInt32 (const json& object, const char* key, std::int32_t lowest, std::int32_t& out)
{
    if (const auto* value = member (object, key))
    {
        if (! value->is_number_integer())
            throw BadMember {};
        if (value->is_number_unsigned())
        {
            const auto n = value->get<std::uint64_t>();
            if (n > static_cast<std::uint64_t> (std::numeric_limits<std::int32_t>::max()))
                throw BadMember {};
            out = static_cast<std::int32_t> (n);
        }
        else
        {
            const auto n = value->get<std::int64_t>();
            if (n > std::numeric_limits<std::int32_t>::max())
                throw BadMember {};
            out = static_cast<std::int32_t> (n);
        }
        if (out < lowest)
            throw BadMember {};
    }
}

void readNumber (const json& object, const char* key, double& out)
{
    if (const auto* value = member (object, key))
    {
        if (! value->is_number())
            throw BadMember {};
        out = value->get<double>();
    }
}

const json& list (const json& root, const char* key)
{
    static const json empty = json::array();
    const auto* value = member (root, key);
    if (value == nullptr)
        return empty;
    if (! value->is_array())
        throw BadMember {};
    return *value;
}

const json& record (const json& element)
{
    if (! element.is_object())
        throw BadMember {};
    return element;
}

CloudScoreRecord scoreFrom (const json& object)
{
    CloudScoreRecord r;
    readText (object, "scoreId", r.scoreId);
    readText (object, "ownerUserId", r.ownerUserId);
    readText (object, "title", r.title);
    readText (object, "subtitle", r.subtitle);
    readText (object, "composer", r.composer);
    readText (object, "visibility", r.visibility);
    readText (object, "currentRevisionId", r.currentRevisionId);
    readInt32 (object, "currentRevisionNumber", 0, r.currentRevisionNumber);
    readText (object, "updatedAtUtc", r.updatedAtUtc);
    return r;
}

CloudRevisionRecord revisionFrom (const json& object)
{
    CloudRevisionRecord r;
    readText (object, "revisionId", r.revisionId);
    readText (object, "scoreId", r.scoreId);
    readInt32 (object, "revisionNumber", 1, r.revisionNumber);
    readText (object, "cloudAssetId", r.cloudAssetId);
    readText (object, "objectKey", r.objectKey);
    readText (object, "sha256Hash", r.sha256Hash);
    readText (object, "commitMessage", r.commitMessage);
    readText (object, "createdByUserId", r.createdByUserId);
    readText (object, "createdAtUtc", r.createdAtUtc);
    return r;
}

CloudSnapshotRecord snapshotFrom (const json& object)
{
    CloudSnapshotRecord r;
    r.analyzerVersion = "1.0.0";
    r.summaryJson = "{}";
    readText (object, "snapshotId", r.snapshotId);
    readText (object, "scoreRevisionId", r.scoreRevisionId);
    readText (object, "analyzerVersion", r.analyzerVersion);
    readNumber (object, "difficultyScore", r.difficultyScore);
    readText (object, "detectedKey", r.detectedKey);
    readText (object, "summaryJson", r.summaryJson);
    return r;
}

json toJson (const CloudScoreRecord& r)
{
    return { { "scoreId", r.scoreId },
             { "ownerUserId", r.ownerUserId },
             { "title", r.title },
             { "subtitle", r.subtitle },
             { "composer", r.composer },
             { "visibility", r.visibility },
             { "currentRevisionId", r.currentRevisionId },
             { "currentRevisionNumber", r.currentRevisionNumber },
             { "updatedAtUtc", r.updatedAtUtc } };
}

json toJson (const CloudRevisionRecord& r)
{
    return { { "revisionId", r.revisionId },
             { "scoreId", r.scoreId },
             { "revisionNumber", r.revisionNumber },
             { "cloudAssetId", r.cloudAssetId },
             { "objectKey", r.objectKey },
             { "sha256Hash", r.sha256Hash },
             { "commitMessage", r.commitMessage },
             { "createdByUserId", r.createdByUserId },
             { "createdAtUtc", r.createdAtUtc } };
}

json toJson (const CloudSnapshotRecord& r)
{
    return { { "snapshotId", r.snapshotId },
             { "scoreRevisionId", r.scoreRevisionId },
             { "analyzerVersion", r.analyzerVersion },
             { "difficultyScore", r.difficultyScore },
             { "detectedKey", r.detectedKey },
             { "summaryJson", r.summaryJson } };
}

template <typename Record>
json arrayOf (const std::vector<Record>& records)
{
    auto out = json::array();
    for (const auto& r : records)
        out.push_back (toJson (r));
    return out;
}

template <typename Record, typename SameRecord>
void appendMissing (std::vector<Record>& into, const std::vector<Record>& from, SameRecord same)
{
    for (const auto& candidate : from)
        if (std::none_of (into.begin(), into.end(), [&] (const Record& r) { return same (r, candidate); }))
            into.push_back (candidate);
}
} // namespace

std::string scoreCatalogText (const ScoreCatalog& catalog, const std::string& bucketCode)
{
    json root = json::object();
    root["nextSequence"] = catalog.nextSequence;
    root["bucketCode"] = bucketCode;
    root["scores"] = arrayOf (catalog.scores);
    root["revisions"] = arrayOf (catalog.revisions);
    root["snapshots"] = arrayOf (catalog.snapshots);
    return root.dump (2, ' ', false, json::error_handler_t::strict);
}

std::optional<ScoreCatalog> parseScoreCatalog (std::string_view text)
{
    const auto root = json::parse (text.begin(), text.end(), nullptr, false);
    if (root.is_discarded() || ! root.is_object())
        return std::nullopt;
    try
    {
        ScoreCatalog catalog;
        if (const auto* next = member (root, "nextSequence"))
        {
            if (! next->is_number_unsigned())
                throw BadMember {};
            catalog.nextSequence = next->get<std::uint64_t>();
        }
        for (const auto& element : list (root, "scores"))
            catalog.scores.push_back (scoreFrom (record (element)));
        for (const auto& element : list (root, "revisions"))
            catalog.revisions.push_back (revisionFrom (record (element)));
        for (const auto& element : list (root, "snapshots"))
            catalog.snapshots.push_back (snapshotFrom (record (element)));
        return catalog;
    }
    catch (const BadMember&)
    {
        return std::nullopt;
    }
}

ScoreCatalog mergeScoreCatalogs (ScoreCatalog onDisk, const ScoreCatalog& inMemory)
{
    appendMissing (onDisk.scores, inMemory.scores,
                   [] (const CloudScoreRecord& a, const CloudScoreRecord& b) { return a.scoreId == b.scoreId; });
    // One archive is one revision, whatever id either copy gave it.
    appendMissing (onDisk.revisions, inMemory.revisions, [] (const CloudRevisionRecord& a, const CloudRevisionRecord& b) {
        return a.revisionId == b.revisionId || a.objectKey == b.objectKey;
    });
    appendMissing (onDisk.snapshots, inMemory.snapshots, [] (const CloudSnapshotRecord& a, const CloudSnapshotRecord& b) {
        return a.snapshotId == b.snapshotId;
    });
    onDisk.nextSequence = std::max (onDisk.nextSequence, inMemory.nextSequence);
    return onDisk;
}

} // namespace vl::ai
