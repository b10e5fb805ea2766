/*
 * Checks how SMuFL font metadata is read from JSON text, from a file and from the built-in table,
 * and how glyph widths and stem anchors are looked up in it. Reading is lenient: absent keys and
 * many mistyped values keep their defaults or are left out. Broken JSON and non-numeric point
 * coordinates, however, throw the JSON library's own exceptions, and files that cannot be opened
 * or read throw runtime errors. The start-up loader sits on top of this and answers such failures
 * with the built-in metrics.
 */
#include "vl/engraving/SmuflFontMetadata.h"

#include "support/ExpectThrow.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

using vl::engraving::EngravingDefaults;
using vl::engraving::FontMetadataLoad;
using vl::engraving::Point;
using vl::engraving::SmuflFontMetadata;

namespace
{
const std::filesystem::path bravuraJson = std::filesystem::path (VL_SOURCE_DIR) / "assets" / "fonts" / "Bravura.json";

// Binary mode writes the bytes as given, without newline translation. The stream closes on return,
// so the file can be loaded straight after the call.
void writeText (const std::filesystem::path& file, const std::string& text)
{
    std::ofstream out (file, std::ios::binary);
    out << text;
}
} // namespace

TEST (SmuflFontMetadata, EmptyObjectGivesTheDefaultsAndNoGlyphs)
{
    const auto m = SmuflFontMetadata::fromJson ("{}");
    EXPECT_EQ (m, SmuflFontMetadata {});
    EXPECT_EQ (m.fontName, "Bravura");
    EXPECT_EQ (m.fontVersion, "1.482");
    EXPECT_TRUE (m.glyphBBoxes.empty() && m.glyphsWithAnchors.empty() && m.glyphAdvanceWidths.empty());
    // The second argument is the caller's fallback width, returned when the metadata knows nothing
    // about the glyph.
    EXPECT_DOUBLE_EQ (m.glyphAdvanceWidth ("noteheadBlack", 1.18), 1.18);
    EXPECT_FALSE (m.glyphAnchors ("noteheadBlack").has_value());
}

TEST (SmuflFontMetadata, ReadsEveryEngravingDefaultByItsSmuflKey)
{
    struct Case
    {
        const char* key;
        // A pointer to member lets one loop read the same field from both the default-constructed
        // and the parsed object.
        double EngravingDefaults::*field;
        double expectedDefault;
    };
    const Case cases[] = {
        { "staffLineThickness", &EngravingDefaults::staffLineThickness, 0.13 },
        { "stemThickness", &EngravingDefaults::stemThickness, 0.12 },
        { "beamThickness", &EngravingDefaults::beamThickness, 0.5 },
        { "beamSpacing", &EngravingDefaults::beamSpacing, 0.25 },
        { "legerLineThickness", &EngravingDefaults::legerLineThickness, 0.16 },
        { "legerLineExtension", &EngravingDefaults::legerLineExtension, 0.4 },
        { "thinBarlineThickness", &EngravingDefaults::thinBarlineThickness, 0.16 },
        { "thickBarlineThickness", &EngravingDefaults::thickBarlineThickness, 0.5 },
        { "barlineSeparation", &EngravingDefaults::barlineSeparation, 0.4 },
        { "thinThickBarlineSeparation", &EngravingDefaults::thinThickBarlineSeparation, 0.4 },
        { "slurEndpointThickness", &EngravingDefaults::slurEndpointThickness, 0.1 },
        { "slurMidpointThickness", &EngravingDefaults::slurMidpointThickness, 0.22 },
        { "tieEndpointThickness", &EngravingDefaults::tieEndpointThickness, 0.1 },
        { "tieMidpointThickness", &EngravingDefaults::tieMidpointThickness, 0.22 },
        { "hairpinThickness", &EngravingDefaults::hairpinThickness, 0.16 },
        { "bracketThickness", &EngravingDefaults::bracketThickness, 0.5 },
        { "tupletBracketThickness", &EngravingDefaults::tupletBracketThickness, 0.16 },
    };

    nlohmann::json defaults = nlohmann::json::object();
    double value = 1.0;
    // The keys get 1, 2, 3 and so on in table order, so beamThickness gets 3 and
    // legerLineThickness 5. The checking loop counts again from 1 over the same table, so both
    // loops have to step alike.
    for (const auto& c : cases)
        defaults[c.key] = value++;
    defaults["stemThickness"] = 3;                     // an integer counts as a number
    defaults["beamSpacing"] = "wide";                  // a non-number keeps the default
    const auto m = SmuflFontMetadata::fromJson (nlohmann::json { { "engravingDefaults", defaults } }.dump());

    const EngravingDefaults builtIn;
    value = 1.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.key);
        EXPECT_DOUBLE_EQ (builtIn.*c.field, c.expectedDefault);
        // The two keys overwritten above leave the running count: stemThickness reads 3 instead of
        // 2, and beamSpacing keeps 0.25 instead of reading 4.
        const double expected = std::string (c.key) == "stemThickness" ? 3.0 : std::string (c.key) == "beamSpacing" ? 0.25 : value;
        EXPECT_DOUBLE_EQ (m.engravingDefaults.*c.field, expected);
        // Counts on for the overwritten keys too, or the expected values after them would be off
        // by one.
        value += 1.0;
    }
}

