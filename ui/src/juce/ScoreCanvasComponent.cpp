/*
 * Shows the laid-out pages of a ScoreDocument and turns mouse and key input into edits of it. An
 * edit changes the document, then relayout fetches the new layout, rebuilds the page rectangles
 * and repaints, and changed tells the owner. Layout coordinates are in staff spaces; a page's
 * scale, its bounds and viewOffset turn them into pixels, and hitTestPage goes the other way. What
 * the last paint showed is kept in shownCaret and shownSelection, so that a later repaint can
 * cover just the rows that differ. Layout, edits and painting catch exceptions, and after a failed
 * layout the view stays empty.
 */
#include <vl/ui/ScoreCanvasComponent.h>

#include <vl/ui/JuceRenderContext.h>
#include <vl/ui/UiFonts.h>

#include <vl/core/ScoreFactories.h>
#include <vl/engraving/Accidentals.h>
#include <vl/engraving/MeasureMetrics.h>
#include <vl/engraving/NotePositions.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace vl::ui {

namespace {

const juce::Colour canvasColour(30, 34, 43);
const juce::Colour paperColour(252, 252, 250);
const juce::Colour emptyTextColour(160, 172, 192);
// Size of one staff space at zoom 1, so a four-space staff is 26 pixels high. pageGap below is in
// pixels and does not grow with the zoom.
constexpr double pixelsPerSpace = 6.5;
constexpr float pageGap = 22.0f;
constexpr double wheelStep = 42.0;

// Two hidden markers count as equal wherever they stand, since neither draws anything. Exact
// comparison is enough: a tiny difference merely costs a repaint.
bool sameMarker(const vl::engraving::PlayheadMarker& a, const vl::engraving::PlayheadMarker& b)
{
    if (a.visible != b.visible)
        return false;
    return !a.visible
           || (a.pageIndex == b.pageIndex && a.x == b.x && a.top == b.top && a.bottom == b.bottom
               && a.colour == b.colour);
}

// The staves as the document lays them out, named by the document's own part indexes.
std::vector<vl::engraving::StaffSlot> staffSlotsOf(const ScoreDocument& document)
{
    vl::engraving::LayoutOptions options;
    options.viewMode = document.viewMode;
    // A part index past the end, for instance after parts were removed, falls back to the whole
    // score. placeGhostNotes makes the same choice, and the two must agree.
    if (document.partView.has_value() && *document.partView < document.score.parts.size())
    {
        // The extracted score holds the one part, under index 0. The loop puts the document's
        // index back so that slots can be compared with caretPart.
        auto slots = vl::engraving::layoutStaffSlots(vl::core::extractPart(document.score, *document.partView), options);
        for (auto& slot : slots)
            slot.partIndex = *document.partView;
        return slots;
    }
    return vl::engraving::layoutStaffSlots(document.score, options);
}

/** The alteration a letter or a click gives a step at the caret: the key in effect in its staff
    (F in G major is F sharp). */
int caretAlterOf(const vl::ui::ScoreDocument& document, int step)
{
    const auto& parts = document.score.parts;
    // A caret that points at no existing staff gives 0, so the note is entered without an
    // alteration.
    if (document.caretPart >= parts.size() || document.caretStaff >= parts[document.caretPart].staves.size())
        return 0;
    const auto& staff = parts[document.caretPart].staves[document.caretStaff];
    return vl::engraving::keyAlteration(vl::engraving::keyInEffect(staff, document.caretMeasure), step);
}

// The letter's step with C = 0, or -1 for a key that is no note name.
int stepOfLetter(juce::juce_wchar c)
{
    switch (juce::CharacterFunctions::toLowerCase(c))
    {
        case 'c': return 0;
        case 'd': return 1;
        case 'e': return 2;
        case 'f': return 3;
        case 'g': return 4;
        case 'a': return 5;
        case 'b': return 6;
        default: return -1;
    }
}

} // namespace

//==============================================================================
ScoreCanvasComponent::ScoreCanvasComponent(const vl::engraving::SmuflFontMetadata& fontMetadata,
                                           juce::Typeface::Ptr engravingTypeface)
    : font(fontMetadata), typeface(std::move(engravingTypeface))
{
    // Without keyboard focus JUCE would not send key presses to this component.
    setWantsKeyboardFocus(true);
}

ScoreCanvasComponent::~ScoreCanvasComponent() = default;

