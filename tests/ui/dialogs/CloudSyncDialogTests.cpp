// The score sync dialog on a real bucket in a temporary HOME: pushes, the list, pulls, refused
// keys, the forgotten document and Escape.

#include "DialogTestSupport.h"

#include "vl/core/ScoreFactories.h"
#include "vl/io/ScoreArchive.h"
#include "vl/store/LocalBucketStorageBackend.h"
#include "vl/store/ScoreStoreClient.h"
#include "vl/ui/CloudSyncDialog.h"
#include "vl/ui/ScoreDocument.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using vl::ui::CloudSyncContent;
using vl::ui::CloudSyncDialog;
using vl::ui::ScoreDocument;
using namespace vl::testing;

namespace {

// The title becomes a folder in the object key, as in scores/local-user/Etude/rev_1.vlsc, so it
// decides which stored score a push belongs to. The composer serves to tell revisions of one title
// apart.
std::unique_ptr<ScoreDocument> documentTitled(const std::string& title, const std::string& composer = "Composer")
{
    vl::ui::NewScoreSpec spec;
    spec.title = title;
    spec.composer = composer;
    spec.measureCount = 4;
    auto document = std::make_unique<ScoreDocument>();
    document->score = vl::core::createScoreFromSpec(spec);
    return document;
}

// Reads the file byte for byte. A file that cannot be opened gives an empty string, not an error.
std::string fileText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// Runs the dialog against a client and bucket that live in a temporary home, so each test starts
// with an empty store. What the dialog hands out is recorded in pulled, reports and closes; tests
// press its buttons through click() and then compare these records, the log text and the files on
// disk.
class CloudSync : public ::testing::Test
{
protected:
    CloudSync()
        : settings(home.settingsFolder()),
          bucket(settings / "cloud_bucket", "velmora"),
          client(vl::ai::CloudSyncConfig {}, bucket, settings / "cloud_catalog.json")
    {
    }

    CloudSyncContent& contentOf(CloudSyncDialog& dialog)
    {
        auto* content = dynamic_cast<CloudSyncContent*>(dialog.getContentComponent());
        EXPECT_NE(content, nullptr);
        return *content;
    }

    // The dialog gets a plain pointer to the document, which may be null. A test that passes one
    // keeps it alive longer than the dialog, by declaring it first, or calls forgetDocument()
    // before destroying it.
    std::unique_ptr<CloudSyncDialog> open(ScoreDocument* document)
    {
        auto dialog = std::make_unique<CloudSyncDialog>(
            client, document, [this](vl::core::Score score) { pulled.push_back(std::move(score)); }, [this] { ++closes; });
        // Takes the place of the message display, so an error ends up as one string, such as "Pull
        // Failed: Too many open tabs.", that a test can compare.
        contentOf(*dialog).messageSink = [this](const std::string& title, const std::string& text) {
            reports.push_back(title + ": " + text);
        };
        return dialog;
    }

    // A click as the button delivers it (asynchronously), then the message loop until it ran.
    static void click(juce::Button& button)
    {
        button.triggerClick();
        ASSERT_TRUE(finishPostedMessages());
    }

    // Members are initialised in this order and the constructor depends on it: settings comes from
    // home, bucket from settings, and client from both bucket and settings.
    TemporaryHome home;
    fs::path settings;
    vl::ai::LocalBucketStorageBackend bucket;
    vl::ai::CloudScoreSyncClient client;
    std::vector<vl::core::Score> pulled;
    std::vector<std::string> reports;
    int closes = 0;
};

} // namespace

TEST_F(CloudSync, OpenedWithoutADocumentOnAnEmptyStoreOffersNothing)
{
    // Proves that the settings folder resolves inside the temporary home, so the tests leave the
    // user's real store alone.
    EXPECT_EQ(settings, home.path() / ".config" / "Quillfen" / "Velmora");
    auto dialog = open(nullptr);
    auto& content = contentOf(*dialog);

    EXPECT_EQ(dialog->getName(), "Velmora Cloud Score Sync");
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->isOnDesktop());
    EXPECT_TRUE(dialog->isUsingNativeTitleBar());
    EXPECT_EQ(static_cast<juce::Component&>(*dialog).getDesktopScaleFactor(), 1.0f);
    EXPECT_EQ(dialog->findColour(juce::ResizableWindow::backgroundColourId), dialogBackground);
    EXPECT_EQ(dialog->getWidth(), 520);
    EXPECT_EQ(dialog->getHeight(), 340);

    EXPECT_EQ(content.document, nullptr);
    EXPECT_FALSE(content.pushButton.isEnabled());
    EXPECT_FALSE(content.pullButton.isEnabled());
    EXPECT_EQ(content.scoreBox.getNumItems(), 0);
    EXPECT_TRUE(content.scores.empty());
    EXPECT_EQ(content.logEditor.getText(), "");

    // A disabled button ignores a triggered click, so the handlers are also called directly below.
    // Both ways must leave the log empty and write no catalogue.
    click(content.pushButton);
    click(content.pullButton);
    content.pushCurrent();
    content.pullSelected();
    EXPECT_EQ(content.logEditor.getText(), "");
    EXPECT_FALSE(fs::exists(settings / "cloud_catalog.json"));
}

