#include "vl/ai/AIScoreProposal.h"

#include <algorithm>
#include <utility>

namespace vl::ai
{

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
    for (const auto& ghost : ghostNotes)
    {
        if (! ghostNoteFits (ghost, score))
            continue;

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
    return static_cast<std::size_t> (std::count_if (ghostNotes.begin(), ghostNotes.end(),
                                                    [&score] (const GhostNote& g) { return ! ghostNoteFits (g, score); }));
}

} // namespace vl::ai
