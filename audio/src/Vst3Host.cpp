/*
 * Hosts VST3 instruments through JUCE, one slot per part. A mutex-guarded list of known plugins is
 * filled by scanning, reading a file or registering; loading looks a plugin up there, prepares it
 * at the current rate and block size and swaps it into its slot. Rendering a block turns the
 * part's timeline events into MIDI, runs the plugin and adds its output to the caller's buffers
 * with gain and pan. A spin lock per slot guards the instance and its buffers: live rendering only
 * tries it and gives up the block when it is taken, while an offline render waits for it and keeps
 * live rendering out for its lifetime.
 */
#include "vl/audio/Vst3Host.h"

#include "JucePaths.h"
#include "vl/audio/SpinLock.h"
#include "vl/io/AtomicFile.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>

namespace vl::audio
{
namespace
{

// A block carries at most 512 timeline events plus one note-off per key when silenced; each
// short message takes 9 bytes in a MidiBuffer. Reserved so the audio thread never grows it.
constexpr int midiBufferBytes = 16384;
// Each slot serves one part, so the channel carries no information here and every message goes out
// on this one.
constexpr int midiChannel = 1;
constexpr int keyCount = 128;

std::string toStdString (const juce::String& text)
{
    return text.toStdString();
}

// The identifier is the string JUCE derives from the description, which is the form
// loadPluginIntoSlot looks up first.
PluginInfo toInfo (const juce::PluginDescription& description)
{
    return PluginInfo { toStdString (description.createIdentifierString()), toStdString (description.name),
                        toStdString (description.manufacturerName), toStdString (description.category),
                        toStdString (description.fileOrIdentifier), description.isInstrument };
}

// Depends on nothing but the bytes, so a registered plugin gets the same id in every run, which
// std::hash does not promise. The unsigned product wraps by design.
std::uint32_t identifierHash (const std::string& identifier)
{
    std::uint32_t h = 0x84222325u;
    for (const unsigned char byte : identifier)
        h = (h ^ byte) * 435u;
    return h;
}

// JUCE plugins process in place, so one buffer must hold the larger of inputs and outputs. At
// least two channels are kept for the stereo mix: 0 in and 6 out gives 6, 1 in and 1 out gives 2.
int slotChannels (const juce::AudioPluginInstance& instance)
{
    return std::max ({ 2, instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels() });
}

// The most MIDI events one block can hand a plugin: the block's timeline events and a note-off
// for every key when the plugin is silenced.
constexpr int mostBlockMessages = 512 + keyCount;

/** One silent block on the message thread, so that the framework's and the plugin's per-block
    buffers (bus mapping, event lists) are grown before the audio thread's first block. Only
    note-offs are sent, as many as a block can carry, so nothing sounds. */
void warmUp (juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& scratch)
{
    juce::MidiBuffer offs;
    offs.ensureSize (midiBufferBytes);
    for (int i = 0; i < mostBlockMessages; ++i)
        offs.addEvent (juce::MidiMessage::noteOff (midiChannel, i % keyCount, static_cast<juce::uint8> (0)), 0);
    instance.processBlock (scratch, offs);
    // The plugin may have written into the buffer, so it is handed back silent.
    scratch.clear();
}

// Everything but active is read and changed under the lock. The instance, its description and its
// buffers belong together and are exchanged in one locked step.
struct PluginSlot
{
    SpinLock lock;
    // Tells whether an instance is loaded without taking the lock. It may be out of date a moment
    // later, so renderLocked looks at the instance again.
    std::atomic<bool> active { false };
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::PluginDescription description;
    juce::AudioBuffer<float> scratch;
    juce::MidiBuffer midi;
    // Audio side, under the lock: per key, the notes the plugin was told to sound and not yet to
    // stop. One channel cannot tell two notes of a key apart, so only the last one's end is sent.
    std::array<std::uint16_t, keyCount> soundingKeys {};
    // The value of silenceGeneration this slot last acted on. A difference means that its sounding
    // keys still have to be stopped.
    std::uint64_t silencedGeneration = 0;
};

} // namespace

struct Vst3Host::State
{
    State() { formatManager.addDefaultFormats(); }

    // Guards knownPlugins and is held for a whole scan, so listing or loading plugins waits
    // meanwhile. Rendering never takes it.
    mutable std::mutex listMutex;
    juce::AudioPluginFormatManager formatManager;
    juce::KnownPluginList knownPlugins;
    double sampleRate = 48000.0;
    int blockSize = 512;
    std::array<PluginSlot, slotCount> slots;
    // A counter rather than a flag, so that one request reaches every slot: each compares it with
    // its own copy, and no slot can clear it for the others.
    std::atomic<std::uint64_t> silenceGeneration { 0 };
    std::atomic<bool> offline { false };

