#include "vl/audio/OfflineBounce.h"

#include "vl/audio/FallbackSynth.h"
#include "vl/audio/PlaybackTimeline.h"
#include "vl/io/AtomicFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace vl::audio
{
namespace
{

constexpr int bounceBlock = 512;
constexpr std::size_t mixParts = 64;

std::string narrowPath (const std::filesystem::path& path)
{
    return path.string();
}

/** Puts the host back at the rate and block size the live engine prepared it at. */
class PreparedAgain
{
public:
    explicit PreparedAgain (Vst3Host* h)
        : host (h), rate (h != nullptr ? h->getPreparedSampleRate() : 0.0), size (h != nullptr ? h->getPreparedBlockSize() : 0)
    {
    }
    ~PreparedAgain()
    {
        if (host != nullptr)
            host->prepare (rate, size);
    }
    PreparedAgain (const PreparedAgain&) = delete;
    PreparedAgain& operator= (const PreparedAgain&) = delete;

private:
    Vst3Host* host;
    double rate;
    int size;
};

BounceResult failure (std::string error)
{
    BounceResult result;
    result.error = std::move (error);
    return result;
}

//==============================================================================
/** The audio writer's output: a buffered stream onto the shared atomic file writer, which keeps
    the first failure of any write or seek, including the final flush that happens when the
    audio writer deletes this stream, so that none of them can go unreported. */
class AtomicFileOutputStream final : public juce::OutputStream
{
public:
    explicit AtomicFileOutputStream (vl::io::AtomicFileWriter& fileToUse) : file (fileToUse) { buffer.reserve (bufferSize); }

    ~AtomicFileOutputStream() override { flush(); }

    void flush() override
    {
        if (! buffer.empty())
            file.write (buffer.data(), buffer.size());
        buffer.clear();
    }

    bool setPosition (juce::int64 newPosition) override
    {
        flush();
        return newPosition >= 0 && file.seek (static_cast<std::uint64_t> (newPosition));
    }

    juce::int64 getPosition() override { return static_cast<juce::int64> (file.position() + buffer.size()); }

    bool write (const void* data, size_t numBytes) override
    {
        if (buffer.size() + numBytes > bufferSize)
        {
            flush();
            if (numBytes >= bufferSize)
                return file.write (data, numBytes);
        }
        const auto* bytes = static_cast<const char*> (data);
        buffer.insert (buffer.end(), bytes, bytes + numBytes);
        return ! file.failed();
    }

private:
    static constexpr std::size_t bufferSize = 16384;
    vl::io::AtomicFileWriter& file;
    std::vector<char> buffer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AtomicFileOutputStream)
};

/** The message, then the system's reason when there is one (after the path that ends a message,
    or after the sentence). */
std::string withReason (std::string text, const vl::io::AtomicFileWriter& file)
{
    if (! file.reason().empty())
        text += (text.back() == '.' ? " " : ": ") + file.reason();
    return text;
}

/** The timeline as live playback runs it at a tempo factor: every time divided by the factor. */
PlaybackTimeline scaled (PlaybackTimeline timeline, const BounceOptions& options)
{
    if (options.tempoBpm > 0.0 || ! std::isfinite (options.tempoScale) || options.tempoScale == 1.0)
        return timeline;
    const double factor = std::clamp (options.tempoScale, 0.25, 4.0);
    for (auto& event : timeline.events)
        event.seconds /= factor;
    for (auto& measure : timeline.measures)
    {
        measure.startSeconds /= factor;
        measure.endSeconds /= factor;
    }
    timeline.lengthSeconds /= factor;
    return timeline;
}

} // namespace

