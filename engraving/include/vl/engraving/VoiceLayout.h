#pragma once
// Laying out the chords of one voice of one staff's measure: noteheads, accidentals, dots, hit boxes and
// grace notes, then at the end stems, flags, beams, articulations, tuplet numbers, slurs and ties.

#include "vl/engraving/Accidentals.h"
#include "vl/engraving/BeamLayout.h"
#include "vl/engraving/LayoutPage.h"
#include "vl/engraving/SmuflFontMetadata.h"

#include "vl/core/NotationElement.h"

#include <cstdint>
#include <map>
#include <optional>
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
    double stemTip = 0.0;         // far end of the stem once drawn (the nearest notehead without a stem)
    std::uint64_t beamGroup = 0;  // 1 + index of the group's first chord when beamed, else 0
};

/** Metrics taken once per layout from the font. */
struct NoteMetrics
{
    double noteheadWidth = 1.18;
    double stemUpX = 1.18;
    double stemDownX = 0.0;

    static NoteMetrics fromFont (const SmuflFontMetadata& font);
};

/** A tie whose start was drawn and whose end waits for the voice's next chord, maybe in a later measure. */
struct OpenTie
{
    Point start;
    bool above = false;
    std::uint64_t systemIndex = 0;
    std::size_t pageIndex = 0;
    double systemRight = 0.0; // where the first half ends when the tie meets a system break

    bool operator== (const OpenTie&) const = default;
};

/** Ties carried from one measure of a voice to the next, and first halves of ties broken by a system
    break, each with the index of the page that shows it (the layout moves them there). */
struct CarriedTies
{
    std::map<int, OpenTie> open; // by MIDI note number
    std::vector<std::pair<std::size_t, CurveItem>> brokenHalves;

    bool operator== (const CarriedTies&) const = default;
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
    CarriedTies* ties = nullptr; // null: ties end with the measure
    std::uint64_t systemIndex = 0;
    double systemRight = 0.0;
    vl::core::Rational beat { 1, 4 }; // what the beams are grouped by: see beamBeat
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

/** The glyph of a rest: the written value under its tuplet (a rest in a triplet of quarters is a quarter
    rest), else its duration. */
std::uint32_t restGlyphOf (const vl::core::Rest& rest);

/** The per-voice state; one object per voice of one staff's measure. */
class VoiceLayout
{
public:
    explicit VoiceLayout (const VoicePlacement& placement);

    /** naturals and firstNoteIndex say which of the chord's notes show a natural; headShift moves the heads,
        stem and dots right of x, where the accidentals, grace notes and lyrics stay, and dotShift the dots
        further right. */
    void addChord (const vl::core::NotationElement& element, const vl::core::Chord& chord, double x,
                   const MeasureNaturals& naturals, std::size_t firstNoteIndex, double headShift = 0.0, double dotShift = 0.0);

    /** A rest ends the pending beam group and takes its place in a tuplet group; top and bottom bound its glyph. */
    void addRest (const vl::core::Rational& duration, double x, double top, double bottom,
                  const std::optional<vl::core::Tuplet>& tuplet = std::nullopt);

    /** A rest ends the pending beam group. */
    void flushBeams();

    /** Stems and flags of unbeamed chords, articulations, tuplet numbers, slurs and ties; open slurs are
        dropped, open ties wait in the carried ties when there are any. */
    void finish();

private:
    /** A chord or rest of a tuplet group: the placed chord's index, or a rest's box. */
    struct TupletMember
    {
        bool isChord = false;
        std::size_t chord = 0;
        vl::core::Rational duration;
        double x = 0.0;
        double top = 0.0;
        double bottom = 0.0;
    };

    struct TupletGroup
    {
        std::vector<TupletMember> members;
        std::int64_t number = 3;
    };

    struct PendingGrace
    {
        const vl::core::NotationElement* element = nullptr;
        const vl::core::Chord* chord = nullptr;
        std::size_t firstNoteIndex = 0;
        double x = 0.0; // its own onset's x, where it ends when no chord follows
    };

    BeamGroupContext beamContext();
    /** By its tuplet field where it has one that fits its duration, else by its duration. */
    void countTupletMember (const vl::core::Rational& duration, int dots, const std::optional<vl::core::Tuplet>& tuplet,
                            const TupletMember& member);
    void countByTuplet (const vl::core::Rational& written, const vl::core::Tuplet& tuplet, const TupletMember& member);
    void countTime (const vl::core::Rational& duration, const TupletMember& member);
    void drawGraces (double rightEdge, const MeasureNaturals& naturals);
    void drawUnbeamedStems();
    void drawArticulations();
    /** otherMarks: how many other articulations the chord stacks opposite its stem. */
    void drawFermatas (const PlacedChord& chord, std::size_t otherMarks);
    void drawTuplets();
    void drawSlursAndTies();

    VoicePlacement where;
    std::vector<PlacedChord> placed;
    std::vector<BeamEntry> pending;
    vl::core::Rational pendingBeat { -1 };
    std::vector<bool> beamed;
    std::vector<bool> restBefore; // by placed-chord index, one more for after the last: a rest ends open ties
    std::vector<PendingGrace> graces;
    const MeasureNaturals* graceNaturals = nullptr;
    std::vector<TupletMember> tupletRun;
    vl::core::Rational tupletSum;                // of durations, or of written values in a run of one tuplet field
    vl::core::Rational tupletShortest;
    std::optional<vl::core::Tuplet> tupletRunField; // set while the run goes by a tuplet field
    std::vector<TupletGroup> tuplets;
    CarriedTies localTies;
};

} // namespace vl::engraving
