/*
 * Drives the fallback synth with calls pinned to sample positions, renders the result into stereo
 * buffers and measures the signal or reads the voice state behind it. The helpers wrap each note
 * or program change as a scheduled call, which renderScript plays in blocks of the chosen size.
 * The parameterised tests repeat facts about timing, pitch, envelopes and clicks over two sample
 * rates and four block sizes; the plain ones cover voice stealing, program slots, input limits and
 * the part mix. A synth keeps its voices between renders, so a test can render, act on the synth
 * directly, then render or inspect again. One test hands its samples to numpy, so pitch does not
 * rest on the C++ measures alone.
 */
#include "SynthRendering.h"
#include "TimelineFixtures.h"

#include "support/TempFolder.h"
#include "vl/audio/FallbackSynth.h"
#include "vl/audio/PlaybackTimeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>

namespace
{

using vl::audio::EnvelopeStage;
using vl::audio::FallbackSynth;
using vl::audio::PartMix;
using vl::test::firstNonZero;
using vl::test::lastNonZero;
using vl::test::peakIn;
using vl::test::renderScript;
using vl::test::RenderSettings;
using vl::test::StereoSignal;
using vl::test::SynthCall;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Sets the rate before any note is scheduled, so a note's timing and envelope run at that rate
// from its first sample.
std::unique_ptr<FallbackSynth> makeSynth (double rate)
{
    auto synth = std::make_unique<FallbackSynth>();
    synth->setSampleRate (rate);
    return synth;
}

SynthCall noteOn (std::int64_t sample, std::uint64_t part, std::uint8_t note, std::uint8_t velocity = 100)
{
    // The lambda captures by value because it runs during the render, long after these parameters
    // have gone out of scope.
    return { sample, [=] (FallbackSynth& s) { s.noteOn (part, note, velocity); } };
}

SynthCall noteOff (std::int64_t sample, std::uint64_t part, std::uint8_t note)
{
    return { sample, [=] (FallbackSynth& s) { s.noteOff (part, note); } };
}

SynthCall program (std::int64_t sample, std::uint64_t part, std::uint8_t value)
{
    return { sample, [=] (FallbackSynth& s) { s.setProgram (part, value); } };
}

// Rounds to the nearest sample instead of truncating, so a product just below a whole number does
// not lose a sample: 0.3 s at 44100 Hz is 13230.
std::int64_t samplesOf (double seconds, double rate) { return std::llround (seconds * rate); }

// ---- physical facts over sample rates and block sizes ------------------------------------------

class SynthAtRateAndBlock : public ::testing::TestWithParam<std::tuple<double, int>>
{
protected:
    double rate() const { return std::get<0> (GetParam()); }
    // Sets only the block size; the mix settings keep their defaults.
    RenderSettings settings() const { return RenderSettings { std::get<1> (GetParam()) }; }
};

TEST_P (SynthAtRateAndBlock, NoteStartsOnItsSampleFromZeroPhase)
{
    auto synth = makeSynth (rate());
    // 1237 is not a multiple of 64, 97, 256 or 1000, so at each tested block size the note begins
    // inside a block and not on its edge.
    const std::int64_t onset = 1237;
    const auto out = renderScript (*synth, 4000, { noteOn (onset, 0, 69) }, settings());
    // sin 0 is 0, so the note's first sample is silent and the next one is not.
    EXPECT_EQ (firstNonZero (out.left), onset + 1);
    EXPECT_EQ (firstNonZero (out.right), onset + 1);
    // A positive second sample shows that the wave rises from phase 0; starting half a cycle on
    // would also give a silent first sample.
    EXPECT_GT (out.left[onset + 1], 0.0f);
}

TEST_P (SynthAtRateAndBlock, NotesSoundAtTheirEqualTemperedPitch)
{
    // Twelve notes double the frequency, so these three should sound at 440, 880 and 110 Hz.
    for (const int note : { 69, 81, 45 })
    {
        SCOPED_TRACE (note);
        auto synth = makeSynth (rate());
        const auto length = samplesOf (1.2, rate());
        const auto out = renderScript (*synth, length, { program (0, 0, 16), noteOn (0, 0, static_cast<std::uint8_t> (note)) },
                                       settings());
        const double expected = 440.0 * std::pow (2.0, (note - 69) / 12.0);
        // Measuring from 0.2 s leaves out the onset and gives a window of one second, which holds
        // about 110 cycles even for the lowest note.
        EXPECT_NEAR (vl::test::zeroCrossingFrequency (out.left, samplesOf (0.2, rate()), length, rate()), expected, 0.05);
    }
}

TEST_P (SynthAtRateAndBlock, ReleaseFallsLinearlyToExactSilence)
{
    auto synth = makeSynth (rate());
    const auto release = samplesOf (1.5, rate()); // past the decay into the sustain
    const double releaseSeconds = 0.12; // program 16's family
    auto out = renderScript (*synth, release, { program (0, 0, 16), noteOn (0, 0, 60) }, settings());
    // The voice is read between two renders: the second one carries on from the state the first
    // left, so this is the level from which the release starts.
    const double levelAtRelease = synth->getVoices()[0].level;
    EXPECT_NEAR (levelAtRelease, 0.68, 0.0011);

    synth->noteOff (0, 60);
    const auto tail = renderScript (*synth, samplesOf (0.3, rate()), {}, settings());
    // The release falls at a fixed slope, full level in 0.12 s, so a lower starting level ends
    // sooner: 0.68 × 0.12 × 44100 is about 3599 samples. The tail is rendered for 0.3 s so that
    // the end falls well inside it.
    const double expectedEnd = levelAtRelease * releaseSeconds * rate();
    EXPECT_NEAR (static_cast<double> (lastNonZero (tail.left)), expectedEnd, 2.0);

    // Each tenth of the release is quieter than the one before.
    float previous = peakIn (out.left, release - samplesOf (0.02, rate()), release);
    // Stops after nine tenths, before the release reaches silence. At 44100 Hz a tenth is about
    // 360 samples and a cycle of note 60 about 169, so each window holds two full cycles and its
    // peak follows the envelope, not the phase.
    for (int step = 0; step < 9; ++step)
    {
        const auto from = static_cast<std::int64_t> (expectedEnd * step / 10.0);
        const float peak = peakIn (tail.left, from, from + static_cast<std::int64_t> (expectedEnd / 10.0));
        EXPECT_LT (peak, previous) << step;
        previous = peak;
    }
    EXPECT_EQ (synth->activeVoiceCount(), 0u);
}

TEST_P (SynthAtRateAndBlock, MetronomeClicksOnTheBeatsWithALouderFirstBeat)
{
    // One 3/4 measure gives three clicks, and the times and accents come from the real timeline
    // builder, so the test covers its beats as well as the synth's click.
    vl::core::Score score = vl::test::makeScore (1, vl::core::TimeSignature { 3, 4 });
    const auto timeline = vl::audio::buildPlaybackTimeline (score, 0);
    std::vector<SynthCall> calls;
    std::vector<std::int64_t> beats;
    for (const auto& event : timeline.events)
        if (event.type == vl::audio::PlaybackEventType::MetronomeClick)
        {
            beats.push_back (samplesOf (event.seconds, rate()));
            // The accent flag is copied out of the event into the lambda, which runs only once the
            // render starts.
            calls.push_back ({ beats.back(), [accent = event.data1 != 0] (FallbackSynth& s) { s.triggerClick (accent); } });
        }
    // Fatal on purpose, since the comparisons at the end index three peaks.
    ASSERT_EQ (beats.size(), 3u);

    auto synth = makeSynth (rate());
    const auto out = renderScript (*synth, samplesOf (1.5, rate()), calls, settings());

    // A click sounds for 0.028 s × ln(1 / 0.0005) and leaves silence until the next beat.
    const double clickLength = 0.028 * std::log (2000.0) * rate();
    // About 0.213 s, or 9385 samples at 44100 Hz, so a click is over well before the next beat
    // half a second later.
    std::vector<float> peaks;
    for (const auto beat : beats)
    {
        // The search starts 0.25 s before the beat, where the previous click has already ended,
        // and is held at 0 for the first beat. Like a note, a click starts from a zero sample,
        // hence beat + 1.
        EXPECT_EQ (firstNonZero (out.left, std::max<std::int64_t> (0, beat - samplesOf (0.25, rate()))), beat + 1);
        const auto end = beat + static_cast<std::int64_t> (clickLength);
        // Together with the next line this pins the end of the click to within a few samples:
        // still sounding two before it, exact zero from two after it until just before the next
        // beat.
        EXPECT_NE (out.left[end - 2], 0.0f);
        EXPECT_EQ (peakIn (out.left, end + 2, beat + samplesOf (0.49, rate())), 0.0f);
        peaks.push_back (peakIn (out.left, beat, end));
    }
    EXPECT_EQ (out.left, out.right);
    EXPECT_NEAR (peaks[1], peaks[2], 1e-3);
    // The tanh presses the louder click down slightly more: 0.34 / 0.22 is about 1.55, while tanh
    // (0.34) / tanh (0.22) is about 1.51.
    EXPECT_GT (peaks[0] / peaks[1], 1.35); // 0.34 against 0.22 before the tanh
    EXPECT_LT (peaks[0] / peaks[1], 1.6);
}

TEST_P (SynthAtRateAndBlock, EverythingFallsSilentAfterAllNotesOff)
{
    auto synth = makeSynth (rate());
    // Parts 1 and 2 get programs of their own and part 0 keeps the default, so the notes below are
    // spread over three different programs.
    std::vector<SynthCall> calls { program (0, 1, 16), program (0, 2, 45) };
    for (int k = 0; k < 12; ++k)
        calls.push_back (noteOn (10 * k, k % 3, static_cast<std::uint8_t> (40 + 3 * k)));
    // This click has died away by about 0.22 s, so what is heard after 0.4 s comes from the notes
    // alone.
    calls.push_back ({ 300, [] (FallbackSynth& s) { s.triggerClick (true); } });
    calls.push_back ({ samplesOf (0.4, rate()), [] (FallbackSynth& s) { s.allNotesOff(); } });
    const auto out = renderScript (*synth, samplesOf (1.0, rate()), calls, settings());
    // The slowest release (0.22 s from full level) is over well before 0.7 s.
    EXPECT_NE (peakIn (out.left, samplesOf (0.4, rate()), samplesOf (0.45, rate())), 0.0f);
    // 0.4 s plus the longest release of 0.22 s is 0.62 s, which leaves a margin before the window
    // that must be exactly silent. The check before it shows that the notes are released and not
    // cut off.
    EXPECT_EQ (peakIn (out.left, samplesOf (0.7, rate()), samplesOf (1.0, rate())), 0.0f);
    EXPECT_EQ (peakIn (out.right, samplesOf (0.7, rate()), samplesOf (1.0, rate())), 0.0f);
    EXPECT_EQ (synth->activeVoiceCount(), 0u);
}

TEST_P (SynthAtRateAndBlock, BlockSizeDoesNotChangeTheSound)
{
    // Builds the calls afresh for each render, so both synths get the same script. The events at
    // samples 500 and 800 fall inside a block at each tested size.
    auto script = [this] {
        std::vector<SynthCall> calls { program (0, 1, 48), noteOn (0, 0, 64), noteOn (500, 1, 71, 127) };
        calls.push_back ({ 800, [] (FallbackSynth& s) { s.triggerClick (false); } });
        calls.push_back (noteOff (samplesOf (0.3, rate()), 0, 64));
        return calls;
    };
    auto reference = makeSynth (rate());
    // Blocks of one frame are the reference, because there no event can land inside a block.
    const auto expected = renderScript (*reference, samplesOf (0.6, rate()), script(), RenderSettings { 1 });
    auto synth = makeSynth (rate());
    const auto out = renderScript (*synth, samplesOf (0.6, rate()), script(), settings());
    for (std::size_t i = 0; i < out.left.size(); ++i)
    {
        // Fatal, so a mismatch reports the first sample that differs and not thousands of them.
        ASSERT_NEAR (out.left[i], expected.left[i], 1e-6) << i;
        ASSERT_NEAR (out.right[i], expected.right[i], 1e-6) << i;
    }
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, SynthAtRateAndBlock,
                          ::testing::Combine (::testing::Values (44100.0, 48000.0), ::testing::Values (64, 256, 97, 1000)),
                          [] (const auto& info) {
                              // Test names may hold only letters, digits and underscores. The cast
                              // to int drops the decimal point that to_string would print for a
                              // double, giving names such as 44100Hz_97Frames.
                              return std::to_string (static_cast<int> (std::get<0> (info.param))) + "Hz_"
                                     + std::to_string (std::get<1> (info.param)) + "Frames";
                          });

// ---- voices ------------------------------------------------------------------------------------

TEST (FallbackSynth, SixtyFifthNoteStealsTheOldestVoiceWhenNoneIsReleasing)
{
    FallbackSynth synth;
    std::vector<SynthCall> calls;
    // One note per sample fills the 64 voices in order, so voice k holds note 20 + k and voice 0
    // is the oldest.
    for (int k = 0; k < 64; ++k)
        calls.push_back (noteOn (k, 0, static_cast<std::uint8_t> (20 + k)));
    renderScript (synth, 200, calls);
    ASSERT_EQ (synth.activeVoiceCount(), 64u);

    synth.noteOn (0, 100, 90);
    EXPECT_EQ (synth.activeVoiceCount(), 64u);
    // Only voice 0 was taken over: it now plays the new note from its attack, and its neighbour
    // still holds note 21.
    const auto& voices = synth.getVoices();
    EXPECT_EQ (voices[0].note, 100);
    EXPECT_EQ (voices[0].stage, EnvelopeStage::Attack);
    EXPECT_EQ (voices[1].note, 21);
}

TEST (FallbackSynth, NewNoteStealsTheQuietestReleasingVoice)
{
    FallbackSynth synth;
    std::vector<SynthCall> calls { program (0, 0, 16) };
    for (int k = 0; k < 64; ++k)
        calls.push_back (noteOn (0, 0, static_cast<std::uint8_t> (20 + k)));
    // At 48000 Hz the 0.12 s release loses full level in 5760 samples. By sample 7000 note 30 has
    // lost about 0.38 and note 50 about 0.17, so both are still releasing and note 30 is the
    // quieter.
    calls.push_back (noteOff (4800, 0, 30));  // released first: quietest by the end
    calls.push_back (noteOff (6000, 0, 50));
    renderScript (synth, 7000, calls);
    const auto& voices = synth.getVoices();
    ASSERT_EQ (voices[10].stage, EnvelopeStage::Release);
    ASSERT_LT (voices[10].level, voices[30].level);

    synth.noteOn (0, 110, 90);
    // The reference taken earlier shows the live voices. Voice 10 (note 30) is taken, while voice
    // 30 keeps releasing and voice 0 survives although it is older than both.
    EXPECT_EQ (voices[10].note, 110);
    EXPECT_EQ (voices[30].note, 50);
    EXPECT_EQ (voices[0].note, 20);
}

TEST (FallbackSynth, RepeatedNoteRestartsTheSameVoice)
{
    FallbackSynth synth;
    renderScript (synth, 3000, { noteOn (0, 2, 60), noteOn (10, 2, 64), noteOff (2000, 2, 60) });
    ASSERT_EQ (synth.getVoices()[0].stage, EnvelopeStage::Release);

    // The key's old voice is still releasing, so the note goes back into it and the count stays at
    // two. A key that is still held gets a second voice instead.
    synth.noteOn (2, 60, 127);
    const auto& voice = synth.getVoices()[0];
    EXPECT_EQ (synth.activeVoiceCount(), 2u);
    EXPECT_EQ (voice.stage, EnvelopeStage::Attack);
    EXPECT_EQ (voice.level, 0.0);
    EXPECT_EQ (voice.phase, 0.0);
    EXPECT_DOUBLE_EQ (voice.amplitude, 0.24);
    // A restart counts as a new start, so this voice is now the youngest when the oldest is looked
    // for.
    EXPECT_GT (voice.startOrder, synth.getVoices()[1].startOrder);
}

TEST (FallbackSynth, PartsFromSixtyFourOnShareTheLastProgramSlot)
{
    FallbackSynth synth;
    synth.setProgram (63, 42);
    // Notes for part 64 and above are folded onto part 63, but a program change is dropped;
    // otherwise the note below would play program 7 instead of 42.
    synth.setProgram (64, 7);  // ignored
    synth.noteOn (100, 60, 90);
    const auto& voice = synth.getVoices()[0];
    EXPECT_EQ (voice.part, 63u);
    EXPECT_EQ (voice.program, 42);
    // The note-off is folded in the same way, so it finds the voice that was stored under part 63.
    synth.noteOff (64, 60);
    EXPECT_EQ (voice.stage, EnvelopeStage::Release);
}

TEST (FallbackSynth, VelocityZeroReleasesTheNote)
{
    FallbackSynth synth;
    synth.noteOn (0, 60, 90);
    synth.noteOn (0, 60, 0);
    EXPECT_EQ (synth.getVoices()[0].stage, EnvelopeStage::Release);
    // The voice stays active while it releases; it is freed only by rendering, and nothing is
    // rendered here.
    EXPECT_EQ (synth.activeVoiceCount(), 1u);
}

TEST (FallbackSynth, PianoFamilyDiesAwayWhileOtherProgramsHold)
{
    FallbackSynth synth;
    synth.setProgram (1, 16);
    synth.setProgram (2, 48);
    synth.noteOn (0, 60, 90);
    synth.noteOn (1, 60, 90);
    synth.noteOn (2, 60, 90);
    renderScript (synth, samplesOf (10.0, 48000), {});
    const auto& voices = synth.getVoices();
    // Part 0 keeps default program 0, whose note fades out and frees its voice without a note-off.
    // The two held programs settle at sustain levels of their own, 0.68 and 0.82.
    EXPECT_FALSE (voices[0].active);
    EXPECT_EQ (voices[1].stage, EnvelopeStage::Sustain);
    EXPECT_NEAR (voices[1].level, 0.68, 0.0011);
    EXPECT_NEAR (voices[2].level, 0.82, 0.0011);
}

TEST (FallbackSynth, OutputStaysWithinFullScaleWhateverIsSummed)
{
    FallbackSynth synth;
    // 64 notes at full velocity, each up to 0.24 by the amplitude checked above, could add up to
    // about 15 before limiting.
    for (int k = 0; k < 64; ++k)
        synth.noteOn (static_cast<std::uint64_t> (k), static_cast<std::uint8_t> (36 + k), 127);
    synth.triggerClick (true);
    // Filled with values far outside the range, so a sample that render left untouched or merely
    // added its output to would fail the check.
    std::vector<float> left (4096, 40.0f), right (4096, -40.0f);
    synth.render (left.data(), right.data(), 4096, nullptr, 0, false);
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        ASSERT_LE (std::abs (left[i]), 1.0f);
        ASSERT_LE (std::abs (right[i]), 1.0f);
    }
}

