#pragma once
// A render context that writes one page as an SVG document, music glyphs in the Bravura font.

#include "vl/engraving/IRenderContext.h"

#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>

namespace vl::engraving
{

/** Glyphs become text elements addressed by their SMuFL code points; texts use a sans-serif font.
    Alpha becomes fill-opacity or stroke-opacity. */
class SvgRenderContext final : public IRenderContext
{
public:
    /** scale: SVG user units per staff space. */
    explicit SvgRenderContext (double scale);
    ~SvgRenderContext() override;

    /** Starts a new document of that size in staff spaces, dropping anything written before. */
    void beginPage (double width, double height);

    void drawGlyph (std::uint32_t codePoint, const Point& position, double size, PackedColour colour) override;
    void drawLine (const Point& from, const Point& to, double width, PackedColour colour) override;
    void drawRect (const Rect& rect, double strokeWidth, PackedColour colour, bool filled) override;
    void fillPolygon (const std::vector<Point>& points, PackedColour colour) override;
    void strokeBezier (const Point& p0, const Point& c1, const Point& c2, const Point& p3, double width,
                       PackedColour colour) override;
    void drawText (std::string_view text, const Point& position, double size, PackedColour colour) override;
    void pushClip (const Rect& rect) override;
    void popClip() override;

    /** Closes the open groups and the document, once; later calls return the same text. */
    const std::string& finish();

    /** Always writes a complete document, finished or not. Throws std::runtime_error when the file cannot
        be created or written; the old file then stays. */
    void saveToFile (const std::filesystem::path& file) const;

    /** "#rrggbb". */
    static std::string svgColour (PackedColour colour);
    /** ` name="0.784"` for a translucent colour, empty for an opaque one. */
    static std::string svgOpacityAttribute (PackedColour colour, std::string_view attributeName);
    /** Empty for a code point the engraver does not draw. */
    static std::string_view smuflGlyphName (std::uint32_t codePoint);
    /** Text content safe for XML 1.0: markup characters escaped, invalid UTF-8 and characters XML does not
        allow replaced by U+FFFD. */
    static std::string escapeSvgText (std::string_view text);

private:
    std::string rootStart (double width, double height) const;
    std::string closedDocument() const;
    void writeAttribute (const char* name, double value);
    void writeAttribute (const char* name, std::string_view value);

    double scale;
    int groupDepth = 0;
    int nextClipId = 1;
    bool finished = false;
    bool pageBegun = false;
    std::ostringstream body;
    std::string finishedText;
};

} // namespace vl::engraving