TEST_F(CloudSync, TextsSizesAndBoundsFollowTheLayout)
{
    auto document = documentTitled("Etude");
    auto dialog = open(document.get());
    auto& content = contentOf(*dialog);
    EXPECT_EQ(content.commitLabel.getText(), "Commit Note:");
    EXPECT_EQ(content.noteEditor.getText(), "Studio revision snapshot");
    EXPECT_FALSE(content.noteEditor.isMultiLine());
    EXPECT_EQ(content.pushButton.getButtonText(), "Push Current");
    EXPECT_EQ(content.pullButton.getButtonText(), "Pull Selected");
    EXPECT_TRUE(content.logEditor.isMultiLine());
    EXPECT_TRUE(content.logEditor.isReadOnly());
    EXPECT_TRUE(wrapsLongLines(content.logEditor));
    EXPECT_TRUE(content.pushButton.isEnabled());

    EXPECT_EQ(content.getWidth(), 520);
    EXPECT_EQ(content.getHeight(), 340);
    // The order of the pairs is also the expected child order. With a margin of 14 the right
    // column ends at 366 + 140 = 506 = 520 - 14, and the left one ends at 360, 6 pixels before it.
    // Rows are 28 high and 10 apart, giving y = 14, 52 and 90, and the log takes the remaining 340
    // - 14 - 90 = 236.
    const std::vector<std::pair<juce::Component*, juce::Rectangle<int>>> expected = {
        { &content.commitLabel, { 14, 14, 110, 28 } }, { &content.noteEditor, { 124, 14, 236, 28 } },
        { &content.pushButton, { 366, 14, 140, 28 } }, { &content.scoreBox, { 14, 52, 346, 28 } },
        { &content.pullButton, { 366, 52, 140, 28 } }, { &content.logEditor, { 14, 90, 492, 236 } },
    };
    ASSERT_EQ(content.getNumChildComponents(), 6);
    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(content.getChildComponent(i), expected[static_cast<std::size_t>(i)].first);
        EXPECT_EQ(expected[static_cast<std::size_t>(i)].first->getBounds(), expected[static_cast<std::size_t>(i)].second);
    }
    // The pixel lies in the 14 pixel margin, where no child covers the background.
    EXPECT_TRUE(pixelIs(snapshot(content), 4, 4, dialogBackground));
}

TEST_F(CloudSync, TwoPushesListOneScoreAtRevisionTwoWhoseArchiveIsTheLoggedOne)
{
    auto document = documentTitled("Etude");
    auto dialog = open(document.get());
    auto& content = contentOf(*dialog);

    click(content.pushButton);
    EXPECT_EQ(itemTexts(content.scoreBox), (std::vector<std::string> { "Etude (rev 1)" }));
    // Changes the score between the pushes so that the two revisions differ in content, not just
    // in number.
    document->score.metadata.composer = "Second Hand";
    content.noteEditor.setText("Second take", false);
    click(content.pushButton);
    // GoogleTest evaluates the streamed part only on failure, so front() is not called on an empty
    // vector.
    EXPECT_TRUE(reports.empty()) << reports.front();

    // The list has one entry per title, showing its newest revision, so the second push replaces
    // the entry instead of adding one.
    EXPECT_EQ(itemTexts(content.scoreBox), (std::vector<std::string> { "Etude (rev 2)" }));
    // Combo box ids start at 1, as 0 means no selection; the pushed score is selected again after
    // the list is refilled.
    EXPECT_EQ(content.scoreBox.getSelectedId(), 1);
    EXPECT_TRUE(content.pullButton.isEnabled());

    const auto archive = settings / "cloud_bucket" / "velmora" / "scores" / "local-user" / "Etude" / "rev_2.vlsc";
    ASSERT_TRUE(fs::is_regular_file(archive));
    // sha256sum prints 64 hex digits followed by the file name, hence the cut. The digest comes
    // from an outside tool, so it checks the logged one independently.
    const auto digest = commandOutput("sha256sum '" + archive.string() + "'").substr(0, 64);
    // Compares the whole log, which shows that the second push replaced the text of the first.
    EXPECT_EQ(content.logEditor.getText().toStdString(),
              "Uploaded rev #2\nKey: scores/local-user/Etude/rev_2.vlsc\nSHA-256: " + digest);

    const auto listing = commandOutput("unzip -l '" + archive.string() + "'");
    for (const auto* entry : { "manifest.json", "score.json", "layout_overrides.json" })
        EXPECT_NE(listing.find(entry), std::string::npos) << entry << " missing in\n" << listing;

    // The catalogue on disk holds the commit note and an analysis snapshot of each revision.
    const auto catalogue = fileText(settings / "cloud_catalog.json");
    EXPECT_NE(catalogue.find("\"Second take\""), std::string::npos);
    EXPECT_NE(catalogue.find("\"Studio revision snapshot\""), std::string::npos);
    EXPECT_EQ(client.catalogue().snapshots.size(), 2u);
}

