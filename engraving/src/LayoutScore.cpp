#include "vl/engraving/LayoutScore.h"

#include "vl/engraving/Accidentals.h"
#include "vl/engraving/GlyphTables.h"
#include "vl/engraving/MeasureMetrics.h"
#include "vl/engraving/VoiceLayout.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>

namespace vl::engraving
{
using vl::core::Rational;
using vl::core::Score;

namespace
{
constexpr double clefRoom = 3.4;

struct StaffTable
{
    std::vector<StaffSlot> slots;
    std::vector<std::size_t> firstSlotOfPart;
    double systemHeight = 0.0;

    double offset (std::size_t part, std::size_t staff) const { return slots[firstSlotOfPart[part] + staff].yOffset; }
};

StaffTable buildStaffTable (const Score& score, const LayoutOptions& options)
{
    StaffTable table;
    double y = 0.0;
    for (std::size_t p = 0; p < score.parts.size(); ++p)
    {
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

/** Keys in effect per staff slot, one row of slots per measure. */
class KeyTable
{
public:
    KeyTable (const Score& score, std::size_t measureCount, std::size_t slotCount)
        : slots (slotCount), keys (measureCount * slotCount, 0)
    {
        std::vector<std::int8_t> current (slotCount, 0);
        for (std::size_t j = 0; j < measureCount; ++j)
        {
            std::size_t i = 0;
            for (const auto& part : score.parts)
                for (const auto& staff : part.staves)
                {
                    if (j < staff.measures.size() && staff.measures[j].keySignature)
                        current[i] = staff.measures[j].keySignature->fifths;
                    keys[j * slots + i] = current[i];
                    ++i;
                }
        }
    }

    std::span<const std::int8_t> row (std::size_t measure) const { return { keys.data() + measure * slots, slots }; }

private:
    std::size_t slots;
    std::vector<std::int8_t> keys;
};

std::vector<SystemPlan> planSystems (const Score& score, const LayoutOptions& options, double indent, std::vector<MeasureMetrics>& metrics,
                                     const KeyTable& keys)
{
    const auto n = metrics.size();
    std::vector<SystemPlan> plans;
    if (options.viewMode == ViewMode::Galley)
    {
        double sum = 0.0;
        for (const auto& m : metrics)
            sum += m.totalWidth;
        plans.push_back ({ 0, n, options.marginLeft + indent, sum });
    }
    else
    {
        std::size_t m = 0;
        while (m < n)
        {
            const double indentHere = plans.empty() ? indent : 0.0;
            const double available = std::max (options.pageWidth - options.marginLeft - options.marginRight - indentHere, 20.0);
            // Every system starts with a clef, so its first measure needs the clef's room.
            if (m > 0)
                metrics[m] = computeMeasureMetrics (score, m, options.spacingFactor, options.minMeasureWidth, MeasureContext { true, keys.row (m) });

            double sum = metrics[m].totalWidth;
            auto end = m + 1;
            while (end < n && sum + metrics[end].totalWidth <= available)
                sum += metrics[end++].totalWidth;

            const double width = end == n && sum < 0.65 * available ? sum : available;
            plans.push_back ({ m, end, options.marginLeft + indentHere, width });
            m = end;
        }
    }
    if (plans.empty())
        plans.push_back ({ 0, 0, options.marginLeft + indent, options.pageWidth - options.marginLeft - options.marginRight });
    return plans;
}

void addHeader (const Score& score, const LayoutOptions& options, LayoutPage& page, double& y)
{
    const auto& title = score.metadata.title;
    if (! options.showHeader || title.empty())
        return;
    const double W = page.width;
    page.texts.push_back ({ title, { std::max (W * 0.5 - double (title.size()) * 0.72, options.marginLeft), y + 2.8 }, 3.6, colours::ink });
    const auto& composer = score.metadata.composer;
    if (! composer.empty())
        page.texts.push_back ({ composer, { W - options.marginRight - double (composer.size()) * 1.05, y + 5.6 }, 2.1, colours::secondary });
    y += 8.5;
}

// A file can hold any double; only values an integer can hold are shown.
std::string tempoText (const vl::core::TempoMarking& tempo)
{
    if (! tempo.text.empty())
        return tempo.text;
    const double rounded = tempo.bpm + 0.5;
    if (! std::isfinite (rounded) || rounded <= -9.0e18 || rounded >= 9.0e18)
        return {};
    return "= " + std::to_string (static_cast<long long> (rounded));
}

Rational lengthOf (const vl::core::TimeSignature& time, const Rational& previous)
{
    if (time.numerator == 0 || time.denominator == 0)
        return previous;
    return time.measureLength();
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
            line (r - d.thickBarlineThickness * 0.5, d.thickBarlineThickness);
            break;
        case BarlineType::Normal:
        case BarlineType::RepeatStart:
        default:
            line (r, d.thinBarlineThickness);
            break;
    }
}

/** Everything one layout call shares while it fills the pages. */
struct PageFiller
{
    const Score& score;
    const LayoutOptions& options;
    const EngravingDefaults& defaults;
    NoteMetrics noteMetrics;
    const StaffTable& table;
    const std::vector<MeasureMetrics>& metrics;
    const KeyTable& keys;
    std::vector<Rational> measureLengths; // per staff slot, the time in effect; systems are filled in measure order

    void addStaffMeasure (LayoutPage& page, const SystemPlan& plan, std::size_t j, double mx, double w, double y, std::size_t p,
                          std::size_t s, double& partTop, double& partBottom);
    void addSystem (LayoutPage& page, std::size_t k, const SystemPlan& plan, double y);
};

void PageFiller::addStaffMeasure (LayoutPage& page, const SystemPlan& plan, std::size_t j, double mx, double w, double y,
                                  std::size_t p, std::size_t s, double& partTop, double& partBottom)
{
    const auto& staff = score.parts[p].staves[s];
    const auto& measure = staff.measures[j];
    const auto slot = table.firstSlotOfPart[p] + s;
    const double Y = y + table.offset (p, s);
    if (s == 0)
        partTop = Y;
    partBottom = Y + 4.0;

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
            page.glyphs.push_back ({ fifths > 0 ? smufl::sharp : smufl::flat, { hx, Y + 2.0 - step * 0.5 }, 4.0, colours::ink });
            hx += 0.9;
        }
        hx += 0.6;
    }
    if (measure.timeSignature)
    {
        page.addTimeSignatureNumber (measure.timeSignature->numerator, hx + 1.0, Y + 1.0);
        page.addTimeSignatureNumber (measure.timeSignature->denominator, hx + 1.0, Y + 3.0);
        measureLengths[slot] = lengthOf (*measure.timeSignature, measureLengths[slot]);
    }

