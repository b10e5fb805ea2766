/*
 * Packs a score into an in-memory ZIP archive and unpacks it again, with thin wrappers for files
 * on disk. Writing checks the preset names, then adds the manifest, the score JSON, the layout
 * overrides and one entry for each non-empty preset blob. Reading checks the manifest's format
 * first, builds the score from its JSON, and only then fetches the presets, because their entry
 * names come from the part ids. Both directions rely on presetEntryName giving the same name for
 * the same id. Failures are reported as exceptions.
 */
#include "vl/io/ScoreArchive.h"

#include "vl/io/FileRead.h"

#include "vl/io/AtomicFile.h"
#include "vl/io/ScoreJson.h"
#include "vl/io/ScoreJsonWriter.h"
#include "vl/io/ZipArchive.h"

#include <nlohmann/json.hpp>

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

// The size limit holds for optional entries too: one that is too large throws rather than counting
// as absent. Other outcomes are left to the caller.
ZipExtraction extractEntry (const ZipReaderGuard& reader, const std::string& name)
{
    auto result = reader.extractAtMost (name, maxArchiveEntryBytes);
    if (result.status == ZipExtraction::Status::tooLarge)
        throw std::runtime_error ("Oversized .vlsc archive entry: " + name);
    return result;
}

std::string extractRequiredArchiveEntry (const ZipReaderGuard& reader, const std::string& name)
{
    auto result = extractEntry (reader, name);
    if (result.status != ZipExtraction::Status::extracted)
        throw std::runtime_error ("Missing required .vlsc archive entry: " + name);
    // The move is needed because a member of a local is not moved implicitly on return.
    return std::move (result.bytes);
}

// An absent entry gives an empty vector, which matches the writer leaving out empty presets.
std::vector<std::uint8_t> extractOptionalArchiveEntry (const ZipReaderGuard& reader, const std::string& name)
{
    const auto result = extractEntry (reader, name);
    return std::vector<std::uint8_t> (result.bytes.begin(), result.bytes.end());
}

// Takes the text by value, so it is freed after parsing and does not stay alive beside the tree.
json parseEntry (std::string text) { return json::parse (text); }

} // namespace

// Escapes separators, NUL and the percent sign as % and two hex digits, so an id cannot add a
// folder level. "a/b" becomes "presets/a%2Fb.bin": the slash is 0x2F, giving hex[2] and hex[15].
// Escaping % itself keeps the id "a%2Fb" apart, as "presets/a%252Fb.bin". Changing this mapping
// would make presets in existing archives unfindable.
std::string presetEntryName (const std::string& partId)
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

std::vector<std::uint8_t> writeScoreArchive (const Score& score)
{
    checkPresetEntriesAreDistinct (score);

    ZipWriterGuard writer;
    if (! writer.isOpen())
        throw std::runtime_error ("Failed to initialize .vlsc ZIP writer.");

    // Of these keys readScoreArchive looks only at format; the version and the counts are not
    // checked on reading.
    const json manifest = { { "format", "VelmoraScoreArchive" },
                            { "formatVersion", "1.0" },
                            { "appVersion", std::string (appVersion()) },
                            { "partCount", static_cast<std::uint64_t> (score.parts.size()) },
                            { "measureCount", static_cast<std::uint64_t> (score.measureCount()) } };
    addEntry (writer, "manifest.json", dumpEntry (manifest), "Failed to write manifest.json to .vlsc archive.");
    // The largest entry: written straight to text, and handed to the archive without a copy.
    addEntry (writer, "score.json", scoreJsonText (score), "Failed to write score.json to .vlsc archive.");

    // Null overrides are written as an empty object, so the entry is always present, and they read
    // back as {} rather than null.
    auto overrides = score.layoutOverrides.is_null() ? dumpEntry (json::object()) : dumpEntry (score.layoutOverrides);
    addEntry (writer, "layout_overrides.json", std::move (overrides), "Failed to write layout_overrides.json to .vlsc archive.");

    for (const auto& part : score.parts)
    {
        if (part.presetBlob.empty())
            continue;
        const auto name = presetEntryName (part.partId);
        // A view into the score's own blob, which outlives the writer.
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

    const auto manifest = parseEntry (extractRequiredArchiveEntry (reader, "manifest.json"));
    // A manifest without the key fails this comparison, while one that is not an object, or whose
    // format is not a string, makes value() throw the library's type error.
    if (manifest.value ("format", std::string()) != "VelmoraScoreArchive")
        throw std::runtime_error ("Unrecognized .vlsc archive manifest format.");

    // The text and the parsed tree of score.json are the large ones: each goes as soon as it is used.
    auto document = parseEntry (extractRequiredArchiveEntry (reader, "score.json"));
    auto score = scoreFromJson (document);
    document = json();

    const auto overrides = extractEntry (reader, "layout_overrides.json"); // missing gives no bytes
    // An object here replaces the overrides that scoreFromJson produced. With no bytes, or with
    // another JSON type such as [], those stay as they are; text that does not parse fails the
    // whole read.
    if (! overrides.bytes.empty())
    {
        auto value = json::parse (overrides.bytes);
        if (value.is_object())
        {
            // Checked before the assignment, so overrides that it rejects by throwing never reach
            // the score.
            checkLayoutOverrideDepth (value);
            score.layoutOverrides = std::move (value);
        }
    }

    for (auto& part : score.parts)
        part.presetBlob = extractOptionalArchiveEntry (reader, presetEntryName (part.partId));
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