// Callers take the result as whether the action ran to its end, and use false to reset what a
// half-finished action left behind.
bool ScoreCanvasComponent::guarded(const std::function<void()>& action)
{
    return runGuarded(messageSink, editFailedTitle, action);
}

void ScoreCanvasComponent::changed()
{
    if (onChanged)
        onChanged();
}

//==============================================================================
void ScoreCanvasComponent::setDocument(ScoreDocument* newDocument, std::vector<ClipboardItem>* newClipboard)
{
    document = newDocument;
    clipboard = newClipboard;
    viewOffset = { 24.0f, 20.0f };
    // Forgets what is on screen, so the relayout repaints in full even if the same document is set
    // again.
    shownDocument = nullptr;
    relayout();
}

// Needed after each change that can move or alter what is drawn. layout never becomes null: it
// points to noLayout until a fresh result is in place.
void ScoreCanvasComponent::relayout()
{
    // Taken before layoutPages replaces the list, because repaintChanges compares old page
    // rectangles with new ones.
    const auto pagesBefore = pages;
    const bool sameDocumentShown = document != nullptr && shownDocument == document;
    layout = &noLayout;
    staffSlots.clear();
    // A new layout may paint without trouble, so a later paint failure deserves one new report.
    paintFailureReported = false;
    bool done = false;
    if (document != nullptr)
    {
        done = guarded([this] {
            const auto& fresh = document->layout(font, document->layoutCache);
            // Computed into a local first, so layout and staffSlots are not switched until both
            // results exist.
            auto slots = staffSlotsOf(*document);
            // This keeps an address and not a copy, so the result has to stay alive in the
            // document. That is why layout is set back to noLayout before the document lays out
            // again.
            layout = &fresh;
            staffSlots = std::move(slots);
            // Comes last because it reads *layout.
            placeGhostNotes();
        });
        // Never the pages of the score as it was before: an empty view until a layout succeeds.
        if (!done)
        {
            layout = &noLayout;
            staffSlots.clear();
            ghostPlacements.clear();
        }
    }
    layoutPages();
    // A partial repaint is right only if the screen shows the previous state of this same
    // document; otherwise everything is drawn anew.
    if (sameDocumentShown && done)
        repaintChanges(pagesBefore);
    else
        repaint();
    // Null after a failure, so the next successful layout repaints the emptied view in full.
    shownDocument = done ? document : nullptr;
}

// Collects the areas that differ from the last paint and passes them to repaintBands. Call it with
// a document set and right after its layout, since lastChanges describes that one run.
void ScoreCanvasComponent::repaintChanges(const std::vector<PageRect>& pagesBefore)
{
    const auto& changes = document->layoutCache.lastChanges();
    // Ghost notes and markers stand where the measures are; they are rare enough to repaint in full.
    if (changes.everything || !ghostNotes.empty() || !markers.empty())
    {
        repaint();
        return;
    }
    juce::RectangleList<int> area;
    // A page that came, went, moved or changed size repaints where it was and where it is, with its shadow.
    const auto withShadow = [this](const PageRect& page) {
        const auto screen = page.bounds + viewOffset;
        return screen.getUnion(screen.translated(4.0f, 6.0f)).getSmallestIntegerContainer().expanded(1);
    };
    // Runs to the longer list, so pages that were added or dropped are covered too. For an index
    // in both lists, equal bounds and scale mean the page did not move.
    for (std::size_t i = 0; i < std::max(pagesBefore.size(), pages.size()); ++i)
    {
        if (i < pagesBefore.size() && i < pages.size() && pagesBefore[i].bounds == pages[i].bounds
            && pagesBefore[i].scale == pages[i].scale)
            continue;
        if (i < pagesBefore.size())
            area.add(withShadow(pagesBefore[i]));
        if (i < pages.size())
            area.add(withShadow(pages[i]));
    }
    for (const auto& changed : changes.areas)
        if (changed.page < pages.size())
            area.add(screenArea(pages[changed.page], changed.bounds));

    // The caret is cleared where the last paint left it and drawn where it is now. An empty
    // rectangle adds nothing to the list.
    area.add(shownCaret);
    area.add(caretArea());
    area.add(playheadArea(playhead));

    // Elements that became or stopped being selected, where they are drawn now.
    const auto& selection = document->selection;
    // Ids in exactly one of the two selections: with 3 and 5 shown and 5 and 8 selected now, 8 and
    // 3 are toggled while 5 keeps its look. An id that is gone from the layout has no hit box left
    // and adds nothing.
    std::vector<vl::core::ElementId> toggled;
    for (const auto id : selection)
        if (std::find(shownSelection.begin(), shownSelection.end(), id) == shownSelection.end())
            toggled.push_back(id);
    for (const auto id : shownSelection)
        if (std::find(selection.begin(), selection.end(), id) == selection.end())
            toggled.push_back(id);
    if (!toggled.empty())
        for (const auto& page : pages)
            for (const auto& box : layout->pages[page.pageIndex].hitBoxes)
                if (std::find(toggled.begin(), toggled.end(), box.id) != toggled.end())
                    area.add(screenArea(page, box.bounds));

    repaintBands(area);
}

