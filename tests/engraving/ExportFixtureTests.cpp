// Whole scores laid out and exported the way the export command does it (PDF at 5 points, SVG at
// 8 units per staff space, an empty overlay), then handed to the PDF and SVG tools.
#include "vl/engraving/PdfRenderContext.h"
#include "vl/engraving/SvgRenderContext.h"

#include "vl/io/MidiFileWriter.h"

#include "EngravingFixtures.h"
#include "ExportToolChecks.h"
#include "support/ExpectThrow.h"
#include "support/SmallDisk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <regex>

using namespace vl::core;
using namespace vl::engraving;

namespace
{
const std::filesystem::path bravuraOtf = std::filesystem::path (VL_SOURCE_DIR) / "assets" / "fonts" / "Bravura.otf";

// Draws every page into one document and saves once at the end. Each page is opened with its own
// size before it is rendered, and closed before the next one starts.
void exportPdf (const ScoreLayout& layout, const std::filesystem::path& file, const std::filesystem::path& musicFont = bravuraOtf)
{
    PdfRenderContext pdf (5.0, musicFont);
    for (std::size_t i = 0; i < layout.pages.size(); ++i)
    {
        pdf.beginPage (layout.pages[i].width, layout.pages[i].height);
        layout.renderPage (i, pdf, RenderOverlay {});
        pdf.endPage();
    }
    pdf.saveToFile (file);
}

// Exports a single page, unlike exportPdf. The returned text is for searching and counting in the
// test, while the saved file is what the outside tools read.
std::string exportSvg (const ScoreLayout& layout, std::size_t pageIndex, const std::filesystem::path& file)
{
    SvgRenderContext svg (8.0);
    svg.beginPage (layout.pages[pageIndex].width, layout.pages[pageIndex].height);
    layout.renderPage (pageIndex, svg, RenderOverlay {});
    const std::string text = svg.finish();
    svg.saveToFile (file);
    return text;
}

// The dots don't lengthen the note: duration must already include them, as in 3/8 with one dot for
// a dotted quarter.
NotationElement chord (ElementId id, Rational onset, Rational duration, std::initializer_list<const char*> pitches,
                       std::uint8_t dots = 0)
{
    auto element = vl::test::chordOf (id, onset, duration, pitches);
    std::get<Chord> (element.data).dots = dots;
    return element;
}

// A piano piece of four measures: every duration from whole to sixteenth, dots, accidentals, a chord,
// a tie, a slur, rests, a dynamic and an accent.
Score onePageScore (std::string title)
{
    auto score = createScoreFromSpec (vl::ui::NewScoreSpec { std::move (title), "A. N. Other", 0, 4, {}, { -3, "minor" }, 96 });
    ElementId id = 1;
    // Replaces the id of the element and of each chord note with the next from one counter, so
    // callers pass 0. The returned reference is to the last element of the voice; the calls that
    // use it add their chords in rising onset order, and finish with it before the next add to
    // that voice.
    const auto add = [&] (std::size_t measure, NotationElement element, std::size_t staff = 0) -> NotationElement& {
        element.id = id++;
        if (auto* c = std::get_if<Chord> (&element.data))
            for (auto& n : c->notes)
                n.id = id++;
        auto& voice = score.measureAt (0, staff, measure).voice (0);
        voice.addElement (std::move (element));
        return voice.elements.back();
    };
    const auto chordIn = [] (NotationElement& e) -> Chord& { return std::get<Chord> (e.data); };

    // Measure 0 adds up to a full 4/4: 3/8 + 1/8 + 1/2 = 1. The slur runs from the dotted quarter
    // to the eighth after it.
    chordIn (add (0, chord (0, Rational (0), Rational (3, 8), { "C5" }, 1))).slurStart = true;
    auto& second = chordIn (add (0, chord (0, Rational (3, 8), Rational (1, 8), { "D5" })));
    second.slurStop = true;
    second.articulations.push_back (ArticulationType::Accent);
    add (0, chord (0, Rational (1, 2), Rational (1, 2), { "Eb4", "G4", "C5" }));
    add (0, NotationElement { 0, Rational (0), Dynamic { DynamicLevel::mf } });
    // 1/16 + 1/16 + 1/8 + 1/4 and a half rest fill measure 1 exactly.
    add (1, chord (0, Rational (0), Rational (1, 16), { "F#5" }));
    add (1, chord (0, Rational (1, 16), Rational (1, 16), { "G5" }));
    add (1, chord (0, Rational (1, 8), Rational (1, 8), { "A5" }));
    add (1, chord (0, Rational (1, 4), Rational (1, 4), { "Bb4" }));
    add (1, vl::test::restOf (0, Rational (1, 2), Rational (1, 2)));
    // The tie crosses a barline, so its start and stop flags sit on notes in two different
    // measures.
    chordIn (add (2, chord (0, Rational (0), Rational (1), { "C4" }))).notes[0].tiedStart = true;
    chordIn (add (3, chord (0, Rational (0), Rational (1), { "C4" }))).notes[0].tiedStop = true;
    for (std::size_t m = 0; m < 3; ++m)
        add (m, chord (0, Rational (0), Rational (1, 2), { "C3", "G3" }), 1);
    add (3, vl::test::restOf (0, Rational (0), Rational (1), true), 1);
    // The ids came from the local counter, so the score's own next id has to be brought up to date
    // with them.
    score.recomputeNextElementId();
    return score;
}

// A string quartet long enough for several pages.
Score manyPageScore()
{
    auto score = createScoreFromSpec (vl::ui::NewScoreSpec { "Quartet", "", 1, 48, {}, { 2, "major" }, 120 });
    vl::test::fillWithQuarters (score);
    return score;
}

// Counts matches that don't overlap, since the search resumes behind each hit: "aa" occurs once in
// "aaa". The searched text must not be empty, or the position would never advance.
std::size_t countOf (const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (auto at = text.find (what); at != std::string::npos; at = text.find (what, at + what.size()))
        ++n;
    return n;
}

// Callers assert on this, so a missing tool fails the test instead of skipping it.
bool haveAllTools()
{
    return vl::test::haveTools ({ "qpdf", "pdfinfo", "pdffonts", "pdftoppm", "xmllint", "rsvg-convert", "convert", "compare", "identify" });
}

/** How far page `index` of the PDF export differs from the same page's SVG export, both as 840 x 1188 pictures. */
double pdfAgainstSvg (const ScoreLayout& layout, std::size_t index, const std::filesystem::path& musicFont, const std::string& name,
                      const vl::test::TempFolder& folder)
{
    exportPdf (layout, folder / (name + ".pdf"), musicFont);
    exportSvg (layout, index, folder / (name + ".svg"));
    // The PDF holds all pages and its renderer counts from 1, hence index + 1; the SVG holds just
    // the one page. The name prefix keeps the files of two comparisons in one folder apart.
    const auto fromPdf = vl::test::renderPdfPage (folder / (name + ".pdf"), int (index) + 1, 840, 1188, folder / (name + "-pdf"), folder);
    const auto fromSvg = folder / (name + "-svg.png");
    vl::test::renderSvg (folder / (name + ".svg"), fromSvg, folder);
    return vl::test::pictureDifference (fromPdf, fromSvg, folder);
}
} // namespace

