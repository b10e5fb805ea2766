/*
 * Checks the analysis of a score: its key, one chord per measure, range warnings, voice-leading
 * issues, difficulty, overlay annotations and JSON form. Most of the work goes through
 * `analyzeScore` on short hand-made scores whose right answer can be worked out on paper. The
 * harmony, numeral and correlation functions are also called directly with pitch-class weights,
 * where ties and wrap-around can be set up exactly. The parts of a report depend on one another:
 * the key settles ties between chords and gives the numerals, and chords, warnings and issues all
 * become annotations.
 */
#include "AssistantTunes.h"

#include "vl/ai/MusicAnalytics.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using namespace vl::ai;
using vl::core::ElementLocation;
using vl::core::Rational;
using vl::test::addChord;
using vl::test::addLine;
using vl::test::shapedScore;

namespace
{

// One part with one staff and the default instrument, which reports itself as "Piano" with the
// range 21 to 108. Notes inside that range add no warnings, and so no extra annotations or
// difficulty.
vl::core::Score pianoScore (std::size_t measures) { return shapedScore ({ { vl::core::Instrument {}, 1 } }, measures); }

// Keeps the report's order and repeats, so comparing the whole vector also checks how many issues
// there are and that no unexpected one is among them.
std::vector<std::string> rulesOf (const AnalyticsReport& report)
{
    std::vector<std::string> rules;
    for (const auto& issue : report.voiceLeadingIssues)
        rules.push_back (issue.rule);
    return rules;
}

} // namespace

TEST (MusicAnalytics, ScoreWithoutPartsGivesTheDefaultReportAndItsJson)
{
    const auto report = analyzeScore (vl::core::Score {});
    EXPECT_EQ (report, AnalyticsReport {});
    // The text is compared byte for byte, so the sorted key order and the compact spacing are part
    // of the check. Annotations, tonic and mode are report fields that do not appear in the JSON.
    EXPECT_EQ (report.toJson(),
               R"({"analyzerVersion":"1.0.0","detectedKey":"C major","difficultyScore":0.0,"harmonyByMeasure":[],)"
               R"("keyConfidence":0.0,"rangeWarningCount":0,"rangeWarnings":[],"voiceLeadingIssueCount":0,)"
               R"("voiceLeadingIssues":[]})");
}

TEST (MusicAnalytics, EmptyMeasuresHaveNoChordAndOnlyTheRhythmDifficulty)
{
    const auto report = analyzeScore (pianoScore (2));
    EXPECT_EQ (report.detectedKey, "C major");
    EXPECT_EQ (report.keyConfidence, 0.0);
    ASSERT_EQ (report.harmonyByMeasure.size(), 2u);
    // A measure without a chord has root 0, the same as a C chord. Code that reads the root must
    // look at the "N.C." symbol first.
    for (std::size_t m = 0; m < 2; ++m)
        EXPECT_EQ (report.harmonyByMeasure[m], (MeasureHarmony { m, "N.C.", "-", 0 }));
    EXPECT_TRUE (report.annotations.empty());
    // The 10 points are the same rhythm term that a quarter note gets in
    // ShortestDurationRaisesTheRhythmTerm; without notes there is nothing else to add.
    EXPECT_DOUBLE_EQ (report.difficultyScore, 10.0);
}

TEST (MusicAnalytics, ArpeggiatedTonicGivesKeyChordMarkerAndDifficulty)
{
    auto score = pianoScore (1);
    addLine (score, {}, { "C4", "E4", "G4", "C5" });
    const auto report = analyzeScore (score);

    EXPECT_EQ (report.detectedKey, "C major");
    EXPECT_NEAR (report.keyConfidence, 0.88, 0.01);
    ASSERT_EQ (report.harmonyByMeasure.size(), 1u);
    EXPECT_EQ (report.harmonyByMeasure[0], (MeasureHarmony { 0, "C", "I", 0 }));
    ASSERT_EQ (report.annotations.size(), 1u);
    // The label puts the numeral first and the chord symbol in brackets, and the marker sits at
    // the start of the measure.
    EXPECT_EQ (report.annotations[0], (OverlayAnnotation { 0, 0, {}, "Harmony", "I (C)", "Estimated measure harmony" }));
    EXPECT_DOUBLE_EQ (report.difficultyScore, 33.2);
}

