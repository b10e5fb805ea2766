/*
 * Proves that the music font holds the code points the engraver can ask for. They come from two
 * sources merged in one set: the glyph tables, called with listed enum values and durations, and
 * the glyphs of a laid-out sample score. The set is written as a hex list, a small Python script
 * looks each entry up in the font's character map, and its output becomes the failure message. The
 * test needs /usr/bin/python3 with fontTools.
 */
#include "vl/engraving/GlyphTables.h"

#include "EngravingFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

using vl::core::Rational;
using namespace vl::engraving;
using namespace vl::test;

namespace
{
// The loops cast plain integers to the enums, so an enumerator added behind the last one is
// covered here only once the loop's bound is raised. Duplicates, such as a notehead shared by
// several durations, collapse in the set.
std::set<std::uint32_t> everyTableGlyph()
{
    std::set<std::uint32_t> points { smufl::brace, smufl::augmentationDot, smufl::wholeRest };
    for (int v = 0; v <= 5; ++v)
        points.insert (clefGlyph (static_cast<vl::core::ClefType> (v)));
    for (int v = 0; v <= 10; ++v)
        points.insert (dynamicGlyph (static_cast<vl::core::DynamicLevel> (v)));
    for (int v = 0; v <= 6; ++v)
        for (const bool up : { true, false })
            points.insert (articulationGlyph (static_cast<vl::core::ArticulationType> (v), up));
    for (int a = -2; a <= 2; ++a)
        points.insert (accidentalGlyph (a));
    for (int digit = 0; digit <= 9; ++digit)
    {
        points.insert (smufl::timeSignatureZero + static_cast<std::uint32_t> (digit));
        points.insert (smufl::tupletZero + static_cast<std::uint32_t> (digit));
    }
    for (const auto& d : { Rational (2), Rational (1), Rational (1, 2), Rational (1, 4), Rational (1, 8), Rational (1, 16), Rational (1, 32),
                           Rational (1, 64) })
    {
        points.insert (restGlyph (d));
        points.insert (noteheadGlyph (d));
        for (const bool up : { true, false })
            points.insert (flagGlyph (d, up));
    }
    return points;
}

// A score that exercises every kind of item the layout draws.
vl::core::Score everythingScore()
{
    // The title and composer are filled in so that the header is laid out too. In the first
    // measure the dotted eighth of 3/16 and the sixteenth make up one quarter.
    auto score = vl::core::createScoreFromSpec (vl::ui::NewScoreSpec { "All", "Me", 0, 3, { 3, 4 }, { -3, "major" }, 90.0 });
    auto chord = chordOf (1, Rational (0), Rational (3, 16), { "E4", "B4", "F#5" });
    std::get<vl::core::Chord> (chord.data).dots = 1;
    std::get<vl::core::Chord> (chord.data).articulations = { vl::core::ArticulationType::Marcato, vl::core::ArticulationType::Fermata };
    addTo (score, 0, chord);
    addTo (score, 0, chordOf (2, Rational (3, 16), Rational (1, 16), { "A3" }));
    addTo (score, 0, vl::core::NotationElement { 3, Rational (0), vl::core::Dynamic { vl::core::DynamicLevel::sfz } });
    addTo (score, 1, restOf (4, Rational (0), Rational (3, 4), true));
    addTo (score, 0, chordOf (5, Rational (0), Rational (1, 32), { "C2" }), 0, 0, 1);
    return score;
}
} // namespace

TEST (GlyphCoverage, EveryCodePointTheEngraverDrawsExistsInBravura)
{
    auto points = everyTableGlyph();
    const auto layout = layOut (everythingScore());
    for (const auto& page : layout.pages)
        for (const auto& glyph : page.glyphs)
            points.insert (glyph.codePoint);
    // Guards against a collection step that yields next to nothing, which would let the lookup
    // pass without testing much.
    ASSERT_GT (points.size(), 50u);

    TempFolder folder;
    const auto list = folder / "codepoints.txt";
    {
        // The inner block closes the stream, so the list is flushed to disk before Python opens
        // it.
        std::ofstream out (list);
        for (const auto cp : points)
            out << std::hex << cp << '\n';
    }
    const std::string font = std::string (VL_SOURCE_DIR) + "/assets/fonts/Bravura.otf";
    const std::string script = "import sys\n"
                               "from fontTools.ttLib import TTFont\n"
                               "cmap = TTFont(sys.argv[1]).getBestCmap()\n"
                               "missing = [l for l in open(sys.argv[2]).read().split() if int(l, 16) not in cmap]\n"
                               "print(' '.join(missing))\n"
                               "sys.exit(1 if missing else 0)\n";
    const auto scriptFile = folder / "check.py";
    // The temporary stream is destroyed at the end of this statement, which completes the script
    // file before it is run.
    std::ofstream (scriptFile) << script;

    // stderr goes into the same file, so a Python traceback, for example when fontTools is not
    // installed, shows up in the failure message as well. The script exits with 1 when a code
    // point is missing.
    const std::string command = "/usr/bin/python3 '" + scriptFile.string() + "' '" + font + "' '" + list.string() + "' > '"
                                + (folder / "missing.txt").string() + "' 2>&1";
    const int status = runCommand (command);
    std::ifstream missing (folder / "missing.txt");
    const std::string report ((std::istreambuf_iterator<char> (missing)), std::istreambuf_iterator<char>());
    EXPECT_EQ (status, 0) << "code points missing from Bravura.otf: " << report;
}