void ScoreCanvasComponent::repaintBands(const juce::RectangleList<int>& area)
{
    // Whole rows: a clip edge across a shape can change its anti-aliased pixels, a clip edge between rows
    // cannot, so a partial repaint gives the very pixels of a full one.
    juce::RectangleList<int> rows;
    // An area at x 100, y 40, 30 wide and 10 high becomes the full row from y 40 to 50. The list
    // removes overlaps between rows.
    for (const auto& r : area)
        rows.add(juce::Rectangle<int>(0, r.getY(), getWidth(), r.getHeight()));
    rows.clipTo(getLocalBounds());
    for (const auto& r : rows)
        repaint(r);
}

// Call it after the document's caret has moved: shownCaret still holds the place of the last
// paint, and caretArea already gives the new one.
void ScoreCanvasComponent::repaintCaretMove()
{
    juce::RectangleList<int> area(shownCaret);
    area.add(caretArea());
    repaintBands(area);
}

// Turns staff spaces on a page into screen pixels. At scale 6.5 with the page's corner at (24,
// 20), a box at (10, 4) of size 2 by 1 covers x 89 to 102 and y 46 to 52.5. Rounded outwards and
// widened by 3, that becomes x 86 to 105 and y 43 to 56.
juce::Rectangle<int> ScoreCanvasComponent::screenArea(const PageRect& page, const vl::engraving::Rect& bounds) const
{
    const auto origin = page.bounds.getTopLeft() + viewOffset;
    const juce::Rectangle<double> scaled(bounds.x * page.scale, bounds.y * page.scale, bounds.width * page.scale,
                                         bounds.height * page.scale);
    // Anti-aliased edges reach a pixel or two beyond the geometry.
    return (scaled.toFloat() + origin).getSmallestIntegerContainer().expanded(3);
}

juce::Rectangle<int> ScoreCanvasComponent::playheadArea(const vl::engraving::PlayheadMarker& marker) const
{
    // A hidden marker or one on a page that no longer exists covers nothing.
    if (!marker.visible || marker.pageIndex >= pages.size())
        return {};
    const auto& page = pages[(std::size_t) marker.pageIndex];
    // The marker has no width of its own, so 0.11 spaces are added on both sides and at both ends.
    return screenArea(page, { marker.x - 0.11, marker.top - 0.11, 0.22, marker.bottom - marker.top + 0.22 });
}

// Places the pages at the current zoom, side by side in galley view and below each other
// otherwise. Positions leave out viewOffset, so scrolling needs no new rectangles. At zoom 1 a
// galley page 100 spaces wide takes 650 pixels and the next starts at 672.
void ScoreCanvasComponent::layoutPages()
{
    pages.clear();
    if (document == nullptr || layout->pages.empty())
        return;
    const double s = document->zoom * pixelsPerSpace;
    const bool galley = layout->viewMode == vl::engraving::ViewMode::Galley;
    float x = 0.0f;
    float y = 0.0f;
    for (std::size_t i = 0; i < layout->pages.size(); ++i)
    {
        const auto& page = layout->pages[i];
        const auto width = (float) (page.width * s);
        const auto height = (float) (page.height * s);
        pages.push_back({ i, { x, y, width, height }, s });
        if (galley)
            x += width + pageGap;
        else
            y += height + pageGap;
    }
}

void ScoreCanvasComponent::setPlayhead(const vl::engraving::PlayheadMarker& marker)
{
    if (sameMarker(playhead, marker))
        return;
    // The old marker's area must be taken before the assignment, or its line would stay on the
    // screen.
    juce::RectangleList<int> area(playheadArea(playhead));
    playhead = marker;
    area.add(playheadArea(playhead));
    repaintBands(area);
}

