#include "vl/engraving/VoiceLayout.h"

#include "vl/engraving/Curves.h"
#include "vl/engraving/GlyphTables.h"
#include "vl/engraving/NotePositions.h"

#include <algorithm>
#include <cstdint>

namespace vl::engraving
{
using vl::core::Rational;

namespace
{
constexpr double minimumStem = 3.2;
constexpr double unbeamedStem = 3.5;

bool isBeamable (const Rational& d)
{
    return d.num > 0 && d <= Rational (1, 8);
}

// Whole quarter-note beats from the start of the measure, truncated toward zero. Wide arithmetic: an onset
// read from a file may be near the 64-bit limit, and the layout must neither wrap nor fail on it.
Rational beatOf (const Rational& onset)
{
    __extension__ typedef __int128 Int128;
    const Int128 beats = Int128 (onset.num) * 4 / Int128 (onset.den);
    const Int128 limit = INT64_MAX;
    return Rational (static_cast<std::int64_t> (std::clamp (beats, -limit, limit)));
}
} // namespace

NoteMetrics NoteMetrics::fromFont (const SmuflFontMetadata& font)
{
    NoteMetrics m;
    m.noteheadWidth = font.glyphAdvanceWidth ("noteheadBlack", 1.18);
    const auto anchors = font.glyphAnchors ("noteheadBlack");
    m.stemUpX = anchors && anchors->stemUpSE ? anchors->stemUpSE->x : m.noteheadWidth;
    m.stemDownX = anchors && anchors->stemDownNW ? anchors->stemDownNW->x : 0.0;
    return m;
}

void BeamGroupContext::flush()
{
    if (pending.size() >= 2)
    {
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
            auto& chord = placed[e.chordIndex];
            chord.stemUp = up;
            e.stemX = chord.x + (up ? stemUpX : stemDownX);
            e.stemStartY = up ? chord.bottom : chord.top;
        }

        const auto beam = layoutBeamGroup (pending, up, defaults.beamThickness, defaults.beamSpacing, minimumStem);
        for (const auto& stem : beam.stems)
        {
            if (beamed.size() <= stem.chordIndex)
                beamed.resize (stem.chordIndex + 1, false);
            beamed[stem.chordIndex] = true;
            const double x = placed[stem.chordIndex].x + (up ? stemUpX : stemDownX);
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

void VoiceLayout::addChord (const vl::core::NotationElement& element, const vl::core::Chord& chord, double ex,
                            const MeasureNaturals& naturals, std::size_t firstNoteIndex)
{
    auto& page = where.page;
    const auto& defaults = where.defaults;
    const double Y = where.staffTop;
    const double noteheadWidth = where.metrics.noteheadWidth;

    std::vector<int> steps;
    std::vector<AccidentalNote> signs;
    steps.reserve (chord.notes.size());
    for (std::size_t l = 0; l < chord.notes.size(); ++l)
    {
        const auto& pitch = chord.notes[l].pitch;
        steps.push_back (staffStepOfPitch (pitch, where.clef));
        signs.push_back ({ steps.back(), pitch.alter, naturals.at (firstNoteIndex + l) });
    }
    const bool stemUp = chooseStemUp (steps, where.voiceIndex, where.severalVoices);
    const auto noteOffsets = displaceSecondNoteheads (steps, stemUp, noteheadWidth);
    const auto signOffsets = stackAccidentalColumns (signs, 1.1);

    const auto& d = chord.duration;
    const auto notehead = noteheadGlyph (d);
    const int extremeStep = stemUp ? *std::min_element (steps.begin(), steps.end()) : *std::max_element (steps.begin(), steps.end());

    PlacedChord placedChord;
    placedChord.index = placed.size();
    placedChord.x = ex;
    placedChord.stemUp = stemUp;
    placedChord.chord = &chord;
    for (std::size_t l = 0; l < chord.notes.size(); ++l)
    {
        const double ny = Y + 2.0 - steps[l] * 0.5;
        const double nx = ex + noteOffsets[l];
        placedChord.top = l == 0 ? ny : std::min (placedChord.top, ny);
        placedChord.bottom = l == 0 ? ny : std::max (placedChord.bottom, ny);
        placedChord.noteYs.push_back (ny);

        for (const double offset : ledgerLineSteps (steps[l]))
            page.lines.push_back (LineItem { { nx - defaults.legerLineExtension, Y + offset },
                                             { nx + noteheadWidth + defaults.legerLineExtension, Y + offset },
                                             defaults.legerLineThickness,
                                             colours::ink });

        if (signs[l].hasSign())
            page.glyphs.push_back ({ accidentalGlyph (signs[l].alteration), { ex + signOffsets[l], ny }, 4.0, colours::ink });

        page.glyphs.push_back ({ notehead, { nx, ny }, 4.0, colours::ink });

        const double dotY = steps[l] % 2 != 0 ? ny : ny - 0.5;
        for (int m = 0; m < chord.dots; ++m)
            page.glyphs.push_back ({ smufl::augmentationDot, { nx + noteheadWidth + 0.45 + m * 0.5, dotY }, 4.0, colours::ink });
    }

    for (std::size_t l = 0; l < chord.articulations.size(); ++l)
    {
        const double step = double (l) * 0.9;
        const double y = stemUp ? placedChord.bottom + 1.1 + step : placedChord.top - 1.1 - step;
        page.glyphs.push_back ({ articulationGlyph (chord.articulations[l], stemUp), { ex + noteheadWidth * 0.3, y }, 4.0, colours::ink });
    }

    for (const auto& lyric : chord.lyrics)
        page.texts.push_back ({ lyric.text, { ex, Y + 6.4 + (int (lyric.verse) - 1) * 2.0 }, 1.75, colours::ink });

    page.hitBoxes.push_back ({ element.id, where.partIndex, where.staffIndex, where.measureIndex,
                               Rect { ex - 0.35, placedChord.top - 1.2, noteheadWidth + 0.7, placedChord.bottom - placedChord.top + 2.4 } });

    const auto index = placedChord.index;
    const double top = placedChord.top;
    const double bottom = placedChord.bottom;
    placed.push_back (std::move (placedChord));

    if (! isBeamable (d))
    {
        flushBeams();
        return;
    }
    const auto beat = beatOf (element.onset);
    if (! pending.empty() && pendingBeat != beat)
        flushBeams();
    pendingBeat = beat;
    pending.push_back (BeamEntry { index, element.onset, d, ex + (stemUp ? where.metrics.stemUpX : where.metrics.stemDownX),
                                   stemUp ? bottom : top, extremeStep });
}

void VoiceLayout::finish()
{
    flushBeams();
    drawUnbeamedStems();
    drawSlursAndTies();
}

void VoiceLayout::drawUnbeamedStems()
{
    const auto& defaults = where.defaults;
    for (const auto& c : placed)
    {
        if (c.index < beamed.size() && beamed[c.index])
            continue;
        const auto& d = c.chord->duration;
        if (d >= Rational (1))
            continue;
        const double x = c.x + (c.stemUp ? where.metrics.stemUpX : where.metrics.stemDownX);
        const double from = c.stemUp ? c.bottom : c.top;
        const double to = c.stemUp ? c.top - unbeamedStem : c.bottom + unbeamedStem;
        where.page.lines.push_back ({ { x, from }, { x, to }, defaults.stemThickness, colours::ink });
        if (d <= Rational (1, 8))
            where.page.glyphs.push_back ({ flagGlyph (d, c.stemUp), { x, to }, 4.0, colours::ink });
    }
}

void VoiceLayout::drawSlursAndTies()
{
    const auto& defaults = where.defaults;
    bool slurOpen = false;
    std::size_t slurStart = 0;
    std::map<int, OpenTie> openTies;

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
            const double yStart = c.stemUp ? s.bottom + 0.7 : s.top - 0.7;
            const double yEnd = c.stemUp ? c.bottom + 0.7 : c.top - 0.7;
            where.page.curves.push_back (makeSlurCurve ({ s.x + 0.5, yStart }, { c.x + 0.5, yEnd }, ! c.stemUp,
                                                        defaults.slurMidpointThickness, colours::ink));
            slurOpen = false;
        }

        for (std::size_t l = 0; l < chord.notes.size(); ++l)
        {
            const auto& note = chord.notes[l];
            const int key = note.pitch.toMidi();
            const double ty = c.noteYs[l] + (c.stemUp ? 0.55 : -0.55);
            if (note.tiedStop)
                if (const auto open = openTies.find (key); open != openTies.end())
                {
                    where.page.curves.push_back (makeTieCurve (open->second.start, { c.x - 0.1, ty }, open->second.above,
                                                               defaults.tieMidpointThickness, colours::ink));
                    openTies.erase (open);
                }
            if (note.tiedStart)
                openTies[key] = OpenTie { { c.x + where.metrics.noteheadWidth + 0.1, ty }, ! c.stemUp };
        }
    }
}

} // namespace vl::engraving