TEST (FallbackSynth, HighNotesAtLowRatesKeepTheirPhaseInRange)
{
    // 12.5 kHz at 8001 Hz: more than one cycle per sample.
    FallbackSynth synth;
    // Note 127 is about 12544 Hz, so the phase advances by 1.57 cycles per sample. Taking off a
    // single cycle each time would let it grow: 1.57 becomes 0.57, then 2.14 becomes 1.14, already
    // out of range.
    synth.setSampleRate (8001);
    synth.noteOn (0, 127, 100);
    std::vector<float> left (8001), right (8001);
    for (int block = 0; block < 10; ++block)
    {
        synth.render (left.data(), right.data(), 8001, nullptr, 0, false);
        const double phase = synth.getVoices()[0].phase;
        ASSERT_GE (phase, 0.0);
        ASSERT_LT (phase, 1.0);
    }
    for (const float sample : left)
        ASSERT_TRUE (std::isfinite (sample));
}

TEST (FallbackSynth, SampleRateAtOrBelow8000OrNotFiniteFallsBackTo48000)
{
    FallbackSynth synth;
    for (const double rate : { 8000.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity() })
    {
        // Set to another valid rate first, so a refused value that merely kept the old rate would
        // read 44100 and fail.
        synth.setSampleRate (44100);
        synth.setSampleRate (rate);
        EXPECT_EQ (synth.getSampleRate(), 48000.0) << rate;
    }
    synth.setSampleRate (8001);
    EXPECT_EQ (synth.getSampleRate(), 8001.0);
}

