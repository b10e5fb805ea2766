// MusicXML of a large score: 20 parts, 500 measures, 8 two-note chords a bar (about 35 MB of
// text). The reader should stay within twice the XML library's bare parse of the same text.

#include "vl/io/MusicXmlReader.h"
#include "vl/io/MusicXmlWriter.h"

#include "support/LargeScores.h"

#include <benchmark/benchmark.h>

#include <pugixml.hpp>

namespace
{
using namespace vl::core;
using vl::bench::largeChordScore;

const std::string& largeText()
{
    static const std::string text = writeMusicXml (largeChordScore());
    return text;
}

void BM_PugixmlParseOnly (benchmark::State& state)
{
    const auto& text = largeText();
    for (auto _ : state)
    {
        pugi::xml_document document;
        benchmark::DoNotOptimize (document.load_buffer (text.data(), text.size(), pugi::parse_default, pugi::encoding_auto));
    }
    state.SetBytesProcessed (static_cast<std::int64_t> (state.iterations() * text.size()));
}

void BM_ReadMusicXml (benchmark::State& state)
{
    const auto& text = largeText();
    for (auto _ : state)
        benchmark::DoNotOptimize (readMusicXml (text));
    state.SetBytesProcessed (static_cast<std::int64_t> (state.iterations() * text.size()));
}

void BM_WriteMusicXml (benchmark::State& state)
{
    const auto score = largeChordScore();
    for (auto _ : state)
        benchmark::DoNotOptimize (writeMusicXml (score));
    state.SetBytesProcessed (static_cast<std::int64_t> (state.iterations() * largeText().size()));
}
/** One measure of 60000 notes, each followed by a backup: hostile input that must stay linear. */
void BM_ReadMusicXmlManyBackups (benchmark::State& state)
{
    std::string text = "<score-partwise><part id=\"P1\"><measure>";
    for (int i = 0; i < 60000; ++i)
        text += "<note><pitch><step>C</step></pitch><duration>1</duration></note><backup><duration>1</duration></backup>";
    text += "</measure></part></score-partwise>";
    for (auto _ : state)
        benchmark::DoNotOptimize (readMusicXml (text));
}
} // namespace

BENCHMARK (BM_ReadMusicXmlManyBackups)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PugixmlParseOnly)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ReadMusicXml)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_WriteMusicXml)->Unit (benchmark::kMillisecond);
