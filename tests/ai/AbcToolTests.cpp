// The ABC writer's text checked by abc2midi and abcm2ps, and abc2midi's MIDI read back with mido.

#include "CsrTestScores.h"
#include "support/TempFolder.h"

#include "vl/ai/AbcText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace
{
using namespace vl::ai;
using namespace vl::core;
using vl::test::chord;
using vl::test::note;
using vl::test::rest;
using vl::test::TestMeasure;

// Expected onsets are computed in these units and compared directly with the ticks in the MIDI
// file, which are not rescaled, so this must equal the resolution abc2midi writes. A quarter is
// 480 ticks and the shortest note used below, a 32nd, is 60.
constexpr std::int64_t ticksPerQuarter = 480;
// abc2midi starts notes a tick late and spreads the notes of a chord over a few ticks.
constexpr std::int64_t onsetTolerance = 40;

// Both sides of the comparison use this form. Track and pitch must agree exactly, while the tick
// may differ by onsetTolerance.
struct SoundedNote
{
    std::size_t track = 0; // among the tracks that hold notes, in file order
    std::int64_t tick = 0;
    int midi = 0;
};

// The && chain gives status 0 only if both programs are on the PATH and this particular Python can
// import mido. soundedNotes runs the same /usr/bin/python3, so another interpreter with mido
// installed does not count.
bool toolsPresent()
{
    return vl::test::runCommand ("command -v abc2midi >/dev/null && command -v abcm2ps >/dev/null && "
                                 "/usr/bin/python3 -c 'import mido' 2>/dev/null")
           == 0;
}

// A file that cannot be opened reads as an empty string, because the iterator over a failed stream
// is at its end straight away.
std::string readText (const std::filesystem::path& path)
{
    std::ifstream in (path, std::ios::binary);
    return std::string (std::istreambuf_iterator<char> (in), {});
}

// What the score sounds like when voice 0 of every staff is played: measures follow one another,
// an empty one lasts the header's measure length.
std::vector<SoundedNote> expectedNotes (const Score& score)
{
    // The first staff of the first part supplies the header time for every staff. at() throws if
    // the score has no part or no staff.
    const auto& first = score.parts.at (0).staves.at (0).measures;
    const auto headerTime = first.empty() || ! first[0].timeSignature ? TimeSignature {} : *first[0].timeSignature;
    std::vector<SoundedNote> notes;
    std::size_t track = 0;
    for (const auto& part : score.parts)
        for (const auto& staff : part.staves)
        {
            // Positions stay exact fractions of a whole note and become ticks only when a note is
            // stored, so rounding cannot build up over a long staff.
            Rational start;
            bool any = false;
            for (const auto& measure : staff.measures)
            {
                const auto* voice = measure.findVoice (0);
                if (voice == nullptr || voice->elements.empty())
                {
                    start += headerTime.measureLength();
                    continue;
                }
                // Positions come from adding up durations, not from the stored onsets, so the
                // elements of voice 0 must follow one another without gaps.
                Rational position = start;
                for (const auto& element : voice->elements)
                {
                    // The notes of a chord share one position. An element without a chord, such as
                    // a rest, only moves the position on.
                    if (const auto* c = std::get_if<Chord> (&element.data))
                        for (const auto& n : c->notes)
                        {
                            notes.push_back ({ track, durationToTicks (position, ticksPerQuarter), n.pitch.toMidi() });
                            any = true;
                        }
                    position += elementDuration (element);
                }
                // The next measure starts where this one's elements ended, not at the nominal bar
                // line, so a measure that is short of beats would pull everything after it
                // forward.
                start = position;
            }
            // A staff without notes takes no number, which matches how the Python script counts
            // tracks.
            if (any)
                ++track;
        }
    return notes;
}

std::vector<SoundedNote> soundedNotes (const std::filesystem::path& midiFile, const vl::test::TempFolder& folder)
{
    const auto script = folder / "notes.py";
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before Python runs it. It adds up mido's delta times to get absolute ticks, and skips
    // note_on with velocity 0 because that means note off. Adding found to k counts True as 1, so
    // a track without notes passes its number on to the next one.
    std::ofstream (script) << "import mido, sys\n"
                              "tracks = [t for t in mido.MidiFile(sys.argv[1]).tracks]\n"
                              "k = 0\n"
                              "for t in tracks:\n"
                              "    tick, found = 0, False\n"
                              "    for m in t:\n"
                              "        tick += m.time\n"
                              "        if m.type == 'note_on' and m.velocity > 0:\n"
                              "            print(k, tick, m.note)\n"
                              "            found = True\n"
                              "    k += found\n";
    const auto out = folder / "notes.txt";
    // This is EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
    // value. If the script fails, the list comes back short or empty and the count check in
    // expectSameNotes reports it too.
    EXPECT_EQ (vl::test::runCommand ("/usr/bin/python3 " + script.string() + " " + midiFile.string() + " > "
                                     + out.string()),
               0);
    std::vector<SoundedNote> notes;
    std::istringstream lines (readText (out));
    SoundedNote n;
    while (lines >> n.track >> n.tick >> n.midi)
        notes.push_back (n);
    return notes;
}

// The lists are taken by value because matched notes are erased from actual. Equal sizes plus a
// match for each expected note make the pairing one to one, so an extra note cannot slip through.
void expectSameNotes (std::vector<SoundedNote> expected, std::vector<SoundedNote> actual, const std::string& abc)
{
    ASSERT_EQ (expected.size(), actual.size()) << abc;
    for (const auto& e : expected)
    {
        // With a tolerance of 40, a note expected at tick 960 is matched by one at 1000 but not by
        // one at 1001. A 32nd is 60 ticks, so a note displaced by even that much is still noticed.
        const auto match = std::find_if (actual.begin(), actual.end(), [&] (const SoundedNote& a) {
            return a.track == e.track && a.midi == e.midi && std::abs (a.tick - e.tick) <= onsetTolerance;
        });
        EXPECT_NE (match, actual.end()) << "missing MIDI note " << e.midi << " at tick " << e.tick << " in track "
                                        << e.track << "\n" << abc;
        // Erasing the match stops one sounding note from satisfying two expected ones. The guard
        // is needed because erasing end() is undefined.
        if (match != actual.end())
            actual.erase (match);
    }
}

// The name labels failures and also becomes the title of the score.
struct ToolCase
{
    const char* name;
    vl::core::Score score;
};

std::vector<ToolCase> toolCases()
{
    std::vector<ToolCase> cases;
    cases.push_back ({ "CMajorWithAnEmptyMeasure",
                       vl::test::makeSingleStaffScore ({ { note ("C4"), note ("E4"), note ("G4"), note ("C5") }, {} }) });
    // Three sharps put F, C and G under the signature, so the first chord needs naturals on C and
    // G. F#4 followed by F4 then needs a natural inside the same bar.
    cases.push_back ({ "FSharpMinorNaturalsUnderTheKey",
                       vl::test::makeSingleStaffScore ({ { chord ({ "C4", "E4", "G4" }), note ("F#4"), note ("F4") },
                                                         { note ("G#4"), chord ({ "C#5", "A4" }, { 1, 2 }) } },
                                                       { 3, 4 }, { 3, "minor" }) });
    // Each bar mixes notes that agree with the signature of Bb and Eb and notes that do not. B3 is
    // followed by Bb3, and C#4 by C5 and then C4, so an accidental carried too far, or not
    // cancelled, changes the sounding pitch.
    cases.push_back ({ "BFlatMajorAccidentalsCarriedThroughTheBar",
                       vl::test::makeSingleStaffScore ({ { note ("B3", { 1, 8 }), note ("Bb3", { 1, 8 }), note ("C#4", { 1, 8 }),
                                                           note ("C5", { 1, 8 }), note ("C4", { 1, 8 }), note ("Eb4", { 1, 8 }) },
                                                         { note ("E4", { 3, 8 }), note ("B4", { 3, 8 }) } },
                                                       { 6, 8 }, { -2, "major" }) });
    // The last bar has the closest onsets: 3/32 is 180 ticks, so B3 starts 180 ticks into the bar
    // and lasts 60. With the eighth rest and the quarter it fills 2/4 exactly.
    cases.push_back ({ "RestsAndShortNotes",
                       vl::test::makeSingleStaffScore (
                           { { rest ({ 1, 4 }), note ("D5", { 1, 8 }), note ("F#5", { 1, 8 }) },
                             { note ("C6", { 1, 16 }), note ("B5", { 1, 16 }), note ("A5", { 1, 16 }), note ("G5", { 1, 16 }), rest ({ 1, 4 }) },
                             { note ("A3", { 3, 32 }), note ("B3", { 1, 32 }), rest ({ 1, 8 }), note ("C4", { 1, 4 }) } },
                           { 2, 4 }, { 1, "major" }) });
    // Tracks are numbered across parts, so the single staff of the second part is expected as
    // track 2. The lower staff of the first part ends with an empty measure.
    cases.push_back ({ "TwoPartsThreeStavesInEFlat",
                       vl::test::makeTestScore (
                           { { { { note ("Eb5"), note ("A5"), note ("Ab5"), note ("A4") }, { note ("G5", { 1, 1 }) } },
                               { { note ("Eb3", { 1, 2 }), note ("A2", { 1, 2 }) }, {} } },
                             { { { chord ({ "Bb4", "D5" }, { 1, 2 }), rest ({ 1, 2 }) }, { note ("E4", { 1, 1 }) } } } },
                           { 4, 4 }, { -3, "major" }, { ClefType::Treble, ClefType::Bass, ClefType::Alto }) });
    // This must stay at index 5, because the respelling below reaches it by that index. The second
    // C4 and the second B4 of its second measure are placeholders that are overwritten there.
    cases.push_back ({ "DoubleAndRespelledAccidentals",
                       vl::test::makeSingleStaffScore ({ { note ("F##4"), note ("F4"), note ("Bbb4"), note ("B4") },
                                                         { note ("C4"), note ("C4"), note ("B4"), note ("B4") } }) });
    // Nine sharps are more than the seven a conventional signature holds. The naturals from C4 to
    // B4 must still sound as written, followed by C#5, at steps of 240 ticks.
    cases.push_back ({ "SevenSharpsAndEveryNatural",
                       vl::test::makeSingleStaffScore ({ { note ("C4", { 1, 8 }), note ("D4", { 1, 8 }), note ("E4", { 1, 8 }),
                                                           note ("F4", { 1, 8 }), note ("G4", { 1, 8 }), note ("A4", { 1, 8 }),
                                                           note ("B4", { 1, 8 }), note ("C#5", { 1, 8 }) } },
                                                       { 4, 4 }, { 9, "major" }) });
    // Beyond a double sharp or flat: C+3 is D#, B-3 is Ab.
    auto& respelled = cases[5].score.parts[0].staves[0].measures[1].voices[0].elements;
    // The values are step, alteration and octave. C4 is MIDI 60, so three semitones up gives 63;
    // B4 is 71, so three down gives 68. The plain C4 and B4 before them check that the unaltered
    // notes keep their own pitch.
    std::get<Chord> (respelled[1].data).notes[0].pitch = Pitch { 0, 3, 4 };
    std::get<Chord> (respelled[3].data).notes[0].pitch = Pitch { 6, -3, 4 };
    return cases;
}

TEST (AbcTools, Abc2midiAndAbcm2psAcceptTheTextAndSoundTheScoresNotes)
{
    // Missing tools make the test fail instead of being skipped, so a machine without them cannot
    // report success.
    ASSERT_TRUE (toolsPresent()) << "abc2midi, abcm2ps or mido is missing (scripts/setup installs them)";
    for (auto& c : toolCases())
    {
        SCOPED_TRACE (c.name);
        c.score.metadata.title = c.name;
        // The default range has to cover the whole score, since expectedNotes walks every measure.
        const auto abc = writeAbc (c.score, CsrMeasureRange {});
        // Each case gets its own folder, so output left by an earlier case cannot be read by
        // mistake.
        vl::test::TempFolder folder;
        const auto abcFile = folder / "score.abc";
        std::ofstream (abcFile, std::ios::binary) << abc;

        const auto midiLog = folder / "abc2midi.txt";
        const int midiStatus = vl::test::runCommand ("abc2midi " + abcFile.string() + " -o "
                                                     + (folder / "score.mid").string() + " > " + midiLog.string() + " 2>&1");
        const auto midiOutput = readText (midiLog);
        EXPECT_EQ (midiStatus, 0) << midiOutput << "\n" << abc;
        // The log is searched as well as the exit status, so an error that is only printed still
        // fails the case. Warnings are let through.
        EXPECT_EQ (midiOutput.find ("Error"), std::string::npos) << midiOutput << "\n" << abc;

        const auto psLog = folder / "abcm2ps.txt";
        EXPECT_EQ (vl::test::runCommand ("abcm2ps -q -O " + (folder / "score.ps").string() + " " + abcFile.string()
                                         + " > " + psLog.string() + " 2>&1"),
                   0)
            << readText (psLog) << "\n" << abc;
        // Leaving out the first letter matches both "Error" and "error".
        EXPECT_EQ (readText (psLog).find ("rror"), std::string::npos) << readText (psLog) << "\n" << abc;

        // The checks above are EXPECT, so the notes are still compared after a tool has
        // complained, and one run shows both kinds of failure.
        expectSameNotes (expectedNotes (c.score), soundedNotes (folder / "score.mid", folder), abc);
    }
}

} // namespace
