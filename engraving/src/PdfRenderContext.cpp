#include "vl/engraving/PdfRenderContext.h"

#include "vl/io/AtomicFile.h"

#include <cstdio>
#include <iomanip>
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
    std::ostringstream out;
    out << std::fixed << std::setprecision (2) << value;
    return out.str();
}

std::string offset10 (std::size_t offset)
{
    char buffer[32];
    std::snprintf (buffer, sizeof buffer, "%010zu", offset);
    return buffer;
}

void resetStream (std::ostringstream& stream)
{
    stream.str ({});
    stream.clear();
    stream << std::fixed << std::setprecision (3);
}
} // namespace

PdfRenderContext::PdfRenderContext (double scaleToUse) : scale (scaleToUse) { resetStream (content); }

PdfRenderContext::~PdfRenderContext() = default;

void PdfRenderContext::beginPage (double width, double height)
{
    if (pageOpen)
        endPage();
    pageWidth = scale * width;
    pageHeight = scale * height;
    resetStream (content);
    clipDepth = 0;
    pageOpen = true;
}

void PdfRenderContext::endPage()
{
    if (! pageOpen)
        return;
    // A content stream must restore every state it saved.
    for (; clipDepth > 0; --clipDepth)
        content << "Q\n";
    pages.push_back ({ pageWidth, pageHeight, content.str() });
    pageOpen = false;
}

void PdfRenderContext::setFillColour (PackedColour colour)
{
    content << colourRed (colour) / 255.0 << ' ' << colourGreen (colour) / 255.0 << ' ' << colourBlue (colour) / 255.0
            << " rg\n";
}

void PdfRenderContext::setStrokeColour (PackedColour colour)
{
    content << colourRed (colour) / 255.0 << ' ' << colourGreen (colour) / 255.0 << ' ' << colourBlue (colour) / 255.0
            << " RG\n";
}

void PdfRenderContext::writePoint (double x, double y, const char* op) { content << x << ' ' << y << op << '\n'; }

void PdfRenderContext::writeEllipse (double cx, double cy, double rx, double ry)
{
    const double kx = kappa * rx;
    const double ky = kappa * ry;
    writePoint (cx + rx, cy, " m");
    content << cx + rx << ' ' << cy + ky << ' ' << cx + kx << ' ' << cy + ry << ' ' << cx << ' ' << cy + ry << " c\n";
    content << cx - kx << ' ' << cy + ry << ' ' << cx - rx << ' ' << cy + ky << ' ' << cx - rx << ' ' << cy << " c\n";
    content << cx - rx << ' ' << cy - ky << ' ' << cx - kx << ' ' << cy - ry << ' ' << cx << ' ' << cy - ry << " c\n";
    content << cx + kx << ' ' << cy - ry << ' ' << cx + rx << ' ' << cy - ky << ' ' << cx + rx << ' ' << cy << " c\n";
}

void PdfRenderContext::writeTextObject (std::string_view text, double fontSize, double x, double y)
{
    content << "BT\n/F1 " << fontSize << " Tf\n1 0 0 1 " << x << ' ' << y << " Tm\n(" << escapePdfString (text)
            << ") Tj\nET\n";
}

void PdfRenderContext::drawGlyph (std::uint32_t codePoint, const Point& position, double size, PackedColour colour)
{
    if (! pageOpen)
        return;
    const double k = size / 4.0;
    const double x = toX (position.x);
    const double y = toY (position.y);

    if (codePoint == noteheadWhole || codePoint == noteheadHalf || codePoint == noteheadBlack)
    {
        const double rx = scale * (codePoint == noteheadWhole ? 0.8 : 0.6) * k;
        const double ry = scale * 0.45 * k;
        setFillColour (colour);
        setStrokeColour (colour);
        content << scale * 0.14 * k << " w\n";
        writeEllipse (x + rx, y, rx, ry);
        content << (codePoint == noteheadBlack ? "f\n" : "S\n");
        return;
    }
    if (codePoint == augmentationDot)
    {
        const double r = scale * 0.18 * k;
        setFillColour (colour);
        writeEllipse (x, y, r, r);
        content << "f\n";
        return;
    }
    setFillColour (colour);
    writeTextObject (glyphSubstitute (codePoint), scale * 1.8 * k, x, y - scale * 0.5 * k);
}

