// The canvas alone in a real window on the test display, driven by xdotool and photographed by
// ImageMagick's import while the message loop runs.

#include "CanvasFixtures.h"
#include "ScreenSync.h"

#include <vl/testing/QuietX11Errors.h>

#include <cstdlib>
#include <functional>
#include <optional>

namespace {

// A bare X server lacks atoms JUCE asks for once a window is shown.
class WindowEnvironment : public vl::testing::JuceGuiEnvironment
{
public:
    void SetUp() override
    {
        vl::testing::installQuietX11ErrorHandler();
        JuceGuiEnvironment::SetUp();
    }
};

::testing::Environment* const windowEnvironment = ::testing::AddGlobalTestEnvironment(new WindowEnvironment);

// Runs a tool to its end while the message loop keeps the window alive; its exit code.
int runWhilePumping(const juce::StringArray& command)
{
    // The result is 0 only for a tool that ran and succeeded: -1 means it never started, -2 that
    // it was still running after 1000 rounds of pumping and was killed. Callers therefore just
    // compare with 0.
    juce::ChildProcess tool;
    if (!tool.start(command, juce::ChildProcess::wantStdErr))
        return -1;
    for (int i = 0; i < 1000 && tool.isRunning(); ++i)
        vl::testing::pump(10);
    if (tool.isRunning())
    {
        tool.kill();
        return -2;
    }
    return (int) tool.getExitCode();
}

juce::File screenshotFile(const char* name)
{
    // The folder is made when needed, but the file itself need not exist. Callers delete what an
    // earlier run left there, so that a failed capture cannot pass with an old picture.
    auto folder = juce::File(VL_CANVAS_SCREENSHOT_DIR);
    folder.createDirectory();
    return folder.getChildFile(name);
}

// The smallest box round the pixels that differ, or nothing when none does. Differing pixels at
// (3, 4) and (10, 6) give x 3, y 4, width 8, height 3. Only the area both images share is
// compared, so a difference in size goes unnoticed here and has to be checked through the bounds.
std::optional<juce::Rectangle<int>> differences(const juce::Image& a, const juce::Image& b)
{
    std::optional<juce::Rectangle<int>> box;
    for (int y = 0; y < std::min(a.getHeight(), b.getHeight()); ++y)
        for (int x = 0; x < std::min(a.getWidth(), b.getWidth()); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
            {
                const juce::Rectangle<int> pixel(x, y, 1, 1);
                box = box ? box->getUnion(pixel) : pixel;
            }
    return box;
}

} // namespace

TEST(CanvasWindow, ClickFocusesAndTypedLettersEnterNotesInTheFirstSystemOnly)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window test needs an X display";
    auto document = vl::test::pianoDocument(4);
    vl::test::CanvasRig rig(document.get());
    auto& canvas = rig.canvas;
    // Top left, away from the middle of the screen where other test programs centre their windows.
    canvas.setBounds(0, 0, 760, 400);
    canvas.addToDesktop(0);
    canvas.setVisible(true);
    ASSERT_TRUE(vl::test::shownOnScreen(canvas));
    // On X11 the peer's native handle is the window's id; written as a decimal number it is what
    // xdotool and import take to name the window.
    const auto window = juce::String((juce::uint64) (juce::pointer_sized_int) canvas.getPeer()->getNativeHandle());

    // Beside every page: focus and nothing else.
    ASSERT_EQ(runWhilePumping({ "xdotool", "mousemove", "--window", window, "6", "6", "click", "1" }), 0);
    EXPECT_TRUE(vl::testing::pumpUntil([&] { return canvas.hasKeyboardFocus(false); }));
    // Messages still queued are worked off first, so that a change the click had set off would be
    // counted before the check for zero.
    ASSERT_TRUE(vl::testing::finishPostedMessages());
    EXPECT_EQ(rig.changes, 0);

    const auto before = screenshotFile("window-before.png");
    const auto after = screenshotFile("window-after.png");
    before.deleteFile();
    after.deleteFile();
    ASSERT_EQ(runWhilePumping({ "import", "-window", window, before.getFullPathName() }), 0);

    // Without a window argument xdotool sends the keys to whatever has the focus, so this step
    // depends on the click above having focused the canvas.
    ASSERT_EQ(runWhilePumping({ "xdotool", "key", "--delay", "60", "c", "d", "e" }), 0);
    // Waits for at least three, so that an extra change does not make the wait fail; the exact
    // count is checked further down, once everything has been painted.
    EXPECT_TRUE(vl::testing::pumpUntil([&] { return rig.changes >= 3; })) << rig.changes << " of 3 keys arrived";
    ASSERT_TRUE(vl::test::paintedOnScreen(canvas));
    ASSERT_EQ(runWhilePumping({ "import", "-window", window, after.getFullPathName() }), 0);

