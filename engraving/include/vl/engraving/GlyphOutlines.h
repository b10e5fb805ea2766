#pragma once
// The outlines of a music font's glyphs, read from its font file with FreeType, for targets that must
// draw the glyphs themselves (the PDF export).

#include "vl/engraving/Geometry.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace vl::engraving
{

/** One glyph in units of the font's em, y up, origin on the baseline at the left. */
struct GlyphOutline
{
    enum class Op : std::uint8_t { Move, Line, Cubic, Close };

    struct Segment
    {
        Op op = Op::Move;
        Point p[3]; // Move and Line use p[0]; Cubic: two control points, then the end
    };

    std::vector<Segment> segments;
    double advance = 0.0;
    double xMin = 0.0, yMin = 0.0, xMax = 0.0, yMax = 0.0;
};

/** Outlines looked up by code point and kept once read. Without a readable font file it holds none. */
class GlyphOutlines
{
public:
    GlyphOutlines();
    ~GlyphOutlines();
    GlyphOutlines (GlyphOutlines&&) noexcept;
    GlyphOutlines& operator= (GlyphOutlines&&) noexcept;

    /** Never throws: a missing or unreadable file gives an object without outlines. */
    static GlyphOutlines load (const std::filesystem::path& fontFile);

    bool hasFont() const;

    /** The glyph of a code point, or nullptr when there is no font or the font has no such glyph. */
    const GlyphOutline* find (std::uint32_t codePoint) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace vl::engraving