TEST (ExportFixture, AOnePageScorePassesEveryPdfAndSvgCheck)
{
    ASSERT_TRUE (haveAllTools()) << "PDF or SVG tools missing (scripts/setup installs them)";
    vl::test::TempFolder folder;
    // The title mixes a two-byte UTF-8 letter with the characters that XML needs escaped.
    const auto layout = vl::test::layOut (onePageScore ("\xC3\x89tude <No. 1> & \"Fin\""));
    ASSERT_EQ (layout.pages.size(), 1u);

    exportPdf (layout, folder / "score.pdf");
    // The page is 105 by 148.5 staff spaces, so 5 points each give 525 by 742.5. At the SVG's 8
    // units the same page is 840 by 1188, the picture size pdfAgainstSvg uses.
    EXPECT_NE (vl::test::readText (folder / "score.pdf").find ("/MediaBox [0 0 525.00 742.50]"), std::string::npos);
    vl::test::expectPdfPassesTools (folder / "score.pdf", 1, folder);
    vl::test::expectPdfFontsClean (folder / "score.pdf", true, folder);

    const auto& page = layout.pages[0];
    const auto svg = exportSvg (layout, 0, folder / "score.svg");
    // With an empty overlay nothing but the layout is drawn, so each kind of SVG element must
    // occur exactly as often as the layout has items of that kind. Glyphs and texts are told apart
    // by their font family.
    EXPECT_EQ (countOf (svg, "  <line "), page.lines.size());
    EXPECT_EQ (countOf (svg, "  <polygon "), page.polygons.size());
    EXPECT_EQ (countOf (svg, "  <path "), page.curves.size());
    EXPECT_EQ (countOf (svg, "font-family=\"Bravura, serif\""), page.glyphs.size());
    EXPECT_EQ (countOf (svg, "font-family=\"sans-serif\""), page.texts.size());
    EXPECT_NE (svg.find (">\xC3\x89tude &lt;No. 1&gt; &amp; &quot;Fin&quot;</text>"), std::string::npos);
    vl::test::expectSvgPassesTools (folder / "score.svg", folder / "score.png", folder);
}

