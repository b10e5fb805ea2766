// The main window on screens of several sizes, and the texts of its panels at the default size:
// each must fit its control in the font it is drawn in, with no ellipsis and no cut glyph.

#include "AppTestSupport.h"

#include "vl/app/MainWindow.h"
#include "vl/ui/PanelLookAndFeel.h"

#include <sstream>

// Checks where the main window is placed for a given screen area and frame, and whether the texts
// of its controls fit the room they are drawn in. The fixture builds a real window on an audio
// engine, and its content tree is walked recursively, measuring labels, toggles and text buttons
// with the look and feel they draw with. Texts that are too wide come back as lines of a report,
// so a passing check is an empty report and a failure shows the cut texts together. Hidden
// controls are skipped, so a page has to be shown before its texts can be measured.
VL_JUCE_GUI_TEST_ENVIRONMENT;

namespace
{
using juce::Rectangle;

struct ScreenCase
{
    Rectangle<int> userArea;
    juce::BorderSize<int> frame;
    Rectangle<int> expected;
};

TEST (MainWindowBounds, FitsTheUserAreaAndKeepsTheDefaultSizeWhereItFits)
{
    // In the framed 1920 by 1080 case the frame leaves 1918 by 1055 at (1, 24). Centring 1360 by
    // 880 there gives x = 1 + 279 = 280 and y = 24 + 87 = 111, the half pixel dropped. A side
    // longer than the room shrinks to it: 880 becomes 743 on the framed 768 pixel screen.
    const ScreenCase cases[] = {
        { { 0, 0, 1920, 1080 }, {}, { 280, 100, 1360, 880 } },
        { { 0, 0, 1366, 768 }, {}, { 3, 0, 1360, 768 } },
        { { 0, 0, 1280, 800 }, {}, { 0, 0, 1280, 800 } },
        { { 0, 0, 1024, 768 }, {}, { 0, 0, 1024, 768 } },
        // A panel along the top and the left: the window starts below and beside it.
        { { 60, 32, 1306, 736 }, {}, { 60, 32, 1306, 736 } },
        // A window manager's frame is kept on the screen too.
        { { 0, 0, 1366, 768 }, { 24, 1, 1, 1 }, { 3, 24, 1360, 743 } },
        { { 0, 0, 1920, 1080 }, { 24, 1, 1, 1 }, { 280, 111, 1360, 880 } },
    };
    for (const auto& c : cases)
    {
        const auto bounds = vl::ui::mainWindowBounds (c.userArea, 1360, 880, c.frame);
        EXPECT_EQ (bounds, c.expected) << "user area " << c.userArea.toString() << ": " << bounds.toString();
        // Holds whatever the table says, so a wrong expected rectangle cannot hide a window that
        // leaves the screen.
        EXPECT_TRUE (c.frame.subtractedFrom (c.userArea).contains (bounds)) << c.userArea.toString();
    }
}

// What a control's text needs and the room it is drawn in, for the ones that show a text.
struct TextFit
{
    juce::String what;
    float needed = 0.0f;
    float room = 0.0f;
};

// Returns nothing for components that are not one of the three measured kinds. The text of a combo
// box or a slider is still covered, because JUCE shows it in a child Label that the tree walk
// reaches on its own.
std::optional<TextFit> textFitOf (juce::Component& c)
{
    auto& lf = c.getLookAndFeel();
    auto* panelLook = dynamic_cast<vl::ui::PanelLookAndFeel*> (&lf);
    if (auto* label = dynamic_cast<juce::Label*> (&c))
    {
        const auto area = lf.getLabelBorderSize (*label).subtractedFrom (label->getLocalBounds());
        const auto font = lf.getLabelFont (*label);
        // A label at least two font heights tall can wrap its text, so one line's width says
        // nothing about whether it fits.
        if (label->getText().isEmpty() || (float) area.getHeight() >= 2.0f * font.getHeight())
            return std::nullopt;
        return TextFit { "label \"" + label->getText() + "\"", font.getStringWidthFloat (label->getText()),
                         (float) area.getWidth() };
    }
    if (auto* toggle = dynamic_cast<juce::ToggleButton*> (&c))
    {
        // Without the panel look the font follows the button's height: 16 px gives 12, while 24 px
        // would give 18 and is capped at 15.
        const auto font = panelLook != nullptr ? vl::ui::PanelLookAndFeel::toggleFont (*toggle)
                                               : juce::Font (std::min (15.0f, (float) toggle->getHeight() * 0.75f));
        return TextFit { "toggle \"" + toggle->getButtonText() + "\"", font.getStringWidthFloat (toggle->getButtonText()),
                         (float) vl::ui::PanelLookAndFeel::toggleTextArea (*toggle).getWidth() };
    }
    if (auto* button = dynamic_cast<juce::TextButton*> (&c))
    {
        const auto font = lf.getTextButtonFont (*button, button->getHeight());
        return TextFit { "button \"" + button->getButtonText() + "\"",
                         font.getStringWidthFloat (button->getButtonText()),
                         (float) vl::ui::PanelLookAndFeel::textButtonTextWidth (*button, font) };
    }
    return std::nullopt;
}

void collectCutTexts (juce::Component& c, std::vector<std::string>& cut)
{
    // Returning here leaves out the children too, so nothing inside a hidden page is reported.
    if (! c.isVisible() || c.getWidth() <= 0)
        return;
    // Half a pixel of slack absorbs rounding between float text widths and whole-pixel areas: 80.4
    // in 80 passes, 80.6 is reported.
    if (const auto fit = textFitOf (c); fit && fit->needed > fit->room + 0.5f)
    {
        std::ostringstream line;
        line << fit->what << " needs " << fit->needed << " px, has " << fit->room << " px";
        cut.push_back (line.str());
    }
    for (auto* child : c.getChildren())
        collectCutTexts (*child, cut);
}

// Searches depth first, the component itself before its children, and returns the first match or
// null. Callers name Type explicitly, which is what lets a lambda convert to the std::function
// parameter.
template <typename Type>
Type* findChild (juce::Component& c, const std::function<bool (Type&)>& matches)
{
    if (auto* typed = dynamic_cast<Type*> (&c); typed != nullptr && matches (*typed))
        return typed;
    for (auto* child : c.getChildren())
        if (auto* found = findChild<Type> (*child, matches))
            return found;
    return nullptr;
}

class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        vl::testing::installQuietX11ErrorHandler();
        previousFolder = std::filesystem::current_path();
        std::filesystem::current_path (VL_SOURCE_DIR);
        engine = std::make_unique<vl::audio::AudioEngine>();
        window = std::make_unique<vl::ui::MainWindow> ("Velmora Studio", *engine);
        content = dynamic_cast<vl::ui::MainContentComponent*> (window->getContentComponent());
        ASSERT_NE (content, nullptr);
        ASSERT_TRUE (vl::testing::finishPostedMessages());
    }

    // The window was built on a reference to the engine, so it goes first. This also runs when an
    // assertion in SetUp fails, and resetting an empty window pointer is harmless.
    void TearDown() override
    {
        window.reset();
        engine->shutdown();
        engine.reset();
        std::filesystem::current_path (previousFolder);
        vl::test::endChildProcesses();
    }

    std::vector<std::string> cutTexts()
    {
        std::vector<std::string> cut;
        collectCutTexts (*content, cut);
        return cut;
    }

    std::filesystem::path previousFolder;
    vl::testing::PrivateHome home;
    std::unique_ptr<vl::audio::AudioEngine> engine;
    std::unique_ptr<vl::ui::MainWindow> window;
    // Owned by the window; dangling once TearDown has reset it.
    vl::ui::MainContentComponent* content = nullptr;
};

