/*
 * Turns a score into pages of lines, glyphs, texts, curves and hit boxes. Staff offsets, keys,
 * naturals and measure widths are worked out first; planSystems then breaks the measures into
 * systems, and PageFiller draws these one after another. FillState carries the time, beat and open
 * ties of each staff from system to system, so systems must be filled in order. With several
 * threads, each staff is instead run through all systems on its own and the pages then collect the
 * pieces, which relies on placeSystems breaking pages just as the sequential loop does.
 */
#include "vl/engraving/LayoutScore.h"

#include "LayoutSteps.h"
#include "ParallelFor.h"

#include "vl/engraving/Accidentals.h"
#include "vl/engraving/GlyphTables.h"
#include "vl/engraving/MeasureMetrics.h"
#include "vl/engraving/VoiceLayout.h"
#include "vl/engraving/VoiceSeparation.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <span>
#include <string>

namespace vl::engraving
{
using vl::core::Rational;
using vl::core::Score;

namespace layoutsteps
{
namespace
{
// How far the header moves right after a clef, before a key or time signature follows.
constexpr double clefRoom = 3.4;
} // namespace

// A staff is 4 units high, from its top line to its bottom line, and offsets count from the top of
// the system. With a staff gap of 6 and a part gap of 8, a two-staff part followed by a single
// staff gives offsets 0, 10 and 22 and a height of 26.
StaffTable buildStaffTable (const Score& score, const LayoutOptions& options)
{
    StaffTable table;
    double y = 0.0;
    for (std::size_t p = 0; p < score.parts.size(); ++p)
    {
        // Slots are numbered through all parts in score order, so the slot of staff s is this
        // number plus s. The tables below walk parts and staves in the same order and depend on
        // it.
        table.firstSlotOfPart.push_back (table.slots.size());
        const auto staves = score.parts[p].staves.size();
        for (std::size_t s = 0; s < staves; ++s)
        {
            table.slots.push_back ({ p, s, y });
            y += 4.0;
            if (s + 1 < staves)
                y += options.staffGap;
        }
        if (p + 1 < score.parts.size())
            y += options.partGap;
    }
    table.systemHeight = y;
    return table;
}

// Spreads key signatures over the measures they stay in effect for, starting from 0 fifths. A
// staff with 2 in its first measure and -1 in its fourth reads 2, 2, 2, -1, and keeps -1 to the
// end of the score, even past the staff's own last measure.
KeyTable::KeyTable (const Score& score, std::size_t measureCount, std::size_t slotCount)
    : slots (slotCount), keys (measureCount * slotCount, 0)
{
    std::size_t i = 0;
    for (const auto& part : score.parts)
        for (const auto& staff : part.staves)
        {
            std::int8_t current = 0;
            const auto present = std::min (measureCount, staff.measures.size());
            for (std::size_t j = 0; j < measureCount; ++j)
            {
                if (j < present && staff.measures[j].keySignature)
                    current = staff.measures[j].keySignature->fifths;
                keys[j * slots + i] = current;
            }
            ++i;
        }
}

NaturalsTable::NaturalsTable (const Score& score, std::size_t measureCount, const KeyTable& keys)
{
    resize (measureCount, keys.slotCount());
    for (std::size_t j = 0; j < measureCount; ++j)
        recompute (score, j, keys);
}

void NaturalsTable::resize (std::size_t measureCount, std::size_t slotCount)
{
    // Rows are found by measure times slot count, so another slot count would put old values in
    // the wrong places. When just the number of measures changes, the existing rows stay valid;
    // added ones are blank until recompute.
    if (slotCount != slots)
        naturals.clear();
    slots = slotCount;
    naturals.resize (measureCount * slotCount);
}

// Fills one measure's row for all staves and writes nowhere else, so threads may work on different
// measures at once once the table has its size. The keys must already be complete.
void NaturalsTable::recompute (const Score& score, std::size_t j, const KeyTable& keys)
{
    std::size_t i = 0;
    const auto keyRow = keys.row (j);
    for (const auto& part : score.parts)
        for (const auto& staff : part.staves)
        {
            // A staff that ends before this measure gets an empty entry, which also clears what an
            // earlier score left there.
            naturals[j * slots + i] = j < staff.measures.size() ? MeasureNaturals (staff.measures[j], keyRow[i]) : MeasureNaturals {};
            ++i;
        }
}

MeasureMetrics MetricsColumns::computeBase (const Score& score, std::size_t j, const LayoutOptions& options, const KeyTable& keys,
                                            const NaturalsTable& naturals) const
{
    // The first measure of the score is measured as the start of a system, all others as if they
    // stood inside one; planSystems replaces those that turn out to begin a system.
    return computeMeasureMetrics (score, j, options.spacingFactor, options.minMeasureWidth,
                                  MeasureContext { j == 0, keys.row (j), naturals.row (j) });
}

// Chooses which measures share a system and how wide it is. It also sets metrics.used to the
// metrics that apply to each measure in this plan, so it must run before anything is filled, and
// base and opening must keep their size afterwards because used points into them.
std::vector<SystemPlan> planSystems (const Score& score, const LayoutOptions& options, double indent, MetricsColumns& metrics,
                                     const KeyTable& keys, const NaturalsTable& naturals)
{
    const auto n = metrics.base.size();
    metrics.opening.resize (n);
    metrics.used.resize (n);
    // Begins from the plain metrics each time; a measure that opened a system in an earlier plan
    // may now stand inside one.
    for (std::size_t j = 0; j < n; ++j)
        metrics.used[j] = &metrics.base[j];
    std::vector<SystemPlan> plans;
    if (options.viewMode == ViewMode::Galley)
    {
        // Galley view puts all measures in one system at their natural width, without stretching.
        double sum = 0.0;
        for (const auto& m : metrics.base)
            sum += m.totalWidth;
        plans.push_back ({ 0, n, options.marginLeft + indent, sum });
    }
    else
    {
        const auto& used = metrics.used;
        std::size_t m = 0;
        while (m < n)
        {
            const double indentHere = plans.empty() ? indent : 0.0;
            // At least 20 units, so that large margins or a narrow page cannot leave a system with
            // no width or a negative one.
            const double available = std::max (options.pageWidth - options.marginLeft - options.marginRight - indentHere, 20.0);
            // Every system starts with a clef, so its first measure needs the clef's room.
            if (m > 0)
            {
                // Computed once and kept until the measure changes, as LayoutCache resets it then.
                // Measure 0 needs none because its base already counts as an opening.
                auto& opening = metrics.opening[m];
                if (! opening)
                    opening = computeMeasureMetrics (score, m, options.spacingFactor, options.minMeasureWidth,
                                                     MeasureContext { true, keys.row (m), naturals.row (m) });
                metrics.used[m] = &*opening;
            }

            double sum = used[m]->totalWidth;
            // The first measure is taken whatever its width, so a measure wider than the page gets
            // a system to itself and the loop still moves on.
            auto end = m + 1;
            // Takes measures while they fit. With 100 available and widths of 40, 35 and 30, the
            // first two make 75 and the third would make 105, so it opens the next system.
            while (end < n && sum + used[end]->totalWidth <= available)
                sum += used[end++]->totalWidth;

            // Systems are stretched to the full width except a short last one: of 100 available, a
            // final sum of 50 stays 50, while 70 is drawn out to 100.
            const double width = end == n && sum < 0.65 * available ? sum : available;
            plans.push_back ({ m, end, options.marginLeft + indentHere, width });
            m = end;
        }
    }
    // A score without measures still gets one empty system, so callers may use the first plan and
    // the last place without checking.
    if (plans.empty())
        plans.push_back ({ 0, 0, options.marginLeft + indent, options.pageWidth - options.marginLeft - options.marginRight });
    return plans;
}

double indentOf (const Score& score) { return firstSystemIndent (score, score.parts.size() < 2 ? 2.5 : 6.5); }

// Looking up a voice's ties creates an entry even if nothing is tied. Dropping the empty ones lets
// states that mean the same compare equal, which is what allows LayoutCache to keep systems.
void FillState::prune()
{
    std::erase_if (ties, [] (const auto& entry) { return entry.second.open.empty() && entry.second.brokenHalves.empty(); });
}

Rational FillState::beatOf (std::size_t slot) const
{
    // A missing entry stands for a quarter, matching setBeat, which stores no quarters.
    const auto found = beats.find (slot);
    return found != beats.end() ? found->second : Rational (1, 4);
}

void FillState::setBeat (std::size_t slot, const Rational& beat)
{
    // Only other beats are kept, so that states equal in effect compare equal.
    if (beat == Rational (1, 4))
        beats.erase (slot);
    else
        beats[slot] = beat;
}

// Hands over the first halves of ties that broke at a system's start, with the page each belongs
// to, and clears them so that the next call does not deliver them again. Open ties stay in the
// state.
BrokenHalves PageFiller::takeBrokenHalves()
{
    BrokenHalves halves;
    for (auto& [voice, carried] : state.ties)
    {
        halves.insert (halves.end(), carried.brokenHalves.begin(), carried.brokenHalves.end());
        carried.brokenHalves.clear();
    }
    return halves;
}

// Works out the page and top of each system without drawing. For pages 120 high with margins of
// 10, systems of 40 and gaps of 10, the tops are 10 and 60; the third would end at 150, beyond
// 110, and starts page 1 at 10.
std::vector<SystemPlace> placeSystems (const Score& score, const LayoutOptions& options, double systemHeight, std::size_t count,
                                       double& headerEnd)
{
    double y = options.marginTop;
    // Must match the condition and the 8.5 in addHeader, or the first system would overlap the
    // header or stand apart from it.
    if (options.showHeader && ! score.metadata.title.empty())
        y += 8.5;
    headerEnd = y;
    const bool galley = options.viewMode == ViewMode::Galley;
    std::vector<SystemPlace> places;
    places.reserve (count);
    std::size_t page = 0;
    for (std::size_t k = 0; k < count; ++k)
    {
        // The first system stays on the first page even if it is too tall. Later ones that are too
        // tall each move to a new page, which the filling code then makes higher.
        if (! galley && k > 0 && y + systemHeight > options.pageHeight - options.marginBottom)
        {
            ++page;
            y = options.marginTop;
        }
        places.push_back ({ page, y });
        y += systemHeight + options.systemGap;
    }
    return places;
}

void addHeader (const Score& score, const LayoutOptions& options, LayoutPage& page, double& y)
{
    const auto& title = score.metadata.title;
    if (! options.showHeader || title.empty())
        return;
    const double W = page.width;
    // Text widths are only estimated, at 1.44 units per byte here: a title of 10 bytes on a page
    // 200 wide starts at 92.8. A long title begins at the left margin instead of running off the
    // page on that side.
    page.texts.push_back ({ title, { std::max (W * 0.5 - double (title.size()) * 0.72, options.marginLeft), y + 2.8 }, 3.6, colours::ink });
    const auto& composer = score.metadata.composer;
    if (! composer.empty())
        page.texts.push_back ({ composer, { W - options.marginRight - double (composer.size()) * 1.05, y + 5.6 }, 2.1, colours::secondary });
    y += 8.5;
}

namespace
{
// A file can hold any double; only values an integer can hold are shown.
std::string tempoText (const vl::core::TempoMarking& tempo)
{
    if (! tempo.text.empty())
        return tempo.text;
    // Adding a half and cutting off the fraction rounds to the nearest: 119.6 becomes 120.1 and
    // shows as 120. The test below must come before the cast, because converting a double outside
    // the integer's range is undefined.
    const double rounded = tempo.bpm + 0.5;
    if (! std::isfinite (rounded) || rounded <= -9.0e18 || rounded >= 9.0e18)
        return {};
    return "= " + std::to_string (static_cast<long long> (rounded));
}

void addBarline (LayoutPage& page, const EngravingDefaults& d, vl::core::BarlineType type, double r, double top, double bottom)
{
    const auto line = [&] (double x, double width) { page.lines.push_back ({ { x, top }, { x, bottom }, width, colours::ink }); };
    using vl::core::BarlineType;
    switch (type)
    {
        case BarlineType::Double:
            line (r - d.barlineSeparation, d.thinBarlineThickness);
            line (r, d.thinBarlineThickness);
            break;
        case BarlineType::Final:
        case BarlineType::RepeatEnd:
        case BarlineType::RepeatBoth:
            line (r - d.thinThickBarlineSeparation - d.thickBarlineThickness * 0.5, d.thinBarlineThickness);
            // Lines are drawn around their centre, so moving the thick one in by half its
            // thickness puts its outer edge exactly on the end of the measure.
            line (r - d.thickBarlineThickness * 0.5, d.thickBarlineThickness);
            break;
        case BarlineType::Normal:
        case BarlineType::RepeatStart:
        default:
            line (r, d.thinBarlineThickness);
            break;
    }
}

// Voices that hold only other elements (or nothing, as files that number a staff's voices from 2 leave
// them) do not make a measure polyphonic.
bool holdsTimedElements (const vl::core::Voice& voice)
{
    for (const auto& element : voice.elements)
        if (std::holds_alternative<vl::core::Chord> (element.data) || std::holds_alternative<vl::core::Rest> (element.data))
            return true;
    return false;
}

} // namespace

// A time signature with a zero in it has no usable length, so the previous one goes on.
// LayoutCache follows the times with this same function; the two must agree for its prediction of
// changed systems to hold.
Rational measureLengthAfter (const vl::core::TimeSignature& time, const Rational& previous)
{
    if (time.numerator == 0 || time.denominator == 0)
        return previous;
    return time.measureLength();
}

// Draws one measure of one staff into page, with its left edge at mx and its width w, in a system
// whose top is y. The measures of a staff must come in order, since the time, beat, ties and texts
// of earlier ones are carried in the filler. The measure must exist in the staff; callers check
// that.
void PageFiller::addStaffMeasure (LayoutPage& page, const SystemPlan& plan, std::uint64_t k, std::size_t j, double mx, double w,
                                  double y, std::size_t p, std::size_t s)
{
    const auto& staff = score.parts[p].staves[s];
    const auto& measure = staff.measures[j];
    const auto slot = table.firstSlotOfPart[p] + s;
    const double Y = y + table.offset (p, s);
    // Grown on first use, so copies of an unused filler stay small.
    if (staffTexts.size() < table.slots.size())
        staffTexts.resize (table.slots.size());
    auto& texts = staffTexts[slot];
    if (j == plan.firstMeasure)
        texts.beginSystem (staff, plan.firstMeasure, plan.endMeasure, Y, plan.x + plan.width);

    double hx = mx + 0.6;
    const auto clefType = staff.initialClef.clefType;
    if (j == plan.firstMeasure)
    {
        page.glyphs.push_back ({ clefGlyph (clefType), { hx, Y + clefStaffOffset (clefType) }, 4.0, colours::ink });
        hx += clefRoom;
    }
    if (measure.keySignature && measure.keySignature->fifths != 0)
    {
        const int fifths = measure.keySignature->fifths;
        for (const int step : keySignatureSteps (fifths, clefType))
        {
            // Steps count from the middle line, which is at Y + 2, and each is half a staff space:
            // step 4 lands on the top line at Y, step -4 on the bottom line at Y + 4.
            page.glyphs.push_back ({ fifths > 0 ? smufl::sharp : smufl::flat, { hx, Y + 2.0 - step * 0.5 }, 4.0, colours::ink });
            hx += 0.9;
        }
        hx += 0.6;
    }
    if (measure.timeSignature)
    {
        page.addTimeSignatureNumber (measure.timeSignature->numerator, hx + 1.0, Y + 1.0);
        page.addTimeSignatureNumber (measure.timeSignature->denominator, hx + 1.0, Y + 3.0);
        // Must happen before the voices are laid out, because voice separation, whole-measure
        // rests and beaming below read the length and beat now in effect. A signature containing a
        // zero is still drawn but changes neither.
        state.measureLengths[slot] = measureLengthAfter (*measure.timeSignature, state.measureLengths[slot]);
        if (measure.timeSignature->numerator != 0 && measure.timeSignature->denominator != 0)
            state.setBeat (slot, beamBeat (*measure.timeSignature));
    }

    const auto& m = *metrics[j];
    // Stretching applies to the notes, not to the header. With w 30, a header of 6 and content of
    // 12 the scale is 2, so an onset at 9 comes to lie 6 after the header instead of 3.
    const double scale = m.contentWidth > 0.0 ? (w - m.headerWidth) / m.contentWidth : 1.0;
    const bool severalVoices = std::count_if (measure.voices.begin(), measure.voices.end(), holdsTimedElements) >= 2;
    const auto& staffNaturals = naturals.row (j)[slot];
    const int dynamicsVerse = texts.lowestLine (measure);
    // Counts the notes of all voices in reading order, to go with the naturals worked out for the
    // whole measure. It must advance past every chord, or later notes would look up the wrong
    // entry.
    std::size_t noteIndex = 0;
    texts.markInk (page);
    const auto separation = severalVoices ? separateVoices (measure, staff.initialClef, state.measureLengths[slot], noteMetrics.noteheadWidth)
                                          : VoiceSeparation {};

    for (const auto& voice : measure.voices)
    {
        // The tie entry is created here if the voice has none yet, and is keyed by slot and voice
        // so that voices on different staves stay apart. The layout writes open ties and broken
        // halves through this pointer.
        VoiceLayout voiceLayout (VoicePlacement { page, defaults, noteMetrics, Y, staff.initialClef, p, s, j, voice.voiceIndex, severalVoices,
                                                  &state.ties[{ slot, int (voice.voiceIndex) }], k, plan.x + plan.width, state.beatOf (slot) });
        for (const auto& element : voice.elements)
        {
            const double t = (m.xForOnset (element.onset) - m.headerWidth) * scale;
            // Keeps at least 0.8 between the header and the first note or rest, even when its
            // onset falls right at the header's end.
            const double ex = mx + m.headerWidth + std::max (t, 0.8);
            // Positions are found from addresses, which works because both loops go over the
            // measure's own vectors by reference.
            const auto voiceAt = std::size_t (&voice - measure.voices.data());
            const auto elementAt = std::size_t (&element - voice.elements.data());
            const double shift = separation.shiftOf (voiceAt, elementAt);

            if (const auto* rest = std::get_if<vl::core::Rest> (&element.data))
            {
                const bool wholeMeasure = isWholeMeasureRest (element, *rest, state.measureLengths[slot]);
                const auto glyph = wholeMeasure ? smufl::wholeRest : restGlyphOf (*rest);
                // A whole-measure rest sits at the second line from the top, other rests on the
                // middle line; the shift then moves them out of another voice's way.
                const double y = (wholeMeasure ? Y + 1.0 : Y + 2.0) + shift;
                // An unshifted rest has a fixed box of generous size. Once moved, the box is taken
                // from the glyph at its new height, and the voice layout gets the same top and
                // bottom.
                const auto box = shift == 0.0 ? Rect { ex - 0.3, Y + 0.5, 1.8, 3.0 } : movedRestBox (glyph, ex, y);
                voiceLayout.addRest (rest->duration, ex, shift == 0.0 ? Y + 0.5 : box.y, shift == 0.0 ? Y + 3.5 : box.y + box.height,
                                     rest->tuplet);
                page.glyphs.push_back ({ glyph, { ex, y }, 4.0, colours::ink });
                page.hitBoxes.push_back ({ element.id, p, s, j, box });
            }
            else if (const auto* dynamic = std::get_if<vl::core::Dynamic> (&element.data))
            {
                texts.addDynamic (page, { element.id, p, s, j, {} }, dynamic->level, ex, dynamicsVerse);
            }
            else if (const auto* tempo = std::get_if<vl::core::TempoMarking> (&element.data))
            {
                if (auto text = tempoText (*tempo); ! text.empty())
                    texts.addTempo (page, std::move (text), ex);
            }
            else if (const auto* chord = std::get_if<vl::core::Chord> (&element.data))
            {
                if (! chord->notes.empty())
                {
                    voiceLayout.addChord (element, *chord, ex, staffNaturals, noteIndex, shift, separation.dotShiftOf (voiceAt, elementAt));
                    texts.addLyrics (page, *chord, voice.voiceIndex, ex);
                }
                noteIndex += chord->notes.size();
            }
        }
        // Needs all elements of the voice to have been added, so it comes after the loop and
        // before the next voice starts.
        voiceLayout.finish();
    }
    texts.takeInk (page);
    // The staff may end inside the system: with a system up to measure 8 and a staff of 6
    // measures, its texts are finished after index 5.
    if (j + 1 == std::min<std::size_t> (plan.endMeasure, staff.measures.size()))
        texts.finishSystem (page);
}

void PageFiller::addSystem (LayoutPage& page, std::size_t k, const SystemPlan& plan, double y)
{
    addSystemWith (page, k, plan, y, nullptr);
}

// Draws the frame of a system: its left line, braces, names, staff lines, measure numbers and
// barlines. The contents of each staff measure come from addStaffMeasure, or from staffMeasure
// when one is given. Both ways go through here, so threads and the sequential loop list a page's
// items in the same order.
void PageFiller::addSystemWith (LayoutPage& page, std::size_t k, const SystemPlan& plan, double y,
                                const std::function<void (LayoutPage&, std::size_t, std::size_t, std::size_t)>& staffMeasure)
{
    LayoutSystem system { k, plan.x, y, plan.width, table.systemHeight, {} };

    if (! table.slots.empty())
        page.lines.push_back ({ { plan.x, y + table.slots.front().yOffset }, { plan.x, y + table.slots.back().yOffset + 4.0 },
                                defaults.thinBarlineThickness, colours::ink });

    for (std::size_t p = 0; p < score.parts.size(); ++p)
    {
        const auto& part = score.parts[p];
        if (part.staves.size() >= 2)
        {
            const double first = table.offset (p, 0);
            const double last = table.offset (p, part.staves.size() - 1);
            // The brace stands at the bottom line of the part's last staff and its size is the
            // height to cover: offsets 0 and 10 give 14.
            page.glyphs.push_back ({ smufl::brace, { plan.x - 1.35, y + last + 4.0 }, (last + 4.0) - first, colours::ink });
        }
        if (k == 0 && ! part.instrument.abbreviation.empty())
            page.texts.push_back ({ part.instrument.abbreviation, { options.marginLeft, y + staffOffset (table.slots, p, 0) + 2.5 }, 1.9,
                                    colours::secondary });
    }

    for (const auto& slot : table.slots)
        for (int i = 0; i < 5; ++i)
            page.lines.push_back ({ { plan.x, y + slot.yOffset + i }, { plan.x + plan.width, y + slot.yOffset + i },
                                    defaults.staffLineThickness, colours::ink });

    forEachMeasureSpan (plan, metrics, [&] (std::size_t j, double mx, double w) {
        system.measures.push_back ({ j, mx, w });

        // Numbers are shown counting from 1, at the start of a system and at 5, 10, 15 and so on,
        // but not at the first measure of the score.
        if (j != 0 && (j == plan.firstMeasure || (j + 1) % 5 == 0))
            page.texts.push_back ({ std::to_string (j + 1), { mx + 0.3, y - 1.0 }, 1.6, colours::secondary });

        for (std::size_t p = 0; p < score.parts.size(); ++p)
        {
            const auto& staves = score.parts[p].staves;
            // The barline runs from the first staff down to the lowest staff that still has this
            // measure, so it does not cross staves that have ended.
            double partTop = 0.0;
            double partBottom = 0.0;
            for (std::size_t s = 0; s < staves.size(); ++s)
                if (j < staves[s].measures.size())
                {
                    const double Y = y + table.offset (p, s);
                    if (s == 0)
                        partTop = Y;
                    partBottom = Y + 4.0;
                    if (staffMeasure)
                        staffMeasure (page, j, p, s);
                    else
                        addStaffMeasure (page, plan, k, j, mx, w, y, p, s);
                }

            // The first staff decides the barline of the whole part; once it has ended, none is
            // drawn.
            if (! staves.empty() && j < staves.front().measures.size())
                addBarline (page, defaults, staves.front().measures[j].endBarline, mx + w, partTop, partBottom);
        }
    });
    page.systems.push_back (std::move (system));
}
} // namespace layoutsteps

double staffOffset (const std::vector<StaffSlot>& table, std::uint64_t partIndex, std::uint64_t staffIndex)
{
    for (const auto& slot : table)
        if (slot.partIndex == partIndex && slot.staffIndex == staffIndex)
            return slot.yOffset;
    // An unknown part or staff gives 0, the same as the top staff, so callers cannot tell the two
    // apart.
    return 0.0;
}

std::vector<StaffSlot> layoutStaffSlots (const Score& score, const LayoutOptions& options)
{
    return layoutsteps::buildStaffTable (score, options).slots;
}

namespace layoutsteps
{
namespace
{
// Lays everything out on the calling thread with one filler, whose state passes from system to
// system. A score without parts gives one blank page.
ScoreLayout layoutInOrder (const SmuflFontMetadata& font, const Score& score, const LayoutOptions& options)
{
    ScoreLayout layout;
    layout.viewMode = options.viewMode;
    if (score.parts.empty())
    {
        layout.pages.push_back (makeLayoutPage (0, options.pageWidth, options.pageHeight));
        return layout;
    }

    const auto n = score.measureCount();
    const auto table = buildStaffTable (score, options);
    const KeyTable keys (score, n, table.slots.size());
    NaturalsTable naturals;
    naturals.resize (n, table.slots.size());

    // The naturals of a measure right before its metrics, while its notes are still in the cache.
    MetricsColumns metrics;
    metrics.base.reserve (n);
    for (std::size_t j = 0; j < n; ++j)
    {
        naturals.recompute (score, j, keys);
        metrics.base.push_back (metrics.computeBase (score, j, options, keys, naturals));
    }

    const double indent = indentOf (score);
    const auto plans = planSystems (score, options, indent, metrics, keys, naturals);

    PageFiller filler { score, options, font.engravingDefaults, NoteMetrics::fromFont (font), table, metrics.used, naturals,
                        FillState { std::vector<Rational> (table.slots.size(), Rational (1)) } };

    const bool galley = options.viewMode == ViewMode::Galley;
    const double firstWidth = galley ? indent + options.marginLeft + plans.front().width + options.marginRight : options.pageWidth;
    layout.pages.push_back (makeLayoutPage (0, firstWidth, options.pageHeight));

    double y = options.marginTop;
    addHeader (score, options, layout.pages.back(), y);

    for (std::size_t k = 0; k < plans.size(); ++k)
    {
        // The same page break as in placeSystems, which the threaded layout and LayoutCache use; a
        // change to one needs the same change to the other.
        if (! galley && k > 0 && y + table.systemHeight > options.pageHeight - options.marginBottom)
        {
            layout.pages.push_back (makeLayoutPage (layout.pages.size(), options.pageWidth, options.pageHeight));
            y = options.marginTop;
        }
        // Taken after a page may have been added, since adding one can move the others in memory.
        auto& page = layout.pages.back();
        filler.addSystem (page, k, plans[k], y);
        for (auto& [voice, carried] : filler.state.ties)
        {
            // A tie breaks when the next system is reached, by which time its first half may
            // belong to a page already left. The page number stored with it leads back there.
            for (auto& [pageIndex, half] : carried.brokenHalves)
                layout.pages[pageIndex].curves.push_back (half);
            carried.brokenHalves.clear();
        }
        // A system taller than the page still goes on it; the page grows so that no staff falls off its bottom.
        page.height = std::max (page.height, y + table.systemHeight + options.marginBottom);
        y += table.systemHeight + options.systemGap;
    }
    return layout;
}


/** Where the items of one staff measure begin in each of a page's lists. */
struct ItemMarks
{
    std::size_t lines = 0, polygons = 0, curves = 0, glyphs = 0, texts = 0, hitBoxes = 0;
};

ItemMarks marksOf (const LayoutPage& page)
{
    return { page.lines.size(), page.polygons.size(), page.curves.size(), page.glyphs.size(), page.texts.size(), page.hitBoxes.size() };
}

/** What one staff carries into a system: the time in effect and its voices' open ties. */
struct StaffEntry
{
    Rational measureLength { 1 };
    std::vector<std::pair<int, CarriedTies>> ties; // by voice index
    Rational beat { 1, 4 };
};

/** One staff laid out through every system, its items in one list per kind, for the pages to take. */
struct StaffRun
{
    LayoutPage items;
    std::vector<ItemMarks> marks;       // per measure, one more for the end
    std::vector<BrokenHalves> halves;   // per system: first halves of broken ties
    std::vector<StaffEntry> entries;    // per system, one more for after the last
};

template <typename T>
void moveItems (std::vector<T>& to, std::vector<T>& from, std::size_t begin, std::size_t end)
{
    to.insert (to.end(), std::make_move_iterator (from.begin() + std::ptrdiff_t (begin)), std::make_move_iterator (from.begin() + std::ptrdiff_t (end)));
}

void moveStaffMeasure (LayoutPage& page, StaffRun& run, std::size_t j)
{
    const auto& a = run.marks[j];
    const auto& b = run.marks[j + 1];
    moveItems (page.lines, run.items.lines, a.lines, b.lines);
    moveItems (page.polygons, run.items.polygons, a.polygons, b.polygons);
    moveItems (page.curves, run.items.curves, a.curves, b.curves);
    moveItems (page.glyphs, run.items.glyphs, a.glyphs, b.glyphs);
    moveItems (page.texts, run.items.texts, a.texts, b.texts);
    moveItems (page.hitBoxes, run.items.hitBoxes, a.hitBoxes, b.hitBoxes);
}

// Meant for a filler that has handled one staff, so dropping the slot from the tie keys loses
// nothing. Pruning first leaves out the empty entries made by looking ties up.
StaffEntry entryOf (FillState& state, std::size_t slot)
{
    state.prune();
    StaffEntry entry { state.measureLengths[slot], {}, state.beatOf (slot) };
    for (const auto& [key, carried] : state.ties)
        entry.ties.emplace_back (key.second, carried);
    return entry;
}

ScoreLayout layoutInParallel (const SmuflFontMetadata& font, const Score& score, const LayoutOptions& options, WorkerTeam& team)
{
    ScoreLayout layout;
    layout.viewMode = options.viewMode;
    const auto n = score.measureCount();
    const auto table = buildStaffTable (score, options);
    const auto slots = table.slots.size();
    const KeyTable keys (score, n, slots);

    NaturalsTable naturals;
    naturals.resize (n, slots);
    MetricsColumns metrics;
    metrics.base.resize (n);
    constexpr std::size_t columnsPerPiece = 8;
    // Measures are independent at this stage and each writes its own row and element, which exist
    // beforehand. Planning has to wait for all widths and runs on the calling thread.
    team.run ((n + columnsPerPiece - 1) / columnsPerPiece, [&] (std::size_t piece) {
        for (auto j = piece * columnsPerPiece; j < std::min (n, (piece + 1) * columnsPerPiece); ++j)
        {
            naturals.recompute (score, j, keys);
            metrics.base[j] = metrics.computeBase (score, j, options, keys, naturals);
        }
    });

    const double indent = indentOf (score);
    const auto plans = planSystems (score, options, indent, metrics, keys, naturals);
    double headerEnd = 0.0;
    const auto places = placeSystems (score, options, table.systemHeight, plans.size(), headerEnd);
    const PageFiller filler { score, options, font.engravingDefaults, NoteMetrics::fromFont (font), table, metrics.used, naturals,
                              FillState { std::vector<Rational> (slots, Rational (1)) } };
    const bool galley = options.viewMode == ViewMode::Galley;
    const double firstWidth = galley ? indent + options.marginLeft + plans.front().width + options.marginRight : options.pageWidth;
    layout.pages = fillPagesOnThreads (filler, plans, places, firstWidth, team).pages;
    return layout;
}
} // namespace

// Works in two passes. The first lays out each staff through all systems, since ties and times
// carry along a staff but not across staves; the second builds each page, moving in the finished
// staff measures. In between, the entries and halves are put together for LayoutCache. The start
// state holds what the first system begins with.
FilledPages fillPagesOnThreads (const PageFiller& start, const std::vector<SystemPlan>& plans, const std::vector<SystemPlace>& places,
                                double firstWidth, WorkerTeam& team)
{
    const auto& score = start.score;
    const auto& options = start.options;
    const auto& table = start.table;
    const auto n = start.metrics.size();
    const auto slots = table.slots.size();
    const auto systemCount = plans.size();

    std::vector<StaffRun> runs (slots);
    team.run (slots, [&] (std::size_t i) {
        const auto p = std::size_t (table.slots[i].partIndex);
        const auto s = std::size_t (table.slots[i].staffIndex);
        const auto present = score.parts[p].staves[s].measures.size();
        auto& run = runs[i];
        run.marks.resize (n + 1);
        run.halves.resize (systemCount);
        run.entries.reserve (systemCount + 1);
        // Every staff works on its own copy, so no state is shared between threads.
        auto filler = start;
        for (std::size_t k = 0; k < systemCount; ++k)
        {
            run.entries.push_back (entryOf (filler.state, i));
            // One list serves all systems of the staff, so its page number has to follow the
            // system being laid out.
            run.items.index = places[k].page;
            forEachMeasureSpan (plans[k], filler.metrics, [&] (std::size_t j, double mx, double w) {
                // Set even where the staff has no such measure; its range is then empty and moving
                // it does nothing. Systems cover the measures without gaps, so all marks are
                // filled.
                run.marks[j] = marksOf (run.items);
                if (j < present)
                    filler.addStaffMeasure (run.items, plans[k], k, j, mx, w, places[k].y, p, s);
            });
            // Taken before the next entry is recorded, so halves meant for earlier pages do not
            // become part of what the next system starts from.
            run.halves[k] = filler.takeBrokenHalves();
        }
        run.entries.push_back (entryOf (filler.state, i));
        run.marks[n] = marksOf (run.items);
    });

    FilledPages filled;
    // What each system starts from and sends to earlier pages, staff by staff as one filler would hold it.
    filled.entries.resize (systemCount + 1);
    filled.halves.resize (systemCount);
    for (std::size_t k = 0; k <= systemCount; ++k)
    {
        auto& entry = filled.entries[k];
        entry.measureLengths.resize (slots);
        for (std::size_t i = 0; i < slots; ++i)
        {
            entry.measureLengths[i] = runs[i].entries[k].measureLength;
            // Goes through setBeat so that quarters are left out, as in a state built by a single
            // filler.
            entry.setBeat (i, runs[i].entries[k].beat);
            for (auto& [voice, carried] : runs[i].entries[k].ties)
                entry.ties.emplace (std::pair { i, voice }, std::move (carried));
            if (k < systemCount)
                filled.halves[k].insert (filled.halves[k].end(), runs[i].halves[k].begin(), runs[i].halves[k].end());
        }
    }

    // Halves of ties broken on an earlier page go to the end of that page, in the order of their systems.
    const auto pageCount = places.back().page + 1;
    // Going backwards leaves the lowest system of each page: systems on pages 0, 0, 1, 1 give 0
    // and 2.
    std::vector<std::size_t> firstSystemOfPage (pageCount, systemCount);
    for (auto k = systemCount; k-- > 0;)
        firstSystemOfPage[places[k].page] = k;
    // Systems on later pages that send tie halves to each page. A system is listed once per page
    // because addHalves takes all its halves for that page in one go.
    std::vector<std::vector<std::size_t>> latecomers (pageCount);
    for (std::size_t k = 0; k < systemCount; ++k)
        for (const auto& [target, half] : filled.halves[k])
            if (target != places[k].page && (latecomers[target].empty() || latecomers[target].back() != k))
                latecomers[target].push_back (k);

    // Sized beforehand, so each thread stores its page in its own place without moving the others.
    filled.pages.resize (pageCount);
    team.run (pageCount, [&] (std::size_t pg) {
        auto page = makeLayoutPage (pg, pg == 0 ? firstWidth : options.pageWidth, options.pageHeight);
        if (pg == 0)
        {
            double y = options.marginTop;
            addHeader (score, options, page, y);
        }
        const auto addHalves = [&] (std::size_t k) {
            for (const auto& [target, half] : filled.halves[k])
                if (target == pg)
                    page.curves.push_back (half);
        };
        auto filler = start;
        for (auto k = firstSystemOfPage[pg]; k < systemCount && places[k].page == pg; ++k)
        {
            filler.addSystemWith (page, k, plans[k], places[k].y, [&] (LayoutPage& to, std::size_t j, std::size_t p, std::size_t s) {
                // A measure belongs to one system and thus to one page, so no two threads move
                // from the same range of a run.
                moveStaffMeasure (to, runs[table.firstSlotOfPart[p] + s], j);
            });
            addHalves (k);
            page.height = std::max (page.height, places[k].y + table.systemHeight + options.marginBottom);
        }
        // After the page's own systems, just as the sequential loop adds these halves when it gets
        // to the later systems.
        for (const auto k : latecomers[pg])
            addHalves (k);
        filled.pages[pg] = std::move (page);
    });
    return filled;
}

namespace
{
} // namespace

ScoreLayout layoutScoreOnThreads (const SmuflFontMetadata& font, const Score& score, const LayoutOptions& options, std::size_t threads)
{
    // Scores without parts have to take the sequential way, which handles them; the parallel one
    // expects slots and systems.
    if (threads <= 1 || score.parts.empty())
        return layoutInOrder (font, score, options);
    WorkerTeam team (threads);
    return layoutInParallel (font, score, options, team);
}
} // namespace layoutsteps

ScoreLayout layoutScore (const SmuflFontMetadata& font, const Score& score, const LayoutOptions& options)
{
    // Counts the measures each staff really has, so the number of threads follows the amount of
    // work rather than the length of the longest staff.
    std::size_t staves = 0;
    std::size_t staffMeasures = 0;
    for (const auto& part : score.parts)
        for (const auto& staff : part.staves)
        {
            ++staves;
            staffMeasures += staff.measures.size();
        }
    return layoutsteps::layoutScoreOnThreads (font, score, options, layoutsteps::fillThreadsFor (staffMeasures, staves));
}

} // namespace vl::engraving