    const auto& voice = document->score.measureAt(0, 0, 0).voices;
    ASSERT_FALSE(voice.empty());
    ASSERT_EQ(voice[0].elements.size(), 3u);
    const std::int8_t steps[] = { 0, 1, 2 };
    for (std::size_t i = 0; i < 3; ++i)
    {
        const auto* chord = std::get_if<vl::core::Chord>(&voice[0].elements[i].data);
        ASSERT_NE(chord, nullptr);
        EXPECT_EQ(chord->notes.at(0).pitch, (vl::core::Pitch { steps[i], 0, 4 }));
    }
    EXPECT_EQ(rig.changes, 3);

    const auto first = juce::ImageFileFormat::loadFrom(before);
    const auto second = juce::ImageFileFormat::loadFrom(after);
    ASSERT_TRUE(first.isValid());
    ASSERT_TRUE(second.isValid());
    EXPECT_EQ(first.getBounds(), canvas.getLocalBounds());
    const auto changed = differences(first, second);
    ASSERT_TRUE(changed.has_value()) << "the notes did not reach the screen";

    const auto& system = rig.system();
    // The allowed area is the first system with three staff spaces added above and below, turned
    // into screen pixels and rounded outwards, so a pixel only partly covered at the edge still
    // counts as inside.
    const auto topLeft = rig.screenOf(0, system.x, system.y - 3.0);
    const auto bottomRight = rig.screenOf(0, system.x + system.width, system.y + system.height + 3.0);
    const auto firstSystem = juce::Rectangle<float>(topLeft, bottomRight).getSmallestIntegerContainer();
    EXPECT_TRUE(firstSystem.contains(*changed))
        << "changes at " << changed->toString() << ", first system at " << firstSystem.toString();
    canvas.removeFromDesktop();
}

namespace {

// Lies over the canvas without taking clicks and counts how often the screen under it is repainted.
struct PaintCounter : juce::Component
{
    // JUCE paints a component again when the area it covers is repainted under it, so a sibling in
    // front of the canvas sees the canvas's repaints. It must stay non-opaque: JUCE leaves out
    // what lies behind an opaque component, and the canvas would not be drawn.
    PaintCounter()
    {
        setInterceptsMouseClicks(false, false);
        setOpaque(false);
    }
    void paint(juce::Graphics& g) override
    {
        ++paints;
        // An empty area means this is the first paint since the reset. Later paints widen the box,
        // so two small repaints far apart yield one tall area that also spans what was left alone
        // between them.
        area = area.isEmpty() ? g.getClipBounds() : area.getUnion(g.getClipBounds());
    }
    int paints = 0;
    juce::Rectangle<int> area; // all that was repainted since the last reset
};

// Shows a component alone in a window at the given place and waits until it is on screen.
bool showInWindow(juce::Component& window, juce::Rectangle<int> bounds)
{
    window.setBounds(bounds);
    window.addToDesktop(0);
    window.setVisible(true);
    return vl::test::shownOnScreen(window);
}

// Puts what the window has to repaint on screen; false when nothing under the counter was repainted.
bool waitForPaint(juce::Component& window, PaintCounter& counter)
{
    // The order of the two operands matters: the count is read only after the pending repaints are
    // on screen. The counter must have been set to zero before the change, or earlier paints would
    // satisfy it.
    return vl::test::paintedOnScreen(window) && counter.paints > 0;
}

juce::Image screenshot(juce::Component& window, const char* name)
{
    const auto file = screenshotFile(name);
    file.deleteFile();
    const auto id = juce::String((juce::uint64) (juce::pointer_sized_int) window.getPeer()->getNativeHandle());
    if (runWhilePumping({ "import", "-window", id, file.getFullPathName() }) != 0)
        return {};
    return juce::ImageFileFormat::loadFrom(file);
}

} // namespace

TEST(CanvasWindow, PlayheadRepaintsOnlyWhenItMoves)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window test needs an X display";
    auto document = vl::test::pianoDocument(4);
    vl::test::CanvasRig rig(document.get());
    juce::Component window;
    PaintCounter counter;
    window.setBounds(0, 450, 700, 300);
    rig.canvas.setBounds(window.getLocalBounds());
    counter.setBounds(window.getLocalBounds());
    window.addAndMakeVisible(rig.canvas);
    window.addAndMakeVisible(counter);
    window.addToDesktop(0);
    window.setVisible(true);
    ASSERT_TRUE(vl::test::shownOnScreen(window));

    // Each wait paints whatever the window has been asked to repaint.
    vl::engraving::PlayheadMarker marker { 0, 20.0, 10.0, 30.0, vl::engraving::packColour(255, 0, 0), true };
    rig.canvas.setPlayhead(marker);
    ASSERT_TRUE(vl::test::paintedOnScreen(window));
    counter.paints = 0;
    for (int tick = 0; tick < 5; ++tick)
    {
        rig.canvas.setPlayhead(marker);
        ASSERT_TRUE(vl::test::paintedOnScreen(window));
    }
    EXPECT_EQ(counter.paints, 0) << "an unchanged playhead repainted";

    marker.x = 24.0;
    rig.canvas.setPlayhead(marker);
    ASSERT_TRUE(vl::test::paintedOnScreen(window));
    EXPECT_GT(counter.paints, 0) << "a moved playhead did not repaint";
    window.removeFromDesktop();
}

