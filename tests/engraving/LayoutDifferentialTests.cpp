// Corpus scores that hold none of the situations the engraver has been changed for (several voices on a
// staff, lyrics, compound or unusual metres, tuplets, dynamics and tempo marks, fermatas, low MIDI tracks)
// lay out item for item as the committed digests say. Part abbreviations are taken out before the layout
// (the first system may be indented to hold them), so that the rest of such scores is still compared.
//
// The digests were made from the engraver before those changes. After a deliberate change to what such
// scores look like, regenerate them from the worktree's top folder with any build tree and commit the file:
//   VL_WRITE_LAYOUT_DIGESTS=$PWD/tests/engraving/LayoutDigests.txt build/asan/tests/engraving/engraving_tests --gtest_filter='LayoutDifferential.*'

#include "EngravingFixtures.h"

#include "vl/io/MidiFileReader.h"
#include "vl/io/MusicXmlReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace vl::core;
using namespace vl::engraving;

namespace
{
namespace fs = std::filesystem;

const fs::path corpus = fs::path (VL_SHARED_DIR) / "corpus";
const fs::path digestFile = fs::path (VL_SOURCE_DIR) / "tests" / "engraving" / "LayoutDigests.txt";

std::string lowerExtension (const fs::path& path)
{
    auto extension = path.extension().string();
    std::transform (extension.begin(), extension.end(), extension.begin(), [] (unsigned char c) { return char (std::tolower (c)); });
    return extension;
}

std::string contentsOf (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

bool isBinaryFraction (const Rational& r)
{
    return r.num == 0 || (r.den & (r.den - 1)) == 0;
}

// Markup that a reader may turn into elements these changes draw differently, even where today's reader
// drops it.
bool textIsPlain (const std::string& text)
{
    for (const char* marker : { "<lyric", "<dynamics", "<time-modification", "<tuplet", "<metronome", "<sound", "tempo=", "<tied",
                                "<fermata", "<transpose" })
        if (text.find (marker) != std::string::npos)
            return false;
    return true;
}

bool elementIsPlain (const NotationElement& element)
{
    if (const auto* chord = std::get_if<Chord> (&element.data))
        return chord->lyrics.empty() && ! chord->tuplet && isBinaryFraction (chord->duration)
               && std::find (chord->articulations.begin(), chord->articulations.end(), ArticulationType::Fermata) == chord->articulations.end();
    if (const auto* rest = std::get_if<Rest> (&element.data))
        return ! rest->tuplet && isBinaryFraction (rest->duration);
    return ! std::holds_alternative<Dynamic> (element.data) && ! std::holds_alternative<TempoMarking> (element.data)
           && ! std::holds_alternative<Hairpin> (element.data);
}

/** A staff read from a MIDI track whose notes lie mostly low may be given another clef. */
bool sitsHigh (const Staff& staff)
{
    std::vector<int> keys;
    for (const auto& measure : staff.measures)
        for (const auto& voice : measure.voices)
            for (const auto& element : voice.elements)
                if (const auto* chord = std::get_if<Chord> (&element.data))
                    for (const auto& note : chord->notes)
                        keys.push_back (note.pitch.toMidi());
    if (keys.empty())
        return true;
    std::sort (keys.begin(), keys.end());
    return keys[(keys.size() - 1) / 2] >= 60; // the lower middle: high under any choice of median
}

bool scoreIsPlain (const Score& score, bool fromMidi)
{
    for (const auto& part : score.parts)
        for (const auto& staff : part.staves)
        {
            if (fromMidi && ! sitsHigh (staff))
                return false;
            for (const auto& measure : staff.measures)
            {
                if (measure.timeSignature && measure.timeSignature->denominator != 2 && measure.timeSignature->denominator != 4)
                    return false;
                if (std::count_if (measure.voices.begin(), measure.voices.end(), [] (const Voice& v) { return ! v.elements.empty(); }) >= 2)
                    return false;
                for (const auto& voice : measure.voices)
                    if (! std::all_of (voice.elements.begin(), voice.elements.end(), elementIsPlain))
                        return false;
            }
        }
    return true;
}

/** Item lists as text, coordinates in ten-thousandths of a staff space, so that builds that differ in the
    last bits of a double agree. */
class ItemText
{
public:
    ItemText& operator<< (double v)
    {
        out << std::llround (v * 10000.0) << ' ';
        return *this;
    }
    ItemText& operator<< (std::uint64_t v)
    {
        out << v << ' ';
        return *this;
    }
    ItemText& operator<< (const Point& p) { return *this << p.x << p.y; }
    ItemText& operator<< (const std::string& s)
    {
        out << s.size() << ':' << s << ' ';
        return *this;
    }
    std::string digest (std::size_t count) const
    {
        std::uint64_t h = 14695981039346656037ull; // FNV-1a
        for (const unsigned char c : out.str())
            h = (h ^ c) * 1099511628211ull;
        std::ostringstream s;
        s << count << ':' << std::hex << h;
        return s.str();
    }

private:
    std::ostringstream out;
};

std::string digestOf (const ScoreLayout& layout)
{
    std::array<ItemText, 7> kinds;
    std::array<std::size_t, 7> counts {};
    auto& [systems, lines, polygons, curves, glyphs, texts, hits] = kinds;
    for (const auto& page : layout.pages)
    {
        systems << page.index << page.width << page.height;
        for (const auto& s : page.systems)
        {
            systems << s.index << s.x << s.y << s.width << s.height;
            for (const auto& m : s.measures)
                systems << m.measureIndex << m.x << m.width;
        }
        for (const auto& l : page.lines)
            lines << l.from << l.to << l.width << std::uint64_t (l.colour);
        for (const auto& p : page.polygons)
        {
            polygons << std::uint64_t (p.points.size()) << std::uint64_t (p.colour);
            for (const auto& point : p.points)
                polygons << point;
        }
        for (const auto& c : page.curves)
            curves << c.p0 << c.c1 << c.c2 << c.p3 << c.width << std::uint64_t (c.colour);
        for (const auto& g : page.glyphs)
            glyphs << std::uint64_t (g.codePoint) << g.position << g.size << std::uint64_t (g.colour);
        for (const auto& t : page.texts)
            texts << t.text << t.position << t.size << std::uint64_t (t.colour);
        for (const auto& b : page.hitBoxes)
            hits << b.id << b.partIndex << b.staffIndex << b.measureIndex << b.bounds.x << b.bounds.y << b.bounds.width << b.bounds.height;
        counts[0] += page.systems.size();
        counts[1] += page.lines.size();
        counts[2] += page.polygons.size();
        counts[3] += page.curves.size();
        counts[4] += page.glyphs.size();
        counts[5] += page.texts.size();
        counts[6] += page.hitBoxes.size();
    }
    static const char* const names[] = { "systems", "lines", "polygons", "curves", "glyphs", "texts", "hits" };
    std::string line = "pages=" + std::to_string (layout.pages.size());
    for (std::size_t i = 0; i < kinds.size(); ++i)
        line += std::string (" ") + names[i] + "=" + kinds[i].digest (counts[i]);
    return line;
}

/** Each plain corpus score's digest, by its path inside the corpus folder. */
std::map<std::string, std::string> digestsOfPlainScores()
{
    std::map<std::string, std::string> digests;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator (corpus))
        if (entry.is_regular_file())
            files.push_back (entry.path());
    std::sort (files.begin(), files.end());
    for (const auto& path : files)
    {
        const auto extension = lowerExtension (path);
        const bool fromMidi = extension == ".mid" || extension == ".midi";
        // Compressed files are left out: their markup cannot be looked at here.
        if (! fromMidi && extension != ".xml" && extension != ".musicxml")
            continue;
        if (! fromMidi && ! textIsPlain (contentsOf (path)))
            continue;
        Score score;
        try
        {
            score = fromMidi ? readMidiFile (path) : readMusicXmlFile (path);
        }
        catch (const std::exception&)
        {
            continue; // files the readers refuse are their tests' business
        }
        if (! scoreIsPlain (score, fromMidi))
            continue;
        for (auto& part : score.parts)
            part.instrument.abbreviation.clear();
        digests[fs::relative (path, corpus).generic_string()] = digestOf (vl::test::layOut (score));
    }
    return digests;
}

std::map<std::string, std::string> committedDigests()
{
    std::map<std::string, std::string> digests;
    std::ifstream in (digestFile);
    std::string line;
    while (std::getline (in, line))
    {
        if (line.empty() || line.front() == '#')
            continue;
        const auto space = line.find (' ');
        if (space != std::string::npos)
            digests[line.substr (0, space)] = line.substr (space + 1);
    }
    return digests;
}
} // namespace