TEST (ExportFixture, AManyPageScoreExportsEveryPageToPdf)
{
    ASSERT_TRUE (haveAllTools()) << "PDF or SVG tools missing (scripts/setup installs them)";
    vl::test::TempFolder folder;
    const auto layout = vl::test::layOut (manyPageScore());
    ASSERT_GE (layout.pages.size(), 3u);

    exportPdf (layout, folder / "quartet.pdf");
    const auto pdf = vl::test::readText (folder / "quartet.pdf");
    // The page count in the PDF's page tree must match the layout, so a dropped or doubled page
    // shows here.
    EXPECT_NE (pdf.find ("/Count " + std::to_string (layout.pages.size()) + " >>"), std::string::npos);
    vl::test::expectPdfPassesTools (folder / "quartet.pdf", int (layout.pages.size()), folder);
    vl::test::expectPdfFontsClean (folder / "quartet.pdf", true, folder);

    const auto last = layout.pages.size() - 1;
    exportSvg (layout, last, folder / "last.svg");
    vl::test::expectSvgPassesTools (folder / "last.svg", folder / "last.png", folder);
}

TEST (ExportFixture, AMidiTitleOfStrayBytesStillGivesReadableFiles)
{
    ASSERT_TRUE (haveAllTools()) << "PDF or SVG tools missing (scripts/setup installs them)";
    vl::test::TempFolder folder;
    // Latin-1 and a control byte, as MIDI track names arrive.
    const auto layout = vl::test::layOut (onePageScore ("Ch\xE2teau \x01\x1B[0m \xFF"));
    exportPdf (layout, folder / "title.pdf");
    vl::test::expectPdfPassesTools (folder / "title.pdf", 1, folder);
    const auto svg = exportSvg (layout, 0, folder / "title.svg");
    // EF BF BD is U+FFFD, the replacement character, in UTF-8. The stray E2 and FF are not valid
    // UTF-8 here, and 01 and 1B are not allowed in XML 1.0, so each of the four becomes one
    // U+FFFD. The printable [0m and the t after E2 stay.
    EXPECT_NE (svg.find ("Ch\xEF\xBF\xBDteau \xEF\xBF\xBD\xEF\xBF\xBD[0m \xEF\xBF\xBD"), std::string::npos);
    vl::test::expectSvgPassesTools (folder / "title.svg", folder / "title.png", folder);
}

