#pragma once
// Rule-based analysis of a score: key, chord per measure, range warnings, voice leading and
// difficulty, with markers for the canvas and the report's JSON text. Pure functions, any thread.

#include "vl/ai/OverlayAnnotation.h"
#include "vl/core/Rational.h"
#include "vl/core/Score.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vl::ai
{

/** Weight per pitch class, index 0 = C. */
using PitchClassWeights = std::array<double, 12>;

struct MeasureHarmony
{
    std::size_t measureIndex = 0;
    std::string chordSymbol = "N.C."; // root name + quality suffix, or "N.C."
    std::string romanNumeral = "-";
    std::int32_t rootPitchClass = 0;

    bool operator== (const MeasureHarmony&) const = default;
};

struct RangeWarning
{
    std::size_t partIndex = 0;
    std::size_t staffIndex = 0;
    std::size_t measureIndex = 0;
    vl::core::Rational onset;
    std::int32_t midiNote = 0;
    std::int32_t lowestMidi = 0;
    std::int32_t highestMidi = 0;
    std::string message;

    bool operator== (const RangeWarning&) const = default;
};

struct VoiceLeadingIssue
{
    std::size_t measureIndex = 0;
    vl::core::Rational onset;
    std::string rule; // "Voice Crossing", "Parallel 5ths" or "Parallel Octaves"
    std::string details;

    bool operator== (const VoiceLeadingIssue&) const = default;
};

struct AnalyticsReport
{
    std::string analyzerVersion = "1.0.0";
    std::string detectedKey = "C major";
    std::int32_t tonic = 0;
    bool minor = false;
    double keyConfidence = 0.0;   // 0...1
    double difficultyScore = 0.0; // 0...100, one decimal
    std::vector<MeasureHarmony> harmonyByMeasure;
    std::vector<RangeWarning> rangeWarnings;
    std::vector<VoiceLeadingIssue> voiceLeadingIssues;
    std::vector<OverlayAnnotation> annotations; // in the order the findings were made

    /** Compact JSON, sorted keys; throws nlohmann's type error for a message that is not valid UTF-8. */
    std::string toJson() const;

    bool operator== (const AnalyticsReport&) const = default;
};

/** Never throws for a well-formed score. */
AnalyticsReport analyzeScore (const vl::core::Score& score);

/** The best chord template over the measure's weights; "N.C." when the weights are (almost) all zero.
    Equal scores go to the chord whose tones all lie in the key (with the raised leading note in minor). */
MeasureHarmony estimateMeasureHarmony (const PitchClassWeights& weights, std::size_t measureIndex,
                                       int tonic, bool minor);

/** Pearson correlation of the weights rotated to tonic with the profile; 0 when either is flat. */
double profileCorrelation (const PitchClassWeights& weights, const PitchClassWeights& profile, int tonic);

/** The lowest and highest written MIDI note an instrument plays. */
struct MidiRange
{
    int lowest = 21;
    int highest = 108;

    bool operator== (const MidiRange&) const = default;
};

/** The instrument's own range when it has one other than the piano's default; else that of the template
    instrument of the same name (the text forms keep only the name); else the piano's 21...108. */
MidiRange instrumentRange (const vl::core::Instrument& instrument);

/** Suffix "m" and "dim" give the lower-case numeral, "7" appends 7; degrees outside the scale give "b/#". */
std::string romanNumeralFor (int rootPitchClass, const std::string& suffix, int tonic, bool minor);

/** 0...11 for any integer, negative ones included. */
constexpr int pitchClassOf (int value) noexcept
{
    const int r = value % 12;
    return r < 0 ? r + 12 : r;
}

} // namespace vl::ai