TEST (FallbackSynth, ResetSilencesEverythingAndRestartsTheCount)
{
    FallbackSynth synth;
    synth.setProgram (3, 50);
    synth.noteOn (3, 60, 90);
    synth.noteOn (3, 62, 90);
    synth.triggerClick (true);
    synth.reset();
    EXPECT_EQ (synth.activeVoiceCount(), 0u);
    synth.noteOn (3, 64, 90);
    // Reset also clears the part's program, 50 before it, and the next note is numbered 1 again.
    EXPECT_EQ (synth.getVoices()[0].program, 0);
    EXPECT_EQ (synth.getVoices()[0].startOrder, 1u);
    synth.noteOff (3, 64);
    std::vector<float> left (48000), right (48000);
    synth.render (left.data(), right.data(), 48000, nullptr, 0, false);
    EXPECT_EQ (left.back(), 0.0f);
    EXPECT_EQ (synth.activeVoiceCount(), 0u);
}

TEST (FallbackSynth, NullBuffersOrNoFramesRenderNothing)
{
    FallbackSynth synth;
    synth.noteOn (0, 60, 90);
    std::vector<float> left (16, 0.5f);
    synth.render (left.data(), nullptr, 16, nullptr, 0, false);
    synth.render (nullptr, left.data(), 16, nullptr, 0, false);
    synth.render (left.data(), left.data(), 0, nullptr, 0, false);
    synth.render (left.data(), left.data(), -5, nullptr, 0, false);
    EXPECT_EQ (left, std::vector<float> (16, 0.5f));
    // The envelope has not moved either, so a refused render leaves the voice as it was.
    EXPECT_EQ (synth.getVoices()[0].level, 0.0);
}

