// Counts every heap allocation of the armed thread (malloc and operator new), to show the audio-thread calls allocate nothing.

#include "CountingAllocator.h"
#include "TimelineFixtures.h"

#include "vl/audio/FallbackSynth.h"
#include "vl/audio/PlaybackTimeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace
{

TEST (RenderAllocation, CounterSeesEveryAllocationOfTheArmedThreadOnly)
{
    // Through a volatile pointer, so the compiler cannot drop a malloc whose block is never used.
    void* volatile sink = nullptr;
    // Handshake between the threads: 1 lets the other thread allocate while this one is still
    // armed, 2 says it has finished. The thread itself is created before arming, because
    // constructing a std::thread may allocate here.
    std::atomic<int> stage { 0 };
    std::thread other ([&stage] {
        while (stage.load() != 1) {}
        void* volatile own = std::malloc (32);
        std::free (own);
        stage = 2;
    });

    long seen = 0;
    long seenFromTheOtherThread = 0;
    {
        vl::test::ArmedAllocationCount armed;
        auto probe = std::make_unique<int> (1);
        auto array = std::make_unique<int[]> (4);
        sink = std::malloc (16);
        sink = std::realloc (sink, 4096);
        std::free (sink);
        sink = std::calloc (4, 8);
        std::free (sink);
        seen = armed.count();
        stage = 1;
        while (stage.load() != 2) {}
        seenFromTheOtherThread = armed.count() - seen;
    }
    other.join();
    // Two make_unique calls, malloc, realloc and calloc make five; the frees add nothing.
    EXPECT_EQ (seen, 5);
    EXPECT_EQ (seenFromTheOtherThread, 0);
}

TEST (RenderAllocation, SynthCallsAndMeasureLookupAllocateNothing)
{
    auto synth = std::make_unique<vl::audio::FallbackSynth>();
    std::vector<float> left (1024), right (1024);
    std::vector<vl::audio::PartMix> mix (64);
    mix[3].solo = true;
    const auto timeline = vl::audio::buildPlaybackTimeline (vl::test::makeScore (8), 0);

    long seen = 0;
    std::uint64_t measure = 0;
    {
        vl::test::ArmedAllocationCount armed;
        synth->setSampleRate (44100);
        for (int k = 0; k < 80; ++k) // more notes than voices: stealing too
        {
            // Parts run to 69, past the 64 mix entries handed to render, so parts without a mix
            // entry are covered too.
            synth->setProgram (static_cast<std::uint64_t> (k % 70), static_cast<std::uint8_t> (k));
            synth->noteOn (static_cast<std::uint64_t> (k % 70), static_cast<std::uint8_t> (30 + k), 100);
        }
        synth->triggerClick (true);
        for (int block = 0; block < 40; ++block)
        {
            synth->render (left.data(), right.data(), block % 2 == 0 ? 256 : 1024, mix.data(), 64, block > 20);
            // Matches the note started at k == block. The ten notes from k = 70 on sit on parts 0
            // to 9 with keys 100 to 109 and get no note-off here, so allNotesOff still has work.
            synth->noteOff (static_cast<std::uint64_t> (block), static_cast<std::uint8_t> (30 + block));
            measure += timeline.measureAt (block * 0.4);
        }
        synth->allNotesOff();
        // Corner case: one buffer for both channels, an odd length and no mix table.
        synth->render (left.data(), left.data(), 97, nullptr, 0, false);
        seen = armed.count();
    }
    EXPECT_EQ (seen, 0);
    // Using the sum keeps the lookups alive and shows that some of them got past measure 0.
    EXPECT_GT (measure, 0u);
}

} // namespace
