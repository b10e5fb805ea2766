/*
 * Pins the JSON text form of a score from both sides. The writer tests fix the exact bytes, the
 * measure range and which elements are written; the round-trip test sends a score through writer
 * and reader and compares the musical content; the reader tests feed hand-written JSON to check
 * defaults, tolerated input and exceptions. The form is not symmetric: dynamics are written but
 * skipped on reading, and of several tempo events only the first comes back.
 */
#include "CsrTestScores.h"
#include "support/ExpectThrow.h"
#include "support/TempFolder.h"

#include "vl/ai/CsrJson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

namespace
{
using namespace vl::ai;
using namespace vl::core;
using nlohmann::json;
using vl::test::expectThrowWithText;
using vl::test::chord;
using vl::test::note;
using vl::test::rest;
using vl::test::TestMeasure;

// With the third member true the two indexes don't matter, so zeros serve.
const CsrMeasureRange wholeScore { 0, 0, true };

// Ten measures whose numbers show which were written.
Score tenMeasures()
{
    return createSinglePartScore ("T", Instrument {}, 10, TimeSignature {}, KeySignature {});
}

// Reads the "num" of each written measure of one staff. The parsed value is const, and operator[]
// on const JSON must not be given a missing key or index, so the part and staff have to be present
// in the text.
std::vector<int> writtenNumbers (const std::string& text, std::size_t part = 0, std::size_t staff = 0)
{
    std::vector<int> numbers;
    const auto parsed = json::parse (text);
    for (const auto& m : parsed["parts"][part]["staves"][staff]["measures"])
        numbers.push_back (m["num"].get<int>());
    return numbers;
}

TEST (CsrJsonWriter, DefaultScoreHasOnlyTheRootMembers)
{
    Score score;
    EXPECT_EQ (writeCsrJson (score, wholeScore),
               R"({"bpm":120.0,"composer":"","csrVersion":"1.0","parts":[],"title":"Untitled"})");
    // An empty tempo map must not be read through front(); the text keeps the tempo of 120.0
    // instead.
    score.metadata.tempoMap.clear();
    EXPECT_EQ (writeCsrJson (score, wholeScore),
               R"({"bpm":120.0,"composer":"","csrVersion":"1.0","parts":[],"title":"Untitled"})");
}

TEST (CsrJsonWriter, OneChordScoreIsOneLineInKeyOrder)
{
    // The expected text shows the form's details: object keys in alphabetical order, fractions as
    // d and n, an onset of zero as 0 over 1, and one "vel" for the whole chord.
    const auto score = vl::test::makeSingleStaffScore ({ { chord ({ "C4", "E4" }) } });
    EXPECT_EQ (writeCsrJson (score, wholeScore),
               R"({"bpm":120.0,"composer":"","csrVersion":"1.0","parts":[{"instrument":"Piano","midiProgram":0,)"
               R"("partId":"P1","staves":[{"clef":"Treble","measures":[{"ks":{"fifths":0,"mode":"major"},"num":1,)"
               R"("ts":[4,4],"voices":[{"events":[{"dur":{"d":4,"n":1},"kind":"chord","onset":{"d":1,"n":0},)"
               R"("pitches":["C4","E4"],"vel":80}],"idx":0}]}]}]}],"title":"Untitled"})");
}

// Python's own compact dump of the parsed text must give the same bytes: keys sorted, no blanks,
// numbers as the library writes them, UTF-8 unescaped, control characters escaped.
TEST (CsrJsonWriter, MatchesPythonsCompactSortedDumpByteForByte)
{
    auto score = vl::test::makeTestScore (
        { { { { chord ({ "C4", "Eb4" }, { 3, 8 }), rest ({ 1, 8 }), note ("F##5", { 1, 2 }) }, { note ("Bb-1", { 1, 1 }) } } },
          { { { note ("G3", { 1, 12 }) } } } },
        TimeSignature { 3, 4 }, KeySignature { -3, "minor" }, { ClefType::Treble, ClefType::Bass, ClefType::Percussion });
    score.metadata.title = "Sérénade \"No. 1\" \\ \x01\t\n 🎻";
    score.metadata.composer = "Dvořák";
    score.metadata.tempoMap.front().bpm = 99.5;
    score.parts[0].instrument = Instrument { "Flûte", "Fl.", "wind", 0, 73, 0, 60, 96 };
    score.parts[1].instrument.midiProgram = 200;
    score.parts[1].partId = "Vl";
    auto& measure = score.parts[0].staves[0].measures[0];
    // These three additions test the writer's choices inside a fuller score: a dynamic in a voice
    // of its own, a clef that shares onset 0 with the first chord, and a chord with no notes.
    measure.voice (2).addElement (NotationElement { 900, Rational (1, 4), Dynamic { DynamicLevel::fp } });
    measure.voice (0).addElement (NotationElement { 901, Rational (0), Clef { ClefType::Bass, 0 } });
    measure.voice (3).addElement (NotationElement { 902, Rational (0), Chord {} });
    // std::get throws if the first element is not a chord, so this relies on the clef added at the
    // same onset standing after the chord.
    std::get<Chord> (measure.voice (0).elements[0].data).notes[0].velocity = 127;

    const auto text = writeCsrJson (score, wholeScore);
    vl::test::TempFolder folder;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // Python opens the file. Binary mode keeps the bytes unchanged.
    std::ofstream (folder / "score.json", std::ios::binary) << text;
    const std::string check = "import json,sys\n"
                              "raw=open(sys.argv[1],'rb').read()\n"
                              "out=json.dumps(json.loads(raw.decode('utf-8')),separators=(',',':'),sort_keys=True,"
                              "ensure_ascii=False).encode('utf-8')\n"
                              "sys.exit(0 if out==raw else 1)\n";
    std::ofstream (folder / "check.py") << check;
    EXPECT_EQ (vl::test::runCommand ("/usr/bin/python3 " + (folder / "check.py").string() + " "
                                     + (folder / "score.json").string()),
               0)
        << text;

    // 8-bit fields are numbers, never characters.
    const auto parsed = json::parse (text);
    EXPECT_EQ (parsed["parts"][0]["midiProgram"], 73);
    EXPECT_EQ (parsed["parts"][1]["midiProgram"], 200);
    EXPECT_EQ (parsed["parts"][0]["staves"][0]["measures"][0]["voices"][0]["events"][0]["vel"], 127);
    EXPECT_EQ (parsed["parts"][0]["staves"][0]["measures"][0]["ts"], json::parse ("[3,4]"));
    EXPECT_EQ (parsed["parts"][0]["staves"][0]["measures"][0]["ks"]["fifths"], -3);
}

TEST (CsrJsonWriter, WritesOnlyChordsRestsAndDynamics)
{
    // Voice 0 ends up with a note, a clef, an empty chord and a tempo marking, of which two are
    // written. The empty chord stays, with an empty pitch list and no "vel", since there is no
    // note to take a velocity from.
    auto score = vl::test::makeSingleStaffScore ({ { note ("C4") } });
    auto& voice = score.parts[0].staves[0].measures[0].voice (0);
    voice.addElement (NotationElement { 50, Rational (0), Clef {} });
    voice.addElement (NotationElement { 51, Rational (1, 4), Chord {} });
    voice.addElement (NotationElement { 52, Rational (1, 4), TempoMarking {} });
    score.parts[0].staves[0].measures[0].voice (1).addElement (NotationElement { 53, Rational (0), Dynamic {} });

    const auto voices = json::parse (writeCsrJson (score, wholeScore))["parts"][0]["staves"][0]["measures"][0]["voices"];
    ASSERT_EQ (voices.size(), 2u);
    ASSERT_EQ (voices[0]["events"].size(), 2u);
    EXPECT_EQ (voices[0]["events"][1].dump(), R"({"dur":{"d":4,"n":1},"kind":"chord","onset":{"d":4,"n":1},"pitches":[]})");
    EXPECT_EQ (voices[1].dump(), R"({"events":[{"kind":"dynamic","level":"mf","onset":{"d":1,"n":0}}],"idx":1})");
}

TEST (CsrJsonWriter, WritesTheClampedRangeOfEveryStaff)
{
    struct Case
    {
        CsrMeasureRange range;
        std::vector<int> numbers;
    };
    // Range indexes count from 0 and written numbers from 1, so index 5 shows as 6. The range 5 to
    // 2 gives that one measure, and 20 to 30 is pulled back to the last, number 10.
    const Case cases[] = { { { 5, 2, false }, { 6 } }, { { 20, 30, false }, { 10 } }, { { 0, 0, false }, { 1 } },
                           { { 2, 4, false }, { 3, 4, 5 } }, { wholeScore, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 } } };
    for (const auto& c : cases)
        EXPECT_EQ (writtenNumbers (writeCsrJson (tenMeasures(), c.range)), c.numbers) << c.range.firstMeasure;