TEST (MusicAnalytics, MelodiesGiveTheirKeys)
{
    struct Case
    {
        std::vector<std::string_view> melody;
        const char* key;
        int tonic;
        bool minor;
    };
    const Case cases[] = {
        { { "C4", "D4", "E4", "F4", "G4", "A4", "B4", "C5" }, "C major", 0, false },
        { { "A3", "C4", "E4", "A4", "G#4", "B4", "E4", "A3", "D4", "C4", "B3", "A3" }, "A minor", 9, true },
        { { "G4", "B4", "D5", "F#4", "G4", "A4", "B4", "G4" }, "G major", 7, false },
    };
    for (const auto& c : cases)
    {
        // `addLine` puts four quarters in a measure, so the melodies have 8 or 12 notes and get 2
        // or 3 measures. A length that is not a multiple of four would be rounded down here, and
        // its last notes would fall outside the score.
        auto score = pianoScore (c.melody.size() / 4);
        addLine (score, {}, c.melody);
        const auto report = analyzeScore (score);
        EXPECT_EQ (report.detectedKey, c.key) << c.melody.size();
        EXPECT_EQ (report.tonic, c.tonic);
        EXPECT_EQ (report.minor, c.minor);
        EXPECT_GT (report.keyConfidence, 0.5);
        EXPECT_LE (report.keyConfidence, 1.0);
    }
}

TEST (MusicAnalytics, CadenceGivesOneChordPerMeasure)
{
    auto score = pianoScore (4);
    const std::vector<std::vector<std::string_view>> chords {
        { "C4", "E4", "G4" }, { "F4", "A4", "C5" }, { "G3", "B3", "D4", "F4" }, { "C4", "E4", "G4" }
    };
    for (std::size_t m = 0; m < chords.size(); ++m)
        addChord (score, { 0, 0, m, 0 }, {}, chords[m], Rational { 1 });

    const auto report = analyzeScore (score);
    ASSERT_EQ (report.harmonyByMeasure.size(), 4u);
    // Symbol and numeral per measure. The third chord has four different classes, G, B, D and F,
    // and must keep its seventh in both names.
    const std::vector<std::pair<std::string, std::string>> expected { { "C", "I" }, { "F", "IV" }, { "G7", "V7" }, { "C", "I" } };
    for (std::size_t m = 0; m < expected.size(); ++m)
    {
        EXPECT_EQ (report.harmonyByMeasure[m].chordSymbol, expected[m].first) << m;
        EXPECT_EQ (report.harmonyByMeasure[m].romanNumeral, expected[m].second) << m;
        // None of these notes is out of range and there is one voice, so the harmony markers are
        // the sole annotations and their index equals the measure.
        EXPECT_EQ (report.annotations.at (m).label, expected[m].second + " (" + expected[m].first + ")");
    }
}

