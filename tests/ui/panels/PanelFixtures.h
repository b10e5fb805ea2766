#pragma once
// Documents from the score factories and callback counters shared by the panel tests.

#include "support/JuceGui.h"
#include "support/ModelPrinters.h"

#include <vl/core/ScoreFactories.h>
#include <vl/ui/ScoreDocument.h>

#include <map>
#include <memory>
#include <string>

namespace vl::testing
{

inline std::unique_ptr<vl::ui::ScoreDocument> documentFor (vl::core::Score score)
{
    auto document = std::make_unique<vl::ui::ScoreDocument>();
    document->score = std::move (score);
    document->syncMixerChannels();
    return document;
}

/** A score of one of the wizard's ensembles (0 piano, 1 string quartet, 3 woodwind trio). */
inline vl::core::Score ensembleScore (std::uint8_t ensemble, int measures = 16)
{
    vl::ui::NewScoreSpec spec;
    spec.title = "Panel Test";
    spec.ensemble = ensemble;
    spec.measureCount = measures;
    return vl::core::createScoreFromSpec (spec);
}

/** parts one-staff parts named "Instrument 1", "Instrument 2", ... */
inline vl::core::Score manyPartScore (int parts, int measures = 8)
{
    vl::ui::NewScoreSpec spec;
    spec.title = "Many Parts";
    spec.ensemble = 255; // no parts of its own
    auto score = vl::core::createScoreFromSpec (spec);
    for (int p = 0; p < parts; ++p)
    {
        vl::core::Instrument instrument;
        instrument.name = "Instrument " + std::to_string (p + 1);
        score.parts.push_back (vl::core::makePart ("P" + std::to_string (p + 1), instrument, { vl::core::Clef {} },
                                                   measures, {}, {}));
    }
    score.recomputeNextElementId();
    return score;
}

/** A click as the message loop delivers it: the toggle flips, then the click callback runs. */
inline void click (juce::Button& button)
{
    button.triggerClick();
    pump (20);
}

/** How often each named callback ran. */
struct CallbackCounter
{
    std::map<std::string, int> calls;

    auto counting (const std::string& name)
    {
        return [this, name] (auto&&...) { ++calls[name]; };
    }

    int operator[] (const std::string& name) const
    {
        const auto found = calls.find (name);
        return found == calls.end() ? 0 : found->second;
    }

    int total() const
    {
        int sum = 0;
        for (const auto& [name, count] : calls)
            sum += count;
        return sum;
    }
};

} // namespace vl::testing
