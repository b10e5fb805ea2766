// The plugin store dialog on the seeded first-party catalogue in a real bucket under a temporary HOME.

#include "DialogTestSupport.h"

#include "vl/store/LocalBucketStorageBackend.h"
#include "vl/store/PluginStoreClient.h"
#include "vl/ui/PluginStoreDialog.h"

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using vl::ui::PluginStoreContent;
using vl::ui::PluginStoreDialog;
using namespace vl::testing;

namespace {

// Drives the store dialog through its own widgets against package files on disk, so an install
// really reads, checks and writes them. The fixture seeds a catalogue and a bucket, opens dialogs
// on them and gathers what they report in shared members. A typical test clicks a button, lets the
// posted messages run, then compares the details text with what lies in the install folder. That
// folder is handed over when a dialog is built, so a test that moves it must do so before opening
// one.
const char* const brionelDetails = "Brionel Concert Grand (Quillfen)\nFormat: VST3 | Category: Instruments\n"
                                   "License: Free\n\nSampled warm concert grand piano instrument pack.";

// Members are initialised in declaration order, and the later ones build their paths from the
// earlier ones, so home must stay first and settings second.
class PluginStore : public ::testing::Test
{
public:
    // Names the install folder without creating it; the empty catalogue test relies on it not
    // existing yet.
    PluginStore()
        : settings(home.settingsFolder()), installDir(settings / "installed_store_plugins"),
          bucket(settings / "cloud_bucket", "velmora")
    {
        // An install needs both halves: the client lists the packages, and the bucket holds the
        // bytes they refer to.
        vl::ai::PluginStoreClient::seedFirstPartyCatalog(client, bucket);
    }

    // Takes the client as a parameter so that a test can pair another catalogue with the seeded
    // bucket. The two lambdas capture this, so the returned dialog must go before the fixture
    // does.
    std::unique_ptr<PluginStoreDialog> open(const vl::ai::PluginStoreClient& from)
    {
        // The callback counts and does not delete, which leaves the dialog alive for checks after
        // it has closed.
        auto dialog = std::make_unique<PluginStoreDialog>(from, bucket, installDir, [this] { ++closes; });
        contentOf(*dialog).messageSink = [this](const std::string& title, const std::string& text) {
            reports.push_back(title + ": " + text);
        };
        return dialog;
    }

    // Uses EXPECT because the ASSERT macros return without a value and so do not compile in a
    // function that returns a reference.
    static PluginStoreContent& contentOf(PluginStoreDialog& dialog)
    {
        auto* content = dynamic_cast<PluginStoreContent*>(dialog.getContentComponent());
        EXPECT_NE(content, nullptr);
        return *content;
    }

    // triggerClick only posts a message, so the button's handler has not run when it returns.
    // Without pumping the queue, the checks after a click would see the old state.
    static void click(juce::Button& button)
    {
        button.triggerClick();
        ASSERT_TRUE(finishPostedMessages());
    }

    TemporaryHome home;
    fs::path settings;
    fs::path installDir;
    vl::ai::LocalBucketStorageBackend bucket;
    vl::ai::PluginStoreClient client;
    // Messages sent outside the details text, stored as "title: text".
    std::vector<std::string> reports;
    int closes = 0;
};

} // namespace

TEST(PluginStorePrice, FreeOrDollarsWithTwoDecimalsWhateverTheLocale)
{
    // A locale with a decimal comma must not reach the price text.
    const bool haveComma = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    // Amounts are whole cents: 1 must be padded to "$0.01", 1050 must keep its last zero as
    // "$10.50", and 123456 gets no thousands separator.
    struct Case
    {
        std::int32_t cents;
        const char* text;
    };
    const Case cases[] = { { 0, "Free" }, { 500, "$5.00" }, { 7900, "$79.00" }, { 1, "$0.01" },
                           { 99, "$0.99" }, { 123456, "$1234.56" }, { 1050, "$10.50" } };
    for (const auto& c : cases)
        EXPECT_EQ(vl::ui::formatStorePrice(c.cents), c.text) << c.cents;
    // The locale belongs to the whole process and would leak into later tests.
    if (haveComma)
        std::setlocale(LC_ALL, "C");
}

