/*
 * Draws engraved music onto a JUCE graphics context, turning layout coordinates in staff spaces
 * into pixels. Positions are scaled and shifted by the page offset, while lengths are only scaled.
 * Each drawing call sets its own colour, and fonts are cached by height for the life of the
 * context. Clips are counted as they open, so the graphics state can be restored even if the
 * caller leaves some open.
 */
#include <vl/ui/JuceRenderContext.h>

#include <vl/ui/EngravingTypeface.h>
#include <vl/ui/UiFonts.h>

#include <cmath>

namespace vl::ui {

using vl::engraving::PackedColour;
using vl::engraving::Point;
using vl::engraving::Rect;

juce::Colour toJuceColour(PackedColour colour) noexcept
{
    return juce::Colour(vl::engraving::colourRed(colour), vl::engraving::colourGreen(colour),
                        vl::engraving::colourBlue(colour), vl::engraving::colourAlpha(colour));
}

// The graphics object is held by reference and used again in the destructor, so it must outlive
// this context. The typeface may be null, which selects a simple replacement shape for glyphs.
JuceRenderContext::JuceRenderContext(juce::Graphics& graphics, juce::Typeface::Ptr face, juce::Point<float> pageOffset,
                                     double pixelsPerSpace, double extraZoom)
    : g(graphics), typeface(std::move(face)), offset(pageOffset), scale(pixelsPerSpace), zoom(extraZoom)
{
}

// Closes clips still open, so the caller gets its graphics object back with the saved states
// balanced.
JuceRenderContext::~JuceRenderContext()
{
    while (openClips > 0)
        popClip();
}

// With 10 pixels per space, a zoom of 1.5 and an offset of 20, x = 3 lands at 3 * 10 * 1.5 + 20 =
// 65. The offset is already in pixels and is not zoomed.
juce::Point<float> JuceRenderContext::toScreen(const Point& p) const noexcept
{
    return { (float) (p.x * scale * zoom) + offset.x, (float) (p.y * scale * zoom) + offset.y };
}

float JuceRenderContext::toPixels(double length) const noexcept
{
    return (float) (length * scale * zoom);
}

// Searches linearly for an exactly equal height. The key holds nothing else, so music and text
// fonts need separate caches. The returned reference is for immediate use: a later insertion into
// the same cache may move the entries.
const juce::Font& JuceRenderContext::cachedFont(std::vector<std::pair<float, juce::Font>>& cache, float height,
                                                bool engraving)
{
    for (const auto& entry : cache)
        if (entry.first == height)
            return entry.second;
    cache.emplace_back(height, engraving ? typefaceFont(typeface, height) : uiFont(height));
    return cache.back().second;
}

void JuceRenderContext::drawGlyph(std::uint32_t codePoint, const Point& position, double size, PackedColour colour)
{
    g.setColour(toJuceColour(colour));
    const auto at = toScreen(position);
    // Without a music font every glyph becomes an ellipse based on half a staff space. At 10
    // pixels per space r is 5, giving a shape 11 wide and 8 high that starts 5 pixels above the
    // position.
    if (typeface == nullptr)
    {
        const float r = toPixels(0.5);
        g.fillEllipse(at.x, at.y - r, 2.2f * r, 1.6f * r);
        return;
    }
    // The layout's size is an em in staff spaces; JUCE's height is ascent + descent.
    const float height = fontHeightForEm(typeface.get(), size * scale * zoom);
    g.setFont(cachedFont(glyphFonts, height, true));
    g.drawSingleLineText(juce::String::charToString((juce::juce_wchar) codePoint), juce::roundToInt(at.x),
                         juce::roundToInt(at.y), juce::Justification::left);
}

void JuceRenderContext::drawLine(const Point& from, const Point& to, double width, PackedColour colour)
{
    g.setColour(toJuceColour(colour));
    const auto a = toScreen(from);
    const auto b = toScreen(to);
    // Strokes never get thinner than half a pixel, so thin lines do not fade away at small zoom
    // levels.
    g.drawLine(a.x, a.y, b.x, b.y, std::max(toPixels(width), 0.5f));
}

void JuceRenderContext::drawRect(const Rect& rect, double strokeWidth, PackedColour colour, bool filled)
{
    g.setColour(toJuceColour(colour));
    const auto topLeft = toScreen({ rect.x, rect.y });
    const juce::Rectangle<float> area(topLeft.x, topLeft.y, toPixels(rect.width), toPixels(rect.height));
    if (filled)
        g.fillRect(area);
    else
        g.drawRect(area, std::max(toPixels(strokeWidth), 0.5f));
}

void JuceRenderContext::fillPolygon(const std::vector<Point>& points, PackedColour colour)
{
    // Fewer than three points enclose no area; the test also protects the front() call from an
    // empty list.
    if (points.size() < 3)
        return;
    g.setColour(toJuceColour(colour));
    juce::Path path;
    path.startNewSubPath(toScreen(points.front()));
    for (std::size_t i = 1; i < points.size(); ++i)
        path.lineTo(toScreen(points[i]));
    path.closeSubPath();
    g.fillPath(path);
}

void JuceRenderContext::strokeBezier(const Point& p0, const Point& c1, const Point& c2, const Point& p3, double width,
                                     PackedColour colour)
{
    g.setColour(toJuceColour(colour));
    juce::Path path;
    path.startNewSubPath(toScreen(p0));
    path.cubicTo(toScreen(c1), toScreen(c2), toScreen(p3));
    g.strokePath(path, juce::PathStrokeType(std::max(toPixels(width), 0.6f), juce::PathStrokeType::curved,
                                            juce::PathStrokeType::rounded));
}

void JuceRenderContext::drawText(std::string_view text, const Point& position, double size, PackedColour colour)
{
    g.setColour(toJuceColour(colour));
    // Text uses the scaled size directly as the JUCE font height, without the em conversion that
    // glyphs need.
    g.setFont(cachedFont(textFonts, toPixels(size), false));
    const auto at = toScreen(position);
    g.drawSingleLineText(juce::String::fromUTF8(text.data(), (int) text.size()), juce::roundToInt(at.x),
                         juce::roundToInt(at.y), juce::Justification::left);
}

void JuceRenderContext::pushClip(const Rect& rect)
{
    // The state is saved before the region is reduced, so popClip() brings back the former region,
    // along with the colour and font of that moment.
    g.saveState();
    ++openClips;
    const auto topLeft = toScreen({ rect.x, rect.y });
    g.reduceClipRegion((int) std::floor(topLeft.x), (int) std::floor(topLeft.y),
                       (int) std::ceil(toPixels(rect.width)), (int) std::ceil(toPixels(rect.height)));
}

void JuceRenderContext::popClip()
{
    // An unmatched call is ignored; otherwise it would restore a state that was saved outside this
    // context.
    if (openClips == 0)
        return;
    --openClips;
    g.restoreState();
}

} // namespace vl::ui
