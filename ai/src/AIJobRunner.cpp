/*
 * Turns a request into plain text on the calling thread, then has the provider work on that text
 * through std::async. Cancelling is cooperative: the token is read around the provider call but
 * not during it, so a cancelled job still ends normally and its future yields a proposal marked as
 * cancelled.
 */
#include "vl/ai/AIJobRunner.h"

#include "vl/ai/CsrText.h"

#include <utility>

namespace vl::ai
{
namespace
{
// Drops what could be committed or drawn; previewText and the provider and model names stay as
// they came.
AIScoreProposal markCancelled (AIScoreProposal proposal)
{
    proposal.tag = "cancelled";
    proposal.summary = "Cancelled";
    proposal.ghostNotes.clear();
    proposal.annotations.clear();
    return proposal;
}
} // namespace

std::future<AIScoreProposal> AIJobRunner::submitAsync (IAIProvider& provider, const vl::core::Score& score,
                                                       const AIJobRequest& request, CancellationToken token,
                                                       AIProgressCallback progress) const
{
    auto csrText = serializeCsr (score, request.format, request.measures);
    // The provider has no task parameter, so the task travels as a prefix, e.g. "Bassline: slow
    // and simple".
    auto fullPrompt = request.task + ": " + request.prompt;

    // The closure owns text only: the document may be edited while the job runs.
    return std::async (std::launch::async,
                       [&provider, fullPrompt = std::move (fullPrompt), format = request.format,
                        csrText = std::move (csrText), token = std::move (token), progress = std::move (progress)] {
                           return runJob (provider, fullPrompt, format, csrText, token, progress);
                       });
}

AIScoreProposal AIJobRunner::runJob (IAIProvider& provider, const std::string& fullPrompt, CsrFormat format,
                                     const std::string& csrText, const CancellationToken& token,
                                     const AIProgressCallback& progress)
{
    if (progress)
        progress (0.15f, "Serialized score to CSR...");
    if (isCancelled (token))
        return markCancelled (AIScoreProposal {});

    auto proposal = provider.generateProposal (fullPrompt, format, csrText);
    // Catches a cancel raised while the provider was working.
    if (isCancelled (token))
        return markCancelled (std::move (proposal));

    if (progress)
        progress (1.0f, "Proposal ready");
    return proposal;
}

} // namespace vl::ai