TEST_F(CloudSync, PullBringsBackTheHighestRevisionAfterTheLogLine)
{
    auto document = documentTitled("Etude", "First Hand");
    auto dialog = open(document.get());
    auto& content = contentOf(*dialog);
    click(content.pushButton);
    document->score.metadata.composer = "Second Hand";
    click(content.pushButton);
    // Revisions are appended, so the last one is revision 2, the one the pull should choose.
    const auto digest = client.catalogue().revisions.back().sha256Hash;

    std::string logWhenPulled;
    // Replaces the fixture's receiver to capture the log at the moment of delivery; the success
    // line must already be there by then.
    content.onScorePulled = [&](vl::core::Score score) {
        logWhenPulled = content.logEditor.getText().toStdString();
        pulled.push_back(std::move(score));
    };
    click(content.pullButton);
    ASSERT_EQ(pulled.size(), 1u);
    EXPECT_EQ(logWhenPulled, "Pulled Etude rev #2\nVerified SHA-256: " + digest);
    EXPECT_EQ(pulled[0].metadata.composer, "Second Hand");
    const auto stored = vl::core::readScoreArchiveFile(settings / "cloud_bucket/velmora/scores/local-user/Etude/rev_2.vlsc");
    // Compares against the archive read straight from the bucket, without going through the client
    // or the dialog.
    EXPECT_TRUE(pulled[0] == stored);

    // The pulled score is the receiver's own copy.
    pulled[0].metadata.title = "Changed";
    EXPECT_EQ(document->score.metadata.title, "Etude");
    EXPECT_EQ(itemTexts(content.scoreBox), (std::vector<std::string> { "Etude (rev 2)" }));
}

TEST_F(CloudSync, APullFailureIsLoggedAndNothingArrives)
{
    auto document = documentTitled("Etude");
    auto dialog = open(document.get());
    auto& content = contentOf(*dialog);
    click(content.pushButton);
    // One appended byte is enough to change the file's hash while the catalogue keeps the old one.
    // The temporary stream closes at the end of the statement, so the byte is on disk before the
    // pull reads it.
    std::ofstream(settings / "cloud_bucket/velmora/scores/local-user/Etude/rev_1.vlsc", std::ios::app) << 'x';

    click(content.pullButton);
    EXPECT_TRUE(pulled.empty());
    EXPECT_EQ(content.logEditor.getText(),
              "Pull failed: SHA-256 integrity mismatch for object scores/local-user/Etude/rev_1.vlsc");
}

TEST_F(CloudSync, AThrowingReceiverIsReportedAfterThePullWasLogged)
{
    auto document = documentTitled("Etude");
    auto dialog = open(document.get());
    auto& content = contentOf(*dialog);
    click(content.pushButton);
    // The failure comes from the receiver, after the download was verified. It therefore goes to
    // the message sink, while the log keeps its success text.
    content.onScorePulled = [](vl::core::Score) { throw std::runtime_error("Too many open tabs."); };
    click(content.pullButton);
    EXPECT_EQ(reports, (std::vector<std::string> { "Pull Failed: Too many open tabs." }));
    EXPECT_TRUE(content.logEditor.getText().startsWith("Pulled Etude rev #1\nVerified SHA-256: "));
}

