/*
 * A test builds a document, hands its address to a CanvasRig, sends events to the rig's canvas,
 * and then reads the document or the rig's record of messages and changes. The rig does not own
 * the document, which must therefore outlive it. Layout coordinates become canvas positions
 * through screenOf, so tests can aim at engraved items without fixed pixel numbers. Functions and
 * constants are inline so that several test sources can include them in one program.
 */
#pragma once
// Shared pieces of the canvas tests: the real engraving font, small documents, synthetic mouse and
// wheel events, and where a layout point lands on screen.

#include "support/JuceGui.h"

#include <vl/ui/EngravingTypeface.h>
#include <vl/ui/ScoreCanvasComponent.h>
#include <vl/ui/ScoreDocument.h>

#include <vl/core/ScoreFactories.h>
#include <vl/engraving/SmuflFontMetadata.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vl::test {

inline std::filesystem::path fontFolder()
{
    return std::filesystem::path(VL_SOURCE_DIR) / "assets" / "fonts";
}

// The file is read on the first call only. The reference stays valid until the program ends, so a
// canvas may keep it.
inline const vl::engraving::SmuflFontMetadata& bravuraMetadata()
{
    static const auto metadata = vl::engraving::SmuflFontMetadata::loadFromFile(fontFolder() / "Bravura.json");
    return metadata;
}

// Unlike the metadata, the typeface is loaded again on every call; the returned pointer is
// reference counted.
inline juce::Typeface::Ptr bravuraTypeface()
{
    return vl::ui::loadTypefaceFromFile(fontFolder() / "Bravura.otf");
}

// One part per entry, each with one staff per clef, measures empty, in 4/4 and C major.
inline std::unique_ptr<vl::ui::ScoreDocument> documentOf(const std::vector<std::vector<vl::core::ClefType>>& parts,
                                                         int measures)
{
    auto document = std::make_unique<vl::ui::ScoreDocument>();
    document->score.metadata.title = "Canvas";
    // Parts go straight into the score, so the undo stack stays empty. Ids and names count from 1:
    // the first part is P1, named Part 1.
    for (std::size_t p = 0; p < parts.size(); ++p)
    {
        std::vector<vl::core::Clef> clefs;
        for (const auto type : parts[p])
            clefs.push_back({ type, 0 });
        vl::core::Instrument instrument;
        instrument.name = "Part " + std::to_string(p + 1);
        document->score.parts.push_back(vl::core::makePart("P" + std::to_string(p + 1), instrument, clefs, measures,
                                                           vl::core::TimeSignature { 4, 4 }, vl::core::KeySignature {}));
    }
    return document;
}

inline std::unique_ptr<vl::ui::ScoreDocument> pianoDocument(int measures = 4)
{
    using vl::core::ClefType;
    // One part with two staves, so both staves share part index 0.
    return documentOf({ { ClefType::Treble, ClefType::Bass } }, measures);
}

inline std::unique_ptr<vl::ui::ScoreDocument> quartetDocument(int measures = 4)
{
    using vl::core::ClefType;
    // Four parts with one staff each, so here the part index changes and the staff index stays 0.
    return documentOf({ { ClefType::Treble }, { ClefType::Treble }, { ClefType::Alto }, { ClefType::Bass } }, measures);
}

// A canvas with a font and a size, showing the document.
struct CanvasRig
{
    explicit CanvasRig(vl::ui::ScoreDocument* document, juce::Typeface::Ptr typeface = bravuraTypeface())
        : canvas(bravuraMetadata(), std::move(typeface))
    {
        canvas.setSize(1000, 1100);
        // The callbacks are set before the document, so anything reported while it is being
        // attached is recorded as well. They capture the address of the rig, which must stay where
        // it was built.
        canvas.messageSink = [this](const std::string& title, const std::string& message) {
            failures.push_back(title + ": " + message);
        };
        canvas.onChanged = [this] { ++changes; };
        canvas.setDocument(document, &clipboard);
    }

