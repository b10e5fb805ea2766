/*
 * Drives playback from a device callback or, without a device, from whoever calls renderBlock.
 * Control calls only write atomics or push into rings; each render picks these up first, then
 * walks the timeline's events, renders the plugin slots and mixes the built-in synthesiser on top.
 * A timeline travels as a raw pointer while the message thread keeps the owning reference, and a
 * replaced one stays alive until the callback count shows that no render can still read it. MIDI
 * input flows the other way, through a ring that popMidiInput empties. Shutdown detaches the
 * callback before it frees the timelines.
 */
#include "vl/audio/AudioEngine.h"

#include "vl/audio/FallbackSynth.h"
#include "vl/audio/PlaybackTimeline.h"
#include "vl/audio/SpinLock.h"
#include "vl/audio/SpscRing.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

namespace vl::audio
{

bool midiInputEventFrom (const juce::MidiMessage& message, MidiInputEvent& out) noexcept
{
    const auto* data = message.getRawData();
    const int size = message.getRawDataSize();
    if (data == nullptr || size <= 0)
        return false;
    out.status = data[0];
    // Bytes a short message lacks become 0, so a two-byte program change arrives with data2 = 0.
    // Of a longer message, only the first three bytes are kept.
    out.data1 = size >= 2 ? data[1] : 0;
    out.data2 = size >= 3 ? data[2] : 0;
    out.timestampSeconds = message.getTimeStamp();
    return true;
}

namespace
{

constexpr std::size_t maxBlockEvents = 512;
constexpr double defaultRate = 48000.0;
// A timeline of this length or less neither wraps nor ends playback in render, which also keeps
// fmod away from a length of zero.
constexpr double shortestLoopSeconds = 0.05;

struct RetiredTimeline
{
    // This reference is what keeps the replaced timeline alive; erasing the entry may free it,
    // which therefore happens on the message thread and not in the render.
    std::shared_ptr<PlaybackTimeline> timeline;
    std::uint64_t releaseAfter = 0; // the callback count from which on no render can still read it
};

/** PartMix as four independent single-word atomics. */
struct SharedPartMix
{
    std::atomic<float> gain { 0.8f };
    std::atomic<float> pan { 0.0f };
    std::atomic<bool> mute { false };
    std::atomic<bool> solo { false };
};

std::uint64_t eventIndexAt (const PlaybackTimeline* timeline, double seconds) noexcept
{
    if (timeline == nullptr || timeline->events.empty())
        return 0;
    // The microsecond of tolerance keeps an event that rounding put just before the target: a seek
    // to 2.0 still finds one at 1.9999995. The binary search needs the events sorted by time.
    const double threshold = seconds - 1e-6;
    const auto it = std::lower_bound (timeline->events.begin(), timeline->events.end(), threshold,
                                      [] (const PlaybackEvent& event, double t) { return event.seconds < t; });
    return static_cast<std::uint64_t> (it - timeline->events.begin());
}

std::uint64_t mixedParts (const PlaybackTimeline* timeline) noexcept
{
    // Zero without a timeline, so no plugin slot is rendered then; the upper bound keeps the index
    // inside the mix arrays.
    return timeline != nullptr ? std::min<std::uint64_t> (timeline->partCount, AudioEngine::partCount) : 0;
}

} // namespace

// Receives both the audio and the MIDI callbacks, so it must outlive every registration made with
// it; shutdown removes them before the members go.
class AudioEngine::Impl : public juce::AudioIODeviceCallback, public juce::MidiInputCallback
{
public:
    ~Impl() override = default;

    // The device callbacks
    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs,
                                           int numSamples, const juce::AudioIODeviceCallbackContext&) override
    {
        if (outputs == nullptr || numOutputs <= 0 || numSamples <= 0)
            return;
        float* left = outputs[0];
        // On a mono device both pointers name the same buffer, and everything downstream has to
        // add to it rather than overwrite it.
        float* right = numOutputs >= 2 && outputs[1] != nullptr ? outputs[1] : left;
        if (left == nullptr)
            return;
        render (left, right, numSamples, sampleRate.load (std::memory_order_relaxed));
        // Only the first two channels are rendered; the others are cleared because an output
        // buffer may hold leftover data on entry.
        for (int channel = 2; channel < numOutputs; ++channel)
            if (outputs[channel] != nullptr)
                juce::FloatVectorOperations::clear (outputs[channel], numSamples);
    }

