/*
 * Writes drawing calls as the text of an SVG document holding one page. beginPage starts the
 * document afresh, each draw call appends an element to body, and finish or saveToFile closes what
 * is open and yields the whole. Coordinates and sizes are multiplied by scale as they are written,
 * the root's size included, so callers stay in layout units throughout. Free text goes through a
 * UTF-8 check and escaping, so that the result stays well-formed XML.
 */
#include "vl/engraving/SvgRenderContext.h"

#include "vl/io/AtomicFile.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iomanip>
#include <stdexcept>
#include <utility>

namespace vl::engraving
{

namespace
{
constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD"; // U+FFFD in UTF-8

// A row of the name table. The name views a string literal, so it can be handed out without a
// copy.
struct GlyphName
{
    std::uint32_t codePoint;
    std::string_view name;
};

// Sorted by code point: the glyphs the engraver draws.
constexpr std::array<GlyphName, 72> glyphNames { {
    { 0xE000, "brace" },
    { 0xE050, "gClef" },
    { 0xE05C, "cClef" },
    { 0xE062, "fClef" },
    { 0xE069, "unpitchedPercussionClef1" },
    { 0xE080, "timeSig0" },
    { 0xE081, "timeSig1" },
    { 0xE082, "timeSig2" },
    { 0xE083, "timeSig3" },
    { 0xE084, "timeSig4" },
    { 0xE085, "timeSig5" },
    { 0xE086, "timeSig6" },
    { 0xE087, "timeSig7" },
    { 0xE088, "timeSig8" },
    { 0xE089, "timeSig9" },
    { 0xE0A2, "noteheadWhole" },
    { 0xE0A3, "noteheadHalf" },
    { 0xE0A4, "noteheadBlack" },
    { 0xE1E7, "augmentationDot" },
    { 0xE240, "flag8thUp" },
    { 0xE241, "flag8thDown" },
    { 0xE242, "flag16thUp" },
    { 0xE243, "flag16thDown" },
    { 0xE244, "flag32ndUp" },
    { 0xE245, "flag32ndDown" },
    { 0xE260, "accidentalFlat" },
    { 0xE261, "accidentalNatural" },
    { 0xE262, "accidentalSharp" },
    { 0xE263, "accidentalDoubleSharp" },
    { 0xE264, "accidentalDoubleFlat" },
    { 0xE4A0, "articAccentAbove" },
    { 0xE4A1, "articAccentBelow" },
    { 0xE4A2, "articStaccatoAbove" },
    { 0xE4A3, "articStaccatoBelow" },
    { 0xE4A4, "articTenutoAbove" },
    { 0xE4A5, "articTenutoBelow" },
    { 0xE4A6, "articStaccatissimoAbove" },
    { 0xE4A7, "articStaccatissimoBelow" },
    { 0xE4AC, "articMarcatoAbove" },
    { 0xE4AD, "articMarcatoBelow" },
    { 0xE4C0, "fermataAbove" },
    { 0xE4C1, "fermataBelow" },
    { 0xE4E3, "restWhole" },
    { 0xE4E4, "restHalf" },
    { 0xE4E5, "restQuarter" },
    { 0xE4E6, "rest8th" },
    { 0xE4E7, "rest16th" },
    { 0xE4E8, "rest32nd" },
    { 0xE520, "dynamicPiano" },
    { 0xE521, "dynamicMezzo" },
    { 0xE522, "dynamicForte" },
    { 0xE524, "dynamicSforzando" },
    { 0xE52A, "dynamicPPP" },
    { 0xE52B, "dynamicPP" },
    { 0xE52C, "dynamicMP" },
    { 0xE52D, "dynamicMF" },
    { 0xE52E, "dynamicPF" },
    { 0xE52F, "dynamicFF" },
    { 0xE530, "dynamicFFF" },
    { 0xE534, "dynamicFortePiano" },
    { 0xE536, "dynamicSforzato" },
    { 0xE539, "dynamicSforzato" }, // what sfz draws
    { 0xE880, "tuplet0" },
    { 0xE881, "tuplet1" },
    { 0xE882, "tuplet2" },
    { 0xE883, "tuplet3" },
    { 0xE884, "tuplet4" },
    { 0xE885, "tuplet5" },
    { 0xE886, "tuplet6" },
    { 0xE887, "tuplet7" },
    { 0xE888, "tuplet8" },
    { 0xE889, "tuplet9" },
} };

// The characters XML 1.0 permits: tab, line feed and carriage return are the only ones below 0x20,
// and surrogates, U+FFFE and U+FFFF are out.
bool isXmlChar (std::uint32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
           || (c >= 0x10000 && c <= 0x10FFFF);
}

// Length of a well-formed UTF-8 sequence starting at text[i] and its code point, or {0, 0} with the
// number of bytes of the maximal ill-formed prefix in skip (at least 1).
struct Decoded
{
    // Zero marks an ill-formed sequence; otherwise skip equals length, so a caller can step over
    // the character either way.
    std::size_t length = 0;
    std::uint32_t codePoint = 0;
    std::size_t skip = 1;
};

// Expects i to be inside the text, as the lead byte is read without a check.
Decoded decodeUtf8 (std::string_view text, std::size_t i)
{
    const auto byte = [&] (std::size_t k) { return static_cast<unsigned char> (text[k]); };
    const unsigned char lead = byte (i);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    std::uint32_t cp = 0;
    if (lead < 0x80)
        return { 1, lead, 1 };
    // 0xC0 and 0xC1 are missing because they could only begin overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, cp = lead & 0x1Fu;
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3, cp = lead & 0x0Fu;
        // After 0xE0 a second byte below 0xA0 would be an overlong form, as would one below 0x90
        // after 0xF0.
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F; // no surrogates
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        length = 4, cp = lead & 0x07u;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F; // nothing past U+10FFFF
    }
    else
        return {};