    // The screen point of a layout point on a page.
    juce::Point<float> screenOf(std::size_t page, double x, double y) const
    {
        // The point is scaled first, then shifted by the page corner and the scroll offset. With
        // scale 2, a page corner at (16, 16) and no scrolling, layout point (5, 3) lands at (26,
        // 22). A page that does not exist throws.
        const auto& rect = canvas.getPages().at(page);
        return rect.bounds.getTopLeft() + canvas.getViewOffset()
               + juce::Point<float>((float) (x * rect.scale), (float) (y * rect.scale));
    }

    // The reference points into the canvas's current layout, so fetch it after the last edit of a
    // test.
    const vl::engraving::LayoutSystem& system(std::size_t page = 0, std::size_t index = 0) const
    {
        return canvas.currentLayout().pages.at(page).systems.at(index);
    }

    // Declared before the canvas, so it is destroyed after the canvas that was given its address.
    std::vector<vl::ui::ClipboardItem> clipboard;
    vl::ui::ScoreCanvasComponent canvas;
    std::vector<std::string> failures;
    int changes = 0;
};

// Both positions are relative to the target. Press time and event time are the same and the click
// count is 1, so a double click or a long press cannot be expressed this way.
inline juce::MouseEvent mouseEvent(juce::Component& target, juce::Point<float> position, juce::ModifierKeys mods,
                                   juce::Point<float> downPosition, bool dragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                            juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                            juce::MouseInputSource::defaultTiltY, &target, &target, now, downPosition, now, 1,
                            dragged);
}

inline const juce::ModifierKeys leftButton { juce::ModifierKeys::leftButtonModifier };
inline const juce::ModifierKeys rightButton { juce::ModifierKeys::rightButtonModifier };
inline const juce::ModifierKeys ctrlLeftButton { juce::ModifierKeys::leftButtonModifier
                                                 | juce::ModifierKeys::ctrlModifier };

inline void press(vl::ui::ScoreCanvasComponent& canvas, juce::Point<float> at, juce::ModifierKeys mods = leftButton)
{
    // Press and release happen at one point with no drag between them. The buttons and modifier
    // keys are passed with the press alone.
    canvas.mouseDown(mouseEvent(canvas, at, mods, at));
    canvas.mouseUp(mouseEvent(canvas, at, juce::ModifierKeys(), at));
}

inline juce::MouseWheelDetails wheel(float deltaX, float deltaY)
{
    juce::MouseWheelDetails details {};
    details.deltaX = deltaX;
    details.deltaY = deltaY;
    details.isReversed = false;
    details.isSmooth = false;
    details.isInertial = false;
    return details;
}

// A quarter note in the first measure of part 0, staff 0, voice 0; its id.
inline vl::core::ElementId addNote(vl::ui::ScoreDocument& document, const char* pitch, vl::core::Rational onset = {})
{
    // Writes into the score without a command, so the note adds no undo step. Chord and note each
    // take their own id from the score's counter, and the chord's id is the one returned.
    vl::core::Chord chord;
    chord.duration = vl::core::Rational(1, 4);
    chord.notes.push_back(vl::core::Note { document.score.allocateElementId(), vl::core::Pitch::parse(pitch) });
    const auto id = document.score.allocateElementId();
    document.score.measureAt(0, 0, 0).voice(0).addElement(vl::core::NotationElement { id, onset, chord });
    return id;
}

// The chord the document entered last (enterNote selects it).
inline const vl::core::Chord* lastEnteredChord(const vl::ui::ScoreDocument& document)
{
    // Gives null when none or several elements are selected, when the id is stale, or when the
    // element is not a chord. The pointer leads into the document, so use it before the next edit.
    if (document.selection.size() != 1)
        return nullptr;
    const auto* element = document.score.findElement(document.selection.front());
    return element == nullptr ? nullptr : std::get_if<vl::core::Chord>(&element->data);
}

} // namespace vl::test