    const auto& m = metrics[j];
    const double scale = m.contentWidth > 0.0 ? (w - m.headerWidth) / m.contentWidth : 1.0;
    const bool severalVoices = measure.voices.size() >= 2;
    const MeasureNaturals naturals (measure, keys.row (j)[slot]);
    std::size_t noteIndex = 0;

    for (const auto& voice : measure.voices)
    {
        VoiceLayout voiceLayout (VoicePlacement { page, defaults, noteMetrics, Y, staff.initialClef, p, s, j, voice.voiceIndex, severalVoices });
        for (const auto& element : voice.elements)
        {
            const double t = (m.xForOnset (element.onset) - m.headerWidth) * scale;
            const double ex = mx + m.headerWidth + std::max (t, 0.8);

            if (const auto* rest = std::get_if<vl::core::Rest> (&element.data))
            {
                voiceLayout.flushBeams();
                // A rest that fills the measure is a whole-measure rest whatever the time signature.
                const bool wholeMeasure = rest->isWholeMeasure || (element.onset.num == 0 && rest->duration >= measureLengths[slot]);
                const auto glyph = wholeMeasure ? smufl::wholeRest : restGlyph (rest->duration);
                page.glyphs.push_back ({ glyph, { ex, wholeMeasure ? Y + 1.0 : Y + 2.0 }, 4.0, colours::ink });
                page.hitBoxes.push_back ({ element.id, p, s, j, Rect { ex - 0.3, Y + 0.5, 1.8, 3.0 } });
            }
            else if (const auto* dynamic = std::get_if<vl::core::Dynamic> (&element.data))
            {
                page.glyphs.push_back ({ dynamicGlyph (dynamic->level), { ex, Y + 6.2 }, 4.0, colours::ink });
                page.hitBoxes.push_back ({ element.id, p, s, j, Rect { ex - 0.2, Y + 5.4, 2.2, 1.6 } });
            }
            else if (const auto* tempo = std::get_if<vl::core::TempoMarking> (&element.data))
            {
                if (auto text = tempoText (*tempo); ! text.empty())
                    page.texts.push_back ({ std::move (text), { ex, Y - 1.6 }, 1.8, colours::ink });
            }
            else if (const auto* chord = std::get_if<vl::core::Chord> (&element.data))
            {
                if (! chord->notes.empty())
                    voiceLayout.addChord (element, *chord, ex, naturals, noteIndex);
                noteIndex += chord->notes.size();
            }
        }
        voiceLayout.finish();
    }
}

void PageFiller::addSystem (LayoutPage& page, std::size_t k, const SystemPlan& plan, double y)
{
    double sum = 0.0;
    for (auto j = plan.firstMeasure; j < plan.endMeasure; ++j)
        sum += metrics[j].totalWidth;
    const double stretch = sum != 0.0 ? plan.width / sum : 1.0;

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

    double mx = plan.x;
    for (auto j = plan.firstMeasure; j < plan.endMeasure; ++j)
    {
        const double w = stretch * metrics[j].totalWidth;
        system.measures.push_back ({ j, mx, w });

        if (j != 0 && (j == plan.firstMeasure || (j + 1) % 5 == 0))
            page.texts.push_back ({ std::to_string (j + 1), { mx + 0.3, y - 1.0 }, 1.6, colours::secondary });

        for (std::size_t p = 0; p < score.parts.size(); ++p)
        {
            const auto& staves = score.parts[p].staves;
            double partTop = 0.0;
            double partBottom = 0.0;
            for (std::size_t s = 0; s < staves.size(); ++s)
                if (j < staves[s].measures.size())
                    addStaffMeasure (page, plan, j, mx, w, y, p, s, partTop, partBottom);

            if (! staves.empty() && j < staves.front().measures.size())
                addBarline (page, defaults, staves.front().measures[j].endBarline, mx + w, partTop, partBottom);
        }
        mx += w;
    }
    page.systems.push_back (std::move (system));
}
} // namespace

