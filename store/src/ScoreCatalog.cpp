#include "vl/store/ScoreCatalog.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <map>
#include <stdexcept>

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

std::string valueText (const json& value) { return value.dump (-1, ' ', false, json::error_handler_t::strict); }

/** One element of a top-level array as dump (2) sets it out there: two levels deep. */
std::string elementText (const json& object)
{
    std::string out = "    {";
    const char* separator = "\n      \"";
    for (const auto& [key, value] : object.items())
    {
        // The keys are the plain ASCII names above: nothing in them to escape.
        out += separator;
        out += key;
        out += "\": ";
        out += valueText (value);
        separator = ",\n      \"";
    }
    out += "\n    }";
    return out;
}

template <typename Record>
std::vector<std::string> elementTexts (const std::vector<Record>& records)
{
    std::vector<std::string> out;
    out.reserve (records.size());
    for (const auto& r : records)
        out.push_back (elementText (toJson (r)));
    return out;
}

} // namespace

ScoreCatalogText::ScoreCatalogText (const ScoreCatalog& catalog, const std::string& code)
    : bucketCodeText (valueText (code)),
      nextSequence (catalog.nextSequence),
      scores (elementTexts (catalog.scores)),
      revisions (elementTexts (catalog.revisions)),
      snapshots (elementTexts (catalog.snapshots))
{
}

void ScoreCatalogText::setNextSequence (std::uint64_t next) { nextSequence = next; }

void ScoreCatalogText::setScore (std::size_t index, const CloudScoreRecord& record)
{
    if (index > scores.size())
        throw std::out_of_range ("Score record index out of range");
    auto text = elementText (toJson (record));
    if (index == scores.size())
        scores.push_back (std::move (text));
    else
        scores[index] = std::move (text);
}

void ScoreCatalogText::appendRevision (const CloudRevisionRecord& record)
{
    revisions.push_back (elementText (toJson (record)));
}

void ScoreCatalogText::appendSnapshot (const CloudSnapshotRecord& record)
{
    snapshots.push_back (elementText (toJson (record)));
}

bool ScoreCatalogText::writeTo (const std::function<bool (std::string_view)>& write) const
{
    const auto array = [&write] (const std::vector<std::string>& elements) {
        if (elements.empty())
            return write ("[]");
        if (! write ("[\n"))
            return false;
        for (std::size_t i = 0; i < elements.size(); ++i)
            if ((i > 0 && ! write (",\n")) || ! write (elements[i]))
                return false;
        return write ("\n  ]");
    };
    // The members in the sorted order of the library's object type.
    return write ("{\n  \"bucketCode\": ") && write (bucketCodeText) && write (",\n  \"nextSequence\": ")
           && write (valueText (nextSequence)) && write (",\n  \"revisions\": ") && array (revisions)
           && write (",\n  \"scores\": ") && array (scores) && write (",\n  \"snapshots\": ") && array (snapshots)
           && write ("\n}");
}

std::string ScoreCatalogText::joined() const
{
    std::string out;
    writeTo ([&out] (std::string_view part) {
        out += part;
        return true;
    });
    return out;
}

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
    onDisk.nextSequence = std::max (onDisk.nextSequence, inMemory.nextSequence);
    // Ids that clash are given fresh numbers, as a push would have.
    const auto fresh = [&onDisk] (const char* prefix) {
        auto id = prefix + std::to_string (onDisk.nextSequence);
        if (onDisk.nextSequence < std::numeric_limits<std::uint64_t>::max())
            ++onDisk.nextSequence;
        return id;
    };
    const auto taken = [] (const auto& records, auto field, const std::string& id) {
        return ! id.empty() && std::any_of (records.begin(), records.end(), [&] (const auto& r) { return r.*field == id; });
    };

    // One archive (key and digest) is one revision, whatever id either copy gave it. Two copies
    // that each started afresh may have given one id to different archives: neither is dropped.
    std::map<std::string, std::string> renamed;
    for (const auto& candidate : inMemory.revisions)
    {
        const auto same = std::find_if (onDisk.revisions.begin(), onDisk.revisions.end(), [&] (const CloudRevisionRecord& r) {
            return r.objectKey == candidate.objectKey && r.sha256Hash == candidate.sha256Hash;
        });
        if (same != onDisk.revisions.end())
        {
            if (same->revisionId != candidate.revisionId)
                renamed[candidate.revisionId] = same->revisionId;
            continue;
        }
        auto added = candidate;
        if (taken (onDisk.revisions, &CloudRevisionRecord::revisionId, added.revisionId))
            renamed[candidate.revisionId] = added.revisionId = fresh ("rev-");
        if (taken (onDisk.revisions, &CloudRevisionRecord::cloudAssetId, added.cloudAssetId))
            added.cloudAssetId = fresh ("asset-");
        onDisk.revisions.push_back (std::move (added));
    }
    const auto revisionIdOf = [&renamed] (const std::string& id) {
        const auto it = renamed.find (id);
        return it == renamed.end() ? id : it->second;
    };

    for (const auto& candidate : inMemory.snapshots)
    {
        auto added = candidate;
        added.scoreRevisionId = revisionIdOf (candidate.scoreRevisionId);
        const auto same = std::find_if (onDisk.snapshots.begin(), onDisk.snapshots.end(), [&] (const CloudSnapshotRecord& r) {
            return r.snapshotId == added.snapshotId && r.scoreRevisionId == added.scoreRevisionId;
        });
        if (same != onDisk.snapshots.end())
            continue;
        if (taken (onDisk.snapshots, &CloudSnapshotRecord::snapshotId, added.snapshotId))
            added.snapshotId = fresh ("snap-");
        onDisk.snapshots.push_back (std::move (added));
    }

    for (const auto& candidate : inMemory.scores)
    {
        if (taken (onDisk.scores, &CloudScoreRecord::scoreId, candidate.scoreId))
            continue;
        auto added = candidate;
        added.currentRevisionId = revisionIdOf (candidate.currentRevisionId);
        onDisk.scores.push_back (std::move (added));
    }

    // A score's current revision is its highest-numbered one, whichever copy stored it.
    for (auto& score : onDisk.scores)
        for (const auto& revision : onDisk.revisions)
            if (revision.scoreId == score.scoreId && revision.revisionNumber > score.currentRevisionNumber)
            {
                score.currentRevisionNumber = revision.revisionNumber;
                score.currentRevisionId = revision.revisionId;
            }
    return onDisk;
}

} // namespace vl::ai