void PdfRenderContext::drawLine (const Point& from, const Point& to, double width, PackedColour colour)
{
    if (! pageOpen)
        return;
    setStrokeColour (colour);
    content << width * scale << " w\n";
    writePoint (toX (from.x), toY (from.y), " m");
    writePoint (toX (to.x), toY (to.y), " l");
    content << "S\n";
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
        content << strokeWidth * scale << " w\n";
    }
    content << toX (rect.x) << ' ' << pageHeight - scale * rect.y - scale * rect.height << ' ' << scale * rect.width
            << ' ' << scale * rect.height << (filled ? " re f\n" : " re S\n");
}

void PdfRenderContext::fillPolygon (const std::vector<Point>& points, PackedColour colour)
{
    if (! pageOpen || points.size() < 3)
        return;
    setFillColour (colour);
    writePoint (toX (points.front().x), toY (points.front().y), " m");
    for (std::size_t i = 1; i < points.size(); ++i)
        writePoint (toX (points[i].x), toY (points[i].y), " l");
    content << "h f\n";
}

void PdfRenderContext::strokeBezier (const Point& p0, const Point& c1, const Point& c2, const Point& p3, double width,
                                     PackedColour colour)
{
    if (! pageOpen)
        return;
    setStrokeColour (colour);
    content << width * scale << " w\n";
    writePoint (toX (p0.x), toY (p0.y), " m");
    content << toX (c1.x) << ' ' << toY (c1.y) << ' ' << toX (c2.x) << ' ' << toY (c2.y) << ' ' << toX (p3.x) << ' '
            << toY (p3.y) << " c\n";
    content << "S\n";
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
    content << "q\n"
            << toX (rect.x) << ' ' << pageHeight - scale * (rect.y + rect.height) << ' ' << scale * rect.width << ' '
            << scale * rect.height << " re W n\n";
    ++clipDepth;
}

void PdfRenderContext::popClip()
{
    // Only what was pushed is restored: a stray Q would pop a state the page never saved.
    if (! pageOpen || clipDepth == 0)
        return;
    content << "Q\n";
    --clipDepth;
}

std::string PdfRenderContext::escapePdfString (std::string_view text)
{
    std::string out;
    out.reserve (text.size());
    for (const char c : text)
    {
        const auto byte = static_cast<unsigned char> (c);
        if (c == '(' || c == ')' || c == '\\')
        {
            out += '\\';
            out += c;
        }
        else if (byte < 0x20 || byte > 0x7E)
            out += ' ';
        else
            out += c;
    }
    return out;
}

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
    objects.emplace_back ("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");

    for (std::size_t i = 0; i < pageList.size(); ++i)
    {
        const auto& page = pageList[i];
        objects.push_back ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + fixed2 (page.width) + " " + fixed2 (page.height)
                           + "] /Resources << /Font << /F1 3 0 R >> >> /Contents " + std::to_string (5 + 2 * i)
                           + " 0 R >>");
        std::string stream = "<< /Length " + std::to_string (page.content.size()) + " >>\nstream\n";
        stream += page.content;
        stream += "endstream";
        objects.push_back (std::move (stream));
    }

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
        offsets.push_back (file.size());
        file += std::to_string (n + 1) + " 0 obj\n";
        file += objects[n];
        file += "\nendobj\n";
    }

    const std::size_t xref = file.size();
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
    auto failure = vl::io::AtomicWriteFailure::none;
    if (vl::io::writeFileAtomically (file, std::string_view (text), nullptr, &failure))
        return;
    if (failure == vl::io::AtomicWriteFailure::cannotCreate)
        throw std::runtime_error ("Failed to open PDF output file: " + file.string());
    throw std::runtime_error ("Failed writing PDF file: " + file.string());
}

} // namespace vl::engraving
