// The timelines of the shared corpus, against digests kept from before the timeline learnt tempo
// markings, dynamics in time, grace-note lengths and unisons: a score those rules do not touch
// (one tempo, no transposition, one voice per staff, no grace notes, no dynamics beside a second
// staff) must play exactly as it did. A file whose score reads differently now (the readers change
// too) is not the timeline's to answer for; each digest line says how the score read then.
//
// VL_WRITE_TIMELINE_DIGESTS=1 writes the digests of every corpus file instead of comparing.

#include "vl/audio/PlaybackTimeline.h"
#include "vl/core/Score.h"
#include "vl/io/MidiFileReader.h"
#include "vl/io/MusicXmlReader.h"
#include "vl/io/ScoreJson.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using namespace vl::core;

const fs::path corpus = fs::path (VL_SHARED_DIR) / "corpus";
// A line holds a corpus-relative name, then the score digest and the timeline digest in hex; write
// mode replaces the whole file.
const fs::path digestFile = fs::path (VL_SOURCE_DIR) / "tests" / "audio" / "data" / "timeline_digests.txt";

// A running 64-bit hash: a byte is xored in, then the value is multiplied, so the order of the
// adds counts. Changing the constants or what is added makes the kept digests useless until they
// are written again.
struct Fnv
{
    std::uint64_t value = 1469598103934665603ull;
    // Feeds eight bytes, lowest first, whatever the byte order of the machine: 258 goes in as 2, 1
    // and six zeros.
    void add (std::int64_t x)
    {
        for (int i = 0; i < 8; ++i)
        {
            value ^= std::uint64_t (x >> (8 * i)) & 0xFF;
            value *= 1099511628211ull;
        }
    }
    void add (const std::string& text)
    {
        for (const unsigned char c : text)
        {
            value ^= c;
            value *= 1099511628211ull;
        }
    }
    // A microsecond is far below what anyone hears and far above what build types round apart.
    void addSeconds (double seconds) { add (std::llround (seconds * 1e6)); }
    void add (const Rational& r)
    {
        add (r.num);
        add (r.den);
    }
};

// Events go in as they stand in the list, so two events swapped at the same instant change the
// digest even though their times are equal.
std::uint64_t timelineDigest (const vl::audio::PlaybackTimeline& timeline)
{
    Fnv h;
    h.add (std::int64_t (timeline.partCount));
    h.addSeconds (timeline.lengthSeconds);
    for (const auto& span : timeline.measures)
    {
        h.add (std::int64_t (span.index));
        h.addSeconds (span.startSeconds);
        h.addSeconds (span.endSeconds);
        h.add (span.start);
        h.add (span.end);
    }
    for (const auto& e : timeline.events)
    {
        h.addSeconds (e.seconds);
        h.add (e.position);
        h.add (std::int64_t (e.measure));
        h.add (std::int64_t (e.part));
        // Packs the message into one integer: channel 1, data1 60, data2 100 and type 0 give
        // 0x013C6400. The fields stay apart as long as data1, data2 and type lie within 0 to 255.
        h.add (std::int64_t (e.channel) << 24 | std::int64_t (e.data1) << 16 | std::int64_t (e.data2) << 8
               | std::int64_t (e.type));
    }
    return h.value;
}

// Hashes the JSON text, so a change to the JSON writer alone makes a score count as read
// differently, and its timeline is then not compared.
std::uint64_t scoreDigest (const Score& score)
{
    Fnv h;
    h.add (scoreToJson (score).dump());
    return h.value;
}

/** Why the newer rules may play this score differently, or nothing when they may not. */
std::optional<std::string> touchedByNewerRules (const Score& score)
{
    // Minutes per whole note, so one speed written two ways is one entry: a quarter at 60 and a
    // half at 30 both give 1 / 15.
    std::set<double> tempi;
    for (const auto& event : score.metadata.tempoMap)
        tempi.insert (1.0 / (event.bpm * event.beatUnit.toDouble()));
    for (const auto& part : score.parts)
    {
        if (part.instrument.transposeSemitones != 0)
            return "transposition";
        // Gathered over every staff and measure of the part, so it is judged only once the staves
        // are walked.
        bool dynamics = false;
        for (const auto& staff : part.staves)
            for (const auto& measure : staff.measures)
            {
                // Counted anew for each measure of each staff; a second voice without a chord does
                // not count.
                int voicesWithChords = 0;
                for (const auto& voice : measure.voices)
                {
                    bool chords = false;
                    for (const auto& element : voice.elements)
                    {
                        if (const auto* chord = std::get_if<Chord> (&element.data))
                        {
                            chords = true;
                            if (chord->duration == Rational {})
                                return "grace notes";
                        }
                        else if (const auto* marking = std::get_if<TempoMarking> (&element.data))
                            tempi.insert (1.0 / (marking->bpm * marking->beatUnit.toDouble()));
                        else if (std::holds_alternative<Dynamic> (element.data))
                            dynamics = true;
                    }
                    voicesWithChords += chords ? 1 : 0;
                }
                if (voicesWithChords > 1)
                    return "voices";
            }
        if (dynamics && part.staves.size() > 1)
            return "dynamics beside another staff";
    }
    // Comes last because markings in any part add to the tempi. A score with several reasons is
    // counted under the first one found.
    if (tempi.size() > 1)
        return "tempo changes";
    return std::nullopt;
}

