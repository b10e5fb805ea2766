/*
 * Compares the SVG text that SvgRenderContext produces with exact expected strings, so a change in
 * attribute order, indentation or rounding shows up as a failure. The usual path is beginPage,
 * some drawing calls, then finish, which closes what is still open and returns the document. The
 * drawn helper cuts the shared page start and end away, leaving the elements under test. Later
 * tests cover the order of calls (finish twice, save before finish, draw without a page) and the
 * escaping of malformed bytes. The last test hands a mixed page to external SVG tools.
 */
#include "vl/engraving/SvgRenderContext.h"

#include "ExportToolChecks.h"
#include "support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace vl::engraving;

namespace
{
// Coordinates and widths are multiplied by this before they are written: x = 1 becomes 8.000 and a
// 0.14 stroke becomes 1.120. The expected strings below have it worked in, so changing it means
// changing them too.
constexpr double exportScale = 8.0;

// A page of 105 by 148.5 units at the scale of 8 gives 840 by 1188. The string stops before the
// root's end tag, so tests can append their elements and then the closing tag.
const std::string pageStart = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"840.000\" height=\"1188.000\" "
                              "viewBox=\"0 0 840.000 1188.000\">\n"
                              "  <rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";

// What one drawing adds between the page's start and its end.
std::string drawn (const std::function<void (SvgRenderContext&)>& draw)
{
    // A fresh context for each call keeps clip numbers and open groups of one case out of the
    // next.
    SvgRenderContext svg (exportScale);
    svg.beginPage (105.0, 148.5);
    draw (svg);
    std::string text = svg.finish();
    // The marker makes a broken frame fail the caller's comparison and keeps the whole text in the
    // failure message. It also guards the substr below, which relies on both ends being there.
    if (! text.starts_with (pageStart) || ! text.ends_with ("</svg>\n"))
        return "<not a page>" + text;
    // The 7 is the length of the closing tag with its newline: six characters and one line break.
    return text.substr (pageStart.size(), text.size() - pageStart.size() - 7);
}

// U+FFFD in UTF-8. It is a std::string rather than a literal so that the expected values can be
// joined with +.
const std::string replacement = "\xEF\xBF\xBD";
} // namespace

TEST (SvgRenderContext, APageIsTheRootElementWithAWhiteBackground)
{
    SvgRenderContext svg (exportScale);
    svg.beginPage (105.0, 148.5);
    EXPECT_EQ (svg.finish(), pageStart + "</svg>\n");
}