std::string joined (const std::vector<std::string>& lines)
{
    std::string all;
    for (const auto& line : lines)
        all += "\n  " + line;
    return all;
}

TEST_F (MainWindowTest, EveryTextOfThePanelsFitsItsControlAtTheDefaultSize)
{
    ASSERT_EQ (content->getBounds().getWidth(), 1360) << "the test display is large enough for the default size";
    ASSERT_EQ (content->getBounds().getHeight(), 880);
    EXPECT_EQ (joined (cutTexts()), "") << "on the first screen";

    // The longer texts the same controls show later: galley view, a bar while playing, the
    // highest tempo and zoom, and the assistant page.
    auto& transport = content->getTransport();
    content->activeDocument()->viewMode = vl::engraving::ViewMode::Galley;
    auto* tempo = findChild<juce::Slider> (transport, [] (juce::Slider&) { return true; });
    ASSERT_NE (tempo, nullptr);
    // Changes the slider and its text box without notifying listeners.
    tempo->setValue (240.0, juce::dontSendNotification);
    content->activeDocument()->setZoom (8.0);
    transport.refreshFromDocument();
    transport.updatePlayback (true, 15, 125.5);
    auto* view = findChild<juce::ComboBox> (transport, [] (juce::ComboBox& b) { return b.getNumItems() == 2; });
    ASSERT_NE (view, nullptr);
    EXPECT_EQ (view->getText(), "Galley View");
    auto* assistant = findChild<juce::TextButton> (content->getInspector(), [] (juce::TextButton& b) {
        return b.getButtonText() == "AI Assistant";
    });
    ASSERT_NE (assistant, nullptr);
    // Calls the handler directly, so no mouse event has to be dispatched before the texts are
    // collected again.
    assistant->onClick();
    EXPECT_EQ (joined (cutTexts()), "") << "with the longer texts";
}

TEST_F (MainWindowTest, TheAlertIconLiesInsideItsBox)
{
    juce::AlertWindow alert ("Save Failed", "The folder cannot be written.", juce::MessageBoxIconType::WarningIcon);
    alert.addButton ("OK", 0);
    const auto image = vl::testing::snapshot (alert);
    // Asked of the alert itself, so the comparison follows whatever look and feel it is drawn
    // with.
    const auto background = alert.findColour (juce::AlertWindow::backgroundColourId);
    // Just inside the outline, along the left and top edges (clear of the rounded corners).
    for (int y = 8; y < image.getHeight() - 8; ++y)
        ASSERT_TRUE (vl::testing::pixelIs (image, 3, y, background, 6)) << "the icon crosses the left edge";
    for (int x = 8; x < image.getWidth() - 8; ++x)
        ASSERT_TRUE (vl::testing::pixelIs (image, x, 3, background, 6)) << "the icon crosses the top edge";
}
} // namespace