void ScoreCanvasComponent::setGhostNotes(std::vector<vl::engraving::GhostNoteMarker> notes)
{
    ghostNotes = std::move(notes);
    // Placements are emptied before new ones are computed, so if this fails no old placement is
    // drawn.
    guarded([this] { placeGhostNotes(); });
    repaint();
}

// Computes where the ghost notes go in the current layout, so it has to run again after every
// relayout and whenever the notes change.
void ScoreCanvasComponent::placeGhostNotes()
{
    ghostPlacements.clear();
    if (document == nullptr || ghostNotes.empty())
        return;
    vl::engraving::LayoutOptions options;
    options.viewMode = document->viewMode;
    const auto& score = document->score;
    if (!document->partView.has_value() || *document->partView >= score.parts.size())
    {
        ghostPlacements = vl::engraving::placeGhostNotes(score, *layout, options, ghostNotes);
        return;
    }
    // A part shown alone is laid out as a score of its own: its ghost notes name it as part 0.
    const auto part = *document->partView;
    auto shown = ghostNotes;
    // Ghosts of other parts stay in the list, which keeps its length and order, but get an index
    // that the extracted score does not have. With part 2 of 4 shown, a ghost of part 2 becomes 0
    // and one of part 0 becomes 4.
    for (auto& ghost : shown)
        ghost.partIndex = ghost.partIndex == part ? 0 : score.parts.size();
    ghostPlacements = vl::engraving::placeGhostNotes(vl::core::extractPart(score, part), *layout, options, shown);
}

void ScoreCanvasComponent::setAnnotationMarkers(std::vector<vl::engraving::AnnotationMarker> newMarkers)
{
    markers = std::move(newMarkers);
    repaint();
}

// The playhead is not touched; setPlayhead alone changes it.
void ScoreCanvasComponent::clearOverlays()
{
    ghostNotes.clear();
    ghostPlacements.clear();
    markers.clear();
    repaint();
}

//==============================================================================
void ScoreCanvasComponent::paint(juce::Graphics& g)
{
    g.fillAll(canvasColour);
    if (document == nullptr)
    {
        g.setColour(emptyTextColour);
        g.setFont(uiFont(16.0f));
        g.drawText("No active score document. Use File -> New Score Wizard.", getLocalBounds(),
                   juce::Justification::centred, true);
        return;
    }
    // Painting is called by JUCE's message loop, not by an edit, so failures are caught here.
    // exchange reports the first one and keeps repeated paints quiet until the next relayout.
    try
    {
        paintPages(g);
    }
    catch (const std::exception& e)
    {
        if (!std::exchange(paintFailureReported, true))
            reportFailure(messageSink, editFailedTitle, e.what());
    }
    catch (...)
    {
        if (!std::exchange(paintFailureReported, true))
            reportFailure(messageSink, editFailedTitle, "Unknown error.");
    }
}

void ScoreCanvasComponent::paintPages(juce::Graphics& g)
{
    // Taken from the document's present zoom, so a zoom changed elsewhere is followed at the next
    // paint without a relayout.
    layoutPages();
    vl::engraving::RenderOverlay overlay;
    overlay.selection = document->selection;
    overlay.playhead = playhead;
    overlay.ghostNotes = ghostNotes;
    overlay.ghostPlacements = ghostPlacements;
    overlay.markers = markers;

    const auto visible = getLocalBounds().toFloat();
    const auto clip = g.getClipBounds().toFloat();
    for (const auto& page : pages)
    {
        const auto screen = page.bounds + viewOffset;
        // Pages outside the area being repainted cost nothing; the shadow counts as part of the page.
        if (!screen.intersects(visible) || !screen.getUnion(screen.translated(4.0f, 6.0f)).intersects(clip))
            continue;
        g.setColour(juce::Colours::black.withAlpha(0.35f));
        g.fillRoundedRectangle(screen.translated(4.0f, 6.0f), 4.0f);
        g.setColour(paperColour);
        g.fillRoundedRectangle(screen, 4.0f);
        {
            // The inner scope ends the render context before the caret is drawn over the page with
            // the same Graphics.
            JuceRenderContext context(g, typeface, screen.getTopLeft(), page.scale, 1.0);
            layout->renderPage(page.pageIndex, context, overlay);
        }
        paintCaret(g, page);
    }
    // Recorded after the pages are drawn, for the next partial repaint to compare with. An
    // exception on the way here leaves the former values.
    shownCaret = caretArea();
    shownSelection = document->selection;
}

