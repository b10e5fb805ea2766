#pragma once
// Small fixture scores for layout tests and helpers to find what a layout drew.

#include "vl/engraving/LayoutScore.h"
#include "vl/engraving/SmuflFontMetadata.h"

#include "vl/core/ScoreFactories.h"

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace vl::test
{
using vl::core::Rational;

/** Bravura's metadata file itself, so glyph boxes are measured against the font, not the engraver's tables. */
inline const vl::engraving::SmuflFontMetadata& bravuraFromFile()
{
    static const auto font =
        vl::engraving::SmuflFontMetadata::loadFromFile (std::filesystem::path (VL_SOURCE_DIR) / "assets" / "fonts" / "Bravura.json");
    return font;
}

/** A glyph's ink box on the page (y down), from the font's box of the glyph's SMuFL name. */
inline vl::engraving::Rect fontBoxOf (const vl::engraving::GlyphItem& glyph, const std::string& smuflName)
{
    const auto& box = bravuraFromFile().glyphBBoxes.at (smuflName);
    const double k = glyph.size / 4.0;
    return { glyph.position.x + box.bBoxSW.x * k, glyph.position.y - box.bBoxNE.y * k, (box.bBoxNE.x - box.bBoxSW.x) * k,
             (box.bBoxNE.y - box.bBoxSW.y) * k };
}

/** One part, one staff of the given clef; time and key only in measure 1; no title. */
inline vl::core::Score oneStaffScore (int measures, vl::core::ClefType clef = vl::core::ClefType::Treble, int fifths = 0,
                                      vl::core::TimeSignature time = {})
{
    auto score = vl::core::createSinglePartScore ("", vl::core::Instrument {}, measures, time,
                                                  vl::core::KeySignature { static_cast<std::int8_t> (fifths), "major" });
    // The factory starts the staff with a treble clef, so the requested clef has to be set
    // afterwards.
    score.parts[0].staves[0].initialClef = vl::core::Clef { clef, 0 };
    return score;
}

/** oneStaffScore's part `parts` times, with ids P1, P2, ... */
inline vl::core::Score oneStaffParts (int measures, int parts)
{
    auto score = oneStaffScore (measures);
    // Starts at 1 because the first part already exists; a count of 0 or less therefore still
    // gives one part.
    for (int p = 1; p < parts; ++p)
    {
        score.parts.push_back (score.parts[0]);
        // The copy brings the id P1 with it and needs its own: p = 1 gives P2.
        score.parts.back().partId = "P" + std::to_string (p + 1);
    }
    return score;
}

// The duration is stored as given, so a dotted length must be passed in full, for example 3/8.
// Notes get id 0, and malformed pitch text makes Pitch::parse throw.
inline vl::core::NotationElement chordOf (vl::core::ElementId id, Rational onset, Rational duration,
                                          std::initializer_list<const char*> pitches)
{
    vl::core::Chord chord;
    chord.duration = duration;
    for (const auto* p : pitches)
        chord.notes.push_back (vl::core::Note { 0, vl::core::Pitch::parse (p) });
    return vl::core::NotationElement { id, onset, chord };
}

inline vl::core::NotationElement restOf (vl::core::ElementId id, Rational onset, Rational duration, bool wholeMeasure = false)
{
    return vl::core::NotationElement { id, onset, vl::core::Rest { duration, wholeMeasure, std::nullopt } };
}

// Indices count from zero, and the measure comes first because most fixtures have one part and one
// staff. The voice is created if needed; a bad index throws std::out_of_range.
inline void addTo (vl::core::Score& score, std::size_t measure, vl::core::NotationElement element, std::uint8_t voice = 0,
                   std::size_t part = 0, std::size_t staff = 0)
{
    score.measureAt (part, staff, measure).voice (voice).addElement (std::move (element));
}

/** Quarter notes on B4 in every measure of every staff. */
inline void fillWithQuarters (vl::core::Score& score)
{
    // Meant for a score with empty voices, since numbering restarts at 1 and could repeat ids
    // already there. The four quarters fill a 4/4 measure whatever the actual time signature is.
    vl::core::ElementId id = 1;
    for (auto& part : score.parts)
        for (auto& staff : part.staves)
            for (auto& measure : staff.measures)
                for (int beat = 0; beat < 4; ++beat)
                    measure.voice (0).addElement (chordOf (id++, Rational (beat, 4), Rational (1, 4), { "B4" }));
    // Keeps later allocations clear of the new chords: two measures on one staff use ids 1 to 8
    // and leave 9 here.
    score.nextElementId = id;
}

inline vl::engraving::ScoreLayout layOut (const vl::core::Score& score, vl::engraving::LayoutOptions options = {})
{
    return vl::engraving::layoutScore (vl::engraving::SmuflFontMetadata::builtinBravura(), score, options);
}

inline std::vector<vl::engraving::GlyphItem> glyphsOf (const vl::engraving::LayoutPage& page, std::uint32_t codePoint)
{
    std::vector<vl::engraving::GlyphItem> found;
    std::copy_if (page.glyphs.begin(), page.glyphs.end(), std::back_inserter (found),
                  [codePoint] (const vl::engraving::GlyphItem& g) { return g.codePoint == codePoint; });
    return found;
}

inline std::vector<std::string> textsOf (const vl::engraving::LayoutPage& page)
{
    std::vector<std::string> texts;
    for (const auto& t : page.texts)
        texts.push_back (t.text);
    return texts;
}

/** Vertical lines (stems, barlines, the system's left edge) at x. */
inline std::vector<vl::engraving::LineItem> verticalLinesAt (const vl::engraving::LayoutPage& page, double x)
{
    std::vector<vl::engraving::LineItem> found;
    // The two ends must match exactly for a line to count as vertical. Only the distance from x
    // has a tolerance, to absorb rounding in computed positions.
    for (const auto& line : page.lines)
        if (line.from.x == line.to.x && std::abs (line.from.x - x) < 1e-9)
            found.push_back (line);
    return found;
}

// A SMuFL code point, to be passed to glyphsOf when counting or locating filled noteheads.
inline constexpr std::uint32_t noteheadBlack = 0xE0A4;

} // namespace vl::test
