/*
 * Lays out one voice of a measure on a page, appending glyphs, lines, beams, curves and hit boxes.
 * Chords and rests must arrive in time order: heads are drawn at once, while beams, grace notes
 * and tuplet groups wait in pending lists until a later element or the end settles them. The
 * finishing pass then adds stems, marks, tuplet numbers and curves, each step reading stem
 * directions and tips that the earlier ones fixed. One unit is the distance between two staff
 * lines, y grows downward, and staff step 0 is the middle line, 2 below the staff's top.
 */
#include "vl/engraving/VoiceLayout.h"

#include "vl/engraving/Curves.h"
#include "vl/engraving/GlyphTables.h"
#include "vl/engraving/NotePositions.h"
#include "vl/engraving/VoiceSeparation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace vl::engraving
{
using vl::core::Rational;

namespace
{
constexpr double minimumStem = 3.2;
constexpr double unbeamedStem = 3.5;
constexpr double cueScale = 2.0 / 3.0;   // grace notes
constexpr double tupletDigitWidth = 1.18; // advance of Bravura's tuplet digits at size 4

const Rational eighth (1, 8);
const Rational whole (1);

bool isBeamable (const Rational& value)
{
    return value.num > 0 && value <= eighth;
}

// Both counts must be positive because each is used as a denominator, one here for the written
// value and the other for the real time.
bool holdsRatio (const std::optional<vl::core::Tuplet>& tuplet)
{
    return tuplet && tuplet->actualNotes > 0 && tuplet->normalNotes > 0;
}

/** The plain value (a power of two with `dots` dots) within a sixteenth of value, if any: a file whose
    divisions cannot hold a tuplet's values stores them a tick off. */
std::optional<Rational> nearestPlainValue (const Rational& value, int dots)
{
    const auto undotted = undottedValue (value, dots);
    if (undotted.num <= 0)
        return std::nullopt;
    // The nearest power of two on a logarithmic scale. For a duration of 5/64 under 3:2 the
    // product is 15/128, whose logarithm of about -3.09 rounds to -3, so the candidate is 1/8.
    const double exponent = std::round (std::log2 (double (undotted.num) / double (undotted.den)));
    // Written as a negation so that NaN fails too. The bounds keep the 64-bit shifts below in
    // range.
    if (! (exponent >= -40.0 && exponent <= 8.0))
        return std::nullopt;
    const int k = int (exponent);
    const Rational power = k >= 0 ? Rational (std::int64_t (1) << k) : Rational (1, std::int64_t (1) << -k);
    try
    {
        const auto off = undotted > power ? undotted - power : power - undotted;
        // The tolerance is relative to the candidate and includes its limit: 15/128 is 1/128 off
        // 1/8, exactly a sixteenth of it, and still passes.
        if (off * Rational (16) > power)
            return std::nullopt;
        return dots > 0 ? vl::core::dottedDuration (power, std::uint8_t (std::min (dots, 8))) : power;
    }
    catch (const std::overflow_error&)
    {
        return std::nullopt;
    }
}

/** Under a tuplet, the written value is the duration x actual / normal (at the plain value it lies within
    rounding of); without one, the duration. */
Rational writtenUnderTuplet (const Rational& duration, int dots, const std::optional<vl::core::Tuplet>& tuplet)
{
    if (! holdsRatio (tuplet))
        return duration;
    try
    {
        // A triplet eighth of 1/12 gives 1/12 x 3/2 = 1/8. If no plain value is near, the exact
        // product stands; if the arithmetic overflows, the duration is used unchanged.
        const auto written = duration * Rational (tuplet->actualNotes, tuplet->normalNotes);
        return nearestPlainValue (written, dots).value_or (written);
    }
    catch (const std::overflow_error&)
    {
        return duration;
    }
}

/** What the notehead shows: the written value with its dots. */
Rational shownValue (const vl::core::Chord& chord)
{
    return writtenUnderTuplet (chord.duration, chord.dots, chord.tuplet);
}

/** What the flags and beams show: the written value without its dots. */
Rational writtenValue (const vl::core::Chord& chord)
{
    // The dots must go before the beam test: a dotted eighth lasts 3/16, which is more than an
    // eighth, yet it has to count as beamable.
    return undottedValue (shownValue (chord), chord.dots);
}

// True when the denominator is a power of two: 8 & 7 is 0, but 12 & 11 is 8. It looks at the
// denominator alone, so it relies on lowest terms.
bool isBinary (const Rational& r)
{
    return (r.den & (r.den - 1)) == 0;
}

// Strips the factors of two, so 12 gives 3 and 20 gives 5. A power of two gives 1.
std::int64_t oddPart (std::int64_t n)
{
    while (n > 1 && n % 2 == 0)
        n /= 2;
    return n;
}

// Whole beats from the start of the measure, truncated toward zero. Wide arithmetic: an onset read from a
// file may be near the 64-bit limit, and the layout must neither wrap nor fail on it.
Rational beatOf (const Rational& onset, const Rational& beat)
{
    __extension__ typedef __int128 Int128;
    // An onset of 3/8 with a beat of 1/4 gives 12 / 8, so beat 1. Products of two 64-bit numbers
    // fit in 128 bits, and the clamp comes before the narrowing cast. The beat must not be zero.
    const Int128 beats = Int128 (onset.num) * Int128 (beat.den) / (Int128 (onset.den) * Int128 (beat.num));
    const Int128 limit = INT64_MAX;
    return Rational (static_cast<std::int64_t> (std::clamp (beats, -limit, limit)));
}
} // namespace

NoteMetrics NoteMetrics::fromFont (const SmuflFontMetadata& font)
{
    NoteMetrics m;
    // If the font lacks the width, 1.18 stands in. Without anchors, an upward stem sits at the
    // notehead's right edge and a downward one at its left.
    m.noteheadWidth = font.glyphAdvanceWidth ("noteheadBlack", 1.18);
    const auto anchors = font.glyphAnchors ("noteheadBlack");
    m.stemUpX = anchors && anchors->stemUpSE ? anchors->stemUpSE->x : m.noteheadWidth;
    m.stemDownX = anchors && anchors->stemDownNW ? anchors->stemDownNW->x : 0.0;
    return m;
}

void BeamGroupContext::flush()
{
    // A single waiting chord gets no beam; it is only forgotten here, and drawUnbeamedStems later
    // gives it its own stem and flag.
    if (pending.size() >= 2)
    {
        // Voices sharing a staff keep fixed directions, even indices up and odd down. A lone voice
        // goes by the sum of the extreme steps: -3 and 2 give -1, so up, while a sum of 0 goes
        // down.
        bool up = voiceIndex % 2 == 0;
        if (! severalVoices)
        {
            long long sum = 0;
            for (const auto& e : pending)
                sum += e.extremeStep;
            up = sum < 0;
        }

        // Every stem of the group follows the group's direction, so the beam meets each stem where it is drawn.
        for (auto& e : pending)
        {
            // addChord queued these values for the chord's own stem direction. They are recomputed
            // here because the group may have turned the stem.
            auto& chord = placed[e.chordIndex];
            chord.stemUp = up;
            e.stemX = chord.x + (up ? stemUpX : stemDownX);
            e.stemStartY = up ? chord.bottom : chord.top;
            e.chordSpan = chord.bottom - chord.top;
        }

        // One more than the first chord's index, so that 0 can mean a chord without a beam, as
        // drawTuplets expects.
        const auto group = pending.front().chordIndex + 1;
        const auto beam = layoutBeamGroup (pending, up, defaults.beamThickness, defaults.beamSpacing, minimumStem);
        for (const auto& stem : beam.stems)
        {
            // Grown only as far as needed; readers must check the size and take a missing entry as
            // unbeamed.
            if (beamed.size() <= stem.chordIndex)
                beamed.resize (stem.chordIndex + 1, false);
            beamed[stem.chordIndex] = true;
            auto& chord = placed[stem.chordIndex];
            chord.stemTip = stem.yTo;
            chord.beamGroup = group;
            const double x = chord.x + (up ? stemUpX : stemDownX);
            page.lines.push_back (LineItem { { x, stem.yFrom }, { x, stem.yTo }, defaults.stemThickness, colours::ink });
        }
        page.polygons.insert (page.polygons.end(), beam.beams.begin(), beam.beams.end());
    }
    pending.clear();
}

VoiceLayout::VoiceLayout (const VoicePlacement& placement) : where (placement) {}

BeamGroupContext VoiceLayout::beamContext()
{
    return BeamGroupContext { pending, where.severalVoices, where.voiceIndex, where.defaults, placed,
                              where.metrics.stemUpX, where.metrics.stemDownX, beamed, where.page };
}

void VoiceLayout::flushBeams()
{
    beamContext().flush();
}

namespace
{
/** Staff steps, signs, stem direction and the notes' and signs' x offsets of one chord drawn at size 4 * k. */
struct ChordHeads
{
    // Parallel to the chord's notes: index l means the same note in every non-empty list here.
    std::vector<int> steps;
    std::vector<AccidentalNote> signs;
    std::vector<double> noteOffsets; // empty: all 0 (a single note)
    std::vector<double> signOffsets; // empty: no signs
    double dotOffset = 0.0;          // beyond each notehead's own place
    bool stemUp = true;

    double noteOffset (std::size_t l) const { return noteOffsets.empty() ? 0.0 : noteOffsets[l]; }
    double signOffset (std::size_t l) const { return signOffsets.empty() ? 0.0 : signOffsets[l]; }

    /** The leftmost offset of a notehead or sign, 0 at most. */
    double leftEdge() const
    {
        // Starts at 0, so heads displaced or shifted to the right never move the edge past the
        // chord's own position. Grace notes are packed against this edge.
        double left = 0.0;
        for (std::size_t l = 0; l < steps.size(); ++l)
        {
            left = std::min (left, noteOffset (l));
            if (signs[l].hasSign())
                left = std::min (left, signOffset (l));
        }
        return left;
    }
};

/** fixedStemUp: the stem direction, or none to choose it by the voice and the notes. */
ChordHeads chordHeads (const vl::core::Chord& chord, const vl::core::Clef& clef, const MeasureNaturals& naturals, std::size_t firstNoteIndex,
                       std::optional<bool> fixedStemUp, int voiceIndex, bool severalVoices, double noteheadWidth, double k)
{
    ChordHeads heads;
    heads.steps.reserve (chord.notes.size());
    heads.signs.reserve (chord.notes.size());
    bool anySign = false;
    for (std::size_t l = 0; l < chord.notes.size(); ++l)
    {
        const auto& pitch = chord.notes[l].pitch;
        heads.steps.push_back (staffStepOfPitch (pitch, clef));
        // firstNoteIndex is the position of the chord's first note in the list of naturals, so
        // note l reads entry firstNoteIndex + l.
        heads.signs.push_back ({ heads.steps.back(), pitch.alter, naturals.at (firstNoteIndex + l) });
        anySign = anySign || heads.signs.back().hasSign();
    }
    // The direction has to be known before the next step, because the side to which a second's
    // notehead moves depends on it.
    heads.stemUp = fixedStemUp ? *fixedStemUp : chooseStemUp (heads.steps, voiceIndex, severalVoices);
    // Most chords are one note without a sign: nothing to displace or stack.
    if (heads.steps.size() >= 2)
        heads.noteOffsets = displaceSecondNoteheads (heads.steps, heads.stemUp, noteheadWidth * k);
    if (anySign)
        heads.signOffsets = stackAccidentalColumns (heads.signs, 1.1 * k);
    return heads;
}

/** The heads (and with them ledger lines and dots) moved right by shift and the dots by dotShift more; the
    signs stay. */
ChordHeads shiftHeads (ChordHeads heads, double shift, double dotShift)
{
    if (shift != 0.0)
    {
        // A single note has an empty offset list, so it is filled with zeros first; otherwise the
        // shift would have nothing to act on.
        heads.noteOffsets.resize (heads.steps.size(), 0.0);
        for (auto& offset : heads.noteOffsets)
            offset += shift;
    }
    heads.dotOffset = dotShift;
    return heads;
}

/** Noteheads, ledger lines, accidentals and dots; fills the chord's noteYs, top and bottom. */
void drawHeads (LayoutPage& page, const EngravingDefaults& defaults, const ChordHeads& heads, const vl::core::Chord& chord,
                std::uint32_t notehead, double ex, double Y, double noteheadWidth, double k, PlacedChord& placedChord)
{
    for (std::size_t l = 0; l < heads.steps.size(); ++l)
    {
        // Each step is half a staff space: step 4 is the top line at Y, and step 5 sits at Y - 0.5
        // above it.
        const double ny = Y + 2.0 - heads.steps[l] * 0.5;
        const double nx = ex + heads.noteOffset (l);
        // The first note seeds both limits, so the notes need not be sorted by pitch.
        placedChord.top = l == 0 ? ny : std::min (placedChord.top, ny);
        placedChord.bottom = l == 0 ? ny : std::max (placedChord.bottom, ny);
        if (l == 0)
            placedChord.noteYs.reserve (heads.steps.size());
        // Kept in the order of the chord's notes, since drawSlursAndTies looks up a note's height
        // by its index.
        placedChord.noteYs.push_back (ny);

        for (const double offset : ledgerLineSteps (heads.steps[l]))
            page.lines.push_back (LineItem { { nx - defaults.legerLineExtension * k, Y + offset },
                                             { nx + (noteheadWidth + defaults.legerLineExtension) * k, Y + offset },
                                             defaults.legerLineThickness,
                                             colours::ink });

        if (heads.signs[l].hasSign())
            page.glyphs.push_back ({ accidentalGlyph (heads.signs[l].alteration), { ex + heads.signOffset (l), ny }, 4.0 * k, colours::ink });

        page.glyphs.push_back ({ notehead, { nx, ny }, 4.0 * k, colours::ink });

        // Odd steps lie in a space and keep their dot level. Even steps lie on a line, so the dot
        // moves up into the space above. Comparing with 0 also works for negative steps, where the
        // remainder is -1.
        const double dotY = heads.steps[l] % 2 != 0 ? ny : ny - 0.5;
        for (int m = 0; m < chord.dots; ++m)
            page.glyphs.push_back ({ smufl::augmentationDot, { nx + heads.dotOffset + noteheadWidth + 0.45 + m * 0.5, dotY }, 4.0, colours::ink });
    }
}
} // namespace

void VoiceLayout::addChord (const vl::core::NotationElement& element, const vl::core::Chord& chord, double ex,
                            const MeasureNaturals& naturals, std::size_t firstNoteIndex, double headShift, double dotShift)
{
    auto& page = where.page;
    const double Y = where.staffTop;
    const double noteheadWidth = where.metrics.noteheadWidth;

    // A chord without time is a grace note: it waits for the chord it leads to.
    if (chord.duration.num == 0)
    {
        // Only addresses are stored, so the element, the chord and the naturals must stay alive
        // until the grace is drawn. The naturals are remembered because addRest and finish receive
        // none.
        graces.push_back ({ &element, &chord, firstNoteIndex, ex });
        graceNaturals = &naturals;
        return;
    }

    const auto heads = shiftHeads (chordHeads (chord, where.clef, naturals, firstNoteIndex, std::nullopt, where.voiceIndex, where.severalVoices,
                                               noteheadWidth, 1.0),
                                   headShift, dotShift);
    const bool stemUp = heads.stemUp;
    // Waiting graces end left of this chord's signs and displaced heads, not merely left of its
    // nominal position.
    drawGraces (ex + heads.leftEdge(), naturals);

    const auto& d = chord.duration;
    const auto value = writtenValue (chord);
    // The note farthest from the stem's tip: the lowest for an upward stem, the highest for a
    // downward one. The chord needs at least one note, because the result is dereferenced.
    const int extremeStep = stemUp ? *std::min_element (heads.steps.begin(), heads.steps.end())
                                   : *std::max_element (heads.steps.begin(), heads.steps.end());

    PlacedChord placedChord;
    placedChord.index = placed.size();
    // Includes the head shift, so stems, marks, slurs and ties, which start from this x, follow
    // the moved heads.
    placedChord.x = ex + headShift;
    placedChord.stemUp = stemUp;
    placedChord.chord = &chord;
    drawHeads (page, where.defaults, heads, chord, noteheadGlyph (shownValue (chord)), ex, Y, noteheadWidth, 1.0, placedChord);

    page.hitBoxes.push_back ({ element.id, where.partIndex, where.staffIndex, where.measureIndex,
                               Rect { placedChord.x - 0.35, placedChord.top - 1.2, noteheadWidth + 0.7, placedChord.bottom - placedChord.top + 2.4 } });

    // Copied out because placedChord is moved from a few steps below, while the tuplet and beam
    // entries still need these values.
    const auto index = placedChord.index;
    const double top = placedChord.top;
    const double bottom = placedChord.bottom;
    // Provisional: the tip lies on the outer notehead until a beam or drawUnbeamedStems sets it.
    // Chords without a stem keep this value, and the later marks then clear the head.
    placedChord.stemTip = stemUp ? top : bottom;
    placed.push_back (std::move (placedChord));
    countTupletMember (d, chord.dots, chord.tuplet, TupletMember { true, index, d, ex, top, bottom });

    // A quarter or longer ends the waiting beam group and never joins one.
    if (! isBeamable (value))
    {
        flushBeams();
        return;
    }
    const auto beat = beatOf (element.onset, where.beat);
    // Beams do not cross beats. With a beat of 1/4, eighths at 0, 1/8 and 1/4 fall on beats 0, 0
    // and 1, so the third starts a new group.
    if (! pending.empty() && pendingBeat != beat)
        flushBeams();
    pendingBeat = beat;
    pending.push_back (BeamEntry { index, element.onset, value, ex + (stemUp ? where.metrics.stemUpX : where.metrics.stemDownX),
                                   stemUp ? bottom : top, extremeStep, bottom - top });
}

void VoiceLayout::addRest (const Rational& duration, double x, double top, double bottom, const std::optional<vl::core::Tuplet>& tuplet)
{
    flushBeams();
    // placed.size() is the index the next chord will get, so the flag means a rest directly before
    // that chord. If no chord follows, the entry lies one past the last chord, and
    // drawSlursAndTies reads it as a closing rest.
    restBefore.resize (placed.size() + 1, false);
    restBefore[placed.size()] = true;
    if (! graces.empty())
        drawGraces (x, *graceNaturals);
    countTupletMember (duration, 0, tuplet, TupletMember { false, 0, duration, x, top, bottom });
}

void VoiceLayout::countTupletMember (const Rational& duration, int dots, const std::optional<vl::core::Tuplet>& tuplet,
                                     const TupletMember& member)
{
    std::optional<Rational> written;
    if (holdsRatio (tuplet) && duration.num > 0)
    {
        try
        {
            // Unlike writtenUnderTuplet, this has no fallback to the exact product: a value that
            // is not near a plain one, or that overflows, is grouped by its duration in countTime
            // instead.
            written = nearestPlainValue (duration * Rational (tuplet->actualNotes, tuplet->normalNotes), dots);
        }
        catch (const std::overflow_error&)
        {
        }
    }
    if (written)
        countByTuplet (*written, *tuplet, member);
    else
        countTime (duration, member);
}

void VoiceLayout::countByTuplet (const Rational& written, const vl::core::Tuplet& tuplet, const TupletMember& member)
{
    // Written values, not durations: a file may have rounded these. The group is complete once its real time
    // is a binary fraction again and it holds at least `actual` of its shortest value.
    if (tupletRun.empty() || tupletRunField != tuplet)
    {
        tupletRun.clear();
        tupletRunField = tuplet;
    }
    try
    {
        tupletSum = tupletRun.empty() ? written : tupletSum + written;
        tupletShortest = tupletRun.empty() ? written : std::min (tupletShortest, written);
        tupletRun.push_back (member);
        // Three eighths under 3:2 sum to 3/8, which is 1/4 in real time, so the group closes.
        // Under 6:4, three sixteenths already make 1/8 in real time, but 3/16 is less than 6 x
        // 1/16, so the run goes on to six.
        if (! isBinary (tupletSum * Rational (tuplet.normalNotes, tuplet.actualNotes)) || tupletSum < tupletShortest * Rational (tuplet.actualNotes))
            return;
    }
    catch (const std::overflow_error&)
    {
        tupletRun.clear();
        tupletRunField.reset();
        return;
    }
    tuplets.push_back ({ std::move (tupletRun), tuplet.actualNotes });
    // A moved-from vector has no specified content, so it is cleared before the next run relies on
    // its being empty.
    tupletRun.clear();
    tupletRunField.reset();
}

void VoiceLayout::countTime (const Rational& duration, const TupletMember& member)
{
    // A run of values that are not binary fractions is a tuplet group once its total is one again.
    if (duration.num == 0)
        return;
    // The open run was counted in written values, and its sum cannot be continued with plain
    // durations.
    if (tupletRunField)
    {
        tupletRun.clear();
        tupletRunField.reset();
    }
    if (isBinary (duration))
    {
        tupletRun.clear();
        return;
    }
    try
    {
        // Three durations of 1/12 give 1/12, 1/6 and 1/4; the last total is binary and closes the
        // group. A binary duration before that point has already dropped the run.
        tupletSum = tupletRun.empty() ? duration : tupletSum + duration;
    }
    catch (const std::overflow_error&)
    {
        tupletRun.clear();
        return;
    }
    tupletRun.push_back (member);
    if (! isBinary (tupletSum))
        return;

    // The number shown is the largest odd part of the members' denominators: 1/6 and 1/12 make a
    // group of 1/4 and both give 3, while durations of 1/20 give 5.
    std::int64_t number = 1;
    for (const auto& m : tupletRun)
        number = std::max (number, oddPart (m.duration.den));
    tuplets.push_back ({ std::move (tupletRun), number });
    tupletRun.clear();
}

void VoiceLayout::drawGraces (double rightEdge, const MeasureNaturals& naturals)
{
    if (graces.empty())
        return;
    auto& page = where.page;
    const auto& defaults = where.defaults;
    const double Y = where.staffTop;
    const double k = cueScale;
    const double headWidth = where.metrics.noteheadWidth * k;
    const double stemX = where.metrics.stemUpX * k;

    // Right to left from the main chord's left edge, each grace's accidentals included in its room.
    std::vector<double> xs (graces.size());
    std::vector<ChordHeads> heads;
    heads.reserve (graces.size());
    // Graces always have upward stems, whatever the voice, and their heads and offsets are scaled
    // by k.
    for (const auto& g : graces)
        heads.push_back (chordHeads (*g.chord, where.clef, naturals, g.firstNoteIndex, true, 0, false, where.metrics.noteheadWidth, k));
    double right = rightEdge - 0.45;
    for (std::size_t i = graces.size(); i-- > 0;)
    {
        // With a right edge of 10, a head width of 1.18 and no signs, the last grace lands at
        // about 8.76 and the one before it at about 7.63.
        xs[i] = right - headWidth;
        right = xs[i] + heads[i].leftEdge() - 0.35;
    }

    // Scratch results that supply only the heads' heights. Graces never enter placed, so the
    // finishing pass gives them no stems, marks, tuplets or curves.
    std::vector<PlacedChord> drawn (graces.size());
    for (std::size_t i = 0; i < graces.size(); ++i)
    {
        drawHeads (page, defaults, heads[i], *graces[i].chord, noteheadGlyph (Rational (1, 4)), xs[i], Y, where.metrics.noteheadWidth, k, drawn[i]);
        page.hitBoxes.push_back ({ graces[i].element->id, where.partIndex, where.staffIndex, where.measureIndex,
                                   Rect { xs[i] - 0.2, drawn[i].top - 0.8, headWidth + 0.4, drawn[i].bottom - drawn[i].top + 1.6 } });
    }

    const double stemLength = unbeamedStem * k;
    if (graces.size() == 1)
    {
        const double x = xs[0] + stemX;
        const double tip = drawn[0].top - stemLength;
        page.lines.push_back ({ { x, drawn[0].bottom }, { x, tip }, defaults.stemThickness, colours::ink });
        page.glyphs.push_back ({ flagGlyph (Rational (1, 8), true), { x, tip }, 4.0 * k, colours::ink });
        // The slash of an acciaccatura, across stem and flag.
        page.lines.push_back ({ { x - 0.644 * k, tip + 2.456 * k }, { x + 1.284 * k, tip + 0.796 * k }, defaults.stemThickness, colours::ink });
    }
    else
    {
        // Several grace notes share one small level beam over their stems.
        double tip = drawn[0].top;
        for (const auto& c : drawn)
            tip = std::min (tip, c.top);
        // Measured from the highest head of the group, so every stem is at least the normal grace
        // length and all end at the same height.
        tip -= stemLength;
        for (std::size_t i = 0; i < graces.size(); ++i)
        {
            const double x = xs[i] + stemX;
            page.lines.push_back ({ { x, drawn[i].bottom }, { x, tip }, defaults.stemThickness, colours::ink });
        }
        page.polygons.push_back (makeBeamPolygon (xs.front() + stemX, xs.back() + stemX, tip, xs.front() + stemX, 0.0, 0.0,
                                                  defaults.beamThickness * k));
    }
    // Emptied so that the next chord, a rest or finish does not draw them again.
    graces.clear();
}

// The order matters: beams settle directions and tips, the remaining stems follow, and only then
// can marks and tuplet brackets keep clear of them. Graces that lead to no chord are drawn at
// their own position. Call it once, since the placed chords are kept and a second call would draw
// them again.
void VoiceLayout::finish()
{
    flushBeams();
    if (! graces.empty())
        drawGraces (graces.back().x + where.metrics.noteheadWidth, *graceNaturals);
    drawUnbeamedStems();
    drawArticulations();
    drawTuplets();
    drawSlursAndTies();
}

void VoiceLayout::drawUnbeamedStems()
{
    const auto& defaults = where.defaults;
    for (auto& c : placed)
    {
        if (c.index < beamed.size() && beamed[c.index])
            continue;
        // Whole notes and longer have no stem. The test uses the dotted value under its tuplet,
        // the same one that chose the notehead.
        if (shownValue (*c.chord) >= whole)
            continue;
        const double x = c.x + (c.stemUp ? where.metrics.stemUpX : where.metrics.stemDownX);
        const double from = c.stemUp ? c.bottom : c.top;
        // The stem runs from the far head through the chord and 3.5 past the near one, so its
        // visible end does not depend on the chord's span.
        const double to = c.stemUp ? c.top - unbeamedStem : c.bottom + unbeamedStem;
        c.stemTip = to;
        where.page.lines.push_back ({ { x, from }, { x, to }, defaults.stemThickness, colours::ink });
        const auto value = writtenValue (*c.chord);
        if (isBeamable (value))
            where.page.glyphs.push_back ({ flagGlyph (value, c.stemUp), { x, to }, 4.0, colours::ink });
    }
}

void VoiceLayout::drawArticulations()
{
    // After the beams: a beam group may have turned a stem, and the marks go opposite the final one.
    const double noteheadWidth = where.metrics.noteheadWidth;
    for (const auto& c : placed)
    {
        // Counts the marks other than fermatas. They stack 0.9 apart away from the heads, so the
        // second one under a chord lies at bottom + 2.0. The final count tells drawFermatas how
        // much room they take.
        std::size_t l = 0;
        for (const auto type : c.chord->articulations)
        {
            if (type == vl::core::ArticulationType::Fermata)
                continue;
            const double step = double (l++) * 0.9;
            const double y = c.stemUp ? c.bottom + 1.1 + step : c.top - 1.1 - step;
            where.page.glyphs.push_back ({ articulationGlyph (type, c.stemUp), { c.x + noteheadWidth * 0.3, y }, 4.0, colours::ink });
        }
        drawFermatas (c, l);
    }
}

void VoiceLayout::drawFermatas (const PlacedChord& c, std::size_t otherMarks)
{
    // Beyond the staff: under it only for a downward-stemmed voice that shares the staff, else over it,
    // clear of the heads, the stem's end and the other marks (which sit opposite the stem).
    const bool above = ! (where.severalVoices && ! c.stemUp);
    double ink = above ? std::min (c.top - 0.5, c.stemTip) : std::max (c.bottom + 0.5, c.stemTip);
    // Only here do the marks share the fermata's side: the stem points down but the fermata goes
    // above. Two marks push the limit to top - 3.2.
    if (above && ! c.stemUp && otherMarks > 0)
        ink = std::min (ink, c.top - 1.1 - double (otherMarks - 1) * 0.9 - 1.2); // the marks are at most 1.2 high
    auto place = placeFermata (above, where.staffTop, ink, c.x, where.metrics.noteheadWidth);
    for (const auto type : c.chord->articulations)
        if (type == vl::core::ArticulationType::Fermata)
        {
            where.page.glyphs.push_back ({ place.glyph, place.origin, 4.0, colours::ink });
            // Further fermatas on the same chord stack outward, 1.5 apart.
            place.origin.y += above ? -1.5 : 1.5;
        }
}

void VoiceLayout::drawTuplets()
{
    const auto& defaults = where.defaults;
    const double noteheadWidth = where.metrics.noteheadWidth;
    for (const auto& group : tuplets)
    {
        const auto& first = group.members.front();
        const auto& last = group.members.back();
        // Stays true only if every member is a chord of the same beam. The beam then shows the
        // group, and the number is drawn without a bracket.
        bool oneBeam = first.isChord && placed[first.chord].beamGroup != 0;
        int ups = 0;
        int chords = 0;
        for (const auto& m : group.members)
        {
            if (! m.isChord)
            {
                oneBeam = false;
                continue;
            }
            const auto& c = placed[m.chord];
            ++chords;
            ups += c.stemUp ? 1 : 0;
            if (first.isChord && c.beamGroup != placed[first.chord].beamGroup)
                oneBeam = false;
        }
        // The side with more stems wins; a tie, or a group of rests alone, goes above.
        const bool up = chords == 0 || 2 * ups >= chords;

        // Beyond every stem end and notehead of the group, on the stem side.
        double edge = up ? 1e300 : -1e300;
        for (const auto& m : group.members)
        {
            // A stem's tip may lie on either side of the heads, so all three heights are compared.
            // Rests bring only their own extent.
            const double a = m.isChord ? std::min ({ placed[m.chord].stemTip, m.top, m.bottom }) : m.top;
            const double b = m.isChord ? std::max ({ placed[m.chord].stemTip, m.top, m.bottom }) : m.bottom;
            edge = up ? std::min (edge, a) : std::max (edge, b);
        }
        const double lineY = up ? edge - 1.2 : edge + 1.2;
        const double x0 = first.x - 0.2;
        const double x1 = last.x + noteheadWidth + 0.2;
        const double centre = (first.x + last.x + noteheadWidth) * 0.5;

        const auto text = std::to_string (group.number);
        // Numbers may have several digits: 12 is 2.36 wide and starts 1.18 left of the centre.
        const double textWidth = double (text.size()) * tupletDigitWidth;
        double x = centre - textWidth * 0.5;
        for (const char digit : text)
        {
            where.page.glyphs.push_back ({ smufl::tupletZero + std::uint32_t (digit - '0'), { x, lineY + 0.75 }, 4.0, colours::ink });
            x += tupletDigitWidth;
        }
        if (oneBeam)
            continue;
        // The hooks point back toward the notes, which is downward for a bracket above because y
        // grows downward.
        const double hook = up ? 0.6 : -0.6;
        // Half the number's width plus 0.3 stays open on each side of the centre, 0.89 for a
        // single digit.
        const double gap = textWidth * 0.5 + 0.3;
        const double w = defaults.tupletBracketThickness;
        auto& lines = where.page.lines;
        lines.push_back ({ { x0, lineY + hook }, { x0, lineY }, w, colours::ink });
        lines.push_back ({ { x0, lineY }, { centre - gap, lineY }, w, colours::ink });
        lines.push_back ({ { centre + gap, lineY }, { x1, lineY }, w, colours::ink });
        lines.push_back ({ { x1, lineY }, { x1, lineY + hook }, w, colours::ink });
    }
}

void VoiceLayout::drawSlursAndTies()
{
    const auto& defaults = where.defaults;
    bool slurOpen = false;
    std::size_t slurStart = 0;
    // With shared storage, ties survive into the layout of a later measure; without it they live
    // only within this voice and are dropped at the end.
    auto& carried = where.ties != nullptr ? *where.ties : localTies;
    auto& openTies = carried.open;

    for (const auto& c : placed)
    {
        const auto& chord = *c.chord;
        if (chord.slurStart)
        {
            slurStart = c.index;
            slurOpen = true;
        }
        if (chord.slurStop && slurOpen && slurStart != c.index)
        {
            const auto& s = placed[slurStart];
            // The closing chord's stem decides the side of both ends, so the slur starts and ends
            // on the same side of the notes.
            const double yStart = c.stemUp ? s.bottom + 0.7 : s.top - 0.7;
            const double yEnd = c.stemUp ? c.bottom + 0.7 : c.top - 0.7;
            where.page.curves.push_back (makeSlurCurve ({ s.x + 0.5, yStart }, { c.x + 0.5, yEnd }, ! c.stemUp,
                                                        defaults.slurMidpointThickness, colours::ink));
            slurOpen = false;
        }

        // Every open tie ends at the voice's next chord: on its note of the same pitch, or nowhere.
        auto ending = std::move (openTies);
        openTies.clear();
        if (c.index < restBefore.size() && restBefore[c.index])
            ending.clear();
        for (std::size_t l = 0; l < chord.notes.size(); ++l)
        {
            const auto& note = chord.notes[l];
            // Ties match by sounding pitch, so a C sharp may end on a D flat.
            const int key = note.pitch.toMidi();
            const double ty = c.noteYs[l] + (c.stemUp ? 0.55 : -0.55);
            if (const auto open = ending.find (key); open != ending.end())
            {
                const auto& tie = open->second;
                const Point end { c.x - 0.1, ty };
                if (tie.systemIndex == where.systemIndex)
                    where.page.curves.push_back (makeTieCurve (tie.start, end, tie.above, defaults.tieMidpointThickness, colours::ink));
                else
                {
                    // Broken by a system break: out to the end of the old system, in from before the note.
                    carried.brokenHalves.push_back ({ tie.pageIndex, makeTieCurve (tie.start, { tie.systemRight, tie.start.y }, tie.above,
                                                                                   defaults.tieMidpointThickness, colours::ink) });
                    where.page.curves.push_back (makeTieCurve ({ end.x - 2.2, ty }, end, tie.above, defaults.tieMidpointThickness, colours::ink));
                }
                // Each open tie ends once, even if the chord holds the same pitch twice.
                ending.erase (open);
            }
            if (note.tiedStart)
                openTies[key] = OpenTie { { c.x + where.metrics.noteheadWidth + 0.1, ty }, ! c.stemUp, where.systemIndex,
                                          where.page.index, where.systemRight };
        }
    }
    // A rest after the last chord ends the ties as well, and so does a measure holding only rests.
    // A voice with neither chords nor rests leaves shared ties open.
    if (where.ties == nullptr || (placed.size() < restBefore.size() && restBefore[placed.size()]))
        openTies.clear();
}

std::uint32_t restGlyphOf (const vl::core::Rest& rest)
{
    // The rest's sign follows the written value, as noteheads do: a rest of 1/12 under 3:2 is
    // drawn as an eighth rest.
    return restGlyph (writtenUnderTuplet (rest.duration, 0, rest.tuplet));
}

} // namespace vl::engraving
