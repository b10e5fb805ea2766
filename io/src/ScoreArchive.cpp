#include "vl/io/ScoreArchive.h"

#include "vl/io/FileRead.h"

#include "PrunedScoreTree.h"

#include "vl/io/AtomicFile.h"
#include "vl/io/ScoreJson.h"
#include "vl/io/ScoreJsonStream.h"
#include "vl/io/ScoreJsonWriter.h"
#include "vl/io/ZipArchive.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace vl::core
{
using json = nlohmann::json;

namespace
{
std::string_view appVersion()
{
    static constexpr std::string_view version = "0.1.0";
    return version;
}

/** Two-space indent, UTF-8 kept as it is, and a throw for text that is not UTF-8. */
std::string dumpEntry (const json& value) { return value.dump (2, ' ', false, json::error_handler_t::strict); }

// Folds only A to Z, independent of the locale, so the bytes of multi-byte UTF-8 characters pass
// through unchanged.
std::string lowerAscii (std::string text)
{
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char> (c - 'A' + 'a');
    return text;
}

/** The name with '%', '/', '\\' and NUL of the id written as %XX, as earlier versions wrote every id. */
std::string escapedPresetEntryName (const std::string& partId)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string name = "presets/";
    for (const char c : partId)
    {
        if (c == '%' || c == '/' || c == '\\' || c == '\0')
        {
            const auto byte = static_cast<unsigned char> (c);
            name += '%';
            name += hex[byte >> 4];
            name += hex[byte & 0x0F];
        }
        else
            name += c;
    }
    return name + ".bin";
}

/** Entry lookup ignores letter case, so a preset must not share its name with another part's. */
void checkPresetEntriesAreDistinct (const Score& score)
{
    std::vector<std::string> names;
    for (const auto& part : score.parts)
        names.push_back (lowerAscii (presetEntryName (part.partId)));
    // A part with a preset is compared with all the others, even those without one: the reader
    // looks up a preset for every part, so the other part would receive this blob. "Piano" and
    // "piano" both fold to "presets/piano.bin" and are refused if either has a preset; two parts
    // without presets may share a name.
    for (std::size_t i = 0; i < score.parts.size(); ++i)
        if (! score.parts[i].presetBlob.empty())
            for (std::size_t j = 0; j < names.size(); ++j)
                if (j != i && names[j] == names[i])
                    throw std::runtime_error ("Duplicate part id in .vlsc archive: " + score.parts[i].partId);
}

void addEntry (ZipWriterGuard& writer, std::string_view name, std::string bytes, const std::string& failure)
{
    if (! writer.addOwned (name, std::move (bytes)))
        throw std::runtime_error (failure);
}

std::string sizeInMiB (std::size_t bytes) { return std::to_string (bytes >> 20) + " MiB"; }

/** What the reader would refuse, refused before anything is written. */
void checkEntriesFitReader (const Score& score, std::size_t overridesBytes)
{
    std::size_t total = overridesBytes;
    for (const auto& part : score.parts)
    {
        if (part.presetBlob.size() > maxArchiveEntryBytes)
            throw std::runtime_error ("Preset too large for a .vlsc archive (over " + sizeInMiB (maxArchiveEntryBytes)
                                      + "): " + presetEntryName (part.partId));
        total += part.presetBlob.size();
    }
    if (overridesBytes > maxArchiveEntryBytes || total > maxArchiveTotalBytes)
        throw std::runtime_error ("Presets and layout overrides too large for a .vlsc archive (over "
                                  + sizeInMiB (maxArchiveTotalBytes) + " together).");
}

/** What is left of what the entries held whole may inflate to, together. */
struct InflateBudget
{
    std::size_t left = maxArchiveTotalBytes;
};

std::runtime_error oversizedEntry (const std::string& name) { return std::runtime_error ("Oversized .vlsc archive entry: " + name); }

/** The refusal of an entry that does not fit what is left of the budget. */
std::runtime_error oversized (const std::string& name, std::size_t limit)
{
    return limit < maxArchiveEntryBytes
               ? std::runtime_error ("Oversized .vlsc archive: its entries inflate to over " + sizeInMiB (maxArchiveTotalBytes) + ".")
               : oversizedEntry (name);
}

std::size_t limitOf (const InflateBudget& budget) { return std::min (maxArchiveEntryBytes, budget.left); }

/** An entry costs what it declares or what it inflates to, whichever is more. */
void spend (InflateBudget& budget, std::size_t declared, std::size_t inflated)
{
    budget.left -= std::min (budget.left, std::max (declared, inflated));
}

std::string missingEntry (const std::string& name) { return "Missing required .vlsc archive entry: " + name; }

/** Parses that give up on text with far more bytes than content call the entry oversized. */
template <typename Read>
auto readEntryText (const std::string& name, Read&& read)
{
    try
    {
        return read();
    }
    catch (const streamed::SparseJsonText&)
    {
        throw oversizedEntry (name);
    }
}

/** The first of the names that the archive holds; nothing when it holds none. */
std::optional<std::string> presetEntryIn (const ZipReaderGuard& reader, const Part& part)
{
    for (auto name : { "presets/" + part.partId + ".bin", escapedPresetEntryName (part.partId) })
        if (reader.contains (name))
            return name;
    return std::nullopt;
}

/** What the presets declare, spent from the budget in the order they are read: an archive whose
    declared sizes do not fit is refused before any preset is inflated. */
void checkDeclaredPresetSizes (const ZipReaderGuard& reader, const std::vector<Part>& parts, InflateBudget budget)
{
    for (const auto& part : parts)
        if (const auto name = presetEntryIn (reader, part))
        {
            const auto declared = reader.declaredSize (*name);
            if (declared > limitOf (budget))
                throw oversized (*name, limitOf (budget));
            spend (budget, declared, 0);
        }
}

/** Each part's preset, inflated straight into its bytes; a part without one gets none. */
void readPresets (const ZipReaderGuard& reader, std::vector<Part>& parts, InflateBudget& budget)
{
    checkDeclaredPresetSizes (reader, parts, budget);
    for (auto& part : parts)
        if (const auto name = presetEntryIn (reader, part))
        {
            const auto limit = limitOf (budget);
            auto result = reader.extractBytesAtMost (*name, limit);
            if (result.status == ZipExtraction::Status::tooLarge)
                throw oversized (*name, limit);
            spend (budget, result.declaredSize, result.bytes.size());
            part.presetBlob = std::move (result.bytes);
        }
}

/** An entry read in pieces; a damaged one counts as missing, as it did when it was extracted whole. */
class ArchiveEntryText final : public JsonTextSource
{
public:
    ArchiveEntryText (const ZipReaderGuard& reader, std::string entryName)
        : name (std::move (entryName)), stream (reader.openEntry (name))
    {
        if (stream == nullptr)
            throw std::runtime_error (missingEntry (name));
    }

    std::size_t read (char* buffer, std::size_t capacity) override
    {
        const auto n = stream->read (buffer, capacity);
        if (! n)
            throw std::runtime_error (missingEntry (name));
        return *n;
    }

private:
    std::string name;
    std::unique_ptr<ZipEntryStream> stream;
};

/** An entry read in pieces up to a limit, for entries whose damage or absence means they are left out. */
class OptionalEntryText final : public JsonTextSource
{
public:
    struct Damaged
    {
    };
    struct TooLarge
    {
    };

    OptionalEntryText (std::unique_ptr<ZipEntryStream> entry, std::size_t maxBytes) noexcept
        : stream (std::move (entry)), limit (maxBytes)
    {
    }

    std::size_t read (char* buffer, std::size_t capacity) override
    {
        const auto n = stream->read (buffer, capacity);
        if (! n)
            throw Damaged {};
        if (*n > limit - total)
            throw TooLarge {};
        total += *n;
        return *n;
    }

    std::size_t bytesRead() const noexcept { return total; }

private:
    std::unique_ptr<ZipEntryStream> stream;
    std::size_t limit, total = 0;
};

/** The layout overrides object, read in pieces; an entry that is missing, damaged or empty, or holds
    another value, gives none. */
std::optional<json> readLayoutOverrides (const ZipReaderGuard& reader, InflateBudget& budget)
{
    const std::string name = "layout_overrides.json";
    auto stream = reader.openEntry (name);
    const auto declared = reader.declaredSize (name);
    const auto limit = limitOf (budget);
    if (declared > limit)
        throw oversized (name, limit);
    if (stream == nullptr)
    {
        spend (budget, declared, 0);
        return std::nullopt;
    }

    OptionalEntryText text (std::move (stream), limit);
    std::optional<json> value;
    try
    {
        value = readEntryText (name, [&text] { return streamed::readLayoutOverridesTree (text); });
    }
    catch (const OptionalEntryText::TooLarge&)
    {
        throw oversized (name, limit);
    }
    catch (const OptionalEntryText::Damaged&)
    {
        value.reset();
    }
    catch (const json::parse_error&)
    {
        if (text.bytesRead() != 0)
            throw;
    }
    spend (budget, declared, text.bytesRead());
    return value;
}

/** Lookup ignores letter case, so two entries whose names differ only in case are one name twice;
    readers that pick different ones would show different scores. */
void checkEntryNamesAreDistinct (const ZipReaderGuard& reader)
{
    auto names = reader.entryNames();
    for (auto& name : names)
        name = lowerAscii (std::move (name));
    std::sort (names.begin(), names.end());
    const auto twice = std::adjacent_find (names.begin(), names.end());
    if (twice != names.end())
        throw std::runtime_error ("Duplicate .vlsc archive entry: " + *twice);
}

} // namespace