TEST (MusicAnalytics, PlainTunesGetDiatonicChordsAndSpelledChordsKeepTheirQuality)
{
    // A chord whose third the measure lacks must not win over the key's own triads: any two of A, E and G
    // once made A7, and C major tunes came back with C sharps and F sharps in their chords.
    const std::vector<int> cMajorScale { 0, 2, 4, 5, 7, 9, 11 };
    // Rebuilds the chord's tones from its symbol and asks whether all lie in the C major scale. G7
    // has root 7 and the steps 0, 4, 7 and 10, which fold to 7, 11, 2 and 5, all in the scale. A7
    // fails on its third, 9 + 4 = 13, class 1.
    const auto diatonic = [&cMajorScale] (const MeasureHarmony& h) {
        const std::vector<int> triad { 0, h.chordSymbol.ends_with ("m") || h.chordSymbol.ends_with ("dim") ? 3 : 4,
                                       h.chordSymbol.ends_with ("dim") ? 6 : 7 };
        std::vector<int> tones = triad;
        if (h.chordSymbol.ends_with ("7"))
            tones.push_back (10);
        return std::all_of (tones.begin(), tones.end(), [&] (int i) {
            return std::find (cMajorScale.begin(), cMajorScale.end(), pitchClassOf (h.rootPitchClass + i)) != cMajorScale.end();
        });
    };

    // `tune` points into the collection that `tunes` refers to, which therefore has to outlive the
    // cases. A filled `exactly` needs one chord for every measure of its tune, because it is
    // indexed by measure.
    struct Case
    {
        const vl::test::Tune* tune;
        std::vector<std::string> exactly; // empty: any diatonic chord in every measure
    };
    const auto& tunes = vl::test::plainTunes();
    const Case cases[] = {
        { &tunes[0], {} },
        { &tunes[1], {} },
        { &tunes[2], { "C", "F", "G", "C" } },
    };
    for (const auto& c : cases)
    {
        auto score = pianoScore (c.tune->measures.size());
        vl::test::addTune (score, *c.tune);
        const auto report = analyzeScore (score);
        // The scale used by `diatonic` is that of C major, so the checks below would mean nothing
        // if another key had been found.
        ASSERT_EQ (report.detectedKey, "C major") << c.tune->name;
        // All chords of the tune on one line for the failure messages, so that a wrong measure is
        // seen with its neighbours.
        std::string chords;
        for (const auto& h : report.harmonyByMeasure)
            chords += h.chordSymbol + " | ";
        for (std::size_t m = 0; m < report.harmonyByMeasure.size(); ++m)
        {
            const auto& h = report.harmonyByMeasure[m];
            EXPECT_TRUE (h.chordSymbol != "N.C." && diatonic (h)) << c.tune->name << " measure " << m << ": " << chords;
            if (! c.exactly.empty())
            {
                EXPECT_EQ (h.chordSymbol, c.exactly[m]) << c.tune->name << " measure " << m << ": " << chords;
            }
        }
        EXPECT_EQ (report.harmonyByMeasure.front().chordSymbol, "C") << c.tune->name << ": " << chords;
    }

    // Chords spelled out in full keep their quality: a dominant seventh and a minor triad.
    const std::pair<std::vector<std::string_view>, std::string> spelled[] = {
        { { "G3", "B3", "D4", "F4" }, "G7" },
        { { "A3", "C4", "E4" }, "Am" },
        { { "G4", "B4", "D5", "F5", "G5" }, "G7" },
    };
    for (const auto& [pitches, symbol] : spelled)
    {
        auto score = pianoScore (1);
        // Eighths keep even the five-note chord inside the one measure: it ends at 5/8. As
        // quarters the fifth note would go to a second measure, which this score does not have.
        addLine (score, {}, pitches, { 1, 8 });
        EXPECT_EQ (analyzeScore (score).harmonyByMeasure.at (0).chordSymbol, symbol) << symbol;
    }
}

TEST (MusicAnalytics, EqualScoresGoToTheKeysOwnChord)
{
    // D and A alone fit D and Dm equally; in C major the key's Dm wins, in D major the D triad.
    PitchClassWeights weights {};
    // Classes 2 and 9 are D and A, the root and fifth shared by both triads. The missing third
    // decides: F (5) belongs to C major and F# (6) to D major.
    weights[2] = 0.5;
    weights[9] = 0.5;
    EXPECT_EQ (estimateMeasureHarmony (weights, 0, 0, false).chordSymbol, "Dm");
    EXPECT_EQ (estimateMeasureHarmony (weights, 0, 2, false).chordSymbol, "D");
    // E and B: Em in C major, E in A minor (its dominant, with the raised leading note).
    PitchClassWeights fifth {};
    // E and B are again a bare fifth. The thirds in question are G (7) for Em and G# (8) for E; A
    // minor prefers the latter here.
    fifth[4] = 0.5;
    fifth[11] = 0.5;
    EXPECT_EQ (estimateMeasureHarmony (fifth, 0, 0, false).chordSymbol, "Em");
    EXPECT_EQ (estimateMeasureHarmony (fifth, 0, 9, true).chordSymbol, "E");
    // A and G: no template holds both; the seventh chord whose third is missing must not take it.
    PitchClassWeights sixth {};
    sixth[9] = 0.5;
    sixth[7] = 0.5;
    // Which triad wins is left open on purpose of the tie; what is fixed is that the symbol has no
    // seventh. A7 holds both A and G, but its C# does not sound.
    EXPECT_EQ (estimateMeasureHarmony (sixth, 0, 0, false).chordSymbol.find ('7'), std::string::npos);
}

