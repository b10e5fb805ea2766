/*
 * Feeds MusicXML, mostly built from string fragments, to the reader and checks the score it gives
 * or the exact message it throws. The helpers nest: documentWith wraps a body in the root element,
 * onePart puts a list of measures into a single part, and elementsOf picks out the elements to
 * compare. Round trips send a score through the writer and back, and the file tests first put
 * plain or zipped files into a temporary folder. Memory growth is measured in a child process,
 * where earlier peaks of the test program do not count.
 */
#include "vl/io/MusicXmlReader.h"
#include "vl/io/MusicXmlWriter.h"
#include "vl/io/AtomicFile.h"
#include "vl/io/ZipArchive.h"

#include "MusicXmlTestScores.h"
#include "support/ExpectThrow.h"
#include "support/TempFolder.h"
#include "support/ZipRuns.h"
#include "support/ChildPeakMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <set>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vl::core;
using namespace vl::test;

namespace
{
/** A partwise document around the given part-list and parts. */
std::string documentWith (const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<score-partwise version=\"4.0\">" + body + "</score-partwise>";
}

/** One part P1 with the given measures (the measure elements' content, one string per measure). */
std::string onePart (const std::vector<std::string>& measures)
{
    // The measures get no number attribute and no divisions; a test that needs finer steps sets
    // divisions in its first measure.
    std::string body = "<part-list><score-part id=\"P1\"><part-name>Flute</part-name></score-part></part-list><part id=\"P1\">";
    for (const auto& m : measures)
        body += "<measure>" + m + "</measure>";
    return documentWith (body + "</part>");
}

// One division long. Without divisions in the document that is 1/4, so what follows this note in a
// measure starts at 1/4.
const std::string quarterC = "<note><pitch><step>C</step><octave>4</octave></pitch><duration>1</duration></note>";

// Looks in the first part. The result refers into the score, so the score has to be a named object
// that outlives it; with a temporary the reference would dangle.
const std::vector<NotationElement>& elementsOf (const Score& score, std::size_t staff = 0, std::size_t measure = 0, std::uint8_t voice = 0)
{
    // Static, so that the reference returned for a missing voice still has an object behind it. A
    // test then sees a size of 0 and not a null pointer.
    static const std::vector<NotationElement> none;
    const auto* v = score.measureAt (0, staff, measure).findVoice (voice);
    return v != nullptr ? v->elements : none;
}

std::string zipOf (const std::vector<std::pair<std::string, std::string>>& entries)
{
    ZipWriterGuard writer;
    for (const auto& [name, bytes] : entries)
        EXPECT_TRUE (writer.add (name, bytes));
    const auto archive = writer.finish();
    // Copied by pointer and length, because ZIP bytes include zeros, at which a plain C string
    // would end.
    return std::string (reinterpret_cast<const char*> (archive->data()), archive->size());
}
/** Peak memory (KiB) the call adds, measured in a forked child so that nothing else counts;
    -1 when the child failed. The call's exceptions are caught: refusing is a result too. */
long peakGrowthKib (const std::function<void()>& call)
{
    // Carries one long from child to parent. Their memory is separate after the fork, so the child
    // cannot just set a variable for the parent.
    int fds[2];
    if (::pipe (fds) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close (fds[0]);
        // ru_maxrss is a high-water mark that does not go down, so readings in the test process
        // would miss a call that stays below an earlier test's peak. The difference between two
        // readings in the child is the call's own growth.
        rusage before {}, after {};
        ::getrusage (RUSAGE_SELF, &before);
        try
        {
            call();
        }
        catch (const std::exception&)
        {
        }
        ::getrusage (RUSAGE_SELF, &after);
        // Once this is sent the child leaves by _exit, which runs no exit handlers and does not
        // flush output buffers copied from the parent a second time. It must not return from here,
        // or it would go on to run the remaining tests.
        const long growth = after.ru_maxrss - before.ru_maxrss;
        (void) ! ::write (fds[1], &growth, sizeof growth);
        ::_exit (0);
    }
    ::close (fds[1]);
    // The parent has closed its write end by now, so a child that dies early ends the read with 0
    // bytes instead of blocking it, and the short count becomes -1.
    long growth = -1;
    if (::read (fds[0], &growth, sizeof growth) != static_cast<ssize_t> (sizeof growth))
        growth = -1;
    ::close (fds[0]);
    int status = 0;
    ::waitpid (child, &status, 0);
    // A number that did arrive is still thrown away unless the child exited normally with status
    // 0.
    return WIFEXITED (status) && WEXITSTATUS (status) == 0 ? growth : -1;
}

/** n empty measures after one note on the sixteenth staff: small text, every staff gets them all. */
std::string emptyMeasures (std::int64_t n, int parts = 1)
{
    std::string body = "<part-list>";
    for (int p = 1; p <= parts; ++p)
        body += "<score-part id=\"P" + std::to_string (p) + "\"/>";
    body += "</part-list>";
    for (int p = 1; p <= parts; ++p)
    {
        body += "<part id=\"P" + std::to_string (p) + "\"><measure><note><rest/><duration>4</duration><staff>16</staff></note></measure>";
        // 10 is the length of "<measure/>", so the loop appends its measures without growing the
        // string step by step.
        body.reserve (body.size() + static_cast<std::size_t> (n) * 10);
        // Starts at 1 because the measure with the rest is already the first of the n.
        for (std::int64_t i = 1; i < n; ++i)
            body += "<measure/>";
        body += "</part>";
    }
    return documentWith (body);
}
} // namespace

TEST (MusicXmlReaderErrors, DocumentsTooLongToImportAreRefused)
{
    const std::string message = "MusicXML file is too long to import.";
    // One measure over the cap. Together with the accepted document below, which is exactly at the
    // cap, this pins the limit as inclusive.
    expectThrowWithText<std::runtime_error> ([] { (void) readMusicXml (emptyMeasures (maxMusicXmlMeasuresPerPart + 1)); }, message);
    // within the per-part cap, but 2 x 16 staves x 16000 measures is over the cap in all
    expectThrowWithText<std::runtime_error> ([] { (void) readMusicXml (emptyMeasures (16000, 2)); }, message);
    const auto longest = readMusicXml (emptyMeasures (maxMusicXmlMeasuresPerPart));
    EXPECT_EQ (longest.parts.at (0).staves.size(), 16u);
    EXPECT_EQ (longest.measureCount(), static_cast<std::size_t> (maxMusicXmlMeasuresPerPart));
}

TEST (MusicXmlReaderErrors, MemoryStaysInProportionToTheScore)
{
    // 400,000 empty measures (about 4 MB of text) would be 6.4 million measures on 16 staves.
    const auto huge = emptyMeasures (400000);
    // The text is built before the fork, so it is not part of the growth; what counts is what
    // readMusicXml adds.
    const auto refused = peakGrowthKib ([&huge] { (void) readMusicXml (huge); });
    // A failed child gives -1, which would pass the upper bound below, so it is ruled out first.
    ASSERT_GE (refused, 0);
    // The XML tree of the text, and nothing of the score: a few times the text's size.
    EXPECT_LT (refused, static_cast<long> (huge.size() / 1024) * 16) << "KiB for " << huge.size() / 1024 << " KiB of text";

    // The longest accepted part: its 320,000 measures are what the score holds.
    const auto longest = emptyMeasures (maxMusicXmlMeasuresPerPart);
    // A floor for the size of the score in KiB: sixteen staves, with one Voice for each Measure,
    // counting the structs but not what they allocate.
    const auto held = static_cast<long> (maxMusicXmlMeasuresPerPart) * 16 * static_cast<long> (sizeof (Measure) + sizeof (Voice)) / 1024;
    const auto accepted = peakGrowthKib ([&longest] { (void) readMusicXml (longest); });
    ASSERT_GE (accepted, 0);
    // Leaves room for four times that floor, plus sixteen times the text for the XML tree, the
    // same share as in the refused case.
    EXPECT_LT (accepted, 4 * held + static_cast<long> (longest.size() / 1024) * 16) << "KiB for " << held << " KiB of measures";
}