TEST_F(PluginStore, ListsTheThreePackagesWithTheFirstOnesDetailsAtOnce)
{
    auto dialog = open(client);
    auto& content = contentOf(*dialog);
    EXPECT_EQ(dialog->getName(), "Velmora First-Party Plugin Store");
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->isOnDesktop());
    EXPECT_TRUE(dialog->isUsingNativeTitleBar());
    // Called through the base class, where the method is public; being virtual, it still reaches
    // an override in the dialog.
    EXPECT_EQ(static_cast<juce::Component&>(*dialog).getDesktopScaleFactor(), 1.0f);
    EXPECT_EQ(dialog->findColour(juce::ResizableWindow::backgroundColourId), dialogBackground);
    EXPECT_EQ(dialog->getWidth(), 520);
    EXPECT_EQ(dialog->getHeight(), 310);

    EXPECT_EQ(itemTexts(content.catalogueBox),
              (std::vector<std::string> { "Brionel Concert Grand [Free]", "Castemar Chamber Ensemble [Free]",
                                          "Orvalis Pro Studio [$79.00]" }));
    // Ids are the list index plus one, because JUCE keeps id 0 for "nothing selected".
    EXPECT_EQ(content.catalogueBox.getItemId(2), 3);
    EXPECT_EQ(content.catalogueBox.getSelectedId(), 1);
    EXPECT_EQ(content.items.size(), 3u);
    EXPECT_EQ(content.installDir, installDir);
    EXPECT_EQ(content.detailsEditor.getText(), brionelDetails);
    EXPECT_EQ(content.installButton.getButtonText(), "Install (SHA-256 Verified)");
    EXPECT_TRUE(content.installButton.isEnabled());
    EXPECT_TRUE(content.detailsEditor.isMultiLine());
    EXPECT_TRUE(content.detailsEditor.isReadOnly());
    EXPECT_TRUE(wrapsLongLines(content.detailsEditor));

    EXPECT_EQ(content.getWidth(), 520);
    EXPECT_EQ(content.getHeight(), 310);
    ASSERT_EQ(content.getNumChildComponents(), 3);
    EXPECT_EQ(content.getChildComponent(0), &content.catalogueBox);
    EXPECT_EQ(content.getChildComponent(1), &content.installButton);
    EXPECT_EQ(content.getChildComponent(2), &content.detailsEditor);
    // Inside 14-pixel margins 492 of the 520 pixels remain. The button takes 175 and the gap 8,
    // which leaves 309 for the box and puts the button at 14 + 309 + 8 = 331.
    EXPECT_EQ(content.catalogueBox.getBounds(), juce::Rectangle<int>(14, 14, 309, 28));
    EXPECT_EQ(content.installButton.getBounds(), juce::Rectangle<int>(331, 14, 175, 28));
    // The top is 14 + 28 + 10 = 52, and the height runs to the bottom margin: 310 - 14 - 52 = 244.
    EXPECT_EQ(content.detailsEditor.getBounds(), juce::Rectangle<int>(14, 52, 492, 244));
    // The point (4, 4) lies in the margin, where no child covers the background.
    EXPECT_TRUE(pixelIs(snapshot(content), 4, 4, dialogBackground));

    dialog->closeButtonPressed();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(closes, 1);
}

TEST_F(PluginStore, InstallWritesTheVerifiedPackageAndChoosingAgainShowsDetails)
{
    auto dialog = open(client);
    auto& content = contentOf(*dialog);
    click(content.installButton);

    // The path is built from package id and version. The file is named after the id, not after the
    // bucket object, which is called brionel-win-x64.vst3pkg.
    const auto package = installDir / "brionel-concert-grand" / "1.0.0" / "brionel-concert-grand.vst3pkg";
    ASSERT_TRUE(fs::is_regular_file(package));
    // The digest comes from a separate tool, so the dialog's own hash is not checked against
    // itself. sha256sum prints 64 hex digits before the file name.
    const auto digest = commandOutput("sha256sum '" + package.string() + "'").substr(0, 64);
    EXPECT_EQ(content.detailsEditor.getText().toStdString(),
              "Installed: " + package.string() + "\nVerified SHA-256: " + digest);
    EXPECT_EQ(commandOutput("cat '" + package.string() + "'"), "VELMORA_FIRST_PARTY_PACKAGE::Brionel Concert Grand::v1.0.0");
    // Installing must neither move the selection nor rebuild the list with extra rows.
    EXPECT_EQ(content.catalogueBox.getSelectedId(), 1);
    EXPECT_EQ(content.catalogueBox.getNumItems(), 3);

    content.catalogueBox.setSelectedId(3); // notifies asynchronously, as a user's choice does
    ASSERT_TRUE(finishPostedMessages());
    EXPECT_EQ(content.detailsEditor.getText(),
              "Orvalis Pro Studio (Quillfen)\nFormat: VST3 | Category: Orchestral\nLicense: Paid\n\n"
              "Solo and symphonic brass suite with multi-dynamic legato.");
    EXPECT_TRUE(reports.empty());
}

