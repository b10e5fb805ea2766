// The new-score wizard: the settings its form builds, its layout, and the modal dialog it ends.

#include "DialogTestSupport.h"

#include "vl/ui/NewScoreWizardContent.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <vector>

using vl::ui::NewScoreSpec;
using vl::ui::NewScoreWizardContent;
using namespace vl::testing;

namespace {

// Create Score clicked synchronously; the settings the callback saw, if it was called.
std::optional<NewScoreSpec> clickCreate(NewScoreWizardContent& form)
{
    std::optional<NewScoreSpec> seen;
    // Replaces whatever callback the form was built with, so a test can construct the form with
    // nullptr and still see the settings.
    form.onCreate = [&](const NewScoreSpec& spec) { seen = spec; };
    // Calling the handler directly runs it before the next line, with no message loop and no X
    // server involved. An empty result therefore means the form did not call back.
    form.createButton.onClick();
    return seen;
}

juce::Label& sliderTextBox(juce::Slider& slider)
{
    // The value box is found as the slider's one Label descendant. EXPECT_EQ does not stop the
    // function, so at(0) is what turns an empty list into an exception instead of an invalid read.
    auto labels = findAll<juce::Label>(slider);
    EXPECT_EQ(labels.size(), 1u);
    return *labels.at(0);
}

// The value box's text committed as the editor commits what the user typed.
void typeIntoValueBox(juce::Slider& slider, const juce::String& text)
{
    // The synchronous notification makes the slider take over the text before setText returns.
    // Without a notification the label would change but the slider would keep its old value.
    sliderTextBox(slider).setText(text, juce::sendNotificationSync);
}

} // namespace

TEST(NewScoreWizard, DefaultsGiveTheSoloPianoTemplateInFourFourAndCMajor)
{
    NewScoreWizardContent form(nullptr);
    const auto spec = clickCreate(form);
    ASSERT_TRUE(spec.has_value());
    EXPECT_EQ(spec->title, "New Composition");
    EXPECT_EQ(spec->composer, "Composer");
    // The settings count ensembles from 0 while the combo box ids start at 1, so the first entry,
    // id 1, arrives here as 0.
    EXPECT_EQ(spec->ensemble, 0);
    // The extra parentheses are needed because braces do not shield commas from the preprocessor:
    // the macro would otherwise see three arguments.
    EXPECT_EQ(spec->timeSignature, (vl::core::TimeSignature { 4, 4 }));
    EXPECT_EQ(spec->keySignature.fifths, 0);
    EXPECT_EQ(spec->keySignature.mode, "major");
    EXPECT_EQ(spec->measureCount, 8);
    EXPECT_EQ(spec->tempoBpm, 120.0);
}

TEST(NewScoreWizard, ListsAndTextsAreTheFormsOwn)
{
    NewScoreWizardContent form(nullptr);
    EXPECT_EQ(itemTexts(form.ensembleBox), (std::vector<std::string> { "Solo Piano (Grand Staff)", "String Quartet",
                                                                      "Lead Sheet", "Woodwind Trio",
                                                                      "Chamber Orchestra" }));
    EXPECT_EQ(itemTexts(form.timeBox), (std::vector<std::string> { "4/4", "3/4", "6/8" }));
    EXPECT_EQ(itemTexts(form.keyBox),
              (std::vector<std::string> { "C Major (0)", "G Major (+1#)", "D Major (+2#)", "F Major (-1b)" }));
    // The ids run from 1 to the number of items, so the five ensembles end with id 5 at index 4.
    // JUCE keeps id 0 for "nothing selected", which is why an index cannot serve as an id.
    for (auto* box : { &form.ensembleBox, &form.timeBox, &form.keyBox })
    {
        EXPECT_EQ(box->getSelectedId(), 1);
        EXPECT_EQ(box->getItemId(0), 1);
        EXPECT_EQ(box->getItemId(box->getNumItems() - 1), box->getNumItems());
    }
    EXPECT_EQ(form.titleLabel.getText(), "Title:");
    EXPECT_EQ(form.composerLabel.getText(), "Composer:");
    EXPECT_EQ(form.ensembleLabel.getText(), "Ensemble:");
    EXPECT_EQ(form.timeLabel.getText(), "Time Sig:");
    EXPECT_EQ(form.keyLabel.getText(), "Key Sig:");
    EXPECT_EQ(form.measuresLabel.getText(), "Measures:");
    EXPECT_EQ(form.createButton.getButtonText(), "Create Score");
    EXPECT_EQ(form.cancelButton.getButtonText(), "Cancel");
    EXPECT_FALSE(form.titleEditor.isMultiLine());
    EXPECT_FALSE(form.composerEditor.isMultiLine());

    EXPECT_EQ(form.measuresSlider.getMinimum(), 1.0);
    EXPECT_EQ(form.measuresSlider.getMaximum(), 64.0);
    EXPECT_EQ(form.measuresSlider.getInterval(), 1.0);
    EXPECT_EQ(form.measuresSlider.getSliderStyle(), juce::Slider::LinearHorizontal);
    EXPECT_EQ(form.measuresSlider.getTextBoxPosition(), juce::Slider::TextBoxLeft);
    EXPECT_TRUE(form.measuresSlider.isTextBoxEditable());
    EXPECT_EQ(form.measuresSlider.getTextBoxWidth(), 44);
    EXPECT_EQ(form.measuresSlider.getTextBoxHeight(), 22);
}

