// The application shell: the main window's close box goes to the running application, which asks
// about unsaved tabs before it quits. A program of its own: once quitting, its message loop is done.

#include "AppTestSupport.h"

#include "vl/app/MainWindow.h"
#include "vl/app/VelmoraApplication.h"

VL_JUCE_GUI_TEST_ENVIRONMENT;

namespace
{
vl::ui::MainWindow* mainWindow()
{
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* w = dynamic_cast<vl::ui::MainWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
            return w;
    return nullptr;
}
} // namespace

TEST (MainWindowCloseBox, QuitsThroughTheApplicationAfterAskingAboutUnsavedTabs)
{
    vl::testing::PrivateHome home;
    const auto previousFolder = std::filesystem::current_path();
    std::filesystem::current_path (VL_SOURCE_DIR);

    // As the program's entry does, so JUCE knows it runs as an application.
    juce::JUCEApplicationBase::createInstance = &vl::ui::createVelmoraApplication;
    VelmoraApplication app;
    app.initialise ({});
    // JUCE set its own handler with the first window; a bare X server lacks atoms JUCE asks for.
    vl::testing::installQuietX11ErrorHandler();
    auto* window = mainWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getName(), "Velmora Studio");
    auto* content = dynamic_cast<vl::ui::MainContentComponent*> (window->getContentComponent());
    ASSERT_NE (content, nullptr);

    std::vector<std::string> asked;
    auto reply = vl::ui::UnsavedChoice::Cancel;
    content->askAboutUnsaved = [&] (const std::string& name, std::function<void (vl::ui::UnsavedChoice)> answer) {
        asked.push_back (name);
        answer (reply);
    };
    content->activeDocument()->enterNote (0, 4, 0);

    auto* messages = juce::MessageManager::getInstance();
    window->closeButtonPressed();
    EXPECT_EQ (asked, (std::vector<std::string> { "Velmora Studio" }));
    EXPECT_FALSE (messages->hasStopMessageBeenSent()) << "Cancel keeps the program running";

    reply = vl::ui::UnsavedChoice::Discard;
    window->closeButtonPressed();
    EXPECT_EQ (asked.size(), 2u);
    EXPECT_TRUE (messages->hasStopMessageBeenSent()) << "the message loop is told to stop";

    app.shutdown();
    EXPECT_EQ (mainWindow(), nullptr);
    juce::JUCEApplicationBase::createInstance = nullptr;
    std::filesystem::current_path (previousFolder);
}