TEST (SmuflFontMetadata, WrongTypesOutsidePointsAreIgnored)
{
    struct Case
    {
        const char* json;
        const char* expectedVersion;
    };
    // A numeric font version is accepted and turned into text, but a boolean is not, and a numeric
    // font name is ignored. An array in place of the root object gives plain defaults.
    const Case cases[] = {
        { R"([1, 2, 3])", "1.482" },
        { R"({"fontVersion": 1.5})", "1.5" },
        { R"({"fontVersion": 2})", "2" },
        { R"({"fontVersion": true, "fontName": 7})", "1.482" },
        { R"({"engravingDefaults": 5, "glyphBBoxes": [], "glyphsWithAnchors": "x", "glyphAdvanceWidths": 1})", "1.482" },
        { R"({"glyphBBoxes": {"a": {"bBoxSW": [0, 0]}, "b": 3}, "glyphAdvanceWidths": {"c": "wide"}})", "1.482" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json);
        const auto m = SmuflFontMetadata::fromJson (c.json);
        EXPECT_EQ (m.fontVersion, c.expectedVersion);
        EXPECT_EQ (m.fontName, "Bravura");
        EXPECT_EQ (m.engravingDefaults, EngravingDefaults {});
        // In the last case box "a" has only one of its two corners, "b" is not an object and the
        // width of "c" is text, so none of them may leave an entry behind.
        EXPECT_TRUE (m.glyphBBoxes.empty() && m.glyphsWithAnchors.empty() && m.glyphAdvanceWidths.empty());
    }
}

TEST (SmuflFontMetadata, ReadsBoxesAnchorsAndAdvanceWidths)
{
    // Complete, malformed and partial entries stand side by side, so a bad one must not keep its
    // neighbours from being read.
    const auto m = SmuflFontMetadata::fromJson (R"({
        "glyphBBoxes": {
            "boxOnly": {"bBoxSW": [0.2, -1], "bBoxNE": [1.4, 1]},
            "oddPoints": {"bBoxSW": [3], "bBoxNE": "far"}
        },
        "glyphsWithAnchors": {
            "downOnly": {"stemDownNW": [0, -0.168]},
            "neither": {"cutOutNW": [1, 1]},
            "notAnObject": [1, 2]
        },
        "glyphAdvanceWidths": {"boxOnly": 2.5, "whole": 3}
    })");

    // A corner with too few numbers or of the wrong type becomes the origin. The entry itself
    // stays because both corner keys are present, unlike a box that lacks one, which is dropped.
    EXPECT_EQ (m.glyphBBoxes.at ("oddPoints").bBoxSW, (Point { 0, 0 }));
    EXPECT_EQ (m.glyphBBoxes.at ("oddPoints").bBoxNE, (Point { 0, 0 }));
    EXPECT_DOUBLE_EQ (m.glyphAdvanceWidth ("boxOnly", 9), 2.5);     // the advance entry wins over the box
    EXPECT_DOUBLE_EQ (m.glyphAdvanceWidth ("whole", 9), 3.0);
    EXPECT_DOUBLE_EQ (m.glyphAdvanceWidth ("unknown", 9), 9.0);

    // With no advance entry the width comes from the box, right edge minus left edge: 1.4 - 0.2 =
    // 1.2, up to rounding.
    const auto boxOnly = SmuflFontMetadata::fromJson (R"({"glyphBBoxes": {"g": {"bBoxSW": [0.2, -1], "bBoxNE": [1.4, 1]}}})");
    EXPECT_NEAR (boxOnly.glyphAdvanceWidth ("g", 0), 1.2, 1e-12);

    // One stem anchor is enough for a result, and the other then stays empty. Callers therefore
    // have to check the result first and then the anchor they want.
    const auto down = m.glyphAnchors ("downOnly");
    ASSERT_TRUE (down.has_value());
    EXPECT_FALSE (down->stemUpSE.has_value());
    EXPECT_EQ (down->stemDownNW, (Point { 0, -0.168 }));
    EXPECT_FALSE (m.glyphAnchors ("neither").has_value());
    EXPECT_FALSE (m.glyphAnchors ("notAnObject").has_value());
}

