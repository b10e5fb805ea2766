#include "vl/ai/AIScoreProposal.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace vl::ai
{
namespace
{

using vl::core::Rational;

struct Span
{
    Rational start, end;
};

using VoiceKey = std::tuple<std::size_t, std::size_t, std::size_t, std::uint8_t>; // part, staff, measure, voice

// The signature in force: the last one set at or before the measure, 4/4 before any.
vl::core::TimeSignature timeSignatureAt (const vl::core::Staff& staff, std::size_t measureIndex)
{
    for (std::size_t i = measureIndex + 1; i-- > 0;)
        if (staff.measures[i].timeSignature)
            return *staff.measures[i].timeSignature;
    return {};
}

bool holdsElements (const vl::core::Measure& measure, std::uint8_t voiceIndex)
{
    const auto* voice = measure.findVoice (voiceIndex);
    return voice != nullptr && ! voice->elements.empty();
}

bool overlapsAny (const std::vector<Span>& spans, const Span& span)
{
    return std::any_of (spans.begin(), spans.end(), [&span] (const Span& s) { return s.start < span.end && span.start < s.end; });
}

// Accepting must never leave a voice whose notes overlap or run past the bar line, nor mix a proposal into
// the user's own line: the ghost notes for a voice are taken only when that voice holds nothing in any
// measure they fill, and each only when it lies inside its measure and clear of the ghost notes taken before it.
std::vector<bool> usableGhostNotes (const std::vector<GhostNote>& ghosts, const vl::core::Score& score)
{
    using StaffVoice = std::tuple<std::size_t, std::size_t, std::uint8_t>; // part, staff, voice
    std::map<StaffVoice, bool> voiceTaken;
    for (const auto& ghost : ghosts)
        if (ghostNoteFits (ghost, score))
        {
            const auto& measure = score.parts[ghost.partIndex].staves[ghost.staffIndex].measures[ghost.measureIndex];
            auto& taken = voiceTaken[{ ghost.partIndex, ghost.staffIndex, ghost.voiceIndex }];
            taken = taken || holdsElements (measure, ghost.voiceIndex);
        }

    std::vector<bool> usable (ghosts.size(), false);
    std::map<VoiceKey, std::vector<Span>> filled;
    for (std::size_t i = 0; i < ghosts.size(); ++i)
    {
        const auto& ghost = ghosts[i];
        if (! ghostNoteFits (ghost, score) || voiceTaken[{ ghost.partIndex, ghost.staffIndex, ghost.voiceIndex }]
            || ghost.duration <= Rational {} || ghost.onset < Rational {})
            continue;
        try
        {
            const auto& staff = score.parts[ghost.partIndex].staves[ghost.staffIndex];
            const Span span { ghost.onset, ghost.onset + ghost.duration };
            if (span.end > timeSignatureAt (staff, ghost.measureIndex).measureLength())
                continue;
            auto& spans = filled[{ ghost.partIndex, ghost.staffIndex, ghost.measureIndex, ghost.voiceIndex }];
            if (overlapsAny (spans, span))
                continue;
            spans.push_back (span);
            usable[i] = true;
        }
        catch (const std::overflow_error&)
        {
            // Times beyond the 64-bit range cannot be placed.
        }
        catch (const std::invalid_argument&)
        {
            // A signature with a zero field has no measure length to fit into.
        }
    }
    return usable;
}

} // namespace

bool ghostNoteFits (const GhostNote& note, const vl::core::Score& score)
{
    if (note.pitches.empty() || note.partIndex >= score.parts.size())
        return false;
    const auto& staves = score.parts[note.partIndex].staves;
    return note.staffIndex < staves.size() && note.measureIndex < staves[note.staffIndex].measures.size();
}

std::unique_ptr<vl::core::CompoundCommand> AIScoreProposal::toCommand (const vl::core::Score& score) const
{
    using namespace vl::core;
    auto command = std::make_unique<CompoundCommand> (summary.empty() ? std::string ("Accept AI Proposal")
                                                                      : "AI: " + summary);
    const auto usable = usableGhostNotes (ghostNotes, score);
    for (std::size_t i = 0; i < ghostNotes.size(); ++i)
    {
        if (! usable[i])
            continue;
        const auto& ghost = ghostNotes[i];

        Chord chord;
        chord.duration = ghost.duration;
        chord.notes.reserve (ghost.pitches.size());
        for (const auto& pitch : ghost.pitches)
            chord.notes.push_back (Note { 0, pitch, false, false, ghost.velocity });

        NotationElement element;
        element.onset = ghost.onset;
        element.data = std::move (chord);
        command->add (std::make_unique<InsertElementCommand> (
            ElementLocation { ghost.partIndex, ghost.staffIndex, ghost.measureIndex, ghost.voiceIndex },
            std::move (element)));
    }
    return command;
}

std::size_t AIScoreProposal::unusableGhostNoteCount (const vl::core::Score& score) const
{
    const auto usable = usableGhostNotes (ghostNotes, score);
    return static_cast<std::size_t> (std::count (usable.begin(), usable.end(), false));
}

} // namespace vl::ai
