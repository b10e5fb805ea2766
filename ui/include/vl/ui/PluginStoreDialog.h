#pragma once
// The non-modal "Velmora First-Party Plugin Store" window: lists the published packages, shows
// the chosen one's details and installs it after its digest has been verified. Message thread
// only; an install blocks it.

#include "vl/store/PluginStoreClient.h"
#include "vl/store/StorageBucketBackend.h"
#include "vl/ui/ActionGuard.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vl::ui
{

/** "Free" for 0, else "$" and the amount with two decimals, whatever the locale. */
std::string formatStorePrice (std::int32_t priceCents);

class PluginStoreContent : public juce::Component
{
public:
    PluginStoreContent (const vl::ai::PluginStoreClient& client, const vl::ai::IStorageBucketBackend& backend,
                        std::filesystem::path installDir);

    void showSelectedItem();
    void installSelected();

    void paint (juce::Graphics&) override;
    void resized() override;

    const vl::ai::PluginStoreClient& client;
    const vl::ai::IStorageBucketBackend& backend;
    std::filesystem::path installDir;
    std::vector<vl::ai::StorePluginRecord> items;
    juce::ComboBox catalogueBox;
    juce::TextButton installButton { "Install (SHA-256 Verified)" };
    juce::TextEditor detailsEditor;

    /** Where an exception thrown by an install is reported (a warning box when unset). */
    MessageSink messageSink;

private:
    const vl::ai::StorePluginRecord* selectedItem() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginStoreContent)
};

class PluginStoreDialog : public juce::DialogWindow
{
public:
    PluginStoreDialog (const vl::ai::PluginStoreClient& client, const vl::ai::IStorageBucketBackend& backend,
                       std::filesystem::path installDir, std::function<void()> onClose);

    /** Hides the window, then calls onClose; the owner deletes the window there. */
    void closeButtonPressed() override;
    /** With a native title bar JUCE would only hide the window: Escape closes it like the close box. */
    bool escapeKeyPressed() override;

    std::function<void()> onClose;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginStoreDialog)
};

} // namespace vl::ui