void ScoreCanvasComponent::paintCaret(juce::Graphics& g, const PageRect& page)
{
    if (const auto line = caretLine(page))
    {
        g.setColour(juce::Colour((juce::uint8) 36, (juce::uint8) 174, (juce::uint8) 240, (juce::uint8) 220));
        g.drawLine(*line, 2.0f);
    }
}

// Finds the caret's measure on this page and returns a vertical line in screen pixels, or nothing
// if the measure is on another page.
std::optional<juce::Line<float>> ScoreCanvasComponent::caretLine(const PageRect& page) const
{
    if (document == nullptr || page.pageIndex >= layout->pages.size())
        return std::nullopt;
    const auto& laidOut = layout->pages[page.pageIndex];
    for (const auto& system : laidOut.systems)
    {
        for (const auto& measure : system.measures)
        {
            if (measure.measureIndex != document->caretMeasure)
                continue;
            const auto length = document->timeSignatureAt(document->caretMeasure).measureLength();
            double fraction = 0.0;
            // The onset as a share of the measure: a quarter into a 4/4 measure gives 0.25. The
            // limit of 0.95 keeps the caret off the closing barline, and a measure of length 0
            // puts it at the start instead of dividing by zero.
            if (length.num != 0)
                fraction = std::clamp(document->caretOnset.toDouble() / length.toDouble(), 0.0, 0.95);
            const double s = page.scale;
            // Starts 3 spaces into the measure and spreads the fraction over its width less 4. In
            // a measure 24 wide, 0.25 gives 20 * 0.25 + 3 = 8 spaces from its left edge. Very
            // narrow measures count as at least 1 wide.
            const float x = (float) ((std::max(measure.width - 4.0, 1.0) * fraction + measure.x + 3.0) * s)
                            + viewOffset.x + page.bounds.getX();
            // The caret stands on its own staff, wherever the layout put that staff in the system.
            const double staffTop =
                vl::engraving::staffOffset(staffSlots, document->caretPart, document->caretStaff) + system.y;
            const float dy = viewOffset.y + page.bounds.getY();
            // A staff is 4 spaces high, so the line reaches 0.8 spaces beyond it at the top and at
            // the bottom.
            const float top = (float) ((staffTop - 0.8) * s) + dy;
            const float bottom = (float) ((staffTop + 4.8) * s) + dy;
            return juce::Line<float>(x, top, x, bottom);
        }
    }
    return std::nullopt;
}

juce::Rectangle<int> ScoreCanvasComponent::caretArea() const
{
    // The line itself has no width; widening by 3 pixels covers the stroke of 2 and its soft
    // edges.
    for (const auto& page : pages)
        if (const auto line = caretLine(page))
            return juce::Rectangle<float>(line->getStart(), line->getEnd()).getSmallestIntegerContainer().expanded(3);
    return {};
}

//==============================================================================
bool ScoreCanvasComponent::hitTestPage(juce::Point<float> position, std::uint64_t& pageIndex,
                                       vl::engraving::Point& pagePoint) const
{
    // Finds the page under a screen position and gives the point in that page's staff spaces, the
    // reverse of screenArea. In the gap between pages it returns false and leaves both outputs as
    // they were.
    for (const auto& page : pages)
    {
        const auto screen = page.bounds + viewOffset;
        if (!screen.contains(position))
            continue;
        pageIndex = page.pageIndex;
        pagePoint = { (position.x - screen.getX()) / page.scale, (position.y - screen.getY()) / page.scale };
        return true;
    }
    return false;
}

void ScoreCanvasComponent::mouseDown(const juce::MouseEvent& event)
{
    guarded([&] {
        // JUCE expects a component to be on screen when it grabs the focus.
        if (isShowing())
            grabKeyboardFocus();
        if (event.mods.isMiddleButtonDown() || event.mods.isRightButtonDown())
        {
            // Remembers the offset at the press, from which mouseDrag computes the new one. The
            // press does not select or enter anything.
            panStartOffset = viewOffset;
            panning = true;
            return;
        }
        pressAt(event.position, event.mods.isCtrlDown());
    });
}

