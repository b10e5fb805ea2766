#pragma once
// Lyrics, dynamics and tempo marks of one staff through one system. They are drawn where their notes are
// and lifted or lowered once the staff's last measure in the system is done, clear of the notation's ink.

#include "vl/engraving/LayoutPage.h"

#include "vl/core/Score.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vl::engraving::layoutsteps
{

/** The ink of drawn items, for the lowest and highest ink over a stretch of x. */
class InkProfile
{
public:
    void clear();
    bool empty() const { return segments.empty(); }

    void add (const LineItem& line);
    void add (const PolygonItem& polygon);
    void add (const CurveItem& curve);
    /** The glyph's box in the music font. */
    void add (const GlyphItem& glyph);

    /** Largest and smallest y of ink between x0 and x1; none when no ink lies there. */
    std::optional<double> lowest (double x0, double x1) const;
    std::optional<double> highest (double x0, double x1) const;
    /** Over all the ink. */
    std::optional<double> lowest() const;

private:
    /** A straight piece of ink, `pad` thick on either side. */
    struct Segment
    {
        double x0, y0, x1, y1, pad;
    };
    void addSegment (Point a, Point b, double pad);
    std::optional<double> extreme (double x0, double x1, bool lowestWanted) const;

    std::vector<Segment> segments;
    double deepest = 0.0;
};

/** The glyph's box in the music font at its size, placed at its position (y down). */
Rect glyphBox (const GlyphItem& glyph);

/** Where the first system starts right of the left margin: room for the part abbreviations left of the
    braces, or the usual indent when that is wider. */
double firstSystemIndent (const vl::core::Score& score, double usualIndent);

/** One staff's texts and marks in the system being filled. */
class StaffTexts
{
public:
    /** Starts the staff's part of a system: top line at staffTop, measures first to end (of the plan). */
    void beginSystem (const vl::core::Staff& staff, std::size_t first, std::size_t end, double staffTop, double systemRight);

    /** Ink drawn from here on counts, until takeInk. */
    void markInk (const LayoutPage& page);
    void takeInk (const LayoutPage& page);

    /** The chord's syllables at x, and the hyphens before them that their words call for. */
    void addLyrics (LayoutPage& page, const vl::core::Chord& chord, int voiceIndex, double x);
    /** The line a verse of a voice sings on: when several voices of the staff carry lyrics in the system,
        each voice takes lines of its own below those of the voices before it. */
    int lineOf (int voiceIndex, std::uint8_t verse) const;
    /** The measure's lowest lyric line, 0 when it has none. */
    int lowestLine (const vl::core::Measure& measure) const;

    /** lowestVerse: the measure's lowest lyric line, 0 when it has none. */
    void addDynamic (LayoutPage& page, const HitBox& where, vl::core::DynamicLevel level, double x, int lowestVerse);
    void addTempo (LayoutPage& page, std::string text, double x);

    /** Places what the system's measures of the staff added, once the last of them is drawn. */
    void finishSystem (LayoutPage& page);

private:
    struct Placed
    {
        std::size_t item = 0; // text, or glyph and hit box for a dynamic
        std::size_t hitBox = 0;
        int verse = 0;       // lyrics: the line; dynamics: the measure's lowest line, 0 for none
        double x0 = 0.0, x1 = 0.0;
        double clearance = 0.0; // dynamics: glyph top above its baseline
    };

    void addHyphen (LayoutPage& page, double from, double to, int verse);
    double lyricLine() const;

    bool inkWanted = false;
    double staffTop = 0.0;
    double systemRight = 0.0;
    InkProfile ink;
    std::size_t lines = 0, polygons = 0, curves = 0, glyphs = 0; // where the ink counted began
    std::vector<Placed> lyrics;
    std::vector<Placed> dynamics;
    std::vector<Placed> tempos;
    std::map<std::pair<int, int>, double> openWords; // by voice and verse: where a syllable that goes on ends
    std::map<int, int> lineOffsets; // by voice: the lyric lines of the voices before it
};

/** A lyric's line: a stored verse below 1 is the first. */
int verseLine (std::uint8_t verse);

} // namespace vl::engraving::layoutsteps
