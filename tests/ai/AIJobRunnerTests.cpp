/*
 * Checks how AIJobRunner takes a score through a provider. submitAsync turns the score into text
 * on the calling thread; a worker then reports progress, asks the provider and delivers the
 * proposal, or the exception, through a future. ScriptedProvider and Recorder note what the worker
 * did without any lock, so a test waits on the future before it reads them. Cancellation is tried
 * before and during the provider call, and the last test edits the score while the worker is held
 * back.
 */
#include "AssistantTestScores.h"

#include "vl/ai/AIJobRunner.h"
#include "vl/ai/CsrText.h"
#include "vl/ai/LocalRuleBasedAIProvider.h"
#include "vl/core/Commands.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace vl::ai;

namespace
{

struct ProgressCall
{
    float fraction;
    std::string text;
    std::thread::id thread;
};

/** Records its calls and the progress it is given; the test reads both only after the future is ready. */
struct Recorder
{
    std::vector<ProgressCall> calls;
    // The returned function captures this recorder, so the recorder must outlive the job;
    // push_back is unguarded, so reports must not overlap.
    AIProgressCallback callback()
    {
        return [this] (float fraction, const std::string& text) {
            calls.push_back ({ fraction, text, std::this_thread::get_id() });
        };
    }
};

/** A provider that answers with a fixed proposal, optionally cancelling its own job while it works. */
class ScriptedProvider : public IAIProvider
{
public:
    std::string_view name() const override { return "Scripted"; }
    // Counts and copies its input before it cancels or throws, so callCount includes calls that
    // fail; the views become strings because the caller's text need not outlive the call.
    AIScoreProposal generateProposal (std::string_view prompt, CsrFormat format, std::string_view csrText) override
    {
        ++callCount;
        seenPrompt = prompt;
        seenFormat = format;
        seenText = csrText;
        // By now the runner has passed its check before the provider, so only a check afterwards
        // can notice this token.
        if (cancelWhileWorking)
            cancelWhileWorking->store (true);
        if (throwWhileWorking)
            throw std::runtime_error ("provider failed");
        return answer;
    }

    // The notes and the annotation give a cancelled job something to drop, and the names give it
    // an origin to keep.
    AIScoreProposal answer = [] {
        AIScoreProposal p;
        p.tag = "scripted";
        p.summary = "Harmonize (C major)";
        p.format = CsrFormat::Abc;
        p.previewText = "X:1";
        p.providerName = "Scripted";
        p.modelName = "Script-1";
        p.ghostNotes.resize (2);
        p.annotations.resize (1);
        return p;
    }();
    int callCount = 0;
    std::string seenPrompt, seenText;
    // Starts on a format the first test does not ask for, so finding Abc there proves that the
    // call delivered it.
    CsrFormat seenFormat = CsrFormat::CompactJson;
    CancellationToken cancelWhileWorking;
    bool throwWhileWorking = false;
};

class AIJobRunnerTest : public ::testing::Test
{
protected:
    vl::core::Score score = vl::test::shapedScore ({ { vl::core::Instrument {}, 1 } }, 2);
    AIJobRunner runner;
    ScriptedProvider provider;
    Recorder recorder;
};

// The result when the provider was not asked: apart from tag and summary it is a default proposal,
// so comparing with it also shows that no provider name or note slipped in.
AIScoreProposal cancelledDefault()
{
    AIScoreProposal p;
    p.tag = "cancelled";
    p.summary = "Cancelled";
    return p;
}

} // namespace

TEST_F (AIJobRunnerTest, ProviderGetsTaskPromptAndTheScoreText)
{
    AIJobRequest request;
    request.task = "Bassline";
    request.prompt = "walking bass";
    request.format = CsrFormat::Abc;
    const auto proposal = runner.submitAsync (provider, score, request, makeCancellationToken(), recorder.callback()).get();

    EXPECT_EQ (provider.seenPrompt, "Bassline: walking bass");
    EXPECT_EQ (provider.seenFormat, CsrFormat::Abc);
    EXPECT_EQ (provider.seenText, serializeCsr (score, CsrFormat::Abc, {}));
    EXPECT_EQ (proposal, provider.answer);

    // One report precedes the provider and one follows it; both come from the worker, even the one
    // about the serialisation that the caller's thread did.
    ASSERT_EQ (recorder.calls.size(), 2u);
    EXPECT_EQ (recorder.calls[0].fraction, 0.15f);
    EXPECT_EQ (recorder.calls[0].text, "Serialized score to CSR...");
    EXPECT_EQ (recorder.calls[1].fraction, 1.0f);
    EXPECT_EQ (recorder.calls[1].text, "Proposal ready");
    for (const auto& call : recorder.calls)
        EXPECT_NE (call.thread, std::this_thread::get_id());
}

TEST_F (AIJobRunnerTest, TokenSetBeforeTheJobSkipsTheProvider)
{
    const auto token = makeCancellationToken();
    token->store (true);
    const auto proposal = runner.submitAsync (provider, score, {}, token, recorder.callback()).get();

    EXPECT_EQ (proposal, cancelledDefault());
    EXPECT_EQ (provider.callCount, 0);
    // The token is checked after the first report, so that one still arrives; the provider and the
    // final report are skipped.
    ASSERT_EQ (recorder.calls.size(), 1u);
    EXPECT_EQ (recorder.calls[0].text, "Serialized score to CSR...");
}