// An element under the pointer takes precedence, even during note entry. Otherwise the measure
// under the pointer moves the caret there, and then either clears the selection or enters a note.
void ScoreCanvasComponent::pressAt(juce::Point<float> position, bool ctrl)
{
    if (document == nullptr || pages.empty())
        return;
    std::uint64_t pageIndex = 0;
    vl::engraving::Point point;
    if (!hitTestPage(position, pageIndex, point))
        return;

    if (const auto id = layout->hitTest(pageIndex, point))
    {
        auto& selection = document->selection;
        // A plain click replaces the selection. With Ctrl the element is toggled and the others
        // stay selected.
        if (!ctrl)
            selection = { *id };
        else if (const auto found = std::find(selection.begin(), selection.end(), *id); found != selection.end())
            selection.erase(found);
        else
            selection.push_back(*id);

        // The caret follows the clicked element, also when Ctrl has just taken it out of the
        // selection.
        if (const auto where = document->score.locateElement(*id))
        {
            document->caretPart = where->partIndex;
            document->caretStaff = where->staffIndex;
            document->caretMeasure = where->measureIndex;
            document->caretVoice = where->voiceIndex;
            if (const auto* element = document->score.findElement(*id))
                document->caretOnset = element->onset;
        }
        repaint();
        changed();
        return;
    }

    const auto& page = layout->pages[pageIndex];
    for (const auto& system : page.systems)
    {
        for (const auto& measure : system.measures)
        {
            // Clicks up to 3 spaces above or below a system still count, which leaves room for
            // notes on ledger lines.
            if (point.x < measure.x || point.x > measure.x + measure.width || point.y < system.y - 3.0
                || point.y > system.y + system.height + 3.0)
                continue;
            // The horizontal position selects just the measure; the onset within it stays as it
            // was.
            document->caretMeasure = measure.measureIndex;
            if (!document->noteEntry)
            {
                document->selection.clear();
                repaint();
                changed();
                return;
            }
            enterNoteAt(system, point);
            return;
        }
    }
}

void ScoreCanvasComponent::enterNoteAt(const vl::engraving::LayoutSystem& system, const vl::engraving::Point& point)
{
    // The staff under the pointer: a staff reaches 4 spaces above its top line (the gap of a
    // grand staff splits at 7.5 spaces below the system top).
    const double rel = point.y - system.y;
    // The first slot is the fallback for clicks above all staves. After that the last slot whose
    // zone starts above the pointer wins, which relies on the slots running from top to bottom.
    const vl::engraving::StaffSlot* slot = nullptr;
    for (const auto& candidate : staffSlots)
        if (slot == nullptr || rel > candidate.yOffset - 4.0)
            slot = &candidate;
    if (slot == nullptr)
        return;
    const auto& parts = document->score.parts;
    if (slot->partIndex >= parts.size() || slot->staffIndex >= parts[slot->partIndex].staves.size())
        return;

    // Set before the pitch is worked out, because caretAlterOf reads the key from the caret's
    // staff.
    document->caretPart = slot->partIndex;
    document->caretStaff = slot->staffIndex;
    const int steps = (int) std::round((2.0 - (rel - slot->yOffset)) * 2.0);
    // The layout draws every staff in its initial clef, so that is the clef the pointer reads.
    const auto& clef = parts[slot->partIndex].staves[slot->staffIndex].initialClef;
    const int middleC0 = vl::engraving::staffStepOfPitch(vl::core::Pitch { 0, 0, 0 }, clef);
    // Steps above the C of octave 0. In treble clef that C lies 34 steps below the middle line, so
    // a click on this line gives 34: octave 34 / 7 = 4 and step 34 % 7 = 6, which is B4.
    const int diatonic = steps - middleC0;
    const int octave = std::clamp(diatonic / 7, 1, 7);
    // In C++ the remainder of a negative number is negative; adding 7 brings it back to 0 to 6, so
    // -1 becomes 6. The octave is limited to 1 to 7 on its own, so a click far outside keeps its
    // letter.
    const int step = ((diatonic % 7) + 7) % 7;
    document->enterNote((std::int8_t) step, (std::int8_t) octave, (std::int8_t) caretAlterOf(*document, step));
    relayout();
    changed();
}

void ScoreCanvasComponent::mouseDrag(const juce::MouseEvent& event)
{
    if (!panning)
        return;
    // Based on the whole distance since the press and not on single moves, so no rounding error
    // builds up during a drag.
    viewOffset = panStartOffset + event.getOffsetFromDragStart().toFloat();
    repaint();
}

void ScoreCanvasComponent::mouseUp(const juce::MouseEvent&)
{
    panning = false;
}

