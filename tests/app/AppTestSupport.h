#pragma once
// The main content built headless on a real engine that never starts, in a private HOME, with
// every message box and question answered by the test.

#include "vl/app/MainContentComponent.h"

#include "support/ChildProcesses.h"
#include "support/JuceGui.h"
#include "support/TempFolder.h"

#include <vl/testing/QuietX11Errors.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace vl::testing
{

/** One file question as the chooser would have been set up. */
struct FileQuestionAsked
{
    std::string title;
    std::string patterns;
    int flags = 0;
};

struct Message
{
    std::string title;
    std::string text;
};

/** HOME points at a fresh folder while it lives, so the settings folder is the test's own. */
class PrivateHome
{
public:
    PrivateHome()
    {
        if (const char* old = std::getenv ("HOME"))
            previous = old;
        ::setenv ("HOME", folder.path().c_str(), 1);
    }
    ~PrivateHome() { ::setenv ("HOME", previous.c_str(), 1); }
    const std::filesystem::path& path() const { return folder.path(); }
    std::filesystem::path settings() const { return folder.path() / ".config" / "Quillfen" / "Velmora"; }

private:
    vl::test::TempFolder folder;
    std::string previous;
};

class MainContentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Dialogs open real windows; a bare X server lacks atoms JUCE asks for.
        vl::testing::installQuietX11ErrorHandler();
        // The program finds its fonts in the working folder's assets when none lie beside it.
        previousFolder = std::filesystem::current_path();
        std::filesystem::current_path (VL_SOURCE_DIR);
        engine = std::make_unique<vl::audio::AudioEngine>();
        content = std::make_unique<vl::ui::MainContentComponent> (*engine);
        content->messageSink = [this] (const std::string& t, const std::string& m) { messages.push_back ({ t, m }); };
        content->noticeSink = [this] (const std::string& t, const std::string& m) { notices.push_back ({ t, m }); };
        content->askAboutUnsaved = [this] (const std::string& name, std::function<void (vl::ui::UnsavedChoice)> answer) {
            questions.push_back (name);
            ASSERT_FALSE (answers.empty()) << "asked about \"" << name << "\" with no answer prepared";
            const auto choice = answers.front();
            answers.pop_front();
            answer (choice);
        };
        content->askForFile = [this] (const juce::String& title, const juce::String& patterns, int flags,
                                      std::function<void (std::optional<std::filesystem::path>)> done) {
            fileTitles.push_back (title.toStdString());
            fileQuestions.push_back ({ title.toStdString(), patterns.toStdString(), flags });
            std::optional<std::filesystem::path> path;
            if (! files.empty())
            {
                path = files.front();
                files.pop_front();
            }
            done (path);
        };
        ASSERT_TRUE (finishPostedMessages()); // the first tab's deferred button row
    }

    void TearDown() override
    {
        content.reset();
        engine->shutdown();
        engine.reset();
        std::filesystem::current_path (previousFolder);
        // Plugins and JUCE start helper programs (the display scale, for one) that may still be there.
        vl::test::endChildProcesses();
    }

    std::filesystem::path previousFolder;

    PrivateHome home;
    std::unique_ptr<vl::audio::AudioEngine> engine;
    std::unique_ptr<vl::ui::MainContentComponent> content;
    std::vector<Message> messages;
    std::vector<Message> notices;
    std::vector<std::string> questions;
    std::deque<vl::ui::UnsavedChoice> answers;
    std::vector<std::string> fileTitles;
    std::vector<FileQuestionAsked> fileQuestions;
    std::deque<std::optional<std::filesystem::path>> files;
};

} // namespace vl::testing