TEST (SmuflFontMetadata, ParseAndPointTypeErrorsPropagateFromTheJsonLibrary)
{
    // Empty text, an unclosed object, a comment and a missing value. Comments count as errors
    // because standard JSON has none.
    for (const auto* text : { "", "{", "{ // a comment\n }", "{\"a\": }" })
    {
        SCOPED_TRACE (text);
        EXPECT_THROW (SmuflFontMetadata::fromJson (text), nlohmann::json::parse_error);
    }
    // This corner has its two elements, so it is not replaced by the origin like a short one; the
    // text "a" then fails the conversion to a number.
    try
    {
        SmuflFontMetadata::fromJson (R"({"glyphBBoxes": {"g": {"bBoxSW": ["a", 0], "bBoxNE": [1, 1]}}})");
        ADD_FAILURE() << "expected a type error";
    }
    catch (const nlohmann::json::type_error& e)
    {
        // Only a part of the message is compared, because the library puts its own prefix in front
        // of it.
        EXPECT_NE (std::string (e.what()).find ("type must be number, but is string"), std::string::npos) << e.what();
    }
}

TEST (SmuflFontMetadata, BuiltinBravuraHoldsTheGlyphsTheLayoutNeeds)
{
    const auto m = SmuflFontMetadata::builtinBravura();
    EXPECT_EQ (m.engravingDefaults, EngravingDefaults {});
    // With a fallback of 0, a glyph that is absent from the table could not produce these widths.
    EXPECT_DOUBLE_EQ (m.glyphAdvanceWidth ("accidentalFlat", 0), 0.904);
    EXPECT_DOUBLE_EQ (m.glyphAdvanceWidth ("accidentalNatural", 0), 0.672);
    EXPECT_DOUBLE_EQ (m.glyphAdvanceWidth ("noteheadWhole", 0), 1.65);
    EXPECT_DOUBLE_EQ (m.glyphAdvanceWidth ("noSuchGlyph", 7), 7.0);
    EXPECT_EQ (m.glyphBBoxes.at ("gClef").bBoxNE, (Point { 2.684, 4.396 }));
    EXPECT_EQ (m.glyphBBoxes.at ("fClef").bBoxSW, (Point { 0, -2.54 }));
    // The built-in boxes are not a full set, so looking up a glyph with at() throws for names such
    // as this one.
    EXPECT_FALSE (m.glyphBBoxes.contains ("accidentalSharp"));

    for (const auto* name : { "noteheadBlack", "noteheadHalf" })
    {
        const auto anchors = m.glyphAnchors (name);
        ASSERT_TRUE (anchors.has_value()) << name;
        EXPECT_EQ (anchors->stemUpSE, (Point { 1.18, 0.168 }));
        EXPECT_EQ (anchors->stemDownNW, (Point { 0, -0.168 }));
    }
    // A whole note carries no stem, and so its head has a width in the table but no stem anchors.
    EXPECT_FALSE (m.glyphAnchors ("noteheadWhole").has_value());
}