std::string presetEntryName (const std::string& partId)
{
    const bool reachesOut = partId == ".." || partId.find_first_of (std::string_view ("/\\\0", 3)) != std::string::npos;
    return reachesOut ? escapedPresetEntryName (partId) : "presets/" + partId + ".bin";
}

std::vector<std::uint8_t> writeScoreArchive (const Score& score)
{
    checkPresetEntriesAreDistinct (score);

    ZipWriterGuard writer;
    if (! writer.isOpen())
        throw std::runtime_error ("Failed to initialize .vlsc ZIP writer.");

    const json manifest = { { "format", "VelmoraScoreArchive" },
                            { "formatVersion", "1.0" },
                            { "appVersion", std::string (appVersion()) },
                            { "partCount", static_cast<std::uint64_t> (score.parts.size()) },
                            { "measureCount", static_cast<std::uint64_t> (score.measureCount()) } };
    addEntry (writer, "manifest.json", dumpEntry (manifest), "Failed to write manifest.json to .vlsc archive.");
    // The largest entry: written straight to text, and handed to the archive without a copy.
    addEntry (writer, "score.json", scoreJsonText (score), "Failed to write score.json to .vlsc archive.");

    auto overrides = score.layoutOverrides.is_null() ? dumpEntry (json::object()) : dumpEntry (score.layoutOverrides);
    checkEntriesFitReader (score, overrides.size());
    addEntry (writer, "layout_overrides.json", std::move (overrides), "Failed to write layout_overrides.json to .vlsc archive.");

    for (const auto& part : score.parts)
    {
        if (part.presetBlob.empty())
            continue;
        const auto name = presetEntryName (part.partId);
        const std::string_view blob (reinterpret_cast<const char*> (part.presetBlob.data()), part.presetBlob.size());
        if (! writer.add (name, blob))
            throw std::runtime_error ("Failed to write preset blob: " + name);
    }

    const auto archive = writer.finish();
    if (! archive)
        throw std::runtime_error ("Failed to finalize .vlsc ZIP archive.");
    const auto* first = reinterpret_cast<const std::uint8_t*> (archive->data());
    return std::vector<std::uint8_t> (first, first + archive->size());
}