TEST_F(PluginStore, TheInstalledPathIsShownInUtf8)
{
    // Holds a two-byte and a three-byte UTF-8 sequence, so reading the path byte by byte as
    // characters would show.
    installDir = settings / "Pl\xc3\xbcgins \xe9\x9f\xb3";
    auto dialog = open(client);
    auto& content = contentOf(*dialog);
    click(content.installButton);
    const auto package = installDir / "brionel-concert-grand" / "1.0.0" / "brionel-concert-grand.vst3pkg";
    ASSERT_TRUE(fs::is_regular_file(package));
    // The expected text must be decoded with fromUTF8 too, as a plain char pointer is not read as
    // UTF-8 by juce::String. The digest line that follows is left out of the comparison.
    EXPECT_TRUE(content.detailsEditor.getText().startsWith(
        juce::String::fromUTF8(("Installed: " + package.string() + "\n").c_str())));
}

TEST_F(PluginStore, InstallFailuresShowTheirReason)
{
    struct Case
    {
        const char* what;
        // Runs after seeding and before the dialog is built. It finds its files through the
        // fixture's settings and installDir, which the loop points at the fresh folder first.
        std::function<void(PluginStore&)> arrange;
        // A prefix, so the last case can stop at the colon and leave the rest of the message open.
        std::string details;
    };
    // The streams are temporaries that close at the end of their statement, so the bytes are on
    // disk before the install reads them. One appended character is enough to change the package's
    // hash.
    const std::vector<Case> cases = {
        { "a tampered package object",
          [](PluginStore& t) {
              std::ofstream(t.settings / "cloud_bucket/velmora/plugins/brionel/1.0.0/brionel-win-x64.vst3pkg",
                            std::ios::app)
                  << '!';
          },
          "Install failed: Package SHA-256 verification failed for brionel-concert-grand" },
        { "a missing package object",
          [](PluginStore& t) { fs::remove(t.settings / "cloud_bucket/velmora/plugins/brionel/1.0.0/brionel-win-x64.vst3pkg"); },
          "Install failed: Cloud object not found: plugins/brionel/1.0.0/brionel-win-x64.vst3pkg" },
        { "a plain file where the install folder should be",
          [](PluginStore& t) { std::ofstream(t.installDir) << "in the way"; },
          "Install failed: Failed to write installed plugin package to disk: " },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        vl::test::TempFolder fresh;
        installDir = fresh / "installed_store_plugins";
        vl::ai::LocalBucketStorageBackend freshBucket(fresh / "cloud_bucket", "velmora");
        // Each case gets its own settings folder, seeded afresh.
        settings = fresh.path();
        vl::ai::PluginStoreClient freshClient;
        vl::ai::PluginStoreClient::seedFirstPartyCatalog(freshClient, freshBucket);
        c.arrange(*this);

        // Built directly, because open() would use the fixture's own bucket.
        PluginStoreDialog dialog(freshClient, freshBucket, installDir, nullptr);
        auto& content = contentOf(dialog);
        click(content.installButton);
        EXPECT_TRUE(content.detailsEditor.getText().startsWith(juce::String(c.details)))
            << content.detailsEditor.getText();
        // A failed install must not leave a package folder behind.
        EXPECT_FALSE(fs::exists(installDir / "brionel-concert-grand"));
        EXPECT_EQ(content.catalogueBox.getNumItems(), 3);
    }
}

TEST_F(PluginStore, AnEmptyCatalogueShowsNothingAndInstallDoesNothing)
{
    // The bucket is still the seeded one, so the catalogue alone is empty here.
    const vl::ai::PluginStoreClient empty;
    auto dialog = open(empty);
    auto& content = contentOf(*dialog);
    EXPECT_EQ(content.catalogueBox.getNumItems(), 0);
    EXPECT_EQ(content.catalogueBox.getSelectedId(), 0);
    EXPECT_EQ(content.detailsEditor.getText(), "");
    click(content.installButton);
    // Calls both actions directly as well, so they must cope with having no selection whatever the
    // button does.
    content.installSelected();
    content.showSelectedItem();
    EXPECT_EQ(content.detailsEditor.getText(), "");
    EXPECT_FALSE(fs::exists(installDir));
    EXPECT_TRUE(reports.empty());
}

TEST_F(PluginStore, EscapeHidesTheDialogAndClosesItOnce)
{
    auto dialog = open(client);
    ASSERT_TRUE(pumpUntil([&] { return dialog->isShowing(); }));
    // Puts the focus in a child that handles keys itself, so Escape has to get past the text
    // editor to close the dialog.
    contentOf(*dialog).detailsEditor.grabKeyboardFocus();

    const auto shot = screenshotFolder() / "plugin-store.png";
    const auto run = pressUntil("Velmora First-Party Plugin Store", *dialog, shot, "Escape", [&] { return closes > 0; });
    expectClosedOnceByEscape(run, closes, *dialog, shot, 520, 310);
}
