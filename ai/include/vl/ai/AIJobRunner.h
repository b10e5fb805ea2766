#pragma once
// Runs one assistant request: the score becomes text on the calling thread, the provider runs on a
// worker thread behind a std::future, and a shared flag lets any holder cancel it.

#include "vl/ai/CsrFormat.h"
#include "vl/ai/IAIProvider.h"
#include "vl/core/Score.h"

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>

namespace vl::ai
{

/** The task names offered to the user; carried as plain strings, so any text is accepted. */
namespace AITaskKind
{
inline constexpr std::string_view harmonize = "Harmonize";
inline constexpr std::string_view bassline = "Bassline";
inline constexpr std::string_view counterMelody = "CounterMelody";
inline constexpr std::string_view arpeggio = "Arpeggio";
inline constexpr std::string_view generateMelody = "GenerateMelody";
} // namespace AITaskKind

struct AIJobRequest
{
    std::string prompt;
    std::string task { AITaskKind::harmonize };
    CsrFormat format = CsrFormat::CompactJson;
    CsrMeasureRange measures; // the whole score by default

    bool operator== (const AIJobRequest&) const = default;
};

/** Copies share one flag; a null token is never cancelled. */
using CancellationToken = std::shared_ptr<std::atomic<bool>>;

inline CancellationToken makeCancellationToken() { return std::make_shared<std::atomic<bool>> (false); }
inline bool isCancelled (const CancellationToken& token) { return token != nullptr && token->load(); }

/** Fraction done and a text; called on the worker thread. May be empty. */
using AIProgressCallback = std::function<void (float, const std::string&)>;

class AIJobRunner
{
public:
    /** Serialises score on this thread and starts the job; the score is not used after the call returns.
        Serialisation errors (e.g. nlohmann's type error for text that is not UTF-8) are thrown from here,
        and then no job is started. Errors inside the job come back from the future's get().
        provider must outlive the job; destroying the future of a running job waits for it. */
    std::future<AIScoreProposal> submitAsync (IAIProvider& provider, const vl::core::Score& score,
                                              const AIJobRequest& request, CancellationToken token,
                                              AIProgressCallback progress) const;

    /** The job's body, on the worker thread; the token is checked before and after the provider runs. */
    static AIScoreProposal runJob (IAIProvider& provider, const std::string& fullPrompt, CsrFormat format,
                                   const std::string& csrText, const CancellationToken& token,
                                   const AIProgressCallback& progress);
};

} // namespace vl::ai
