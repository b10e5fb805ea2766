#pragma once
// The rule-based assistant provider: picks a task from the request text, analyses the score text and
// proposes notes measure by measure from fixed patterns, in a voice the score leaves free and within the
// part's range. Stateless, safe on any thread.

#include "vl/ai/IAIProvider.h"
#include "vl/core/Pitch.h"

#include <string>
#include <string_view>

namespace vl::ai
{

class LocalRuleBasedAIProvider : public IAIProvider
{
public:
    std::string_view name() const override { return "LocalRuleBasedAI"; }

    /** Text that cannot be read gives a two-measure fallback score; analysis, preview and serialisation errors pass. */
    AIScoreProposal generateProposal (std::string_view prompt, CsrFormat format, std::string_view csrText) override;
};

/** The first task whose keyword occurs in the lower-cased text; "Harmonize" when none does. */
std::string classifyPromptTask (std::string_view prompt);

// Pitch classes may be any integer; they are folded into 0...11 and placed in the octave given (4 is C4...B4).
vl::core::Pitch pitchForClass (int pitchClass, unsigned octave);
vl::core::Pitch fifthForClass (int pitchClass, unsigned octave);
vl::core::Pitch thirdForClass (int pitchClass, bool minor, unsigned octave);

} // namespace vl::ai