    void audioDeviceAboutToStart (juce::AudioIODevice* device) override
    {
        const double rate = device != nullptr ? device->getCurrentSampleRate() : defaultRate;
        const int size = device != nullptr ? device->getCurrentBufferSizeSamples() : 512;
        sampleRate.store (rate);
        blockSize.store (size);
        synth.setSampleRate (rate);
        pluginHost.prepare (rate, size);
        // Set last, after the synthesiser and the plugins know the new rate; from here on
        // renderBlock keeps out and publish must retire old timelines instead of freeing them.
        deviceActive.store (true, std::memory_order_seq_cst);
    }

    void audioDeviceStopped() override
    {
        synth.allNotesOff();
        pluginHost.requestSilence();
        // Cleared last: once it is false, publish frees replaced timelines at once and renderBlock
        // may touch the render state again.
        deviceActive.store (false, std::memory_order_seq_cst);
    }

    void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message) override
    {
        MidiInputEvent event;
        // Runs on a MIDI thread, so the event is only queued here and the message thread
        // interprets it later.
        if (midiInputEventFrom (message, event))
            pushMidi (event);
    }

    void pushMidi (const MidiInputEvent& event) noexcept
    {
        // Several MIDI threads and the message thread all produce into one single-producer ring.
        const SpinLockGuard guard (midiProducerLock);
        midiInputRing.push (event);
    }

    // Timeline hand-over (message thread)
    void publish (std::shared_ptr<PlaybackTimeline> timeline)
    {
        // The audio thread only looks programs up; a timeline made by hand is indexed here.
        if (timeline != nullptr && ! timeline->programsIndexed)
            indexProgramChanges (*timeline);
        // Sequentially consistent on both sides: here a store of the pointer is followed by a load
        // of the count (or of deviceActive), which acquire and release alone let be reordered. In
        // the one total order a count read after the store either includes the render that may
        // still hold the old pointer, or every later render starts after the store and sees it.
        const auto completed = callbackCount.load (std::memory_order_seq_cst);
        // Frees what earlier calls retired and is due by now, so the list is trimmed with each new
        // timeline and needs no timer.
        std::erase_if (retiredTimelines, [completed] (const RetiredTimeline& r) { return r.releaseAfter <= completed; });

        // The owning reference moves before the raw pointer is stored; old keeps the previous
        // timeline alive until the end of this function decides its fate.
        auto old = std::exchange (currentTimeline, std::move (timeline));
        publishedTimeline.store (currentTimeline.get(), std::memory_order_seq_cst);
        timelineGeneration.fetch_add (1, std::memory_order_seq_cst);
        // Notes begun by the old timeline may have no matching note-off in the new one, so the
        // next render releases them all.
        resetRequested.store (true);

        // No device callback can be running: nothing can still read the old one, so it goes now.
        if (! deviceActive.load (std::memory_order_seq_cst))
        {
            retiredTimelines.clear();
            return;
        }
        // Example: the count reads 10 while a render that took the old pointer is running. It is
        // due at 11, the value that render leaves when it finishes, so a later publish that reads
        // 11 or more may free it.
        if (old != nullptr)
            retiredTimelines.push_back ({ std::move (old), callbackCount.load (std::memory_order_seq_cst) + 1 });
    }

    // The render (audio thread, or the caller's thread without a device)
    void render (float* left, float* right, int n, double rate) noexcept
    {
        if (left == nullptr || right == nullptr || n <= 0)
            return;
        // The buffers start at zero because the plugin slots and the synthesiser add to what is
        // already there.
        std::fill (left, left + n, 0.0f);
        std::fill (right, right + n, 0.0f);

        // A device callback passes the stored rate and never gets in here; this serves renderBlock
        // callers that bring their own rate. Rates of 8000 Hz or less are ignored.
        if (std::abs (rate - sampleRate.load (std::memory_order_relaxed)) > 1.0 && rate > 8000.0)
        {
            synth.setSampleRate (rate);
            sampleRate.store (rate, std::memory_order_relaxed);
        }

        bool silencePlugins = false;
        // The exchange consumes the request, so one pause, stop or new timeline releases the notes
        // once and not in every following block.
        if (resetRequested.exchange (false))
        {
            synth.allNotesOff();
            silencePlugins = true;
        }

        // The mix is read once per block, so plugins and synthesiser work with the same values
        // even if setPartMix runs meanwhile. A solo counts on any part, including those beyond the
        // timeline's part count.
        bool anySolo = false;
        for (std::size_t k = 0; k < partCount; ++k)
        {
            mixSnapshot[k].gain = partMix[k].gain.load (std::memory_order_relaxed);
            mixSnapshot[k].pan = partMix[k].pan.load (std::memory_order_relaxed);
            mixSnapshot[k].mute = partMix[k].mute.load (std::memory_order_relaxed);
            mixSnapshot[k].solo = partMix[k].solo.load (std::memory_order_relaxed);
            anySolo = anySolo || mixSnapshot[k].solo;
        }

        PreviewNote preview;
        // Drained whether or not the transport plays, so previews sound while it is stopped and
        // without a timeline.
        while (previewRing.pop (preview))
        {
            if (preview.noteOn)
                synth.noteOn (preview.part, preview.note, preview.velocity);
            else
                synth.noteOff (preview.part, preview.note);
        }

        bool replayPrograms = false;
        // Sequentially consistent, as in publish.
        const PlaybackTimeline* tl = publishedTimeline.load (std::memory_order_seq_cst);
        const auto generation = timelineGeneration.load (std::memory_order_seq_cst);
        // The pointer alone is not enough: a new timeline can be allocated at the address of a
        // freed one. The generation changes with each publish and reveals that case.
        if (tl != seenTimeline || generation != seenGeneration)
        {
            seenTimeline = tl;
            seenGeneration = generation;
            eventCursor = eventIndexAt (tl, positionSeconds.load (std::memory_order_relaxed));
            replayPrograms = true;
        }

        // Any negative value means no seek, since 0 is a valid target. Handled after the timeline
        // check, so that the cursor is looked up in the timeline just adopted.
        const double seek = pendingSeekSeconds.exchange (-1.0);
        if (seek >= 0.0)
        {
            synth.allNotesOff();
            silencePlugins = true;
            // Stored again although seekToSeconds already did so, because a block running at that
            // moment may have overwritten the position with its own end.
            positionSeconds.store (seek, std::memory_order_relaxed);
            eventCursor = eventIndexAt (tl, seek);
            if (tl != nullptr)
                currentMeasure.store (tl->measureAt (seek), std::memory_order_relaxed);
            replayPrograms = true;
        }

        const bool isPlaying = playing.load (std::memory_order_relaxed);
        const bool isLooping = looping.load (std::memory_order_relaxed);
        const bool clicks = metronomeEnabled.load (std::memory_order_relaxed);
        const double scale = std::clamp (tempoScale.load (std::memory_order_relaxed), 0.25, 4.0);
        const double r = rate > 8000.0 ? rate : defaultRate;
        // Read after the seek, so this block already starts at the new position.
        const double blockStart = positionSeconds.load (std::memory_order_relaxed);
        std::size_t dispatched = 0;

        // Has to follow the cursor updates above, as it looks for the program changes before
        // eventCursor. The replayed events take the first places in blockEvents.
        if (replayPrograms && tl != nullptr)
            dispatched = replayProgramsBefore (*tl, blockStart);

        bool silencePluginsAfter = false;
        if (tl != nullptr && isPlaying)
        {
            // Score time advances with the tempo scale: 480 samples at 48000 Hz last 0.01 s, and
            // at scale 2 they cover 0.02 s of the timeline.
            double end = blockStart + n / r * scale;
            const double length = tl->lengthSeconds;
            const bool wrap = isLooping && length > shortestLoopSeconds && end >= length;
            // A wrapping block dispatches only events before the length. A note-off exactly at the
            // length is thus passed over, and the release of all notes below ends those voices
            // instead.
            const double limit = wrap ? length : end;
            const auto eventCount = static_cast<std::uint64_t> (tl->events.size());
            while (eventCursor < eventCount && tl->events[eventCursor].seconds < limit)
            {
                const auto& event = tl->events[eventCursor++];
                // When the array is full, further events still reach the synthesiser through
                // dispatch but are not handed to the plugins, which keeps the render free of
                // allocation.
                if (dispatched < maxBlockEvents)
                    blockEvents[dispatched++] = event;
                dispatch (event, clicks);
            }

            if (wrap)
            {
                synth.allNotesOff();
                silencePluginsAfter = true;
                // Example: length 10 s, block from 9.995 to 10.005. The position becomes 0.005
                // while the cursor returns to the first event, so events in the first 5 ms are
                // dispatched by the next block rather than lost.
                end = std::fmod (end, length);
                eventCursor = eventIndexAt (tl, 0.0);
            }
            else if (! isLooping && length > shortestLoopSeconds && end >= length)
            {
                synth.allNotesOff();
                silencePluginsAfter = true;
                // Reaching the end stops the transport from the audio thread and rewinds it, so a
                // later play starts from the beginning without a seek.
                playing.store (false, std::memory_order_relaxed);
                eventCursor = 0;
                end = 0.0;
            }
            positionSeconds.store (end, std::memory_order_relaxed);
            currentMeasure.store (tl->measureAt (end), std::memory_order_relaxed);
        }

        // Requested before the slots are rendered, so that the plugins end their old notes in this
        // very block, ahead of what it starts.
        if (silencePlugins)
            pluginHost.requestSilence();

        const auto parts = mixedParts (tl);
        for (std::uint64_t k = 0; k < parts; ++k)
        {
            const auto& mix = mixSnapshot[k];
            // Mute wins over solo: a part with both set is left out. Once any part is soloed,
            // those without solo are left out too.
            if (! pluginHost.slotHasPlugin (k) || mix.mute || (anySolo && ! mix.solo))
                continue;
            pluginHost.processSlot (k, left, right, n, blockEvents.data(), dispatched, blockStart, scale, r,
                                    mix.gain, mix.pan);
        }

        // Notes that sounded up to the loop's wrap or the end stop at the start of the next block.
        if (silencePluginsAfter)
            pluginHost.requestSilence();

        // Comes after the plugins because the synthesiser's soft limiter works on the sum in the
        // buffers and so covers their output as well. At least one mix entry is passed, so a
        // preview on part 0 obeys its mix even without a timeline.
        synth.render (left, right, n, mixSnapshot.data(), parts > 0 ? parts : 1, anySolo);

        activeVoices.store (synth.activeVoiceCount(), std::memory_order_relaxed);
        // Must stay the last step: the increment tells publish that this render no longer reads
        // its timeline pointer.
        callbackCount.fetch_add (1, std::memory_order_seq_cst);
    }

    void dispatch (const PlaybackEvent& event, bool clicks) noexcept
    {
        switch (event.type)
        {
            case PlaybackEventType::ProgramChange:
                // Given to the synthesiser even when a plugin plays the part, so its program is up
                // to date if the slot becomes empty.
                synth.setProgram (event.part, event.data1);
                break;
            case PlaybackEventType::MetronomeClick:
                if (clicks)
                    synth.triggerClick (event.data1 != 0);
                break;
            case PlaybackEventType::NoteOn:
                // A part with a plugin gets its notes from blockEvents in processSlot; without
                // this test it would sound twice.
                if (! pluginHost.slotHasPlugin (event.part))
                    synth.noteOn (event.part, event.data1, event.data2);
                break;
            case PlaybackEventType::NoteOff:
                if (! pluginHost.slotHasPlugin (event.part))
                    synth.noteOff (event.part, event.data1);
                break;
        }
    }

    /** A cursor placed mid-piece skips the program changes before it: the last one of each part is
        applied again, to the synthesiser and (as an event at the block start) to the plugins. */
    std::size_t replayProgramsBefore (const PlaybackTimeline& tl, double blockStart) noexcept
    {
        std::size_t count = 0;
        const auto parts = std::min<std::uint64_t> (tl.programMarks.size(), partCount);
        for (std::uint64_t part = 0; part < parts; ++part)
        {
            const int program = tl.programBefore (part, eventCursor);
            // A negative result means that no program change precedes the cursor, and the part
            // keeps the program it has.
            if (program < 0)
                continue;
            synth.setProgram (part, static_cast<std::uint8_t> (program));
            PlaybackEvent& event = blockEvents[count++];
            event = PlaybackEvent {};
            event.seconds = blockStart;
            event.part = part;
            event.data1 = static_cast<std::uint8_t> (program);
            event.data2 = 0;
            event.type = PlaybackEventType::ProgramChange;
        }
        // The render loop goes on filling blockEvents from this index, so the plugins get the
        // program before the block's first notes.
        return count;
    }

    bool initialised = false;
    bool running = false;
    int numDeviceTypes = 0;
    std::unique_ptr<juce::AudioDeviceManager> deviceManager;
    std::vector<std::unique_ptr<juce::MidiInput>> midiInputs;
    Vst3Host pluginHost;
    FallbackSynth synth;
    // Owner of the timeline the audio thread sees through publishedTimeline. It is not atomic, so
    // only the message thread may touch it.
    std::shared_ptr<PlaybackTimeline> currentTimeline;
    std::vector<RetiredTimeline> retiredTimelines;
    std::atomic<const PlaybackTimeline*> publishedTimeline { nullptr };
    std::atomic<std::uint64_t> timelineGeneration { 0 };
    std::atomic<std::uint64_t> callbackCount { 0 };
    std::atomic<bool> playing { false };
    std::atomic<bool> looping { false };
    std::atomic<bool> metronomeEnabled { false };
    std::atomic<bool> resetRequested { false };
    std::atomic<double> tempoScale { 1.0 };
    std::atomic<double> positionSeconds { 0.0 };
    // The one channel by which a seek reaches the event cursor; -1 means that none is waiting.
    std::atomic<double> pendingSeekSeconds { -1.0 };
    std::atomic<std::uint64_t> currentMeasure { 0 };
    std::atomic<double> sampleRate { defaultRate };
    std::atomic<std::int32_t> blockSize { 512 };
    std::atomic<std::uint64_t> activeVoices { 0 };
    std::array<SharedPartMix, partCount> partMix;
    SpscRing<MidiInputEvent, 1024> midiInputRing;
    // Taken by those who push into midiInputRing, not by the reader.
    SpinLock midiProducerLock;
    SpscRing<PreviewNote, 256> previewRing;
    // Between the device's start and stop a callback may be running.
    std::atomic<bool> deviceActive { false };

    // Audio thread only
    const PlaybackTimeline* seenTimeline = nullptr;
    std::uint64_t seenGeneration = 0;
    // Index of the next event to dispatch. Control calls cannot set it; they publish a seek or a
    // timeline and render moves it.
    std::uint64_t eventCursor = 0;
    std::array<PartMix, partCount> mixSnapshot {};
    std::array<PlaybackEvent, maxBlockEvents> blockEvents {};
};