    // A shorter staff is cut at its own end; one shorter than the first index writes nothing.
    auto score = tenMeasures();
    // The range is clamped to the first staff's ten measures, so 5 to 6 stays as it is and lies
    // wholly past this part's three.
    score.parts.push_back (makePart ("P2", Instrument {}, { Clef {} }, 3, TimeSignature {}, KeySignature {}));
    EXPECT_EQ (writtenNumbers (writeCsrJson (score, wholeScore), 1), (std::vector<int> { 1, 2, 3 }));
    EXPECT_TRUE (writtenNumbers (writeCsrJson (score, { 5, 6, false }), 1).empty());

    // With an empty first staff the count is 0, so every other staff writes its first measure.
    score.parts.front().staves.front().measures.clear();
    EXPECT_EQ (writtenNumbers (writeCsrJson (score, wholeScore), 1), (std::vector<int> { 1 }));
}

TEST (CsrJsonWriter, NonFiniteTempoIsWrittenAsTheDefault)
{
    // JSON has no NaN or infinity, and the library would write null in their place, which the
    // reader could not take as a number. The rfind from position 0 tests that the text starts with
    // the default tempo.
    for (const double bpm : { std::nan (""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity() })
    {
        Score score;
        score.metadata.tempoMap.front().bpm = bpm;
        const auto text = writeCsrJson (score, wholeScore);
        EXPECT_EQ (text.rfind ("{\"bpm\":120.0,", 0), 0u) << text;
        EXPECT_EQ (parseCsrJson (text).metadata.tempoMap.front().bpm, 120.0);
    }
}

TEST (CsrJsonWriter, InvalidUtf8IsTheLibrarysTypeError)
{
    // The library checks UTF-8 when it dumps a string, so the error comes from writing and not
    // from building the score. The second case puts a lone lead byte deep in a measure; its key
    // signature can be dereferenced because makeTestScore sets one on the first measure of every
    // staff.
    Score score;
    score.metadata.composer = "\xff\xfe";
    EXPECT_THROW (writeCsrJson (score, wholeScore), json::type_error);
    score = vl::test::makeSingleStaffScore ({ { note ("C4") } });
    score.parts[0].staves[0].measures[0].keySignature->mode = "\xc3";
    EXPECT_THROW (writeCsrJson (score, wholeScore), json::type_error);
}

TEST (CsrJsonRoundTrip, KeepsWhatTheFormCarries)
{
    // The first part has two staves, of two measures and one, and the second part has one staff.
    // Clefs are dealt out across parts, so Alto and Bass go to the first part and Tenor to the
    // second.
    auto score = vl::test::makeTestScore (
        { { { { chord ({ "C4", "E4", "G4" }), rest ({ 1, 4 }), note ("F#3", { 1, 2 }) }, { note ("Bb-1", { 1, 1 }) } },
            { { rest ({ 1, 1 }) } } },
          { { { note ("D5", { 1, 12 }) } } } },
        TimeSignature { 4, 4 }, KeySignature { 2, "minor" }, { ClefType::Alto, ClefType::Bass, ClefType::Tenor });
    score.metadata.title = "Étude";
    score.metadata.composer = "Anon";
    // Two tempo events go in and one is expected back, the first. 72.25 has an exact binary form,
    // so it can be compared with plain equality.
    score.metadata.tempoMap = { TempoEvent { Rational (0), 72.25, Rational (1, 4) },
                                TempoEvent { Rational (1), 90.0, Rational (1, 4) } };
    score.parts[0].instrument.midiProgram = 41;
    score.parts[0].staves[0].measures[1].voice (2).addElement (
        NotationElement { 999, Rational (1, 2), Chord { Pitch::parse ("A4"), Rational (1, 8), 80 } });
    score.parts[1].partId = "Solo";

    const auto back = parseCsrJson (writeCsrJson (score, wholeScore));
    EXPECT_EQ (back.metadata.title, "Étude");
    EXPECT_EQ (back.metadata.composer, "Anon");
    ASSERT_EQ (back.metadata.tempoMap.size(), 1u);
    EXPECT_EQ (back.metadata.tempoMap[0].bpm, 72.25);
    ASSERT_EQ (back.parts.size(), 2u);
    EXPECT_EQ (back.parts[0].instrument.midiProgram, 41);
    EXPECT_EQ (back.parts[1].partId, "Solo");
    // Walks both scores in step. The ASSERT_EQ on each size ends the test before an index could
    // run past the shorter side. Element ids are left out of the comparison because the reader
    // draws new ones.
    for (std::size_t p = 0; p < 2; ++p)
        for (std::size_t s = 0; s < score.parts[p].staves.size(); ++s)
        {
            const auto& a = score.parts[p].staves[s];
            const auto& b = back.parts[p].staves[s];
            EXPECT_EQ (a.initialClef.clefType, b.initialClef.clefType);
            ASSERT_EQ (a.measures.size(), b.measures.size());
            for (std::size_t m = 0; m < a.measures.size(); ++m)
            {
                EXPECT_EQ (a.measures[m].timeSignature, b.measures[m].timeSignature);
                EXPECT_EQ (a.measures[m].keySignature, b.measures[m].keySignature);
                ASSERT_EQ (a.measures[m].voices.size(), b.measures[m].voices.size());
                for (std::size_t v = 0; v < a.measures[m].voices.size(); ++v)
                {
                    const auto& ea = a.measures[m].voices[v].elements;
                    const auto& eb = b.measures[m].voices[v].elements;
                    ASSERT_EQ (ea.size(), eb.size());
                    for (std::size_t e = 0; e < ea.size(); ++e)
                    {
                        EXPECT_EQ (ea[e].onset, eb[e].onset);
                        EXPECT_EQ (elementDuration (ea[e]), elementDuration (eb[e]));
                        if (const auto* chord = std::get_if<Chord> (&ea[e].data))
                        {
                            // Throws if a chord came back as another kind of element, which also
                            // fails the test.
                            const auto& other = std::get<Chord> (eb[e].data);
                            ASSERT_EQ (chord->notes.size(), other.notes.size());
                            for (std::size_t n = 0; n < chord->notes.size(); ++n)
                                EXPECT_EQ (chord->notes[n].pitch, other.notes[n].pitch);
                        }
                    }
                }
            }
        }
}

TEST (CsrJsonReader, FillsDefaultsAndDrawsNoteIdsBeforeTheChordsId)
{
    const auto empty = parseCsrJson (R"({"parts":[]})");
    EXPECT_EQ (empty.metadata.title, "AI Score");
    EXPECT_EQ (empty.metadata.composer, "");
    EXPECT_EQ (empty.metadata.tempoMap, (std::vector<TempoEvent> { TempoEvent { Rational (0), 120.0, Rational (1, 4) } }));
    EXPECT_TRUE (empty.parts.empty());

    // The chord has no "vel" and the second measure is an empty object. The velocity therefore
    // falls back to 82, the measures are numbered 1 and 2 by position, and the second has neither
    // signatures nor voices. Ids start at 1: the two notes take 1 and 2, the chord 3, and 4 is the
    // next free one.
    const auto score = parseCsrJson (
        R"({"parts":[{"staves":[{"measures":[{"voices":[{"events":[{"kind":"chord","onset":"0","dur":"1/4","pitches":["C4","E4"]}]}]},{}]}]}]})");
    ASSERT_EQ (score.parts.size(), 1u);
    const auto& part = score.parts[0];
    EXPECT_EQ (part.partId, "P1");
    EXPECT_EQ (part.instrument, Instrument {});
    const auto& staff = part.staves.at (0);
    EXPECT_EQ (staff.initialClef.clefType, ClefType::Treble);
    ASSERT_EQ (staff.measures.size(), 2u);
    EXPECT_EQ (staff.measures[0].measureNumber, 1);
    EXPECT_EQ (staff.measures[1].measureNumber, 2);
    EXPECT_FALSE (staff.measures[0].timeSignature.has_value());
    EXPECT_TRUE (staff.measures[1].voices.empty());
    const auto& element = staff.measures[0].voices.at (0).elements.at (0);
    const auto& chord = std::get<Chord> (element.data);
    EXPECT_EQ (chord.notes.at (0).id, 1u);
    EXPECT_EQ (chord.notes.at (1).id, 2u);
    EXPECT_EQ (element.id, 3u);
    EXPECT_EQ (score.nextElementId, 4u);
    EXPECT_EQ (chord.notes[0].velocity, 82);
    EXPECT_EQ (chord.notes[1].velocity, 82);
}

TEST (CsrJsonReader, ReadsMembersAsTheTableSays)
{
    // Wraps the given members in a score of one part, one staff and one measure. The measure is
    // returned by value, as the parsed score dies with the call.
    const auto measure = [] (const std::string& members) {
        const auto score = parseCsrJson (R"({"parts":[{"staves":[{"measures":[{)" + members + "}]}]}]}");
        return score.parts[0].staves[0].measures[0];
    };
    // A time signature that is not an array of two, or a key signature that is not an object, is
    // ignored and leaves the field empty instead of throwing.
    EXPECT_FALSE (measure (R"("ts":[3,4,4])").timeSignature.has_value());
    EXPECT_FALSE (measure (R"("ts":"3/4")").timeSignature.has_value());
    EXPECT_EQ (measure (R"("ts":[6,8])").timeSignature, (TimeSignature { 6, 8 }));
    EXPECT_FALSE (measure (R"("ks":[1])").keySignature.has_value());
    EXPECT_EQ (measure (R"("ks":{"fifths":-3})").keySignature, (KeySignature { -3, "major" }));
    EXPECT_EQ (measure (R"("num":7)").measureNumber, 7);

    const auto events = [&] (const std::string& list) {
        return measure (R"("voices":[{"events":[)" + list + "]}]").voices.at (0).elements;
    };
    // One half written as a string, as 2 over 4 and as 1 over 2 must give equal onsets. A missing
    // "d" counts as 1, so {"n":1} is a whole.
    for (const auto* onset : { R"("1/2")", R"({"n":2,"d":4})", R"({"n":1,"d":2})" })
        EXPECT_EQ (events (std::string (R"({"kind":"rest","dur":"1/4","onset":)") + onset + "}").at (0).onset,
                   Rational (1, 2));
    EXPECT_EQ (events (R"({"kind":"rest","dur":"1/4","onset":{"n":1}})").at (0).onset, Rational (1));
    const auto loud = std::get<Chord> (events (R"({"kind":"chord","dur":"1/4","onset":"0","pitches":["C4","D4"],"vel":100})").at (0).data);
    EXPECT_EQ (loud.notes.at (0).velocity, 100);
    EXPECT_EQ (loud.notes.at (1).velocity, 100);
    // Kinds are matched with case. "Chord" with a capital, a dynamic and an event with no kind are
    // all skipped without an error.
    EXPECT_TRUE (events (R"({"kind":"Chord","dur":"1/4","onset":"0","pitches":["C4"]},{"kind":"dynamic","onset":"0","level":"p"},{"onset":"0"})").empty());

    // Two voice entries with the same "idx" are merged: one voice 1 with both rests, at 0 and 1/4.
    const auto twoVoices = measure (R"("voices":[{"idx":1,"events":[{"kind":"rest","dur":"1/4","onset":"0"}]},{"idx":1,"events":[{"kind":"rest","dur":"1/4","onset":"1/4"}]}])");
    ASSERT_EQ (twoVoices.voices.size(), 1u);
    EXPECT_EQ (twoVoices.voices[0].voiceIndex, 1);
    EXPECT_EQ (twoVoices.voices[0].elements.size(), 2u);

    // Clef names are matched with case too, and a name the reader doesn't take becomes Treble, as
    // "Percussion" and "bass" do here.
    const auto clefs = parseCsrJson (R"({"parts":[{"staves":[{"clef":"Bass","measures":[]},{"clef":"Percussion","measures":[]},{"clef":"bass","measures":[]},{"clef":"Tenor","measures":[]}]}]})");
    const auto& staves = clefs.parts[0].staves;
    EXPECT_EQ (staves[0].initialClef.clefType, ClefType::Bass);
    EXPECT_EQ (staves[1].initialClef.clefType, ClefType::Treble);
    EXPECT_EQ (staves[2].initialClef.clefType, ClefType::Treble);
    EXPECT_EQ (staves[3].initialClef.clefType, ClefType::Tenor);
    EXPECT_EQ (staves[3].staffIndex, 3);
}

TEST (CsrJsonReader, FailsOnBadTextWithTheLibrarysOrTheModelsErrors)
{
    const auto events = [] (const std::string& list) {
        return R"({"parts":[{"staves":[{"measures":[{"voices":[{"events":[)" + list + "]}]}]}]}]}";
    };
    EXPECT_THROW (parseCsrJson ("{\"parts\":[] // c\n}"), json::parse_error);
    EXPECT_THROW (parseCsrJson ("not json"), json::parse_error);
    // A missing required member is out_of_range, while a value of the wrong kind, such as an array
    // at the root, is type_error.
    EXPECT_THROW (parseCsrJson ("{}"), json::out_of_range);
    EXPECT_THROW (parseCsrJson ("[]"), json::type_error);
    EXPECT_THROW (parseCsrJson (R"({"parts":[{}]})"), json::out_of_range);
    // "title" may be left out, but when present it has to be a string.
    EXPECT_THROW (parseCsrJson (R"({"title":5,"parts":[]})"), json::type_error);
    EXPECT_THROW (parseCsrJson (R"({"parts":[{"staves":[{}]}]})"), json::out_of_range);
    EXPECT_THROW (parseCsrJson (R"({"parts":[{"staves":[{"measures":[{"voices":[{}]}]}]}]})"), json::out_of_range);
    EXPECT_THROW (parseCsrJson (R"({"parts":[{"staves":[{"measures":[5]}]}]})"), json::type_error);
    // Skipped kinds are not free of rules: a dynamic with neither onset nor level still throws.
    EXPECT_THROW (parseCsrJson (events (R"({"kind":"dynamic"})")), json::out_of_range);
    EXPECT_THROW (parseCsrJson (events (R"({"kind":"rest","onset":"0"})")), json::out_of_range);
    EXPECT_THROW (parseCsrJson (events (R"({"kind":"chord","onset":"0","dur":"1/4"})")), json::out_of_range);
    EXPECT_THROW (parseCsrJson (events (R"({"kind":"chord","onset":"0","dur":"1/4","pitches":[60]})")), json::type_error);
    // Here the JSON itself is well formed, and the error comes from the score model's own types,
    // so it is a standard exception and not one of the library's.
    expectThrowWithText<std::invalid_argument> (
        [&] { parseCsrJson (events (R"({"kind":"chord","onset":"0","dur":"1/4","pitches":["H4"]})")); },
        "Invalid pitch step character.");
    expectThrowWithText<std::invalid_argument> ([&] { parseCsrJson (events (R"({"kind":"rest","onset":{"d":0},"dur":"1/4"})")); },
                                                "Rational denominator cannot be zero.");
}

// An index is checked before it is narrowed to a byte, so 256 is not voice 0.
TEST (CsrJsonReader, VoiceIndexOutsideZeroToThreeFails)
{
    // The values cover different ways to slip past a range check: 256 is 0 once cut to a byte, 4.5
    // and 1e300 are parsed as floating point, and 18446744073709551615 becomes -1 if cast to a
    // signed 64-bit integer.
    for (const auto* idx : { "4", "256", "-1", "4.5", "1e300", "18446744073709551615" })
        expectThrowWithText<std::out_of_range> (
            [&] { parseCsrJson (std::string (R"({"parts":[{"staves":[{"measures":[{"voices":[{"idx":)") + idx + R"(,"events":[]}]}]}]}]})"); },
            "Voice index must be in [0, 3].");
    // 3 is the highest index allowed.
    const auto score = parseCsrJson (R"({"parts":[{"staves":[{"measures":[{"voices":[{"idx":3,"events":[]}]}]}]}]})");
    EXPECT_EQ (score.parts[0].staves[0].measures[0].voices.at (0).voiceIndex, 3);
}

} // namespace