// ---- mix ---------------------------------------------------------------------------------------

StereoSignal renderTwoParts (const PartMix* mix, std::uint64_t mixCount, bool anySolo, bool click = false)
{
    // A fresh synth for each call, so two results can be compared sample for sample. The solo flag
    // for the whole mix is passed separately from the solo field of each part.
    FallbackSynth synth;
    std::vector<SynthCall> calls { noteOn (0, 0, 60), noteOn (0, 1, 67) };
    if (click)
        calls.push_back ({ 0, [] (FallbackSynth& s) { s.triggerClick (false); } });
    return renderScript (synth, 4800, calls, RenderSettings { 256, mix, mixCount, anySolo });
}

StereoSignal renderOnePart (const PartMix& mix)
{
    FallbackSynth synth;
    // The settings hold only the address of the mix, which is enough because the render is
    // finished before this call returns.
    return renderScript (synth, 4800, { noteOn (0, 0, 60) }, RenderSettings { 256, &mix, 1, false });
}

TEST (FallbackSynthMix, MuteAndSoloSilenceTheirPartsButNotTheClick)
{
    // The fields are gain, pan, mute and solo. The measure returns -1 when no sample differs from
    // zero, so the check below asks for exact silence.
    const PartMix muted[] = { { 0.8f, 0.0f, true, false }, { 0.8f, 0.0f, true, false } };
    EXPECT_EQ (lastNonZero (renderTwoParts (muted, 2, false).left), -1);

    const PartMix soloSecond[] = { {}, { 0.8f, 0.0f, false, true } };
    const PartMix muteFirst[] = { { 0.8f, 0.0f, true, false }, {} };
    const auto soloed = renderTwoParts (soloSecond, 2, true);
    EXPECT_NE (lastNonZero (soloed.left), -1); // the soloed part still sounds
    // Soloing one of two parts must give exactly the same samples as muting the other.
    EXPECT_EQ (soloed.left, renderTwoParts (muteFirst, 2, false).left);

    const auto clickOnly = renderTwoParts (muted, 2, false, true);
    EXPECT_NE (lastNonZero (clickOnly.left), -1);
    EXPECT_EQ (clickOnly.left, clickOnly.right);
}

