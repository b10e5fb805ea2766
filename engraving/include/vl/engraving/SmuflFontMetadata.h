#pragma once
// The engraving font's metrics that the layout needs, read from SMuFL metadata (Bravura.json) or built in.

#include "vl/engraving/Geometry.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vl::engraving
{

/** SMuFL engraving defaults, in staff spaces, each named as its SMuFL key. */
struct EngravingDefaults
{
    double staffLineThickness = 0.13;
    double stemThickness = 0.12;
    double beamThickness = 0.5;
    double beamSpacing = 0.25;
    double legerLineThickness = 0.16;
    double legerLineExtension = 0.4;
    double thinBarlineThickness = 0.16;
    double thickBarlineThickness = 0.5;
    double barlineSeparation = 0.4;
    double thinThickBarlineSeparation = 0.4;
    double slurEndpointThickness = 0.1;
    double slurMidpointThickness = 0.22;
    double tieEndpointThickness = 0.1;
    double tieMidpointThickness = 0.22;
    double hairpinThickness = 0.16;
    double bracketThickness = 0.5;
    double tupletBracketThickness = 0.16;

    bool operator== (const EngravingDefaults&) const = default;
};

/** A glyph's bounding box in SMuFL coordinates (y up). */
struct GlyphBBox
{
    Point bBoxSW; // lower-left
    Point bBoxNE; // upper-right

    bool operator== (const GlyphBBox&) const = default;
};

/** Where stems attach to a notehead; at least one is present. */
struct GlyphAnchors
{
    std::optional<Point> stemUpSE;
    std::optional<Point> stemDownNW;

    bool operator== (const GlyphAnchors&) const = default;
};

/** Font metrics in staff spaces (the font's em is 4 staff spaces). Read once, then shared read-only. */
struct SmuflFontMetadata
{
    std::string fontName = "Bravura";
    std::string fontVersion = "1.482";
    EngravingDefaults engravingDefaults;
    std::unordered_map<std::string, GlyphBBox> glyphBBoxes;
    std::unordered_map<std::string, GlyphAnchors> glyphsWithAnchors;
    std::unordered_map<std::string, double> glyphAdvanceWidths;

    /** The defaults plus the few glyphs the layout needs, for when no metadata file exists. */
    static SmuflFontMetadata builtinBravura();

    /** Throws std::runtime_error when the file cannot be opened or read, and the JSON library's errors. */
    static SmuflFontMetadata loadFromFile (const std::filesystem::path& file);

    /** Throws the JSON library's parse error for invalid text and its type error for a non-number point element. */
    static SmuflFontMetadata fromJson (std::string_view jsonText);

    /** The advance entry, else the bounding box's width, else fallback. */
    double glyphAdvanceWidth (std::string_view glyphName, double fallback) const;

    std::optional<GlyphAnchors> glyphAnchors (std::string_view glyphName) const;

    bool operator== (const SmuflFontMetadata&) const = default;
};

/** Metrics for start-up: error is empty unless the file existed and could not be used. */
struct FontMetadataLoad
{
    SmuflFontMetadata metadata;
    std::string error;
};

/** The file's metrics, or the built-in ones when it is missing, unreadable or corrupt; never throws
    for a bad file, so start-up always has metrics. */
FontMetadataLoad loadFontMetadataOrBuiltin (const std::filesystem::path& file);

} // namespace vl::engraving
