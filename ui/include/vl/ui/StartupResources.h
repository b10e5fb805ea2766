#pragma once
// What the program finds when it starts: its settings folder, the engraving font and the default
// configuration of its score store.

#include "vl/engraving/SmuflFontMetadata.h"
#include "vl/store/ScoreStoreClient.h"

#include <juce_graphics/juce_graphics.h>

#include <filesystem>

namespace vl::ui
{

/** The user application-data folder / "Quillfen" / "Velmora"; not created here. */
std::filesystem::path appDataDirectory();

/** The executable's assets/fonts when it holds Bravura.otf, else the working folder's assets/fonts. */
std::filesystem::path findFontsDirectory();

/** Bravura's metrics (the built-in ones when Bravura.json is missing or unusable; the reason then
    goes to stderr as one line) and its outlines into typeface (null when the font is unusable). */
vl::engraving::SmuflFontMetadata loadEngravingFont (juce::Typeface::Ptr& typeface);

/** The score store's configuration for the local bucket. */
vl::ai::CloudSyncConfig defaultBucketConfig();

} // namespace vl::ui
