#include "vl/ui/DefaultDocument.h"

#include "vl/core/NewScoreSpec.h"
#include "vl/core/ScoreFactories.h"

namespace vl::ui
{

std::unique_ptr<ScoreDocument> createDefaultDocument()
{
    auto doc = std::make_unique<ScoreDocument>();

    NewScoreSpec spec;
    spec.title = "Velmora Studio";
    spec.composer = "Quillfen";
    spec.ensemble = 0;
    spec.measureCount = 4;
    spec.timeSignature = { 4, 4 };
    spec.keySignature = { 1, "major" };
    spec.tempoBpm = 120.0;
    doc->score = vl::core::createScoreFromSpec (spec);

    doc->insertDynamic (vl::core::DynamicLevel::mf);
    doc->enterNote (4, 4, 0); // G4
    doc->enterNote (5, 4, 0); // A4
    doc->enterNote (6, 4, 0); // B4
    doc->enterNote (1, 5, 0); // D5

    // The history stays undoable, but nothing the user did is unsaved yet.
    doc->commands.markClean();
    doc->selection.clear();
    doc->syncMixerChannels();
    return doc;
}

} // namespace vl::ui