void ScoreCanvasComponent::mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    if (document == nullptr)
        return;
    guarded([&] {
        if (event.mods.isCtrlDown())
        {
            // One wheel event changes the zoom by a tenth. Layout is in staff spaces, so new page
            // rectangles are enough and the score need not be laid out again.
            document->setZoom(document->zoom * (wheel.deltaY > 0.0f ? 1.1 : 0.9));
            layoutPages();
            repaint();
            changed();
            return;
        }
        // A deltaY of 0.5 moves the pages by 21 pixels. Scrolling changes nothing in the document,
        // so changed is not called.
        viewOffset += { (float) (wheel.deltaX * wheelStep), (float) (wheel.deltaY * wheelStep) };
        repaint();
    });
}

//==============================================================================
bool ScoreCanvasComponent::keyPressed(const juce::KeyPress& key)
{
    // False lets JUCE offer the key to the parent component.
    if (document == nullptr)
        return false;
    bool consumed = true;
    // Only consumed keys act, so a failed action still consumed its key.
    if (!guarded([&] { consumed = handleKey(key); }))
        return true;
    return consumed;
}

// Returns true for a key it handles. Commands with Ctrl come first, then caret, transpose and
// delete keys, then typed characters. Other keys with Ctrl held fall through to the same handling
// as without it.
bool ScoreCanvasComponent::handleKey(const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const int code = key.getKeyCode();
    if (mods.isCtrlDown())
    {
        // Uses the key code because the typed character may be a control character while Ctrl is
        // held.
        const auto letter = juce::CharacterFunctions::toUpperCase((juce::juce_wchar) code);
        if (letter == 'Z' || letter == 'Y')
        {
            // With nothing to undo or redo the layout stays as it is, but the key still counts as
            // handled.
            if (letter == 'Z' ? document->undo() : document->redo())
            {
                relayout();
                changed();
            }
            return true;
        }
        if (letter == 'C' && clipboard != nullptr)
        {
            // Copying leaves the score alone, so neither relayout nor changed is needed.
            document->copySelection(*clipboard);
            return true;
        }
        if (letter == 'V' && clipboard != nullptr)
        {
            document->pasteAtCaret(*clipboard);
            relayout();
            changed();
            return true;
        }
    }

    if (code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey)
    {
        document->moveCaret(code == juce::KeyPress::leftKey ? -1 : 1);
        // Moving the caret alters no notation, so repainting the old and the new caret rows
        // replaces a full relayout.
        repaintCaretMove();
        changed();
        return true;
    }
    if (code == juce::KeyPress::upKey || code == juce::KeyPress::downKey)
    {
        // One semitone, or with Shift an octave of 12.
        const int semitones = mods.isShiftDown() ? 12 : 1;
        document->transposeSelection(code == juce::KeyPress::upKey ? semitones : -semitones);
        relayout();
        changed();
        return true;
    }
    if (code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey)
    {
        document->deleteSelection();
        relayout();
        changed();
        return true;
    }

    auto typed = key.getTextCharacter();
    // With Ctrl held X11 types a control character; the key code still names the letter.
    if (mods.isCtrlDown() && typed > 0 && typed < 32)
        typed = (juce::juce_wchar) code;
    // Maps the number pad's own key codes to the digit characters, so that its digits do the same
    // as the top row.
    if (code >= juce::KeyPress::numberPad0 && code <= juce::KeyPress::numberPad9)
        typed = (juce::juce_wchar) ('0' + (code - juce::KeyPress::numberPad0));

    // The character's distance from '0' is the value passed on, so '4' sets input duration 4.
    // Nothing is entered yet, so no relayout is needed.
    if (typed >= '1' && typed <= '6')
    {
        document->setInputDuration((int) (typed - '0'));
        changed();
        return true;
    }
    if (const int step = stepOfLetter(typed); step >= 0)
    {
        // Typed letters carry no octave, so it depends on the staff: 3 on the staff with index 1,
        // the second of its part, and 4 on the others. The key in effect supplies the alteration,
        // as it does for clicks.
        document->enterNote((std::int8_t) step, (std::int8_t) (document->caretStaff == 1 ? 3 : 4),
                            (std::int8_t) caretAlterOf(*document, step));
        relayout();
        changed();
        return true;
    }
    if (typed == '0')
    {
        document->enterRest();
        relayout();
        changed();
        return true;
    }
    return false;
}

} // namespace vl::ui
