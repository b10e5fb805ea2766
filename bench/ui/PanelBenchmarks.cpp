// Panel refreshes that run after every edit and tab switch, on a 64-part score: the mixer's strip
// rebuild (goal under 50 ms) and the transport bar's refresh with its part chooser (under 5 ms).

#include "vl/ui/MixerPanel.h"
#include "vl/ui/TransportBarComponent.h"

#include "vl/core/ScoreFactories.h"

#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
using namespace vl::core;
using vl::ui::ScoreDocument;

std::unique_ptr<ScoreDocument> sixtyFourPartDocument()
{
    vl::ui::NewScoreSpec spec;
    spec.ensemble = 255; // no parts of its own
    auto document = std::make_unique<ScoreDocument>();
    document->score = createScoreFromSpec (spec);
    for (int p = 0; p < 64; ++p)
    {
        const auto number = std::to_string (p + 1);
        Instrument instrument;
        instrument.name = std::string ("Instrument ").append (number);
        document->score.parts.push_back (makePart (std::string ("P").append (number), instrument, { Clef {} }, 32, {}, {}));
    }
    document->syncMixerChannels();
    return document;
}

std::vector<std::pair<std::string, std::string>> somePlugins()
{
    std::vector<std::pair<std::string, std::string>> plugins;
    for (int i = 0; i < 12; ++i)
        plugins.emplace_back ("VST3-plugin-" + std::to_string (i), "Plugin " + std::to_string (i));
    return plugins;
}

// The old strips are deleted on the message loop's next turn; that turn is part of the cost.
void BM_MixerRefreshChannels (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    auto document = sixtyFourPartDocument();
    vl::ui::MixerPanel panel;
    panel.setSize (1360, 128);
    panel.setAvailablePlugins (somePlugins());
    panel.setDocument (document.get());
    for (auto _ : state)
    {
        panel.refreshChannels();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (0);
    }
    panel.setDocument (nullptr);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
}
BENCHMARK (BM_MixerRefreshChannels)->Unit (benchmark::kMillisecond);

void BM_TransportRefreshFromDocument (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    auto document = sixtyFourPartDocument();
    vl::ui::TransportBarComponent bar;
    bar.stopTimer();
    bar.setSize (1360, 42);
    bar.setDocument (document.get());
    for (auto _ : state)
        bar.refreshFromDocument();
}
BENCHMARK (BM_TransportRefreshFromDocument)->Unit (benchmark::kMicrosecond);

} // namespace