TEST (SmuflFontMetadata, LoadsTheInstalledBravuraMetadata)
{
    const auto m = SmuflFontMetadata::loadFromFile (bravuraJson);
    EXPECT_EQ (m.fontName, "Bravura");
    EXPECT_DOUBLE_EQ (m.engravingDefaults.stemThickness, 0.12);
    EXPECT_DOUBLE_EQ (m.engravingDefaults.thinThickBarlineSeparation, 0.4); // absent from this file
    EXPECT_DOUBLE_EQ (m.glyphAdvanceWidth ("noteheadBlack", 0), 1.18);
    const auto anchors = m.glyphAnchors ("noteheadBlack");
    // The outer optional is tested before its two members, and the test ends here if one is empty,
    // since all three are dereferenced below.
    ASSERT_TRUE (anchors && anchors->stemUpSE && anchors->stemDownNW);
    EXPECT_EQ (*anchors->stemUpSE, (Point { 1.18, 0.168 }));
    EXPECT_EQ (*anchors->stemDownNW, (Point { 0, -0.168 }));
}

TEST (SmuflFontMetadata, FileErrorsNameThePath)
{
    vl::test::TempFolder folder;
    const auto missing = folder / "missing.json";
    vl::test::expectThrowWithText<std::runtime_error> ([&] { SmuflFontMetadata::loadFromFile (missing); },
                                                       "Failed to open SMuFL metadata file: " + missing.string());

    const auto empty = folder / "empty.json";
    // An empty file opens and reads normally, so it is the parser that objects, with its own
    // exception type.
    writeText (empty, "");
    EXPECT_THROW (SmuflFontMetadata::loadFromFile (empty), nlohmann::json::parse_error);

    // A folder gets past opening and fails only on reading, which is why its message differs from
    // that of a missing file.
    std::filesystem::create_directories (folder / "folder.json");
    vl::test::expectThrowWithText<std::runtime_error> ([&] { SmuflFontMetadata::loadFromFile (folder / "folder.json"); },
                                                       "Failed reading SMuFL metadata file: " + (folder / "folder.json").string());
}

TEST (SmuflFontMetadata, StartUpFallsBackToTheBuiltinMetricsForAMissingOrBadFile)
{
    vl::test::TempFolder folder;
    // Cut off after a key, so parsing fails.
    writeText (folder / "corrupt.json", R"({"fontName": "Bravura", "glyphBBoxes": )");
    // Well-formed JSON, but null is not a number, so the failure comes only when the point is
    // converted.
    writeText (folder / "badPoint.json", R"({"glyphBBoxes": {"g": {"bBoxSW": [null, 0], "bBoxNE": [1, 1]}}})");
    std::filesystem::create_directories (folder / "folder.json");

    struct Case
    {
        std::filesystem::path file;
        // An absent file falls back silently; one that exists but cannot be used has to be
        // reported as well.
        bool expectError;
    };
    const Case cases[] = {
        { folder / "missing.json", false },
        { folder / "corrupt.json", true },
        { folder / "badPoint.json", true },
        { folder / "folder.json", true },
    };
    const auto builtin = SmuflFontMetadata::builtinBravura();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.string());
        // Declared outside the macro below, which runs its statement in a block of its own, so
        // that the result can be checked afterwards.
        FontMetadataLoad load;
        EXPECT_NO_THROW (load = vl::engraving::loadFontMetadataOrBuiltin (c.file));
        // The result has to equal the whole built-in set, with nothing left over from a partly
        // read file.
        EXPECT_EQ (load.metadata, builtin);
        EXPECT_EQ (! load.error.empty(), c.expectError) << load.error;
    }

    // A usable file must win over the fallback and give the same result as loading it directly.
    const auto real = vl::engraving::loadFontMetadataOrBuiltin (bravuraJson);
    EXPECT_TRUE (real.error.empty()) << real.error;
    EXPECT_EQ (real.metadata, SmuflFontMetadata::loadFromFile (bravuraJson));
}