TEST (MusicAnalytics, EqualScoresThenGoToAChordWhoseRootSounds)
{
    // Pitch classes with equal weights, the key, and the chord a musician names.
    struct Case
    {
        std::vector<int> classes;
        int tonic;
        std::string symbol;
    };
    // In the first row G (7, 11, 2) and Em (4, 7, 11) each match two of the sounding classes, and
    // both are chords of G major, so the key cannot decide. G is among the notes and E is not,
    // which gives the chord to G.
    const Case cases[] = {
        { { 7, 9, 11 }, 7, "G" },      // G A B in G major: G and Em fit alike, G sounds
        { { 7 }, 7, "G" },             // G alone: C, Em and G hold it
        { { 5 }, 7, "F" },             // a lone F outside the key: not C# (E#)
        { { 7, 11, 2, 5 }, 0, "G7" },  // spelled in full
        { { 2, 9 }, 0, "Dm" },         // both fits have the root D: the key decides as before
        { { 0, 4, 7 }, 0, "C" },
    };
    for (const auto& c : cases)
    {
        PitchClassWeights weights {};
        // Equal weights make sure that no class wins by being louder or longer, so that the
        // outcome rests on the rules for ties.
        for (const int pc : c.classes)
            weights[static_cast<std::size_t> (pc)] = 0.25;
        EXPECT_EQ (estimateMeasureHarmony (weights, 0, c.tonic, false).chordSymbol, c.symbol) << c.symbol;
    }
}

TEST (MusicAnalytics, ChordRootAboveTheMeasuresOtherNotesIsFound)
{
    // D, C, B over a G: the intervals from the G root wrap below zero, where a truncating remainder goes wrong.
    auto score = pianoScore (1);
    // Measured from the root G (7), D is 2 - 7 = -5 and has to fold to 7, the fifth. The C++
    // remainder would leave it at -5, which matches no chord tone. C gives -7, so 5, which is not
    // a tone of the G chord.
    addChord (score, {}, {}, { "D4" }, { 1, 4 });
    addChord (score, {}, { 1, 4 }, { "G4" }, { 1, 4 });
    addChord (score, {}, { 1, 2 }, { "C4" });
    addChord (score, {}, { 3, 4 }, { "B3" });
    EXPECT_EQ (analyzeScore (score).harmonyByMeasure.at (0).chordSymbol, "G");
}

TEST (MusicAnalytics, NotesBelowMidiZeroCountByTheirPitchClass)
{
    auto score = pianoScore (1);
    // The chord is built by hand from steps, alterations and octaves instead of with `addChord`,
    // which takes pitch names.
    vl::core::Chord chord;
    chord.duration = Rational { 1 };
    for (const std::int8_t step : { 4, 6, 1 }) // G-2, B-2, D-2: MIDI -5, -1, -10
        chord.notes.push_back ({ score.allocateElementId(), vl::core::Pitch { step, 0, -2 }, false, false, 80 });
    score.measureAt (0, 0, 0).voice (0).addElement ({ score.allocateElementId(), {}, chord });

    const auto report = analyzeScore (score);
    // The negative numbers fold upwards: -5 becomes 7 (G), -1 becomes 11 (B) and -10 becomes 2
    // (D), which together make the G triad.
    EXPECT_EQ (report.harmonyByMeasure.at (0).chordSymbol, "G");
    EXPECT_EQ (report.detectedKey, "G major");
    // All three notes lie below 21 and are warned about one by one, in the order of the chord, so
    // index 1 is the B. The message gives the pitch name with its negative octave.
    ASSERT_EQ (report.rangeWarnings.size(), 3u);
    EXPECT_EQ (report.rangeWarnings[1].midiNote, -1);
    EXPECT_EQ (report.rangeWarnings[1].message, "Piano note B-2 out of range [21..108]");
}

