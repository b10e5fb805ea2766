// Playback against the files it is read from and written to: a MusicXML tempo change plays where it
// is written, and mido (Debian's python3-mido) plays the exported MIDI file with the tempo, keys,
// times and velocities of the timeline.

#include "TimelineFixtures.h"

#include "support/TempFolder.h"

#include "vl/audio/PlaybackTimeline.h"
#include "vl/audio/TempoMap.h"
#include "vl/io/MidiFileWriter.h"
#include "vl/io/MusicXmlReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using vl::core::DynamicLevel;
using vl::core::Rational;
using vl::core::Score;
using vl::test::addDynamic;
using vl::test::addNote;
using vl::test::addTempoMarking;
using vl::test::makeScore;
using vl::test::PlayedNote;
using vl::test::voiceOf;

// Its output must keep the field order playWithMido reads: tempo, seconds, microseconds; or note,
// channel, key, on, off, velocity.
const fs::path secondsScript = fs::path (VL_SOURCE_DIR) / "tests" / "audio" / "tools" / "mido_seconds.py";

// Starts within a microsecond count as one, so the key orders the notes of a chord. Without that,
// rounding could order them differently in two lists that are compared index by index.
std::vector<PlayedNote> byStartThenKey (std::vector<PlayedNote> notes)
{
    std::sort (notes.begin(), notes.end(), [] (const PlayedNote& a, const PlayedNote& b) {
        return std::abs (a.on - b.on) > 1e-6 ? a.on < b.on : a.key < b.key;
    });
    return notes;
}