TEST (FallbackSynthMix, PanFollowsTheConstantPowerLaw)
{
    const auto left = renderOnePart ({ 0.8f, -1.0f, false, false });
    // Hard left is exact silence on the right, but hard right is only held below 1e-7 on the left:
    // the cosine of a rounded quarter turn need not come out as exactly 0.
    EXPECT_EQ (lastNonZero (left.right), -1);
    EXPECT_NE (lastNonZero (left.left), -1);

    const auto right = renderOnePart ({ 0.8f, 1.0f, false, false });
    EXPECT_LT (peakIn (right.left, 0, 4800), 1e-7f);
    EXPECT_EQ (right.right, left.left);

    const auto centre = renderOnePart ({ 0.8f, 0.0f, false, false });
    EXPECT_EQ (centre.left, centre.right);
    const float ratio = peakIn (centre.left, 0, 4800) / peakIn (left.left, 0, 4800);
    EXPECT_NEAR (ratio, std::sqrt (0.5f), 0.01f); // small levels: tanh is close to linear here
}

TEST (FallbackSynthMix, NotANumberOrOutOfRangeMixValuesPlayAsDefaultOrClamped)
{
    const auto defaults = renderOnePart ({});
    // A gain that is not a number plays as 0.8 and such a pan as centre. Out-of-range values go to
    // the nearest limit: 9 to 1.5, -7 to -1, and -2 to 0, which is silence.
    EXPECT_EQ (renderOnePart ({ kNaN, 0.0f, false, false }).left, defaults.left);
    EXPECT_EQ (renderOnePart ({ 0.8f, kNaN, false, false }).right, defaults.right);
    EXPECT_EQ (renderOnePart ({ 0.8f, -7.0f, false, false }).left, renderOnePart ({ 0.8f, -1.0f, false, false }).left);
    EXPECT_EQ (renderOnePart ({ 9.0f, 0.0f, false, false }).left, renderOnePart ({ 1.5f, 0.0f, false, false }).left);
    EXPECT_EQ (lastNonZero (renderOnePart ({ -2.0f, 0.0f, false, false }).left), -1);

    // A part beyond the given mix entries plays with the default mix.
    FallbackSynth synth;
    // The only entry is for part 0 and has no gain, so if part 5 borrowed it the note would be
    // silent.
    const PartMix silent { 0.0f, 0.0f, false, false };
    const auto beyond = renderScript (synth, 4800, { noteOn (0, 5, 60) }, RenderSettings { 256, &silent, 1, false });
    FallbackSynth reference;
    const auto unmixed = renderScript (reference, 4800, { noteOn (0, 5, 60) });
    EXPECT_EQ (beyond.left, unmixed.left);
}

