#include "vl/engraving/PdfRenderContext.h"

#include "vl/engraving/FixedPoint.h"
#include "vl/engraving/TextMetrics.h"

#include "vl/io/AtomicFile.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace vl::engraving
{

namespace
{
constexpr double kappa = 0.55228475; // control-point distance of a quarter circle of radius 1

constexpr std::uint32_t noteheadWhole = 0xE0A2;
constexpr std::uint32_t noteheadHalf = 0xE0A3;
constexpr std::uint32_t noteheadBlack = 0xE0A4;
constexpr std::uint32_t augmentationDot = 0xE1E7;

// Helvetica stands in for the music font: a letter or short word per symbol.
const char* glyphSubstitute (std::uint32_t codePoint)
{
    static const char* const digits[] = { "0", "1", "2", "3", "4", "5", "6", "7", "8", "9" };
    if (codePoint >= 0xE080 && codePoint <= 0xE089)
        return digits[codePoint - 0xE080];
    if (codePoint >= 0xE4E3 && codePoint <= 0xE4E8)
        return "r";
    if ((codePoint >= 0xE520 && codePoint <= 0xE536) || codePoint == 0xE539) // E539: sfz
        return "dyn";
    switch (codePoint)
    {
        case 0xE000: return "{";
        case 0xE050: return "G";
        case 0xE05C: return "C";
        case 0xE062: return "F:";
        case 0xE260: return "b";
        case 0xE261: return "n";
        case 0xE262: return "#";
        case 0xE263: return "x";
        case 0xE264: return "bb";
        default: return "?";
    }
}

std::string fixed2 (double value)
{
    std::string out;
    appendFixed (out, value, 2);
    return out;
}

/** An outline as path operators, its coordinates multiplied by unit. */
void appendOutlinePath (std::string& out, const GlyphOutline& outline, double unit)
{
    // Move and Line use only the first point of a segment, Cubic all three: two control points and
    // then the end.
    const auto point = [&] (const Point& p) {
        appendFixed (out, p.x * unit, 3);
        out += ' ';
        appendFixed (out, p.y * unit, 3);
    };
    for (const auto& segment : outline.segments)
        switch (segment.op)
        {
            case GlyphOutline::Op::Move: point (segment.p[0]); out += " m\n"; break;
            case GlyphOutline::Op::Line: point (segment.p[0]); out += " l\n"; break;
            case GlyphOutline::Op::Cubic:
                point (segment.p[0]);
                out += ' ';
                point (segment.p[1]);
                out += ' ';
                point (segment.p[2]);
                out += " c\n";
                break;
            case GlyphOutline::Op::Close: out += "h\n"; break;
        }
}

std::string hexByte (std::uint8_t byte)
{
    static const char digits[] = "0123456789ABCDEF";
    return { digits[byte >> 4], digits[byte & 15] };
}

std::string glyphName (std::uint32_t codePoint)
{
    // Large enough for any 32-bit value: three letters, at most eight hex digits and the
    // terminator. 0xE0A4 gives uniE0A4.
    char buffer[16];
    std::snprintf (buffer, sizeof buffer, "uni%04X", static_cast<unsigned> (codePoint));
    return buffer;
}

// Cross-reference entries have a fixed width, so the offset is padded with zeros: 1234 becomes
// 0000001234.
std::string offset10 (std::size_t offset)
{
    char buffer[32];
    std::snprintf (buffer, sizeof buffer, "%010zu", offset);
    return buffer;
}

} // namespace

PdfRenderContext::PdfRenderContext (double scaleToUse) : scale (scaleToUse) {}

PdfRenderContext::PdfRenderContext (double scaleToUse, const std::filesystem::path& musicFont)
    : scale (scaleToUse), outlines (GlyphOutlines::load (musicFont))
{
}

PdfRenderContext::~PdfRenderContext() = default;

// Starts a page, first closing one that is still open so that its content is kept. The scaled
// height is also what the y flip is measured against.
void PdfRenderContext::beginPage (double width, double height)
{
    if (pageOpen)
        endPage();
    pageWidth = scale * width;
    pageHeight = scale * height;
    content.clear();
    clipDepth = 0;
    pageOpen = true;
}

void PdfRenderContext::endPage()
{
    if (! pageOpen)
        return;
    // A content stream must restore every state it saved.
    for (; clipDepth > 0; --clipDepth)
        content += "Q\n";
    pages.push_back ({ pageWidth, pageHeight, std::move (content) });
    // A moved-from string has no specified content, so it is emptied explicitly.
    content.clear();
    pageOpen = false;
}

void PdfRenderContext::number (double value)
{
    appendFixed (content, value, 3);
}

// Writes the operands separated by spaces, then op exactly as given: the caller supplies its
// leading space and any line break.
void PdfRenderContext::numbers (std::initializer_list<double> values, const char* op)
{
    bool first = true;
    for (const double value : values)
    {
        if (! first)
            content += ' ';
        number (value);
        first = false;
    }
    content += op;
}

void PdfRenderContext::setFillColour (PackedColour colour)
{
    // PDF colour components run from 0 to 1, so a byte of 128 becomes about 0.502.
    numbers ({ colourRed (colour) / 255.0, colourGreen (colour) / 255.0, colourBlue (colour) / 255.0 }, " rg\n");
}

void PdfRenderContext::setStrokeColour (PackedColour colour)
{
    numbers ({ colourRed (colour) / 255.0, colourGreen (colour) / 255.0, colourBlue (colour) / 255.0 }, " RG\n");
}

// Adds the line break itself, so op is passed with a leading space only.
void PdfRenderContext::writePoint (double x, double y, const char* op)
{
    numbers ({ x, y }, op);
    content += '\n';
}

// Appends a closed path of four quarter arcs, from the rightmost point round to it again, and
// leaves painting to the caller, who must follow it with a fill or stroke operator.
void PdfRenderContext::writeEllipse (double cx, double cy, double rx, double ry)
{
    const double kx = kappa * rx;
    const double ky = kappa * ry;
    const auto curve = [this] (double x1, double y1, double x2, double y2, double x3, double y3) {
        numbers ({ x1, y1, x2, y2, x3, y3 }, " c\n");
    };
    writePoint (cx + rx, cy, " m");
    curve (cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry);
    curve (cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy);
    curve (cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry);
    curve (cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy);
}

// Takes coordinates already in PDF space. The name F1 must match the font resource that finish
// gives every page.
void PdfRenderContext::writeTextObject (std::string_view text, double fontSize, double x, double y)
{
    content += "BT\n/F1 ";
    numbers ({ fontSize }, " Tf\n1 0 0 1 ");
    numbers ({ x, y }, " Tm\n(");
    content += escapePdfString (text);
    content += ") Tj\nET\n";
}

bool PdfRenderContext::drawOutlineGlyph (std::uint32_t codePoint, double x, double y, double size, PackedColour colour)
{
    const auto* outline = outlines.find (codePoint);
    if (outline == nullptr)
        return false;
    // The em is `size` staff spaces, as in the SVG, with the same origin on the baseline.
    const double em = scale * size;
    // Each glyph gets a byte of the Type 3 font the first time it is drawn; its outline is written once, in finish.
    auto code = glyphCodes.find (codePoint);
    if (code == glyphCodes.end())
    {
        if (codeGlyphs.size() >= 256)
            return false;
        // The code is the glyph's index in codeGlyphs, and musicFontObjects relies on that when it
        // lists names from code 0 upwards. Both containers must therefore grow together.
        code = glyphCodes.emplace (codePoint, static_cast<std::uint8_t> (codeGlyphs.size())).first;
        codeGlyphs.push_back (codePoint);
    }
    setFillColour (colour);
    content += "BT\n/F2 ";
    numbers ({ em }, " Tf\n1 0 0 1 ");
    numbers ({ x, y }, " Tm\n<");
    // Written as a hex string, because the code can be any byte, including a parenthesis or
    // backslash that would need escaping in a literal string.
    content += hexByte (code->second);
    content += "> Tj\nET\n";
    return true;
}

// The dimensions hold for k = 1, which drawGlyph passes for a size of 4, and grow in proportion.
void PdfRenderContext::drawStandIn (std::uint32_t codePoint, double x, double y, double k, PackedColour colour)
{
    if (codePoint == noteheadWhole || codePoint == noteheadHalf || codePoint == noteheadBlack)
    {
        const double rx = scale * (codePoint == noteheadWhole ? 0.8 : 0.6) * k;
        const double ry = scale * 0.45 * k;
        setFillColour (colour);
        setStrokeColour (colour);
        numbers ({ scale * 0.14 * k }, " w\n");
        // The glyph origin is the notehead's left edge, so the centre lies one radius to the
        // right. The dot below is centred on its origin instead.
        writeEllipse (x + rx, y, rx, ry);
        content += codePoint == noteheadBlack ? "f\n" : "S\n";
        return;
    }
    if (codePoint == augmentationDot)
    {
        const double r = scale * 0.18 * k;
        setFillColour (colour);
        writeEllipse (x, y, r, r);
        content += "f\n";
        return;
    }
    setFillColour (colour);
    // The letter's baseline is set half a unit (times k) below the glyph position; y grows upwards
    // here, hence the subtraction.
    writeTextObject (glyphSubstitute (codePoint), scale * 1.8 * k, x, y - scale * 0.5 * k);
}

void PdfRenderContext::drawGlyph (std::uint32_t codePoint, const Point& position, double size, PackedColour colour)
{
    if (! pageOpen)
        return;
    const double x = toX (position.x);
    const double y = toY (position.y);
    if (! drawOutlineGlyph (codePoint, x, y, size, colour))
        drawStandIn (codePoint, x, y, size / 4.0, colour);
}

void PdfRenderContext::drawLine (const Point& from, const Point& to, double width, PackedColour colour)
{
    if (! pageOpen)
        return;
    setStrokeColour (colour);
    numbers ({ width * scale }, " w\n");
    writePoint (toX (from.x), toY (from.y), " m");
    writePoint (toX (to.x), toY (to.y), " l");
    content += "S\n";
}

void PdfRenderContext::drawRect (const Rect& rect, double strokeWidth, PackedColour colour, bool filled)
{
    if (! pageOpen)
        return;
    if (filled)
        setFillColour (colour);
    else
    {
        setStrokeColour (colour);
        numbers ({ strokeWidth * scale }, " w\n");
    }
    // PDF places a rectangle by its lower left corner, while rect.y is the upper edge, so the
    // height is subtracted as well. With a page height of 200 and a scale of 2, y = 10 and height
    // 5 give 200 - 20 - 10 = 170, and the rectangle reaches up to 180. The stroke width plays no
    // part in a filled one.
    numbers ({ toX (rect.x), pageHeight - scale * rect.y - scale * rect.height, scale * rect.width, scale * rect.height },
             filled ? " re f\n" : " re S\n");
}

void PdfRenderContext::fillPolygon (const std::vector<Point>& points, PackedColour colour)
{
    // Fewer than three points enclose no area, so nothing is written.
    if (! pageOpen || points.size() < 3)
        return;
    setFillColour (colour);
    writePoint (toX (points.front().x), toY (points.front().y), " m");
    for (std::size_t i = 1; i < points.size(); ++i)
        writePoint (toX (points[i].x), toY (points[i].y), " l");
    content += "h f\n";
}

void PdfRenderContext::strokeBezier (const Point& p0, const Point& c1, const Point& c2, const Point& p3, double width,
                                     PackedColour colour)
{
    if (! pageOpen)
        return;
    setStrokeColour (colour);
    numbers ({ width * scale }, " w\n");
    writePoint (toX (p0.x), toY (p0.y), " m");
    // The curve starts at the current point set by the move above, so only the two control points
    // and the end are written.
    numbers ({ toX (c1.x), toY (c1.y), toX (c2.x), toY (c2.y), toX (p3.x), toY (p3.y) }, " c\n");
    content += "S\n";
}

void PdfRenderContext::drawText (std::string_view text, const Point& position, double size, PackedColour colour)
{
    if (! pageOpen)
        return;
    setFillColour (colour);
    writeTextObject (text, size * scale, toX (position.x), toY (position.y));
}

void PdfRenderContext::pushClip (const Rect& rect)
{
    if (! pageOpen)
        return;
    // The state must be saved before the clip is set, since a clip can only be narrowed and
    // restoring is the only way back. Nested clips therefore intersect. Colours and line widths
    // are restored along with it, which is harmless because each drawing method sets its own.
    content += "q\n";
    numbers ({ toX (rect.x), pageHeight - scale * (rect.y + rect.height), scale * rect.width, scale * rect.height }, " re W n\n");
    ++clipDepth;
}

void PdfRenderContext::popClip()
{
    // Only what was pushed is restored: a stray Q would pop a state the page never saved.
    if (! pageOpen || clipDepth == 0)
        return;
    content += "Q\n";
    --clipDepth;
}

// Needs at least one entry in codeGlyphs: the last character code is the count minus 1. The
// returned order fixes the numbers: with firstObject 6 the font is 6, the procedure dictionary 7
// and the glyph streams 8 onwards.
std::vector<std::string> PdfRenderContext::musicFontObjects (std::size_t firstObject) const
{
    // The font, its glyph procedure dictionary, then one stream per glyph, each outline written once.
    std::vector<std::string> objects;
    // The leading 0 gives the names that follow consecutive codes from 0, matching the codes
    // handed out in drawOutlineGlyph.
    std::string differences = "[0";
    std::string widths = "[";
    std::string procs = "<<";
    // Starting from 0, the box always includes the origin.
    double xMin = 0.0, yMin = 0.0, xMax = 0.0, yMax = 0.0;
    std::vector<std::string> streams;
    for (std::size_t i = 0; i < codeGlyphs.size(); ++i)
    {
        const auto codePoint = codeGlyphs[i];
        // Dereferenced without a check because a code point enters codeGlyphs only after its
        // outline was found.
        const auto& outline = *outlines.find (codePoint);
        const auto name = glyphName (codePoint);
        differences += " /" + name;
        if (i > 0)
            widths += ' ';
        appendFixed (widths, outline.advance * 1000.0, 3);
        procs += " /" + name + ' ' + std::to_string (firstObject + 2 + i) + " 0 R";
        xMin = std::min (xMin, outline.xMin);
        yMin = std::min (yMin, outline.yMin);
        xMax = std::max (xMax, outline.xMax);
        yMax = std::max (yMax, outline.yMax);

        std::string glyph;
        // Outlines are in fractions of the em. The factor of 1000 undoes the font matrix of 0.001:
        // an advance of 0.5 is written as 500.
        for (const double v : { outline.advance, 0.0, outline.xMin, outline.yMin, outline.xMax, outline.yMax })
        {
            appendFixed (glyph, v * 1000.0, 3);
            glyph += ' ';
        }
        // With d1 the procedure describes shape only, so the glyph is painted in the fill colour
        // set before the text object.
        glyph += "d1\n";
        if (! outline.segments.empty()) // an empty path must not be filled
        {
            appendOutlinePath (glyph, outline, 1000.0);
            glyph += "f\n";
        }
        streams.push_back ("<< /Length " + std::to_string (glyph.size()) + " >>\nstream\n" + glyph + "endstream");
    }
    differences += "]";
    widths += "]";
    procs += " >>";

    std::string bbox = "[";
    for (const double v : { xMin, yMin, xMax, yMax })
    {
        if (bbox.size() > 1)
            bbox += ' ';
        appendFixed (bbox, v * 1000.0, 3);
    }
    bbox += "]";
    objects.push_back ("<< /Type /Font /Subtype /Type3 /FontBBox " + bbox + " /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs "
                       + std::to_string (firstObject + 1) + " 0 R /Encoding << /Type /Encoding /Differences " + differences
                       + " >> /FirstChar 0 /LastChar " + std::to_string (codeGlyphs.size() - 1) + " /Widths " + widths
                       + " /Resources << >> >>");
    objects.push_back (std::move (procs));
    for (auto& stream : streams)
        objects.push_back (std::move (stream));
    return objects;
}

std::string PdfRenderContext::escapePdfString (std::string_view text)
{
    std::string out;
    out.reserve (text.size());
    // Converted first, so that each remaining character is one byte in the font's encoding and can
    // be escaped on its own.
    for (const char c : toWinAnsi (text))
    {
        const auto byte = static_cast<unsigned char> (c);
        if (c == '(' || c == ')' || c == '\\')
        {
            out += '\\';
            out += c;
        }
        else if (byte > 0x7E)
        {
            // In octal, so that the content stream stays plain ASCII.
            out += '\\';
            // Always three octal digits, so a digit that follows in the text can't be read as part
            // of the escape. Byte 0xE9 (233) gives 3, 5, 1.
            out += char ('0' + (byte >> 6));
            out += char ('0' + ((byte >> 3) & 7));
            out += char ('0' + (byte & 7));
        }
        else
            out += c;
    }
    return out;
}

// Object numbers are fixed by the order of the pushes: 1 catalogue, 2 page tree, 3 Helvetica, then
// a page and its content in turn. Two pages take 4 and 6, their contents 5 and 7, and the music
// font starts at 8. Any object added in between shifts the references computed here.
std::string PdfRenderContext::finish()
{
    if (pageOpen)
        endPage();
    // An empty document still needs one page to be a valid PDF.
    const std::vector<PdfPageEntry> emptyDocument { { scale * 105.0, scale * 148.5, {} } };
    const auto& pageList = pages.empty() ? emptyDocument : pages;

    std::vector<std::string> objects;
    objects.reserve (3 + 2 * pageList.size());
    objects.emplace_back ("<< /Type /Catalog /Pages 2 0 R >>");

    std::string kids = "[";
    for (std::size_t i = 0; i < pageList.size(); ++i)
    {
        if (i > 0)
            kids += ' ';
        kids += std::to_string (4 + 2 * i) + " 0 R";
    }
    kids += "]";
    objects.push_back ("<< /Type /Pages /Kids " + kids + " /Count " + std::to_string (pageList.size()) + " >>");
    objects.emplace_back ("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");

    // The music font, when any glyph used it, follows the pages so that their numbers stay put.
    const std::size_t musicFont = 4 + 2 * pageList.size();
    // F2 is named only when its objects are written below; otherwise the reference would lead to
    // an object that doesn't exist.
    const std::string fonts = codeGlyphs.empty() ? "/F1 3 0 R" : "/F1 3 0 R /F2 " + std::to_string (musicFont) + " 0 R";
    for (std::size_t i = 0; i < pageList.size(); ++i)
    {
        const auto& page = pageList[i];
        objects.push_back ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + fixed2 (page.width) + " " + fixed2 (page.height)
                           + "] /Resources << /Font << " + fonts + " >> >> /Contents " + std::to_string (5 + 2 * i) + " 0 R >>");
        // The length must be the exact byte count between the stream keywords. Content is either
        // empty or ends in a line break, so endstream starts its own line.
        std::string stream = "<< /Length " + std::to_string (page.content.size()) + " >>\nstream\n";
        stream += page.content;
        stream += "endstream";
        objects.push_back (std::move (stream));
    }
    if (! codeGlyphs.empty())
        for (auto& object : musicFontObjects (musicFont))
            objects.push_back (std::move (object));

    // Only an estimate to avoid reallocations; the output doesn't depend on it.
    std::size_t total = 64;
    for (const auto& body : objects)
        total += body.size() + 48;
    std::string file;
    file.reserve (total + 20 * objects.size());

    file += "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    offsets.reserve (objects.size());
    for (std::size_t n = 0; n < objects.size(); ++n)
    {
        // Taken before the object's header is written, because the table must point at the object
        // number itself.
        offsets.push_back (file.size());
        file += std::to_string (n + 1) + " 0 obj\n";
        file += objects[n];
        file += "\nendobj\n";
    }

    const std::size_t xref = file.size();
    // Counts one more than the objects, for the free entry 0 at the head of the list. Each entry
    // must be exactly 20 bytes, which is why a space stands before the line break.
    file += "xref\n0 " + std::to_string (objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const auto offset : offsets)
        file += offset10 (offset) + " 00000 n \n";
    file += "trailer\n<< /Size " + std::to_string (objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
            + std::to_string (xref) + "\n%%EOF\n";
    return file;
}

void PdfRenderContext::saveToFile (const std::filesystem::path& file)
{
    const std::string text = finish();
    vl::io::AtomicFileWriter out (file);
    // The commit is attempted only after a complete write. A failure of either one ends in the
    // exception below, with the writer's reason in its message.
    if (out.write (text.data(), text.size()) && out.commit())
        return;
    throw std::runtime_error ((out.failureKind() == vl::io::AtomicWriteFailure::cannotCreate ? "Failed to open PDF output file: "
                                                                                              : "Failed writing PDF file: ")
                              + file.string() + ": " + out.reason());
}

} // namespace vl::engraving
