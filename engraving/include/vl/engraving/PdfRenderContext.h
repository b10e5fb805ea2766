#pragma once
// A render context that writes a self-contained PDF 1.4 file of any number of pages.

#include "vl/engraving/GlyphOutlines.h"
#include "vl/engraving/IRenderContext.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vl::engraving
{

/** One finished page: its size in points and its content stream. */
struct PdfPageEntry
{
    double width = 0.0;
    double height = 0.0;
    std::string content;
};

/** Shapes become path operators and text Helvetica. Music glyphs are drawn from the music font's
    outlines, each written once per file as a glyph of an embedded Type 3 font; without a usable font
    file (or for a code point the font lacks) noteheads and dots become Bezier ellipses and every other
    glyph a Helvetica stand-in. Colours are drawn opaque. */
class PdfRenderContext final : public IRenderContext
{
public:
    /** scale: points per staff space; music glyphs as stand-ins. */
    explicit PdfRenderContext (double scale);
    /** Music glyphs from the outlines of musicFont (Bravura.otf); stand-ins when it cannot be read. */
    PdfRenderContext (double scale, const std::filesystem::path& musicFont);
    ~PdfRenderContext() override;

    /** The music font could be read. */
    bool hasMusicFont() const { return outlines.hasFont(); }

    /** Size in staff spaces; an open page is ended first. */
    void beginPage (double width, double height);
    void endPage();

    void drawGlyph (std::uint32_t codePoint, const Point& position, double size, PackedColour colour) override;
    void drawLine (const Point& from, const Point& to, double width, PackedColour colour) override;
    void drawRect (const Rect& rect, double strokeWidth, PackedColour colour, bool filled) override;
    void fillPolygon (const std::vector<Point>& points, PackedColour colour) override;
    void strokeBezier (const Point& p0, const Point& c1, const Point& c2, const Point& p3, double width,
                       PackedColour colour) override;
    void drawText (std::string_view text, const Point& position, double size, PackedColour colour) override;
    void pushClip (const Rect& rect) override;
    void popClip() override;

    /** The whole file; ends an open page, and with no page at all holds one empty page. Repeatable. */
    std::string finish();

    /** Throws std::runtime_error when the file cannot be created or written; the old file then stays. */
    void saveToFile (const std::filesystem::path& file);

    /** UTF-8 text to the body of a PDF literal string of WinAnsi bytes (see toWinAnsi). */
    static std::string escapePdfString (std::string_view text);

private:
    void setFillColour (PackedColour colour);
    void setStrokeColour (PackedColour colour);
    double toX (double x) const { return scale * x; }
    double toY (double y) const { return pageHeight - scale * y; }
    void number (double value);
    /** The values, one space apart, then op. */
    void numbers (std::initializer_list<double> values, const char* op);
    void writePoint (double x, double y, const char* op);
    void writeEllipse (double cx, double cy, double rx, double ry);
    void writeTextObject (std::string_view text, double fontSize, double x, double y);
    bool drawOutlineGlyph (std::uint32_t codePoint, double x, double y, double size, PackedColour colour);
    void drawStandIn (std::uint32_t codePoint, double x, double y, double k, PackedColour colour);
    std::vector<std::string> musicFontObjects (std::size_t firstObject) const;

    double scale;
    double pageWidth = 595.0;
    double pageHeight = 842.0;
    bool pageOpen = false;
    std::size_t clipDepth = 0; // clips pushed on the open page
    std::string content;       // of the open page; numbers in fixed notation with 3 decimals
    std::vector<PdfPageEntry> pages;
    GlyphOutlines outlines;
    std::map<std::uint32_t, std::uint8_t> glyphCodes; // code point to its byte in the Type 3 font
    std::vector<std::uint32_t> codeGlyphs;             // byte to code point
};

} // namespace vl::engraving
