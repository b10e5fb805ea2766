#include "vl/ai/LocalRuleBasedAIProvider.h"

#include "vl/ai/AIJobRunner.h"
#include "vl/ai/CsrText.h"
#include "vl/ai/MusicAnalytics.h"
#include "vl/core/ScoreFactories.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace vl::ai
{
namespace
{

using vl::core::Pitch;
using vl::core::Rational;

constexpr std::array<int, 4> fallbackRootOffsets { 0, 5, 7, 0 }; // tonic, fourth, fifth, tonic

vl::core::Instrument pianoInstrument()
{
    return { "Piano", "Pno.", "keyboard.piano", 0, 0, 0, 21, 108 };
}

vl::core::Score fallbackContext()
{
    return vl::core::createSinglePartScore ("AI Context", pianoInstrument(), 2, {}, { 0, "major" });
}

vl::core::Score readContext (std::string_view csrText, CsrFormat format)
{
    if (csrText.empty())
        return fallbackContext();
    try
    {
        return parseCsr (csrText, format);
    }
    catch (...)
    {
        // Unreadable text is not the user's fault to fix here: propose against a blank score instead.
        return fallbackContext();
    }
}

Pitch midiPitch (int midi) { return Pitch::fromMidi (midi, false); }

// Where the task's notes go before any voice is found taken: the accompaniment on the second staff of a
// grand staff, else beside the melody; the counter-melody and the melody on the first staff.
struct Placement
{
    std::size_t staff = 0;
    std::uint8_t voice = 1;
};

struct MeasureChord
{
    int root = 0;
    bool minor = false;
    int third = 4;
    int fifth = 7;
};

MeasureChord chordFor (const AnalyticsReport& report, std::size_t m)
{
    MeasureChord chord;
    if (m < report.harmonyByMeasure.size() && report.harmonyByMeasure[m].chordSymbol != "N.C.")
    {
        const auto& symbol = report.harmonyByMeasure[m].chordSymbol;
        chord.root = report.harmonyByMeasure[m].rootPitchClass;
        chord.minor = ! symbol.empty() && symbol.back() == 'm'; // "m" and "dim"
    }
    else
    {
        chord.root = pitchClassOf (report.tonic + fallbackRootOffsets[m % fallbackRootOffsets.size()]);
        chord.minor = report.minor;
    }
    chord.third = pitchClassOf (chord.root + (chord.minor ? 3 : 4));
    chord.fifth = pitchClassOf (chord.root + 7);
    return chord;
}

bool voiceHoldsElements (const vl::core::Staff& staff, std::uint8_t voice, std::size_t count)
{
    const auto limit = std::min (count, staff.measures.size());
    for (std::size_t m = 0; m < limit; ++m)
        if (const auto* v = staff.measures[m].findVoice (voice); v != nullptr && ! v->elements.empty())
            return true;
    return false;
}

std::optional<std::uint8_t> firstFreeVoice (const vl::core::Staff& staff, std::size_t count)
{
    for (std::uint8_t v = 0; v < 4; ++v)
        if (! voiceHoldsElements (staff, v, count))
            return v;
    return std::nullopt;
}

// The user's notes are never written over: the usual voice when it is free in every measure the proposal
// fills, else the first free voice of that staff, else of the nearest staff of the part (the earlier on a tie).
// With every voice taken the usual place stays, and the proposal's command leaves the notes out.
Placement choosePlacement (const vl::core::Score& context, Placement usual, std::size_t count)
{
    if (context.parts.empty() || usual.staff >= context.parts.front().staves.size())
        return usual;
    const auto& staves = context.parts.front().staves;
    if (! voiceHoldsElements (staves[usual.staff], usual.voice, count))
        return usual;
    if (const auto voice = firstFreeVoice (staves[usual.staff], count))
        return { usual.staff, *voice };
    for (std::size_t distance = 1; distance < staves.size(); ++distance)
        for (const std::size_t s : { usual.staff - distance, usual.staff + distance })
            if (s < staves.size()) // the first also wraps to a huge index below staff 0
                if (const auto voice = firstFreeVoice (staves[s], count))
                    return { s, *voice };
    return usual;
}

/** Moves the notes by whole octaves into the range, all by one amount so that the line keeps its shape, and
    by the smallest such amount; when no common move fits, each note is folded on its own. */
std::vector<int> foldIntoRange (std::vector<int> notes, MidiRange range)
{
    if (notes.empty() || range.lowest > range.highest)
        return notes;
    const auto [low, high] = std::minmax_element (notes.begin(), notes.end());
    const int lowest = *low, highest = *high;
    for (int octaves = 0; octaves <= 10; ++octaves)
        for (const int shift : { 12 * octaves, -12 * octaves })
            if (lowest + shift >= range.lowest && highest + shift <= range.highest)
            {
                for (auto& n : notes)
                    n += shift;
                return notes;
            }
    for (auto& n : notes)
    {
        while (n < range.lowest)
            n += 12;
        while (n - 12 >= range.lowest && n > range.highest)
            n -= 12;
    }
    return notes;
}

/** The octave of the pitch class nearest to the previous note (upwards on a tritone). */
int nearestOctave (int pitchClass, int previous)
{
    const int up = previous + pitchClassOf (pitchClass - previous);
    return up - previous > 6 ? up - 12 : up;
}

/** The lowest note the measure's chords sound on the staff, if any. */
std::optional<int> lowestNote (const vl::core::Measure& measure)
{
    std::optional<int> lowest;
    for (const auto& voice : measure.voices)
        for (const auto& element : voice.elements)
            if (const auto* chord = std::get_if<vl::core::Chord> (&element.data))
                for (const auto& note : chord->notes)
                    lowest = std::min (lowest.value_or (note.pitch.toMidi()), note.pitch.toMidi());
    return lowest;
}

struct TaskContext
{
    const vl::core::Score& context;
    std::string task;
    Placement placement;
    int base = 60;
    MidiRange range;
};

std::vector<Pitch> pitchesOf (const std::vector<int>& midi)
{
    std::vector<Pitch> pitches;
    for (const int k : midi)
        pitches.push_back (midiPitch (k));
    return pitches;
}

void appendPattern (std::vector<GhostNote>& out, std::size_t m, const Placement& at, Rational duration,
                    std::uint8_t velocity, const std::vector<Rational>& onsets, const std::vector<std::vector<int>>& midi)
{
    for (std::size_t i = 0; i < onsets.size(); ++i)
    {
        GhostNote ghost;
        ghost.partIndex = 0;
        ghost.staffIndex = at.staff;
        ghost.measureIndex = m;
        ghost.voiceIndex = at.voice;
        ghost.onset = onsets[i];
        ghost.duration = duration;
        ghost.pitches = pitchesOf (midi[i]);
        ghost.velocity = velocity;
        out.push_back (std::move (ghost));
    }
}

/** A line of single notes, one per onset. */
void appendLine (std::vector<GhostNote>& out, std::size_t m, const Placement& at, Rational duration, std::uint8_t velocity,
                 const std::vector<Rational>& onsets, const std::vector<int>& line)
{
    std::vector<std::vector<int>> notes;
    for (const int k : line)
        notes.push_back ({ k });
    appendPattern (out, m, at, duration, velocity, onsets, notes);
}

std::vector<int> harmonyChord (const TaskContext& t, std::size_t m, const MeasureChord& c)
{
    auto chord = foldIntoRange ({ t.base + c.root, t.base + c.third, t.base + c.fifth }, t.range);
    // Beside the melody on its own staff the chord stays below it, as far as the instrument reaches.
    if (t.placement.staff != 0 || t.context.parts.empty() || t.context.parts.front().staves.empty())
        return chord;
    const auto& melodyStaff = t.context.parts.front().staves.front();
    if (m >= melodyStaff.measures.size())
        return chord;
    if (const auto melody = lowestNote (melodyStaff.measures[m]))
        while (*std::max_element (chord.begin(), chord.end()) > *melody
               && *std::min_element (chord.begin(), chord.end()) - 12 >= t.range.lowest)
            for (auto& k : chord)
                k -= 12;
    return chord;
}

void appendTaskNotes (std::vector<GhostNote>& out, const TaskContext& t, std::size_t m, const MeasureChord& c)
{
    const int b = t.base;
    const std::vector<Rational> quarters { {}, { 1, 4 }, { 1, 2 }, { 3, 4 } };
    if (t.task == AITaskKind::harmonize)
    {
        const auto chord = harmonyChord (t, m, c);
        appendPattern (out, m, t.placement, { 1, 2 }, 74, { {}, { 1, 2 } }, { chord, chord });
    }
    else if (t.task == AITaskKind::bassline)
    {
        appendLine (out, m, t.placement, { 1, 4 }, 78, quarters,
                    foldIntoRange ({ 36 + c.root, 36 + c.fifth, 36 + c.root, 36 + c.fifth }, t.range));
    }
    else if (t.task == AITaskKind::arpeggio)
    {
        appendLine (out, m, t.placement, { 1, 8 }, 72, { {}, { 1, 8 }, { 1, 4 }, { 3, 8 } },
                    foldIntoRange ({ b + c.root, b + c.third, b + c.fifth, b + c.third }, t.range));
    }
    else if (t.task == AITaskKind::counterMelody)
    {
        const auto line = foldIntoRange ({ thirdForClass (c.root, c.minor, 5).toMidi(), fifthForClass (c.root, 4).toMidi() }, t.range);
        appendLine (out, m, t.placement, { 1, 2 }, 76, { {} }, { line[0] });
        appendLine (out, m, t.placement, { 1, 2 }, 74, { { 1, 2 } }, { line[1] });
    }
    else
    {
        // The root starts each measure in its usual octave; then each chord tone takes the octave nearest the
        // note before it, so root, third, fifth and octave rise step by step.
        const int root = pitchForClass (c.root, 4).toMidi();
        const int third = nearestOctave (c.third, root);
        const int fifth = nearestOctave (c.fifth, third);
        const int octave = nearestOctave (c.root, fifth);
        appendLine (out, m, t.placement, { 1, 4 }, 86, quarters, foldIntoRange ({ root, third, fifth, octave }, t.range));
    }
}

Placement usualPlacement (const std::string& task, bool grandStaff)
{
    if (task == AITaskKind::harmonize || task == AITaskKind::bassline || task == AITaskKind::arpeggio)
        return grandStaff ? Placement { 1, 0 } : Placement { 0, 1 };
    if (task == AITaskKind::counterMelody)
        return { 0, 1 };
    return { 0, 0 };
}

char lowerAscii (char c) { return c >= 'A' && c <= 'Z' ? static_cast<char> (c - 'A' + 'a') : c; }

} // namespace

std::string classifyPromptTask (std::string_view prompt)
{
    std::string lower (prompt);
    std::transform (lower.begin(), lower.end(), lower.begin(), lowerAscii);

    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> keywords { {
        { "bass", AITaskKind::bassline },
        { "counter", AITaskKind::counterMelody },
        { "arpegg", AITaskKind::arpeggio },
        { "broken", AITaskKind::arpeggio },
        // Before "melody": the prompt box's own "Harmonize melody softly" asks for chords.
        { "harmon", AITaskKind::harmonize },
        { "melody", AITaskKind::generateMelody },
        { "compose", AITaskKind::generateMelody },
    } };
    for (const auto& [word, task] : keywords)
        if (lower.find (word) != std::string::npos)
            return std::string (task);
    return std::string (AITaskKind::harmonize);
}

vl::core::Pitch pitchForClass (int pitchClass, unsigned octave)
{
    return midiPitch (pitchClassOf (pitchClass) + 12 * (static_cast<int> (octave) + 1));
}

vl::core::Pitch fifthForClass (int pitchClass, unsigned octave) { return pitchForClass (pitchClassOf (pitchClass) + 7, octave); }

vl::core::Pitch thirdForClass (int pitchClass, bool minor, unsigned octave)
{
    return pitchForClass (pitchClassOf (pitchClass) + (minor ? 3 : 4), octave);
}

AIScoreProposal LocalRuleBasedAIProvider::generateProposal (std::string_view prompt, CsrFormat format,
                                                            std::string_view csrText)
{
    AIScoreProposal proposal;
    proposal.tag = "local-rule-v1";
    proposal.providerName = "LocalRuleBasedAI";
    proposal.modelName = "RuleTheory-v1.0";
    proposal.format = format;

    const auto context = readContext (csrText, format);
    const auto report = analyzeScore (context);
    const auto task = classifyPromptTask (prompt);
    proposal.summary = task + " (" + report.detectedKey + ")";

    const std::size_t count = std::max<std::size_t> (1, context.measureCount());
    const bool grandStaff = ! context.parts.empty() && context.parts.front().staves.size() >= 2;
    const TaskContext taskContext { context, task, choosePlacement (context, usualPlacement (task, grandStaff), count),
                                    grandStaff ? 48 : 60,
                                    context.parts.empty() ? MidiRange {} : instrumentRange (context.parts.front().instrument) };

    auto preview = context;
    if (preview.parts.empty())
        preview = vl::core::createSinglePartScore ("AI Preview", pianoInstrument(), static_cast<std::int32_t> (count),
                                                   {}, { 0, "major" });

    for (std::size_t m = 0; m < count; ++m)
    {
        appendTaskNotes (proposal.ghostNotes, taskContext, m, chordFor (report, m));
        proposal.annotations.push_back ({ 0, static_cast<std::int32_t> (m), {}, "AI-" + task, task,
                                          "Generated " + task + " in " + report.detectedKey });
    }

    if (auto command = proposal.toCommand (preview); ! command->empty())
        command->execute (preview);
    proposal.previewText = serializeCsr (preview, format, CsrMeasureRange {});
    return proposal;
}

} // namespace vl::ai
