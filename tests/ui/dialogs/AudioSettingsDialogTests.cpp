// The audio settings dialog on the private JACK server, and before the engine has a device manager.

#include "DialogTestSupport.h"

#include "vl/audio/AudioEngine.h"
#include "vl/ui/AudioSettingsDialog.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <gtest/gtest.h>

#include <algorithm>

using vl::ui::AudioSettingsContent;
using vl::ui::AudioSettingsDialog;
using namespace vl::testing;

// The engine is built but initialise() is not called, so its device manager stays null and the
// dialog falls back to a plain label as its content. That is why this test needs no fixture and no
// running JACK server.
TEST(AudioSettingsDialog, AnEngineNeverInitialisedGetsTheNotice)
{
    vl::audio::AudioEngine engine;
    ASSERT_EQ(engine.getDeviceManager(), nullptr);
    int closes = 0;
    AudioSettingsDialog dialog(engine, [&] { ++closes; });

    EXPECT_EQ(dialog.getName(), "Audio & MIDI Device Settings");
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.isOnDesktop());
    EXPECT_TRUE(dialog.isUsingNativeTitleBar());
    // A factor of 1 keeps component sizes equal to window pixels, which the sizes expected of the
    // screenshots rely on.
    EXPECT_EQ(static_cast<juce::Component&>(dialog).getDesktopScaleFactor(), 1.0f);
    EXPECT_EQ(dialog.findColour(juce::ResizableWindow::backgroundColourId), dialogBackground);
    auto* label = dynamic_cast<juce::Label*>(dialog.getContentComponent());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->getText(), "Audio device manager is not initialized.");
    EXPECT_EQ(label->getJustificationType(), juce::Justification::centred);
    EXPECT_EQ(label->getWidth(), 360);
    EXPECT_EQ(label->getHeight(), 120);
    // The native title bar lies outside the component, so the dialog is exactly as large as its
    // content.
    EXPECT_EQ(dialog.getWidth(), 360);
    EXPECT_EQ(dialog.getHeight(), 120);

    // The close path: hidden first, then the callback, and the window stays for its owner to delete.
    dialog.closeButtonPressed();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(closes, 1);
}

// Gives each test a fresh engine with JACK open at 48000 Hz and 256 samples. When an ASSERT in
// SetUp fails, GoogleTest skips the test body but still runs TearDown, so shutdown() can also meet
// an engine that was not started.
class AudioSettingsOnJack : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("JACK_DEFAULT_SERVER"), nullptr) << "these tests need the private JACK server";
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "these tests need an X display";
        // The order matters: the device manager exists only after initialise(), and the type is
        // chosen before start() opens a device.
        engine.initialise();
        ASSERT_NE(engine.getDeviceManager(), nullptr);
        engine.getDeviceManager()->setCurrentAudioDeviceType("JACK", true);
        ASSERT_TRUE(engine.start(48000.0, 256));
    }
    // Dialogs are locals of the test body, so they are gone before the engine shuts down under
    // them.
    void TearDown() override { engine.shutdown(); }

    vl::audio::AudioEngine engine;
};

TEST_F(AudioSettingsOnJack, TheSelectorListsJackWithItsDeviceOpen)
{
    AudioSettingsDialog dialog(engine, nullptr);
    auto* content = dynamic_cast<AudioSettingsContent*>(dialog.getContentComponent());
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->getWidth(), 520);
    EXPECT_EQ(content->getHeight(), 440);
    EXPECT_EQ(dialog.getWidth(), 520);
    EXPECT_EQ(dialog.getHeight(), 440);
    // Laid out at the content less 10 pixels; the selector then trims its height to its controls.
    EXPECT_EQ(content->selector.getBounds().withHeight(420), juce::Rectangle<int>(10, 10, 500, 420));
    // The line above replaces the real height with 420, so it checks only position and width (520
    // - 2 * 10 = 500). The real height is merely bounded here, by 440 - 2 * 10 = 420.
    EXPECT_LE(content->selector.getHeight(), 420);
    EXPECT_EQ(content->getNumChildComponents(), 1);
    ASSERT_TRUE(finishPostedMessages());

    auto* device = engine.getDeviceManager()->getCurrentAudioDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->getTypeName(), "JACK");
    EXPECT_TRUE(device->isOpen());

    // The type chooser offers JACK and shows it as the current type.
    const auto boxes = findAll<juce::ComboBox>(content->selector);
    const auto typeBox = std::find_if(boxes.begin(), boxes.end(), [](juce::ComboBox* box) {
        const auto texts = itemTexts(*box);
        return std::find(texts.begin(), texts.end(), "JACK") != texts.end();
    });
    // Must stop the test on failure, because the next line dereferences the iterator.
    ASSERT_NE(typeBox, boxes.end());
    EXPECT_EQ((*typeBox)->getText(), "JACK");
    // The output chooser shows the open device.
    const auto outputBox = std::find_if(boxes.begin(), boxes.end(), [device](juce::ComboBox* box) {
        return box->getText() == device->getName();
    });
    EXPECT_NE(outputBox, boxes.end()) << device->getName();

    const auto image = snapshot(*content);
    // Pixel (4, 4) lies in the 10 pixel margin outside the selector, so it shows the content's own
    // background.
    EXPECT_TRUE(pixelIs(image, 4, 4, dialogBackground));
}

TEST_F(AudioSettingsOnJack, EscapeHidesTheDialogAndClosesItOnce)
{
    int closes = 0;
    AudioSettingsDialog dialog(engine, [&] { ++closes; });
    ASSERT_TRUE(pumpUntil([&] { return dialog.isShowing(); }));

    const auto shot = screenshotFolder() / "audio-settings.png";
    // Waits on the callback count rather than on visibility: the dialog hides before it calls
    // back, so a count above zero means both steps are done.
    const auto run = pressUntil("Audio & MIDI Device Settings", dialog, shot, "Escape", [&] { return closes > 0; });
    expectClosedOnceByEscape(run, closes, dialog, shot, 520, 440);
}

TEST_F(AudioSettingsOnJack, TheOwnerMayDeleteTheDialogInItsCloseCallback)
{
    std::unique_ptr<AudioSettingsDialog> slot;
    int closes = 0;
    // The lambda refers to the slot that will own the dialog, so the slot has to exist first. It
    // counts before it resets, leaving nothing to do once the dialog is gone.
    slot = std::make_unique<AudioSettingsDialog>(engine, [&] {
        ++closes;
        slot.reset();
    });
    ASSERT_TRUE(pumpUntil([&] { return slot->isShowing(); }));
    // The condition looks only at the slot, since the dialog itself can no longer be touched after
    // a successful close.
    const auto run = pressUntil("Audio & MIDI Device Settings", *slot, screenshotFolder() / "audio-settings-owned.png",
                                "Escape", [&] { return slot == nullptr; });
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_TRUE(pumpUntil([&] { return slot == nullptr; }));
    // Runs whatever was still queued when the dialog died, so a late message that reaches for it
    // would show up here.
    ASSERT_TRUE(finishPostedMessages());
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(engine.isRunning());
}