TEST(NewScoreWizard, ChoicesMapToTemplateMetreAndKey)
{
    // The first three fields are combo box ids counted from 1; the others are the values expected
    // in the settings.
    struct Case
    {
        int ensembleId, timeId, keyId;
        int ensemble;
        vl::core::TimeSignature time;
        int fifths;
    };
    // The second row picks ids 2, 2 and 3: String Quartet gives ensemble 1, then 3/4, then D Major
    // with two sharps. Key ids follow the list order and not the number of fifths: id 4 is F
    // Major, hence -1.
    const Case cases[] = {
        { 1, 1, 4, 0, { 4, 4 }, -1 }, // "F Major (-1b)"
        { 2, 2, 3, 1, { 3, 4 }, 2 },  // "D Major (+2#)"
        { 3, 3, 2, 2, { 6, 8 }, 1 },
        { 4, 1, 1, 3, { 4, 4 }, 0 },
        { 5, 2, 4, 4, { 3, 4 }, -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "ensemble " << c.ensembleId << " time " << c.timeId << " key " << c.keyId);
        NewScoreWizardContent form(nullptr);
        // These calls notify asynchronously by default and nothing pumps messages before the
        // click, so the settings have to come from what the boxes hold at that moment.
        form.ensembleBox.setSelectedId(c.ensembleId);
        form.timeBox.setSelectedId(c.timeId);
        form.keyBox.setSelectedId(c.keyId);
        const auto spec = clickCreate(form);
        ASSERT_TRUE(spec.has_value());
        EXPECT_EQ(spec->ensemble, c.ensemble);
        EXPECT_EQ(spec->timeSignature, c.time);
        EXPECT_EQ(spec->keySignature.fifths, c.fifths);
        EXPECT_EQ(spec->keySignature.mode, "major");
    }
}

TEST(NewScoreWizard, TitleAndComposerGoAsTyped)
{
    NewScoreWizardContent form(nullptr);
    // An empty title must reach the callback as it is, without falling back to the default "New
    // Composition".
    form.titleEditor.setText("", false);
    // The literal holds UTF-8 bytes beyond ASCII, so it is decoded explicitly. The same bytes must
    // come back in the composer's std::string.
    form.composerEditor.setText(juce::String::fromUTF8("Dvo\xc5\x99\xc3\xa1k"), false);
    const auto spec = clickCreate(form);
    ASSERT_TRUE(spec.has_value());
    EXPECT_EQ(spec->title, "");
    EXPECT_EQ(spec->composer, "Dvo\xc5\x99\xc3\xa1k");
}

TEST(NewScoreWizard, TypedMeasureCountsStayWithinOneToSixtyFour)
{
    struct Case
    {
        const char* typed;
        int measures;
    };
    // Values inside the range pass unchanged and the others stop at the nearer end: 65 and 500
    // become 64, 0 and -3 become 1.
    const Case cases[] = { { "64", 64 }, { "1", 1 }, { "12", 12 }, { "65", 64 }, { "500", 64 }, { "0", 1 }, { "-3", 1 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.typed);
        NewScoreWizardContent form(nullptr);
        typeIntoValueBox(form.measuresSlider, c.typed);
        // The slider is checked before the settings, which shows that the limit already applies
        // when the text is committed and not only when the score is created.
        EXPECT_EQ(form.measuresSlider.getValue(), c.measures);
        const auto spec = clickCreate(form);
        ASSERT_TRUE(spec.has_value());
        EXPECT_EQ(spec->measureCount, c.measures);
    }
}