Score readScoreArchive (std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        throw std::invalid_argument ("Empty .vlsc archive buffer.");

    const ZipReaderGuard reader (bytes.data(), bytes.size());
    if (! reader.isOpen())
        throw std::runtime_error ("Invalid .vlsc ZIP archive.");
    checkEntryNamesAreDistinct (reader);

    InflateBudget budget;
    // Read in pieces as well: only its format is kept, however large it is.
    ArchiveEntryText manifestText (reader, "manifest.json");
    const auto manifest = readEntryText ("manifest.json", [&] { return streamed::readManifestTree (manifestText); });
    if (manifest.value ("format", std::string()) != "VelmoraScoreArchive")
        throw std::runtime_error ("Unrecognized .vlsc archive manifest format.");

    // The largest entry by far: inflated piece by piece straight into the score.
    auto score = readEntryText ("score.json", [&reader] {
        return scoreFromJsonText ([&reader] { return std::make_unique<ArchiveEntryText> (reader, "score.json"); });
    });

    if (auto overrides = readLayoutOverrides (reader, budget))
    {
        checkLayoutOverrideDepth (*overrides);
        score.layoutOverrides = std::move (*overrides);
    }

    // The name as the id stands first, then the escaped one that earlier versions wrote.
    readPresets (reader, score.parts, budget);
    return score;
}

void writeScoreArchiveFile (const Score& score, const std::filesystem::path& path)
{
    // The whole archive is built before the file writer exists, so a score that cannot be archived
    // throws without the path being touched.
    const auto bytes = writeScoreArchive (score);
    vl::io::AtomicFileWriter file (path);
    // A failed write skips the commit, and both kinds of failure are described by the same writer
    // object.
    if (! file.write (bytes.data(), bytes.size()) || ! file.commit())
        throw std::runtime_error ((file.failureKind() == vl::io::AtomicWriteFailure::cannotCreate ? "Failed to open .vlsc output file: "
                                                                                                   : "Failed writing .vlsc file: ")
                                  + path.string() + ": " + file.reason());
}

Score readScoreArchiveFile (const std::filesystem::path& path)
{
    std::string bytes;
    switch (vl::io::readRegularFile (path, bytes))
    {
        case vl::io::ReadFileResult::ok: break;
        case vl::io::ReadFileResult::cannotOpen: throw std::runtime_error ("Failed to open .vlsc file: " + path.string());
        case vl::io::ReadFileResult::cannotRead: throw std::runtime_error ("Failed reading .vlsc file: " + path.string());
    }
    // If an empty file reads without error, it ends in the invalid_argument that readScoreArchive
    // throws for an empty buffer.
    return readScoreArchive (std::span (reinterpret_cast<const std::uint8_t*> (bytes.data()), bytes.size()));
}

} // namespace vl::core
