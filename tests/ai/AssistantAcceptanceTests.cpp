// Every task of the rule-based assistant tried on plain tunes as a musician would: accept the proposal,
// then check that every voice still fits its measures, that the MusicXML export validates and reads back
// with the same onsets, and that the proposed notes are playable on the part's instrument.

#include "AssistantTunes.h"
#include "support/TempFolder.h"

#include "vl/ai/AbcText.h"
#include "vl/ai/CsrText.h"
#include "vl/ai/LocalRuleBasedAIProvider.h"
#include "vl/io/MusicXmlReader.h"
#include "vl/io/MusicXmlWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

using namespace vl::ai;
using vl::core::Rational;
using vl::core::Score;
using vl::test::TuneSetting;

namespace
{

// These names are sent as the start of the prompt, and the first test also picks the expected
// number of ghost notes by them.
const std::vector<std::string> tasks { "Harmonize", "Bassline", "CounterMelody", "Arpeggio", "GenerateMelody" };

// The prompt is the task name, a colon and no further wording. The score is serialized in the same
// format the provider is told to expect, and a new provider for each call keeps one proposal from
// affecting the next.
AIScoreProposal propose (const Score& score, const std::string& task, CsrFormat format = CsrFormat::CompactJson)
{
    LocalRuleBasedAIProvider provider;
    return provider.generateProposal (task + ": ", format, serializeCsr (score, format, {}));
}

// Single quotes make the shell take spaces and special characters literally. The path itself must
// not contain a single quote.
std::string quoted (const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// A time signature holds until the next one, so the scan runs from the first measure up to and
// including m and keeps the last one found. With 3/4 in measure 0 and nothing later, measure 2 is
// 3/4 long. Before any signature the default TimeSignature applies. m must be a valid index.
Rational measureLength (const vl::core::Staff& staff, std::size_t m)
{
    vl::core::TimeSignature time;
    for (std::size_t i = 0; i <= m; ++i)
        if (staff.measures[i].timeSignature)
            time = *staff.measures[i].timeSignature;
    return time.measureLength();
}

// A copy of the score that keeps one voice index only, moved to voice 0, so that the ABC writer shows it.
Score withOnlyVoice (const Score& score, std::uint8_t voiceIndex)
{
    // Voices are moved out of their measures below, which is harmless because only this copy is
    // touched.
    auto copy = score;
    for (auto& part : copy.parts)
        for (auto& staff : part.staves)
            for (auto& measure : staff.measures)
            {
                std::vector<vl::core::Voice> kept;
                for (auto& voice : measure.voices)
                    if (voice.voiceIndex == voiceIndex)
                    {
                        voice.voiceIndex = 0;
                        kept.push_back (std::move (voice));
                    }
                // A measure that lacks the voice is left with no voices but is not removed, so the
                // bars still line up with the original score.
                measure.voices = std::move (kept);
            }
    return copy;
}

/** Every voice of the score as ABC, one block per voice index in use, for failure messages. */
std::string voicesAsAbc (const Score& score)
{
    std::ostringstream out;
    for (std::uint8_t v = 0; v < 4; ++v)
    {
        bool used = false;
        // The callback returns false once the index has been seen, since one element is enough to
        // decide. An index without elements gets no block.
        vl::core::forEachElement (score, [&] (const vl::core::ElementLocation& at, const vl::core::NotationElement&) {
            used = used || at.voiceIndex == v;
            return ! used;
        });
        if (used)
            out << "% voice " << int (v) << "\n" << writeAbc (withOnlyVoice (score, v), {});
    }
    return out.str();
}

/** What is wrong with the voices of the score: elements out of order, overlapping or past the bar line. */
std::string voiceFaults (const Score& score)
{
    // An empty result means no fault was found. The tests compare it with "" so that a failure
    // prints the whole list at once.
    std::ostringstream faults;
    for (std::size_t p = 0; p < score.parts.size(); ++p)
        for (std::size_t s = 0; s < score.parts[p].staves.size(); ++s)
        {
            const auto& staff = score.parts[p].staves[s];
            for (std::size_t m = 0; m < staff.measures.size(); ++m)
                for (const auto& voice : staff.measures[m].voices)
                {
                    // This is the furthest end reached so far in the voice. It is kept apart from
                    // previousOnset because order and overlap are separate checks.
                    Rational end;
                    Rational previousOnset;
                    for (const auto& element : voice.elements)
                    {
                        const auto where = "staff " + std::to_string (s) + " measure " + std::to_string (m) + " voice "
                                           + std::to_string (voice.voiceIndex) + " at " + element.onset.toString();
                        if (element.onset < previousOnset)
                            faults << where << ": out of order\n";
                        previousOnset = element.onset;
                        const auto duration = vl::core::elementDuration (element);
                        // Elements without duration take up no time, so they are checked for order
                        // only.
                        if (duration == Rational {})
                            continue;
                        // Touching is allowed: after a quarter at 0, an element at 1/4 is fine and
                        // one at 1/8 overlaps. Gaps are not reported.
                        if (element.onset < end)
                            faults << where << ": overlaps the element before, which ends at " << end.toString() << "\n";
                        // Taking the maximum keeps the end of a long element when a shorter one
                        // lies inside it, so later elements are still measured against the long
                        // one.
                        end = std::max (end, element.onset + duration);
                        // Ending exactly on the bar line is fine. In 4/4 a quarter at 3/4 ends at
                        // 1 and passes, while a half note there would end at 5/4 and be reported.
                        if (element.onset + duration > measureLength (staff, m))
                            faults << where << ": runs past the bar line\n";
                    }
                }
        }
    return faults.str();
}

using ChordPlace = std::tuple<std::size_t, std::size_t, std::size_t, int, std::string>; // part, staff, measure, voice, onset

// There is one entry per chord, holding its place and onset but not its pitches or duration. Rests
// are left out, so a difference in rests does not affect the comparison.
std::vector<ChordPlace> chordOnsets (const Score& score)
{
    std::vector<ChordPlace> places;
    vl::core::forEachElement (score, [&places] (const vl::core::ElementLocation& at, const vl::core::NotationElement& e) {
        if (std::holds_alternative<vl::core::Chord> (e.data))
            places.emplace_back (at.partIndex, at.staffIndex, at.measureIndex, at.voiceIndex, e.onset.toString());
        return true;
    });
    // The onset is compared as text, so "1/2" sorts before "1/4". That is enough here, because
    // both scores are sorted the same way and only equality matters.
    std::sort (places.begin(), places.end());
    return places;
}

// A chord in part 0, staff 1, measure 2, voice 0 at onset 1/4 becomes "0/1/2/0@1/4".
std::string describe (const ChordPlace& place)
{
    const auto& [p, s, m, v, onset] = place;
    return std::to_string (p) + "/" + std::to_string (s) + "/" + std::to_string (m) + "/" + std::to_string (v) + "@" + onset;
}

// Joining the places into one string lets gtest print both lists in readable form when they
// differ.
std::string describe (const std::vector<ChordPlace>& places)
{
    std::string text;
    for (const auto& place : places)
        text += describe (place) + " ";
    return text;
}

// This looks at the whole measure of one staff in the first part, not just at the notes sounding
// together with a given chord. exceptVoice leaves out the voice that holds the accepted proposal,
// which would otherwise be compared with itself.
int lowestMelodyNote (const Score& score, std::size_t staff, std::size_t m, std::uint8_t exceptVoice)
{
    // 128 lies above the MIDI range, so a measure with no other notes puts no limit on the
    // harmony.
    int lowest = 128;
    for (const auto& voice : score.measureAt (0, staff, m).voices)
        if (voice.voiceIndex != exceptVoice)
            for (const auto& element : voice.elements)
                if (const auto* chord = std::get_if<vl::core::Chord> (&element.data))
                    for (const auto& note : chord->notes)
                        lowest = std::min (lowest, note.pitch.toMidi());
    return lowest;
}

} // namespace

TEST (AssistantAcceptance, AcceptedProposalsKeepEveryVoiceInsideItsMeasures)
{
    vl::test::TempFolder folder;
    // The path of each exported file is appended to this command, so the validator is started once
    // for all of them at the end.
    std::string validate = quoted (std::filesystem::path (VL_SHARED_DIR) / "tools" / "validate-musicxml");
    // The counter runs across all combinations, which gives every exported file its own name.
    int files = 0;

    // Both forms that keep parts, staves and voices; the ABC form has a test of its own below.
    for (const auto format : { CsrFormat::CompactJson, CsrFormat::MusicXml })
        for (const auto& tune : vl::test::plainTunes())
            for (const auto setting : { TuneSetting::TrebleStaff, TuneSetting::Violin, TuneSetting::TwoStaffPiano })
                for (const auto& task : tasks)
                {
                    const auto label = std::string (tune.name) + ", " + settingName (setting) + ", " + task
                                       + (format == CsrFormat::MusicXml ? ", sent as MusicXML" : ", sent as compact JSON");
                    SCOPED_TRACE (label);
                    // Each combination starts from a new score, because accepting the proposal
                    // changes it.
                    auto score = vl::test::tuneScore (tune, setting);
                    const auto proposal = propose (score, task, format);
                    // Harmonize and CounterMelody give two ghost notes per measure and the other
                    // tasks four, so a tune of 8 measures needs 16 or 32. A mismatch ends the
                    // whole test, and the validator is then not run.
                    ASSERT_EQ (proposal.ghostNotes.size(), tune.measures.size() * (task == "Harmonize" || task == "CounterMelody" ? 2 : 4));
                    // This is asked before the command runs, while the score is still the one the
                    // proposal was made for.
                    EXPECT_EQ (proposal.unusableGhostNoteCount (score), 0u);
                    for (const auto& g : proposal.ghostNotes)
                        for (const auto& pitch : g.pitches)
                            EXPECT_EQ (pitch.alter, 0) << "measure " << g.measureIndex << ": " << pitch.toString() << " in C major";

                    const auto command = proposal.toCommand (score);
                    EXPECT_EQ (command->size(), proposal.ghostNotes.size());
                    // From here on the score holds the proposed notes as well as the tune, and the
                    // checks and the export below depend on that.
                    command->execute (score);
                    const auto accepted = voicesAsAbc (score);
                    EXPECT_EQ (voiceFaults (score), "") << accepted;

                    // A harmony on the melody's own staff stays below the melody unless the instrument cannot go lower.
                    if (task == "Harmonize")
                        for (const auto& g : proposal.ghostNotes)
                        {
                            // The extremes start at the opposite ends of the MIDI range so that
                            // the first pitch replaces both.
                            int top = 0, bottom = 127;
                            for (const auto& pitch : g.pitches)
                            {
                                top = std::max (top, pitch.toMidi());
                                bottom = std::min (bottom, pitch.toMidi());
                            }
                            const int melody = lowestMelodyNote (score, g.staffIndex, g.measureIndex, g.voiceIndex);
                            // Only harmony on the top staff is held to this rule; chords on the
                            // second staff of the piano setting are not compared with the melody.
                            if (g.staffIndex == 0)
                            {
                                // A chord above the melody is excused when moving it down an
                                // octave would leave the instrument's range. With a lowest note of
                                // 55, a bottom note of 64 would land on 52 and is excused, but 67
                                // would land on 55, so that chord has to stay below.
                                EXPECT_TRUE (top <= melody || bottom - 12 < score.parts[0].instrument.lowestMidiNote)
                                    << "measure " << g.measureIndex << ": chord top " << top << " above the melody's " << melody
                                    << "\n" << accepted;
                            }
                        }

                    const auto path = folder / ("case" + std::to_string (files++) + ".musicxml");
                    vl::core::writeMusicXmlFile (score, path);
                    validate += " " + quoted (path);
                    // The validator sees only file names, so this line ties each one to its tune,
                    // setting and task.
                    std::cout << path.filename().string() << ": " << label << "\n";
                    const auto readBack = vl::core::readMusicXmlFile (path);
                    // Both lists come from chordOnsets, so a chord that is lost, added or shifted
                    // by the export shows up, while a changed pitch would not.
                    EXPECT_EQ (describe (chordOnsets (readBack)), describe (chordOnsets (score))) << accepted;
                }

    EXPECT_EQ (vl::test::runCommand (validate + " 2>&1"), 0) << "see the validator's complaints above";
}

TEST (AssistantAcceptance, ProposedNotesLieInsideTheTargetInstrumentsRange)
{
    // The ranges differ in both bounds, so a task cannot pass by using one fixed register. The
    // last entry checks the range of a default Instrument.
    const std::vector<vl::core::Instrument> instruments {
        vl::test::instrument ("Violin", 55, 103),
        vl::test::instrument ("Violoncello", 36, 76),
        vl::test::instrument ("Flute", 60, 96),
        vl::core::Instrument {},
    };
    for (const auto& instrument : instruments)
        for (const auto& tune : vl::test::plainTunes())
            for (const auto& task : tasks)
            {
                SCOPED_TRACE (instrument.name + ", " + tune.name + ", " + task);
                auto score = vl::test::shapedScore ({ { instrument, 1 } }, tune.measures.size());
                vl::test::addTune (score, tune);
                const auto proposal = propose (score, task);
                // Without this an empty proposal would pass, since the loops below would check
                // nothing.
                ASSERT_FALSE (proposal.ghostNotes.empty());
                for (const auto& g : proposal.ghostNotes)
                    for (const auto& pitch : g.pitches)
                    {
                        // Both bounds are inclusive: 55 itself is allowed for the violin. The
                        // pitches are checked in the proposal itself, without accepting it.
                        EXPECT_GE (pitch.toMidi(), int (instrument.lowestMidiNote)) << "measure " << g.measureIndex << " " << pitch.toString();
                        EXPECT_LE (pitch.toMidi(), int (instrument.highestMidiNote)) << "measure " << g.measureIndex << " " << pitch.toString();
                    }
            }
}

TEST (AssistantAcceptance, NurseryTunePreviewsLeaveTheTuneAsItWas)
{
    // The previews come back as ABC, which shows voice 0: the user's tune must read back unchanged there.
    const auto score = vl::test::tuneScore (vl::test::nurseryTune(), TuneSetting::TrebleStaff);
    // This is taken before any proposal and serves as the reference for every task.
    const auto tuneAsAbc = writeAbc (score, {});
    for (const auto& task : tasks)
    {
        SCOPED_TRACE (task);
        const auto proposal = propose (score, task, CsrFormat::Abc);
        // The command runs on a copy, so each task starts from the same tune and score can still
        // be used for the unusable count below.
        auto accepted = score;
        proposal.toCommand (accepted)->execute (accepted);
        const auto message = "ABC preview:\n" + proposal.previewText + "every voice after Accept:\n" + voicesAsAbc (accepted);

        // The preview is parsed and written again instead of being compared as raw text. Both
        // sides then come from the same writer, so only a change in the tune counts, not a
        // difference in layout or the added voices.
        EXPECT_EQ (writeAbc (withOnlyVoice (parseAbc (proposal.previewText), 0), {}), tuneAsAbc) << message;
        EXPECT_EQ (proposal.unusableGhostNoteCount (score), 0u) << message;
        EXPECT_EQ (voiceFaults (accepted), "") << message;
        // Accepting must leave voice 0 alone, so a proposed note that landed in the tune's own
        // voice would fail here.
        EXPECT_EQ (writeAbc (withOnlyVoice (accepted, 0), {}), tuneAsAbc) << message;
    }
}
