#pragma once
// Random edits through a document's operations, for the differential tests of what is kept between
// edits (the layout, the playback timeline): the same edits must give the same as a fresh build.

#include "vl/core/ScoreFactories.h"
#include "vl/ui/ScoreDocument.h"

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace vl::test
{
/** Quarters and eighths with a tie over every other barline, a slur in each bar, velocities that
    vary and a dynamic now and then, so that systems, pages and timelines share what carries on. */
inline void fillWithTies (vl::core::Score& score)
{
    using namespace vl::core;
    for (auto& part : score.parts)
        for (auto& staff : part.staves)
            for (std::size_t m = 0; m < staff.measures.size(); ++m)
            {
                auto& voice = staff.measures[m].voice (0);
                const int midi = staff.initialClef.clefType == ClefType::Bass ? 50 : 67;
                const auto add = [&] (Rational onset, Rational duration, int note) -> Chord& {
                    voice.addElement ({ score.allocateElementId(), onset, Chord (Pitch::fromMidi (note, false), duration, 80) });
                    return std::get<Chord> (voice.elements.back().data);
                };
                auto& first = add (Rational (0), Rational (1, 4), midi + int (m % 3));
                first.notes[0].tiedStop = m % 2 == 1;
                auto& second = add (Rational (1, 4), Rational (1, 8), midi + 2);
                second.slurStart = true;
                second.notes[0].velocity = std::uint8_t (60 + m % 40);
                add (Rational (3, 8), Rational (1, 8), midi + 3 + int (m % 2)).slurStop = true;
                add (Rational (1, 2), Rational (1, 4), midi - 1);
                auto& last = add (Rational (3, 4), Rational (1, 4), midi + int ((m + 1) % 3));
                last.notes[0].tiedStart = m % 2 == 0;
                if (m % 5 == 2)
                    voice.addElement ({ score.allocateElementId(), Rational (1, 2), Dynamic { DynamicLevel (m % 10) } });
            }
}

/** A template's score grown to the given number of parts (copies of its own), filled with ties. */
inline std::unique_ptr<vl::ui::ScoreDocument> documentOf (std::uint8_t ensemble, int parts, std::int32_t measures)
{
    auto doc = std::make_unique<vl::ui::ScoreDocument>();
    vl::ui::NewScoreSpec spec;
    spec.ensemble = ensemble;
    spec.measureCount = measures;
    doc->score = vl::core::createScoreFromSpec (spec);
    const auto templateParts = doc->score.parts;
    while (int (doc->score.parts.size()) < parts)
    {
        doc->score.parts.push_back (templateParts[doc->score.parts.size() % templateParts.size()]);
        doc->score.parts.back().partId = "P" + std::to_string (doc->score.parts.size());
        doc->score.parts.back().instrument.midiChannel = std::uint8_t (doc->score.parts.size() % 16);
    }
    fillWithTies (doc->score);
    doc->commands.markClean();
    doc->syncMixerChannels();
    return doc;
}

/** One score of a differential test: a template grown to `parts` parts of `measures` bars, and
    `steps` random edits drawn from `seed`. */
struct DifferentialCase
{
    const char* name;
    std::uint8_t ensemble;
    int parts;
    std::int32_t measures;
    int steps;
    unsigned seed;
};

/** How many operations randomDocumentOperation draws from. */
constexpr int documentOperationCount = 13;

/** Operation `which` (0 to documentOperationCount - 1) with random arguments: note, rest, dynamic,
    delete, copy and paste, transpose, time/key/barline, added bar, undo (twice as often) and redo.
    An operation that refuses throws and changes nothing. With `inOtherVoices`, the caret goes to the
    second voice now and then. */
inline void randomDocumentOperation (vl::ui::ScoreDocument& doc, int which, std::mt19937& random,
                                     std::vector<vl::ui::ClipboardItem>& clipboard, bool inOtherVoices)
{
    using namespace vl::core;
    const auto pick = [&] (int from, int to) { return std::uniform_int_distribution<int> (from, to) (random); };
    auto& score = doc.score;
    const auto randomPart = [&] { return std::size_t (pick (0, int (score.parts.size()) - 1)); };
    const auto randomMeasure = [&] { return std::size_t (pick (0, int (score.measureCount()) - 1)); };
    const auto placeCaret = [&] {
        doc.caretPart = randomPart();
        doc.caretStaff = std::size_t (pick (0, int (score.parts[doc.caretPart].staves.size()) - 1));
        doc.caretMeasure = randomMeasure();
        if (inOtherVoices)
            doc.caretVoice = std::uint8_t (pick (0, 5) == 0 ? 1 : 0);
        doc.caretOnset = Rational (pick (0, 7), 8);
        doc.clampCaret();
    };
    const auto selectRange = [&] {
        doc.selection.clear();
        const auto part = randomPart();
        const auto first = randomMeasure();
        const auto last = std::min (score.measureCount(), first + std::size_t (pick (1, 3)));
        for (auto m = first; m < last; ++m)
            for (const auto& voice : score.parts[part].staves[0].measures[m].voices)
                for (const auto& element : voice.elements)
                    if (pick (0, 2) > 0)
                        doc.selection.push_back (element.id);
    };
    switch (which)
    {
        case 0:
        case 1:
        case 2:
            placeCaret();
            doc.setInputDuration (pick (1, 6));
            doc.enterNote (std::int8_t (pick (0, 6)), std::int8_t (pick (2, 6)), std::int8_t (pick (-1, 1)));
            break;
        case 3:
            placeCaret();
            doc.enterRest();
            break;
        case 4:
            placeCaret();
            doc.insertDynamic (DynamicLevel (pick (0, 9)));
            break;
        case 5:
            selectRange();
            doc.deleteSelection();
            break;
        case 6:
            selectRange();
            doc.copySelection (clipboard);
            placeCaret();
            doc.pasteAtCaret (clipboard);
            break;
        case 7:
            selectRange();
            doc.transpose (pick (-7, 7), pick (0, 1) == 1);
            break;
        case 8:
        {
            placeCaret();
            static const TimeSignature times[] = { { 4, 4 }, { 3, 4 }, { 6, 8 }, { 2, 2 }, { 5, 4 } };
            const auto time = pick (0, 1) == 1 ? std::optional (times[pick (0, 4)]) : std::nullopt;
            const auto key = pick (0, 1) == 1 ? std::optional (KeySignature { std::int8_t (pick (-7, 7)), "major" }) : std::nullopt;
            const auto barline = pick (0, 3) == 0 ? std::optional (BarlineType (pick (0, 5))) : std::nullopt;
            doc.applyMeasureAttributes (time, key, barline);
            break;
        }
        case 9:
            doc.addMeasure();
            break;
        case 10:
        case 11:
            doc.undo();
            break;
        default:
            doc.redo();
            break;
    }
}
} // namespace vl::test