TEST (MusicXmlReaderErrors, BadDocumentsFailWithFixedMessages)
{
    // Text that does not parse gives a common prefix with the reason after it. A document that
    // parses but has another root gets a message of its own.
    expectThrowWithText<std::runtime_error> ([] { readMusicXml (""); }, "Invalid MusicXML document: No document element found");
    expectThrowWithText<std::runtime_error> ([] { readMusicXml ("<score-partwise><part>"); },
                                             "Invalid MusicXML document: Start-end tags mismatch");
    expectThrowWithText<std::runtime_error> ([] { readMusicXml ("<score-timewise/>"); }, "MusicXML root must be <score-partwise>.");
    // A wrong value in a well-formed document comes out as std::invalid_argument, while structural
    // failures are std::runtime_error. A caller that catches just the second would let the first
    // through.
    expectThrowWithText<std::invalid_argument> (
        [] { readMusicXml (onePart ({ "<note><pitch><step>H</step></pitch></note>" })); }, "Invalid pitch step character.");
    // 256 beats are refused, with the message for a number that is not positive, so a count that
    // is too large does not turn into some smaller metre.
    expectThrowWithText<std::invalid_argument> (
        [] { readMusicXml (onePart ({ "<attributes><time><beats>256</beats><beat-type>4</beat-type></time></attributes>" })); },
        "TimeSignature numerator and denominator must be positive.");
    // A staff number in a note creates staves as well, so the limit has to hold here too and not
    // just for the staves element. The next case takes 17, one more than the sixteen staves that
    // the longest accepted document has.
    expectThrowWithText<std::runtime_error> (
        [] { readMusicXml (onePart ({ "<note><pitch><step>C</step></pitch><staff>2000000000</staff></note>" })); },
        "MusicXML part has too many staves.");
    expectThrowWithText<std::runtime_error> ([] { readMusicXml (onePart ({ "<attributes><staves>17</staves></attributes>" })); },
                                             "MusicXML part has too many staves.");
}

TEST (MusicXmlReader, HeaderAndPartListFallBackToDefaults)
{
    // The part for P2 comes first although P1 is listed first, P9 has no score-part, and the last
    // part has no id: three different ways for a part to look up its instrument.
    const auto score = readMusicXml (documentWith (
        "<movement-title>Movement</movement-title>"
        "<identification><creator type=\"composer\">A</creator><creator type=\"arranger\">X</creator>"
        "<creator type=\"composer\">B</creator><creator type=\"lyricist\">L</creator><rights>R</rights></identification>"
        "<part-list><score-part id=\"P1\"><midi-instrument id=\"i\"><midi-channel>0</midi-channel><midi-program>200</midi-program>"
        "</midi-instrument></score-part><score-part id=\"P2\"><part-name>Oboe</part-name><part-abbreviation>Ob.</part-abbreviation>"
        "<midi-instrument id=\"j\"><midi-channel>17</midi-channel></midi-instrument></score-part></part-list>"
        "<part id=\"P2\"><measure/></part><part id=\"P9\"><measure/></part><part><measure/></part>"));
    EXPECT_EQ (score.metadata.title, "Movement");
    // The later of the two composers wins, and the arranger is passed over.
    EXPECT_EQ (score.metadata.composer, "B");
    EXPECT_EQ (score.metadata.lyricist, "L");
    EXPECT_EQ (score.metadata.copyright, "R");
    // Parts follow the order of the part elements, not that of the part-list.
    ASSERT_EQ (score.parts.size(), 3u);
    EXPECT_EQ (score.parts[0].instrument.name, "Oboe");
    EXPECT_EQ (score.parts[0].instrument.abbreviation, "Ob.");
    // MusicXML counts channels and programs from 1 and the model from 0. Numbers out of range go
    // to the nearest end: channel 17 becomes 15, channel 0 becomes 0 and program 200 becomes 127.
    EXPECT_EQ (score.parts[0].instrument.midiChannel, 15);
    EXPECT_EQ (score.parts[0].instrument.midiProgram, 0);
    EXPECT_EQ (score.parts[1].instrument, Instrument {}); // no score-part with that id
    // A part without an id is taken as P1 and so gets the instrument listed under that id. That
    // score-part has no name, hence "Instrument" and an empty abbreviation.
    EXPECT_EQ (score.parts[2].partId, "P1");
    EXPECT_EQ (score.parts[2].instrument.name, "Instrument");
    EXPECT_EQ (score.parts[2].instrument.abbreviation, "");
    EXPECT_EQ (score.parts[2].instrument.midiChannel, 0);
    EXPECT_EQ (score.parts[2].instrument.midiProgram, 127);

    // An empty work-title still counts as the title and gives "Untitled". The movement-title is
    // used when there is no work-title at all, as in the next line.
    EXPECT_EQ (readMusicXml (documentWith ("<work><work-title/></work><movement-title>M</movement-title>")).metadata.title, "Untitled");
    EXPECT_EQ (readMusicXml (documentWith ("<work/><movement-title>M</movement-title>")).metadata.title, "M");
    EXPECT_EQ (readMusicXml (documentWith ("")).metadata.title, "Untitled");
}

TEST (MusicXmlReader, StavesVoicesAndPositionsFollowTheNotes)
{
    // With 2 divisions to the quarter, a duration of 1 is 1/8. The position runs so: the dotted D
    // to 3/8, back by 100 to 0, forward to 1/4, the G to 3/8, the rest to 5/8, and the B from
    // there.
    const auto score = readMusicXml (onePart ({
        "<attributes><divisions>2</divisions></attributes>"
        "<note><pitch><step>D</step><alter>-1</alter><octave>5</octave></pitch><duration>3</duration><voice>5</voice><dot/></note>"
        "<note><chord/><pitch><step>f</step><octave>5</octave></pitch><duration>99</duration><tie type=\"start\"/></note>"
        "<backup><duration>100</duration></backup>"
        "<forward><duration>2</duration></forward>"
        "<note><pitch><step>G</step><octave>3</octave></pitch><duration>1</duration><voice>8</voice><staff>2</staff></note>"
        "<direction><direction-type><dynamics><ff/><unknown/><sfz/></dynamics></direction-type><staff>9</staff></direction>"
        "<note><grace/><pitch><step>A</step><octave>3</octave></pitch><voice>0</voice><staff>2</staff></note>"
        "<note><rest measure=\"yes\"/><duration>2</duration><staff>2</staff></note>"
        "<note><chord/><pitch><step>B</step><octave>3</octave></pitch><duration>2</duration><staff>2</staff></note>",
        "<note><chord/><pitch><step>E</step><octave>4</octave></pitch><duration>2</duration></note>" }));

    const auto& part = score.parts[0];
    ASSERT_EQ (part.staves.size(), 2u); // from a staff number, though no staves element says so
    EXPECT_EQ (part.staves[1].measures.size(), 2u);

    const auto& upper = elementsOf (score, 0, 0, 0);
    ASSERT_EQ (upper.size(), 1u);
    // The second note's own duration of 99 is ignored, and the chord keeps the 3 divisions of its
    // first note. The lowercase step f is accepted as F.
    const auto& dotted = std::get<Chord> (upper[0].data);
    EXPECT_EQ (dotted.duration, Rational (3, 8));
    EXPECT_EQ (dotted.dots, 1);
    ASSERT_EQ (dotted.notes.size(), 2u);
    // A Pitch lists the step counted from C = 0, the alteration and the octave, so D flat 5 is 1,
    // -1, 5.
    EXPECT_EQ (dotted.notes[0].pitch, (Pitch { 1, -1, 5 }));
    EXPECT_EQ (dotted.notes[1].pitch, (Pitch { 3, 0, 5 }));
    EXPECT_TRUE (dotted.notes[1].tiedStart);

    // Voice 8 lands in slot 3, by (8 - 1) mod 4.
    const auto& lowerVoice3 = elementsOf (score, 1, 0, 3);
    ASSERT_EQ (lowerVoice3.size(), 1u);
    EXPECT_EQ (lowerVoice3[0].onset, Rational (1, 4)); // backup stopped at 0, then the forward

    // There is no staff 9, so that direction goes to the last staff and creates none, and its
    // unknown dynamic is dropped. Voice 0 and a missing voice both lead to slot 0. That makes five
    // elements: two dynamics, the grace note, the rest and the B.
    const auto& lower = elementsOf (score, 1, 0, 0);
    ASSERT_EQ (lower.size(), 5u);
    EXPECT_EQ (std::get<Dynamic> (lower[0].data).level, DynamicLevel::ff);
    EXPECT_EQ (std::get<Dynamic> (lower[1].data).level, DynamicLevel::sfz);
    EXPECT_EQ (lower[0].onset, Rational (3, 8));
    EXPECT_EQ (std::get<Chord> (lower[2].data).duration, Rational (0)); // the grace note keeps the position
    const auto& rest = std::get<Rest> (lower[3].data);
    EXPECT_TRUE (rest.isWholeMeasure);
    EXPECT_EQ (lower[3].onset, Rational (3, 8));

    // a chord note after a rest, or first in a measure, starts a chord of its own
    EXPECT_EQ (lower[4].onset, Rational (5, 8));
    EXPECT_EQ (std::get<Chord> (lower[4].data).notes[0].pitch, (Pitch { 6, 0, 3 }));
    EXPECT_EQ (elementsOf (score, 0, 1, 0).size(), 1u);
}

