/*
 * Holds a constant table of tunes and turns one of them into a score for a chosen setting. A tune
 * is stored measure by measure, so its measure count sizes the empty score that shapedScore
 * builds, and addTune then fills voice 0 of the first staff. In the piano setting the second staff
 * gets its clef and held notes before the tune goes in.
 */
#pragma once
// Three plain C major tunes of four 4/4 measures, and the scores that carry them: a single treble staff,
// a violin part, and a two-staff piano whose left hand holds a whole note in every measure.

#include "AssistantTestScores.h"

#include <string>
#include <string_view>
#include <vector>

namespace vl::test
{

struct TuneNote
{
    std::string_view pitch;
    vl::core::Rational duration { 1, 4 };
};

struct Tune
{
    const char* name;
    std::vector<std::vector<TuneNote>> measures;
};

inline const std::vector<Tune>& plainTunes()
{
    // Built on the first call and kept until the program ends, so references to it, such as the
    // one from nurseryTune, stay valid. nurseryTune takes the front entry, so "nursery" has to
    // stay first.
    static const std::vector<Tune> tunes {
        { "nursery",
          { { { "C4" }, { "C4" }, { "G4" }, { "G4" } },
            { { "A4" }, { "A4" }, { "G4", { 1, 2 } } },
            { { "F4" }, { "F4" }, { "E4" }, { "E4" } },
            { { "D4" }, { "D4" }, { "C4", { 1, 2 } } } } },
        { "scale",
          { { { "C4" }, { "D4" }, { "E4" }, { "F4" } },
            { { "G4" }, { "A4" }, { "B4" }, { "C5" } },
            { { "C5" }, { "B4" }, { "A4" }, { "G4" } },
            { { "F4" }, { "E4" }, { "D4" }, { "C4" } } } },
        { "arpeggio",
          { { { "C4" }, { "E4" }, { "G4" }, { "C5" } },
            { { "F4" }, { "A4" }, { "C5" }, { "F5" } },
            { { "G4" }, { "B4" }, { "D5" }, { "G5" } },
            { { "C5" }, { "G4" }, { "E4" }, { "C4" } } } },
    };
    return tunes;
}

inline const Tune& nurseryTune() { return plainTunes().front(); }

/** The tune's notes one after another in voice 0 of the given staff. */
inline void addTune (vl::core::Score& score, const Tune& tune, std::size_t part = 0, std::size_t staff = 0)
{
    for (std::size_t m = 0; m < tune.measures.size(); ++m)
    {
        // The onset restarts at zero in every measure. For A4, A4 and a half-note G4 the onsets
        // are 0, 1/4 and 1/2. The score must already have a measure m, since none is added here.
        vl::core::Rational onset;
        for (const auto& note : tune.measures[m])
        {
            addChord (score, { part, staff, m, 0 }, onset, { note.pitch }, note.duration);
            onset += note.duration;
        }
    }
}

enum class TuneSetting
{
    TrebleStaff,
    Violin,
    TwoStaffPiano,
};

inline const char* settingName (TuneSetting setting)
{
    switch (setting)
    {
        case TuneSetting::TrebleStaff: return "single-staff treble";
        case TuneSetting::Violin: return "violin";
        case TuneSetting::TwoStaffPiano: return "two-staff piano";
    }
    // Reached only by a value outside the three enumerators.
    return "?";
}

inline vl::core::Score tuneScore (const Tune& tune, TuneSetting setting)
{
    using namespace vl::core;
    const auto measures = tune.measures.size();
    Score score;
    switch (setting)
    {
        case TuneSetting::TrebleStaff:
            score = shapedScore ({ { Instrument {}, 1 } }, measures);
            break;
        case TuneSetting::Violin:
            score = shapedScore ({ { instrument ("Violin", 55, 103), 1 } }, measures);
            break;
        case TuneSetting::TwoStaffPiano:
            score = shapedScore ({ { Instrument {}, 2 } }, measures);
            // shapedScore gives every staff a default clef, so the left hand's is set afterwards.
            score.parts[0].staves[1].initialClef.clefType = ClefType::Bass;
            for (std::size_t m = 0; m < measures; ++m)
                addChord (score, { 0, 1, m, 0 }, {}, { "C3" }, Rational { 1 });
            break;
    }
    score.metadata.title = tune.name;
    addTune (score, tune);
    return score;
}

} // namespace vl::test