TEST (MusicAnalytics, NoteOutsideItsInstrumentsRangeIsWarnedAndWeighsOnDifficulty)
{
    auto inRange = shapedScore ({ { vl::test::instrument ("Flute", 60, 96), 1 } }, 1);
    // Copied while still empty, so the two scores differ in their second note and nothing else. F4
    // is 5 semitones above C4 and G3 is 5 below.
    auto below = inRange;
    addLine (inRange, {}, { "C4", "F4" });
    addLine (below, {}, { "C4", "G3" });

    const auto clean = analyzeScore (inRange);
    const auto report = analyzeScore (below);
    EXPECT_TRUE (clean.rangeWarnings.empty());
    ASSERT_EQ (report.rangeWarnings.size(), 1u);
    const auto& warning = report.rangeWarnings[0];
    // The onset 1/4 is that of the second quarter, followed by the note's MIDI number 55 and the
    // limits 60 and 96 of the flute.
    EXPECT_EQ (warning, (RangeWarning { 0, 0, 0, { 1, 4 }, 55, 60, 96, "Flute note G3 out of range [60..96]" }));
    ASSERT_FALSE (report.annotations.empty());
    EXPECT_EQ (report.annotations[0], (OverlayAnnotation { 0, 0, { 1, 4 }, "Range", "Out of Range", warning.message }));
    // The same leap size, so the difference is the range term alone.
    EXPECT_NEAR (report.difficultyScore - clean.difficultyScore, 6.0, 1e-9);

    const auto json = nlohmann::json::parse (report.toJson());
    EXPECT_EQ (json["rangeWarningCount"], 1);
    // Comparing the whole object also checks that it has these four keys and no others; onset and
    // range limits reach the JSON inside the message at most.
    EXPECT_EQ (json["rangeWarnings"][0],
               (nlohmann::json { { "measureIndex", 0 }, { "message", warning.message }, { "midiNote", 55 }, { "partIndex", 0 } }));
}

TEST (MusicAnalytics, ChoraleFragmentShowsItsParallelFifthAndVoiceCrossing)
{
    auto score = shapedScore ({ { vl::test::instrument ("Soprano", 60, 81), 1 }, { vl::test::instrument ("Alto", 53, 74), 1 } }, 1);
    // As MIDI the soprano is 67, 69, 60, 72 and the alto 60, 62, 64, 60. From the first beat to
    // the second both rise by 2 and stay 7 apart, a parallel fifth; on the third beat 60 lies
    // under 64, a crossing. An issue carries the onset of the beat at which it is complete.
    addLine (score, { 0, 0, 0, 0 }, { "G4", "A4", "C4", "C5" });
    addLine (score, { 1, 0, 0, 0 }, { "C4", "D4", "E4", "C4" });

    const auto report = analyzeScore (score);
    ASSERT_EQ (rulesOf (report), (std::vector<std::string> { "Parallel 5ths", "Voice Crossing" }));
    EXPECT_EQ (report.voiceLeadingIssues[0].onset, (Rational { 1, 4 }));
    EXPECT_EQ (report.voiceLeadingIssues[0].details, "Parallel perfect 5ths detected between tracks");
    EXPECT_EQ (report.voiceLeadingIssues[1].onset, (Rational { 1, 2 }));
    EXPECT_EQ (report.voiceLeadingIssues[1].details, "Upper track MIDI 60 below lower track 64");

    // Counterpoint markers come after the measure's harmony marker, in slot order.
    ASSERT_EQ (report.annotations.size(), 3u);
    // All notes fit their instruments' ranges, so no range marker joins the list: one harmony
    // marker and two issues make three.
    EXPECT_EQ (report.annotations[0].category, "Harmony");
    EXPECT_EQ (report.annotations[1], (OverlayAnnotation { 0, 0, { 1, 4 }, "Counterpoint", "|| 5ths",
                                                           "Parallel perfect 5ths detected between tracks" }));
    EXPECT_EQ (report.annotations[2].label, "Voice Cross");

    const auto json = nlohmann::json::parse (report.toJson());
    EXPECT_EQ (json["voiceLeadingIssueCount"], 2);
    EXPECT_EQ (json["voiceLeadingIssues"][1]["rule"], "Voice Crossing");
}

