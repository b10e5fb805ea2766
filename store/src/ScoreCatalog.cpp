/*
 * Turns a score catalogue into JSON text and back, and merges two copies of one catalogue. Parsing
 * is all or nothing: one member of the wrong kind refuses the whole text, while an absent member
 * keeps its default. The whole text can be built at once, or written piece by piece through a
 * sink, where each record is a range copied from the old file, a text rendered earlier, or a
 * record rendered on the spot. The piecewise write returns the ranges of the records in the new
 * text, which serve the next write. Those ranges hold for exactly those bytes, so they must be
 * dropped once the file is anything else.
 */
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

// Absent gives nullptr, but a JSON null is present and gives a pointer to it, so the readers below
// refuse an explicit null. The pointer goes into object and lives no longer than it does.
const json* member (const json& object, const char* key)
{
    const auto it = object.find (key);
    return it == object.end() ? nullptr : &*it;
}

// Leaves out untouched when the member is absent, which is how the defaults set by the callers
// survive.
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
        // The parser stores an integer too large for 64 bits as a float, so this turns that away
        // as well.
        if (! value->is_number_integer())
            throw BadMember {};
        // The parser keeps integers without a minus sign as unsigned and the others as signed, so
        // each kind is fetched in its own type. 2147483648 arrives here and is refused before the
        // cast could make it negative.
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
        // out is already overwritten when this throws; that does no harm, since the record being
        // filled is dropped with the rest of the catalogue.
        if (out < lowest)
            throw BadMember {};
    }
}

// Unlike readInt32 this takes integers and floats alike: 3 is read as 3.0.
void readNumber (const json& object, const char* key, double& out)
{
    if (const auto* value = member (object, key))
    {
        if (! value->is_number())
            throw BadMember {};
        out = value->get<double>();
    }
}

// An absent list counts as an empty one, while a member that is there but is no array is an error.
const json& list (const json& root, const char* key)
{
    // Static because a reference to it is returned and must outlive the call.
    static const json empty = json::array();
    const auto* value = member (root, key);
    if (value == nullptr)
        return empty;
    if (! value->is_array())
        throw BadMember {};
    return *value;
}

// Passes the element through by reference once it is known to be an object, so the readers can
// look up members in it.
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
    // Revisions count from 1, whereas a score may stand at 0, meaning that it has no revision yet.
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
    // Set before the reads, so that a snapshot without these members still ends up with a version
    // and with valid JSON as its summary.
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

// Every entry is a pair that starts with a string, which makes the library build an object and not
// an array. Invalid UTF-8 passes unnoticed here and throws only when the value is dumped.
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

// Starts from an explicit array, so that no records give [] and not null.
template <typename Record>
json arrayOf (const std::vector<Record>& records)
{
    auto out = json::array();
    for (const auto& r : records)
        out.push_back (toJson (r));
    return out;
}

// Compact text of one value. The strict handler throws on a string that is not valid UTF-8 instead
// of replacing or dropping bytes.
std::string valueText (const json& value) { return value.dump (-1, ' ', false, json::error_handler_t::strict); }

/** One element of a top-level array as dump (2) sets it out there: two levels deep. */
std::string elementText (const json& object)
{
    // Must match dump (2) byte for byte: four spaces before the braces and six before each key.
    // The values are all strings or numbers, so their compact form is the same as their indented
    // one.
    std::string out = "    {";
    const char* separator = "\n      \"";
    for (const auto& [key, value] : object.items())
    {
        // The keys are the plain ASCII names above: nothing in them to escape.
        out += separator;
        out += key;
        out += "\": ";
        out += valueText (value);
        // From the second member on, a comma closes the line before.
        separator = ",\n      \"";
    }
    out += "\n    }";
    return out;
}

/** Writes to a sink and counts where it stands. A copy of the old file's text that starts
    where the pending one ends goes out with it as one. */
class Emitter
{
public:
    // Keeps a reference, so the sink must outlive the emitter.
    explicit Emitter (const ScoreCatalogSink& out) : sink (out) {}

    std::uint64_t position() const noexcept { return at; }

    // The pending copy goes out first, otherwise this text would overtake bytes that belong before
    // it. That holds for an empty text too.
    bool write (std::string_view text)
    {
        if (! flushRun())
            return false;
        at += text.size();
        return text.empty() || sink.write (text);
    }

    // Only notes the range; the sink sees it when something else is written. With 100..150
    // pending, a copy of 20 bytes at 150 makes one run of 70 bytes at 100.
    bool copy (std::uint64_t offset, std::uint64_t length)
    {
        if (run && run->offset + run->length == offset)
            run->length += length;
        else
        {
            if (! flushRun())
                return false;
            run = ScoreCatalogText::Range { offset, length };
        }
        at += length;
        return true;
    }