TEST(CanvasWindow, EditsRepaintOnlyWhatChangedAndGiveTheScreenOfAFullRepaint)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window test needs an X display";
    auto document = vl::test::pianoDocument(24);
    // Notes in the first bars, so that edits there respace and reselect.
    for (int i = 0; i < 6; ++i)
        document->enterNote((std::int8_t) (i % 7), 4, 0);
    document->caretMeasure = 0;
    document->caretOnset = {};
    vl::test::CanvasRig rig(document.get());
    auto& canvas = rig.canvas;
    juce::Component window;
    PaintCounter counter;
    window.addAndMakeVisible(canvas);
    window.addAndMakeVisible(counter);
    canvas.setBounds(0, 0, 760, 900);
    counter.setBounds(canvas.getBounds());
    ASSERT_TRUE(showInWindow(window, { 0, 0, 760, 900 }));
    ASSERT_GE(canvas.currentLayout().pages.at(0).systems.size(), 3u);
    // A selected note further down, which the next entered note unselects.
    const auto& far = canvas.currentLayout().pages[0].systems[2];
    ASSERT_LT(rig.screenOf(0, far.x, far.y + far.height).y, canvas.getHeight());
    // Copied out now because far refers into the canvas's layout, which the relayout below brings
    // up to date.
    const auto farMeasure = far.measures.at(1).measureIndex;
    document->caretMeasure = farMeasure;
    document->enterNote(4, 4, 0);
    canvas.relayout();
    document->caretMeasure = 0;
    document->caretOnset = {};
    canvas.repaint();
    ASSERT_TRUE(vl::test::paintedOnScreen(window));

    const auto key = [&](int code, juce::ModifierKeys mods = {}, juce::juce_wchar typed = 0) {
        // code, mods and typed are captured by value because they are parameters of this call and
        // gone by the time a step runs the edit.
        return [&, code, mods, typed] { canvas.keyPressed(juce::KeyPress(code, mods, typed)); };
    };
    struct Step
    {
        const char* name;
        std::function<void()> edit;
        bool partial; // the repaint must leave most of the window alone
    };
    // The steps run in this order on one document and each starts from what the last one left: the
    // undo, for instance, needs the transposition before it. A false flag only drops the limit on
    // the repainted area. In the first step that area spans both the first bar and the third
    // system, where the selected note loses its highlight.
    const Step steps[] = {
        { "a note entered, a note far away unselected", key('c', {}, 'c'), false },
        { "the caret moved on", key(juce::KeyPress::rightKey), true },
        { "a note entered", key('d', {}, 'd'), true },
        { "another note, the selection moves", key('e', {}, 'e'), true },
        { "the selection transposed", key(juce::KeyPress::upKey), true },
        { "undone, the selection cleared", key('z', juce::ModifierKeys::ctrlModifier, 0), true },
        { "the caret put far away, then a bar added at the end", [&] {
              document->caretMeasure = farMeasure;
              document->caretOnset = {};
              document->addMeasure();
              canvas.relayout();
          }, false },
        { "a metre that moves every system", [&] {
              document->applyMeasureAttributes(vl::core::TimeSignature { 2, 4 }, std::nullopt, std::nullopt);
              canvas.relayout();
          }, false },
        { "a playhead shown", [&] { canvas.setPlayhead({ 0, 30.0, 20.0, 40.0, vl::engraving::packColour(255, 0, 0), true }); }, true },
        { "the playhead moved", [&] { canvas.setPlayhead({ 0, 50.0, 20.0, 40.0, vl::engraving::packColour(255, 0, 0), true }); }, true },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.name);
        counter.paints = 0;
        counter.area = {};
        // Each edit is photographed twice: after its own repaint, and again after a repaint of the
        // whole canvas. A pixel that differs was left out of date by the edit's repaint.
        step.edit();
        ASSERT_TRUE(waitForPaint(window, counter));
        const auto repainted = counter.area;
        const auto partial = screenshot(window, "partial.png");
        counter.paints = 0;
        canvas.repaint();
        ASSERT_TRUE(waitForPaint(window, counter));
        const auto full = screenshot(window, "full.png");
        ASSERT_TRUE(partial.isValid() && full.isValid());
        ASSERT_EQ(partial.getBounds(), full.getBounds());
        const auto stale = differences(partial, full);
        // The message may dereference stale, since it is built only when the check fails, and then
        // there is a box.
        EXPECT_FALSE(stale.has_value()) << "left stale at " << stale->toString() << ", repainted " << repainted.toString();
        if (step.partial)
        {
            // With the canvas 900 pixels high the repainted box must stay under 450.
            EXPECT_LT(repainted.getHeight(), canvas.getHeight() / 2) << "repainted " << repainted.toString();
        }
    }
    window.removeFromDesktop();
}