TEST (MusicXmlReader, ReadsNotationsLyricsTupletsAndSignatures)
{
    // With 3 divisions to the quarter a duration of 1 is 1/12, a triplet eighth. Key and time are
    // given once and have to reach both staves.
    const auto score = readMusicXml (onePart ({
        "<attributes><divisions>3</divisions><key><fifths>-2</fifths><mode>minor</mode></key><time><beats>3</beats>"
        "<beat-type>8</beat-type></time><staves>2</staves><clef number=\"2\"><sign>C</sign><line>4</line></clef>"
        "<clef><sign>G</sign><clef-octave-change>-1</clef-octave-change></clef></attributes>"
        "<note><pitch><step>E</step><octave>4</octave></pitch><duration>1</duration><tie type=\"stop\"/>"
        "<time-modification><actual-notes>3</actual-notes><normal-notes>2</normal-notes></time-modification>"
        "<notations><slur type=\"stop\"/><slur type=\"start\"/><fermata/><articulations><tenuto/><staccato/><tenuto/>"
        "</articulations></notations><notations><articulations><accent/></articulations></notations>"
        "<lyric number=\"2\"><syllabic>middle</syllabic><text>la</text></lyric><lyric><text>lo</text></lyric></note>",
        "<attributes><clef><sign>F</sign></clef><key><fifths>3</fifths></key></attributes>"
        "<barline location=\"left\"><bar-style>light-light</bar-style></barline>"
        "<barline><bar-style>heavy-heavy</bar-style><repeat direction=\"backward\"/></barline>" }));

    const auto& part = score.parts[0];
    // A clef without a number belongs to the first staff, even when it comes after the one for
    // staff 2. A G clef without a line reads as treble.
    EXPECT_EQ (part.staves[0].initialClef, (Clef { ClefType::Treble, -1 }));
    EXPECT_EQ (part.staves[1].initialClef, (Clef { ClefType::Tenor, 0 })); // clefs after the first measure are ignored
    for (const auto& staff : part.staves)
    {
        EXPECT_EQ (staff.measures[0].keySignature, (KeySignature { -2, "minor" }));
        EXPECT_EQ (staff.measures[0].timeSignature, (TimeSignature { 3, 8 }));
        // The second key gives no mode, which reads as major.
        EXPECT_EQ (staff.measures[1].keySignature, (KeySignature { 3, "major" }));
        // The left barline of the second measure does not reach back to the end of the first. The
        // other barline there has no location and counts as a right one; heavy-heavy with a
        // backward repeat makes it RepeatBoth.
        EXPECT_EQ (staff.measures[0].endBarline, BarlineType::Normal);
        EXPECT_EQ (staff.measures[1].endBarline, BarlineType::RepeatBoth);
    }

    const auto& chord = std::get<Chord> (elementsOf (score)[0].data);
    EXPECT_EQ (chord.duration, Rational (1, 12));
    EXPECT_EQ (chord.tuplet, (Tuplet { 3, 2 }));
    // One note can end a slur and begin the next, so the two flags do not exclude each other.
    EXPECT_TRUE (chord.slurStart && chord.slurStop);
    EXPECT_TRUE (chord.notes[0].tiedStop);
    // This is not the file's order, which is fermata, tenuto, staccato, tenuto. The repeated
    // tenuto is dropped, and the accent in the second notations element is not taken in.
    EXPECT_EQ (chord.articulations, (std::vector<ArticulationType> { ArticulationType::Staccato, ArticulationType::Tenuto,
                                                                      ArticulationType::Fermata }));
    // Lyrics keep the file's order, verse 2 before verse 1. The last field is true for the
    // syllabic middle, where the word goes on, and false when there is no syllabic.
    EXPECT_EQ (chord.lyrics, (std::vector<Lyric> { Lyric { 2, "la", true }, Lyric { 1, "lo", false } }));
}

TEST (MusicXmlReader, RightBarlinesAreReadByTheirRepeatAndTheirStyle)
{
    // A null style or repeat leaves that element out of the barline. A known direction decides
    // over the style, so light-heavy with forward is a RepeatStart. The exception is heavy-heavy
    // with backward, which means both sides. An unknown direction leaves the style to decide, and
    // dashed gives Normal.
    const struct
    {
        const char* style;
        const char* repeat;
        BarlineType type;
    } cases[] = { { nullptr, nullptr, BarlineType::Normal },
                  { "regular", nullptr, BarlineType::Normal },
                  { "light-light", nullptr, BarlineType::Double },
                  { "light-heavy", nullptr, BarlineType::Final },
                  { "heavy-light", nullptr, BarlineType::RepeatStart },
                  { "heavy-heavy", nullptr, BarlineType::RepeatBoth },
                  { "heavy-light", "forward", BarlineType::RepeatStart },
                  { "light-heavy", "backward", BarlineType::RepeatEnd },
                  // a both-sided repeat as it is written
                  { "heavy-heavy", "backward", BarlineType::RepeatBoth },
                  { "heavy-heavy", "forward", BarlineType::RepeatStart },
                  { "heavy-heavy", "both", BarlineType::RepeatBoth },
                  { "light-light", "backward", BarlineType::RepeatEnd },
                  { "light-heavy", "forward", BarlineType::RepeatStart },
                  { "regular", "backward", BarlineType::RepeatEnd },
                  { nullptr, "backward", BarlineType::RepeatEnd },
                  { nullptr, "forward", BarlineType::RepeatStart },
                  { "dashed", "sideways", BarlineType::Normal } };
    for (const auto& c : cases)
    {
        std::string barline = "<barline location=\"right\">";
        if (c.style != nullptr)
            barline += std::string ("<bar-style>") + c.style + "</bar-style>";
        if (c.repeat != nullptr)
            barline += std::string ("<repeat direction=\"") + c.repeat + "\"/>";
        barline += "</barline>";
        const auto score = readMusicXml (onePart ({ quarterC + barline }));
        EXPECT_EQ (score.parts[0].staves[0].measures[0].endBarline, c.type) << barline;
    }
}