TEST (MusicAnalytics, ParallelMotionBetweenTwoVoicesOfOneStaff)
{
    struct Case
    {
        std::vector<std::string_view> upper, lower;
        std::vector<std::string> rules;
    };
    // Intervals are taken modulo 12, so G5 over C4 is 79 - 60 = 19, which counts as 7. C5 over C4
    // is 12, which counts as 0, an octave. In the fourth case 67 over 60 moves to 65 over 58,
    // still 7 apart.
    const Case cases[] = {
        { { "G4", "A4" }, { "C4", "D4" }, { "Parallel 5ths" } },
        { { "G5", "A5" }, { "C4", "D4" }, { "Parallel 5ths" } },   // a twelfth counts as a fifth
        { { "C5", "D5" }, { "C4", "D4" }, { "Parallel Octaves" } },
        { { "G4", "F4" }, { "C4", "Bb3" }, { "Parallel 5ths" } },  // downwards too
        { { "G4", "A4" }, { "C4", "C4" }, {} },                    // the lower voice holds
        { { "G4", "A4" }, { "C4", "B3" }, {} },                    // contrary motion
    };
    for (const auto& c : cases)
    {
        auto score = pianoScore (1);
        // The upper line is voice 0 and the lower one voice 1 of the same staff, so voices are
        // compared with each other even without a second staff or part.
        addLine (score, { 0, 0, 0, 0 }, c.upper);
        addLine (score, { 0, 0, 0, 1 }, c.lower);
        EXPECT_EQ (rulesOf (analyzeScore (score)), c.rules) << c.upper[0] << c.upper[1] << " over " << c.lower[0] << c.lower[1];
    }
}

TEST (MusicAnalytics, NotesOfOneChordNeverFormAPair)
{
    auto score = pianoScore (1);
    // The same pitches that give a parallel fifth when split between two voices. Here both notes
    // of each chord belong to one voice, and an issue needs two.
    addChord (score, {}, {}, { "C4", "G4" });
    addChord (score, {}, { 1, 4 }, { "D4", "A4" });
    EXPECT_TRUE (analyzeScore (score).voiceLeadingIssues.empty());
}

TEST (MusicAnalytics, PartWithNineStavesKeepsItsLastStaffApartFromTheNextPart)
{
    // Staff 8 of part 0 and staff 0 of part 1 would share one track number if tracks were counted by eights.
    auto score = shapedScore ({ { vl::core::Instrument {}, 9 }, { vl::core::Instrument {}, 1 } }, 1);
    // Counted by eights, part 0 staff 8 and part 1 staff 0 would both be track 8, and the two
    // notes would not be compared. Kept apart, C4 (60) in the upper track lies below E4 (64) in
    // the lower one, which is a crossing.
    addChord (score, { 0, 8, 0, 0 }, {}, { "C4" });
    addChord (score, { 1, 0, 0, 0 }, {}, { "E4" });
    const auto report = analyzeScore (score);
    ASSERT_EQ (report.voiceLeadingIssues.size(), 1u);
    EXPECT_EQ (report.voiceLeadingIssues[0].details, "Upper track MIDI 60 below lower track 64");
}