TEST (LayoutDifferential, PlainCorpusScoresLayOutAsBefore)
{
    const auto now = digestsOfPlainScores();
    if (const char* target = std::getenv ("VL_WRITE_LAYOUT_DIGESTS"); target != nullptr && *target != '\0')
    {
        std::ofstream out (target, std::ios::binary | std::ios::trunc);
        out << "# Layout digests of the plain corpus scores (see LayoutDifferentialTests.cpp): path, then per item kind count:hash.\n";
        for (const auto& [name, digest] : now)
            out << name << ' ' << digest << '\n';
        ASSERT_TRUE (out.good()) << target;
        GTEST_SKIP() << "wrote " << now.size() << " digests to " << target;
    }

    const auto before = committedDigests();
    ASSERT_GT (before.size(), 50u) << "no digests in " << digestFile;
    ASSERT_GT (now.size(), 50u) << "corpus not found under " << VL_SHARED_DIR;
    for (const auto& [name, digest] : before)
    {
        const auto found = now.find (name);
        if (found == now.end())
            ADD_FAILURE() << name << " is no longer a plain score (or no longer read)";
        else
            EXPECT_EQ (found->second, digest) << name;
    }
    for (const auto& [name, digest] : now)
        EXPECT_TRUE (before.contains (name)) << name << " has become a plain score; regenerate the digests";
}