TEST (SvgRenderContext, EachDrawingOperationWritesItsElementWithThreeDecimals)
{
    // The draw function takes the context, and what labels the case when its comparison fails.
    struct Case
    {
        const char* what;
        std::function<void (SvgRenderContext&)> draw;
        std::string expected;
    };
    // Colours carry their opacity in the top byte: 0x80000000 is black at 128 / 255, written as
    // 0.502. The ink cases are opaque and expect no opacity attribute. A filled rectangle ignores
    // its line width, so the 0.5 appears nowhere in the output. The surrogate 0xD800 cannot be
    // written in XML even as a character reference, hence the reference to U+FFFD.
    const std::vector<Case> cases {
        { "translucent line", [] (auto& c) { c.drawLine ({ 1, 2 }, { 3, 2 }, 0.14, colours::selectionOutline); },
          "  <line x1=\"8.000\" y1=\"16.000\" x2=\"24.000\" y2=\"16.000\" stroke=\"#4299e1\" stroke-width=\"1.120\" "
          "stroke-opacity=\"0.784\"/>\n" },
        { "filled rect", [] (auto& c) { c.drawRect ({ 1, 2, 3, 4 }, 0.5, colours::selectionFill, true); },
          "  <rect x=\"8.000\" y=\"16.000\" width=\"24.000\" height=\"32.000\" fill=\"#4299e1\" "
          "fill-opacity=\"0.216\" stroke=\"none\"/>\n" },
        { "outlined rect", [] (auto& c) { c.drawRect ({ 1, 2, 3, 4 }, 0.14, colours::ink, false); },
          "  <rect x=\"8.000\" y=\"16.000\" width=\"24.000\" height=\"32.000\" fill=\"none\" stroke=\"#14161a\" "
          "stroke-width=\"1.120\"/>\n" },
        { "polygon", [] (auto& c) { c.fillPolygon ({ { 0, 0 }, { 2, 0 }, { 2, 1 } }, colours::annotationFill); },
          "  <polygon points=\"0.000,0.000 16.000,0.000 16.000,8.000\" fill=\"#ffb300\" fill-opacity=\"0.863\"/>\n" },
        { "two points draw no polygon", [] (auto& c) { c.fillPolygon ({ { 0, 0 }, { 2, 0 } }, colours::ink); }, "" },
        { "bezier", [] (auto& c) { c.strokeBezier ({ 0, 0 }, { 1, 1 }, { 2, 1 }, { 3, 0 }, 0.2, colours::ink); },
          "  <path d=\"M 0.000 0.000 C 8.000 8.000, 16.000 8.000, 24.000 0.000\" fill=\"none\" stroke=\"#14161a\" "
          "stroke-width=\"1.600\"/>\n" },
        { "named glyph", [] (auto& c) { c.drawGlyph (0xE0A4, { 1, 2 }, 4.0, colours::ink); },
          "  <text x=\"8.000\" y=\"16.000\" font-family=\"Bravura, serif\" font-size=\"32.000\" fill=\"#14161a\" "
          "data-glyph=\"noteheadBlack\">&#xE0A4;</text>\n" },
        { "glyph without a name", [] (auto& c) { c.drawGlyph (0xE06A, { 1, 2 }, 4.0, 0x80000000u); },
          "  <text x=\"8.000\" y=\"16.000\" font-family=\"Bravura, serif\" font-size=\"32.000\" fill=\"#000000\" "
          "fill-opacity=\"0.502\">&#xE06A;</text>\n" },
        { "glyph XML cannot hold", [] (auto& c) { c.drawGlyph (0xD800, { 0, 0 }, 4.0, colours::ink); },
          "  <text x=\"0.000\" y=\"0.000\" font-family=\"Bravura, serif\" font-size=\"32.000\" fill=\"#14161a\">"
          "&#xFFFD;</text>\n" },
        { "text", [] (auto& c) { c.drawText ("a<b & c", { 1, 2 }, 2.0, colours::secondary); },
          "  <text x=\"8.000\" y=\"16.000\" font-family=\"sans-serif\" font-size=\"16.000\" fill=\"#4b5260\">"
          "a&lt;b &amp; c</text>\n" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (drawn (c.draw), c.expected) << c.what;
}

TEST (SvgRenderContext, KnowsTheSmuflNamesOfTheGlyphsTheEngraverDraws)
{
    // The scan covers 0xE000 to 0xE5FF, 1536 code points. The tuplet digits from 0xE883 lie beyond
    // it and are not part of the count.
    int named = 0;
    for (std::uint32_t cp = 0xE000; cp < 0xE600; ++cp)
        named += SvgRenderContext::smuflGlyphName (cp).empty() ? 0 : 1;
    // The total catches names added or lost in the range that the samples below do not touch.
    // Naming another glyph there means raising this number.
    EXPECT_EQ (named, 62);
    // An empty name is the answer for a code point without an entry, whether it is an ordinary
    // letter (0x41), a gap among named glyphs (0xE523) or the one just past tuplet9 (0xE88A).
    const std::vector<std::pair<std::uint32_t, std::string_view>> cases {
        { 0xE000, "brace" },          { 0xE069, "unpitchedPercussionClef1" }, { 0xE089, "timeSig9" },
        { 0xE245, "flag32ndDown" },   { 0xE4AD, "articMarcatoBelow" },        { 0xE4C1, "fermataBelow" },
        { 0xE4E8, "rest32nd" },       { 0xE536, "dynamicSforzato" },          { 0xE523, "" },
        { 0x41, "" },                 { 0xE539, "dynamicSforzato" },          { 0xE883, "tuplet3" },
        { 0xE889, "tuplet9" },        { 0xE88A, "" },
    };
    for (const auto& [cp, name] : cases)
        EXPECT_EQ (SvgRenderContext::smuflGlyphName (cp), name) << std::hex << cp;
}

TEST (SvgRenderContext, ClipsAreNumberedGroupsThatFinishCloses)
{
    const auto text = drawn ([] (auto& c) {
        c.popClip(); // nothing open: nothing written
        c.pushClip ({ 1, 2, 3, 4 });
        c.pushClip ({ 0, 0, 1, 1 });
    });
    // Each clip writes its definition before the group that refers to it, and the ids count up
    // from 1. The two end tags come from finish, since nothing in the lambda popped these groups.
    EXPECT_EQ (text, "  <defs><clipPath id=\"clip1\"><rect x=\"8.000\" y=\"16.000\" width=\"24.000\" height=\"32.000\"/>"
                     "</clipPath></defs>\n  <g clip-path=\"url(#clip1)\">\n"
                     "  <defs><clipPath id=\"clip2\"><rect x=\"0.000\" y=\"0.000\" width=\"8.000\" height=\"8.000\"/>"
                     "</clipPath></defs>\n  <g clip-path=\"url(#clip2)\">\n"
                     "  </g>\n  </g>\n");
    // The first pop closes the group and the second finds nothing open. A single end tag in the
    // result shows that finish does not close the popped group again.
    EXPECT_EQ (drawn ([] (auto& c) { c.pushClip ({ 0, 0, 1, 1 }); c.popClip(); c.popClip(); }),
               "  <defs><clipPath id=\"clip1\"><rect x=\"0.000\" y=\"0.000\" width=\"8.000\" height=\"8.000\"/>"
               "</clipPath></defs>\n  <g clip-path=\"url(#clip1)\">\n  </g>\n");
}

TEST (SvgRenderContext, FinishRunsOnceAndANewPageStartsAfresh)
{
    SvgRenderContext svg (exportScale);
    svg.beginPage (10, 10);
    svg.pushClip ({ 0, 0, 1, 1 });
    // Held by value, so the comparison after the next drawing call is with the text as it stood
    // here.
    const std::string first = svg.finish();
    // Drawing on a finished document must leave it alone; an element added now would land after
    // the root's end tag.
    svg.drawLine ({ 0, 0 }, { 1, 1 }, 0.1, colours::ink);
    EXPECT_EQ (svg.finish(), first);

    // The new page has to drop the old elements, the old size and the clip counter: the next clip
    // is clip1 again, not clip2.
    svg.beginPage (105.0, 148.5);
    svg.pushClip ({ 0, 0, 1, 1 });
    EXPECT_EQ (svg.finish(), pageStart
                                 + "  <defs><clipPath id=\"clip1\"><rect x=\"0.000\" y=\"0.000\" width=\"8.000\" "
                                   "height=\"8.000\"/></clipPath></defs>\n  <g clip-path=\"url(#clip1)\">\n  </g>\n</svg>\n");
}

TEST (SvgRenderContext, TextBecomesWellFormedXmlWhateverItsBytes)
{
    // A sequence cut short counts as one error: E2 82 followed by x gives one mark and keeps the
    // x. Where the second byte is out of range for its lead byte, every byte is marked by itself,
    // so ED A0 80 gives three marks and F4 90 80 80 gives four. EF BF BE is valid UTF-8 but
    // encodes U+FFFE, which XML excludes, so it gives one. The explicit length 9 keeps the bytes
    // after the embedded NUL, where a plain literal would end.
    const std::vector<std::pair<std::string, std::string>> cases {
        { "Caf\xC3\xA9 \xF0\x9F\x8E\xB5 \xE2\x82\xAC", "Caf\xC3\xA9 \xF0\x9F\x8E\xB5 \xE2\x82\xAC" },
        { "tab\tnew\nline\r", "tab\tnew\nline\r" },
        { "\"it's\" <b> & >", "&quot;it&apos;s&quot; &lt;b&gt; &amp; &gt;" },
        { std::string ("nul\0bell\x07", 9), "nul" + replacement + "bell" + replacement },
        { "lone \x80 continuation", "lone " + replacement + " continuation" },
        { "cut \xC3", "cut " + replacement },
        { "cut \xE2\x82x", "cut " + replacement + "x" },
        { "overlong \xC0\xAF", "overlong " + replacement + replacement },
        { "surrogate \xED\xA0\x80", "surrogate " + replacement + replacement + replacement },
        { "too high \xF4\x90\x80\x80", "too high " + replacement + replacement + replacement + replacement },
        { "not a character \xEF\xBF\xBE", "not a character " + replacement },
        { "latin-1 \xE9t\xE9", "latin-1 " + replacement + "t" + replacement },
        { "\xFF\xFE", replacement + replacement },
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ (SvgRenderContext::escapeSvgText (input), expected) << input;
}

TEST (SvgRenderContext, SavingBeforeFinishStillWritesACompleteDocument)
{
    vl::test::TempFolder folder;
    const auto draw = [] (SvgRenderContext& svg) {
        svg.beginPage (105.0, 148.5);
        svg.pushClip ({ 0, 0, 50, 50 });
        svg.pushClip ({ 0, 0, 20, 20 });
        svg.drawText ("clipped", { 1, 5 }, 2.0, colours::ink);
    };
    SvgRenderContext unfinished (exportScale);
    draw (unfinished);
    const auto path = folder / "unfinished.svg";
    // Two clip groups and the root are still open here, so the saved text has to include their end
    // tags.
    unfinished.saveToFile (path);

    SvgRenderContext finished (exportScale);
    draw (finished);
    // An identical drawing that was finished in the usual way is the yardstick for the file saved
    // early.
    EXPECT_EQ (vl::test::readText (path), finished.finish());
    const auto finishedPath = folder / "finished.svg";
    finished.saveToFile (finishedPath);
    EXPECT_EQ (vl::test::readText (finishedPath), finished.finish());

    // Drawing without a page still saves a document with a root.
    SvgRenderContext pageless (exportScale);
    // Without beginPage the context falls back to a page of its own, which here has the same size
    // as the 105 by 148.5 one.
    pageless.drawLine ({ 0, 0 }, { 1, 1 }, 0.1, colours::ink);
    EXPECT_EQ (pageless.finish(), pageStart
                                      + "  <line x1=\"0.000\" y1=\"0.000\" x2=\"8.000\" y2=\"8.000\" stroke=\"#14161a\" "
                                        "stroke-width=\"0.800\"/>\n</svg>\n");

    // With --noout xmllint prints no document and reports through its exit status, which is 0 for
    // well-formed XML.
    const auto lint = vl::test::runTool ("xmllint --noout " + vl::test::quoted (path), folder);
    EXPECT_EQ (lint.status, 0) << lint.err;
}

TEST (SvgRenderContext, SaveThrowsItsFixedTextWhenTheFileCannotBeCreated)
{
    vl::test::TempFolder folder;
    SvgRenderContext svg (exportScale);
    svg.beginPage (105.0, 148.5);
    // The parent folder does not exist, so opening the file fails with ENOENT. This also pins down
    // that saving creates no folders.
    const auto missing = folder / "no such folder" / "page.svg";
    vl::test::expectThrowWithText<std::runtime_error> ([&] { svg.saveToFile (missing); },
                                                       "Failed to open SVG output file: " + missing.string() + ": " + std::strerror (ENOENT));
}

TEST (SvgToolCheck, DirectDrawingsWithHostileTextPassXmllintAndRsvgConvert)
{
    // Missing tools fail the test and end it here, instead of letting it pass unchecked.
    ASSERT_TRUE (vl::test::haveTools ({ "xmllint", "rsvg-convert", "convert", "fc-match" }))
        << "libxml2-utils, librsvg2-bin, imagemagick or fontconfig missing (scripts/setup installs them)";
    vl::test::TempFolder folder;

    const auto fontConfig = vl::test::writeFontConfig (folder);
    // The variable is set for this one command only. The format string makes fc-match print the
    // path of the font file it chose; fontconfig answers with a substitute when a family is
    // missing, so the name has to be checked.
    const auto match = vl::test::runTool ("FONTCONFIG_FILE=" + vl::test::quoted (fontConfig) + " fc-match -f '%{file}' Bravura", folder);
    EXPECT_NE (match.out.find ("Bravura.otf"), std::string::npos) << "fontconfig does not see Bravura: " << match.out;

    SvgRenderContext svg (exportScale);
    svg.beginPage (105.0, 148.5);
    // Five staff lines at y = 20 to 24; the glyphs below are placed relative to them.
    for (int line = 0; line < 5; ++line)
        svg.drawLine ({ 10, 20.0 + line }, { 95, 20.0 + line }, 0.13, colours::ink);
    svg.drawGlyph (0xE050, { 11, 23 }, 4.0, colours::ink);
    svg.drawGlyph (0xE0A4, { 20, 22 }, 4.0, colours::ink);
    svg.drawGlyph (0xE1E7, { 22, 21.5 }, 4.0, colours::ink);
    svg.fillPolygon ({ { 50, 18 }, { 60, 17 }, { 60, 17.5 }, { 50, 18.5 } }, colours::ink);
    svg.strokeBezier ({ 20, 25 }, { 23, 27 }, { 27, 27 }, { 30, 25 }, 0.15, colours::ink);
    // One drawRect call either fills or strokes, so a filled and outlined selection takes two
    // calls on the same rectangle.
    svg.drawRect ({ 70, 18, 5, 4 }, 0.0, colours::selectionFill, true);
    svg.drawRect ({ 70, 18, 5, 4 }, 0.14, colours::selectionOutline, false);
    // The clip covers the top 15 units of the page, which leaves the text at y = 10 inside. What
    // was drawn earlier stands outside the group and is not clipped.
    svg.pushClip ({ 0, 0, 105, 15 });
    // A MIDI track name turned title: Latin-1 bytes, a control byte and markup.
    svg.drawText ("Track \xE9t\xE9 \x01<1> & \"B\xC3\xA4sse\"", { 10, 10 }, 2.5, colours::ink);
    const auto path = folder / "drawings.svg";
    svg.saveToFile (path); // unfinished, with a clip group open
    vl::test::expectSvgPassesTools (path, folder / "drawings.png", folder);
}
