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

ZipExtraction extractEntry (const ZipReaderGuard& reader, const std::string& name, InflateBudget& budget)
{
    const auto limit = std::min (maxArchiveEntryBytes, budget.left);
    auto result = reader.extractAtMost (name, limit);
    if (result.status == ZipExtraction::Status::tooLarge)
        throw std::runtime_error (limit < maxArchiveEntryBytes
                                      ? "Oversized .vlsc archive: its entries inflate to over " + sizeInMiB (maxArchiveTotalBytes) + "."
                                      : "Oversized .vlsc archive entry: " + name);
    // An entry costs what it declares or what it inflates to, whichever is more.
    budget.left -= std::min (budget.left, std::max (result.declaredSize, result.bytes.size()));
    return result;
}

std::string missingEntry (const std::string& name) { return "Missing required .vlsc archive entry: " + name; }

/** The entry under the first of the names that the archive holds; none gives no bytes. */
std::vector<std::uint8_t> extractOptionalArchiveEntry (const ZipReaderGuard& reader,
                                                       std::initializer_list<std::string> names,
                                                       InflateBudget& budget)
{
    for (const auto& name : names)
        if (reader.contains (name))
        {
            const auto result = extractEntry (reader, name, budget);
            return std::vector<std::uint8_t> (result.bytes.begin(), result.bytes.end());
        }
    return {};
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

/** Non-objects are dropped, so only their syntax is checked; an object is what the score keeps. */
std::optional<json> overridesObject (const std::string& text)
{
    const std::size_t bom = text.starts_with ("\xEF\xBB\xBF") ? 3 : 0; // skipped by the library's parser
    const auto first = text.find_first_not_of (" \t\r\n", bom);
    if (first != std::string::npos && text[first] == '{')
        return json::parse (text);
    (void) streamed::parseEmptyingContainers (text); // the same parse errors, without a tree
    return std::nullopt;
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
    const auto manifest = streamed::readManifestTree (manifestText);
    if (manifest.value ("format", std::string()) != "VelmoraScoreArchive")
        throw std::runtime_error ("Unrecognized .vlsc archive manifest format.");

    // The largest entry by far: inflated piece by piece straight into the score.
    auto score = scoreFromJsonText ([&reader] { return std::make_unique<ArchiveEntryText> (reader, "score.json"); });

    const auto overrides = extractEntry (reader, "layout_overrides.json", budget); // missing gives no bytes
    if (! overrides.bytes.empty())
        if (auto value = overridesObject (overrides.bytes))
        {
            checkLayoutOverrideDepth (*value);
            score.layoutOverrides = std::move (*value);
        }

    // The name as the id stands first, then the escaped one that earlier versions wrote.
    for (auto& part : score.parts)
        part.presetBlob = extractOptionalArchiveEntry (reader, { "presets/" + part.partId + ".bin", escapedPresetEntryName (part.partId) }, budget);
    return score;
}

void writeScoreArchiveFile (const Score& score, const std::filesystem::path& path)
{
    const auto bytes = writeScoreArchive (score);
    vl::io::AtomicFileWriter file (path);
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
    return readScoreArchive (std::span (reinterpret_cast<const std::uint8_t*> (bytes.data()), bytes.size()));
}

} // namespace vl::core
