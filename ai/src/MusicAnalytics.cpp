/*
 * Turns a score into an analytics report: key, harmony per measure, range warnings, voice-leading
 * issues and a difficulty score. One pass over the parts gathers duration-weighted pitch classes,
 * the notes struck in each time slot and the counters, and writes range warnings into the report
 * as it goes. The later steps work from those collected figures and not from the score. The key
 * has to be found before the harmonies, since both the choice between equal chords and the roman
 * numerals depend on tonic and mode. The report can then be written out as JSON, and the
 * correlation, chord, numeral and instrument range helpers can also be called on their own.
 */
#include "vl/ai/MusicAnalytics.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <compare>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

namespace vl::ai
{
namespace
{

// Indexed by pitch class with C as 0. The spelling is fixed whatever the key, so pitch class 3
// reads "Eb" even where a score writes D#.
constexpr std::array<std::string_view, 12> pitchClassNames { "C", "C#", "D", "Eb", "E", "F",
                                                             "F#", "G", "Ab", "A", "Bb", "B" };

// Krumhansl-Kessler probe-tone ratings, starting at the tonic.
constexpr PitchClassWeights majorProfile { 6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88 };
constexpr PitchClassWeights minorProfile { 6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17 };

// Intervals are semitones above the root, in the order root, third, fifth and, in a seventh chord,
// seventh. The harmony estimate relies on this layout: it reads intervals[1] as the third, takes a
// size of 3 to mean a triad, and treats index 3 as the seventh.
struct ChordTemplate
{
    std::string_view suffix;
    std::vector<int> intervals;
};

const std::array<ChordTemplate, 4>& chordTemplates()
{
    // Static, so that a pointer to an entry stays valid after the call; the harmony estimate keeps
    // one to its best template. The order matters too, because on a full tie the earlier template
    // wins.
    static const std::array<ChordTemplate, 4> templates { {
        { "", { 0, 4, 7 } },
        { "m", { 0, 3, 7 } },
        { "7", { 0, 4, 7, 10 } },
        { "dim", { 0, 3, 6 } },
    } };
    return templates;
}

// Ranges of the instruments the new-score templates offer, by name.
struct NamedRange
{
    std::string_view name;
    MidiRange range;
};

constexpr std::array<NamedRange, 11> templateRanges { {
    { "Piano", { 21, 108 } },         { "Violin", { 55, 103 } }, { "Violin I", { 55, 103 } },
    { "Violin II", { 55, 103 } },     { "Viola", { 48, 91 } },   { "Violoncello", { 36, 76 } },
    { "Lead Voice", { 48, 84 } },     { "Flute", { 60, 96 } },   { "Oboe", { 58, 91 } },
    { "Bassoon", { 34, 75 } },        { "Clarinet in Bb", { 50, 94 } },
} };

// Folds A to Z only, so the result does not depend on the locale and other bytes must match
// exactly.
bool sameNameIgnoringCase (std::string_view a, std::string_view b)
{
    const auto lower = [] (char c) { return c >= 'A' && c <= 'Z' ? static_cast<char> (c - 'A' + 'a') : c; };
    // The sizes are compared first because this form of std::equal reads as many characters from b
    // as a has.
    return a.size() == b.size() && std::equal (a.begin(), a.end(), b.begin(), [&lower] (char x, char y) { return lower (x) == lower (y); });
}

// The key's scale; minor also holds the raised leading note, so that its dominant counts as its own.
bool inKey (int pitchClass, int tonic, bool minor)
{
    static constexpr std::array<bool, 12> majorScale { true, false, true, false, true, true, false, true, false, true, false, true };
    static constexpr std::array<bool, 12> minorScale { true, false, true, true, false, true, false, true, true, false, true, true };
    // The tables count from the tonic, so the pitch class is shifted first. In A minor (tonic 9),
    // G# gives 8 - 9 = -1, which wraps to 11, the raised leading note; G wraps to 10 and is in the
    // scale as well.
    return (minor ? minorScale : majorScale)[static_cast<std::size_t> (pitchClassOf (pitchClass - tonic))];
}

struct Numeral
{
    std::string_view upper, lower;
};

// The degree is the distance from tonic to root in semitones and may be negative. Both rows have
// twelve entries, with "b/#" filling the steps to which the row gives no numeral of its own.
Numeral numeralForDegree (int degree, bool minor)
{
    static constexpr std::array<Numeral, 12> majorRow { {
        { "I", "i" }, { "b/#", "b/#" }, { "II", "ii" }, { "b/#", "b/#" }, { "III", "iii" }, { "IV", "iv" },
        { "b/#", "b/#" }, { "V", "v" }, { "b/#", "b/#" }, { "VI", "vi" }, { "b/#", "b/#" }, { "VII", "vii" },
    } };
    static constexpr std::array<Numeral, 12> minorRow { {
        { "I", "i" }, { "b/#", "b/#" }, { "II", "ii" }, { "III", "iii" }, { "b/#", "b/#" }, { "IV", "iv" },
        { "b/#", "b/#" }, { "V", "v" }, { "VI", "vi" }, { "b/#", "b/#" }, { "b/#", "b/#" }, { "VII", "vii" },
    } };
    return (minor ? minorRow : majorRow)[static_cast<std::size_t> (pitchClassOf (degree))];
}

// Ordered by (part, staff, voice): a numeric code such as (part * 8 + staff) * 8 + voice would give
// staff 8 of one part the number of staff 0 of the next.
struct TrackKey
{
    // The defaulted comparison goes through the members in the order they are declared, so moving
    // one changes the track order and with it which track counts as the upper one.
    std::size_t part = 0;
    std::size_t staff = 0;
    std::uint8_t voice = 0;