TEST (MusicAnalytics, ShortestDurationRaisesTheRhythmTerm)
{
    struct Case
    {
        Rational duration;
        double difficulty; // 2.8 for one note in one measure, plus the rhythm term
    };
    // Without the 2.8 the rhythm terms are 10, 15, 20, 30 and 30. They follow the denominator, 5
    // points for each doubling up to a limit of 30: 3/8 gets 15, more than 1/4, although it lasts
    // longer.
    const Case cases[] = { { { 1, 4 }, 12.8 }, { { 3, 8 }, 17.8 }, { { 1, 16 }, 22.8 }, { { 1, 64 }, 32.8 }, { { 1, 128 }, 32.8 } };
    for (const auto& c : cases)
    {
        auto score = pianoScore (1);
        addChord (score, {}, {}, { "C4" }, c.duration);
        EXPECT_DOUBLE_EQ (analyzeScore (score).difficultyScore, c.difficulty) << c.duration.toString();
    }
}

TEST (MusicAnalytics, ChordTemplatesAndNumerals)
{
    PitchClassWeights weights {};
    for (const int pc : { 0, 4, 7, 10 })
        weights[static_cast<std::size_t> (pc)] = 1.0;
    // C7 in F major: the root is 0 - 5 = -5, which folds to 7 semitones above the tonic, hence V.
    // The 3 is the measure index, which is passed through to the result.
    EXPECT_EQ (estimateMeasureHarmony (weights, 3, 5, false), (MeasureHarmony { 3, "C7", "V7", 0 }));

    struct Case
    {
        int root;
        const char* suffix;
        int tonic;
        bool minor;
        const char* numeral;
    };
    // The numeral depends on the distance from tonic to root: in A minor, C is 0 - 9 = -9, so 3,
    // the third degree. Minor and diminished suffixes give lower case, and "dim" adds an "o". A
    // root outside the key's scale gives "b/#", such as A in C minor, where the sixth degree is Ab
    // (8).
    const Case cases[] = {
        { 7, "7", 0, false, "V7" }, { 2, "m", 0, false, "ii" }, { 11, "dim", 0, false, "viio" }, { 3, "", 0, false, "b/#" },
        { 0, "m", 9, true, "iii" }, { 8, "", 0, true, "VI" }, { 4, "", 9, true, "V" },
        { 9, "", 0, true, "b/#" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (romanNumeralFor (c.root, c.suffix, c.tonic, c.minor), c.numeral) << c.root << c.suffix;
}

TEST (MusicAnalytics, FlatWeightsCorrelateToZero)
{
    PitchClassWeights flat;
    flat.fill (1.0);
    PitchClassWeights profile {};
    profile[0] = 1.0;
    // Equal weights have no spread, so a plain correlation would divide zero by zero. The result
    // must be exactly 0, not NaN, which would spoil every later comparison between keys.
    EXPECT_EQ (profileCorrelation (flat, profile, 0), 0.0);
    EXPECT_NEAR (profileCorrelation (profile, profile, 0), 1.0, 1e-12);
    EXPECT_NEAR (profileCorrelation (profile, profile, -12), 1.0, 1e-12); // any integer tonic wraps
}

TEST (MusicAnalytics, InstrumentNameThatIsNotUtf8MakesTheJsonThrow)
{
    // The byte 0xff cannot occur in UTF-8. C3 (48) lies below the flute's 60, so a range warning
    // is made, and its message carries the name into the JSON.
    auto score = shapedScore ({ { vl::test::instrument ("Fl\xff", 60, 96), 1 } }, 1);
    addChord (score, {}, {}, { "C3" });
    // The analysis itself accepts the name; the exception comes when the JSON is written out, so
    // callers of `toJson` have to expect it.
    const auto report = analyzeScore (score);
    EXPECT_THROW ((void) report.toJson(), nlohmann::json::type_error);
}
