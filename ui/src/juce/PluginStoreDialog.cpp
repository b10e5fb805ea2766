/*
 * Lists the published plugins with their prices, shows the details of the selected one and
 * installs it into a given folder. PluginStoreContent reads the catalogue once, in its
 * constructor, and maps combo box ids to positions in that list. Selecting an entry rewrites the
 * text area, and installing replaces the same text with the outcome. PluginStoreDialog is the
 * window around it: it owns the content and reports closing, by button or Escape, through one
 * callback.
 */
#include "vl/ui/PluginStoreDialog.h"

#include <cstdlib>
#include <string>

namespace vl::ui
{

namespace
{

const juce::Colour dialogBackground (28, 33, 43);
// Every built-in release is published for this platform only, whatever the host runs on.
constexpr const char* storePlatform = "win-x64";

juce::String fromUtf8 (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
}

std::string utf8Path (const std::filesystem::path& path)
{
    // u8string() gives UTF-8 on every platform, but since C++20 its characters are char8_t;
    // copying them one by one gives a plain std::string in either case.
    const auto text = path.u8string();
    return { text.begin(), text.end() };
}

} // namespace

std::string formatStorePrice (std::int32_t priceCents)
{
    if (priceCents == 0)
        return "Free";
    // Integer arithmetic: no locale can change the separator or the digits.
    const auto cents = static_cast<std::int64_t> (priceCents);
    // Widened to 64 bits first, because the magnitude of the smallest 32-bit value doesn't fit in
    // 32 bits.
    const auto magnitude = std::llabs (cents);
    const auto fraction = std::to_string (magnitude % 100);
    // The sign goes before the dollar and the cents are padded to two digits: 1205 gives "$12.05"
    // and -5 gives "-$0.05".
    return std::string (cents < 0 ? "-$" : "$") + std::to_string (magnitude / 100) + "."
           + (fraction.size() < 2 ? "0" : "") + fraction;
}

PluginStoreContent::PluginStoreContent (const vl::ai::PluginStoreClient& storeClient,
                                        const vl::ai::IStorageBucketBackend& bucket, std::filesystem::path folder)
    : client (storeClient), backend (bucket), installDir (std::move (folder))
{
    items = client.listPublished ({});
    // The id is the index plus 1, since 0 means no selection; selectedItem() reverses this, so the
    // order of items must stay as it is here.
    for (std::size_t i = 0; i < items.size(); ++i)
        catalogueBox.addItem (fromUtf8 (items[i].name + " [" + formatStorePrice (items[i].priceCents) + "]"),
                              static_cast<int> (i) + 1);
    detailsEditor.setMultiLine (true, true);
    detailsEditor.setReadOnly (true);
    detailsEditor.setEscapeAndReturnKeysConsumed (false);

    addAndMakeVisible (catalogueBox);
    addAndMakeVisible (installButton);
    addAndMakeVisible (detailsEditor);

    catalogueBox.onChange = [this] { showSelectedItem(); };
    installButton.onClick = [this] { installSelected(); };
    if (! items.empty())
    {
        // The selection is made without a notification, so onChange doesn't run and the details
        // are filled in by the explicit call below.
        catalogueBox.setSelectedId (1, juce::dontSendNotification);
        showSelectedItem();
    }

    setSize (520, 310);
}

const vl::ai::StorePluginRecord* PluginStoreContent::selectedItem() const
{
    const auto id = catalogueBox.getSelectedId();
    // Returns null when nothing is selected, as with an empty catalogue. Otherwise the pointer
    // refers into items and is valid only while that vector is unchanged.
    if (id <= 0 || static_cast<std::size_t> (id) > items.size())
        return nullptr;
    return &items[static_cast<std::size_t> (id - 1)];
}

void PluginStoreContent::showSelectedItem()
{
    const auto* item = selectedItem();
    if (item == nullptr)
        return;
    detailsEditor.setText (fromUtf8 (item->name + " (" + item->publisher + ")\n" + "Format: " + item->format
                                     + " | Category: " + item->category + "\n" + "License: " + item->license
                                     + "\n\n" + item->description),
                           false);
}

void PluginStoreContent::installSelected()
{
    const auto* item = selectedItem();
    if (item == nullptr)
        return;

    runGuarded (messageSink, "Install Failed", [this, item] {
        // Failure arrives in two ways: a result with ok false is shown in the text area with its
        // error, while an exception goes to runGuarded and its "Install Failed" message. The call
        // runs inside the click handler, so the window can't repaint until it returns.
        const auto result = client.installPlugin (*item, storePlatform, installDir, backend);
        const auto text = result.ok ? "Installed: " + utf8Path (result.installedPath) + "\nVerified SHA-256: " + result.sha256
                                    : "Install failed: " + result.error;
        detailsEditor.setText (fromUtf8 (text), false);
    });
}

void PluginStoreContent::paint (juce::Graphics& g)
{
    g.fillAll (dialogBackground);
}

void PluginStoreContent::resized()
{
    auto area = getLocalBounds().reduced (14);
    auto row = area.removeFromTop (28);
    installButton.setBounds (row.removeFromRight (175));
    row.removeFromRight (8);
    catalogueBox.setBounds (row);
    area.removeFromTop (10);
    detailsEditor.setBounds (area);
}

PluginStoreDialog::PluginStoreDialog (const vl::ai::PluginStoreClient& client,
                                      const vl::ai::IStorageBucketBackend& backend, std::filesystem::path installDir,
                                      std::function<void()> closeCallback)
    : juce::DialogWindow ("Velmora First-Party Plugin Store", dialogBackground, true, true, 1.0f),
      onClose (std::move (closeCallback))
{
    setUsingNativeTitleBar (true);
    // The window takes ownership of the content. The last argument makes it follow the content's
    // size, which is why the content sets its own size in its constructor and the centring below
    // can use getWidth() and getHeight().
    setContentOwned (new PluginStoreContent (client, backend, std::move (installDir)), true);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
}

void PluginStoreDialog::closeButtonPressed()
{
    // Hidden before the callback, so the window disappears even when no callback is set.
    setVisible (false);
    // The owner may delete this window in the callback: nothing of it is touched afterwards.
    if (onClose)
        onClose();
}

bool PluginStoreDialog::escapeKeyPressed()
{
    closeButtonPressed();
    // Safe after the window has been deleted in the callback, because no member is read; true
    // tells JUCE that the key was handled.
    return true;
}

} // namespace vl::ui