TEST (MusicXmlReader, FirstTempoSetsTheTempoMapAndLaterOnesBecomeMarkings)
{
    const auto tempo = [] (const std::string& bpm, const std::string& words = "") {
        return "<direction><direction-type><words>" + words + "</words></direction-type><sound tempo=\"" + bpm + "\"/></direction>";
    };
    // The position after quarterC is 1/4. The tempo map takes 90.5 at that onset and no element is
    // made for it, so the first measure holds the chord and two markings.
    const auto score = readMusicXml (onePart ({ quarterC + tempo ("90.5") + tempo ("66", "Adagio") + "<sound tempo=\"10\"/>",
                                                tempo ("nan") + tempo ("inf") + tempo ("0") + tempo ("-60") + tempo ("fast") +
                                                    tempo (" +72.5e0 ") }));
    EXPECT_EQ (score.metadata.tempoMap, (std::vector<TempoEvent> { TempoEvent { Rational (1, 4), 90.5, Rational (1, 4) } }));
    const auto& first = elementsOf (score, 0, 0);
    ASSERT_EQ (first.size(), 3u);
    EXPECT_EQ (std::get<TempoMarking> (first[1].data), (TempoMarking { 66.0, Rational (1, 4), "Adagio" }));
    // a sound straight under the measure is a tempo too
    EXPECT_EQ (std::get<TempoMarking> (first[2].data), (TempoMarking { 10.0, Rational (1, 4), "" }));
    EXPECT_EQ (first[2].onset, Rational (1, 4));
    // a tempo that is not a finite positive number is ignored
    const auto& second = elementsOf (score, 0, 1);
    // Of the six tempi the last one is left. Spaces around the number, a plus sign and an exponent
    // are accepted; nan, inf, zero, a negative number and a word are not.
    ASSERT_EQ (second.size(), 1u);
    EXPECT_EQ (std::get<TempoMarking> (second[0].data).bpm, 72.5);
}

TEST (MusicXmlReader, EachVoiceNumberOfAStaffGetsItsOwnVoice)
{
    // Voices 1 and 5 on the lower staff fall on the same slot by (n - 1) mod 4; they must not
    // share it, or the whole note and the halves overlap in one voice.
    const auto lower = [] (const char* step, int voice, int duration) {
        return std::string ("<note><pitch><step>") + step + "</step><octave>3</octave></pitch><duration>" + std::to_string (duration)
               + "</duration><voice>" + std::to_string (voice) + "</voice><staff>2</staff></note>";
    };
    // Two half notes in voice 1, back by four quarters to the start, then a whole note in voice 5,
    // so the two lines sound together from 0 to 1.
    const auto text = onePart ({ "<attributes><divisions>1</divisions><staves>2</staves></attributes>" + lower ("E", 1, 2)
                                 + lower ("G", 1, 2) + "<backup><duration>4</duration></backup>" + lower ("C", 5, 4) });

    struct Sounding
    {
        Pitch pitch;
        Rational onset;
        std::uint8_t voice;
        bool operator== (const Sounding&) const = default;
    };
    // Goes through the voices as they are stored, so the expected list has voice 0 before voice 1.
    // It looks at the first note of a chord, which is enough for the single notes in the text
    // above.
    const auto lowerStaff = [] (const Score& score) {
        std::vector<Sounding> notes;
        for (const auto& voice : score.measureAt (0, 1, 0).voices)
            for (const auto& element : voice.elements)
                if (const auto* chord = std::get_if<Chord> (&element.data))
                    notes.push_back ({ chord->notes.at (0).pitch, element.onset, voice.voiceIndex });
        return notes;
    };
    // The steps 2, 4 and 0 are E, G and C. E and G stay in slot 0, and C gets slot 1 in place of
    // the slot 0 that (5 - 1) mod 4 would give.
    const std::vector<Sounding> expected { { { 2, 0, 3 }, Rational (0), 0 }, { { 4, 0, 3 }, Rational (1, 2), 0 }, { { 0, 0, 3 }, Rational (0), 1 } };

    const auto read = readMusicXml (text);
    EXPECT_EQ (lowerStaff (read), expected);
    // Reading the written text again checks that the slots chosen on the first read survive a
    // save, whatever voice numbers the writer puts down for them.
    const auto written = writeMusicXml (read);
    EXPECT_EQ (lowerStaff (readMusicXml (written)), expected);

    // The numbers the writer gives (1...4 upper, 5...8 lower) keep their slots.
    EXPECT_EQ (lowerStaff (readMusicXml (writeMusicXml (grandStaffScore()))), lowerStaff (grandStaffScore()));
}

