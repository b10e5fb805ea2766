#include "vl/ai/LocalRuleBasedAIProvider.h"

#include "vl/ai/AIJobRunner.h"
#include "vl/ai/CsrText.h"
#include "vl/ai/MusicAnalytics.h"
#include "vl/core/ScoreFactories.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>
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

struct Target
{
    std::size_t staff = 0;
    std::uint8_t voice = 1;
    int base = 60;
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

struct NoteSpec
{
    Rational onset;
    std::vector<Pitch> pitches;
};

void appendPattern (std::vector<GhostNote>& out, std::size_t m, std::size_t staff, std::uint8_t voice,
                    Rational duration, std::uint8_t velocity, std::vector<NoteSpec> notes)
{
    for (auto& spec : notes)
    {
        GhostNote ghost;
        ghost.partIndex = 0;
        ghost.staffIndex = staff;
        ghost.measureIndex = m;
        ghost.voiceIndex = voice;
        ghost.onset = spec.onset;
        ghost.duration = duration;
        ghost.pitches = std::move (spec.pitches);
        ghost.velocity = velocity;
        out.push_back (std::move (ghost));
    }
}

void appendTaskNotes (std::vector<GhostNote>& out, const std::string& task, std::size_t m, const Target& target,
                      const MeasureChord& c)
{
    const int b = target.base;
    if (task == AITaskKind::harmonize)
    {
        const std::vector<Pitch> triad { midiPitch (b + c.root), midiPitch (b + c.third), midiPitch (b + c.fifth) };
        appendPattern (out, m, target.staff, target.voice, { 1, 2 }, 74, { { {}, triad }, { { 1, 2 }, triad } });
    }
    else if (task == AITaskKind::bassline)
    {
        const auto root = midiPitch (36 + c.root);
        const auto fifth = midiPitch (36 + c.fifth);
        appendPattern (out, m, target.staff, target.voice, { 1, 4 }, 78,
                       { { {}, { root } }, { { 1, 4 }, { fifth } }, { { 1, 2 }, { root } }, { { 3, 4 }, { fifth } } });
    }
    else if (task == AITaskKind::arpeggio)
    {
        appendPattern (out, m, target.staff, target.voice, { 1, 8 }, 72,
                       { { {}, { midiPitch (b + c.root) } },
                         { { 1, 8 }, { midiPitch (b + c.third) } },
                         { { 1, 4 }, { midiPitch (b + c.fifth) } },
                         { { 3, 8 }, { midiPitch (b + c.third) } } });
    }
    else if (task == AITaskKind::counterMelody)
    {
        appendPattern (out, m, 0, 1, { 1, 2 }, 76, { { {}, { thirdForClass (c.root, c.minor, 5) } } });
        appendPattern (out, m, 0, 1, { 1, 2 }, 74, { { { 1, 2 }, { fifthForClass (c.root, 4) } } });
    }
    else
    {
        appendPattern (out, m, 0, 0, { 1, 4 }, 86,
                       { { {}, { pitchForClass (c.root, 4) } },
                         { { 1, 4 }, { thirdForClass (c.root, c.minor, 4) } },
                         { { 1, 2 }, { fifthForClass (c.root, 4) } },
                         { { 3, 4 }, { pitchForClass (c.root, 5) } } });
    }
}

char lowerAscii (char c) { return c >= 'A' && c <= 'Z' ? static_cast<char> (c - 'A' + 'a') : c; }

} // namespace

std::string classifyPromptTask (std::string_view prompt)
{
    std::string lower (prompt);
    std::transform (lower.begin(), lower.end(), lower.begin(), lowerAscii);

    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> keywords { {
        { "bass", AITaskKind::bassline },
        { "counter", AITaskKind::counterMelody },
        { "arpegg", AITaskKind::arpeggio },
        { "broken", AITaskKind::arpeggio },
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
    const Target target = grandStaff ? Target { 1, 0, 48 } : Target { 0, 1, 60 };

    auto preview = context;
    if (preview.parts.empty())
        preview = vl::core::createSinglePartScore ("AI Preview", pianoInstrument(), static_cast<std::int32_t> (count),
                                                   {}, { 0, "major" });

    for (std::size_t m = 0; m < count; ++m)
    {
        appendTaskNotes (proposal.ghostNotes, task, m, target, chordFor (report, m));
        proposal.annotations.push_back ({ 0, static_cast<std::int32_t> (m), {}, "AI-" + task, task,
                                          "Generated " + task + " in " + report.detectedKey });
    }

    if (auto command = proposal.toCommand (preview); ! command->empty())
        command->execute (preview);
    proposal.previewText = serializeCsr (preview, format, CsrMeasureRange {});
    return proposal;
}

} // namespace vl::ai
