#include "vl/store/ScoreStoreClient.h"

#include "vl/io/AtomicFile.h"
#include "vl/io/FileRead.h"
#include "vl/io/ScoreArchive.h"
#include "vl/store/FileLock.h"
#include "vl/store/Sha256.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <system_error>
#include <unistd.h>
#include <utility>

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

/** An open file, closed with this. */
class Descriptor
{
public:
    explicit Descriptor (int fd = -1) noexcept : handle (fd) {}
    Descriptor (Descriptor&& other) noexcept : handle (std::exchange (other.handle, -1)) {}
    Descriptor& operator= (Descriptor&& other) noexcept
    {
        std::swap (handle, other.handle);
        return *this;
    }
    Descriptor (const Descriptor&) = delete;
    Descriptor& operator= (const Descriptor&) = delete;
    ~Descriptor()
    {
        if (handle >= 0)
            ::close (handle);
    }

    int get() const noexcept { return handle; }
    explicit operator bool() const noexcept { return handle >= 0; }

private:
    int handle = -1;
};

/** The file at path, open for reading, if it is still the one with identity seen. */
Descriptor openSameFile (const fs::path& path, const std::optional<FileIdentity>& seen)
{
    if (! seen)
        return Descriptor();
    // Not blocking: whatever stands there now may be a pipe.
    Descriptor file (::open (path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (! file || FileIdentity::ofOpen (file.get()) != seen)
        return Descriptor();
    return file;
}

/** Reads the file into out; identity, when asked, is the file's identity if it stayed the same
    all the while it was read (nothing otherwise). */
CatalogFile readCatalogFile (const fs::path& file, ScoreCatalog& out, std::optional<FileIdentity>* identity = nullptr)
{
    std::error_code ec;
    const auto status = fs::status (file, ec);
    if (status.type() == fs::file_type::not_found)
        return CatalogFile::missing;
    const auto before = FileIdentity::of (file);
    // Only a regular file: a device such as /dev/zero would never end.
    std::string text;
    if (ec || io::readRegularFile (file, text) != io::ReadFileResult::ok)
        return CatalogFile::unreadable;
    if (identity != nullptr)
        *identity = before == FileIdentity::of (file) ? before : std::nullopt;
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

/** What one push adds to a catalogue, worked out against it without changing it. */
struct PendingPush
{
    std::uint64_t nextSequence = 1;
    std::size_t scoreIndex = 0; // the score's place in the list; the list's size for a new score
    CloudScoreRecord score;
    CloudRevisionRecord revision;
    std::optional<CloudSnapshotRecord> snapshot;
};

struct PushRequest
{
    const std::string& owner;
    const std::string& scoreId;
    const vl::core::Score& score;
    const std::string& commitMessage;
    const AnalyticsReport* analysis;
    std::string summaryJson; // the analysis as compact JSON, when there is one
    std::string digest;
};

std::optional<PendingPush> planRevision (const ScoreCatalog& base, const IStorageBucketBackend& backend,
                                         PushRequest& request, std::string& error)
{
    try
    {
        const auto now = nowUtcIso8601();
        // A push takes at most four numbers: score, revision, asset and snapshot ids.
        if (base.nextSequence > std::numeric_limits<std::uint64_t>::max() - 4)
        {
            error = "No sequence numbers left in the score catalogue";
            return std::nullopt;
        }
        PendingPush push;
        push.nextSequence = base.nextSequence;
        const auto take = [&push] { return std::to_string (push.nextSequence++); };

        const auto scoreId = request.scoreId.empty() ? "score-" + take() : request.scoreId;
        const auto found = std::find_if (base.scores.begin(), base.scores.end(),
                                         [&] (const CloudScoreRecord& r) { return r.scoreId == scoreId; });
        push.scoreIndex = static_cast<std::size_t> (found - base.scores.begin());
        auto& record = push.score;
        if (found == base.scores.end())
        {
            record.scoreId = scoreId;
            record.ownerUserId = request.owner;
            record.updatedAtUtc = now;
        }
        else
            record = *found;

        auto& revision = push.revision;
        revision.revisionId = "rev-" + take();
        revision.cloudAssetId = "asset-" + take();

        // An archive is never replaced: numbers that the catalogue or the bucket already holds
        // (left by a lost catalogue, or by a number another copy took) are skipped.
        auto number = record.currentRevisionNumber;
        std::string key;
        do
        {
            if (number >= std::numeric_limits<std::int32_t>::max())
            {
                error = "Revision number limit reached for scoreId: " + scoreId;
                return std::nullopt;
            }
            ++number;
            key = objectKeyFor (request.owner, scoreId, number);
        } while (catalogueHasRevision (base, scoreId, number) || backend.objectExists (key));

        revision.scoreId = scoreId;
        revision.revisionNumber = number;
        revision.objectKey = key;
        revision.sha256Hash = request.digest;
        revision.commitMessage = request.commitMessage;
        revision.createdByUserId = request.owner;
        revision.createdAtUtc = now;

        record.title = request.score.metadata.title;
        record.subtitle = request.score.metadata.subtitle;
        record.composer = request.score.metadata.composer;
        record.currentRevisionId = revision.revisionId;
        record.currentRevisionNumber = number;
        record.updatedAtUtc = now;

        if (request.analysis != nullptr)
        {
            auto& snapshot = push.snapshot.emplace();
            snapshot.snapshotId = "snap-" + take();
            snapshot.scoreRevisionId = revision.revisionId;
            snapshot.analyzerVersion = request.analysis->analyzerVersion;
            snapshot.difficultyScore = request.analysis->difficultyScore;
            snapshot.detectedKey = request.analysis->detectedKey;
            snapshot.summaryJson = std::move (request.summaryJson);
        }
        return push;
    }
    catch (const std::exception& e)
    {
        error = e.what();
        return std::nullopt;
    }
}

void addTo (ScoreCatalogText& text, const PendingPush& push)
{
    text.setNextSequence (push.nextSequence);
    text.setScore (push.scoreIndex, push.score);
    text.appendRevision (push.revision);
    if (push.snapshot)
        text.appendSnapshot (*push.snapshot);
}

void addTo (ScoreCatalog& catalog, PendingPush&& push)
{
    catalog.nextSequence = push.nextSequence;
    if (push.scoreIndex < catalog.scores.size())
        catalog.scores[push.scoreIndex] = std::move (push.score);
    else
        catalog.scores.push_back (std::move (push.score));
    catalog.revisions.push_back (std::move (push.revision));
    if (push.snapshot)
        catalog.snapshots.push_back (std::move (*push.snapshot));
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

void CloudScoreSyncClient::loadCatalog()
{
    catalog.scores.clear();
    catalog.revisions.clear();
    catalog.snapshots.clear();
    fileSeen.reset();
    text.reset();
    if (catalogPath.empty())
        return;

    ScoreCatalog loaded;
    std::optional<FileIdentity> identity;
    const auto state = readCatalogFile (catalogPath, loaded, &identity);
    if (state == CatalogFile::readable)
    {
        catalog = std::move (loaded);
        fileSeen = identity;
    }
    else if (state == CatalogFile::unreadable)
    {
        // Without the lock another copy may be replacing the file right now; the next push
        // sets it aside then, or reports why it cannot.
        std::string ignored;
        createCatalogFolder();
        if (const auto lock = FileLock::acquire (lockPath(), lockPatience, ignored))
            if (readCatalogFile (catalogPath, loaded) == CatalogFile::unreadable)
                setAside (catalogPath, ignored);
    }
}

bool CloudScoreSyncClient::catchUpWithFile (std::optional<ScoreCatalog>& merged, std::string& error)
{
    // Under the lock nobody else writes: a file as this copy left it holds nothing new.
    if (fileSeen && FileIdentity::of (catalogPath) == fileSeen)
        return true;
    // Whatever happens now, the file is not the one the ranges describe.
    text.reset();
    ScoreCatalog onDisk;
    switch (readCatalogFile (catalogPath, onDisk))
    {
        case CatalogFile::readable:
            merged = mergeScoreCatalogs (std::move (onDisk), catalog);
            return true;
        case CatalogFile::unreadable:
            return setAside (catalogPath, error);
        case CatalogFile::missing:
            return true;
    }
    return true;
}

std::optional<ScoreCatalogText> CloudScoreSyncClient::writeCatalog (const ScoreCatalogText& catalogText,
                                                                   const ScoreCatalog& records, int source,
                                                                   std::string& error) const
{
    // Writes of 128 KiB: small record texts are gathered, large ones (an analysis runs to many
    // megabytes) cut. Writes of a mebibyte and more took two to four times as long.
    constexpr std::size_t chunk = 1 << 17;
    io::AtomicFileWriter file (catalogPath);
    std::string buffer;
    buffer.reserve (chunk);
    const auto flush = [&] {
        const bool ok = file.write (buffer.data(), buffer.size());
        buffer.clear();
        return ok;
    };
    const auto part = [&] (std::string_view piece) {
        while (! piece.empty())
        {
            if (buffer.empty() && piece.size() >= chunk)
            {
                if (! file.write (piece.data(), chunk))
                    return false;
                piece.remove_prefix (chunk);
                continue;
            }
            const auto n = std::min (chunk - buffer.size(), piece.size());
            buffer.append (piece.substr (0, n));
            piece.remove_prefix (n);
            if (buffer.size() == chunk && ! flush())
                return false;
        }
        return true;
    };
    // Records that stand unchanged in the old file are copied from it.
    const auto copy = [&] (std::uint64_t offset, std::uint64_t length) {
        return flush() && file.copyFrom (source, offset, length);
    };
    std::optional<ScoreCatalogText> written;
    try
    {
        written = catalogText.writeTo ({ part, copy }, records);
    }
    catch (const std::exception& e)
    {
        error = e.what();
        return std::nullopt;
    }
    if (written && flush() && file.commit())
        return written;
    error = "Failed to write score catalogue " + catalogPath.string() + " (" + file.error() + ")";
    return std::nullopt;
}

bool CloudScoreSyncClient::saveCatalog (std::string& error)
{
    if (catalogPath.empty())
        return true;

    createCatalogFolder();
    const auto lock = FileLock::acquire (lockPath(), lockPatience, error);
    std::optional<ScoreCatalog> merged;
    if (! lock || ! catchUpWithFile (merged, error))
        return false;
    const auto source = text ? openSameFile (catalogPath, fileSeen) : Descriptor();
    if (! source)
        text.reset();
    const auto& base = merged ? *merged : catalog;
    std::optional<ScoreCatalogText> written;
    try
    {
        written = writeCatalog (text ? *text : ScoreCatalogText (base, config.bucketCode), base, source.get(), error);
    }
    catch (const std::exception& e)
    {
        error = e.what();
        return false;
    }
    if (! written)
        return false;
    if (merged)
        catalog = std::move (*merged);
    text = std::move (written);
    fileSeen = FileIdentity::of (catalogPath);
    return true;
}

CloudPushResult CloudScoreSyncClient::pushRevision (const std::string& owner, const std::string& scoreId,
                                                    const vl::core::Score& score, const std::string& commitMessage,
                                                    const AnalyticsReport* analysis)
{
    CloudPushResult result;
    PushRequest request { owner, scoreId, score, commitMessage, analysis, {}, {} };
    std::vector<std::uint8_t> bytes;
    try
    {
        bytes = vl::core::writeScoreArchive (score);
        // Made once, before the lock: the report's text is as large as the whole score's.
        if (analysis != nullptr)
            request.summaryJson = analysis->toJson();
    }
    catch (const std::exception& e)
    {
        result.error = e.what();
        return result;
    }
    request.digest = sha256Hex (bytes);

    // The push is worked out beside the catalogue and joins it only when everything worked: a
    // failure at any step leaves no record behind.
    std::optional<FileLock> lock;
    std::optional<ScoreCatalog> merged;
    Descriptor source;
    if (! catalogPath.empty())
    {
        createCatalogFolder();
        lock = FileLock::acquire (lockPath(), lockPatience, result.error);
        if (! lock || ! catchUpWithFile (merged, result.error))
            return result;
        if (text)
            source = openSameFile (catalogPath, fileSeen);
        if (! source)
            text.reset();
    }
    const auto& base = merged ? *merged : catalog;
    auto push = planRevision (base, backend, request, result.error);
    if (! push)
        return result;

    // The new records are rendered before the object is stored, so that a text that cannot be
    // written (not UTF-8) stores nothing. The others are copied from the file as it stands when
    // this copy knows where they are in it, and rendered while the file is written otherwise.
    std::optional<ScoreCatalogText> newText;
    if (! catalogPath.empty())
    {
        try
        {
            newText.emplace (text ? *text : ScoreCatalogText (base, config.bucketCode));
            addTo (*newText, *push);
        }
        catch (const std::exception& e)
        {
            result.error = e.what();
            return result;
        }
    }

    if (! backend.putObject (push->revision.objectKey, bytes, result.error))
        return result;
    std::optional<ScoreCatalogText> written;
    if (newText)
    {
        written = writeCatalog (*newText, base, source.get(), result.error);
        if (! written)
        {
            // The number was free, so the object is new: removing it leaves the store as it was.
            backend.deleteObject (push->revision.objectKey);
            return result;
        }
    }

    result.score = push->score;
    result.revision = push->revision;
    if (merged)
        catalog = std::move (*merged);
    addTo (catalog, std::move (*push));
    if (written)
    {
        text = std::move (written);
        fileSeen = FileIdentity::of (catalogPath);
    }
    result.ok = true;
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