    for (std::size_t k = 1; k < length; ++k)
    {
        // The length test comes first, so a sequence cut off by the end of the text is never read
        // past it. Only the second byte has the narrowed range.
        const bool inRange = i + k < text.size() && byte (i + k) >= (k == 1 ? low : 0x80)
                             && byte (i + k) <= (k == 1 ? high : 0xBF);
        // Skips the bytes that fitted but not the offending one, which may begin a character
        // itself: E2 82 41 gives one replacement for two bytes, and the letter A survives.
        if (! inRange)
            return { 0, 0, k };
        // Each further byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (byte (i + k) & 0x3Fu);
    }
    return { length, cp, length };
}

void appendUpperHex (std::string& out, std::uint32_t value)
{
    // A 32-bit value has at most eight hex digits, so it fits with room to spare.
    char buffer[16];
    std::snprintf (buffer, sizeof buffer, "%X", static_cast<unsigned> (value));
    out += buffer;
}
} // namespace

SvgRenderContext::SvgRenderContext (double scaleToUse) : scale (scaleToUse)
{
    // Set here as well as in beginPage, so that drawing without a page also writes three decimals.
    body << std::fixed << std::setprecision (3);
}

SvgRenderContext::~SvgRenderContext() = default;

std::string SvgRenderContext::rootStart (double width, double height) const
{
    // Uses a stream of its own, which lets the const closedDocument call it without touching body.
    std::ostringstream out;
    out << std::fixed << std::setprecision (3);
    const double w = scale * width;
    const double h = scale * height;
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << w << "\" height=\"" << h << "\" viewBox=\"0 0 " << w
        << ' ' << h << "\">\n";
    // The background comes first so that everything drawn later lies on top of it.
    out << "  <rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    return out.str();
}

void SvgRenderContext::beginPage (double width, double height)
{
    // Drops the previous page, so its text must be fetched or saved before. str empties the
    // contents, while clear resets the stream's error flags.
    body.str ({});
    body.clear();
    body << std::fixed << std::setprecision (3);
    groupDepth = 0;
    // Clip ids need to be unique only within one document, so counting starts again.
    nextClipId = 1;
    finished = false;
    // The string that finish returned by reference is emptied here; a caller who needs it longer
    // must copy it.
    finishedText.clear();
    pageBegun = true;
    body << rootStart (width, height);
}

void SvgRenderContext::writeAttribute (const char* name, double value)
{
    body << ' ' << name << "=\"" << value << '"';
}

void SvgRenderContext::writeAttribute (const char* name, std::string_view value)
{
    // The value is written as it stands, without escaping. The callers here pass colours, glyph
    // names and fixed words; text from a score belongs in escapeSvgText.
    body << ' ' << name << "=\"" << value << '"';
}

std::string SvgRenderContext::svgColour (PackedColour colour)
{
    // Exactly room for the hash sign, six digits and the closing null. Alpha is left out and goes
    // through svgOpacityAttribute.
    char buffer[8];
    std::snprintf (buffer, sizeof buffer, "#%02x%02x%02x", unsigned (colourRed (colour)), unsigned (colourGreen (colour)),
                   unsigned (colourBlue (colour)));
    return buffer;
}