    auto operator<=> (const TrackKey&) const = default;
};

// Sorts by measure and then by onset, so walking a map of slots goes forward in time. The
// voice-leading check needs that order to compare each pair of tracks with its previous meeting.
struct TimeSlot
{
    std::size_t measure = 0;
    vl::core::Rational onset;

    auto operator<=> (const TimeSlot&) const = default;
};

/** The highest note of each track sounding in one time slot: (track rank, MIDI), unsorted while collecting. */
using SlotTops = std::vector<std::pair<std::uint32_t, int>>;

struct Collected
{
    PitchClassWeights global {};
    std::vector<PitchClassWeights> perMeasure;
    std::map<TimeSlot, SlotTops> slots;
    // During collection the value is a discovery id; rankTracks overwrites it, together with the
    // matching ids in slots.
    std::map<TrackKey, std::uint32_t> tracks; // track -> its rank in (part, staff, voice) order, once ranked
    std::size_t noteCount = 0;
    std::size_t accidentalCount = 0;
    // Starts at 4, so a score with nothing finer than quarters, or with no chords at all, still
    // gets the same base rhythm share in the difficulty.
    std::int64_t largestDenominator = 4;
    double leapSum = 0.0;
    std::size_t leapCount = 0;
};

std::string rangeMessage (const vl::core::Instrument& instrument, const vl::core::Pitch& pitch)
{
    return instrument.name + " note " + pitch.toString() + " out of range [" + std::to_string (instrument.lowestMidiNote)
           + ".." + std::to_string (instrument.highestMidiNote) + "]";
}

// Adds one chord to the totals. The chord must have at least one note, as front() is read straight
// away; collect skips empty chords before calling.
void collectChord (Collected& data, AnalyticsReport& report, const vl::core::Part& part, const TrackKey& track,
                   std::uint32_t trackId, std::size_t m, const vl::core::NotationElement& element, const vl::core::Chord& chord,
                   std::optional<int>& previousMelodyTop)
{
    // The floor of 1/16 gives very short or zero-length chords some weight, so their notes still
    // count in the key and harmony estimates.
    const double weight = std::max (chord.duration.toDouble(), 1.0 / 16.0);
    const auto& instrument = part.instrument;
    int top = chord.notes.front().pitch.toMidi();

    for (const auto& note : chord.notes)
    {
        const int k = note.pitch.toMidi();
        const auto pc = static_cast<std::size_t> (pitchClassOf (k));
        data.global[pc] += weight;
        data.perMeasure[m][pc] += weight;
        ++data.noteCount;
        // Counts altered pitches without looking at the key, so an F# counts in G major too.
        if (note.pitch.alter != 0)
            ++data.accidentalCount;
        top = std::max (top, k);

        // Every note of the chord goes in under the same track id; rankTracks later reduces them
        // to the highest one.
        data.slots[TimeSlot { m, element.onset }].emplace_back (trackId, k);

        if (k < instrument.lowestMidiNote || k > instrument.highestMidiNote)
        {
            auto message = rangeMessage (instrument, note.pitch);
            // The message is copied here and moved into the warning afterwards. The order matters,
            // since a moved-from string must not be used for the annotation.
            report.annotations.push_back ({ static_cast<std::int32_t> (track.part), static_cast<std::int32_t> (m),
                                            element.onset, "Range", "Out of Range", message });
            report.rangeWarnings.push_back ({ track.part, track.staff, m, element.onset, k, instrument.lowestMidiNote,
                                              instrument.highestMidiNote, std::move (message) });
        }
    }

    data.largestDenominator = std::max (data.largestDenominator, chord.duration.den);

    // Leaps are measured between the top notes of successive chords in the first voice of the
    // first staff. Tops of 60, 67 and 64 add 7 and 3, so leapSum is 10 over 2 leaps. The first
    // chord only sets the starting point.
    if (track.part == 0 && track.staff == 0 && track.voice == 0)
    {
        if (previousMelodyTop.has_value())
        {
            data.leapSum += std::abs (top - *previousMelodyTop);
            ++data.leapCount;
        }
        previousMelodyTop = top;
    }
}

// Replaces the ids given in discovery order by ranks in (part, staff, voice) order, and keeps one
// top note per track in each slot, sorted by rank.
void rankTracks (Collected& data)
{
    // Ids were handed out as 0, 1, 2 and so on without gaps, so they can index this vector
    // directly.
    std::vector<std::uint32_t> rankOfId (data.tracks.size());
    std::uint32_t rank = 0;
    // The map iterates in key order, which makes the running counter the rank. If voice 1 of a
    // staff appears in measure 0 and voice 0 only in measure 1, their ids 0 and 1 become ranks 1
    // and 0.
    for (auto& [track, id] : data.tracks)
    {
        rankOfId[id] = rank;
        id = rank++;
    }
    for (auto& [slot, tops] : data.slots)
    {
        for (auto& entry : tops)
            entry.first = rankOfId[entry.first];
        std::sort (tops.begin(), tops.end());
        // Sorted by (rank, MIDI): the last entry of each rank is its highest note.
        SlotTops reduced;
        for (const auto& entry : tops)
            if (! reduced.empty() && reduced.back().first == entry.first)
                reduced.back().second = entry.second;
            else
                reduced.push_back (entry);
        tops = std::move (reduced);
    }
}

// Walks part, staff, measure, voice and element, in that order. A track is registered even if its
// voice holds no chords, so the track count can exceed the number of tracks that sound.
Collected collect (const vl::core::Score& score, std::size_t n, AnalyticsReport& report)
{
    Collected data;
    data.perMeasure.assign (n, PitchClassWeights {});
    // Lives across the whole walk, so a leap over a barline or a rest is counted as well.
    std::optional<int> previousMelodyTop;

    for (std::size_t p = 0; p < score.parts.size(); ++p)
    {
        const auto& part = score.parts[p];
        for (std::size_t s = 0; s < part.staves.size(); ++s)
        {
            const auto& measures = part.staves[s].measures;
            // perMeasure has n entries, so measures of a staff beyond n are left out rather than
            // indexed past its end; a shorter staff just ends earlier.
            const auto limit = std::min (measures.size(), n);
            for (std::size_t m = 0; m < limit; ++m)
                for (const auto& voice : measures[m].voices)
                {
                    const TrackKey track { p, s, voice.voiceIndex };
                    // The size is read before the insertion, so the first track gets id 0. For a
                    // known track try_emplace changes nothing and returns the id it already has.
                    const auto trackId = data.tracks.try_emplace (track, static_cast<std::uint32_t> (data.tracks.size()))
                                             .first->second;
                    for (const auto& element : voice.elements)
                        if (const auto* chord = std::get_if<vl::core::Chord> (&element.data);
                            chord != nullptr && ! chord->notes.empty())
                            collectChord (data, report, part, track, trackId, m, element, *chord, previousMelodyTop);
                }
        }
    }
    // Must run after the last chord is collected, since a track found later can still shift the
    // ranks of the others.
    rankTracks (data);
    return data;
}

// Tries all 24 keys. The comparison is strict, so on a tie the lower tonic wins, and major before
// minor on the same tonic. With no notes every correlation is 0, which leaves C major with a
// confidence of 0.
void detectKey (const PitchClassWeights& weights, AnalyticsReport& report)
{
    double best = -1e9;
    for (int t = 0; t < 12; ++t)
    {
        if (const double c = profileCorrelation (weights, majorProfile, t); c > best)
        {
            best = c;
            report.tonic = t;
            report.minor = false;
        }
        if (const double c = profileCorrelation (weights, minorProfile, t); c > best)
        {
            best = c;
            report.tonic = t;
            report.minor = true;
        }
    }
    // The best correlation can be slightly outside the range through rounding, so it is cut to
    // 0..1 for use as a confidence.
    report.keyConfidence = std::clamp (best, 0.0, 1.0);
    report.detectedKey = std::string (pitchClassNames[static_cast<std::size_t> (report.tonic)])
                         + (report.minor ? " minor" : " major");
}

// Compares the top notes of each pair of tracks that start a note in the same slot. Notes held
// over from an earlier slot are not seen. The slots must already be ranked and reduced, so that
// the first of a pair is the upper track and each track occurs once.
void checkVoiceLeading (const std::map<TimeSlot, SlotTops>& slots, std::size_t trackCount, AnalyticsReport& report)
{
    // (upper rank, lower rank) -> their top notes when last heard together.
    std::unordered_map<std::uint64_t, std::pair<int, int>> lastSeen;

    auto addIssue = [&report] (const TimeSlot& slot, std::string rule, std::string label, std::string details) {
        // Details are copied into the issue and only then moved into the annotation, so both carry
        // the full text.
        report.voiceLeadingIssues.push_back ({ slot.measure, slot.onset, std::move (rule), details });
        report.annotations.push_back ({ 0, static_cast<std::int32_t> (slot.measure), slot.onset, "Counterpoint",
                                        std::move (label), std::move (details) });
    };

    for (const auto& [slot, tops] : slots)
    {
        if (tops.size() < 2)
            continue;
        for (std::size_t a = 0; a < tops.size(); ++a)
            for (std::size_t b = a + 1; b < tops.size(); ++b)
            {
                const int g = tops[a].second;
                const int h = tops[b].second;
                // Strict, so a unison is no crossing. A crossing that lasts is reported again in
                // each slot where both tracks strike a note.
                if (g < h)
                    addIssue (slot, "Voice Crossing", "Voice Cross",
                              "Upper track MIDI " + std::to_string (g) + " below lower track " + std::to_string (h));

                // Unique per pair because ranks are below trackCount: with 3 tracks, the pair (0,
                // 2) gives 2 and (1, 2) gives 5. The count must therefore cover all ranks,
                // including those of silent tracks.
                const auto key = static_cast<std::uint64_t> (tops[a].first) * trackCount + tops[b].first;
                const auto [it, first] = lastSeen.try_emplace (key, g, h);
                // At a first meeting try_emplace has already stored the two notes, and there is no
                // motion to judge yet.
                if (first)
                    continue;
                // k and x are the earlier notes of the upper and the lower track. Slots in which
                // only one of the two played are passed over, so that meeting may lie several
                // slots back.
                const auto [k, x] = it->second;
                const bool bothUp = g - k > 0 && h - x > 0;
                const bool bothDown = g - k < 0 && h - x < 0;
                // Parallels need both tracks to move the same way; a repeated note or contrary
                // motion rules them out.
                if (bothUp || bothDown)
                {
                    // Modulo 12 folds compound intervals, so a twelfth counts as a fifth. Moving
                    // from 67 over 60 to 69 over 62 gives 7 both times and is reported as parallel
                    // fifths; 72 over 60 to 74 over 62 gives 0 both times and is reported as
                    // octaves.
                    const int before = std::abs (x - k) % 12;
                    const int now = std::abs (h - g) % 12;
                    if (before == 7 && now == 7)
                        addIssue (slot, "Parallel 5ths", "|| 5ths", "Parallel perfect 5ths detected between tracks");
                    else if (before == 0 && now == 0)
                        addIssue (slot, "Parallel Octaves", "|| 8ves", "Parallel octaves/unisons detected between tracks");
                }
                // Updated whatever the motion was, so the next comparison starts from this slot.
                it->second = { g, h };
            }
    }
}

// A weighted sum of average leap, note density, share of altered notes, rhythm and range warnings,
// rounded to one decimal and held within 0..100. The divisors are guarded, so a score without
// notes gets the rhythm share alone.
double difficulty (const Collected& data, std::size_t n, std::size_t rangeWarningCount)
{
    const double notesPerMeasure = static_cast<double> (data.noteCount) / static_cast<double> (std::max<std::size_t> (1, n));
    const double averageLeap = data.leapCount > 0 ? data.leapSum / static_cast<double> (data.leapCount) : 0.0;
    const double accidentalRate = data.noteCount > 0
                                      ? static_cast<double> (data.accidentalCount) / static_cast<double> (data.noteCount)
                                      : 0.0;
    // Each doubling of the largest denominator adds 5: 4 gives 10, 16 gives 20, and from 64 on the
    // cap of 30 applies.
    const double rhythm = std::min (5.0 * std::log2 (static_cast<double> (std::max<std::int64_t> (data.largestDenominator, 1))), 30.0);
    const double raw = averageLeap * 3.0 + notesPerMeasure * 2.8 + accidentalRate * 25.0 + rhythm
                       + static_cast<double> (rangeWarningCount) * 6.0;
    return std::clamp (std::round (raw * 10.0) / 10.0, 0.0, 100.0);
}

} // namespace

// A score without measures returns the report with its default values. Annotations are appended in
// the order range, harmony, counterpoint and are not sorted by time.
AnalyticsReport analyzeScore (const vl::core::Score& score)
{
    AnalyticsReport report;
    const std::size_t n = score.measureCount();
    if (n == 0)
        return report;

    // Also fills report.rangeWarnings, whose size the difficulty needs at the end.
    const auto data = collect (score, n, report);
    detectKey (data.global, report);

    report.harmonyByMeasure.reserve (n);
    for (std::size_t m = 0; m < n; ++m)
    {
        auto harmony = estimateMeasureHarmony (data.perMeasure[m], m, report.tonic, report.minor);
        // Measures without a chord get no annotation but still get an entry below, so
        // harmonyByMeasure stays indexed by measure.
        if (harmony.chordSymbol != "N.C.")
            report.annotations.push_back ({ 0, static_cast<std::int32_t> (m), vl::core::Rational {}, "Harmony",
                                            harmony.romanNumeral + " (" + harmony.chordSymbol + ")",
                                            "Estimated measure harmony" });
        report.harmonyByMeasure.push_back (std::move (harmony));
    }

    checkVoiceLeading (data.slots, data.tracks.size(), report);
    report.difficultyScore = difficulty (data, n, report.rangeWarnings.size());
    return report;
}

// Pearson correlation of the weights with a profile rotated to the given tonic. Scaling all
// weights by the same factor does not change it, so long and short scores compare alike.
double profileCorrelation (const PitchClassWeights& weights, const PitchClassWeights& profile, int tonic)
{
    PitchClassWeights x {};
    // Turns the weights so that index 0 is the tonic, as in the profiles: for tonic 7, x[0] is the
    // weight of G and x[5] that of C.
    for (int i = 0; i < 12; ++i)
        x[static_cast<std::size_t> (i)] = weights[static_cast<std::size_t> (pitchClassOf (tonic + i))];

    double meanX = 0.0, meanY = 0.0;
    for (std::size_t i = 0; i < 12; ++i)
    {
        meanX += x[i];
        meanY += profile[i];
    }
    meanX /= 12.0;
    meanY /= 12.0;

    double covariance = 0.0, varianceX = 0.0, varianceY = 0.0;
    for (std::size_t i = 0; i < 12; ++i)
    {
        const double dx = x[i] - meanX;
        const double dy = profile[i] - meanY;
        covariance += dx * dy;
        varianceX += dx * dx;
        varianceY += dy * dy;
    }
    const double denominator = std::sqrt (varianceX * varianceY);
    // Flat weights, such as an empty score or twelve equal values, have no variance; returning 0
    // avoids dividing by zero.
    return denominator > 1e-9 ? covariance / denominator : 0.0;
}

// Scores four chord types on each of the twelve roots and keeps the best. A chord is always named
// if anything sounds, however poor the fit.
MeasureHarmony estimateMeasureHarmony (const PitchClassWeights& weights, std::size_t measureIndex, int tonic,
                                       bool minor)
{
    double total = 0.0;
    for (const double w : weights)
        total += w;
    // A silent measure has no root of its own, so the tonic is filled in. analyzeScore recognises
    // this case by the text "N.C.", so the two must change together.
    if (total <= 1e-6)
        return { measureIndex, "N.C.", "-", tonic };

    // Scores this close are equal: sums of the same weights in another order differ in the last bits.
    constexpr double equalScores = 1e-9;
    // Below any score that normal weights can reach, so the first candidate is taken and
    // bestTemplate then follows the real comparison.
    double best = -1e9;
    int bestRoot = 0;
    bool bestInKey = false;
    bool bestRootSounds = false;
    const ChordTemplate* bestTemplate = &chordTemplates().front();

    for (int r = 0; r < 12; ++r)
        for (const auto& chordTemplate : chordTemplates())
        {
            // A seventh counts only over its third: two notes of a seventh chord alone (A and G) are no A7.
            const bool thirdSounds = weights[static_cast<std::size_t> (pitchClassOf (r + chordTemplate.intervals[1]))] > 0.0;
            const bool seventhCounts = chordTemplate.intervals.size() == 3 || thirdSounds;
            const auto isChordTone = [&chordTemplate, seventhCounts] (int interval) {
                const auto& in = chordTemplate.intervals;
                const auto at = std::find (in.begin(), in.end(), interval);
                // Without its third, a seventh chord loses its seventh as a chord tone, and that
                // note is then charged like a foreign one.
                return at != in.end() && (seventhCounts || at - in.begin() < 3);
            };
            double score = 0.0;
            // Chord tones add their weight and the others cost 0.45 of theirs. With C, E, G and Bb
            // at weight 1, C7 scores 4.0, while C major gets 3 - 0.45 + 0.05 = 2.6.
            for (int j = 0; j < 12; ++j)
                score += (isChordTone (pitchClassOf (j - r)) ? 1.0 : -0.45) * weights[static_cast<std::size_t> (j)];
            // Favours the triad when no seventh sounds: C, E and G at weight 1 give C major 3.05
            // and C7 3.0. A Bb of just 1/16 is enough to reverse that, as it shifts the balance by
            // 1.45 * 0.0625, about 0.09.
            if (chordTemplate.intervals.size() == 3)
                score += 0.05;

            const bool chordInKey = std::all_of (chordTemplate.intervals.begin(), chordTemplate.intervals.end(),
                                                 [r, tonic, minor] (int i) { return inKey (r + i, tonic, minor); });
            // Between equal fits the key's chord comes first, then one whose root is heard: G A B is G, not Em.
            const bool rootSounds = weights[static_cast<std::size_t> (r)] > 0.0;
            const bool equal = score >= best - equalScores && score <= best + equalScores;
            // Being in key outranks a sounding root: the root is consulted only when both chords
            // are in key or both are not. If that is equal too, the earlier candidate stays,
            // meaning the lower root and then the earlier template.
            const bool better = score > best + equalScores
                                || (equal && chordInKey && ! bestInKey)
                                || (equal && chordInKey == bestInKey && rootSounds && ! bestRootSounds);
            if (better)
            {
                best = score;
                bestRoot = r;
                bestInKey = chordInKey;
                bestRootSounds = rootSounds;
                bestTemplate = &chordTemplate;
            }
        }

    const std::string suffix (bestTemplate->suffix);
    return { measureIndex, std::string (pitchClassNames[static_cast<std::size_t> (bestRoot)]) + suffix,
             romanNumeralFor (bestRoot, suffix, tonic, minor), bestRoot };
}

// A range that differs from the default is taken as set on purpose and wins over the name.
// Otherwise the table is searched by name, and an unknown name gets the default range back.
MidiRange instrumentRange (const vl::core::Instrument& instrument)
{
    const MidiRange own { instrument.lowestMidiNote, instrument.highestMidiNote };
    if (own != MidiRange {})
        return own;
    for (const auto& entry : templateRanges)
        if (sameNameIgnoringCase (entry.name, instrument.name))
            return entry.range;
    return own;
}

// Minor and diminished chords take the lower-case numeral, the others the upper-case one. In C
// major, D minor gives "ii", G7 gives "V7" and B diminished gives "viio". The suffix must be
// spelled as in the chord templates; an unknown one is treated as major.
std::string romanNumeralFor (int rootPitchClass, const std::string& suffix, int tonic, bool minor)
{
    const auto numeral = numeralForDegree (rootPitchClass - tonic, minor);
    if (suffix == "m")
        return std::string (numeral.lower);
    if (suffix == "dim")
        return std::string (numeral.lower) + "o";
    if (suffix == "7")
        return std::string (numeral.upper) + "7";
    return std::string (numeral.upper);
}

// Writes a selection of the report: annotations, onsets, staff indices and chord roots are not
// included.
std::string AnalyticsReport::toJson() const
{
    auto harmony = nlohmann::json::array();
    for (const auto& h : harmonyByMeasure)
        harmony.push_back ({ { "chordSymbol", h.chordSymbol }, { "measureIndex", h.measureIndex },
                             { "romanNumeral", h.romanNumeral } });

    auto warnings = nlohmann::json::array();
    for (const auto& w : rangeWarnings)
        warnings.push_back ({ { "measureIndex", w.measureIndex }, { "message", w.message },
                              { "midiNote", w.midiNote }, { "partIndex", w.partIndex } });

    auto issues = nlohmann::json::array();
    for (const auto& issue : voiceLeadingIssues)
        issues.push_back ({ { "details", issue.details }, { "measureIndex", issue.measureIndex },
                            { "rule", issue.rule } });

    // nlohmann::json keeps object keys sorted, which is the order the report promises.
    nlohmann::json out = nlohmann::json::object();
    out["analyzerVersion"] = analyzerVersion;
    out["detectedKey"] = detectedKey;
    out["difficultyScore"] = difficultyScore;
    out["harmonyByMeasure"] = std::move (harmony);
    out["keyConfidence"] = keyConfidence;
    // The counts come from the report's own vectors, so moving the JSON arrays into the output
    // does not affect them.
    out["rangeWarningCount"] = rangeWarnings.size();
    out["rangeWarnings"] = std::move (warnings);
    out["voiceLeadingIssueCount"] = voiceLeadingIssues.size();
    out["voiceLeadingIssues"] = std::move (issues);
    // Without arguments dump writes compact JSON on one line. It throws if a string is not valid
    // UTF-8, which matters because range messages contain the instrument name.
    return out.dump();
}

} // namespace vl::ai