TEST_F(CloudSync, TitlesThatWouldAliasAStoredObjectFailThePushAndLeaveTheListAsItWas)
{
    auto etude = documentTitled("Etude");
    {
        // The scope ends this dialog before the loop, so later dialogs can learn of the stored
        // score only through the client.
        auto first = open(etude.get());
        click(contentOf(*first).pushButton);
    }
    const auto catalogueBefore = fileText(settings / "cloud_catalog.json");

    // Put into a key unchanged, these titles would bend the path: "Etude/" and "/Etude" give a
    // double slash that a file system reads as the existing Etude folder, "." drops out, and ".."
    // climbs from local-user to scores. The escape \x01 ends at the "u", which is no hex digit, so
    // it is a single control byte.
    for (const std::string title : { "Etude/", ".", "..", "/Etude", "Et:ude", "Et\x01ude" })
    {
        SCOPED_TRACE(title);
        auto document = documentTitled(title);
        auto dialog = open(document.get());
        auto& content = contentOf(*dialog);
        click(content.pushButton);
        EXPECT_TRUE(content.logEditor.getText().startsWith("Push failed: Invalid cloud object key: "))
            << content.logEditor.getText();
        EXPECT_EQ(itemTexts(content.scoreBox), (std::vector<std::string> { "Etude (rev 1)" }));
        EXPECT_EQ(content.scores.size(), 1u);
        EXPECT_EQ(client.listScores({}).size(), 1u);
        // A refused push must not touch the catalogue, not even by rewriting it with other bytes.
        EXPECT_EQ(fileText(settings / "cloud_catalog.json"), catalogueBefore);
    }
    EXPECT_TRUE(reports.empty());
    // Counts files in the bucket to show that no partial object was left behind. The single one is
    // revision 1 of Etude, and stoi ignores the newline after the number.
    const auto stored = commandOutput("find '" + (settings / "cloud_bucket").string() + "' -type f | wc -l");
    EXPECT_EQ(std::stoi(stored), 1);
}

TEST_F(CloudSync, AfterForgetDocumentPushIsDisabledAndPushesNothing)
{
    auto document = documentTitled("Etude");
    auto dialog = open(document.get());
    auto& content = contentOf(*dialog);

    // The owner forgets the document before destroying it, as closing its tab does.
    dialog->forgetDocument();
    // Really destroys the document, so a pointer kept by the dialog would now dangle when the push
    // is tried below.
    document.reset();
    EXPECT_EQ(content.document, nullptr);
    EXPECT_FALSE(content.pushButton.isEnabled());

    click(content.pushButton);
    // Calls the handler directly because the disabled button swallowed the click; the null
    // document alone has to stop it.
    content.pushCurrent();
    EXPECT_EQ(content.logEditor.getText(), "");
    EXPECT_TRUE(client.listScores({}).empty());
    EXPECT_FALSE(fs::exists(settings / "cloud_catalog.json"));
    // The fixture has already built the bucket object, so this also shows that its folder is not
    // created before something is stored.
    EXPECT_FALSE(fs::exists(settings / "cloud_bucket"));
}

TEST_F(CloudSync, EscapeInTheNoteEditorHidesTheDialogAndClosesItOnce)
{
    auto document = documentTitled("Etude");
    auto dialog = open(document.get());
    // Pushes first so that the screenshot shows a filled list and log.
    click(contentOf(*dialog).pushButton);
    ASSERT_TRUE(pumpUntil([&] { return dialog->isShowing(); }));
    // A JUCE text editor consumes Escape by default, so focus is put there to check that the key
    // still closes the dialog. Focus can only be taken once the window is showing, hence the wait
    // before it.
    contentOf(*dialog).noteEditor.grabKeyboardFocus();

    const auto shot = screenshotFolder() / "cloud-sync.png";
    const auto run = pressUntil("Velmora Cloud Score Sync", *dialog, shot, "Escape", [&] { return closes > 0; });
    expectClosedOnceByEscape(run, closes, *dialog, shot, 520, 340);
}

TEST_F(CloudSync, TheOwnerMayDeleteTheDialogInItsCloseCallback)
{
    std::unique_ptr<CloudSyncDialog> slot;
    // Nothing is pushed or pulled here, so document and receiver can both be null. The reset
    // destroys the dialog while its closeButtonPressed() is still running, which means that
    // function must not use its members after the callback; the checks below read only the slot
    // and the fixture.
    slot = std::make_unique<CloudSyncDialog>(client, nullptr, nullptr, [&] {
        ++closes;
        slot.reset();
    });
    slot->closeButtonPressed();
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(closes, 1);
}