AudioEngine::AudioEngine() : impl (std::make_unique<Impl>()) {}

AudioEngine::~AudioEngine()
{
    shutdown();
}

void AudioEngine::initialise()
{
    if (impl->initialised)
        return;
    // Creating the manager opens no device; start does that. The default rate and block size let
    // renderBlock work without one.
    impl->deviceManager = std::make_unique<juce::AudioDeviceManager>();
    impl->numDeviceTypes = impl->deviceManager->getAvailableDeviceTypes().size();
    impl->synth.setSampleRate (defaultRate);
    impl->pluginHost.prepare (defaultRate, 512);
    impl->initialised = true;
}

bool AudioEngine::start (double sampleRate, int blockSize)
{
    if (! impl->initialised)
        initialise();
    auto* manager = impl->deviceManager.get();
    // A second call while running changes nothing and reports true; shutdown has to come first to
    // apply another rate or size.
    if (manager == nullptr || impl->running)
        return impl->running;

    // No inputs and two outputs are requested. A returned text is an error, and a missing device
    // has to be tested separately.
    if (manager->initialiseWithDefaultDevices (0, 2).isNotEmpty() || manager->getCurrentAudioDevice() == nullptr)
    {
        // Without any device the framework reports no error and opens nothing.
        impl->running = false;
        return false;
    }

    auto setup = manager->getAudioDeviceSetup();
    // Values outside these limits, such as 0, keep what the device chose.
    if (sampleRate > 8000.0)
        setup.sampleRate = sampleRate;
    if (blockSize >= 32)
        setup.bufferSize = blockSize;
    manager->setAudioDeviceSetup (setup, true);
    // With an open device this calls audioDeviceAboutToStart, which hands the real rate and size
    // to the synthesiser and the plugins.
    manager->addAudioCallback (impl.get());
    impl->running = manager->getCurrentAudioDevice() != nullptr;
    return impl->running;
}

