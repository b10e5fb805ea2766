// Text in the PDF: Helvetica with WinAnsiEncoding, each character of that encoding as its byte, and what
// a PDF reader no one here wrote (pdftotext) reads back from an exported score.
#include "vl/engraving/PdfRenderContext.h"
#include "vl/engraving/TextMetrics.h"

#include "EngravingFixtures.h"
#include "ExportToolChecks.h"

#include <gtest/gtest.h>

using namespace vl::engraving;

TEST (PdfText, EachCharacterOfWinAnsiBecomesItsByteAndOthersAQuestionMark)
{
    struct Case
    {
        const char* name;
        std::string utf8;
        std::string bytes;
    };
    // A hex escape takes in every hex digit after it, so literals are split where a letter such as
    // e or b follows. In the malformed case \xC3 wants a continuation byte but meets b: it becomes
    // one mark and the b survives. A valid character outside the encoding gives one mark however
    // many bytes it has.
    const Case cases[] = {
        { "ASCII", "Allegro (= 120)", "Allegro (= 120)" },
        { "German letters", "Gr\xC3\xBC\xC3\x9F" "e \xC3\x84pfel", "Gr\xFC\xDF" "e \xC4pfel" },
        { "French and Spanish", "\xC3\x89t\xC3\xA9 \xC3\xA7\xC3\xA0 \xC3\xB1 \xC2\xBF", "\xC9t\xE9 \xE7\xE0 \xF1 \xBF" },
        { "euro sign", "5 \xE2\x82\xAC", "5 \x80" },
        { "typographic quotes and dashes", "\xE2\x80\x9E" "Lied\xE2\x80\x9C \xE2\x80\x98s\xE2\x80\x99 \xE2\x80\x93\xE2\x80\x94",
          "\x84Lied\x93 \x91s\x92 \x96\x97" },
        { "letters WinAnsi keeps beyond Latin-1", "\xC5\x92\xC5\xA0\xC5\xBD\xC5\xB8", "\x8C\x8A\x8E\x9F" },
        { "characters outside it, one mark each", "\xCE\xA9 \xE2\x99\xAA \xF0\x9F\x8E\xB5", "? ? ?" },
        { "malformed bytes, one mark each", "a\xC3" "b\xFF\x80", "a?b??" },
        { "control characters as spaces", "a\tb\x7F" "c\xC2\x85", "a b c " },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (toWinAnsi (c.utf8), c.bytes);
    }
    // Widths follow the characters, not the UTF-8 bytes.
    EXPECT_DOUBLE_EQ (textWidth ("\xC3\xBC", 1.0), textWidth ("u", 1.0));
    // Helvetica's widths for P, n, o and the full stop, in em: 0.667 + 0.556 + 0.556 + 0.278 =
    // 2.057.
    EXPECT_DOUBLE_EQ (textWidth ("Pno.", 1.9), 2.057 * 1.9);
}

TEST (PdfText, AGermanTitleAndLyricReadBackFromTheExportedFile)
{
    ASSERT_TRUE (vl::test::haveTools ({ "pdftotext" })) << "pdftotext (poppler-utils) is missing";
    auto score = vl::test::oneStaffScore (1);
    score.metadata.title = "Sch\xC3\xB6ne Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x93 5 \xE2\x82\xAC";
    // The last lyric is a Greek letter, which WinAnsi cannot hold, so it takes the path to the
    // question mark.
    const char* words[] = { "Fr\xC3\xBChling", "s\xC3\xBC\xC3\x9F", "Tr\xC3\xA4ume", "\xCE\xA9" };
    // Four quarters fill the one bar, each with one word as its lyric.
    for (int i = 0; i < 4; ++i)
    {
        auto chord = vl::test::chordOf (vl::core::ElementId (i + 1), vl::core::Rational (i, 4), vl::core::Rational (1, 4), { "G4" });
        std::get<vl::core::Chord> (chord.data).lyrics.push_back ({ 1, words[i], false });
        vl::test::addTo (score, 0, chord);
    }
    const auto layout = vl::test::layOut (score);

    vl::test::TempFolder folder;
    const auto file = folder / "lieder.pdf";
    PdfRenderContext pdf (5.0);
    // The page takes its size from the layout, so the drawn coordinates fit it.
    pdf.beginPage (layout.pages[0].width, layout.pages[0].height);
    layout.renderPage (0, pdf, RenderOverlay {});
    pdf.saveToFile (file);

    // The final dash makes pdftotext print to standard output, where text.out picks it up.
    const auto text = vl::test::runTool ("pdftotext -enc UTF-8 " + vl::test::quoted (file) + " -", folder);
    ASSERT_EQ (text.status, 0) << text.err;
    for (const std::string& expected : { score.metadata.title, std::string (words[0]), std::string (words[1]), std::string (words[2]) })
        EXPECT_NE (text.out.find (expected), std::string::npos) << expected << " not in:\n" << text.out;
    EXPECT_EQ (text.out.find ("\xCE\xA9"), std::string::npos);
    // The omega reads back as a question mark next to the lyric before it, which shows that it was
    // replaced and not dropped.
    EXPECT_NE (text.out.find ("Tr\xC3\xA4ume ?"), std::string::npos) << text.out;
}
