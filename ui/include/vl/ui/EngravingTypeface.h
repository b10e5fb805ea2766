#pragma once
// The engraving font (Bravura) as JUCE draws it. JUCE sizes a font by ascent + descent, the layout
// by the em; JUCE 7 exposes neither the em nor the font's vertical metrics, so the factor between
// them is read from the font file once, when it is loaded, and travels with the typeface.

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <filesystem>
#include <optional>

namespace vl::ui {

// A typeface that draws exactly as the one it wraps and knows its height-per-em factor.
class EngravingTypeface : public juce::Typeface
{
public:
    EngravingTypeface(juce::Typeface::Ptr face, float heightPerEm);

    // (ascender - descender) / unitsPerEm: a JUCE font height of em * this has an em of em.
    float getHeightPerEm() const noexcept { return heightPerEm; }

    float getAscent() const override;
    float getDescent() const override;
    float getHeightToPointsFactor() const override;
    float getStringWidth(const juce::String& text) override;
    void getGlyphPositions(const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets) override;
    bool getOutlineForGlyph(int glyphNumber, juce::Path& path) override;
    juce::EdgeTable* getEdgeTableForGlyph(int glyphNumber, const juce::AffineTransform& transform,
                                          float fontHeight) override;
    bool isHinted() const override;

private:
    juce::Typeface::Ptr face;
    float heightPerEm;
};

// The height-per-em factor of the font in memory, or none when FreeType cannot open the bytes as a
// font, the font has no Unicode map or no glyph for the black notehead (U+E0A4), or its metrics are
// empty. JUCE itself must never see such bytes: it crashes on a face it could not open.
std::optional<float> readEngravingHeightPerEm(const void* data, std::size_t size);

// The JUCE font height whose em is emPixels for this typeface; a typeface of unknown metrics is
// taken to have an em as tall as its height.
float fontHeightForEm(const juce::Typeface* typeface, double emPixels);

// The engraving typeface from a font file; null for a missing, unreadable, empty or unusable file
// (the canvas then draws ellipses for noteheads). Never shows a message.
juce::Typeface::Ptr loadTypefaceFromFile(const std::filesystem::path& path);

} // namespace vl::ui