void AudioEngine::shutdown()
{
    if (! impl->initialised)
        return;
    // The order matters: the MIDI inputs call into impl and are stopped and destroyed first.
    // Removing the audio callback then ensures that no render is running, and only after that are
    // the timelines released.
    impl->playing.store (false);
    impl->publishedTimeline.store (nullptr, std::memory_order_release);
    for (auto& input : impl->midiInputs)
        input->stop();
    impl->midiInputs.clear();
    if (impl->deviceManager != nullptr)
    {
        impl->deviceManager->removeAudioCallback (impl.get());
        impl->deviceManager->closeAudioDevice();
        impl->deviceManager.reset();
    }
    impl->retiredTimelines.clear();
    impl->currentTimeline.reset();
    impl->running = false;
    impl->numDeviceTypes = 0;
    impl->initialised = false;
}

bool AudioEngine::isInitialised() const { return impl->initialised; }
bool AudioEngine::isRunning() const { return impl->running; }
int AudioEngine::getNumDeviceTypes() const { return impl->numDeviceTypes; }

std::vector<std::string> AudioEngine::getDeviceTypeNames() const
{
    std::vector<std::string> names;
    if (impl->deviceManager != nullptr)
        for (auto* type : impl->deviceManager->getAvailableDeviceTypes())
            names.push_back (type->getTypeName().toStdString());
    return names;
}

