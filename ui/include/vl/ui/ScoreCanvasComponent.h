#pragma once
// The middle of the main window: the active document's engraved pages with their overlays and the
// caret, and the mouse and keys that select, enter notes, pan, zoom and edit. Every change goes
// through the document's operations; a failing one is reported and changes nothing.

#include <vl/ui/ActionGuard.h>
#include <vl/ui/ClipboardItem.h>
#include <vl/ui/ScoreDocument.h>

#include <vl/engraving/LayoutScore.h>
#include <vl/engraving/RenderOverlay.h>
#include <vl/engraving/ScoreLayout.h>
#include <vl/engraving/SmuflFontMetadata.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace vl::ui {

class ScoreCanvasComponent : public juce::Component
{
public:
    // Where one laid-out page sits on screen, before the scroll position is added.
    struct PageRect
    {
        std::uint64_t pageIndex = 0;
        juce::Rectangle<float> bounds; // pixels, relative to the view origin
        double scale = 0.0;            // pixels per staff space
    };

    ScoreCanvasComponent(const vl::engraving::SmuflFontMetadata& font, juce::Typeface::Ptr typeface);
    ~ScoreCanvasComponent() override;

    // Fired after a mouse or key action that changed the document.
    std::function<void()> onChanged;

    // Receives the failures of actions; unset shows a warning box.
    MessageSink messageSink;

    void setDocument(ScoreDocument* document, std::vector<ClipboardItem>* clipboard);
    // Lays the document out again through its kept layout and repaints what that changed on screen.
    void relayout();
    // Repaints the old and the new marker's band, and only when the marker differs from the one shown.
    void setPlayhead(const vl::engraving::PlayheadMarker& marker);
    void setGhostNotes(std::vector<vl::engraving::GhostNoteMarker> notes);
    void setAnnotationMarkers(std::vector<vl::engraving::AnnotationMarker> newMarkers);
    void clearOverlays();

    const vl::engraving::ScoreLayout& currentLayout() const noexcept { return *layout; }
    const std::vector<PageRect>& getPages() const noexcept { return pages; }
    juce::Point<float> getViewOffset() const noexcept { return viewOffset; }

    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    bool keyPressed(const juce::KeyPress& key) override;

private:
    void layoutPages();
    void paintPages(juce::Graphics& g);
    void paintCaret(juce::Graphics& g, const PageRect& page);
    std::optional<juce::Line<float>> caretLine(const PageRect& page) const;
    juce::Rectangle<int> caretArea() const;
    juce::Rectangle<int> playheadArea(const vl::engraving::PlayheadMarker& marker) const;
    juce::Rectangle<int> screenArea(const PageRect& page, const vl::engraving::Rect& bounds) const;
    void repaintChanges(const std::vector<PageRect>& pagesBefore);
    void repaintCaretMove();
    void repaintBands(const juce::RectangleList<int>& area);
    bool hitTestPage(juce::Point<float> position, std::uint64_t& pageIndex, vl::engraving::Point& pagePoint) const;
    void pressAt(juce::Point<float> position, bool ctrl);
    void enterNoteAt(const vl::engraving::LayoutSystem& system, const vl::engraving::Point& point);
    bool handleKey(const juce::KeyPress& key);
    void changed();
    bool guarded(const std::function<void()>& action);
    void placeGhostNotes();

    const vl::engraving::SmuflFontMetadata& font;
    juce::Typeface::Ptr typeface;
    ScoreDocument* document = nullptr;
    std::vector<ClipboardItem>* clipboard = nullptr;
    const vl::engraving::ScoreLayout noLayout {};
    const vl::engraving::ScoreLayout* layout = &noLayout; // noLayout or the document's kept layout
    vl::engraving::PlayheadMarker playhead;
    std::vector<vl::engraving::GhostNoteMarker> ghostNotes;
    // Where the current layout puts each ghost note, renewed with the layout and the ghost notes.
    std::vector<vl::engraving::GhostNotePlacement> ghostPlacements;
    std::vector<vl::engraving::AnnotationMarker> markers;
    std::vector<PageRect> pages;
    juce::Point<float> viewOffset { 24.0f, 20.0f };
    juce::Point<float> panStartOffset;
    bool panning = false;
    // The staves of the laid-out score, with the document's part indexes (also in part view).
    std::vector<vl::engraving::StaffSlot> staffSlots;
    // A page that fails to draw is reported once per layout, not on every paint.
    bool paintFailureReported = false;
    // What the screen shows, so that a change repaints only where it was and where it is now: the
    // document whose layout is on screen, and the caret and selection as last painted.
    const ScoreDocument* shownDocument = nullptr;
    juce::Rectangle<int> shownCaret;
    std::vector<vl::core::ElementId> shownSelection;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ScoreCanvasComponent)
};

} // namespace vl::ui
