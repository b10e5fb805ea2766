#pragma once
// Laying out the chords of one voice of one staff's measure: noteheads, accidentals, dots, articulations,
// lyrics, hit boxes, then at the end stems, flags, beams, slurs and ties.

#include "vl/engraving/Accidentals.h"
#include "vl/engraving/BeamLayout.h"
#include "vl/engraving/LayoutPage.h"
#include "vl/engraving/SmuflFontMetadata.h"

#include "vl/core/NotationElement.h"

#include <cstdint>
#include <map>
#include <vector>

namespace vl::engraving
{

/** A chord already drawn, kept for its stem, beam, slurs and ties. */
struct PlacedChord
{
    std::uint64_t index = 0;
    double x = 0.0;
    double top = 0.0;    // smallest notehead y
    double bottom = 0.0; // largest notehead y
    bool stemUp = true;
    const vl::core::Chord* chord = nullptr;
    std::vector<double> noteYs;
};

/** Metrics taken once per layout from the font. */
struct NoteMetrics
{
    double noteheadWidth = 1.18;
    double stemUpX = 1.18;
    double stemDownX = 0.0;

    static NoteMetrics fromFont (const SmuflFontMetadata& font);
};

/** Where a voice is drawn: the staff, its clef and indices, and the page that receives the items. */
struct VoicePlacement
{
    LayoutPage& page;
    const EngravingDefaults& defaults;
    NoteMetrics metrics;
    double staffTop = 0.0;
    vl::core::Clef clef;
    std::uint64_t partIndex = 0;
    std::uint64_t staffIndex = 0;
    std::uint64_t measureIndex = 0;
    int voiceIndex = 0;
    bool severalVoices = false;
};

/** What a flush of the pending beam group needs. */
struct BeamGroupContext
{
    std::vector<BeamEntry>& pending;
    bool severalVoices = false;
    int voiceIndex = 0;
    const EngravingDefaults& defaults;
    std::vector<PlacedChord>& placed;
    double stemUpX = 0.0;
    double stemDownX = 0.0;
    std::vector<bool>& beamed; // by placed-chord index
    LayoutPage& page;

    /** Draws the group's stems and beams when it holds 2 or more chords, then empties it. */
    void flush();
};

/** The per-voice state; one object per voice of one staff's measure. */
class VoiceLayout
{
public:
    explicit VoiceLayout (const VoicePlacement& placement);

    /** naturals and firstNoteIndex say which of the chord's notes show a natural. */
    void addChord (const vl::core::NotationElement& element, const vl::core::Chord& chord, double x,
                   const MeasureNaturals& naturals, std::size_t firstNoteIndex);

    /** A rest ends the pending beam group. */
    void flushBeams();

    /** Stems and flags of unbeamed chords, slurs and ties; open ones are dropped. */
    void finish();

private:
    struct OpenTie
    {
        Point start;
        bool above = false;
    };

    BeamGroupContext beamContext();
    void drawUnbeamedStems();
    void drawSlursAndTies();

    VoicePlacement where;
    std::vector<PlacedChord> placed;
    std::vector<BeamEntry> pending;
    vl::core::Rational pendingBeat { -1 };
    std::vector<bool> beamed;
};

} // namespace vl::engraving