std::string SvgRenderContext::svgOpacityAttribute (PackedColour colour, std::string_view attributeName)
{
    // Full opacity is SVG's default, so nothing is written for it. Alpha 128 gives 0.502. The
    // result begins with a space and can be appended straight after another attribute.
    if (colourAlpha (colour) == 255)
        return {};
    char buffer[16];
    std::snprintf (buffer, sizeof buffer, "%.3f", colourAlpha (colour) / 255.0);
    std::string attribute = " ";
    attribute.append (attributeName);
    attribute.append ("=\"");
    attribute.append (buffer);
    attribute.push_back ('"');
    return attribute;
}

std::string_view SvgRenderContext::smuflGlyphName (std::uint32_t codePoint)
{
    // Relies on the table being sorted by code point. An unlisted glyph yields an empty name, and
    // drawGlyph then leaves out data-glyph.
    const auto it = std::lower_bound (glyphNames.begin(), glyphNames.end(), codePoint,
                                      [] (const GlyphName& entry, std::uint32_t cp) { return entry.codePoint < cp; });
    return it != glyphNames.end() && it->codePoint == codePoint ? it->name : std::string_view {};
}

std::string SvgRenderContext::escapeSvgText (std::string_view text)
{
    std::string out;
    out.reserve (text.size());
    // A single pass over the input, so the ampersands of entities already written are not escaped
    // again.
    for (std::size_t i = 0; i < text.size();)
    {
        const auto decoded = decodeUtf8 (text, i);
        // Covers bytes that are no UTF-8 as well as sound characters that XML forbids. For U+0001
        // skip is 1 and for U+FFFE it is 3, so each becomes one replacement character.
        if (decoded.length == 0 || ! isXmlChar (decoded.codePoint))
        {
            out += replacementCharacter;
            i += decoded.skip;
            continue;
        }
        switch (decoded.codePoint)
        {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out.append (text.substr (i, decoded.length)); break;
        }
        i += decoded.length;
    }
    return out;
}

void SvgRenderContext::drawGlyph (std::uint32_t codePoint, const Point& position, double size, PackedColour colour)
{
    body << "  <text";
    writeAttribute ("x", position.x * scale);
    writeAttribute ("y", position.y * scale);
    writeAttribute ("font-family", "Bravura, serif");
    writeAttribute ("font-size", size * scale);
    writeAttribute ("fill", svgColour (colour));
    body << svgOpacityAttribute (colour, "fill-opacity");
    if (const auto name = smuflGlyphName (codePoint); ! name.empty())
        writeAttribute ("data-glyph", name);
    // A reference to a character XML does not allow would make the whole document unreadable.
    std::string reference = "&#x";
    // The reference is written directly, since escapeSvgText would turn its ampersand into text.
    appendUpperHex (reference, isXmlChar (codePoint) ? codePoint : 0xFFFDu);
    reference += ';';
    body << '>' << reference << "</text>\n";
}

void SvgRenderContext::drawLine (const Point& from, const Point& to, double width, PackedColour colour)
{
    body << "  <line";
    writeAttribute ("x1", from.x * scale);
    writeAttribute ("y1", from.y * scale);
    writeAttribute ("x2", to.x * scale);
    writeAttribute ("y2", to.y * scale);
    writeAttribute ("stroke", svgColour (colour));
    writeAttribute ("stroke-width", width * scale);
    body << svgOpacityAttribute (colour, "stroke-opacity") << "/>\n";
}

// A rectangle is either filled or outlined, never both. strokeWidth has no effect on a filled one,
// which is why drawSelection can pass 0.0 and calls twice to get both.
void SvgRenderContext::drawRect (const Rect& rect, double strokeWidth, PackedColour colour, bool filled)
{
    body << "  <rect";
    writeAttribute ("x", rect.x * scale);
    writeAttribute ("y", rect.y * scale);
    writeAttribute ("width", rect.width * scale);
    writeAttribute ("height", rect.height * scale);
    if (filled)
    {
        writeAttribute ("fill", svgColour (colour));
        body << svgOpacityAttribute (colour, "fill-opacity");
        writeAttribute ("stroke", "none");
    }
    else
    {
        writeAttribute ("fill", "none");
        writeAttribute ("stroke", svgColour (colour));
        writeAttribute ("stroke-width", strokeWidth * scale);
        body << svgOpacityAttribute (colour, "stroke-opacity");
    }
    body << "/>\n";
}