TEST (TimelineFromMusicXml, ATempoChangeInALaterMeasurePlaysFromThere)
{
    struct Case
    {
        const char* name;
        std::string (*tempo) (int bpm);
    };
    const Case cases[] = {
        { "a direction with a sound",
          [] (int bpm) {
              return "<direction><direction-type><words>tempo</words></direction-type><sound tempo=\"" + std::to_string (bpm)
                     + "\"/></direction>";
          } },
        { "a sound under the measure", [] (int bpm) { return "<sound tempo=\"" + std::to_string (bpm) + "\"/>"; } },
        { "a metronome mark alone",
          [] (int bpm) {
              // There is no sound element here, so the tempo has to come from the beat unit and
              // the number of the mark.
              return "<direction><direction-type><metronome><beat-unit>quarter</beat-unit><per-minute>" + std::to_string (bpm)
                     + "</per-minute></metronome></direction-type></direction>";
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // With divisions at 1, a duration of 4 is four quarters, one full 4/4 measure. The
        // attributes stand in measure 1 alone and hold for measure 2 as well; the tempo comes
        // before the note, so it applies from the barline.
        const auto measure = [&] (int number, int bpm, const char* step) {
            return "<measure number=\"" + std::to_string (number) + "\">"
                   + (number == 1 ? "<attributes><divisions>1</divisions><time><beats>4</beats><beat-type>4</beat-type></time></attributes>"
                                  : "")
                   + c.tempo (bpm) + "<note><pitch><step>" + step
                   + "</step><octave>4</octave></pitch><duration>4</duration><type>whole</type></note></measure>";
        };
        const std::string xml = "<?xml version=\"1.0\"?><score-partwise version=\"4.0\"><part-list><score-part id=\"P1\">"
                                "<part-name>Flute</part-name></score-part></part-list><part id=\"P1\">"
                                + measure (1, 60, "C") + measure (2, 120, "D") + "</part></score-partwise>";
        const auto timeline = vl::audio::buildPlaybackTimeline (vl::core::readMusicXml (xml), 0.0);
        const auto notes = byStartThenKey (vl::test::playedNotes (timeline));
        ASSERT_EQ (notes.size(), 2u);
        EXPECT_NEAR (notes[0].on, 0.0, 1e-9);
        EXPECT_NEAR (notes[0].off, 3.999, 1e-9); // a whole note at 60
        EXPECT_NEAR (notes[1].on, 4.0, 1e-9);
        EXPECT_NEAR (notes[1].off, 5.999, 1e-9); // a whole note at 120
        ASSERT_EQ (timeline.measures.size(), 2u);
        // Measure 2 ends at 4 + 2 = 6 seconds; the millisecond taken off a note's end is not taken
        // off the measure.
        EXPECT_NEAR (timeline.measures[1].endSeconds, 6.0, 1e-9);
    }
}

struct MidoPlay
{
    std::vector<std::pair<double, double>> tempi; // seconds, microseconds a quarter, as they play
    std::vector<PlayedNote> notes;
};

// Runs the script on the file, sends its output to out and parses that line by line. A failed run
// is recorded with EXPECT because a fatal ASSERT cannot be used in a function that returns a
// value.
MidoPlay playWithMido (const fs::path& file, const fs::path& out)
{
    EXPECT_EQ (vl::test::runCommand ("/usr/bin/python3 '" + secondsScript.string() + "' '" + file.string() + "' > '"
                                     + out.string() + "'"),
               0);
    MidoPlay play;
    std::ifstream in (out);
    for (std::string line; std::getline (in, line);)
    {
        std::istringstream fields (line);
        std::string kind;
        fields >> kind;
        if (kind == "tempo")
        {
            double seconds = 0.0, us = 0.0;
            fields >> seconds >> us;
            // Of tempi at one instant the last plays; a repeat of the tempo in force changes nothing.
            if (! play.tempi.empty() && std::abs (play.tempi.back().first - seconds) < 1e-9)
                play.tempi.pop_back();
            // Checked after the pop, so a tempo replaced at once leaves no trace: with 1000000 at
            // 0, then 500000 and 1000000 both at 4, the 500000 goes and the second 1000000 equals
            // the one in force, which leaves one entry.
            if (play.tempi.empty() || play.tempi.back().second != us)
                play.tempi.emplace_back (seconds, us);
        }
        else if (kind == "note")
        {
            PlayedNote note;
            int channel = 0;
            // The channel is read only to reach the fields behind it; it is not kept, so the test
            // does not compare channels.
            fields >> channel >> note.key >> note.on >> note.off >> note.velocity;
            play.notes.push_back (note);
        }
    }
    play.notes = byStartThenKey (play.notes);
    return play;
}

// Each score goes two ways: through writeMidiFile and mido, and through buildTempoMap and
// buildPlaybackTimeline. The tempi and then the notes of both are compared pair by pair, with the
// counts checked first so that the indexes hold.
TEST (TimelineAndMidiExport, MidoPlaysTheExportedFileAsTheTimelineDoes)
{
    // A missing mido fails the test rather than skipping it.
    ASSERT_EQ (vl::test::runCommand ("/usr/bin/python3 -c 'import mido' 2>/dev/null"), 0) << "python3-mido is missing";
    struct Case
    {
        const char* name;
        std::function<Score()> build;
    };
    const Case cases[] = {
        { "60, then 120 by a marking, then an event of 90 beside a marking of 240",
          [] {
              Score s = makeScore (3);
              // Positions count whole notes: in measures of one whole note, the event of 90 at 2
              // falls on the start of the third measure, where the marking of 240 also stands, so
              // file and timeline must settle the clash alike.
              s.metadata.tempoMap = { { {}, 60 }, { { 2 }, 90 } };
              addTempoMarking (voiceOf (s, 1), {}, 120);
              addTempoMarking (voiceOf (s, 2), {}, 240);
              addNote (voiceOf (s, 0), {}, "C4", { 1, 2 });
              addNote (voiceOf (s, 1), { 1, 4 }, "D4", { 1, 4 });
              addNote (voiceOf (s, 2), { 1, 2 }, "E4", { 1, 2 });
              return s;
          } },
        { "a p in the right hand reaches the left hand; an ff at beat 3 of voice 1 reaches voice 2 from beat 3",
          [] {
              Score s = makeScore (2, {}, 1, 2);
              addDynamic (voiceOf (s, 0, 0, 0), {}, DynamicLevel::p);
              addNote (voiceOf (s, 0, 0, 0), {}, "C5", { 1, 2 });
              addDynamic (voiceOf (s, 0, 0, 0), { 1, 2 }, DynamicLevel::ff);
              addNote (voiceOf (s, 0, 0, 0), { 1, 2 }, "D5", { 1, 2 }, 100);
              // Voice 2 has a note on each side of the ff at 1/2: E4 starts at 0, before it, and
              // F4 at 3/4, after it, so a dynamic applied to the whole measure would show in E4.
              addNote (voiceOf (s, 0, 0, 0, 1), {}, "E4", { 1, 4 });
              addNote (voiceOf (s, 0, 0, 0, 1), { 3, 4 }, "F4", { 1, 4 });
              addNote (voiceOf (s, 0, 0, 1), {}, "C3", { 1, 1 });
              addNote (voiceOf (s, 1, 0, 1), {}, "D3", { 1, 4 }, 60);
              return s;
          } },
        { "a tie start never continued ends at its written end",
          [] {
              Score s = makeScore (2);
              // The next note is a G4, so nothing takes up the tie: C4 has to end at 1/2 instead
              // of sounding on.
              addNote (voiceOf (s, 0), {}, "C4", { 1, 2 }).tiedStart = true;
              addNote (voiceOf (s, 0), { 1, 2 }, "G4", { 1, 2 });
              addNote (voiceOf (s, 1), {}, "E4", { 1, 4 });
              return s;
          } },
    };
    // One folder serves every case, and each case overwrites the same two files, so a case must be
    // finished with them before the next begins.
    vl::test::TempFolder folder;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto score = c.build();
        const auto file = folder / "fixture.mid";
        vl::core::writeMidiFile (score, file, 480);
        const auto mido = playWithMido (file, folder / "played.txt");

        const auto tempo = vl::audio::buildTempoMap (score, 0.0);
        // The counts can agree only because playWithMido drops replaced and repeated tempi, which
        // a MIDI file may well contain.
        ASSERT_EQ (mido.tempi.size(), tempo.size());
        for (std::size_t i = 0; i < tempo.size(); ++i)
        {
            EXPECT_NEAR (mido.tempi[i].first, tempo[i].startSeconds, 1e-3) << i;
            // A MIDI file keeps its tempo in whole microseconds a quarter, hence the tolerance of
            // 1: a tempo of 120 gives 2 / 4 * 1e6 = 500000 exactly, but 90 gives 666666.67.
            EXPECT_NEAR (mido.tempi[i].second, tempo[i].secondsPerWholeNote / 4.0 * 1e6, 1.0) << i;
        }

        const auto played = byStartThenKey (vl::test::playedNotes (vl::audio::buildPlaybackTimeline (score, 0.0)));
        ASSERT_EQ (mido.notes.size(), played.size());
        for (std::size_t i = 0; i < played.size(); ++i)
        {
            EXPECT_EQ (mido.notes[i].key, played[i].key) << i;
            EXPECT_NEAR (mido.notes[i].on, played[i].on, 1e-3) << i;
            // The timeline ends a note a millisecond before its written end.
            EXPECT_NEAR (mido.notes[i].off, played[i].off + 0.001, 1e-3) << i;
            EXPECT_EQ (mido.notes[i].velocity, played[i].velocity) << i;
        }
    }
}

} // namespace