TEST(NewScoreWizard, OutsideADialogCreateOnlyCallsBackAndCancelDoesNothing)
{
    NewScoreWizardContent form(nullptr);
    int created = 0;
    form.onCreate = [&](const NewScoreSpec&) { ++created; };
    form.cancelButton.onClick();
    EXPECT_EQ(created, 0);
    form.createButton.onClick();
    EXPECT_EQ(created, 1);
    EXPECT_EQ(juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    EXPECT_EQ(form.getParentComponent(), nullptr);
    EXPECT_EQ(juce::Desktop::getInstance().getNumComponents(), 0);

    // Without a callback Create Score is harmless.
    NewScoreWizardContent bare(nullptr);
    // There is nothing to assert afterwards: calling an empty std::function would throw
    // std::bad_function_call, and that would fail the test.
    bare.createButton.onClick();
}

TEST(NewScoreWizard, AFailingCreateCallbackIsReportedOnce)
{
    NewScoreWizardContent form([](const NewScoreSpec&) { throw std::runtime_error("Template not available."); });
    std::vector<std::pair<std::string, std::string>> reports;
    // Collects the reports so that they can be counted. The exception must not leave onClick, and
    // its what() text is expected unchanged as the message.
    form.messageSink = [&](const std::string& title, const std::string& text) { reports.emplace_back(title, text); };
    form.createButton.onClick();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, "New Score Failed");
    EXPECT_EQ(reports[0].second, "Template not available.");
}

TEST(NewScoreWizard, AFailedCreateLeavesTheDialogOpenAndASuccessfulOneEndsItWithOne)
{
    // Captured by reference, so the same form and dialog can go through a failing attempt first
    // and a successful one afterwards.
    bool fail = true;
    NewScoreWizardContent form([&](const NewScoreSpec&) {
        if (fail)
            throw std::runtime_error("No room for another tab.");
    });
    std::vector<std::string> reports;
    form.messageSink = [&](const std::string& title, const std::string&) { reports.push_back(title); };
    // The last argument keeps the window off the desktop, so the modal state is tested without an
    // X window.
    juce::DialogWindow dialog("New Score Wizard", juce::Colour(28, 33, 43), true, false);
    // The form lives on the stack, so the dialog must not own it; the second argument fits the
    // dialog to the form's size.
    dialog.setContentNonOwned(&form, true);
    int result = -1;
    // A result of -1 means that the modal state has not ended, as the wizard ends it with 0 or 1.
    // The dialog is a local too, so it is not asked to delete itself on dismissal.
    dialog.enterModalState(false, juce::ModalCallbackFunction::create([&](int r) { result = r; }));

    form.createButton.onClick();
    // The end of a modal state is delivered through the message loop. Checking before the posted
    // messages have run would miss a dialog that was wrongly closed.
    ASSERT_TRUE(finishPostedMessages());
    EXPECT_TRUE(dialog.isCurrentlyModal());
    EXPECT_EQ(result, -1);
    EXPECT_EQ(reports, (std::vector<std::string> { "New Score Failed" }));

    fail = false;
    form.createButton.onClick();
    ASSERT_TRUE(finishPostedMessages());
    EXPECT_FALSE(dialog.isCurrentlyModal());
    EXPECT_EQ(result, 1);
    EXPECT_EQ(reports.size(), 1u);
    // Detaches the form while both objects are still alive.
    dialog.clearContentComponent();
}

TEST(NewScoreWizard, SizeChildOrderAndBoundsFollowTheRowLayout)
{
    NewScoreWizardContent form(nullptr);
    EXPECT_EQ(form.getWidth(), 440);
    EXPECT_EQ(form.getHeight(), 290);

    // Listed in child order. Rows are 28 high and 36 apart; labels start at the 16 pixel margin,
    // and fields start at 16 + 95 = 111 and end at 111 + 313 = 424, which is 440 - 16. Create
    // Score ends at 424 as well, and Cancel ends at 301, 8 pixels before it.
    const std::vector<std::pair<juce::Component*, juce::Rectangle<int>>> expected = {
        { &form.titleLabel, { 16, 16, 95, 28 } },     { &form.titleEditor, { 111, 16, 313, 28 } },
        { &form.composerLabel, { 16, 52, 95, 28 } },  { &form.composerEditor, { 111, 52, 313, 28 } },
        { &form.ensembleLabel, { 16, 88, 95, 28 } },  { &form.ensembleBox, { 111, 88, 313, 28 } },
        { &form.timeLabel, { 16, 124, 95, 28 } },     { &form.timeBox, { 111, 124, 313, 28 } },
        { &form.keyLabel, { 16, 160, 95, 28 } },      { &form.keyBox, { 111, 160, 313, 28 } },
        { &form.measuresLabel, { 16, 196, 95, 28 } }, { &form.measuresSlider, { 111, 196, 313, 28 } },
        { &form.createButton, { 309, 238, 115, 30 } }, { &form.cancelButton, { 216, 238, 85, 30 } },
    };
    // An assertion that stops the test, because the loop below dereferences 14 children.
    ASSERT_EQ(form.getNumChildComponents(), 14);
    for (int i = 0; i < 14; ++i)
    {
        const auto& [child, bounds] = expected[static_cast<std::size_t>(i)];
        SCOPED_TRACE(i);
        EXPECT_EQ(form.getChildComponent(i), child);
        EXPECT_TRUE(child->isVisible());
        EXPECT_EQ(child->getBounds(), bounds);
    }

    // Both points lie outside the child bounds above: (4, 4) is inside the top left margin, and
    // (430, 280) is to the right of 424 and below the buttons, which end at 268.
    const auto image = snapshot(form);
    EXPECT_TRUE(pixelIs(image, 4, 4, juce::Colour(28, 33, 43)));
    EXPECT_TRUE(pixelIs(image, 430, 280, juce::Colour(28, 33, 43)));
}

