/*
 * Supplies glyph boxes, stem anchors, advance widths and line thicknesses of a SMuFL font, read
 * from its JSON metadata or taken from a small built-in set. loadFontMetadataOrBuiltin tries the
 * file and turns a failure into the built-in set plus a message; loadFromFile reads the text and
 * fromJson picks out the parts it knows. A part that is missing or has the wrong kind of value is
 * skipped, so the defaults stay in place. The lookups by glyph name then work on whatever was
 * gathered.
 */
#include "vl/engraving/SmuflFontMetadata.h"

#include "vl/io/FileRead.h"

#include <nlohmann/json.hpp>

#include <sstream>
#include <stdexcept>

namespace vl::engraving
{
namespace
{
using Json = nlohmann::json;

// Leaves value untouched when the key is missing or not a number, so the caller's default
// survives.
void readEngravingDefault (const Json& defaults, const char* key, double& value)
{
    const auto it = defaults.find (key);
    if (it != defaults.end() && it->is_number())
        value = it->get<double>();
}

// Anything but an array of two or more entries gives a default Point. An entry that is not a
// number makes get throw, which ends the whole load.
Point readSmuflPoint (const Json& value)
{
    if (value.is_array() && value.size() >= 2)
        return Point { value[0].get<double>(), value[1].get<double>() };
    return {};
}

// Null when the document is not an object or lacks the key, which lets fromJson test presence and
// kind in one condition. The pointer leads into the document and must not outlive it.
const Json* member (const Json& document, const char* key)
{
    if (! document.is_object())
        return nullptr;
    const auto it = document.find (key);
    return it == document.end() ? nullptr : &*it;
}

// The object may hold any subset of these keys; the others keep the values d came with.
void readEngravingDefaults (const Json& object, EngravingDefaults& d)
{
    readEngravingDefault (object, "staffLineThickness", d.staffLineThickness);
    readEngravingDefault (object, "stemThickness", d.stemThickness);
    readEngravingDefault (object, "beamThickness", d.beamThickness);
    readEngravingDefault (object, "beamSpacing", d.beamSpacing);
    readEngravingDefault (object, "legerLineThickness", d.legerLineThickness);
    readEngravingDefault (object, "legerLineExtension", d.legerLineExtension);
    readEngravingDefault (object, "thinBarlineThickness", d.thinBarlineThickness);
    readEngravingDefault (object, "thickBarlineThickness", d.thickBarlineThickness);
    readEngravingDefault (object, "barlineSeparation", d.barlineSeparation);
    readEngravingDefault (object, "thinThickBarlineSeparation", d.thinThickBarlineSeparation);
    readEngravingDefault (object, "slurEndpointThickness", d.slurEndpointThickness);
    readEngravingDefault (object, "slurMidpointThickness", d.slurMidpointThickness);
    readEngravingDefault (object, "tieEndpointThickness", d.tieEndpointThickness);
    readEngravingDefault (object, "tieMidpointThickness", d.tieMidpointThickness);
    readEngravingDefault (object, "hairpinThickness", d.hairpinThickness);
    readEngravingDefault (object, "bracketThickness", d.bracketThickness);
    readEngravingDefault (object, "tupletBracketThickness", d.tupletBracketThickness);
}

// Default stream formatting drops trailing zeros: 1.392 stays "1.392", while 2.0 becomes "2".
std::string formatVersionNumber (double number)
{
    std::ostringstream out;
    out << number;
    return out.str();
}
} // namespace

// Covers only noteheads, clefs and three accidentals. The accidentals have a width but no box, and
// the engraving defaults stay as the struct sets them.
SmuflFontMetadata SmuflFontMetadata::builtinBravura()
{
    SmuflFontMetadata m;
    const GlyphAnchors noteAnchors { Point { 1.18, 0.168 }, Point { 0.0, -0.168 } };
    m.glyphBBoxes = {
        { "noteheadBlack", { { 0.0, -0.5 }, { 1.18, 0.5 } } },
        { "noteheadHalf", { { 0.0, -0.5 }, { 1.18, 0.5 } } },
        { "noteheadWhole", { { 0.0, -0.5 }, { 1.65, 0.5 } } },
        { "gClef", { { 0.0, -2.592 }, { 2.684, 4.396 } } },
        { "fClef", { { 0.0, -2.54 }, { 2.736, 1.04 } } },
        { "cClef", { { 0.0, -2.0 }, { 2.796, 2.0 } } },
    };
    // Black and half noteheads share their anchors; the whole note has none, as it carries no
    // stem.
    m.glyphsWithAnchors = { { "noteheadBlack", noteAnchors }, { "noteheadHalf", noteAnchors } };
    m.glyphAdvanceWidths = {
        { "noteheadBlack", 1.18 }, { "noteheadHalf", 1.18 },     { "noteheadWhole", 1.65 },
        { "gClef", 2.684 },        { "fClef", 2.736 },           { "cClef", 2.796 },
        { "accidentalSharp", 0.996 }, { "accidentalFlat", 0.904 }, { "accidentalNatural", 0.672 },
    };
    return m;
}

// Throws runtime_error when the file cannot be opened or read; errors from parsing pass through
// from fromJson.
SmuflFontMetadata SmuflFontMetadata::loadFromFile (const std::filesystem::path& file)
{
    std::string text;
    switch (vl::io::readRegularFile (file, text))
    {
        case vl::io::ReadFileResult::ok: break;
        case vl::io::ReadFileResult::cannotOpen: throw std::runtime_error ("Failed to open SMuFL metadata file: " + file.string());
        case vl::io::ReadFileResult::cannotRead: throw std::runtime_error ("Failed reading SMuFL metadata file: " + file.string());
    }
    return fromJson (text);
}

SmuflFontMetadata SmuflFontMetadata::fromJson (std::string_view jsonText)
{
    // No callback, exceptions on, comments not accepted: malformed text throws here, before
    // anything is gathered.
    const auto document = Json::parse (jsonText, nullptr, true, false);
    SmuflFontMetadata m;

    if (const auto* name = member (document, "fontName"); name != nullptr && name->is_string())
        m.fontName = name->get<std::string>();

    // Accepts the version as a string or as a number; a value of another kind leaves the default.
    if (const auto* version = member (document, "fontVersion"); version != nullptr)
    {
        if (version->is_string())
            m.fontVersion = version->get<std::string>();
        else if (version->is_number())
            m.fontVersion = formatVersionNumber (version->get<double>());
    }

    if (const auto* defaults = member (document, "engravingDefaults"); defaults != nullptr && defaults->is_object())
        readEngravingDefaults (*defaults, m.engravingDefaults);

    // A box needs both corners. An entry with just one is left out, so a width lookup goes on to
    // the fallback instead of measuring half a box.
    if (const auto* boxes = member (document, "glyphBBoxes"); boxes != nullptr && boxes->is_object())
        for (const auto& [name, value] : boxes->items())
            if (value.is_object() && value.contains ("bBoxSW") && value.contains ("bBoxNE"))
                m.glyphBBoxes.insert ({ name, GlyphBBox { readSmuflPoint (value["bBoxSW"]), readSmuflPoint (value["bBoxNE"]) } });

    if (const auto* anchors = member (document, "glyphsWithAnchors"); anchors != nullptr && anchors->is_object())
        for (const auto& [name, value] : anchors->items())
        {
            if (! value.is_object())
                continue;
            GlyphAnchors entry;
            if (value.contains ("stemUpSE"))
                entry.stemUpSE = readSmuflPoint (value["stemUpSE"]);
            if (value.contains ("stemDownNW"))
                entry.stemDownNW = readSmuflPoint (value["stemDownNW"]);
            // A glyph with neither stem anchor is not stored, so glyphAnchors reports it as having
            // none.
            if (entry.stemUpSE || entry.stemDownNW)
                m.glyphsWithAnchors.insert ({ name, entry });
        }

    if (const auto* widths = member (document, "glyphAdvanceWidths"); widths != nullptr && widths->is_object())
        for (const auto& [name, value] : widths->items())
            if (value.is_number())
                m.glyphAdvanceWidths.insert ({ name, value.get<double>() });

    return m;
}

// Tries the stated advance width, then the width of the bounding box, then the fallback. With no
// stated width, a box from x 0.0 to 1.65 gives 1.65.
double SmuflFontMetadata::glyphAdvanceWidth (std::string_view glyphName, double fallback) const
{
    const std::string key (glyphName);
    if (const auto it = glyphAdvanceWidths.find (key); it != glyphAdvanceWidths.end())
        return it->second;
    if (const auto it = glyphBBoxes.find (key); it != glyphBBoxes.end())
        return it->second.bBoxNE.x - it->second.bBoxSW.x;
    return fallback;
}

// Returns nullopt for an unknown glyph; for a known one, either anchor may still be unset, so
// callers test each.
std::optional<GlyphAnchors> SmuflFontMetadata::glyphAnchors (std::string_view glyphName) const
{
    if (const auto it = glyphsWithAnchors.find (std::string (glyphName)); it != glyphsWithAnchors.end())
        return it->second;
    return std::nullopt;
}

// The message is empty when the file loaded and also when it simply does not exist, as the
// built-in set is then a normal choice. It is filled when the file could not be examined, read or
// parsed.
FontMetadataLoad loadFontMetadataOrBuiltin (const std::filesystem::path& file)
{
    std::error_code ec;
    // The overload with ec does not throw. A file that is just absent leaves ec clear, while a
    // failed query sets it, and that tells the two cases apart.
    if (! std::filesystem::exists (file, ec))
        return { SmuflFontMetadata::builtinBravura(), ec ? "Cannot examine SMuFL metadata file: " + file.string() : std::string() };

    try
    {
        return { SmuflFontMetadata::loadFromFile (file), {} };
    }
    catch (const std::exception& e)
    {
        // Catches read errors and JSON errors alike, since both derive from std::exception.
        return { SmuflFontMetadata::builtinBravura(), e.what() };
    }
}

} // namespace vl::engraving