    bool renderLocked (PluginSlot& slot, std::uint64_t part, float* left, float* right, int n,
                       const PlaybackEvent* events, std::uint64_t eventCount, double blockStart, double tempoScale,
                       double rate, float gain, float pan) noexcept;
};

namespace
{

// Sample within the block at which an event falls, kept in 0 to n - 1. Timeline time runs
// tempoScale times as fast as the output, so an event 0.01 s into the block at 48000 Hz falls on
// sample 480 at scale 1 and on 240 at scale 2. Events before the block, and NaN, go to sample 0,
// later ones to the last sample. The lower limit on the scale prevents a division by 0.
int eventOffset (double seconds, double blockStart, double tempoScale, double rate, int n) noexcept
{
    const double offset = (seconds - blockStart) / std::max (tempoScale, 0.25) * rate;
    if (! (offset > 0.0))
        return 0;
    if (offset >= static_cast<double> (n - 1))
        return n - 1;
    return static_cast<int> (std::llround (offset));
}

} // namespace

// Renders one block; the caller must hold the slot's lock. False means that nothing was added to
// left and right.
bool Vst3Host::State::renderLocked (PluginSlot& slot, std::uint64_t part, float* left, float* right, int n,
                                    const PlaybackEvent* events, std::uint64_t eventCount, double blockStart,
                                    double tempoScale, double rate, float gain, float pan) noexcept
{
    // A block longer than the prepared buffer is refused instead of growing the buffer, which
    // would allocate on the audio thread.
    if (slot.instance == nullptr || slot.scratch.getNumSamples() < n)
        return false;

    // The buffer still holds the last block's output, which the plugin would otherwise receive as
    // input. Clearing n samples is enough, as no more are passed on.
    const int channels = slot.scratch.getNumChannels();
    for (int channel = 0; channel < channels; ++channel)
        slot.scratch.clear (channel, 0, n);
    slot.midi.clear();

    // Must come before the timeline events: MidiBuffer keeps messages at one sample in the order
    // they were added, so a note starting at sample 0 of this block begins after the note-offs and
    // is not cut.
    const auto generation = silenceGeneration.load (std::memory_order_acquire);
    if (slot.silencedGeneration != generation)
    {
        slot.silencedGeneration = generation;
        for (int key = 0; key < keyCount; ++key)
            if (std::exchange (slot.soundingKeys[static_cast<std::size_t> (key)], std::uint16_t { 0 }) > 0)
                slot.midi.addEvent (juce::MidiMessage::noteOff (midiChannel, key, static_cast<juce::uint8> (0)), 0);
    }

    for (std::uint64_t i = 0; events != nullptr && i < eventCount; ++i)
    {
        const auto& event = events[i];
        if (event.part != part || event.type == PlaybackEventType::MetronomeClick)
            continue;
        const int offset = eventOffset (event.seconds, blockStart, tempoScale, rate, n);
        // Keeps the value in the 7 bits of a MIDI data byte and so within soundingKeys; 130 would
        // become 2.
        const int value = event.data1 & 0x7f;
        switch (event.type)
        {
            case PlaybackEventType::NoteOn:
            case PlaybackEventType::NoteOff:
            {
                auto& sounding = slot.soundingKeys[static_cast<std::size_t> (value)];
                // A note-on with velocity 0 counts as a note-off, as is usual in MIDI, and takes
                // the branches below. Two overlapping notes of one key bring the count to 2; the
                // first end lowers it to 1 and sends nothing, the second sends the note-off.
                if (event.type == PlaybackEventType::NoteOn && event.data2 > 0)
                {
                    slot.midi.addEvent (juce::MidiMessage::noteOn (midiChannel, value,
                                                                   static_cast<juce::uint8> (std::min<int> (event.data2, 127))),
                                        offset);
                    // Stops at the maximum, because wrapping to 0 would make the key look silent
                    // while it sounds.
                    if (sounding < std::numeric_limits<std::uint16_t>::max())
                        ++sounding;
                }
                else if (sounding > 1)
                    --sounding; // another note of the key still sounds
                else
                {
                    // Also reached when the count is already 0, for instance after a silence
                    // request; the note-off is passed on and the count stays 0.
                    slot.midi.addEvent (juce::MidiMessage::noteOff (midiChannel, value, static_cast<juce::uint8> (0)), offset);
                    sounding = 0;
                }
                break;
            }
            case PlaybackEventType::ProgramChange:
                slot.midi.addEvent (juce::MidiMessage::programChange (midiChannel, value), offset);
                break;
            case PlaybackEventType::MetronomeClick:
                break;
        }
    }

    // Exactly n samples: a view over the first n of the prepared buffer, so nothing is cut away.
    juce::AudioBuffer<float> block (slot.scratch.getArrayOfWritePointers(), channels, n);
    slot.instance->processBlock (block, slot.midi);

    // Constant-power panning: the range -1 to 1 maps to 0 to a quarter turn, and the squares of
    // cosine and sine add up to 1. The centre gives each side about 0.707 of the gain, -1 gives
    // everything to the left.
    const double angle = (std::clamp (static_cast<double> (pan), -1.0, 1.0) + 1.0) / 2.0 * (juce::MathConstants<double>::pi / 2.0);
    const auto gainLeft = static_cast<float> (std::cos (angle) * gain);
    const auto gainRight = static_cast<float> (std::sin (angle) * gain);
    const float* sourceLeft = block.getReadPointer (0);
    const float* sourceRight = block.getReadPointer (channels > 1 ? 1 : 0);
    for (int i = 0; i < n; ++i)
    {
        // Added, not assigned, so that several parts can share the same output. The caller has to
        // supply buffers with defined contents.
        left[i] += gainLeft * sourceLeft[i];
        right[i] += gainRight * sourceRight[i];
    }
    return true;
}

Vst3Host::Vst3Host() : state (std::make_unique<State>()) {}

// Lets each plugin release its resources before the state that holds the slots goes away.
Vst3Host::~Vst3Host()
{
    for (std::uint64_t part = 0; part < slotCount; ++part)
        unloadSlot (part);
}

std::vector<std::filesystem::path> Vst3Host::defaultSearchPaths()
{
    std::vector<std::filesystem::path> paths;
    if (const char* home = std::getenv ("HOME"); home != nullptr && *home != '\0')
        paths.push_back (std::filesystem::path (home) / ".vst3");
    paths.emplace_back ("/usr/lib/vst3");
    paths.emplace_back ("/usr/local/lib/vst3");
    return paths;
}

// Searches the folders for VST3 plugins and adds what it finds to the known list. JUCE notes the
// file being examined in the pedal file, so a plugin that brings the process down is still named
// there at the next scan.
Vst3ScanResult Vst3Host::scan (const std::vector<std::filesystem::path>& searchPaths,
                               const std::filesystem::path& deadMansPedal)
{
    const std::lock_guard lock (state->listMutex);
    Vst3ScanResult result;

    juce::File pedal;
    if (! deadMansPedal.empty())
    {
        std::error_code ignored;
        // The folder has to exist before the scanner can write the pedal file. Failure is ignored
        // here.
        std::filesystem::create_directories (std::filesystem::absolute (deadMansPedal).parent_path(), ignored);
        pedal = toJuceFile (deadMansPedal);
        // Has to precede the scanning below, so that files left over from a crashed scan are
        // blacklisted and not opened again.
        juce::PluginDirectoryScanner::applyBlacklistingsFromDeadMansPedal (state->knownPlugins, pedal);
    }

    juce::FileSearchPath folders;
    for (const auto& path : searchPaths)
    {
        std::error_code ignored;
        if (! path.empty() && std::filesystem::is_directory (path, ignored))
            folders.add (toJuceFile (path));
    }

    for (auto* format : state->formatManager.getFormats())
    {
        if (! format->getName().equalsIgnoreCase ("VST3") || ! format->canScanForPlugins())
            continue;
        juce::PluginDirectoryScanner scanner (state->knownPlugins, *format, folders, true, pedal, false);
        // scanNextFile reports whether another file follows, not whether it scanned one, so the
        // files are counted from the list the scanner works through.
        const auto files = format->searchPathsForPlugins (folders, true, false);
        scanner.setFilesOrIdentifiersToScan (files);
        for (int i = 0; i < files.size(); ++i)
        {
            juce::String name;
            // The first argument skips files already listed and unchanged, which makes repeated
            // scans quick; they still count in filesScanned.
            scanner.scanNextFile (true, name);
            ++result.filesScanned;
        }
        for (const auto& failed : scanner.getFailedFiles())
            result.failedFiles.push_back (toStdString (failed));
    }

    state->knownPlugins.scanFinished();
    for (const auto& file : state->knownPlugins.getBlacklistedFiles())
        result.blacklistedFiles.push_back (toStdString (file));
    result.knownPluginCount = state->knownPlugins.getNumTypes();
    return result;
}

bool Vst3Host::savePluginList (const std::filesystem::path& file)
{
    const std::lock_guard lock (state->listMutex);
    const auto xml = state->knownPlugins.createXml();
    if (xml == nullptr)
        return false;
    std::error_code ignored;
    if (file.has_parent_path())
        std::filesystem::create_directories (file.parent_path(), ignored);
    return vl::io::writeFileAtomically (file, std::string_view (xml->toString().toStdString()));
}

// Replaces the current list instead of merging with it. If the file is missing or is not valid
// XML, the list stays as it was.
bool Vst3Host::loadPluginList (const std::filesystem::path& file)
{
    const std::lock_guard lock (state->listMutex);
    std::error_code ignored;
    if (! std::filesystem::is_regular_file (file, ignored))
        return false;
    const auto xml = juce::parseXML (toJuceFile (file));
    if (xml == nullptr)
        return false;
    state->knownPlugins.recreateFromXml (*xml);
    return true;
}

// Adds an entry from the given data alone, without opening the plugin file.
void Vst3Host::registerPlugin (const PluginInfo& info)
{
    juce::PluginDescription description;
    description.name = juce::String::fromUTF8 (info.name.c_str());
    description.descriptiveName = description.name;
    description.pluginFormatName = "VST3";
    description.category = info.category.empty() ? juce::String ("Synth") : juce::String::fromUTF8 (info.category.c_str());
    description.manufacturerName = juce::String::fromUTF8 (info.manufacturer.c_str());
    description.version = "1.0.0";
    // With no file given, the identifier takes its place. The list builds its own identifier
    // string from the description, so it is through this field that loadPluginIntoSlot can still
    // find the entry by the identifier registered here.
    description.fileOrIdentifier = juce::String::fromUTF8 (
        (info.fileOrIdentifier.empty() ? info.identifier : info.fileOrIdentifier).c_str());
    description.isInstrument = info.isInstrument;
    description.numInputChannels = 0;
    description.numOutputChannels = 2;
    // The mask clears the top bit, so the id is never negative as an int.
    description.uniqueId = static_cast<int> (identifierHash (info.identifier) & 0x7fffffffu);

    const std::lock_guard lock (state->listMutex);
    state->knownPlugins.addType (description);
}

void Vst3Host::clearPluginList()
{
    const std::lock_guard lock (state->listMutex);
    state->knownPlugins.clear();
    state->knownPlugins.clearBlacklistedFiles();
}

std::vector<PluginInfo> Vst3Host::getKnownPlugins (bool instrumentsOnly) const
{
    const std::lock_guard lock (state->listMutex);
    std::vector<PluginInfo> list;
    for (const auto& description : state->knownPlugins.getTypes())
        if (! instrumentsOnly || description.isInstrument)
            list.push_back (toInfo (description));
    return list;
}

// Sets rate and block size for the loaded plugins and for those loaded later. A rate of 8000 or
// less, or NaN, becomes 48000, and a size below 32 becomes 32. Each slot is locked while it is
// prepared, so live blocks for it are skipped meanwhile, and later blocks must not exceed this
// size.
void Vst3Host::prepare (double sampleRate, int blockSize)
{
    const double rate = sampleRate > 8000.0 ? sampleRate : 48000.0;
    const int size = std::max (blockSize, 32);
    state->sampleRate = rate;
    state->blockSize = size;
    // Read before the slots are touched: a silence request arriving during the loop raises the
    // counter past this value and is still acted on in the next block.
    const auto generation = state->silenceGeneration.load();
    for (auto& slot : state->slots)
    {
        const SpinLockGuard guard (slot.lock);
        const int channels = slot.instance != nullptr ? slotChannels (*slot.instance) : 2;
        if (slot.scratch.getNumChannels() != channels || slot.scratch.getNumSamples() != size)
            slot.scratch.setSize (channels, size);
        slot.scratch.clear();
        slot.midi.ensureSize (midiBufferBytes);
        if (slot.instance != nullptr)
        {
            slot.instance->prepareToPlay (rate, size);
            warmUp (*slot.instance, slot.scratch);
            // A fresh preparation starts the plugin silent; nothing is left to stop.
            slot.soundingKeys = {};
            slot.silencedGeneration = generation;
        }
    }
}

double Vst3Host::getPreparedSampleRate() const { return state->sampleRate; }
int Vst3Host::getPreparedBlockSize() const { return state->blockSize; }

// Instance and buffers are completed first and swapped in last, so on any failure error is set and
// the slot keeps the plugin it had.
bool Vst3Host::loadPluginIntoSlot (std::uint64_t part, const std::string& identifier, std::string& error)
{
    if (part >= slotCount)
    {
        error = "Part index exceeds maximum mixer slot capacity";
        return false;
    }

    juce::PluginDescription description;
    bool found = false;
    {
        const std::lock_guard lock (state->listMutex);
        const auto wanted = juce::String::fromUTF8 (identifier.c_str());
        if (const auto type = state->knownPlugins.getTypeForIdentifierString (wanted))
        {
            // Copied while the mutex is held, so the list may change once it is released.
            description = *type;
            found = true;
        }
        else
        {
            // Without a matching identifier, a name or file path will do. Several plugins can
            // share a name; the first in the list is taken.
            for (const auto& known : state->knownPlugins.getTypes())
                if (known.name == wanted || known.fileOrIdentifier == wanted)
                {
                    description = known;
                    found = true;
                    break;
                }
        }
    }
    if (! found)
    {
        error = "Unknown VST3 plugin identifier: " + identifier;
        return false;
    }

    const double rate = state->sampleRate;
    const int size = state->blockSize;
    juce::String errorText;
    auto instance = state->formatManager.createPluginInstance (description, rate, size, errorText);
    if (instance == nullptr)
    {
        error = errorText.isNotEmpty() ? toStdString (errorText) : "Failed to instantiate VST3 plugin: " + identifier;
        return false;
    }
    // Asks for no inputs and stereo output. Done before slotChannels below, which sizes the buffer
    // from the instance's channel counts.
    instance->setPlayConfigDetails (0, 2, rate, size);
    instance->prepareToPlay (rate, size);

    // Buffers are made outside the lock; under it only ownership changes hands.
    juce::AudioBuffer<float> scratch (slotChannels (*instance), size);
    scratch.clear();
    warmUp (*instance, scratch);
    juce::MidiBuffer midi;
    midi.ensureSize (midiBufferBytes);

    auto& slot = state->slots[part];
    // Declared outside the locked block, so the old plugin is released and destroyed after the
    // lock is given up and its teardown does not hold up rendering.
    std::unique_ptr<juce::AudioPluginInstance> replaced;
    {
        const SpinLockGuard guard (slot.lock);
        std::swap (slot.scratch, scratch);
        std::swap (slot.midi, midi);
        replaced = std::exchange (slot.instance, std::move (instance));
        slot.description = description;
        slot.soundingKeys = {};
        // The new plugin has sounded nothing yet, so earlier silence requests count as done.
        slot.silencedGeneration = state->silenceGeneration.load();
        slot.active.store (true);
    }
    if (replaced != nullptr)
        replaced->releaseResources();
    replaced.reset();
    error.clear();
    return true;
}

// Empties the slot under the lock and tears the plugin down after it. The buffers stay allocated,
// and a slot that is already empty is left empty.
void Vst3Host::unloadSlot (std::uint64_t part)
{
    if (part >= slotCount)
        return;
    auto& slot = state->slots[part];
    std::unique_ptr<juce::AudioPluginInstance> removed;
    {
        const SpinLockGuard guard (slot.lock);
        slot.active.store (false);
        removed = std::move (slot.instance);
        slot.description = juce::PluginDescription();
        slot.soundingKeys = {};
    }
    if (removed != nullptr)
        removed->releaseResources();
}

bool Vst3Host::slotHasPlugin (std::uint64_t part) const noexcept
{
    // Relaxed order is enough, as nothing is read on the strength of this answer without taking
    // the lock.
    return part < slotCount && state->slots[part].active.load (std::memory_order_relaxed);
}

std::string Vst3Host::getSlotPluginName (std::uint64_t part)
{
    if (part >= slotCount)
        return {};
    auto& slot = state->slots[part];
    const SpinLockGuard guard (slot.lock);
    return slot.instance != nullptr ? toStdString (slot.description.name) : std::string();
}

// An empty result means no plugin or a plugin without state. The lock is held while the plugin
// writes its state, so live blocks for this slot are skipped during that time.
std::vector<std::uint8_t> Vst3Host::getSlotState (std::uint64_t part)
{
    if (part >= slotCount)
        return {};
    auto& slot = state->slots[part];
    juce::MemoryBlock block;
    {
        const SpinLockGuard guard (slot.lock);
        if (slot.instance == nullptr)
            return {};
        slot.instance->getStateInformation (block);
    }
    const auto* bytes = static_cast<const std::uint8_t*> (block.getData());
    return std::vector<std::uint8_t> (bytes, bytes + block.getSize());
}

// True means that the bytes were handed to the plugin, not that it accepted them. Empty data is
// refused.
bool Vst3Host::setSlotState (std::uint64_t part, const std::vector<std::uint8_t>& bytes)
{
    if (part >= slotCount || bytes.empty())
        return false;
    auto& slot = state->slots[part];
    const SpinLockGuard guard (slot.lock);
    if (slot.instance == nullptr)
        return false;
    slot.instance->setStateInformation (bytes.data(), static_cast<int> (bytes.size()));
    return true;
}

// The slot keeps ownership. The lock covers only reading the pointer, which stays valid until the
// slot is loaded again or unloaded.
juce::AudioPluginInstance* Vst3Host::getSlotPlugin (std::uint64_t part)
{
    if (part >= slotCount)
        return nullptr;
    auto& slot = state->slots[part];
    const SpinLockGuard guard (slot.lock);
    return slot.instance.get();
}

// Live rendering of one block. It never waits: when the slot is busy or an offline render is under
// way it returns false and leaves the output as it was.
bool Vst3Host::processSlot (std::uint64_t part, float* left, float* right, int n, const PlaybackEvent* events,
                            std::uint64_t eventCount, double blockStartSeconds, double tempoScale, double sampleRate,
                            float gain, float pan) noexcept
{
    if (part >= slotCount || left == nullptr || right == nullptr || n <= 0 || ! slotHasPlugin (part))
        return false;
    if (state->offline.load (std::memory_order_acquire))
        return false;
    auto& slot = state->slots[part];
    if (! slot.lock.tryLock())
        return false;
    // Checked again under the lock: an offline render may have begun between the first look and here.
    if (state->offline.load (std::memory_order_acquire))
    {
        slot.lock.unlock();
        return false;
    }
    const bool rendered = state->renderLocked (slot, part, left, right, n, events, eventCount, blockStartSeconds,
                                               tempoScale, sampleRate, gain, pan);
    slot.lock.unlock();
    return rendered;
}

// Takes no lock and sends nothing itself; the note-offs go out with the next block each slot
// renders. Several requests before that block act as one.
void Vst3Host::requestSilence() noexcept
{
    state->silenceGeneration.fetch_add (1, std::memory_order_acq_rel);
}

Vst3Host::OfflineRender::OfflineRender (Vst3Host& h) : host (h)
{
    // The flag has to be set before the locks are taken. A live block that gets a slot's lock
    // afterwards then sees it and leaves without moving the plugin on.
    host.state->offline.store (true, std::memory_order_release);
    for (auto& slot : host.state->slots)
    {
        // Waiting for the lock also waits out a live block that began before the flag was set.
        const SpinLockGuard guard (slot.lock);
        if (slot.instance != nullptr)
            slot.instance->setNonRealtime (true);
    }
}

// Reverse order of the constructor: every plugin is back in realtime mode before the flag lets
// live blocks in again.
Vst3Host::OfflineRender::~OfflineRender()
{
    for (auto& slot : host.state->slots)
    {
        const SpinLockGuard guard (slot.lock);
        if (slot.instance != nullptr)
            slot.instance->setNonRealtime (false);
    }
    host.state->offline.store (false, std::memory_order_release);
}

// Waits for the lock instead of trying it, so no block is lost to another holder. The tempo scale
// is fixed at 1, which makes timeline seconds equal to output seconds.
bool Vst3Host::OfflineRender::processSlot (std::uint64_t part, float* left, float* right, int n,
                                           const PlaybackEvent* events, std::uint64_t eventCount,
                                           double blockStartSeconds, double sampleRate, float gain, float pan)
{
    if (part >= slotCount || left == nullptr || right == nullptr || n <= 0 || ! host.slotHasPlugin (part))
        return false;
    auto& slot = host.state->slots[part];
    const SpinLockGuard guard (slot.lock);
    return host.state->renderLocked (slot, part, left, right, n, events, eventCount, blockStartSeconds, 1.0,
                                     sampleRate, gain, pan);
}

} // namespace vl::audio
