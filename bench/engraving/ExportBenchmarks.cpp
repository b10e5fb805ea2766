// PDF export of every page of a long score and SVG export of its densest page, as the export command
// runs them: render through the context, then write the file.

#include "vl/engraving/LayoutScore.h"
#include "vl/engraving/PdfRenderContext.h"
#include "vl/engraving/SvgRenderContext.h"

#include "vl/core/ScoreFactories.h"

#include "FilledScores.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace
{
using namespace vl::core;
using namespace vl::engraving;

// A string quartet of 1200 filled measures: 200 pages.
const ScoreLayout& longLayout()
{
    static const ScoreLayout layout = [] {
        auto score = createScoreFromSpec (vl::ui::NewScoreSpec { "Export Benchmark", "Composer", 1, 1200, {}, { 2, "major" }, 120.0 });
        vl::bench::fillEveryMeasure (score);
        return layoutScore (SmuflFontMetadata::builtinBravura(), score, LayoutOptions {});
    }();
    return layout;
}

std::filesystem::path benchFile (const char* name)
{
    return std::filesystem::temp_directory_path() / ("vl-export-bench-" + std::to_string (::getpid()) + name);
}

void pdfExportAllPages (benchmark::State& state, const std::filesystem::path& musicFont)
{
    const auto& layout = longLayout();
    const auto file = benchFile (".pdf");
    for (auto _ : state)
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
    state.counters["pages"] = double (layout.pages.size());
    state.counters["bytes"] = double (std::filesystem::file_size (file));
    std::filesystem::remove (file);
}

// As the export runs it: the music glyphs from Bravura's outlines (the font is read in every iteration).
void BM_PdfExportAllPages (benchmark::State& state)
{
    pdfExportAllPages (state, std::filesystem::path (VL_SOURCE_DIR) / "assets" / "fonts" / "Bravura.otf");
}

// Without a font file: the Helvetica stand-ins.
void BM_PdfExportAllPagesStandIns (benchmark::State& state)
{
    pdfExportAllPages (state, "no-such-font.otf");
}

void BM_SvgExportDensestPage (benchmark::State& state)
{
    const auto& layout = longLayout();
    const auto itemCount = [] (const LayoutPage& p) {
        return p.lines.size() + p.polygons.size() + p.curves.size() + p.glyphs.size() + p.texts.size();
    };
    const auto densest = std::max_element (layout.pages.begin(), layout.pages.end(),
                                           [&] (const LayoutPage& a, const LayoutPage& b) { return itemCount (a) < itemCount (b); });
    const auto index = static_cast<std::size_t> (densest - layout.pages.begin());
    const auto file = benchFile (".svg");
    for (auto _ : state)
    {
        SvgRenderContext svg (8.0);
        svg.beginPage (densest->width, densest->height);
        layout.renderPage (index, svg, RenderOverlay {});
        svg.finish();
        svg.saveToFile (file);
    }
    state.counters["items"] = double (itemCount (*densest));
    std::filesystem::remove (file);
}

BENCHMARK (BM_PdfExportAllPages)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PdfExportAllPagesStandIns)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SvgExportDensestPage)->Unit (benchmark::kMillisecond);
} // namespace