std::vector<fs::path> corpusFiles()
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator (corpus))
    {
        auto extension = entry.path().extension().string();
        std::transform (extension.begin(), extension.end(), extension.begin(), [] (unsigned char c) { return char (std::tolower (c)); });
        if (entry.is_regular_file() && (extension == ".xml" || extension == ".musicxml" || extension == ".mxl" || extension == ".mid" || extension == ".midi"))
            files.push_back (entry.path());
    }
    // Directory iteration has no fixed order; sorting keeps the lines of the written digest file
    // in the same order from run to run.
    std::sort (files.begin(), files.end());
    return files;
}

// A file whose reader throws gives nothing, and both modes of the test pass over it. corpusFiles
// has already limited the extensions, so what is not MIDI goes to the MusicXML reader.
std::optional<Score> readScore (const fs::path& path)
{
    auto extension = path.extension().string();
    std::transform (extension.begin(), extension.end(), extension.begin(), [] (unsigned char c) { return char (std::tolower (c)); });
    try
    {
        return extension == ".mid" || extension == ".midi" ? readMidiFile (path) : readMusicXmlFile (path);
    }
    catch (const std::exception&)
    {
        return std::nullopt;
    }
}

struct Digests
{
    std::uint64_t score = 0;
    std::uint64_t timeline = 0;
};

// A digest file that cannot be opened gives an empty map, which the test's size check then
// reports. Reading stops at the first entry that does not parse.
std::map<std::string, Digests> readDigests()
{
    std::map<std::string, Digests> digests;
    std::ifstream in (digestFile);
    std::string name;
    Digests d;
    while (in >> name >> std::hex >> d.score >> d.timeline)
        digests[name] = d;
    return digests;
}

TEST (TimelineCorpus, ScoresTheNewerRulesDoNotTouchPlayAsBefore)
{
    const auto files = corpusFiles();
    ASSERT_GT (files.size(), 100u) << "corpus not found under " << corpus;

    // The variable need only exist; even a value of 0 starts writing. Scores the newer rules touch
    // are written too, as they are sorted out when comparing. GTEST_SKIP leaves the test, so
    // nothing is compared in this run.
    if (std::getenv ("VL_WRITE_TIMELINE_DIGESTS") != nullptr)
    {
        fs::create_directories (digestFile.parent_path());
        std::ofstream out (digestFile);
        for (const auto& path : files)
            if (const auto score = readScore (path))
                out << fs::relative (path, corpus).generic_string() << ' ' << std::hex << scoreDigest (*score) << ' '
                    << timelineDigest (vl::audio::buildPlaybackTimeline (*score, 0.0)) << '\n';
        GTEST_SKIP() << "digests written to " << digestFile;
    }

    const auto digests = readDigests();
    ASSERT_GT (digests.size(), 100u) << digestFile;
    std::size_t compared = 0, readAnew = 0;
    std::map<std::string, std::size_t> touched;
    for (const auto& path : files)
    {
        // generic_string gives forward slashes on every platform, so names match the keys
        // whichever system wrote them.
        const auto name = fs::relative (path, corpus).generic_string();
        const auto kept = digests.find (name);
        const auto score = readScore (path);
        if (kept == digests.end() || ! score)
            continue;
        // Must come before the timeline check: a score that reads differently can play differently
        // with no change in the timeline code.
        if (scoreDigest (*score) != kept->second.score)
        {
            ++readAnew;
            continue;
        }
        if (const auto why = touchedByNewerRules (*score))
        {
            ++touched[*why];
            continue;
        }
        ++compared;
        // An EXPECT, so one run lists every file that differs. The 0.0 must match the call that
        // wrote the digests.
        EXPECT_EQ (timelineDigest (vl::audio::buildPlaybackTimeline (*score, 0.0)), kept->second.timeline) << name;
    }
    std::cout << compared << " timelines compared, " << readAnew << " scores read differently now";
    for (const auto& [why, count] : touched)
        std::cout << ", " << count << " with " << why;
    std::cout << '\n';
    // Every MIDI file of the corpus reads as before whatever the MusicXML reader does, and most qualify.
    EXPECT_GT (compared, 300u);
}

} // namespace