    /** separator, then a copy; where the old file holds the same separator just before offset
        (the caller knows when), the pending copy takes it in. */
    bool copyAfter (std::string_view separator, bool separatorPrecedesInOldFile, std::uint64_t offset, std::uint64_t length)
    {
        // With 50 bytes at 100 pending and a two-byte separator, a record of 40 bytes at 152 fits:
        // the copy becomes 42 bytes from 150, and the run grows to 92 bytes. Neighbouring
        // unchanged records thus cost one call to the sink and not three.
        if (separatorPrecedesInOldFile && run && run->offset + run->length + separator.size() == offset)
            return copy (offset - separator.size(), separator.size() + length);
        return write (separator) && copy (offset, length);
    }

    // Without a pending run, or with an empty one, there is nothing to send and this succeeds.
    // Every write calls it, so the closing bracket of an array also sends the array's last run.
    bool flushRun()
    {
        const auto pending = run;
        run.reset();
        return ! pending || pending->length == 0 || sink.copy (pending->offset, pending->length);
    }

private:
    const ScoreCatalogSink& sink;
    // Range of the old file that is accepted but not yet sent.
    std::optional<ScoreCatalogText::Range> run;
    // Offset in the new text, with the bytes of the pending run already counted.
    std::uint64_t at = 0;
};

} // namespace

// Creates one blank piece per record, with neither range nor text, which tells writeTo to render
// the record from the catalogue given there. No record is rendered here; only the bucket code is,
// and it throws if it is not valid UTF-8.
ScoreCatalogText::ScoreCatalogText (const ScoreCatalog& catalog, const std::string& code)
    : bucketCodeText (valueText (code)),
      nextSequence (catalog.nextSequence),
      scores (catalog.scores.size()),
      revisions (catalog.revisions.size()),
      snapshots (catalog.snapshots.size())
{
}

void ScoreCatalogText::setNextSequence (std::uint64_t next) { nextSequence = next; }

// Replaces the score at index, or appends it when index equals the size: with 3 scores, 3 appends
// and 4 throws.
void ScoreCatalogText::setScore (std::size_t index, const CloudScoreRecord& record)
{
    if (index > scores.size())
        throw std::out_of_range ("Score record index out of range");
    // Rendered before the list is touched, so a text that is not UTF-8 throws and leaves the list
    // as it was.
    Piece piece { std::nullopt, elementText (toJson (record)) };
    if (index == scores.size())
        scores.push_back (std::move (piece));
    else
        scores[index] = std::move (piece);
}

// The text is rendered now, not in writeTo, so a record that cannot be written is found out before
// any output starts.
void ScoreCatalogText::appendRevision (const CloudRevisionRecord& record)
{
    revisions.push_back ({ std::nullopt, elementText (toJson (record)) });
}

void ScoreCatalogText::appendSnapshot (const CloudSnapshotRecord& record)
{
    snapshots.push_back ({ std::nullopt, elementText (toJson (record)) });
}

// records in catalog must stand in the same order as the pieces, because blank pieces are looked
// up by index. Ranges are offsets in the file that the sink's copy reads from. This object stays
// unchanged, so after a failed write it still describes the old file.
std::optional<ScoreCatalogText> ScoreCatalogText::writeTo (const ScoreCatalogSink& sink, const ScoreCatalog& catalog) const
{
    Emitter out (sink);
    // Sized like this text, without a copy of the texts it holds.
    ScoreCatalogText written (ScoreCatalog {}, {});
    written.bucketCodeText = bucketCodeText;
    written.nextSequence = nextSequence;
    written.scores.resize (scores.size());
    written.revisions.resize (revisions.size());
    written.snapshots.resize (snapshots.size());
    // The pieces of one array stand in the old file as they do here, two bytes (",\n") apart:
    // a run of them is one copy.
    const auto array = [&out] (const std::vector<Piece>& pieces, std::vector<Piece>& placed, const auto& records) {
        // An empty array is set out as dump (2) does it, without line breaks.
        if (pieces.empty())
            return out.write ("[]");
        if (! out.write ("[\n"))
            return false;
        for (std::size_t i = 0; i < pieces.size(); ++i)
        {
            const auto& piece = pieces[i];
            const std::string_view separator = i > 0 ? ",\n" : "";
            if (piece.inFile)
            {
                // Two records of one array that stood two bytes apart in the old file had this
                // separator between them: that file was written here.
                if (! out.copyAfter (separator, true, piece.inFile->offset, piece.inFile->length))
                    return false;
                // Counted back from the end, because the separator may have gone into the same
                // copy. If the text stood at 200, a two-byte separator and 40 bytes bring it to
                // 242, so the record starts at 202.
                placed[i] = { Range { out.position() - piece.inFile->length, piece.inFile->length }, {} };
                continue;
            }
            // Only a blank piece needs its record. Pieces added since the catalogue was taken
            // carry their own text and may lie beyond its end.
            if (piece.text.empty() && i >= records.size())
                throw std::out_of_range ("Catalogue record to render is missing");
            // Lives for one round of the loop, so at most one such rendering is held in memory at
            // a time.
            const auto rendered = piece.text.empty() ? elementText (toJson (records[i])) : std::string();
            const auto& text = piece.text.empty() ? rendered : piece.text;
            if (! out.write (separator))
                return false;
            // Taken after the separator, so that the range covers the record alone.
            const auto start = out.position();
            if (! out.write (text))
                return false;
            placed[i] = { Range { start, text.size() }, {} };
        }
        return out.write ("\n  ]");
    };
    // The members in the sorted order of the library's object type.
    const bool ok = out.write ("{\n  \"bucketCode\": ") && out.write (bucketCodeText) && out.write (",\n  \"nextSequence\": ")
                    && out.write (valueText (nextSequence)) && out.write (",\n  \"revisions\": ")
                    && array (revisions, written.revisions, catalog.revisions) && out.write (",\n  \"scores\": ")
                    && array (scores, written.scores, catalog.scores) && out.write (",\n  \"snapshots\": ")
                    && array (snapshots, written.snapshots, catalog.snapshots) && out.write ("\n}");
    // Reached when the sink refuses a write or a copy. A missing record or a text that is not
    // UTF-8 leaves as an exception instead.
    if (! ok)
        return std::nullopt;
    return written;
}

