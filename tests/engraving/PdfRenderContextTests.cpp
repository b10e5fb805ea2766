/*
 * Checks the PDF writer by the text it produces: drawings go into a PdfRenderContext, finish
 * returns the whole file as a string, and the tests compare operators, object numbers and byte
 * offsets in it. The helpers cut one page's content stream out of that string and split it into
 * lines. Other tests work with files on disk: they save to a temporary folder, load the Bravura
 * font, or hand the result to command-line tools. The last test uses no context and holds
 * appendFixed against a standard stream for the same numbers.
 */
#include "vl/engraving/FixedPoint.h"
#include "vl/engraving/PdfRenderContext.h"

#include "ExportToolChecks.h"
#include "support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iomanip>
#include <random>
#include <regex>
#include <string>
#include <vector>

using namespace vl::engraving;

namespace
{
// Points per layout unit: a page 105 wide becomes 105 x 5 = 525 points.
constexpr double exportScale = 5.0;

// The content stream of page index (0-based) of a finished file.
std::string pageContent (const std::string& pdf, std::size_t index)
{
    // Streams are counted in file order, so the index fits the pages only while their contents
    // stand before other streams, such as the glyph procedures of an embedded font.
    std::size_t at = 0;
    for (std::size_t i = 0; i <= index; ++i)
    {
        // The leading line feed matters: without it the search would also match the end of
        // "endstream".
        at = pdf.find ("\nstream\n", at);
        if (at == std::string::npos)
            return "<no such page>";
        at += 8;
    }
    return pdf.substr (at, pdf.find ("endstream", at) - at);
}

std::vector<std::string> linesOf (const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find ('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back (text.substr (start, end - start));
    // Text after the last line feed is marked, so a drawing that leaves its last operator without
    // one fails the comparison.
    if (start < text.size())
        lines.push_back (text.substr (start) + "<no line feed>");
    return lines;
}

// The lines one drawing writes on a fresh 105 x 148.5 page (742.5 points high).
std::vector<std::string> drawnLines (const std::function<void (PdfRenderContext&)>& draw)
{
    PdfRenderContext pdf (exportScale);
    pdf.beginPage (105.0, 148.5);
    draw (pdf);
    // finish closes the page that is still open, so draw need not call endPage.
    return linesOf (pageContent (pdf.finish(), 0));
}

using Lines = std::vector<std::string>;
// The channels 20, 22 and 26 of colours::ink as fractions of 255: 20 / 255 = 0.078.
const std::string ink = "0.078 0.086 0.102";
} // namespace

TEST (PdfRenderContext, EachDrawingOperationWritesItsOperatorsWithThreeDecimals)
{
    struct Case
    {
        const char* what;
        std::function<void (PdfRenderContext&)> draw;
        Lines expected;
    };
    // PDF counts y from the bottom of the page, the layout from the top, so y 2 becomes 742.5 - 2
    // x 5 = 732.5. A rectangle starts at its lower left corner: y 2 and height 4 give 742.5 - 6 x
    // 5 = 712.5. The black notehead has its centre at x 8 with radii 3 and 2.25, so its left edge
    // is at the origin's 5. Its control points stand 0.5523 of a radius from the axes: 732.5 +
    // 2.25 x 0.5523 = 733.743.
    const std::vector<Case> cases {
        { "line", [] (auto& c) { c.drawLine ({ 1, 2 }, { 3, 2 }, 0.16, colours::ink); },
          { ink + " RG", "0.800 w", "5.000 732.500 m", "15.000 732.500 l", "S" } },
        { "filled rect ignores the stroke width",
          [] (auto& c) { c.drawRect ({ 1, 2, 3, 4 }, 0.5, colours::ink, true); },
          { ink + " rg", "5.000 712.500 15.000 20.000 re f" } },
        { "outlined rect", [] (auto& c) { c.drawRect ({ 1, 2, 3, 4 }, 0.14, colours::ink, false); },
          { ink + " RG", "0.700 w", "5.000 712.500 15.000 20.000 re S" } },
        { "polygon", [] (auto& c) { c.fillPolygon ({ { 0, 0 }, { 2, 0 }, { 2, 1 } }, colours::ink); },
          { ink + " rg", "0.000 742.500 m", "10.000 742.500 l", "10.000 737.500 l", "h f" } },
        { "bezier", [] (auto& c) { c.strokeBezier ({ 0, 0 }, { 1, 1 }, { 2, 1 }, { 3, 0 }, 0.2, colours::ink); },
          { ink + " RG", "1.000 w", "0.000 742.500 m", "5.000 737.500 10.000 737.500 15.000 742.500 c", "S" } },
        { "text escapes parentheses and writes a two-byte letter as its WinAnsi byte in octal",
          [] (auto& c) { c.drawText ("a(b)\\\xC3\xA9", { 1, 2 }, 2.0, colours::secondary); },
          { "0.294 0.322 0.376 rg", "BT", "/F1 10.000 Tf", "1 0 0 1 5.000 732.500 Tm", "(a\\(b\\)\\\\\\351) Tj", "ET" } },
        { "clip", [] (auto& c) { c.pushClip ({ 1, 2, 3, 4 }); c.popClip(); },
          { "q", "5.000 712.500 15.000 20.000 re W n", "Q" } },
        { "treble clef becomes G at 1.8 times its size",
          [] (auto& c) { c.drawGlyph (0xE050, { 1, 2 }, 4.0, colours::ink); },
          { ink + " rg", "BT", "/F1 9.000 Tf", "1 0 0 1 5.000 730.000 Tm", "(G) Tj", "ET" } },
        { "black notehead is a filled ellipse",
          [] (auto& c) { c.drawGlyph (0xE0A4, { 1, 2 }, 4.0, colours::ink); },
          { ink + " rg", ink + " RG", "0.700 w", "11.000 732.500 m",
            "11.000 733.743 9.657 734.750 8.000 734.750 c", "6.343 734.750 5.000 733.743 5.000 732.500 c",
            "5.000 731.257 6.343 730.250 8.000 730.250 c", "9.657 730.250 11.000 731.257 11.000 732.500 c", "f" } },
        { "dot is a filled circle around its origin, half size",
          [] (auto& c) { c.drawGlyph (0xE1E7, { 1, 2 }, 2.0, colours::ink); },
          { ink + " rg", "5.450 732.500 m", "5.450 732.749 5.249 732.950 5.000 732.950 c",
            "4.751 732.950 4.550 732.749 4.550 732.500 c", "4.550 732.251 4.751 732.050 5.000 732.050 c",
            "5.249 732.050 5.450 732.251 5.450 732.500 c", "f" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (drawnLines (c.draw), c.expected) << c.what;
}

TEST (PdfRenderContext, WholeAndHalfNoteheadsAreOutlinedWithTheirOwnWidths)
{
    const auto whole = drawnLines ([] (auto& c) { c.drawGlyph (0xE0A2, { 0, 0 }, 4.0, colours::ink); });
    // Three lines of colours and width, the starting point, four curves and the painting operator
    // make nine; index 3 is the starting point.
    ASSERT_EQ (whole.size(), 9u);
    EXPECT_EQ (whole[3], "8.000 742.500 m"); // rx 4: centre at 4, right edge at 8
    EXPECT_EQ (whole.back(), "S");
    const auto half = drawnLines ([] (auto& c) { c.drawGlyph (0xE0A3, { 0, 0 }, 4.0, colours::ink); });
    ASSERT_EQ (half.size(), 9u);
    // The centre is one radius right of the origin, so 6 means a radius of 3 points, as for the
    // black notehead.
    EXPECT_EQ (half[3], "6.000 742.500 m");
    EXPECT_EQ (half.back(), "S");
}

TEST (PdfRenderContext, OtherGlyphsBecomeTheirHelveticaSubstitutes)
{
    // Several codes sit on the edge of a mapped range: 0xE4E8 still gives r and 0xE4E9 a question
    // mark, 0xE536 still gives dyn and 0xE537 does not. 0xE539 is dyn again, so the dynamics are
    // not one unbroken range.
    const std::vector<std::pair<std::uint32_t, std::string>> cases {
        { 0xE000, "{" },  { 0xE05C, "C" },   { 0xE062, "F:" },  { 0xE080, "0" },  { 0xE089, "9" },
        { 0xE260, "b" },  { 0xE261, "n" },   { 0xE262, "#" },   { 0xE263, "x" },  { 0xE264, "bb" },
        { 0xE4E3, "r" },  { 0xE4E8, "r" },   { 0xE520, "dyn" }, { 0xE536, "dyn" }, { 0xE069, "?" },
        { 0xE240, "?" },  { 0xE4E9, "?" },   { 0xE539, "dyn" }, { 0xE537, "?" },
    };
    for (const auto& [codePoint, substitute] : cases)
    {
        const auto lines = drawnLines ([cp = codePoint] (auto& c) { c.drawGlyph (cp, { 0, 0 }, 4.0, colours::ink); });
        // Text takes six lines with the string at index 4; a shorter list would make that index
        // invalid, hence the assertion first.
        ASSERT_EQ (lines.size(), 6u) << std::hex << codePoint;
        EXPECT_EQ (lines[4], "(" + substitute + ") Tj") << std::hex << codePoint;
    }
}

TEST (PdfRenderContext, DrawingWithoutAnOpenPageOrWithTooFewPolygonPointsWritesNothing)
{
    PdfRenderContext pdf (exportScale);
    // These calls come before the first page and must leave nothing behind, not even a pending
    // clip whose Q would turn up when the page ends.
    pdf.drawLine ({ 0, 0 }, { 1, 1 }, 1.0, colours::ink);
    pdf.drawText ("lost", { 0, 0 }, 1.0, colours::ink);
    pdf.pushClip ({ 0, 0, 1, 1 });
    pdf.beginPage (10, 10);
    pdf.fillPolygon ({ { 0, 0 }, { 1, 1 } }, colours::ink);
    pdf.endPage();
    pdf.drawGlyph (0xE0A4, { 0, 0 }, 4.0, colours::ink);
    const auto file = pdf.finish();
    // The empty string also proves that the page exists, since pageContent returns another text
    // when it finds none.
    EXPECT_EQ (pageContent (file, 0), "");
    EXPECT_NE (file.find ("<< /Length 0 >>\nstream\nendstream\nendobj\n"), std::string::npos);
}

// A Q without its q is an error in a content stream, so the first and the last popClip, which find
// no clip open, must write nothing.
TEST (PdfRenderContext, PopClipRestoresOnlyWhatWasPushed)
{
    const auto lines = drawnLines ([] (auto& c) {
        c.popClip();
        c.pushClip ({ 0, 0, 1, 1 });
        c.popClip();
        c.popClip();
    });
    EXPECT_EQ (lines, (Lines { "q", "0.000 737.500 5.000 5.000 re W n", "Q" }));
}

// Each page's stream has to balance its own q and Q, as the graphics state does not carry over to
// the next page.
TEST (PdfRenderContext, EndingAPageRestoresClipsLeftOpen)
{
    PdfRenderContext pdf (exportScale);
    pdf.beginPage (10, 10);
    pdf.pushClip ({ 0, 0, 1, 1 });
    pdf.pushClip ({ 0, 0, 1, 1 });
    pdf.beginPage (10, 10); // ends the first page
    pdf.popClip();          // nothing open on the new page
    const auto file = pdf.finish();
    // The page is 10 x 5 = 50 points high, so a clip of height 1 at its top has its lower edge at
    // 45.
    EXPECT_EQ (linesOf (pageContent (file, 0)),
               (Lines { "q", "0.000 45.000 5.000 5.000 re W n", "q", "0.000 45.000 5.000 5.000 re W n", "Q", "Q" }));
    EXPECT_EQ (pageContent (file, 1), "");
}

TEST (PdfRenderContext, AContextWithoutPagesStillMakesOneEmptyPage)
{
    PdfRenderContext pdf (exportScale);
    const auto file = pdf.finish();
    EXPECT_TRUE (file.starts_with ("%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"));
    EXPECT_NE (file.find ("2 0 obj\n<< /Type /Pages /Kids [4 0 R] /Count 1 >>\nendobj\n"), std::string::npos);
    EXPECT_NE (file.find ("3 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>\nendobj\n"), std::string::npos);
    // The page made for an empty context measures 105 x 148.5 units. Page sizes carry two decimals
    // where drawing numbers carry three.
    EXPECT_NE (file.find ("4 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 525.00 742.50] /Resources << /Font << "
                          "/F1 3 0 R >> >> /Contents 5 0 R >>\nendobj\n"),
               std::string::npos);
    // Six entries are the five objects and the free entry 0. Object 1 starts at byte 9 because the
    // header line takes nine bytes with its line feed. An entry must be 20 bytes long, hence the
    // space before its line feed.
    EXPECT_NE (file.find ("xref\n0 6\n0000000000 65535 f \n0000000009 00000 n \n"), std::string::npos);
    EXPECT_NE (file.find ("trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n"), std::string::npos);
    EXPECT_TRUE (file.ends_with ("\n%%EOF\n"));
    // A second finish must neither add a page nor write anything twice.
    EXPECT_EQ (pdf.finish(), file);
}

TEST (PdfRenderContext, CrossReferenceOffsetsPointAtTheirObjectsAndLengthsCountTheContent)
{
    PdfRenderContext pdf (exportScale);
    pdf.beginPage (105.0, 148.5);
    pdf.drawText ("Title", { 10, 10 }, 2.0, colours::ink);
    pdf.beginPage (50.0, 20.0);
    pdf.drawLine ({ 0, 0 }, { 50, 20 }, 0.1, colours::ink);
    const auto file = pdf.finish();
    EXPECT_EQ (pdf.finish(), file);

    EXPECT_NE (file.find ("<< /Type /Pages /Kids [4 0 R 6 0 R] /Count 2 >>"), std::string::npos);
    EXPECT_NE (file.find ("/MediaBox [0 0 250.00 100.00]"), std::string::npos);
    EXPECT_NE (file.find ("<< /Size 8 /Root 1 0 R >>"), std::string::npos);

    // The regex is a named object because sregex_iterator keeps a pointer to it, so it must
    // outlive the loop.
    const std::regex lengthRe ("<< /Length (\\d+) >>\nstream\n");
    int streams = 0;
    for (std::sregex_iterator it (file.begin(), file.end(), lengthRe), end; it != end; ++it, ++streams)
    {
        const auto start = std::size_t (it->position() + it->length());
        // Jumping ahead by the stated length must land exactly on endstream; a line feed left out
        // of the count would fail here.
        EXPECT_EQ (file.compare (start + std::stoul ((*it)[1]), 9, "endstream"), 0);
    }
    EXPECT_EQ (streams, 2);

    // The line feed in front keeps the search from stopping inside "startxref"; adding 1 steps
    // over it.
    const auto xref = file.rfind ("\nxref\n") + 1;
    const auto startxref = file.rfind ("startxref\n") + 10;
    EXPECT_EQ (std::stoul (file.substr (startxref)), xref);
    // The free entry of object 0 ends in f and does not match, so the first match belongs to
    // object 1 and n counts along with the object numbers.
    const std::regex entryRe ("(\\d{10}) 00000 n \n");
    int n = 0;
    for (std::sregex_iterator it (file.begin() + std::ptrdiff_t (xref), file.end(), entryRe), end; it != end; ++it)
    {
        ++n;
        const auto offset = std::stoul ((*it)[1]);
        // The 7 is the length of " 0 obj" with its line feed, so 8 bytes are compared for a number
        // of one digit.
        EXPECT_EQ (file.compare (offset, std::to_string (n).size() + 7, std::to_string (n) + " 0 obj\n"), 0) << n;
    }
    EXPECT_EQ (n, 7);
}

TEST (PdfRenderContext, SaveWritesTheFileOrThrowsItsFixedText)
{
    vl::test::TempFolder folder;
    PdfRenderContext pdf (exportScale);
    pdf.beginPage (105.0, 148.5);
    pdf.drawRect ({ 1, 1, 2, 2 }, 0, colours::ink, true);
    const auto path = folder / "out.pdf";
    // The page is still open here, and the file must hold the same bytes that finish returns
    // afterwards.
    pdf.saveToFile (path);
    EXPECT_EQ (vl::test::readText (path), pdf.finish());

    // The parent folder does not exist and saveToFile does not create it, so opening fails with
    // ENOENT and the message ends in the system's text for it.
    const auto missing = folder / "no such folder" / "out.pdf";
    vl::test::expectThrowWithText<std::runtime_error> ([&] { pdf.saveToFile (missing); },
                                                       "Failed to open PDF output file: " + missing.string() + ": " + std::strerror (ENOENT));
}

TEST (PdfToolCheck, DirectDrawingsOfEveryKindPassQpdfPdfinfoAndPdftoppm)
{
    ASSERT_TRUE (vl::test::haveTools ({ "qpdf", "pdfinfo", "pdftoppm", "convert" }))
        << "qpdf, poppler-utils or imagemagick missing (scripts/setup installs them)";
    vl::test::TempFolder folder;
    PdfRenderContext pdf (exportScale);
    pdf.beginPage (105.0, 148.5);
    pdf.popClip(); // nothing to restore: must not upset the reader
    // Staff lines at y 20 to 24: the clef below stands at 23, the second line from the bottom, and
    // the black notehead on the middle line at 22.
    for (int line = 0; line < 5; ++line)
        pdf.drawLine ({ 10, 20.0 + line }, { 95, 20.0 + line }, 0.13, colours::ink);
    pdf.drawGlyph (0xE050, { 11, 23 }, 4.0, colours::ink);
    pdf.drawGlyph (0xE0A4, { 20, 22 }, 4.0, colours::ink);
    pdf.drawGlyph (0xE0A2, { 30, 21.5 }, 4.0, colours::ink);
    pdf.drawGlyph (0xE1E7, { 33, 21.5 }, 4.0, colours::ink);
    pdf.drawGlyph (0xE262, { 40, 22 }, 4.0, colours::ink);
    pdf.fillPolygon ({ { 50, 18 }, { 60, 17 }, { 60, 17.5 }, { 50, 18.5 } }, colours::ink);
    pdf.strokeBezier ({ 20, 25 }, { 23, 27 }, { 27, 27 }, { 30, 25 }, 0.15, colours::ink);
    pdf.drawRect ({ 70, 18, 5, 4 }, 0.0, colours::selectionFill, true);
    pdf.drawRect ({ 70, 18, 5, 4 }, 0.14, colours::selectionOutline, false);
    // This clip is still open at endPage, which has to restore it before the stream ends.
    pdf.pushClip ({ 0, 0, 52, 148.5 });
    pdf.drawText ("Caf\xC3\xA9 (live) \\ \x01", { 10, 10 }, 2.5, colours::ink);
    pdf.endPage();
    pdf.beginPage (105.0, 148.5);
    pdf.drawText ("page two", { 10, 10 }, 2.5, colours::secondary);
    const auto path = folder / "drawings.pdf";
    pdf.saveToFile (path);
    vl::test::expectPdfPassesTools (path, 2, folder);
}

namespace
{
const std::filesystem::path bravuraOtf = std::filesystem::path (VL_SOURCE_DIR) / "assets" / "fonts" / "Bravura.otf";

// Counts matches that do not overlap. The searched text must not be empty, as the search moves on
// by its length.
std::size_t occurrences (const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (auto at = text.find (what); at != std::string::npos; at = text.find (what, at + what.size()))
        ++n;
    return n;
}
} // namespace

TEST (PdfRenderContext, MusicGlyphsComeFromTheFontsOutlinesEachWrittenOncePerFile)
{
    PdfRenderContext pdf (exportScale, bravuraOtf);
    ASSERT_TRUE (pdf.hasMusicFont()) << bravuraOtf;
    // Each page draws 20 clefs, one rest and one dynamic; repeating them on a second page shows
    // that codes and procedures are shared across the file.
    for (int page = 0; page < 2; ++page)
    {
        pdf.beginPage (105.0, 148.5);
        for (int i = 0; i < 20; ++i)
            pdf.drawGlyph (0xE050, { 10.0 + i, 20 }, 4.0, colours::ink); // treble clef
        pdf.drawGlyph (0xE4E5, { 10, 30 }, 4.0, colours::ink);             // quarter rest
        pdf.drawGlyph (0xE520, { 10, 40 }, 2.0, colours::ink);             // p, half size
        pdf.drawText ("Allegro", { 10, 50 }, 2.0, colours::ink);
    }
    const auto file = pdf.finish();

    // The glyph is set in the embedded font at 4 staff spaces to the em, its origin on the baseline.
    const auto lines = linesOf (pageContent (file, 0));
    ASSERT_GE (lines.size(), 6u);
    EXPECT_EQ (lines[0], ink + " rg");
    EXPECT_EQ (lines[1], "BT");
    EXPECT_EQ (lines[2], "/F2 20.000 Tf");
    EXPECT_EQ (lines[3], "1 0 0 1 50.000 642.500 Tm");
    EXPECT_EQ (lines[4], "<00> Tj");
    EXPECT_EQ (lines[5], "ET");
    EXPECT_NE (pageContent (file, 0).find ("/F2 10.000 Tf\n1 0 0 1 50.000 542.500 Tm\n<02> Tj"), std::string::npos);
    EXPECT_NE (pageContent (file, 0).find ("/F1 10.000 Tf"), std::string::npos); // text stays Helvetica

    EXPECT_EQ (occurrences (file, "/Subtype /Type3"), 1u);
    // d1 stands at the start of a Type 3 glyph procedure, so counting it counts the procedures.
    EXPECT_EQ (occurrences (file, " d1\n"), 3u); // three glyphs, one procedure each, for 42 drawings on two pages
    EXPECT_NE (file.find ("/Differences [0 /uniE050 /uniE4E5 /uniE520]"), std::string::npos);
    // Two pages take objects 4 to 7, so the music font comes after them as 8, and both page
    // dictionaries name it.
    EXPECT_EQ (occurrences (file, "/Font << /F1 3 0 R /F2 8 0 R >>"), 2u);
    EXPECT_NE (file.find ("/Kids [4 0 R 6 0 R]"), std::string::npos); // pages keep their numbers
    EXPECT_EQ (file.find ("(G) Tj"), std::string::npos);
}

TEST (PdfRenderContext, WithoutAUsableFontFileGlyphsKeepTheirStandIns)
{
    // The inner block closes the stream, so the junk is on disk before a context reads it.
    vl::test::TempFolder folder;
    {
        std::ofstream junk (folder / "junk.otf");
        junk << "not a font";
    }
    for (const auto& font : { folder / "missing.otf", folder / "junk.otf" })
    {
        SCOPED_TRACE (font.filename().string());
        PdfRenderContext pdf (exportScale, font);
        // A font that cannot be read is no error for the caller: the constructor returns normally
        // and hasMusicFont reports it.
        EXPECT_FALSE (pdf.hasMusicFont());
        pdf.beginPage (105.0, 148.5);
        pdf.drawGlyph (0xE050, { 0, 0 }, 4.0, colours::ink);
        pdf.drawGlyph (0xE0A4, { 0, 0 }, 4.0, colours::ink);
        const auto file = pdf.finish();
        EXPECT_NE (file.find ("(G) Tj"), std::string::npos);
        EXPECT_NE (file.find (" c\nf\n"), std::string::npos); // the black notehead as an ellipse
        EXPECT_EQ (file.find ("Type3"), std::string::npos);
    }
    // A code point the font lacks falls back alone.
    PdfRenderContext pdf (exportScale, bravuraOtf);
    pdf.beginPage (105.0, 148.5);
    // The unknown code point comes first and uses up no font code, so the next glyph still gets
    // 00. Without the font that glyph would be written as F:.
    pdf.drawGlyph (0xF8FF, { 0, 0 }, 4.0, colours::ink);
    pdf.drawGlyph (0xE062, { 0, 0 }, 4.0, colours::ink);
    const auto content = pageContent (pdf.finish(), 0);
    EXPECT_NE (content.find ("(?) Tj"), std::string::npos);
    EXPECT_NE (content.find ("<00> Tj"), std::string::npos);
}

// Among the picked values, -0.0 and -1e-9 keep their minus as -0.000; 2.675 is stored just below
// its decimal value and gives 2.67; 9.999999 carries into a new digit as 10.000; 4503599627370497
// is 2^52 + 1, where doubles hold no fraction; 1e300 needs over 300 digits.
TEST (PdfRenderContext, FixedPointTextIsTheSameAsTheStreamsWrites)
{
    // Differential: every value written as an output stream in fixed notation would write it.
    std::vector<double> values { 0.0, -0.0, 0.0005, 0.0015, 0.0025, -0.0005, 1.0005, 2.675, 12.5, 742.5, -742.4995, 0.078431372549,
                                 1e-9, -1e-9, 123456789.0125, 9.999999, 0.1 + 0.2, 1e15, -1e15, 4503599627370497.0, 1e300, -1e300,
                                 5e-324, 0.9995, 99.9995 };
    // The fixed seed lets a failure come back on the next run.
    std::mt19937_64 random (2024);
    std::uniform_real_distribution<double> unit (-1.0, 1.0);
    std::uniform_int_distribution<int> exponent (-12, 12);
    for (int i = 0; i < 200000; ++i)
        values.push_back (unit (random) * std::pow (10.0, exponent (random)));
    // A whole number of thousandths plus half of one, such as 12.345 + 0.0005 = 12.3455. The
    // double may lie a little above, below or on the half, and that decides the rounding.
    for (int i = 0; i < 20000; ++i)
        values.push_back (std::round (unit (random) * 1e6) / 1000.0 + 0.0005); // halfway cases of 3 decimals
    for (const int decimals : { 3, 2 })
        for (const double v : values)
        {
            std::ostringstream stream;
            stream << std::fixed << std::setprecision (decimals) << v;
            std::string text;
            appendFixed (text, v, decimals);
            // Ends the test at the first difference instead of reporting thousands; hexfloat shows
            // the exact double.
            ASSERT_EQ (text, stream.str()) << "value " << std::hexfloat << v;
        }
}