TEST (FallbackSynthMix, ClampedPartMixMendsEveryField)
{
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ (vl::audio::clampedPartMix ({ kNaN, kNaN, true, true }), (PartMix { 0.8f, 0.0f, true, true }));
    EXPECT_EQ (vl::audio::clampedPartMix ({ 2.0f, -3.0f, false, false }), (PartMix { 1.5f, -1.0f, false, false }));
    EXPECT_EQ (vl::audio::clampedPartMix ({ -1.0f, 0.25f, false, false }), (PartMix { 0.0f, 0.25f, false, false }));
}

// ---- an independent pitch check ----------------------------------------------------------------

TEST (FallbackSynthSpectrum, NumpyFindsTheFundamentalOfEachNote)
{
    vl::test::TempFolder folder;
    const double rate = 44100;
    // These notes are whole octaves apart: 220, 440, 880 and 1760 Hz.
    const int notes[] = { 57, 69, 81, 93 };
    std::string command = "/usr/bin/python3 " VL_SOURCE_DIR "/tests/audio/tools/spectrum_peak.py 44100";
    for (const int note : notes)
    {
        FallbackSynth synth;
        synth.setSampleRate (rate);
        // Program 16 holds its level, so the tone lasts for the whole second that is analysed.
        synth.setProgram (0, 16);
        synth.noteOn (0, static_cast<std::uint8_t> (note), 100);
        const auto out = renderScript (synth, samplesOf (1.0, rate), {});
        const auto path = folder / ("note" + std::to_string (note) + ".f32");
        // The temporary stream closes at the end of this statement, so the raw 4-byte floats are
        // on disk before the script reads them.
        std::ofstream (path, std::ios::binary)
            .write (reinterpret_cast<const char*> (out.left.data()), static_cast<std::streamsize> (out.left.size() * 4));
        command += " " + path.string();
    }
    const auto outputPath = folder / "peaks.txt";
    ASSERT_EQ (vl::test::runCommand (command + " > " + outputPath.string()), 0);

    std::ifstream peaks (outputPath);
    for (const int note : notes)
    {
        // Results are read in the order in which the files were put on the command line. The
        // tolerance of 0.5 Hz is far below a semitone, about 13 Hz at the lowest note.
        double frequency = 0.0;
        ASSERT_TRUE (peaks >> frequency);
        EXPECT_NEAR (frequency, 440.0 * std::pow (2.0, (note - 69) / 12.0), 0.5) << note;
    }
}

} // namespace

TEST (FallbackSynth, ANoteOffEndsOnlyTheEarliestHeldNoteOfItsKey)
{
    FallbackSynth synth;
    synth.noteOn (0, 60, 100);
    synth.noteOn (0, 60, 90); // a unison in another voice: a voice of its own
    synth.noteOn (1, 60, 90); // the same key in another part
    ASSERT_EQ (synth.activeVoiceCount(), 3u);
    const auto& voices = synth.getVoices();
    // Each note-off releases one voice. The second passes over voice 0, which is already
    // releasing, and ends voice 1; the same key in part 1 is never touched.
    synth.noteOff (0, 60);
    EXPECT_EQ (voices[0].stage, EnvelopeStage::Release);
    EXPECT_NE (voices[1].stage, EnvelopeStage::Release);
    EXPECT_NE (voices[2].stage, EnvelopeStage::Release);
    synth.noteOff (0, 60);
    EXPECT_EQ (voices[1].stage, EnvelopeStage::Release);
    EXPECT_NE (voices[2].stage, EnvelopeStage::Release);
}