// Gives the same layout as writeTo, but holds the whole tree and text in memory. The order of the
// assignments does not matter, since the library sorts the keys.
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
    // With exceptions turned off, a syntax error comes back as a discarded value.
    const auto root = json::parse (text.begin(), text.end(), nullptr, false);
    if (root.is_discarded() || ! root.is_object())
        return std::nullopt;
    try
    {
        ScoreCatalog catalog;
        if (const auto* next = member (root, "nextSequence"))
        {
            // Refuses negative numbers and floats such as 5.0, but takes 0.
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

// The copy from disk is the base and wins where both hold the same score. Revisions go first,
// because snapshots and scores refer to them by ids that may change on the way.
ScoreCatalog mergeScoreCatalogs (ScoreCatalog onDisk, const ScoreCatalog& inMemory)
{
    // Fresh numbers start at the larger counter: 12 and 9 go on from 12.
    onDisk.nextSequence = std::max (onDisk.nextSequence, inMemory.nextSequence);
    // Ids that clash are given fresh numbers, as a push would have.
    const auto fresh = [&onDisk] (const char* prefix) {
        auto id = prefix + std::to_string (onDisk.nextSequence);
        if (onDisk.nextSequence < std::numeric_limits<std::uint64_t>::max())
            ++onDisk.nextSequence;
        return id;
    };
    // An empty id never clashes, so records without one are kept side by side and are not
    // renumbered.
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
            // The id on disk stays. If memory calls the archive rev-5 and the disk rev-8,
            // references to rev-5 are later turned into rev-8.
            if (same->revisionId != candidate.revisionId)
                renamed[candidate.revisionId] = same->revisionId;
            continue;
        }
        auto added = candidate;
        // The list already includes revisions added in earlier rounds. If rev-3 is taken and the
        // counter is at 12, this one becomes rev-12, and the map is keyed by the old id so that
        // references can follow.
        if (taken (onDisk.revisions, &CloudRevisionRecord::revisionId, added.revisionId))
            renamed[candidate.revisionId] = added.revisionId = fresh ("rev-");
        // Needs no entry in the map: neither snapshots nor scores carry an asset id.
        if (taken (onDisk.revisions, &CloudRevisionRecord::cloudAssetId, added.cloudAssetId))
            added.cloudAssetId = fresh ("asset-");
        onDisk.revisions.push_back (std::move (added));
    }
    // Ids that were not renamed come back as they are.
    const auto revisionIdOf = [&renamed] (const std::string& id) {
        const auto it = renamed.find (id);
        return it == renamed.end() ? id : it->second;
    };

    for (const auto& candidate : inMemory.snapshots)
    {
        auto added = candidate;
        added.scoreRevisionId = revisionIdOf (candidate.scoreRevisionId);
        // Compared after the renaming, otherwise a snapshot of a renumbered revision would look
        // different from its twin on disk and be added twice.
        const auto same = std::find_if (onDisk.snapshots.begin(), onDisk.snapshots.end(), [&] (const CloudSnapshotRecord& r) {
            return r.snapshotId == added.snapshotId && r.scoreRevisionId == added.scoreRevisionId;
        });
        if (same != onDisk.snapshots.end())
            continue;
        // Same id but another revision: a different snapshot, so it is kept under a new id.
        if (taken (onDisk.snapshots, &CloudSnapshotRecord::snapshotId, added.snapshotId))
            added.snapshotId = fresh ("snap-");
        onDisk.snapshots.push_back (std::move (added));
    }

    for (const auto& candidate : inMemory.scores)
    {
        // Only the record in memory is passed over; its revisions were already added above and are
        // taken into account below.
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
                // Number and id move together. If the disk has the score at 3 and memory brought
                // revision 4, the score ends at 4 with that revision's id; on equal numbers the
                // present id stays.
                score.currentRevisionNumber = revision.revisionNumber;
                score.currentRevisionId = revision.revisionId;
            }
    return onDisk;
}

} // namespace vl::ai