TEST (ExportFixture, APdfPageShowsTheSameMusicAsItsSvg)
{
    ASSERT_TRUE (haveAllTools()) << "PDF or SVG tools missing (scripts/setup installs them)";
    // Measured share of pixels that differ: with the outlines 0.08 % (piano, nearly all of it the title, set in
    // Helvetica's stand-in against fontconfig's sans-serif) and 0.002 % (quartet); with the stand-ins 0.30 % and 0.24 %.
    constexpr double sameMusic = 0.0015;
    struct Case
    {
        const char* name;
        Score score;
        std::size_t page;
    };
    // Pages count from 0, so the quartet is compared on its second page.
    const Case cases[] = { { "piano", onePageScore ("Sonatina"), 0 }, { "quartet", manyPageScore(), 1 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        vl::test::TempFolder folder;
        const auto layout = vl::test::layOut (c.score);
        ASSERT_GT (layout.pages.size(), c.page);
        const double outlines = pdfAgainstSvg (layout, c.page, bravuraOtf, "outlines", folder);
        const double standIns = pdfAgainstSvg (layout, c.page, folder / "no-font.otf", "stand-ins", folder);
        std::cout << c.name << ": PDF with outlines against SVG " << outlines << ", with stand-ins " << standIns << "\n";
        // Without this check a negative result would pass the upper limit below.
        EXPECT_GE (outlines, 0.0);
        EXPECT_LT (outlines, sameMusic);
        EXPECT_GT (standIns, sameMusic); // the measure tells the two apart
    }
}

TEST (ExportFixture, APdfWithoutItsFontFileStillExportsWithStandIns)
{
    ASSERT_TRUE (haveAllTools()) << "PDF or SVG tools missing (scripts/setup installs them)";
    vl::test::TempFolder folder;
    const auto layout = vl::test::layOut (onePageScore ("Sonatina"));
    exportPdf (layout, folder / "stand-ins.pdf", folder / "no-such-font.otf");
    vl::test::expectPdfPassesTools (folder / "stand-ins.pdf", 1, folder);
    vl::test::expectPdfFontsClean (folder / "stand-ins.pdf", false, folder);
    EXPECT_NE (vl::test::readText (folder / "stand-ins.pdf").find ("(G) Tj"), std::string::npos);
}

TEST (ExportFixture, OnAFullDiskEveryExportSaysWhyAndKeepsTheEarlierFile)
{
    vl::test::TempFolder folder;
    // Declared after the folder that contains it, so the disk is destroyed before the folder. Its
    // size is 4 MiB, enough for one export plus the filler.
    const vl::test::SmallDisk disk (folder / "disk", 4 << 20);
    if (! disk.isMounted())
        GTEST_SKIP() << disk.reason() << " (needs root); the full-disk messages are not checked";
    const auto score = onePageScore ("Full");
    const auto layout = vl::test::layOut (score);
    // Pairs each writer with the start of its error message. The lambdas hold references to score
    // and layout, which outlive them in this scope.
    const struct
    {
        const char* name;
        const char* text;
        std::function<void (const std::filesystem::path&)> save;
    } cases[] = {
        { "score.mid", "Failed writing MIDI file: ", [&] (const auto& path) { writeMidiFile (score, path, 480); } },
        { "score.pdf", "Failed writing PDF file: ", [&] (const auto& path) { exportPdf (layout, path); } },
        { "score.svg", "Failed writing SVG file: ", [&] (const auto& path) { exportSvg (layout, 0, path); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto path = folder / "disk" / c.name;
        // The first save has to succeed, because its bytes are what the failed second save must
        // leave untouched.
        ASSERT_NO_THROW (c.save (path)) << "the earlier export must fit";
        const auto earlier = vl::test::readText (path);
        const auto filler = folder / "disk" / "filler";
        ASSERT_TRUE (disk.fillWith (filler));
        // The whole message is the prefix, the target path and the system's text for ENOSPC, so
        // the user learns which file failed and why.
        vl::test::expectThrowWithText<std::runtime_error> ([&] { c.save (path); },
                                                           c.text + path.string() + ": " + std::strerror (ENOSPC));
        // A writer that emptied the target before finding the disk full would fail here.
        EXPECT_EQ (vl::test::readText (path), earlier);
        // Removing the filler and the export gives the next case its room back, and leaves the
        // disk empty unless the failed save left something behind.
        std::filesystem::remove (filler);
        std::filesystem::remove (path);
        EXPECT_TRUE (std::filesystem::is_empty (folder / "disk")) << "a temporary file was left behind";
    }
}