std::vector<std::string> AudioEngine::getMidiInputNames() const
{
    std::vector<std::string> names;
    for (const auto& device : juce::MidiInput::getAvailableDevices())
        names.push_back (device.name.toStdString());
    return names;
}

void AudioEngine::openAllMidiInputs()
{
    if (! impl->initialised)
        return;
    for (const auto& device : juce::MidiInput::getAvailableDevices())
    {
        if (impl->deviceManager != nullptr)
            impl->deviceManager->setMidiInputDeviceEnabled (device.identifier, true);
        // A device that cannot be opened gives a null pointer and is skipped; an opened one
        // delivers nothing until start is called.
        if (auto input = juce::MidiInput::openDevice (device.identifier, impl.get()))
        {
            input->start();
            impl->midiInputs.push_back (std::move (input));
        }
    }
}

std::string AudioEngine::getFrameworkVersion() const
{
    return juce::SystemStats::getJUCEVersion().toStdString();
}

std::string AudioEngine::getVersionString() const
{
    return "vl_audio 0.4.0 (Real-Time JUCE 8 WASAPI/ASIO, FallbackSynth, MIDI & VST3)";
}

void AudioEngine::rebuildTimeline (const vl::core::Score& score, double tempoOverrideBpm)
{
    // The whole timeline is built on the caller's thread, and the audio thread only ever sees the
    // finished one.
    setTimeline (std::make_shared<PlaybackTimeline> (buildPlaybackTimeline (score, tempoOverrideBpm)));
}

