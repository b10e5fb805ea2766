#pragma once
// The interface of an assistant provider: it sees the score only as text and answers with a proposal.

#include "vl/ai/AIScoreProposal.h"
#include "vl/ai/CsrFormat.h"

#include <string_view>

namespace vl::ai
{

/** Called on a job's worker thread while the user-interface thread goes on: implementations must be safe for that. */
class IAIProvider
{
public:
    virtual ~IAIProvider() = default;
    virtual std::string_view name() const = 0;
    virtual AIScoreProposal generateProposal (std::string_view prompt, CsrFormat format, std::string_view csrText) = 0;
};

} // namespace vl::ai