BounceResult renderScoreToFile (juce::AudioFormat& format, const vl::core::Score& score,
                                const std::filesystem::path& path, const BounceOptions& options, Vst3Host* host)
{
    const double rate = options.sampleRate > 8000.0 ? options.sampleRate : 44100.0;
    const int bits = options.bitsPerSample == 24 ? 24 : 16;

    // The timeline comes first: nothing touches the disk for a score that cannot be played.
    const auto timeline = scaled (buildPlaybackTimeline (score, options.tempoBpm), options);
    const double tail = options.tailSeconds > 0.1 ? options.tailSeconds : 0.1;
    const double seconds = std::max (tail + timeline.lengthSeconds, 0.5);
    if (! std::isfinite (seconds) || ! std::isfinite (rate))
        return failure ("Bounce length is not a finite number of seconds.");
    if (seconds > maximumBounceSeconds)
        return failure ("Bounce length exceeds the limit of 24 hours.");
    const auto total = static_cast<std::uint64_t> (std::ceil (seconds * rate));

    // Written next to the target and renamed over it on success, as every file of the program
    // is: a failed bounce leaves any earlier file as it was and no partial one. Links are
    // followed; a FIFO, device or folder in the target's place is refused.
    vl::io::AtomicFileWriter file (path);
    if (! file.isOpen())
        return failure (withReason ("Failed to open output audio file for writing: " + narrowPath (path), file));
    auto stream = std::make_unique<AtomicFileOutputStream> (file);

    // JUCE 7's writer takes the stream only when it succeeds; otherwise it stays ours to delete.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), rate, 2, bits, {}, bounceFlacQuality));
    if (writer == nullptr)
        return failure ("JUCE AudioFormat failed to initialize writer for: " + narrowPath (path));
    (void) stream.release();

    FallbackSynth synth;
    synth.setSampleRate (rate);

    std::unique_ptr<Vst3Host::OfflineRender> plugins;
    if (host != nullptr)
        plugins = std::make_unique<Vst3Host::OfflineRender> (*host);
    const PreparedAgain restore (host);
    if (host != nullptr)
        host->prepare (rate, bounceBlock);

    std::array<PartMix, mixParts> mix {};
    bool anySolo = false;
    for (std::size_t k = 0; k < std::min (mixParts, options.partMix.size()); ++k)
    {
        mix[k] = clampedPartMix (options.partMix[k]);
        anySolo = anySolo || mix[k].solo;
    }
    const auto parts = std::min<std::uint64_t> (timeline.partCount, mixParts);

    juce::AudioBuffer<float> buffer (2, bounceBlock);
    std::vector<PlaybackEvent> events;
    events.reserve (256);
    std::size_t cursor = 0;
    double sumSquares = 0.0;
    BounceResult result;

    for (std::uint64_t done = 0; done < total;)
    {
        const int n = static_cast<int> (std::min<std::uint64_t> (total - done, bounceBlock));
        const double blockStart = static_cast<double> (done) / rate;
        const double blockEnd = static_cast<double> (done + static_cast<std::uint64_t> (n)) / rate;
        buffer.clear();
        events.clear();
        float* left = buffer.getWritePointer (0);
        float* right = buffer.getWritePointer (1);

        for (; cursor < timeline.events.size() && timeline.events[cursor].seconds < blockEnd; ++cursor)
        {
            const auto& event = timeline.events[cursor];
            events.push_back (event);
            const bool onPlugin = host != nullptr && host->slotHasPlugin (event.part);
            switch (event.type)
            {
                case PlaybackEventType::ProgramChange: synth.setProgram (event.part, event.data1); break;
                case PlaybackEventType::MetronomeClick:
                    if (options.metronome)
                        synth.triggerClick (event.data1 != 0);
                    break;
                case PlaybackEventType::NoteOn:
                    if (! onPlugin)
                        synth.noteOn (event.part, event.data1, event.data2);
                    break;
                case PlaybackEventType::NoteOff:
                    if (! onPlugin)
                        synth.noteOff (event.part, event.data1);
                    break;
            }
        }

        if (plugins != nullptr)
            for (std::uint64_t k = 0; k < parts; ++k)
                if (host->slotHasPlugin (k) && ! mix[k].mute && (! anySolo || mix[k].solo))
                    plugins->processSlot (k, left, right, n, events.data(), events.size(), blockStart, rate,
                                          mix[k].gain, mix[k].pan);

        synth.render (left, right, n, mix.data(), parts > 0 ? parts : 1, anySolo);

        for (int i = 0; i < n; ++i)
        {
            result.peak = std::max ({ result.peak, static_cast<double> (std::abs (left[i])),
                                      static_cast<double> (std::abs (right[i])) });
            sumSquares += static_cast<double> (left[i]) * left[i] + static_cast<double> (right[i]) * right[i];
        }

        if (! writer->writeFromAudioSampleBuffer (buffer, 0, n) || file.failed())
        {
            writer.reset();
            result.error = withReason ("AudioFormatWriter failed while writing PCM block.", file);
            return result;
        }
        done += static_cast<std::uint64_t> (n);
    }

    // Deleting the writer writes the header and the last buffered bytes; only then has every
    // write been made, and the commit syncs the file to disk before it takes the target's place.
    writer.reset();
    if (! file.commit())
    {
        result.error = withReason ("Failed to finish the output audio file: " + narrowPath (path), file);
        return result;
    }

    result.frames = total;
    result.rms = total > 0 ? std::sqrt (sumSquares / (2.0 * static_cast<double> (total))) : 0.0;
    result.ok = true;
    return result;
}

BounceResult exportScoreToWav (const vl::core::Score& score, const std::filesystem::path& path,
                               const BounceOptions& options, Vst3Host* host)
{
    juce::WavAudioFormat format;
    return renderScoreToFile (format, score, path, options, host);
}

BounceResult exportScoreToFlac (const vl::core::Score& score, const std::filesystem::path& path,
                                const BounceOptions& options, Vst3Host* host)
{
    juce::FlacAudioFormat format;
    return renderScoreToFile (format, score, path, options, host);
}

} // namespace vl::audio