void AudioEngine::setTimeline (std::shared_ptr<PlaybackTimeline> timeline)
{
    impl->publish (std::move (timeline));
}

void AudioEngine::play() { impl->playing.store (true); }

void AudioEngine::pause()
{
    impl->playing.store (false);
    // The position stays, so play resumes there; the request only lets the sounding notes fade
    // out.
    impl->resetRequested.store (true);
}

void AudioEngine::stop()
{
    impl->playing.store (false);
    // The pending seek makes the next render move its cursor, while the direct stores below let
    // getTransportState show the start at once.
    impl->pendingSeekSeconds.store (0.0);
    impl->positionSeconds.store (0.0);
    impl->currentMeasure.store (0);
    impl->resetRequested.store (true);
}

void AudioEngine::seekToSeconds (double seconds)
{
    // Negative values and NaN both fail the comparison and become 0, so the result can never be
    // mistaken for the -1 of no seek.
    const double p = seconds > 0.0 ? seconds : 0.0;
    impl->pendingSeekSeconds.store (p);
    impl->positionSeconds.store (p);
}

void AudioEngine::seekToMeasure (std::uint64_t index)
{
    const double t = impl->currentTimeline != nullptr ? impl->currentTimeline->measureStartSeconds (index) : 0.0;
    seekToSeconds (t);
    impl->currentMeasure.store (index);
}

