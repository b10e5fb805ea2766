/*
 * Builds whole scores: from a wizard specification, for a single instrument, or by copying one
 * part out of an existing score. The two that start from nothing go through makePart, which lays
 * out empty measures for one staff per clef; the ensemble number selects a fixed table of
 * instruments and clefs. Scores from a specification and extracted parts finish by recomputing the
 * next element id, so that ids allocated later lie above those already present.
 */
#include "vl/core/ScoreFactories.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vl::core
{
namespace
{
// One row of an ensemble: the number of clefs decides the number of staves, so the piano with two
// clefs gets two.
struct TemplatePart
{
    Instrument instrument;
    std::vector<ClefType> clefs;
};

// Puts transpose, the last parameter, in the place the positional initialiser needs. Program,
// channel, lowest and highest share one type, so swapping two of them would still compile.
Instrument instrument (const char* name, const char* abbreviation, const char* soundId, std::uint8_t program,
                       std::uint8_t channel, std::uint8_t lowest, std::uint8_t highest, std::int8_t transpose = 0)
{
    return Instrument { name, abbreviation, soundId, transpose, program, channel, lowest, highest };
}

// Within a template each instrument has its own channel, counted from 0 in score order. An unknown
// number gives an empty list, from which createScoreFromSpec makes a score without parts.
std::vector<TemplatePart> ensembleTemplate (std::uint8_t ensemble)
{
    using enum ClefType;
    switch (ensemble)
    {
        case 0:
            return { { instrument ("Piano", "Pno.", "keyboard.piano", 0, 0, 21, 108), { Treble, Bass } } };
        case 1:
            return { { instrument ("Violin I", "Vln. I", "strings.violin", 40, 0, 55, 103), { Treble } },
                     { instrument ("Violin II", "Vln. II", "strings.violin", 40, 1, 55, 103), { Treble } },
                     { instrument ("Viola", "Vla.", "strings.viola", 41, 2, 48, 91), { Alto } },
                     { instrument ("Violoncello", "Vc.", "strings.cello", 42, 3, 36, 76), { Bass } } };
        case 2:
            return { { instrument ("Lead Voice", "Lead", "voice.soprano", 0, 0, 48, 84), { Treble } } };
        case 3:
            return { { instrument ("Flute", "Fl.", "wind.flute", 73, 0, 60, 96), { Treble } },
                     { instrument ("Oboe", "Ob.", "wind.oboe", 68, 1, 58, 91), { Treble } },
                     { instrument ("Bassoon", "Bsn.", "wind.bassoon", 70, 2, 34, 75), { Bass } } };
        case 4:
            // The clarinet is the only row that passes a transposition, -2; the others take the
            // default 0.
            return { { instrument ("Flute", "Fl.", "wind.flute", 73, 0, 60, 96), { Treble } },
                     { instrument ("Clarinet in Bb", "Cl.", "wind.clarinet", 71, 1, 50, 94, -2), { Treble } },
                     { instrument ("Violin", "Vln.", "strings.violin", 40, 2, 55, 103), { Treble } },
                     { instrument ("Violoncello", "Vc.", "strings.cello", 42, 3, 36, 76), { Bass } },
                     { instrument ("Piano", "Pno.", "keyboard.piano", 0, 4, 21, 108), { Treble, Bass } } };
        default:
            return {};
    }
}

/** A tempo that is no positive number (NaN passes std::clamp unchanged) is the default 120. */
double wizardTempo (double bpm)
{
    // The finite check also catches infinities, which the clamp would otherwise turn into a limit.
    // So -5 and infinity give 120, while 10 is raised to 20 and 500 lowered to 400.
    if (! std::isfinite (bpm) || bpm <= 0.0)
        return 120.0;
    return std::clamp (bpm, 20.0, 400.0);
}
} // namespace

// Gives each clef a staff with measureCount measures. No clefs means no staves, and a count of
// zero or less gives staves without measures; callers that need at least one must ensure it.
Part makePart (const std::string& partId, const Instrument& instr, const std::vector<Clef>& clefs,
               std::int32_t measureCount, const TimeSignature& time, const KeySignature& key)
{
    Part part;
    part.partId = partId;
    part.instrument = instr;

    for (std::size_t i = 0; i < clefs.size(); ++i)
    {
        Staff staff;
        staff.staffIndex = static_cast<std::int32_t> (i);
        staff.initialClef = clefs[i];
        for (std::int32_t j = 1; j <= measureCount; ++j)
        {
            Measure m;
            m.measureNumber = j;
            // Time and key are set on the first measure of every staff and left at their defaults
            // in later ones.
            if (j == 1)
            {
                m.timeSignature = time;
                m.keySignature = key;
            }
            // With a single measure both conditions meet: it carries the signatures and the final
            // barline.
            m.endBarline = j == measureCount ? BarlineType::Final : BarlineType::Normal;
            // Every measure starts with one default voice, so there is a voice to write into
            // without calling Measure::voice first.
            m.voices.push_back (Voice {});
            staff.measures.push_back (std::move (m));
        }
        part.staves.push_back (std::move (staff));
    }
    return part;
}

Score createScoreFromSpec (const vl::ui::NewScoreSpec& spec)
{
    // A count of zero or less becomes 1, so each staff has a measure to hold the signatures.
    const auto n = std::max (spec.measureCount, std::int32_t (1));

    Score score;
    score.metadata.title = spec.title.empty() ? "Untitled Score" : spec.title;
    score.metadata.composer = spec.composer;
    // One tempo event at onset 0 with a quarter note as the beat.
    score.metadata.tempoMap = { TempoEvent { Rational {}, wizardTempo (spec.tempoBpm), Rational (1, 4) } };

    std::size_t number = 1;
    for (const auto& row : ensembleTemplate (spec.ensemble))
    {
        std::vector<Clef> clefs;
        for (auto type : row.clefs)
            clefs.push_back (Clef { type, 0 });
        // Ids run P1, P2 and so on in template order. The signatures are passed alike to every
        // part, including the transposing one.
        score.parts.push_back (makePart ("P" + std::to_string (number++), row.instrument, clefs, n,
                                         spec.timeSignature, spec.keySignature));
    }

    score.recomputeNextElementId();
    return score;
}

// Makes one part with a single staff in the default clef. Title and measure count go through as
// given, without the fallbacks of createScoreFromSpec.
Score createSinglePartScore (const std::string& title, const Instrument& instr, std::int32_t measureCount,
                             const TimeSignature& time, const KeySignature& key)
{
    Score score;
    score.metadata.title = title;
    score.parts.push_back (makePart ("P1", instr, { Clef {} }, measureCount, time, key));
    return score;
}

// Copies the part with its ids, including its partId, and leaves the source unchanged. An element
// therefore has the same id in both scores.
Score extractPart (const Score& source, std::size_t partIndex)
{
    if (partIndex >= source.parts.size())
        throw std::out_of_range ("Part index out of range for extraction.");

    Score score;
    // The metadata comes over whole, tempo map included; only the subtitle is replaced, and only
    // when the instrument has a name. "Flute" gives "Flute Part".
    score.metadata = source.metadata;
    const auto& part = source.parts[partIndex];
    if (! part.instrument.name.empty())
        score.metadata.subtitle = part.instrument.name + " Part";
    score.parts.push_back (part);
    // The new score's own counter knows nothing of the copied ids, so without this step
    // allocateElementId could hand out one already in use.
    score.recomputeNextElementId();
    return score;
}

} // namespace vl::core
