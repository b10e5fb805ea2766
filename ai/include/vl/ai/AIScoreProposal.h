#pragma once
// What an assistant job hands back: proposed chords (ghost notes), markers and a preview text,
// and their conversion into one undoable command. Plain values, any thread.

#include "vl/ai/CsrFormat.h"
#include "vl/ai/OverlayAnnotation.h"
#include "vl/core/Commands.h"
#include "vl/core/Pitch.h"
#include "vl/core/Rational.h"
#include "vl/core/Score.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vl::ai
{

/** One proposed chord, addressed by indices into the score it was made for. */
struct GhostNote
{
    std::size_t partIndex = 0;
    std::size_t staffIndex = 0;
    std::size_t measureIndex = 0;
    std::uint8_t voiceIndex = 0; // 0...3
    vl::core::Rational onset;    // whole notes from the start of the measure
    vl::core::Rational duration { 1, 4 };
    std::vector<vl::core::Pitch> pitches;
    std::uint8_t velocity = 82;

    bool operator== (const GhostNote&) const = default;
};

/** Whether the ghost note is addressed to a place in score: it has pitches and its part, staff and measure exist.
    toCommand also asks its voice to be free of the user's elements and the note to lie inside its measure. */
bool ghostNoteFits (const GhostNote& note, const vl::core::Score& score);

struct AIScoreProposal
{
    std::string tag;     // "local-rule-v1", or "cancelled"
    std::string summary; // one line for the user; also names the undo step
    CsrFormat format = CsrFormat::CompactJson;
    std::string previewText; // the score with the proposal applied, in format
    std::vector<OverlayAnnotation> annotations;
    std::string providerName;
    std::string modelName;
    std::vector<GhostNote> ghostNotes; // in the order the provider made them

    /** One insertion per ghost note that fits score: addressed to a place in it, into a voice that holds no
        element in any measure the proposal fills there, inside its measure's time signature and clear of the
        ghost notes taken before it.
        Never null, possibly empty ("nothing to commit"). Ids are drawn when the command executes. */
    std::unique_ptr<vl::core::CompoundCommand> toCommand (const vl::core::Score& score) const;

    /** The ghost notes toCommand leaves out for score, so that a caller can say so rather than lose them unseen. */
    std::size_t unusableGhostNoteCount (const vl::core::Score& score) const;

    bool operator== (const AIScoreProposal&) const = default;
};

} // namespace vl::ai