void AudioEngine::setLooping (bool value) { impl->looping.store (value); }

void AudioEngine::setTempoScale (double scale)
{
    // NaN is refused because clamp would let it through and the position would turn into NaN; an
    // infinite value is clamped to 4.
    if (std::isnan (scale))
        return;
    impl->tempoScale.store (std::clamp (scale, 0.25, 4.0));
}

void AudioEngine::setMetronomeEnabled (bool enabled) { impl->metronomeEnabled.store (enabled); }

void AudioEngine::setPartMix (std::uint64_t part, const PartMix& mix)
{
    if (part >= partCount)
        return;
    const auto clamped = clampedPartMix (mix);
    // Four separate stores: a render in between may use the new gain with the old pan for one
    // block.
    impl->partMix[part].gain.store (clamped.gain);
    impl->partMix[part].pan.store (clamped.pan);
    impl->partMix[part].mute.store (clamped.mute);
    impl->partMix[part].solo.store (clamped.solo);
}

TransportState AudioEngine::getTransportState() const
{
    TransportState state;
    state.playing = impl->playing.load();
    state.looping = impl->looping.load();
    state.metronomeEnabled = impl->metronomeEnabled.load();
    state.positionSeconds = impl->positionSeconds.load();
    // Reads the owning pointer, which ties this call to the message thread. The atomics are loaded
    // one by one, so the fields need not belong to the same block.
    state.lengthSeconds = impl->currentTimeline != nullptr ? impl->currentTimeline->lengthSeconds : 0.0;
    state.tempoScale = impl->tempoScale.load();
    state.currentMeasure = impl->currentMeasure.load();
    state.sampleRate = impl->sampleRate.load();
    state.blockSize = impl->blockSize.load();
    state.activeVoices = impl->activeVoices.load();
    return state;
}

void AudioEngine::pushMidiInput (const MidiInputEvent& event) { impl->pushMidi (event); }
bool AudioEngine::popMidiInput (MidiInputEvent& out) { return impl->midiInputRing.pop (out); }

void AudioEngine::previewNoteOn (std::uint64_t part, std::uint8_t note, std::uint8_t velocity)
{
    // Queued because the voices belong to the render; the note starts with the next block.
    impl->previewRing.push (PreviewNote { true, part, note, velocity });
}

void AudioEngine::previewNoteOff (std::uint64_t part, std::uint8_t note)
{
    impl->previewRing.push (PreviewNote { false, part, note, 0 });
}

void AudioEngine::renderBlock (float* left, float* right, int numSamples, double deviceSampleRate)
{
    // The device's callback owns the render state while it runs.
    if (impl->deviceActive.load (std::memory_order_acquire))
        return;
    impl->render (left, right, numSamples, deviceSampleRate);
}

Vst3Host& AudioEngine::getPluginHost() { return impl->pluginHost; }
const Vst3Host& AudioEngine::getPluginHost() const { return impl->pluginHost; }
juce::AudioDeviceManager* AudioEngine::getDeviceManager() { return impl->deviceManager.get(); }
juce::AudioPluginInstance* AudioEngine::getSlotPlugin (std::uint64_t slot) { return impl->pluginHost.getSlotPlugin (slot); }
std::uint64_t AudioEngine::getCallbackCount() const { return impl->callbackCount.load(); }
std::size_t AudioEngine::getRetiredTimelineCount() const { return impl->retiredTimelines.size(); }

} // namespace vl::audio