// The dialog as the menu launches it: modal, deleted by the framework when dismissed.
class WizardDialog : public ::testing::Test
{
protected:
    void launch()
    {
        juce::DialogWindow::LaunchOptions options;
        auto content = std::make_unique<NewScoreWizardContent>([this](const NewScoreSpec& spec) {
            events.push_back("create " + spec.title);
        });
        // Keeps a plain pointer before ownership passes to the launch options and on to the
        // dialog. It is valid only as long as the dialog exists.
        form = content.get();
        options.content.setOwned(content.release());
        options.dialogTitle = "New Score Wizard";
        options.dialogBackgroundColour = juce::Colour(28, 33, 43);
        options.escapeKeyTriggersCloseButton = true;
        options.useNativeTitleBar = true;
        options.resizable = false;
        dialog = options.launchAsync();
        // Has to follow launchAsync, since a callback can be attached only to a component that is
        // already modal. It records the result in the same list as the create callback, so the
        // tests can compare their order.
        juce::ModalComponentManager::getInstance()->attachCallback(
            dialog, juce::ModalCallbackFunction::create([this](int result) {
                events.push_back("result " + std::to_string(result));
                ended = true;
            }));
        // The clicks need a window on the screen, so the loop is pumped until it shows. A failed
        // assertion here returns from launch only, not from the calling test.
        ASSERT_TRUE(pumpUntil([this] { return dialog->isShowing(); }));
    }

    // Clicks the centre of a button of the form on the screen, through the X server.
    ScriptRun clickOn(juce::Button& button, const std::string& shotName)
    {
        // Screen coordinates, matching the appended mousemove, which names no window.
        const auto centre = button.getScreenBounds().getCentre();
        const auto shot = screenshotFolder() / shotName;
        // With no keys given, the first part only takes the screenshot and secures the focus. It
        // runs under "set -e", so the button is not clicked if one of those steps fails.
        return runScriptWhilePumping(focusShootAndPress("New Score Wizard", *dialog, shot, "") + "xdotool mousemove "
                                     + std::to_string(centre.x) + " " + std::to_string(centre.y) + " click 1\n");
    }

    NewScoreWizardContent* form = nullptr;
    juce::DialogWindow* dialog = nullptr;
    std::vector<std::string> events;
    // Tests wait on this flag and not on the dialog, whose pointer is no longer valid once the
    // framework has deleted it.
    bool ended = false;
};

TEST_F(WizardDialog, CancelEndsWithZeroWithoutCreating)
{
    launch();
    EXPECT_EQ(dialog->getContentComponent(), form);
    const auto run = clickOn(form->cancelButton, "new-score-wizard.png");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_TRUE(pumpUntil([this] { return ended; }));
    // Comparing the whole list also proves that no "create" event came before the result.
    EXPECT_EQ(events, (std::vector<std::string> { "result 0" }));

    // The framework's launcher sizes the window for its own title bar before it switches to the
    // native one, so the form may be given a little more room than it asked for.
    const auto image = loadImage(screenshotFolder() / "new-score-wizard.png");
    ASSERT_TRUE(image.isValid());
    EXPECT_GE(image.getWidth(), 440);
    EXPECT_GE(image.getHeight(), 290);
    EXPECT_TRUE(pixelIs(image, 4, 4, juce::Colour(28, 33, 43)));
}

TEST_F(WizardDialog, CreateScoreEndsWithOneAfterTheCallback)
{
    launch();
    const auto run = clickOn(form->createButton, "new-score-wizard-create.png");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_TRUE(pumpUntil([this] { return ended; }));
    // The order matters: the callback must run while the dialog is still open, since a failure in
    // it has to keep the dialog from ending.
    EXPECT_EQ(events, (std::vector<std::string> { "create New Composition", "result 1" }));
}

TEST_F(WizardDialog, EscapeInTheTitleEditorEndsWithZero)
{
    launch();
    // Puts the keyboard focus in a text editor, so the test covers Escape reaching the dialog from
    // there.
    form->titleEditor.grabKeyboardFocus();
    // A key press lost to another window is repeated until the dialog has ended, three attempts at
    // most.
    const auto run = pressUntil("New Score Wizard", *dialog, screenshotFolder() / "new-score-wizard-escape.png",
                                "Escape", [this] { return ended; });
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_TRUE(pumpUntil([this] { return ended; }));
    EXPECT_EQ(events, (std::vector<std::string> { "result 0" }));
}