TEST_F (AIJobRunnerTest, TokenSetWhileTheProviderWorksDropsNotesButKeepsItsOrigin)
{
    const auto token = makeCancellationToken();
    provider.cancelWhileWorking = token;
    const auto proposal = runner.submitAsync (provider, score, {}, token, recorder.callback()).get();

    // Unlike a job stopped beforehand, this one keeps the provider's format, preview text and
    // names.
    auto expected = provider.answer;
    expected.tag = "cancelled";
    expected.summary = "Cancelled";
    expected.ghostNotes.clear();
    expected.annotations.clear();
    EXPECT_EQ (proposal, expected);
    EXPECT_EQ (provider.callCount, 1);
    ASSERT_EQ (recorder.calls.size(), 1u); // no "Proposal ready"
}

TEST_F (AIJobRunnerTest, EmptyTokenAndCallbackRunTheProviderOnce)
{
    // A null token must not be dereferenced and an empty callback must not be called.
    const auto proposal = runner.submitAsync (provider, score, {}, nullptr, {}).get();
    EXPECT_EQ (proposal, provider.answer);
    EXPECT_EQ (provider.callCount, 1);
    EXPECT_EQ (provider.seenPrompt, "Harmonize: ");
}

TEST_F (AIJobRunnerTest, FailuresInsideTheJobComeBackThroughTheFuture)
{
    provider.throwWhileWorking = true;
    auto failing = runner.submitAsync (provider, score, {}, nullptr, {});
    EXPECT_THROW (failing.get(), std::runtime_error);

    // A second provider, since the fixture's now throws by itself; its count of 0 shows that the
    // first report, and with it the exception, comes before the provider call.
    ScriptedProvider quiet;
    auto throwingCallback = [] (float, const std::string&) { throw std::logic_error ("progress failed"); };
    auto failingCallback = runner.submitAsync (quiet, score, {}, nullptr, throwingCallback);
    EXPECT_THROW (failingCallback.get(), std::logic_error);
    EXPECT_EQ (quiet.callCount, 0);
}

TEST_F (AIJobRunnerTest, SerialisationFailureIsThrownToTheCallerAndStartsNoJob)
{
    // A lone 0xFF byte is not valid UTF-8, which nlohmann::json refuses to dump. The text is made
    // before any worker starts, so the exception leaves submitAsync itself and the recorder can be
    // read without a future.
    score.metadata.title = "\xff";
    EXPECT_THROW ((void) runner.submitAsync (provider, score, {}, nullptr, recorder.callback()), nlohmann::json::type_error);
    EXPECT_EQ (provider.callCount, 0);
    EXPECT_TRUE (recorder.calls.empty());
}

/** Holds the real provider back on a latch, so that the job is still running while the caller edits. */
class GatedProvider : public IAIProvider
{
public:
    explicit GatedProvider (std::latch& gate) : gate (gate) {}
    std::string_view name() const override { return inner.name(); }
    AIScoreProposal generateProposal (std::string_view prompt, CsrFormat format, std::string_view csrText) override
    {
        gate.wait();
        return inner.generateProposal (prompt, format, csrText);
    }

private:
    std::latch& gate;
    LocalRuleBasedAIProvider inner;
};

TEST_F (AIJobRunnerTest, CallerEditsItsScoreWhileTheJobRuns)
{
    for (std::size_t m = 0; m < 2; ++m)
        vl::test::addLine (score, { 0, 0, m, 0 }, { "C4", "E4", "G4", "C5" });
    const auto sent = score;

    // The edits begin as soon as the job is submitted, with nothing ordering them against the
    // worker: a worker that read the score itself (rather than the text made before the call
    // returned) would race with them, which ThreadSanitizer reports, and would see the edits.
    std::latch edited (1);
    // Declared before the provider that refers to it; the worker stays blocked until count_down
    // brings it to zero.
    GatedProvider gated (edited);
    auto future = runner.submitAsync (gated, score, {}, makeCancellationToken(), recorder.callback());

    // Reallocating the very vectors that were serialised.
    score.metadata.title = "Edited";
    for (int i = 0; i < 200; ++i)
    {
        vl::core::AddMeasureCommand addMeasure;
        addMeasure.execute (score);
        vl::test::addChord (score, { 0, 0, score.measureCount() - 1, 0 }, {}, { "D4" });
    }
    edited.count_down();

    // A plain get() would hang if the job never finished; requiring ready also rejects a deferred
    // task that had not started.
    ASSERT_EQ (future.wait_for (std::chrono::seconds (30)), std::future_status::ready);
    const auto proposal = future.get();
    EXPECT_EQ (proposal.summary, "Harmonize (C major)");
    EXPECT_EQ (proposal.ghostNotes.size(), 4u); // two measures: the score as it was sent
    EXPECT_EQ (parseCsr (proposal.previewText, CsrFormat::CompactJson).metadata.title, sent.metadata.title);
    EXPECT_EQ (recorder.calls.size(), 2u);
}
