/*
 * Locates the program's data and font directories and supplies start-up values. loadEngravingFont
 * asks findFontsDirectory for one directory and reads both the typeface and its metadata from
 * there, so the pair belongs together. Nothing is cached, so each call looks at the file system
 * again.
 */
#include "vl/ui/StartupResources.h"

#include "vl/ui/EngravingTypeface.h"

#include <juce_core/juce_core.h>

#include <cstdio>
#include <system_error>

namespace vl::ui
{

namespace
{
// JUCE's paths are UTF-8 text; on Linux a path is bytes, so the UTF-8 bytes are the path.
std::filesystem::path toPath (const juce::File& file)
{
    return std::filesystem::path (file.getFullPathName().toStdString());
}

bool existsQuietly (const std::filesystem::path& path)
{
    // The error_code overload does not throw on a file system error; a path that cannot be checked
    // counts as absent.
    std::error_code ec;
    return std::filesystem::exists (path, ec);
}
} // namespace

std::filesystem::path appDataDirectory()
{
    return toPath (juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory))
           / "Quillfen" / "Velmora";
}

std::filesystem::path findFontsDirectory()
{
    const auto executable = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    const auto candidate = toPath (executable.getParentDirectory()) / "assets" / "fonts";
    // The font file decides, not the directory: an assets/fonts without Bravura.otf is passed
    // over.
    if (existsQuietly (candidate / "Bravura.otf"))
        return candidate;

    std::error_code ec;
    // This fallback is returned unchecked. If the working directory cannot be read, cwd is empty
    // and the result is the relative path assets/fonts.
    auto cwd = std::filesystem::current_path (ec);
    return cwd / "assets" / "fonts";
}

vl::engraving::SmuflFontMetadata loadEngravingFont (juce::Typeface::Ptr& typeface)
{
    const auto dir = findFontsDirectory();
    typeface = loadTypefaceFromFile (dir / "Bravura.otf");

    // A corrupt metadata file must not stop the program from starting: fall back and say why.
    auto loaded = vl::engraving::loadFontMetadataOrBuiltin (dir / "Bravura.json");
    if (! loaded.error.empty())
        std::fprintf (stderr, "Velmora: %s\n", loaded.error.c_str());
    // A member of a local is not moved implicitly, so without std::move the metadata would be
    // copied.
    return std::move (loaded.metadata);
}

vl::ai::CloudSyncConfig defaultBucketConfig()
{
    vl::ai::CloudSyncConfig config;
    config.id = "b0000000-0000-0000-0000-000000000001";
    config.bucketCode = "velmora-default";
    config.provider = "LocalBucket";
    config.bucket = "velmora-assets";
    config.region = "us-east-1";
    config.endpoint.clear();
    config.appCode = "velmora";
    config.firstFlag = true;
    config.secondFlag = true;
    return config;
}

} // namespace vl::ui
