#pragma once
// The screen drawing target of one laid-out page: staff spaces mapped to pixels on a JUCE graphics
// context. One context lives for the drawing of one page in one paint.

#include <vl/engraving/IRenderContext.h>

#include <juce_graphics/juce_graphics.h>

#include <utility>
#include <vector>

namespace vl::ui {

// 0xAABBGGRR as a JUCE colour.
juce::Colour toJuceColour(vl::engraving::PackedColour colour) noexcept;

class JuceRenderContext : public vl::engraving::IRenderContext
{
public:
    // offset: the page's top-left on screen; scale: pixels per staff space; zoom: an extra factor.
    JuceRenderContext(juce::Graphics& g, juce::Typeface::Ptr typeface, juce::Point<float> offset, double scale,
                      double zoom);
    ~JuceRenderContext() override;

    void drawGlyph(std::uint32_t codePoint, const vl::engraving::Point& position, double size,
                   vl::engraving::PackedColour colour) override;
    void drawLine(const vl::engraving::Point& from, const vl::engraving::Point& to, double width,
                  vl::engraving::PackedColour colour) override;
    void drawRect(const vl::engraving::Rect& rect, double strokeWidth, vl::engraving::PackedColour colour,
                  bool filled) override;
    void fillPolygon(const std::vector<vl::engraving::Point>& points, vl::engraving::PackedColour colour) override;
    void strokeBezier(const vl::engraving::Point& p0, const vl::engraving::Point& c1, const vl::engraving::Point& c2,
                      const vl::engraving::Point& p3, double width, vl::engraving::PackedColour colour) override;
    void drawText(std::string_view text, const vl::engraving::Point& position, double size,
                  vl::engraving::PackedColour colour) override;
    void pushClip(const vl::engraving::Rect& rect) override;
    void popClip() override;

private:
    juce::Point<float> toScreen(const vl::engraving::Point& p) const noexcept;
    float toPixels(double length) const noexcept;
    // Building a font per glyph costs more than drawing it; a page uses only a few heights.
    const juce::Font& cachedFont(std::vector<std::pair<float, juce::Font>>& cache, float height, bool engraving);

    juce::Graphics& g;
    juce::Typeface::Ptr typeface;
    juce::Point<float> offset;
    double scale;
    double zoom;
    std::vector<std::pair<float, juce::Font>> glyphFonts;
    std::vector<std::pair<float, juce::Font>> textFonts;
    int openClips = 0; // a stray popClip must not restore the caller's state
};

} // namespace vl::ui
