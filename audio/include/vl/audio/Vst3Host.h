#pragma once
// Hosts one VST3 instrument per part in 64 slots: the known-plugin list (scan, XML file), loading
// and unloading, plugin state, and the per-block render of a slot for the engine and the bounce.
//
// Threads: list, load, unload, state and prepare run on the message thread; processSlot runs on
// the audio thread (or the bounce) and only ever tries a slot's spin lock once, skipping the block
// when it is busy. The list mutex is never taken on the audio thread.

#include "vl/audio/PlaybackEvent.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace juce
{
class AudioPluginInstance;
}

namespace vl::audio
{

/** One known plugin type as the user interface lists it (UTF-8). */
struct PluginInfo
{
    std::string identifier;
    std::string name;
    std::string manufacturer;
    std::string category;
    std::string fileOrIdentifier;
    bool isInstrument = false;
};

struct Vst3ScanResult
{
    std::int32_t filesScanned = 0;
    std::int32_t knownPluginCount = 0;
    std::vector<std::string> failedFiles;      // plugin files that did not load while scanned
    std::vector<std::string> blacklistedFiles; // includes every file named by the dead-man's pedal
};

class Vst3Host
{
public:
    static constexpr std::uint64_t slotCount = 64;

    Vst3Host();
    ~Vst3Host();
    Vst3Host (const Vst3Host&) = delete;
    Vst3Host& operator= (const Vst3Host&) = delete;

    /** ~/.vst3, /usr/lib/vst3, /usr/local/lib/vst3 (the first only when HOME is set). */
    static std::vector<std::filesystem::path> defaultSearchPaths();

    /** Scans the folders that exist; the dead-man's-pedal file records the file being scanned, so
        a plugin that crashed the last scan is blacklisted by the next. An empty path keeps no record. */
    Vst3ScanResult scan (const std::vector<std::filesystem::path>& searchPaths,
                         const std::filesystem::path& deadMansPedal);
    bool savePluginList (const std::filesystem::path& file);
    /** False, with the list unchanged, when the file is missing or is not XML. */
    bool loadPluginList (const std::filesystem::path& file);
    void registerPlugin (const PluginInfo& info);
    void clearPluginList();
    std::vector<PluginInfo> getKnownPlugins (bool instrumentsOnly) const;

    /** Rates of 8000 Hz or less count as 48000, blocks are at least 32 samples. */
    void prepare (double sampleRate, int blockSize);
    double getPreparedSampleRate() const;
    int getPreparedBlockSize() const;

    /** identifier: a known type's identifier string, name or file. False with a fixed text in error. */
    bool loadPluginIntoSlot (std::uint64_t part, const std::string& identifier, std::string& error);
    void unloadSlot (std::uint64_t part);
    /** Without the lock; real-time safe. */
    bool slotHasPlugin (std::uint64_t part) const noexcept;
    std::string getSlotPluginName (std::uint64_t part);
    std::vector<std::uint8_t> getSlotState (std::uint64_t part);
    /** False for part > 63, empty bytes or an empty slot. */
    bool setSlotState (std::uint64_t part, const std::vector<std::uint8_t>& state);
    /** The slot's instance (not owned) read under its lock; null for an empty slot or part > 63. */
    juce::AudioPluginInstance* getSlotPlugin (std::uint64_t part);

    /** Renders exactly n samples of the slot with the block's events of this part and adds them to
        left and right with the part's gain and constant-power pan. Audio thread: never waits; false
        when the slot is busy, empty, narrower than n, or an offline render holds the plugins. */
    bool processSlot (std::uint64_t part, float* left, float* right, int n, const PlaybackEvent* events,
                      std::uint64_t eventCount, double blockStartSeconds, double tempoScale, double sampleRate,
                      float gain, float pan) noexcept;

    /** Every plugin ends the notes it still sounds (explicit note-offs) at the start of the next
        block it renders. Real-time safe; called wherever the built-in synthesiser is silenced. */
    void requestSilence() noexcept;

    /** While one exists the live render leaves every slot alone and the holder renders them with
        processSlotOffline; the plugins are switched to non-real-time rendering for its lifetime. */
    class OfflineRender
    {
    public:
        explicit OfflineRender (Vst3Host& host);
        ~OfflineRender();
        OfflineRender (const OfflineRender&) = delete;
        OfflineRender& operator= (const OfflineRender&) = delete;

        /** As processSlot, but waits for the slot's lock instead of skipping. */
        bool processSlot (std::uint64_t part, float* left, float* right, int n, const PlaybackEvent* events,
                          std::uint64_t eventCount, double blockStartSeconds, double sampleRate, float gain,
                          float pan);

    private:
        Vst3Host& host;
    };

    struct State;

private:
    std::unique_ptr<State> state;
};

} // namespace vl::audio
