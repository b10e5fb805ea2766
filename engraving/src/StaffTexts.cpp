/*
 * Sets the lyrics, dynamics and tempo marks of a staff in two passes, since their final height
 * depends on notation drawn after them. beginSystem resets the state and assigns lyric lines; the
 * add methods then append items to the page at a default height and note their indices, while
 * markInk and takeInk bracket the drawing whose ink must be avoided. finishSystem moves the noted
 * items clear of that ink. Because items are known by index, nothing may be removed from or
 * reordered in the page's lists in between.
 */
#include "StaffTexts.h"

#include "vl/engraving/GlyphTables.h"
#include "vl/engraving/TextMetrics.h"

#include <algorithm>
#include <array>
#include <variant>

namespace vl::engraving::layoutsteps
{

namespace
{
// Heights are in staff spaces from the staff's top line with y growing downwards, so a negative
// line lies above the staff.
constexpr double lyricSize = 1.75;
constexpr double firstLyricLine = 6.4; // below the staff's top line, as the baseline of verse 1
constexpr double verseSpacing = 2.0;
// 1.4 above the baseline. lyricLine adds it to the clearance, so that the top of the words and not
// their baseline keeps the distance from the ink.
constexpr double lyricAscent = 0.8 * lyricSize;
constexpr double lyricClearance = 0.5;
constexpr double hyphenSize = 1.9;
constexpr double hyphenMargin = 0.1; // the least room on either side of a hyphen

constexpr double dynamicLine = 6.2;
constexpr double dynamicHitTop = 5.4; // 0.8 above the dynamic's baseline
// From the baseline of the measure's lowest lyric line to the dynamic's baseline.
constexpr double dynamicBelowLyrics = 2.4;
constexpr double dynamicClearance = 0.4;

constexpr double tempoLine = -1.6;
constexpr double tempoSize = 1.8;
constexpr double tempoClearance = 0.5 + 0.25 * tempoSize; // a gap under the descenders

constexpr double braceRoom = 1.35;
constexpr double abbreviationSize = 1.9;
constexpr double abbreviationGap = 0.6;

/** A glyph's box at size 4 in staff spaces, SMuFL's way up: from (x0, y0) to (x1, y1). */
struct GlyphBounds
{
    std::uint32_t codePoint;
    double x0, y0, x1, y1;
};

// Bravura's boxes of the glyphs drawn beside and around the notes, by code point.
constexpr auto bravuraBounds = std::to_array<GlyphBounds> ( {
    { 0xE0A2, 0, -0.5, 1.688, 0.5 },           { 0xE0A3, 0, -0.5, 1.18, 0.5 },          { 0xE0A4, 0, -0.5, 1.18, 0.5 },
    { 0xE1E7, 0, -0.2, 0.4, 0.2 },             { 0xE240, 0, -3.241, 1.056, 0.035 },     { 0xE241, 0, -0.058, 1.224, 3.233 },
    { 0xE242, 0, -3.252, 1.116, 0.008 },       { 0xE243, 0, -0.036, 1.164, 3.248 },     { 0xE244, 0, -3.248, 1.044, 0.596 },
    { 0xE245, 0, -0.687, 1.092, 3.248 },       { 0xE260, 0, -0.7, 0.904, 1.756 },       { 0xE261, 0, -1.34, 0.672, 1.364 },
    { 0xE262, 0, -1.392, 0.996, 1.4 },         { 0xE263, 0, -0.5, 0.988, 0.508 },       { 0xE264, 0, -0.7, 1.644, 1.748 },
    { 0xE4A0, 0, 0.004, 1.356, 0.98 },         { 0xE4A1, 0, -0.976, 1.356, 0 },         { 0xE4A2, 0, 0, 0.336, 0.336 },
    { 0xE4A3, 0, -0.336, 0.336, 0 },           { 0xE4A4, -0.004, 0, 1.352, 0.192 },     { 0xE4A5, -0.004, -0.192, 1.352, 0 },
    { 0xE4A6, 0.004, -0.008, 0.4, 1.172 },     { 0xE4A7, 0.004, -1.18, 0.4, 0 },        { 0xE4AC, -0.004, -0.004, 0.94, 1.012 },
    { 0xE4AD, -0.004, -1.016, 0.94, 0 },       { 0xE4C0, 0.012, -0.012, 2.42, 1.316 },  { 0xE4C1, 0.012, -1.328, 2.42, 0 },
    { 0xE4E3, 0, -0.54, 1.128, 0.036 },        { 0xE4E4, 0, -0.008, 1.128, 0.568 },     { 0xE4E5, 0.004, -1.5, 1.08, 1.492 },
    { 0xE4E6, 0, -1.004, 0.988, 0.696 },       { 0xE4E7, 0, -2, 1.28, 0.716 },          { 0xE4E8, 0, -2, 1.452, 1.704 },
    { 0xE520, -0.356, -0.568, 1.464, 1.096 },  { 0xE522, -0.564, -0.608, 1.456, 1.776 }, { 0xE52A, -0.368, -0.568, 4.292, 1.096 },
    { 0xE52B, -0.328, -0.568, 2.912, 1.096 },  { 0xE52C, -0.08, -0.568, 3.3, 1.096 },   { 0xE52D, -0.08, -0.66, 3.272, 1.724 },
    { 0xE52F, -0.54, -0.608, 2.44, 1.776 },    { 0xE530, -0.62, -0.608, 3.32, 1.776 },  { 0xE534, -0.564, -0.608, 2.476, 1.776 },
    { 0xE536, 0, -0.608, 2.932, 1.776 },       { 0xE539, 0, -0.608, 2.932, 1.776 },     { 0xE880, 0, -0.032, 1.273, 1.5 },
    { 0xE881, 0.04, 0, 1.024, 1.488 },         { 0xE882, 0.04, -0.024, 1.316, 1.5 },    { 0xE883, 0.04, -0.032, 1.224, 1.5 },
    { 0xE884, 0.04, 0, 1.252, 1.488 },         { 0xE885, 0.04, -0.032, 1.308, 1.492 },  { 0xE886, 0.041, -0.032, 1.256, 1.5 },
    { 0xE887, 0.12, -0.016, 1.332, 1.488 },    { 0xE888, 0.04, -0.032, 1.292, 1.5 },    { 0xE889, 0.04, -0.032, 1.255, 1.5 },
} );
// Looked up by binary search.
static_assert (std::is_sorted (bravuraBounds.begin(), bravuraBounds.end(),
                               [] (const GlyphBounds& a, const GlyphBounds& b) { return a.codePoint < b.codePoint; }));

// Any other glyph counts as a notehead's size.
constexpr GlyphBounds otherBounds { 0, 0, -0.5, 1.18, 0.5 };

// The search yields the first entry not below the code point, hence the test for equality. The
// reference is to a constant of this file, so it stays valid.
const GlyphBounds& boundsOf (std::uint32_t codePoint)
{
    const auto at = std::lower_bound (bravuraBounds.begin(), bravuraBounds.end(), codePoint,
                                      [] (const GlyphBounds& b, std::uint32_t c) { return b.codePoint < c; });
    return at != bravuraBounds.end() && at->codePoint == codePoint ? *at : otherBounds;
}

// The range is wider than the table, so a dynamic without a listed box is still recognised.
bool isDynamicGlyph (std::uint32_t codePoint)
{
    return codePoint >= 0xE520 && codePoint <= 0xE54F;
}

/** Grace notes carry no lyrics: only chords that take time show them. */
bool showsLyrics (const vl::core::Chord& chord)
{
    return ! chord.notes.empty() && chord.duration.num != 0 && ! chord.lyrics.empty();
}

// Names the kinds of element that addLyrics, addDynamic and addTempo place. A kind left out here
// would not make beginSystem ask for ink, and its marks would stay at their default height.
bool wantsInk (const vl::core::NotationElement& element)
{
    if (const auto* chord = std::get_if<vl::core::Chord> (&element.data))
        return showsLyrics (*chord);
    return std::holds_alternative<vl::core::Dynamic> (element.data) || std::holds_alternative<vl::core::TempoMarking> (element.data);
}
} // namespace

int verseLine (std::uint8_t verse)
{
    return std::max (int (verse), 1);
}

Rect glyphBox (const GlyphItem& glyph)
{
    // The table's y points up and the page's down, so the box's top is the position less y1. A
    // black notehead of size 4 at (10, 20) gives x 10, y 19.5, width 1.18 and height 1; size 2
    // halves the box.
    const auto& b = boundsOf (glyph.codePoint);
    const double k = glyph.size / 4.0;
    return { glyph.position.x + b.x0 * k, glyph.position.y - b.y1 * k, (b.x1 - b.x0) * k, (b.y1 - b.y0) * k };
}

void InkProfile::clear()
{
    segments.clear();
    deepest = 0.0;
}

// Orders the ends by x, which extreme relies on. The pad widens a piece only in y, not in x.
void InkProfile::addSegment (Point a, Point b, double pad)
{
    if (a.x > b.x)
        std::swap (a, b);
    // The first piece sets the value outright, because the 0.0 left by clear would win over ink at
    // negative y. Keeping it up to date here spares lowest() a pass over the segments.
    deepest = segments.empty() ? std::max (a.y, b.y) + pad : std::max (deepest, std::max (a.y, b.y) + pad);
    segments.push_back ({ a.x, a.y, b.x, b.y, pad });
}

void InkProfile::add (const LineItem& line)
{
    addSegment (line.from, line.to, line.width * 0.5);
}

void InkProfile::add (const PolygonItem& polygon)
{
    const auto& p = polygon.points;
    // The outline is enough, since a filled shape has its highest and lowest ink over a stretch on
    // an edge. The modulo joins the last point to the first.
    for (std::size_t i = 0; i < p.size(); ++i)
        addSegment (p[i], p[(i + 1) % p.size()], 0.0);
}

void InkProfile::add (const CurveItem& curve)
{
    // As a polyline: close enough for the shallow arcs of slurs and ties.
    constexpr int pieces = 8;
    // The point of the cubic Bezier at t; at t = 1 only the last weight is left, so the polyline
    // ends exactly on p3.
    const auto at = [&] (double t) {
        const double u = 1.0 - t;
        const double a = u * u * u, b = 3.0 * u * u * t, c = 3.0 * u * t * t, d = t * t * t;
        return Point { a * curve.p0.x + b * curve.c1.x + c * curve.c2.x + d * curve.p3.x,
                       a * curve.p0.y + b * curve.c1.y + c * curve.c2.y + d * curve.p3.y };
    };
    Point previous = curve.p0;
    for (int i = 1; i <= pieces; ++i)
    {
        const auto next = at (double (i) / pieces);
        addSegment (previous, next, curve.width * 0.5);
        previous = next;
    }
}

void InkProfile::add (const GlyphItem& glyph)
{
    const auto box = glyphBox (glyph);
    // Top and bottom edges span the same x as the box, so the upright sides could add no further
    // extreme.
    addSegment ({ box.x, box.y }, { box.x + box.width, box.y }, 0.0);
    addSegment ({ box.x, box.y + box.height }, { box.x + box.width, box.y + box.height }, 0.0);
}

// Lowest means the largest y, as y grows downwards; the pad is added on the side asked for. No
// result means that no ink lies over the stretch.
std::optional<double> InkProfile::extreme (double x0, double x1, bool lowestWanted) const
{
    std::optional<double> found;
    const auto take = [&] (double y, double pad) {
        const double edge = lowestWanted ? y + pad : y - pad;
        found = ! found ? edge : lowestWanted ? std::max (*found, edge) : std::min (*found, edge);
    };
    for (const auto& s : segments)
    {
        // Ink that merely touches the stretch at an end still counts.
        if (s.x1 < x0 || s.x0 > x1)
            continue;
        // An upright piece has no slope to interpolate and would divide by zero below, so both its
        // ends count.
        if (s.x1 - s.x0 <= 0.0)
        {
            take (s.y0, s.pad);
            take (s.y1, s.pad);
            continue;
        }
        // A straight piece is extreme at an end of the part that lies over the stretch.
        const auto yAt = [&] (double x) { return s.y0 + (s.y1 - s.y0) * (x - s.x0) / (s.x1 - s.x0); };
        // For a piece from (0, 0) to (10, 5) and the stretch 4 to 6, the two ends are at y 2 and
        // 3: lowest gives 3 plus the pad, highest 2 less the pad.
        take (yAt (std::max (s.x0, x0)), s.pad);
        take (yAt (std::min (s.x1, x1)), s.pad);
    }
    return found;
}

std::optional<double> InkProfile::lowest (double x0, double x1) const
{
    return extreme (x0, x1, true);
}

std::optional<double> InkProfile::highest (double x0, double x1) const
{
    return extreme (x0, x1, false);
}

std::optional<double> InkProfile::lowest() const
{
    if (segments.empty())
        return std::nullopt;
    return deepest;
}

double firstSystemIndent (const vl::core::Score& score, double usualIndent)
{
    // An abbreviation 4.0 wide needs 4.6 on a part of one staff and 5.95 where a brace joins two
    // or more. The widest need wins, and parts without an abbreviation ask for nothing.
    double indent = usualIndent;
    for (const auto& part : score.parts)
        if (! part.instrument.abbreviation.empty())
            indent = std::max (indent, textWidth (part.instrument.abbreviation, abbreviationSize) + abbreviationGap
                                           + (part.staves.size() >= 2 ? braceRoom : 0.0));
    return indent;
}

void StaffTexts::beginSystem (const vl::core::Staff& staff, std::size_t first, std::size_t end, double top, double right)
{
    staffTop = top;
    systemRight = right;
    ink.clear();
    lyrics.clear();
    dynamics.clear();
    tempos.clear();
    openWords.clear();
    lineOffsets.clear();
    inkWanted = false;
    // Voices that both sing on one staff would print their words over each other on one line.
    std::map<int, int> linesOfVoice;
    // The plan can run past the measures this staff has, hence the bound. What is kept per voice
    // is its highest verse line, not a count: a voice with verse 3 alone still takes three lines.
    for (auto j = first; j < std::min (end, staff.measures.size()); ++j)
        for (const auto& voice : staff.measures[j].voices)
            for (const auto& element : voice.elements)
                if (const auto* chord = std::get_if<vl::core::Chord> (&element.data); chord != nullptr && showsLyrics (*chord))
                    for (const auto& lyric : chord->lyrics)
                    {
                        auto& lines = linesOfVoice[int (voice.voiceIndex)];
                        lines = std::max (lines, verseLine (lyric.verse));
                    }
    if (linesOfVoice.size() > 1)
    {
        int above = 0;
        for (const auto& [voiceIndex, lines] : linesOfVoice)
        {
            lineOffsets[voiceIndex] = above;
            above += lines;
        }
    }
    // Most staves carry none of these: their ink is not worth collecting.
    for (auto j = first; j < std::min (end, staff.measures.size()) && ! inkWanted; ++j)
        for (const auto& voice : staff.measures[j].voices)
            if (std::any_of (voice.elements.begin(), voice.elements.end(), wantsInk))
            {
                // The break leaves only the voices; the flag in the outer loop's condition ends
                // the search through the measures.
                inkWanted = true;
                break;
            }
}

void StaffTexts::markInk (const LayoutPage& page)
{
    // Remembers how long the lists are, so that takeInk reads just what was appended since. Texts
    // are not among them: words never count as ink.
    lines = page.lines.size();
    polygons = page.polygons.size();
    curves = page.curves.size();
    glyphs = page.glyphs.size();
}

void StaffTexts::takeInk (const LayoutPage& page)
{
    if (! inkWanted)
        return;
    for (auto i = lines; i < page.lines.size(); ++i)
        ink.add (page.lines[i]);
    for (auto i = polygons; i < page.polygons.size(); ++i)
        ink.add (page.polygons[i]);
    for (auto i = curves; i < page.curves.size(); ++i)
        ink.add (page.curves[i]);
    // Dynamics are left out, or a dynamic would be pushed down by its own ink in finishSystem.
    for (auto i = glyphs; i < page.glyphs.size(); ++i)
        if (! isDynamicGlyph (page.glyphs[i].codePoint))
            ink.add (page.glyphs[i]);
}

void StaffTexts::addHyphen (LayoutPage& page, double from, double to, int verse)
{
    const double width = textWidth ("-", hyphenSize);
    // Syllables standing too close get no hyphen rather than one that touches them.
    if (to - from < width + 2.0 * hyphenMargin)
        return;
    // The index is read before the push, when the list's size is the place the new text will take.
    // The height given next is provisional for every verse; finishSystem sets it from the line
    // stored here.
    lyrics.push_back ({ page.texts.size(), 0, verse, 0.0, 0.0, 0.0 });
    page.texts.push_back ({ "-", { (from + to - width) * 0.5, staffTop + firstLyricLine }, hyphenSize, colours::ink });
}

int StaffTexts::lineOf (int voiceIndex, std::uint8_t verse) const
{
    const auto offset = lineOffsets.find (voiceIndex);
    return verseLine (verse) + (offset == lineOffsets.end() ? 0 : offset->second);
}

int StaffTexts::lowestLine (const vl::core::Measure& measure) const
{
    int lowest = 0;
    for (const auto& voice : measure.voices)
        for (const auto& element : voice.elements)
            if (const auto* chord = std::get_if<vl::core::Chord> (&element.data); chord != nullptr && showsLyrics (*chord))
                for (const auto& lyric : chord->lyrics)
                    lowest = std::max (lowest, lineOf (int (voice.voiceIndex), lyric.verse));
    return lowest;
}

void StaffTexts::addLyrics (LayoutPage& page, const vl::core::Chord& chord, int voiceIndex, double x)
{
    if (! showsLyrics (chord))
        return;
    for (const auto& lyric : chord.lyrics)
    {
        const int verse = lineOf (voiceIndex, lyric.verse);
        const auto key = std::pair { voiceIndex, verse };
        // An earlier syllable of the same voice and line goes on into this one, so the hyphen is
        // centred between its end and x. Chords without lyrics return before this point and leave
        // the word open, which lets a hyphen span the notes held on one syllable.
        if (const auto open = openWords.find (key); open != openWords.end())
        {
            addHyphen (page, open->second, x, verse);
            openWords.erase (open);
        }
        lyrics.push_back ({ page.texts.size(), 0, verse, 0.0, 0.0, 0.0 });
        page.texts.push_back ({ lyric.text, { x, staffTop + firstLyricLine + (verse - 1) * verseSpacing }, lyricSize, colours::ink });
        // Stores the right edge of the syllable, as x is where its text starts.
        if (lyric.syllabicContinue)
            openWords[key] = x + textWidth (lyric.text, lyricSize);
    }
}

void StaffTexts::addDynamic (LayoutPage& page, const HitBox& where, vl::core::DynamicLevel level, double x, int lowestVerse)
{
    const GlyphItem glyph { dynamicGlyph (level), { x, staffTop + dynamicLine }, 4.0, colours::ink };
    const auto box = glyphBox (glyph);
    // Keeps the glyph's own stretch of x for the search for ink, and its height above the
    // baseline: 1.776 for code point 0xE522 at size 4. Both indices are read before the pushes.
    dynamics.push_back ({ page.glyphs.size(), page.hitBoxes.size(), lowestVerse, box.x, box.x + box.width, glyph.position.y - box.y });
    page.glyphs.push_back (glyph);
    // Whatever else the given box carries is kept; only its bounds are replaced.
    auto hit = where;
    hit.bounds = Rect { x - 0.2, staffTop + dynamicHitTop, 2.2, 1.6 };
    page.hitBoxes.push_back (hit);
}

void StaffTexts::addTempo (LayoutPage& page, std::string text, double x)
{
    // The width must be measured before the next statement moves the text away.
    tempos.push_back ({ page.texts.size(), 0, 0, x, x + textWidth (text, tempoSize), 0.0 });
    page.texts.push_back ({ std::move (text), { x, staffTop + tempoLine }, tempoSize, colours::ink });
}

double StaffTexts::lyricLine() const
{
    // All lyrics of the staff share one height in the system, set by its lowest ink anywhere. With
    // the staff's top at 0, ink down to 5.5 moves the first line to 5.5 + 0.5 + 1.4 = 7.4, while
    // ink ending at 4 leaves it at 6.4.
    const double line = staffTop + firstLyricLine;
    const auto low = ink.lowest();
    return low ? std::max (line, *low + lyricClearance + lyricAscent) : line;
}

void StaffTexts::finishSystem (LayoutPage& page)
{
    // A word that goes on in the next system shows its hyphen before the system ends.
    for (const auto& [key, end] : openWords)
        addHyphen (page, end, std::min (systemRight, end + 1.6), key.second);
    // Trailing hyphens have joined lyrics by now, so the loop below sets their height too. Open
    // words do not carry over into the next system.
    openWords.clear();

    const double line = lyricLine();
    for (const auto& lyric : lyrics)
        page.texts[lyric.item].position.y = line + (lyric.verse - 1) * verseSpacing;

    for (const auto& dynamic : dynamics)
    {
        // The lowest of up to three heights wins. With the top at 0 and lyrics from 6.4, a second
        // line asks for 6.4 + 2 + 2.4 = 10.8; ink down to 6 asks for 6 + 0.4 + 1.776 = 8.176 under
        // a glyph that tall. Only ink over the dynamic's own width counts here.
        double y = staffTop + dynamicLine;
        if (dynamic.verse > 0)
            y = std::max (y, line + (dynamic.verse - 1) * verseSpacing + dynamicBelowLyrics);
        if (const auto low = ink.lowest (dynamic.x0, dynamic.x1))
            y = std::max (y, *low + dynamicClearance + dynamic.clearance);
        auto& glyph = page.glyphs[dynamic.item];
        if (y == glyph.position.y)
            continue;
        glyph.position.y = y;
        // The same 0.8 above the baseline as in addDynamic, so the hit box follows the glyph.
        page.hitBoxes[dynamic.hitBox].bounds.y = y - (dynamicLine - dynamicHitTop);
    }

    for (const auto& tempo : tempos)
    {
        // Tempo marks move only upwards. With the staff's top at 10 the default is 8.4; ink
        // reaching up to 9 lifts the text to 9 - 0.95 = 8.05.
        double y = staffTop + tempoLine;
        if (const auto high = ink.highest (tempo.x0, tempo.x1))
            y = std::min (y, *high - tempoClearance);
        page.texts[tempo.item].position.y = y;
    }
    // The stored indices are used up; beginSystem must run before more is added.
    lyrics.clear();
    dynamics.clear();
    tempos.clear();
    ink.clear();
}

} // namespace vl::engraving::layoutsteps