void SvgRenderContext::fillPolygon (const std::vector<Point>& points, PackedColour colour)
{
    // Fewer than three points enclose no area, so nothing is written.
    if (points.size() < 3)
        return;
    body << "  <polygon points=\"";
    for (std::size_t i = 0; i < points.size(); ++i)
    {
        if (i > 0)
            body << ' ';
        body << points[i].x * scale << ',' << points[i].y * scale;
    }
    // Closes the points attribute opened by hand above; the later attributes bring their own
    // quotes.
    body << '"';
    writeAttribute ("fill", svgColour (colour));
    body << svgOpacityAttribute (colour, "fill-opacity") << "/>\n";
}

void SvgRenderContext::strokeBezier (const Point& p0, const Point& c1, const Point& c2, const Point& p3, double width,
                                     PackedColour colour)
{
    body << "  <path d=\"M " << p0.x * scale << ' ' << p0.y * scale << " C " << c1.x * scale << ' ' << c1.y * scale
         << ", " << c2.x * scale << ' ' << c2.y * scale << ", " << p3.x * scale << ' ' << p3.y * scale << '"';
    // SVG fills a path with black unless told otherwise, which would turn a slur into a solid
    // shape.
    writeAttribute ("fill", "none");
    writeAttribute ("stroke", svgColour (colour));
    writeAttribute ("stroke-width", width * scale);
    body << svgOpacityAttribute (colour, "stroke-opacity") << "/>\n";
}

void SvgRenderContext::drawText (std::string_view text, const Point& position, double size, PackedColour colour)
{
    body << "  <text";
    writeAttribute ("x", position.x * scale);
    writeAttribute ("y", position.y * scale);
    writeAttribute ("font-family", "sans-serif");
    writeAttribute ("font-size", size * scale);
    writeAttribute ("fill", svgColour (colour));
    // The text can hold any bytes, markup characters included, so it is escaped before it goes
    // between the tags.
    body << svgOpacityAttribute (colour, "fill-opacity") << '>' << escapeSvgText (text) << "</text>\n";
}

void SvgRenderContext::pushClip (const Rect& rect)
{
    // Ids are not reused after popClip, so every group refers to its own clip path. Groups nest,
    // so an inner clip narrows the outer one further.
    const int id = nextClipId++;
    body << "  <defs><clipPath id=\"clip" << id << "\"><rect";
    writeAttribute ("x", rect.x * scale);
    writeAttribute ("y", rect.y * scale);
    writeAttribute ("width", rect.width * scale);
    writeAttribute ("height", rect.height * scale);
    body << "/></clipPath></defs>\n  <g clip-path=\"url(#clip" << id << ")\">\n";
    ++groupDepth;
}

void SvgRenderContext::popClip()
{
    // A pop without a push is ignored: a stray closing tag would break the nesting of the
    // document.
    if (groupDepth <= 0)
        return;
    body << "  </g>\n";
    --groupDepth;
}

std::string SvgRenderContext::closedDocument() const
{
    // Without a page the drawing still needs a root element to be a document.
    std::string text = pageBegun ? std::string {} : rootStart (105.0, 148.5);
    // Works on a copy of body and leaves groupDepth alone, so a save halfway does not disturb
    // further drawing. Clips still open are closed in the text only.
    text += body.str();
    for (int i = 0; i < groupDepth; ++i)
        text += "  </g>\n";
    text += "</svg>\n";
    return text;
}

const std::string& SvgRenderContext::finish()
{
    // The text is built once. Anything drawn after the first call does not show up in it until
    // beginPage starts a new document.
    if (! finished)
    {
        finishedText = closedDocument();
        finished = true;
    }
    return finishedText;
}

void SvgRenderContext::saveToFile (const std::filesystem::path& file) const
{
    // Closing the open groups here too keeps a save before finish a well-formed document.
    const std::string text = finished ? finishedText : closedDocument();
    vl::io::AtomicFileWriter out (file);
    // The commit is tried only when the whole text was written. If either step fails, the
    // exception names the file and the reason, and its opening words tell a file that could not be
    // created from a failed write.
    if (out.write (text.data(), text.size()) && out.commit())
        return;
    throw std::runtime_error ((out.failureKind() == vl::io::AtomicWriteFailure::cannotCreate ? "Failed to open SVG output file: "
                                                                                              : "Failed writing SVG file: ")
                              + file.string() + ": " + out.reason());
}

} // namespace vl::engraving