double staffOffset (const std::vector<StaffSlot>& table, std::uint64_t partIndex, std::uint64_t staffIndex)
{
    for (const auto& slot : table)
        if (slot.partIndex == partIndex && slot.staffIndex == staffIndex)
            return slot.yOffset;
    return 0.0;
}

std::vector<StaffSlot> layoutStaffSlots (const Score& score, const LayoutOptions& options)
{
    return buildStaffTable (score, options).slots;
}

ScoreLayout layoutScore (const SmuflFontMetadata& font, const Score& score, const LayoutOptions& options)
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

    std::vector<MeasureMetrics> metrics;
    metrics.reserve (n);
    for (std::size_t j = 0; j < n; ++j)
        metrics.push_back (computeMeasureMetrics (score, j, options.spacingFactor, options.minMeasureWidth, MeasureContext { j == 0, keys.row (j) }));

    const double indent = score.parts.size() < 2 ? 2.5 : 6.5;
    const auto plans = planSystems (score, options, indent, metrics, keys);

    PageFiller filler { score, options, font.engravingDefaults, NoteMetrics::fromFont (font), table, metrics, keys,
                        std::vector<Rational> (table.slots.size(), Rational (1)) };

    const bool galley = options.viewMode == ViewMode::Galley;
    const double firstWidth = galley ? indent + options.marginLeft + plans.front().width + options.marginRight : options.pageWidth;
    layout.pages.push_back (makeLayoutPage (0, firstWidth, options.pageHeight));

    double y = options.marginTop;
    addHeader (score, options, layout.pages.back(), y);

    for (std::size_t k = 0; k < plans.size(); ++k)
    {
        if (! galley && k > 0 && y + table.systemHeight > options.pageHeight - options.marginBottom)
        {
            layout.pages.push_back (makeLayoutPage (layout.pages.size(), options.pageWidth, options.pageHeight));
            y = options.marginTop;
        }
        auto& page = layout.pages.back();
        filler.addSystem (page, k, plans[k], y);
        // A system taller than the page still goes on it; the page grows so that no staff falls off its bottom.
        page.height = std::max (page.height, y + table.systemHeight + options.marginBottom);
        y += table.systemHeight + options.systemGap;
    }
    return layout;
}

} // namespace vl::engraving