TEST (MusicXmlReader, ADirectionsOffsetMovesItWithinItsMeasure)
{
    const auto dynamic = [] (const std::string& offset) {
        return "<direction><direction-type><dynamics><p/></dynamics></direction-type>" + offset + "<staff>1</staff></direction>";
    };
    struct Case
    {
        const char* name;
        std::string offset;
        Rational onset;
    };
    // The position after two quarters is 1/2 and a division is 1/8, so -2 gives 1/2 - 1/4 = 1/4,
    // and 1 gives 5/8. The result is held inside the measure: -40 stops at 0, and 40 stops at 1,
    // the end of a 4/4 bar, which is assumed without a time signature. An offset that is not a
    // number moves nothing.
    const Case cases[] = {
        { "none", "", Rational (1, 2) },
        { "back to its note", "<offset>-2</offset>", Rational (1, 4) },
        { "sounding", "<offset sound=\"yes\">-4</offset>", Rational (0) },
        { "forward", "<offset>1</offset>", Rational (5, 8) },
        { "before the measure", "<offset>-40</offset>", Rational (0) },
        { "past the measure", "<offset>40</offset>", Rational (1) },
        { "not a number", "<offset>soon</offset>", Rational (1, 2) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // divisions 2: two quarters, then the dynamic after them in the file
        const std::string quarter = "<note><pitch><step>C</step><octave>4</octave></pitch><duration>2</duration></note>";
        const auto score = readMusicXml (
            onePart ({ "<attributes><divisions>2</divisions></attributes>" + quarter + quarter + dynamic (c.offset) }));
        // Searched by type, so the test does not depend on where among the notes a moved dynamic
        // is stored.
        const auto& elements = elementsOf (score);
        const auto found = std::find_if (elements.begin(), elements.end(),
                                         [] (const NotationElement& e) { return std::holds_alternative<Dynamic> (e.data); });
        ASSERT_NE (found, elements.end());
        EXPECT_EQ (found->onset, c.onset);
    }

    // The first tempo takes its offset too.
    const auto tempo = readMusicXml (onePart ({ quarterC + quarterC + "<direction><direction-type><words>a tempo</words>"
                                                "</direction-type><offset>-1</offset><sound tempo=\"80\"/></direction>" }));
    // No divisions are set here, so an offset of -1 is a whole quarter: 1/2 - 1/4 = 1/4.
    EXPECT_EQ (tempo.metadata.tempoMap.at (0).globalOnset, Rational (1, 4));
}

TEST (MusicXmlReader, TemposAreTakenInTheRangeTheWriterWrites)
{
    const auto tempo = [] (const std::string& bpm) { return "<direction><direction-type><words>x</words></direction-type><sound tempo=\"" + bpm + "\"/></direction>"; };
    // Outside the range of 0.001 to 1,000,000 the tempo is dropped. The map keeps its default of
    // 120 and no marking is made, which leaves the chord as the single element.
    for (const auto* bpm : { "2000000", "1e7", "0.0005" })
    {
        SCOPED_TRACE (bpm);
        const auto score = readMusicXml (onePart ({ quarterC + tempo (bpm) }));
        EXPECT_EQ (score.metadata.tempoMap.at (0).bpm, 120.0);
        EXPECT_EQ (elementsOf (score).size(), 1u);
    }
    // Both ends belong to the range. The comparison allows no rounding, so the writer has to print
    // enough digits for the same double to come back.
    for (const double bpm : { 1e6, 1e-3 })
    {
        SCOPED_TRACE (bpm);
        EXPECT_TRUE (isMusicXmlTempo (bpm));
        auto score = grandStaffScore();
        score.metadata.tempoMap.front().bpm = bpm;
        EXPECT_EQ (readMusicXml (writeMusicXml (score)).metadata.tempoMap.at (0).bpm, bpm);
    }
}

TEST (MusicXmlReader, NegativeDurationsCountAsNone)
{
    // Taken as they stand, the negative forward would move back and the negative backup ahead.
    // Counted as 0, the first C takes no time, the second starts at 0 as well, and the third
    // follows it at 1/4.
    const auto score = readMusicXml (onePart ({
        "<note><pitch><step>C</step></pitch><duration>-4</duration></note>"
        "<forward><duration>-8</duration></forward>" + quarterC +
        "<backup><duration>-8</duration></backup>" + quarterC }));
    const auto& elements = elementsOf (score);
    ASSERT_EQ (elements.size(), 3u);
    EXPECT_EQ (std::get<Chord> (elements[0].data).duration, Rational (0));
    EXPECT_EQ (elements[1].onset, Rational (0));
    EXPECT_EQ (elements[2].onset, Rational (1, 4));
}

TEST (MusicXmlReader, UnpitchedNotesTakeTheirTimeWithoutAnElement)
{
    const std::string unpitched = "<note><unpitched><display-step>E</display-step><display-octave>4</display-octave></unpitched>"
                                  "<duration>1</duration></note>";
    const std::string unpitchedChord = "<note><chord/><unpitched/><duration>1</duration></note>";
    // Step by step: unpitched from 0 to 1/4, its chord note adds no time, C at 1/4, unpitched from
    // 1/2 to 3/4, G at 3/4, C at 1. The G is marked as a chord note but has no pitched note to
    // join, so it becomes a chord of its own and moves the position on.
    const auto score = readMusicXml (onePart ({ unpitched + unpitchedChord + quarterC + unpitched +
                                                "<note><chord/><pitch><step>G</step></pitch><duration>1</duration></note>" + quarterC }));
    const auto& elements = elementsOf (score);
    ASSERT_EQ (elements.size(), 3u);
    EXPECT_EQ (elements[0].onset, Rational (1, 4));
    EXPECT_EQ (std::get<Chord> (elements[0].data).notes.size(), 1u); // the G after unpitched notes joins nothing before them
    EXPECT_EQ (elements[1].onset, Rational (3, 4));
    EXPECT_EQ (elements[2].onset, Rational (1, 1));
}

TEST (MusicXmlReader, TextIsRepairedToUtf8AndOtherEncodingsAreDecoded)
{
    // windows-1252 is not decoded by the XML library: its bytes must not reach the model as they are
    const std::string cp1252 = "<?xml version=\"1.0\" encoding=\"windows-1252\"?><score-partwise><work><work-title>Caf\xE9 \x93"
                               "x\x94</work-title></work><part-list><score-part id=\"P\xE9\"><part-name>Fl\xFBte</part-name>"
                               "</score-part></part-list></score-partwise>";
    const auto repaired = readMusicXml (cp1252);
    // The bytes E9, 93 and 94 are each replaced by U+FFFD, which is EF BF BD in UTF-8. The
    // characters are lost, but the title is valid UTF-8.
    EXPECT_EQ (repaired.metadata.title, "Caf\xEF\xBF\xBD \xEF\xBF\xBDx\xEF\xBF\xBD");

    const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><score-partwise><work><work-title>Caf\xE9"
                               "</work-title></work></score-partwise>";
    // Latin-1 is really decoded: the byte E9 becomes C3 A9, the same letter in UTF-8.
    EXPECT_EQ (readMusicXml (latin1).metadata.title, "Caf\xC3\xA9");

    // FF FE is the byte order mark of little-endian UTF-16, and the bytes appended below have to
    // follow that order.
    std::string utf16 = "\xFF\xFE";
    for (const char32_t c : std::u32string (U"<?xml version=\"1.0\" encoding=\"UTF-16\"?><score-partwise><work><work-title>\u00E9\u266B"
                                            U"</work-title></work></score-partwise>"))
    {
        // Low byte first, so U+266B is stored as 6B 26. Two bytes a character are enough because
        // the text has nothing above U+FFFF, which would need a surrogate pair.
        utf16 += static_cast<char> (c & 0xFF);
        utf16 += static_cast<char> (c >> 8);
    }
    EXPECT_EQ (readMusicXml (utf16).metadata.title, "\xC3\xA9\xE2\x99\xAB");
}

TEST (MusicXmlReader, MeasureNumbersAndPartLengthsAreKeptAsWritten)
{
    const auto score = readMusicXml (documentWith ("<part id=\"A\"><measure number=\"0\"/><measure number=\"x7\"/><measure/></part>"
                                                   "<part id=\"B\"><measure/></part>"));
    const auto& measures = score.parts[0].staves[0].measures;
    ASSERT_EQ (measures.size(), 3u);
    // A number that cannot be read, like "x7", becomes 0. A measure without the attribute takes
    // its place in the part instead, here 3.
    EXPECT_EQ (measures[0].measureNumber, 0);
    EXPECT_EQ (measures[1].measureNumber, 0);
    EXPECT_EQ (measures[2].measureNumber, 3);
    // The shorter part stays at one measure and is not padded to the length of the first.
    EXPECT_EQ (score.parts[1].staves[0].measures.size(), 1u);
    // Even an empty measure holds one voice.
    EXPECT_EQ (measures[0].voices, (std::vector<Voice> { Voice {} }));
}

TEST (MusicXmlReader, IdsAreUniqueAndNextIdFollowsTheLargest)
{
    const auto score = readMusicXml (writeMusicXml (notationsScore()));
    std::set<ElementId> ids;
    std::size_t count = 0;
    // Elements and the notes inside chords share one range of ids, so both go into the same set.
    // count says how many went in, and a duplicate id would leave the set smaller than that.
    forEachElement (score, [&] (const ElementLocation&, const NotationElement& e) {
        ids.insert (e.id);
        ++count;
        // An element that is not a chord gives an empty vector, and the loop does nothing for it.
        for (const auto& n : std::get_if<Chord> (&e.data) ? std::get<Chord> (e.data).notes : std::vector<Note> {})
        {
            ids.insert (n.id);
            ++count;
        }
        return true;
    });
    EXPECT_EQ (ids.size(), count);
    // 0 is what the note helpers put in before an id is allocated, so finding it here would mean
    // that the reader left something without an id.
    EXPECT_EQ (ids.count (0), 0u);
    // The set is sorted, so rbegin is the largest id. A nextElementId at or below it would hand
    // out an id that is already in use.
    EXPECT_EQ (score.nextElementId, *ids.rbegin() + 1);
}

TEST (MusicXmlRoundTrip, ReaderGivesBackWhatTheWriterWrote)
{
    for (auto& c : roundTripCases())
    {
        // A change made alike in the writer and the reader would cancel out here. The tests with
        // literal XML are the ones that pin the format itself.
        const auto back = readMusicXml (writeMusicXml (c.score));
        SCOPED_TRACE (c.name);
        expectSameScore (withIds (back), withIds (c.score));
    }
}

TEST (MusicXmlRoundTrip, FilesInBothFormsReadBack)
{
    TempFolder folder;
    // The extension picks the form, plain text or ZIP, and the uppercase .MXL checks that its case
    // does not matter.
    for (const auto* name : { "a.musicxml", "b.MXL" })
    {
        writeMusicXmlFile (grandStaffScore(), folder / name);
        SCOPED_TRACE (name);
        expectSameScore (withIds (readMusicXmlFile (folder / name)), withIds (grandStaffScore()));
    }
}

TEST (MusicXmlReaderFile, MxlFollowsTheContainerAndFallsBackToTheDefaultEntry)
{
    TempFolder folder;
    const auto text = writeMusicXml (melodyScore());
    // A bare container.xml, without namespace or media type: the full-path of a rootfile is what
    // the reader needs from it.
    const auto container = [] (const std::string& path) {
        return "<container><rootfiles><rootfile full-path=\"" + path + "\"/></rootfiles></container>";
    };
    // Names match without regard to case: the path in the container, the container's own name and
    // the default score.musicxml. The default entry is used when the container does not parse, is
    // absent or gives an empty path.
    const struct
    {
        const char* name;
        std::vector<std::pair<std::string, std::string>> entries;
    } cases[] = {
        { "inner.mxl", { { "META-INF/container.xml", container ("Music/Inner.xml") }, { "music/inner.XML", text } } },
        { "broken.mxl", { { "META-INF/container.xml", "<container><rootfiles>" }, { "SCORE.musicxml", text } } },
        { "none.mxl", { { "score.musicxml", text } } },
        { "empty-path.mxl", { { "meta-inf/CONTAINER.xml", container ("") }, { "score.musicxml", text } } },
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE (vl::io::writeFileAtomically (folder / c.name, zipOf (c.entries)));
        EXPECT_EQ (readMusicXmlFile (folder / c.name).metadata.title, melodyScore().metadata.title) << c.name;
    }
}

TEST (MusicXmlReaderFile, FileFailuresNameThePathOrEntry)
{
    TempFolder folder;
    const auto missing = folder / "missing.musicxml";
    expectThrowWithText<std::runtime_error> ([&] { readMusicXmlFile (missing); }, "Failed to open MusicXML file: " + missing.string());
    // On Linux a folder can be opened like a file but not read, which leads to the second message
    // and not the first.
    std::filesystem::create_directory (folder / "folder.xml");
    expectThrowWithText<std::runtime_error> ([&] { readMusicXmlFile (folder / "folder.xml"); },
                                             "Failed reading MusicXML file: " + (folder / "folder.xml").string());

    // The name decides how a file is read, so XML text called .mxl is not tried as plain XML. A
    // file that is not a ZIP gives the same message as one that does not exist.
    ASSERT_TRUE (vl::io::writeFileAtomically (folder / "plain.mxl", std::string_view ("<score-partwise/>")));
    expectThrowWithText<std::runtime_error> ([&] { readMusicXmlFile (folder / "plain.mxl"); },
                                             "Failed to open .mxl ZIP archive: " + (folder / "plain.mxl").string());
    expectThrowWithText<std::runtime_error> ([&] { readMusicXmlFile (folder / "gone.mxl"); },
                                             "Failed to open .mxl ZIP archive: " + (folder / "gone.mxl").string());

    // The archive does hold a score.musicxml, but the reader must not fall back to it: that is for
    // a container that names nothing, and this one names an entry that is not there.
    const auto container = "<container><rootfiles><rootfile full-path=\"elsewhere.xml\"/></rootfiles></container>";
    ASSERT_TRUE (vl::io::writeFileAtomically (folder / "lost.mxl", zipOf ({ { "META-INF/container.xml", container },
                                                                           { "score.musicxml", "<score-partwise/>" } })));
    expectThrowWithText<std::runtime_error> ([&] { readMusicXmlFile (folder / "lost.mxl"); },
                                             "Missing root MusicXML entry in .mxl archive: elsewhere.xml");
}

TEST (MusicXmlReaderFile, AnEntryIsHeldOnceWhileItIsParsed)
{
    // 200 MiB of spaces between two elements deflate to a fifth of a MiB; parsing a copy of the
    // inflated entry held it twice.
    constexpr std::size_t spaces = std::size_t { 200 } << 20;
    const auto document = writeMusicXml (melodyScore());
    // Cutting before the part-list puts the spaces between two children of the root, where they do
    // not change the score. The result can then be compared with that of the plain document.
    const auto at = document.find ("<part-list");
    ASSERT_NE (at, std::string::npos);
    const auto bytes = zipOfRuns ({ { "score.musicxml", { { document.substr (0, at) }, { " ", spaces }, { document.substr (at) } } } });
    // Makes sure that the bulk is in the inflated entry and not in the file, whose own bytes would
    // add to the growth.
    ASSERT_LT (bytes.size(), 1'000'000u);
    TempFolder folder;
    ASSERT_TRUE (vl::io::writeFileAtomically (folder / "spaced.mxl", bytes));
    const auto expected = readMusicXml (document);
    // expected is worked out before the child starts, so its memory is not counted. The bound of
    // 300 MiB lies between one copy of the 200 MiB entry and two: a second copy fails, while the
    // parser has some 100 MiB to spare.
    const auto growth = peakGrowthInChildKiB ([&] { return readMusicXmlFile (folder / "spaced.mxl") == expected; });
    ASSERT_GE (growth, 0) << "not read as the document it holds";
    // The inflated entry itself, and little more.
    EXPECT_LT (growth, 300 * 1024) << "KiB of peak growth";
    std::cout << "peak growth: " << growth << " KiB\n";
}

TEST (MusicXmlReaderFile, EntriesClaimingHugeSizesAreRefusedUnread)
{
    TempFolder folder;
    // Starts from a valid archive with a small score, so the forged size is the one reason left
    // for a refusal.
    auto bytes = zipOf ({ { "score.musicxml", writeMusicXml (melodyScore()) } });
    // declare 3 GiB in the central directory record, as a ZIP bomb would
    const auto central = bytes.find ("PK\x01\x02");
    ASSERT_NE (central, std::string::npos);
    const std::uint32_t huge = 0xC0000000u;
    // The signature PK 01 02 opens the record, and the uncompressed size is the 4 bytes at offset
    // 24. ZIP stores it in little-endian order, while memcpy writes the order of the host, so the
    // two have to agree.
    std::memcpy (&bytes[central + 24], &huge, 4);
    ASSERT_TRUE (vl::io::writeFileAtomically (folder / "bomb.mxl", std::string_view (bytes)));
    expectThrowWithText<std::runtime_error> ([&] { readMusicXmlFile (folder / "bomb.mxl"); },
                                             "Oversized .mxl archive entry: score.musicxml");
}

namespace
{
// Gives the first marking, or null if there is none. The pointer refers into the vector, so the
// score has to outlive it.
const TempoMarking* tempoMarkingIn (const std::vector<NotationElement>& elements)
{
    for (const auto& element : elements)
        if (const auto* marking = std::get_if<TempoMarking> (&element.data))
            return marking;
    return nullptr;
}

// perMinute goes in as it is, with its own tags, so that a case can pass unusual content. The dots
// come right after the unit they lengthen.
std::string metronome (const std::string& unit, int dots, const std::string& perMinute)
{
    std::string text = "<metronome><beat-unit>" + unit + "</beat-unit>";
    for (int i = 0; i < dots; ++i)
        text += "<beat-unit-dot/>";
    return text + perMinute + "</metronome>";
}
} // namespace

TEST (MusicXmlReader, SoundsUnderTheMeasureAndMetronomeMarksAreTempi)
{
    // Takes up the tempo map with 60, so that a tempo in the second measure has to become a
    // marking, which is what the cases look for.
    const std::string first = quarterC + "<direction><direction-type><words>x</words></direction-type><sound tempo=\"60\"/></direction>";
    struct Case
    {
        const char* name;
        std::string secondMeasure;
        std::optional<TempoMarking> marking; // in voice 0 of measure 2, at 1/4
    };
    const auto direction = [] (const std::string& types, const std::string& sound = "") {
        return quarterC + "<direction>" + types + sound + "</direction>";
    };
    const auto type = [] (const std::string& content) { return "<direction-type>" + content + "</direction-type>"; };
    // A mark is turned into quarters a minute, the unit's length in quarters times per-minute. A
    // dotted quarter at 60 is 1.5 * 60 = 90, a double-dotted half at 16 is 3.5 * 16 = 56, an
    // eighth at 132.5 is 66.25, and a quarter tied to a dotted eighth at 40 is 1.75 * 40 = 70. The
    // stored beat is then 1/4 and not the unit in the file.
    const Case cases[] = {
        { "sound under the measure", quarterC + "<sound tempo=\"96\"/>", TempoMarking { 96.0, Rational (1, 4), "" } },
        { "sound under the measure with an offset", "<sound tempo=\"50\"><offset>1</offset></sound>" + quarterC, TempoMarking { 50.0, Rational (1, 4), "" } },
        { "sound under the measure, not a tempo", quarterC + "<sound tempo=\"fast\"/><sound dynamics=\"80\"/>", std::nullopt },
        { "quarter", direction (type (metronome ("quarter", 0, "<per-minute>72</per-minute>"))), TempoMarking { 72.0, Rational (1, 4), "" } },
        { "dotted quarter", direction (type (metronome ("quarter", 1, "<per-minute>60</per-minute>"))), TempoMarking { 90.0, Rational (1, 4), "" } },
        { "double-dotted half", direction (type (metronome ("half", 2, "<per-minute>16</per-minute>"))), TempoMarking { 56.0, Rational (1, 4), "" } },
        { "eighth", direction (type (metronome ("eighth", 0, "<per-minute> 132.5 </per-minute>"))), TempoMarking { 66.25, Rational (1, 4), "" } },
        { "words before it", direction (type ("<words>Allegro</words>") + type (metronome ("whole", 0, "<per-minute>30</per-minute>"))),
          TempoMarking { 120.0, Rational (1, 4), "Allegro" } },
        { "the sound's tempo wins", direction (type (metronome ("half", 0, "<per-minute>60</per-minute>")), "<sound tempo=\"100\"/>"),
          TempoMarking { 100.0, Rational (1, 4), "" } },
        { "a sound without a tempo leaves the mark", direction (type (metronome ("half", 0, "<per-minute>50</per-minute>")), "<sound dynamics=\"90\"/>"),
          TempoMarking { 100.0, Rational (1, 4), "" } },
        { "tied beat units", direction (type ("<metronome><beat-unit>quarter</beat-unit><beat-unit-tied><beat-unit>eighth</beat-unit>"
                                              "<beat-unit-dot/></beat-unit-tied><per-minute>40</per-minute></metronome>")),
          TempoMarking { 70.0, Rational (1, 4), "" } },
        { "one beat unit for another", direction (type ("<metronome><beat-unit>quarter</beat-unit><beat-unit>half</beat-unit></metronome>")), std::nullopt },
        { "per-minute not a number", direction (type (metronome ("quarter", 0, "<per-minute>c. 60</per-minute>"))), std::nullopt },
        { "unknown beat unit", direction (type (metronome ("crotchet", 0, "<per-minute>60</per-minute>"))), std::nullopt },
        { "no tempo the writer could write", direction (type (metronome ("quarter", 0, "<per-minute>0</per-minute>"))), std::nullopt },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto score = readMusicXml (onePart ({ first, c.secondMeasure }));
        // The tempo of the second measure must neither replace the map's entry nor add another.
        EXPECT_EQ (score.metadata.tempoMap, (std::vector<TempoEvent> { TempoEvent { Rational (1, 4), 60.0, Rational (1, 4) } }));
        const auto& elements = elementsOf (score, 0, 1);
        const auto* marking = tempoMarkingIn (elements);
        if (! c.marking)
        {
            // A value that is refused leaves no marking at all, not one with a default tempo.
            EXPECT_EQ (marking, nullptr);
            continue;
        }
        ASSERT_NE (marking, nullptr);
        EXPECT_EQ (*marking, *c.marking);
        // The chord starts at 0, so the marking at 1/4 comes last, even in the case where the
        // sound stands before the note and is moved by its offset.
        EXPECT_EQ (elements.back().onset, Rational (1, 4));
    }

    // In the first measure they set the tempo map, as a direction's sound does.
    for (const auto& opening : { "<sound tempo=\"84\"/>", "<direction><direction-type><metronome><beat-unit>half</beat-unit>"
                                                          "<per-minute>42</per-minute></metronome></direction-type></direction>" })
    {
        SCOPED_TRACE (opening);
        const auto score = readMusicXml (onePart ({ quarterC + opening + quarterC }));
        // 42 half notes a minute are 84 quarters, so both openings give the same entry.
        EXPECT_EQ (score.metadata.tempoMap, (std::vector<TempoEvent> { TempoEvent { Rational (1, 4), 84.0, Rational (1, 4) } }));
        // The two chords and nothing else: the tempo went into the map without leaving a marking.
        EXPECT_EQ (elementsOf (score).size(), 2u);
    }
}

TEST (MusicXmlReader, TransposeBecomesTheInstrumentsTransposition)
{
    const auto transpose = [] (const std::string& content) { return "<attributes><transpose>" + content + "</transpose></attributes>"; };
    struct Case
    {
        const char* name;
        std::string firstMeasure;
        std::int8_t semitones;
    };
    // The result is chromatic + 12 * octave-change, and diatonic plays no part in it: -2 - 12 =
    // -14 for the tenor saxophone. In the last case -11 - 480 = -491 is held to -128, the lowest
    // std::int8_t, and does not wrap around.
    const Case cases[] = {
        { "none", quarterC, 0 },
        { "clarinet in B flat", transpose ("<diatonic>-1</diatonic><chromatic>-2</chromatic>") + quarterC, -2 },
        { "tenor saxophone", transpose ("<diatonic>-1</diatonic><chromatic>-2</chromatic><octave-change>-1</octave-change>") + quarterC, -14 },
        { "piccolo", transpose ("<chromatic>0</chromatic><octave-change>1</octave-change>") + quarterC, 12 },
        { "clarinet in E flat, after the note", quarterC + transpose ("<diatonic>2</diatonic><chromatic>3</chromatic>"), 3 },
        { "beyond what an instrument can hold", transpose ("<chromatic>-11</chromatic><octave-change>-40</octave-change>") + quarterC, -128 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The transposition in the second measure must not count, neither over the one in the
        // first nor, in the case without one, in its place.
        const auto score = readMusicXml (onePart ({ c.firstMeasure, transpose ("<chromatic>-9</chromatic>") + quarterC }));
        EXPECT_EQ (score.parts.at (0).instrument.transposeSemitones, c.semitones);
        // the written pitch stays as written
        ASSERT_EQ (elementsOf (score).size(), 1u);
        EXPECT_EQ (std::get<Chord> (elementsOf (score).back().data).notes.at (0).pitch, (Pitch { 0, 0, 4 }));
    }
}

TEST (MusicXmlReader, TiedInNotationsStandsForAMissingTie)
{
    struct Case
    {
        const char* name;
        std::string marks;
        bool start;
        bool stop;
    };
    // Once a note has a tie element its tied marks are not used, so in the last case the tied
    // start adds nothing. Without one, the marks of several notations elements are taken together,
    // and let-ring sets neither flag.
    const Case cases[] = {
        { "start", "<notations><tied type=\"start\"/></notations>", true, false },
        { "stop", "<notations><tied type=\"stop\"/></notations>", false, true },
        { "both, in two notations", "<notations><slur type=\"start\"/></notations><notations><tied type=\"stop\"/><tied type=\"start\"/></notations>", true, true },
        { "let ring", "<notations><tied type=\"let-ring\"/></notations>", false, false },
        { "a tie wins", "<tie type=\"stop\"/><notations><tied type=\"start\"/></notations>", false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The marks are written into both notes of the chord, since a tie belongs to a single note
        // and not to the chord as a whole.
        const auto note = [&] (const char* chord) {
            return std::string ("<note>") + chord + "<pitch><step>C</step><octave>4</octave></pitch><duration>1</duration>" + c.marks + "</note>";
        };
        const auto score = readMusicXml (onePart ({ note ("") + note ("<chord/>") }));
        const auto& chord = std::get<Chord> (elementsOf (score).at (0).data);
        ASSERT_EQ (chord.notes.size(), 2u);
        for (const auto& n : chord.notes)
        {
            EXPECT_EQ (n.tiedStart, c.start);
            EXPECT_EQ (n.tiedStop, c.stop);
        }
    }
}

TEST (MusicXmlReader, TupletDurationsRoundedToTicksAreReadExactly)
{
    const auto note = [] (const std::string& content, const std::string& ticks) {
        return "<note><pitch><step>C</step><octave>4</octave></pitch><duration>" + ticks + "</duration>" + content + "</note>";
    };
    const auto modification = [] (int actual, int normal) {
        return "<time-modification><actual-notes>" + std::to_string (actual) + "</actual-notes><normal-notes>" + std::to_string (normal)
               + "</normal-notes></time-modification>";
    };
    struct Case
    {
        const char* name;
        std::string note;
        Rational duration;
    };
    // At 256 divisions a whole note is 1024 ticks. A triplet sixteenth is 1/16 * 2/3 = 1/24, or
    // 42.67 ticks, so 42 and 43 both stand for 1/24, while 44 is 1.33 ticks away and stays
    // 44/1024. Without a known type and a ratio there is no exact length to compare with, and the
    // ticks are kept.
    const Case cases[] = {
        { "triplet sixteenth, rounded up", note ("<type>16th</type>" + modification (3, 2), "43"), Rational (1, 24) },
        { "triplet sixteenth, rounded down", note ("<type>16th</type>" + modification (3, 2), "42"), Rational (1, 24) },
        { "quintuplet sixteenth", note ("<type>16th</type>" + modification (5, 4), "51"), Rational (1, 20) },
        { "dotted triplet eighth", note ("<type>eighth</type><dot/>" + modification (3, 2), "128"), Rational (1, 8) },
        { "rest in a triplet", "<note><rest/><duration>85</duration><type>eighth</type>" + modification (3, 2) + "</note>", Rational (1, 12) },
        { "a tick or more away", note ("<type>16th</type>" + modification (3, 2), "44"), Rational (44, 1024) },
        { "no type", note (modification (3, 2), "43"), Rational (43, 1024) },
        { "unknown type", note ("<type>semiquaver</type>" + modification (3, 2), "43"), Rational (43, 1024) },
        { "no tuplet", note ("<type>16th</type>", "43"), Rational (43, 1024) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto score = readMusicXml (onePart ({ "<attributes><divisions>256</divisions></attributes>" + c.note + c.note + quarterC }));
        const auto& elements = elementsOf (score);
        ASSERT_EQ (elements.size(), 3u);
        const auto durationOf = [] (const NotationElement& e) {
            if (const auto* chord = std::get_if<Chord> (&e.data))
                return chord->duration;
            return std::get<Rest> (e.data).duration;
        };
        EXPECT_EQ (durationOf (elements[0]).toString(), c.duration.toString());
        EXPECT_EQ (durationOf (elements[1]).toString(), c.duration.toString());
        // The position has to advance by the exact length too. Two triplet notes of 43 ticks would
        // otherwise put the next note at 86/1024 and not at 1/12.
        EXPECT_EQ (elements[1].onset.toString(), c.duration.toString());
        EXPECT_EQ (elements[2].onset.toString(), (c.duration + c.duration).toString());
    }

    // A grace note in a tuplet keeps no time.
    const auto grace = readMusicXml (onePart ({ "<attributes><divisions>256</divisions></attributes><note><grace/><pitch><step>D</step>"
                                                "<octave>4</octave></pitch><type>16th</type>" + modification (3, 2) + "</note>" }));
    // Type and ratio alone would give 1/24, so the grace mark has to come before them.
    EXPECT_EQ (std::get<Chord> (elementsOf (grace).at (0).data).duration, Rational (0));
}

TEST (MusicXmlReader, EveryDynamicNameReadsAsTheNearestLevel)
{
    // Names beyond the model's range go to its end, so pppp to pppppp give ppp. Accents such as
    // sf, fz and rfz are gathered under sfz, and sfp, sfzp and sfpp under fp. The whole name has
    // to match: a capital, an extra letter or an empty name gives no level.
    const std::pair<const char*, std::optional<DynamicLevel>> cases[] = {
        { "ppp", DynamicLevel::ppp },    { "pp", DynamicLevel::pp },      { "p", DynamicLevel::p },         { "mp", DynamicLevel::mp },
        { "mf", DynamicLevel::mf },      { "f", DynamicLevel::f },        { "ff", DynamicLevel::ff },       { "fff", DynamicLevel::fff },
        { "sfz", DynamicLevel::sfz },    { "fp", DynamicLevel::fp },      { "pppp", DynamicLevel::ppp },    { "ppppp", DynamicLevel::ppp },
        { "pppppp", DynamicLevel::ppp }, { "ffff", DynamicLevel::fff },   { "fffff", DynamicLevel::fff },   { "ffffff", DynamicLevel::fff },
        { "sf", DynamicLevel::sfz },     { "sffz", DynamicLevel::sfz },   { "fz", DynamicLevel::sfz },      { "rf", DynamicLevel::sfz },
        { "rfz", DynamicLevel::sfz },    { "sfp", DynamicLevel::fp },     { "sfzp", DynamicLevel::fp },     { "sfpp", DynamicLevel::fp },
        { "pf", std::nullopt },          { "n", std::nullopt },           { "other-dynamics", std::nullopt }, { "", std::nullopt },
        { "P", std::nullopt },           { "SF", std::nullopt },          { "fpp", std::nullopt },          { "pfff", std::nullopt },
        { "mpp", std::nullopt },         { "sfzz", std::nullopt },
    };
    for (const auto& [name, level] : cases)
        EXPECT_EQ (parseMusicXmlDynamic (name), level) << name;

    // read from a file, and the writer writes the model's name
    const auto score = readMusicXml (onePart ({ quarterC + "<direction><direction-type><dynamics><sf/><pppp/><sfp/></dynamics></direction-type></direction>" }));
    std::vector<DynamicLevel> levels;
    for (const auto& element : elementsOf (score))
        if (const auto* dynamic = std::get_if<Dynamic> (&element.data))
            levels.push_back (dynamic->level);
    // Three dynamics from a single direction, kept in the file's order.
    EXPECT_EQ (levels, (std::vector<DynamicLevel> { DynamicLevel::sfz, DynamicLevel::ppp, DynamicLevel::fp }));
    const auto written = writeMusicXml (score);
    // The file said sf but the model holds sfz, so a round trip changes the name. The search text
    // has no closing bracket, which leaves open how the writer ends the tag.
    EXPECT_NE (written.find ("<sfz"), std::string::npos);
    EXPECT_EQ (written.find ("<sf/>"), std::string::npos);
}

TEST (MusicXmlReader, NamedLyricsFollowThePartsNumberedVerses)
{
    const auto sung = [] (const std::vector<std::string>& numbers) {
        // A "-" stands for a lyric without a number attribute. The text repeats the number, so the
        // results show which lyric got which verse.
        std::string note = "<note><pitch><step>C</step><octave>4</octave></pitch><duration>1</duration>";
        for (const auto& number : numbers)
            note += (number == "-" ? std::string ("<lyric>") : "<lyric number=\"" + number + "\">") + "<text>" + number + "</text></lyric>";
        return note + "</note>";
    };
    const auto verses = [] (const Score& score, std::size_t part) {
        std::vector<std::pair<std::string, int>> out;
        for (std::size_t m = 0; m < score.parts[part].staves[0].measures.size(); ++m)
            for (const auto& element : score.measureAt (part, 0, m).voices.at (0).elements)
                for (const auto& lyric : std::get<Chord> (element.data).lyrics)
                    out.emplace_back (lyric.text, lyric.verse);
        return out;
    };
    // In P2 the one numbered verse is 1, from the lyric without a number. "3x" and "256" count as
    // names and take their turn after it: part1verse1 is 2, "3x" is 3 and "256" is 4. That "3x"
    // gets 3 comes from its place and not from its digit.
    const std::string body =
        "<part-list><score-part id=\"P1\"/><score-part id=\"P2\"/><score-part id=\"P3\"/></part-list>"
        "<part id=\"P1\"><measure>" + sung ({ "chorus", "1" }) + sung ({ "verse1", "2" }) + "</measure><measure>"
        + sung ({ "chorus", "0", " 2 " }) + "</measure></part>"
        "<part id=\"P2\"><measure>" + sung ({ "part1verse1", "-" }) + sung ({ "3x", "256" }) + "</measure></part>"
        "<part id=\"P3\"><measure>" + sung ({ "chorus" }) + "</measure></part>";
    const auto score = readMusicXml (documentWith (body));
    // This part uses the numbers 1 and 2, so names start at 3 in the order of their first use:
    // chorus 3, verse1 4, and "0", which is no valid verse, 5. The highest number has to be known
    // before the first name is placed, as chorus comes ahead of "2". The second chorus gets 3
    // again, and " 2 " is read without its spaces.
    EXPECT_EQ (verses (score, 0), (std::vector<std::pair<std::string, int>> { { "chorus", 3 }, { "1", 1 }, { "verse1", 4 }, { "2", 2 },
                                                                               { "chorus", 3 }, { "0", 5 }, { " 2 ", 2 } }));
    // a lyric without a number is verse 1
    EXPECT_EQ (verses (score, 1), (std::vector<std::pair<std::string, int>> { { "part1verse1", 2 }, { "-", 1 }, { "3x", 3 }, { "256", 4 } }));
    // The count starts afresh for a part: with no numbered verse here, the name that was 3 in the
    // first part is 1.
    EXPECT_EQ (verses (score, 2), (std::vector<std::pair<std::string, int>> { { "chorus", 1 } }));
}
