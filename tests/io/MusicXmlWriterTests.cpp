/*
 * Checks the MusicXML export by writing small scores and comparing the result with exact expected
 * names, order and values. The usual path is writeMusicXml, then parsed, then an XPath query
 * through texts or first, or childNames for the order of the children. Where the meaning must
 * survive as well as the text, the result goes back through readMusicXml. The file tests export
 * into a temporary folder and look at the bytes, the error text and what is left on disk. State
 * that belongs to the whole process is either put back, like the locale, or changed in a child
 * process, like the file-size limit.
 */
#include "vl/io/AtomicFile.h"
#include "vl/io/MusicXmlReader.h"
#include "vl/io/MusicXmlWriter.h"
#include "vl/io/ZipArchive.h"

#include "MusicXmlTestScores.h"
#include "support/ExpectThrow.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/resource.h>

using namespace vl::core;
using namespace vl::test;

namespace
{
// A parse error is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value. The test then goes on with whatever was parsed, so later failures in the same test may
// only follow from this one.
pugi::xml_document parsed (const std::string& text)
{
    pugi::xml_document document;
    const auto result = document.load_string (text.c_str());
    EXPECT_TRUE (result) << result.description();
    return document;
}

// Collects one string for each hit, so a comparison with a list checks the number of hits as well
// as their values. No hit at all gives an empty list, not a failure.
std::vector<std::string> texts (const pugi::xml_document& document, const char* xpath)
{
    std::vector<std::string> values;
    // An XPath hit is either an element or an attribute. For an attribute such as //part/@id the
    // node() is null, and the value has to come from attribute() instead.
    for (const auto& node : document.select_nodes (xpath))
        values.emplace_back (node.node() ? node.node().text().get() : node.attribute().value());
    return values;
}

// The marker keeps a missing element apart from one that is there but empty, which gives an empty
// string.
std::string first (const pugi::xml_document& document, const char* xpath)
{
    const auto values = texts (document, xpath);
    return values.empty() ? std::string ("<none>") : values.front();
}

// Takes the direct children only, in document order. Comparing the whole list catches a missing,
// an extra and a misplaced element in one check. A null node has no children and gives an empty
// list.
std::vector<std::string> childNames (pugi::xml_node node)
{
    std::vector<std::string> names;
    for (const auto child : node.children())
        names.emplace_back (child.name());
    return names;
}

std::string readFile (const std::filesystem::path& path)
{
    std::string text;
    EXPECT_TRUE (vl::io::readWholeFile (path, text)) << path;
    return text;
}

using Names = std::vector<std::string>;

/** Four notes whose divisions would be the product of four primes near a million. */
Score tooFineScore()
{
    auto part = pianoPart ("P1", 1, 1);
    // The starts lie on plain quarters, so the odd denominators come from the durations alone.
    // They share no factor, so a common unit has to hold all four: three of them multiply to about
    // 10^18, which a signed 64-bit number still holds, and the fourth takes it to about 10^24,
    // which it does not.
    fill (part, 0, 0, 0,
          { at (Rational (0), noteOf ({}, Rational (1, 1000003))), at (Rational (1, 4), noteOf ({}, Rational (1, 1000033))),
            at (Rational (1, 2), noteOf ({}, Rational (1, 1000037))), at (Rational (3, 4), noteOf ({}, Rational (1, 1000039))) });
    return scoreWith ({ part });
}
} // namespace

// A tuplet's duration is scaled back to the written value before the lookup: 1/12 in a 3:2 tuplet
// is 1/12 * 3/2 = 1/8, an eighth, and 1/10 in a 5:4 tuplet is 1/8 too. One dot makes 3/2 of the
// base and two dots 7/4, so 3/8 is a dotted quarter and 7/16 a double-dotted one. A tuplet with a
// zero count, a value no dots can reach (5/16), and lengths outside whole to 64th (1/128, 2/1, 0)
// give a plain quarter.
TEST (MusicXmlNoteType, FindsPlainAndDottedBasesAndFallsBackToQuarter)
{
    const struct
    {
        Rational duration;
        std::optional<Tuplet> tuplet;
        std::string name;
        int dots;
    } cases[] = {
        { Rational (1, 1), {}, "whole", 0 },       { Rational (3, 8), {}, "quarter", 1 },
        { Rational (7, 16), {}, "quarter", 2 },    { Rational (1, 64), {}, "64th", 0 },
        { Rational (3, 128), {}, "64th", 1 },      { Rational (1, 12), Tuplet { 3, 2 }, "eighth", 0 },
        { Rational (1, 10), Tuplet { 5, 4 }, "eighth", 0 }, { Rational (1, 12), Tuplet { 0, 2 }, "quarter", 0 },
        { Rational (5, 16), {}, "quarter", 0 },    { Rational (1, 128), {}, "quarter", 0 },
        { Rational (2, 1), {}, "quarter", 0 },     { Rational (0), {}, "quarter", 0 },
    };
    for (const auto& c : cases)
    {
        const auto [name, dots] = noteTypeForDuration (c.duration, c.tuplet);
        EXPECT_EQ (name, c.name) << c.duration.toString();
        EXPECT_EQ (dots, c.dots) << c.duration.toString();
    }
}

TEST (MusicXmlWriter, WritesHeaderAndPartListWithAnInstrumentTheMidiIdRefersTo)
{
    const auto document = parsed (writeMusicXml (melodyScore()));
    const auto root = document.child ("score-partwise");
    EXPECT_STREQ (root.attribute ("version").value(), "4.0");
    // The order counts as much as the names, because the MusicXML schema fixes the sequence of
    // these elements.
    EXPECT_EQ (childNames (root), (Names { "work", "identification", "part-list", "part" }));
    // The title holds quotes, an ampersand and angle brackets. It only comes back unchanged if the
    // writer escaped them and the parser undid exactly that.
    EXPECT_EQ (first (document, "//work/work-title"), "Sérénade \"No. 2\" & <friends>");
    EXPECT_EQ (texts (document, "//identification/creator/@type"), (Names { "composer", "lyricist" }));
    EXPECT_EQ (first (document, "//identification/rights"), "© 2026");

    const auto scorePart = root.child ("part-list").child ("score-part");
    EXPECT_EQ (childNames (scorePart), (Names { "part-name", "part-abbreviation", "score-instrument", "midi-instrument" }));
    // The midi-instrument id is a reference to a score-instrument, so both must carry the same
    // text.
    EXPECT_STREQ (scorePart.child ("score-instrument").attribute ("id").value(), "P1-I1");
    EXPECT_STREQ (scorePart.child ("midi-instrument").attribute ("id").value(), "P1-I1");
    EXPECT_EQ (first (document, "//midi-channel"), "1");
    EXPECT_EQ (first (document, "//midi-program"), "1");

    // Emptied fields must leave no empty elements behind. Without a title the whole work element
    // goes, and identification keeps just the composer's creator.
    auto bare = melodyScore();
    bare.metadata.title.clear();
    bare.metadata.lyricist.clear();
    bare.metadata.copyright.clear();
    const auto bareDocument = parsed (writeMusicXml (bare));
    EXPECT_FALSE (bareDocument.select_node ("//work"));
    EXPECT_EQ (childNames (bareDocument.select_node ("//identification").node()), (Names { "creator" }));
}

// Divisions say how many units a quarter has. The finest value of the first measure is a triplet
// eighth of 1/12, a third of a quarter, so it needs 3 units and the durations become 3, 6, 1, 1,
// 1. The second measure holds an eighth, half a quarter, and needs 2.
TEST (MusicXmlWriter, DivisionsFollowTheFinestValueOfEachMeasure)
{
    auto part = pianoPart ("P1", 1, 2);
    auto triplet = noteOf ({ 0, 0, 5 }, Rational (1, 12));
    triplet.tuplet = Tuplet { 3, 2 };
    // The values fill the measure exactly: 1/4 + 1/2 + 3 * 1/12 = 1. The triplets start at 3/4 and
    // follow each other by 1/12.
    fill (part, 0, 0, 0,
          { at (Rational (0), noteOf ({ 0, 0, 4 }, Rational (1, 4))), at (Rational (1, 4), noteOf ({ 0, 0, 4 }, Rational (1, 2))),
            at (Rational (3, 4), triplet), at (Rational (5, 6), triplet), at (Rational (11, 12), triplet) });
    fill (part, 0, 1, 0, { at (Rational (0), noteOf ({ 0, 0, 4 }, Rational (1, 8))) });
    const auto document = parsed (writeMusicXml (scoreWith ({ part })));

    EXPECT_EQ (texts (document, "//measure[1]/attributes/divisions"), (Names { "3" }));
    EXPECT_EQ (texts (document, "//measure[1]/note/duration"), (Names { "3", "6", "1", "1", "1" }));
    EXPECT_EQ (first (document, "//measure[1]/note[3]/type"), "eighth");
    EXPECT_EQ (first (document, "//measure[1]/note[3]/time-modification/actual-notes"), "3");
    EXPECT_EQ (first (document, "//measure[1]/note[3]/time-modification/normal-notes"), "2");
    // no signature in the second measure: its attributes hold the new divisions alone
    EXPECT_EQ (childNames (document.select_node ("//measure[2]/attributes").node()), (Names { "divisions" }));
    EXPECT_EQ (first (document, "//measure[2]/attributes/divisions"), "2");
}

// A dot count on the chord wins over the computed one: 3/8 with no count gets the one dot its
// length implies, while 3/8 with a count of 2 gets two dots although its length implies one. The
// type still comes from the duration, and 5/16, which fits no dotted value, falls back to a plain
// quarter.
TEST (MusicXmlWriter, DotsComeFromTheChordOrElseFromItsDuration)
{
    const struct
    {
        Rational duration;
        std::uint8_t dots;
        std::string type;
        std::size_t dotElements;
    } cases[] = { { Rational (3, 8), 0, "quarter", 1 }, { Rational (3, 8), 2, "quarter", 2 }, { Rational (5, 16), 0, "quarter", 0 } };
    for (const auto& c : cases)
    {
        auto part = pianoPart ("P1", 1, 1);
        fill (part, 0, 0, 0, { at (Rational (0), noteOf ({ 0, 0, 4 }, c.duration, c.dots)) });
        const auto document = parsed (writeMusicXml (scoreWith ({ part })));
        EXPECT_EQ (first (document, "//note/type"), c.type);
        EXPECT_EQ (document.select_nodes ("//note/dot").size(), c.dotElements);
    }
}

TEST (MusicXmlWriter, ChordMarksGoOnTheFirstNoteAndTiesOnEveryNoteThatHasThem)
{
    const auto document = parsed (writeMusicXml (notationsScore()));
    const auto notes = document.select_nodes ("//measure[1]/note");
    // ASSERT, because the indices below reach into this set. A chord is written as one note
    // element per pitch, so six elements are fewer than six chords.
    ASSERT_EQ (notes.size(), 6u);
    const auto firstNote = notes[0].node();
    // The tie stands twice for a tied note: as tie, which is about the sound, before the voice,
    // and as tied, which is about the drawing, inside notations. Slur, articulations, fermata and
    // lyrics belong to the chord and appear on this first note alone.
    EXPECT_EQ (childNames (firstNote), (Names { "pitch", "duration", "tie", "voice", "type", "notations", "lyric", "lyric" }));
    EXPECT_EQ (childNames (firstNote.child ("notations")), (Names { "tied", "slur", "articulations", "fermata" }));
    EXPECT_EQ (childNames (firstNote.child ("notations").child ("articulations")),
               (Names { "staccato", "staccatissimo", "accent", "tenuto", "strong-accent" }));
    EXPECT_EQ (texts (document, "//measure[1]/note[1]/lyric/syllabic"), (Names { "begin", "single" }));
    // The second pitch has no tie, so it gets no notations element at all, not an empty one.
    EXPECT_EQ (childNames (notes[1].node()), (Names { "chord", "pitch", "duration", "voice", "type" }));
    // The third pitch has a tie of its own and therefore gets its own notations, without the marks
    // of the chord.
    EXPECT_EQ (childNames (notes[2].node()), (Names { "chord", "pitch", "duration", "tie", "voice", "type", "notations" }));
    // the closing chord: stop before start on the note that has both
    EXPECT_EQ (texts (document, "//measure[1]/note[6]/tie/@type"), (Names { "stop", "start" }));
    EXPECT_EQ (texts (document, "//measure[1]/note[6]/notations/tied/@type"), (Names { "stop", "start" }));
    EXPECT_TRUE (document.select_node ("//measure[1]/direction[@placement='below']/direction-type/dynamics/pp"));
}

// Each voice is written from its own start, so the writer has to move the time position back
// between voices. The first voice takes 4 units and the backup returns by 4. The second starts
// late: its forward and its note make 3 units together, and the next backup returns by 3, not by
// the length of the measure.
TEST (MusicXmlWriter, VoicesAreSeparatedByBackupAndLateStartsGetAForward)
{
    const auto document = parsed (writeMusicXml (grandStaffScore()));
    const auto measure = document.select_node ("//part/measure[1]").node();
    EXPECT_EQ (childNames (measure), (Names { "attributes", "direction", "note", "note", "backup", "forward", "note", "backup",
                                              "note", "backup", "note", "barline" }));
    EXPECT_EQ (texts (document, "//part/measure[1]/backup/duration"), (Names { "4", "3", "4" }));
    // Voice numbers run on across the staves of a part: those of the second staff are 5 and 7
    // here, so they cannot be taken for voices of the first staff. The skipped numbers show that a
    // voice keeps its number when one before it is not written.
    EXPECT_EQ (texts (document, "//part/measure[1]/note/voice"), (Names { "1", "1", "2", "5", "7" }));
    EXPECT_EQ (texts (document, "//part/measure[1]/note/staff"), (Names { "1", "1", "1", "2", "2" }));
    EXPECT_EQ (first (document, "//attributes/staves"), "2");
    EXPECT_EQ (texts (document, "//attributes/clef/@number"), (Names { "1", "2" }));
    EXPECT_EQ (texts (document, "//attributes/clef/sign"), (Names { "G", "F" }));
    EXPECT_EQ (first (document, "//attributes/clef[2]/clef-octave-change"), "-1");
    // A rest for the whole measure is marked as such and carries no type, since its length follows
    // the measure and not a note value.
    EXPECT_TRUE (document.select_node ("//part/measure[1]/note[4]/rest[@measure='yes']"));
    EXPECT_FALSE (document.select_node ("//part/measure[1]/note[4]/type"));
}

// A repeat at the end of a measure adds a direction to the bar style. RepeatBoth gives just the
// backward half at this barline. A value outside the enumeration is treated like Normal and writes
// no barline.
TEST (MusicXmlWriter, EndBarlinesOfTheFirstStaffAreWritten)
{
    const struct
    {
        BarlineType type;
        Names styles;
        Names repeats;
    } cases[] = { { BarlineType::Normal, {}, {} },
                  { BarlineType::Double, { "light-light" }, {} },
                  { BarlineType::Final, { "light-heavy" }, {} },
                  { BarlineType::RepeatStart, { "heavy-light" }, { "forward" } },
                  { BarlineType::RepeatEnd, { "light-heavy" }, { "backward" } },
                  { BarlineType::RepeatBoth, { "heavy-heavy" }, { "backward" } },
                  { static_cast<BarlineType> (42), {}, {} } };
    for (const auto& c : cases)
    {
        auto part = pianoPart ("P1", 2, 1);
        part.staves[0].measures[0].endBarline = c.type;
        // The second staff has a different barline in every case but one. With Normal on the first
        // staff nothing may be written, which shows that the second staff is not consulted.
        part.staves[1].measures[0].endBarline = BarlineType::Double;
        const auto document = parsed (writeMusicXml (scoreWith ({ part })));
        EXPECT_EQ (texts (document, "//barline[@location='right']/bar-style"), c.styles);
        EXPECT_EQ (texts (document, "//barline/repeat/@direction"), c.repeats);
    }
}

TEST (MusicXmlWriter, TempoWordsAndMetronomeStandInTwoDirectionTypes)
{
    auto score = rhythmScore(); // 90.5 bpm
    // This replaces nothing in the first measure: the score's own tempo of 90.5 still stands
    // there, and the marking applies from the second measure.
    fill (score.parts[0], 0, 1, 0, { at (Rational (0), TempoMarking { 72.25, Rational (3, 8), "Lento" }) });
    const auto document = parsed (writeMusicXml (score));

    // The printed number is rounded to a whole one, 90.5 to 91, while the sound keeps the exact
    // tempo for playback.
    EXPECT_EQ (texts (document, "//measure[1]/direction/direction-type/metronome/per-minute"), (Names { "91" }));
    EXPECT_EQ (texts (document, "//measure[1]/direction/sound/@tempo"), (Names { "90.5" }));
    const auto marking = document.select_node ("//measure[2]/direction").node();
    // Words and metronome cannot share one direction-type in MusicXML, so a marking with both
    // needs two of them inside a single direction.
    EXPECT_EQ (childNames (marking), (Names { "direction-type", "direction-type", "sound" }));
    EXPECT_EQ (first (document, "//measure[2]/direction/direction-type[1]/words"), "Lento");
    EXPECT_EQ (first (document, "//measure[2]/direction/direction-type[2]/metronome/beat-unit"), "quarter");
    EXPECT_FALSE (document.select_node ("//beat-unit-dot"));
    // the sound counts quarters: 72.25 dotted quarters a minute play 108.375 of them
    EXPECT_EQ (first (document, "//measure[2]/direction/sound/@tempo"), "108.375");
}

// Compares speeds, not fields, because the reader may return the same tempo on another beat unit.
// Beats per minute times the beat's share of a whole note times 4 gives quarters per minute: 60 *
// 3/8 * 4 = 90.
TEST (MusicXmlWriter, ATempoOnAnotherBeatPlaysAtItsSpeedWhenReadBack)
{
    const struct
    {
        Rational beatUnit;
        double quarters; // a minute, at 60 beats
    } cases[] = { { Rational (1, 4), 60.0 }, { Rational (3, 8), 90.0 }, { Rational (1, 2), 120.0 }, { Rational (1, 8), 30.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.quarters);
        auto score = scoreWith ({ pianoPart ("P1", 1, 2) }, 60.0);
        score.metadata.tempoMap.front().beatUnit = c.beatUnit;
        // The same tempo stands both in the tempo map and as a marking in the second measure, so
        // the conversion is checked on both ways through the writer and reader.
        fill (score.parts[0], 0, 1, 0, { at (Rational (0), TempoMarking { 60.0, c.beatUnit, "" }) });
        const auto read = readMusicXml (writeMusicXml (score));
        ASSERT_EQ (read.metadata.tempoMap.size(), 1u);
        const auto& event = read.metadata.tempoMap.front();
        EXPECT_DOUBLE_EQ (event.bpm * event.beatUnit.toDouble() * 4.0, c.quarters);
        // The at() calls throw if the reader returned fewer parts, measures or elements, and
        // get_if gives null if the element is something other than a tempo marking. The check
        // below must therefore stop the test before the pointer is used.
        const auto* marking = std::get_if<TempoMarking> (&read.parts.at (0).staves.at (0).measures.at (1).voices.at (0).elements.at (0).data);
        ASSERT_NE (marking, nullptr);
        EXPECT_DOUBLE_EQ (marking->bpm * marking->beatUnit.toDouble() * 4.0, c.quarters);
    }
}

// Whole octaves are split off into octave-change, which is left out when it is zero: 14 semitones
// down is chromatic -2 with octave-change -1. P6 and P7 add up to -8 - 120 = -128 and 7 + 120 =
// 127 semitones, the two ends of a signed byte.
TEST (MusicXmlWriter, TranspositionIsWrittenInTheFirstAttributes)
{
    const auto document = parsed (writeMusicXml (transposingScore()));
    const struct
    {
        const char* part;
        Names transpose; // diatonic, chromatic, octave-change
    } cases[] = { { "P1", { "diatonic", "-1", "chromatic", "-2" } },
                  { "P2", { "diatonic", "-1", "chromatic", "-2", "octave-change", "-1" } },
                  { "P3", { "diatonic", "0", "chromatic", "0", "octave-change", "1" } },
                  { "P4", { "diatonic", "2", "chromatic", "3" } },
                  { "P5", { "diatonic", "0", "chromatic", "0", "octave-change", "-1" } },
                  { "P6", { "diatonic", "-5", "chromatic", "-8", "octave-change", "-10" } },
                  { "P7", { "diatonic", "4", "chromatic", "7", "octave-change", "10" } },
                  { "Hn", { "diatonic", "-4", "chromatic", "-7" } } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.part);
        const auto part = "//part[@id='" + std::string (c.part) + "']";
        const auto transposes = document.select_nodes ((part + "//transpose").c_str());
        ASSERT_EQ (transposes.size(), 1u);
        const auto transpose = transposes.first().node();
        // The two parents are attributes and then measure, so this checks that the transposition
        // stands in measure 1.
        EXPECT_EQ (std::string (transpose.parent().parent().attribute ("number").value()), "1");
        Names found;
        for (const auto child : transpose.children())
        {
            found.emplace_back (child.name());
            found.emplace_back (child.text().get());
        }
        EXPECT_EQ (found, c.transpose);
        // after the clefs, as the schema orders them
        EXPECT_STREQ (transpose.previous_sibling().name(), "clef");
    }
    // an instrument at concert pitch writes none
    EXPECT_FALSE (parsed (writeMusicXml (melodyScore())).select_node ("//transpose"));
}

// The values include ones that need all 17 digits: 72.3 has no exact double and comes out as
// 72.299999999999997. Comparing the text, not a parsed number, also catches a shorter form that
// reads back the same.
TEST (MusicXmlWriter, TempoIsWrittenAsTheXmlLibraryWritesADouble)
{
    // the library's own form (17 significant digits) under the C locale, whatever the value
    for (const double bpm : { 120.0, 90.5, 72.3, 0.1, 1000.0 / 7.0, 59.999999999999993, 1e6, 1e-3 })
    {
        // Building the expected text with the library itself spares the test a hand-written number
        // for each value.
        pugi::xml_document reference;
        auto expected = reference.append_child ("x").append_attribute ("tempo");
        expected.set_value (bpm);
        const auto document = parsed (writeMusicXml (scoreWith ({ pianoPart ("P1", 1, 1) }, bpm)));
        EXPECT_EQ (first (document, "//sound/@tempo"), expected.value()) << bpm;
        EXPECT_EQ (first (document, "//sound/@tempo").find ('e'), std::string::npos) << bpm;
    }
}

// Seven tempos go in: the score's own NaN and six markings. Negative, zero, infinite, huge and
// vanishing values lose their number.
TEST (MusicXmlWriter, TempoOutsideWhatMusicXmlCanHoldIsLeftOut)
{
    auto score = scoreWith ({ pianoPart ("P1", 1, 1) }, std::numeric_limits<double>::quiet_NaN());
    fill (score.parts[0], 0, 0, 0,
          { at (Rational (0), TempoMarking { -1.0, Rational (1, 4), "Presto" }), at (Rational (0), TempoMarking { 0.0, Rational (1, 4), "" }),
            at (Rational (0), TempoMarking { 1e300, Rational (1, 4), "" }), at (Rational (0), TempoMarking { 1e-300, Rational (1, 4), "" }),
            at (Rational (0), TempoMarking { std::numeric_limits<double>::infinity(), Rational (1, 4), "" }),
            at (Rational (0), TempoMarking { 0.0012345678901234567, Rational (1, 4), "" }) });
    const auto document = parsed (writeMusicXml (score));
    // Two directions remain: Presto, which keeps its words though its tempo of -1 is dropped, and
    // the small but writable last value.
    EXPECT_EQ (document.select_nodes ("//direction").size(), 2u);
    EXPECT_EQ (texts (document, "//direction/direction-type/words"), (Names { "Presto" }));
    EXPECT_EQ (texts (document, "//sound/@tempo"), (Names { "0.0012345678901234567" })); // xs:decimal has no exponent
    // The small tempo rounds to 0 in print while its sound keeps every digit.
    EXPECT_EQ (texts (document, "//per-minute"), (Names { "0" }));
}

TEST (MusicXmlWriter, TextOutsideXmlAndInvalidUtf8BecomesReplacementCharacters)
{
    auto score = melodyScore();
    // The literal is split because a hex escape takes all hex digits that follow it, so the
    // letters b to e would be swallowed. In turn it holds a forbidden control character, a lead
    // byte without its continuation, an encoded surrogate, the noncharacter U+FFFF, and a tab with
    // a four-byte character, both allowed.
    score.metadata.title = "a\x01" "b\xC3\x28" "c\xED\xA0\x80" "d\xEF\xBF\xBF" "e\t\xF0\x9F\x8E\xB5";
    const auto text = writeMusicXml (score);
    // Equal positions mean that either there is no character reference at all or the first one is
    // the permitted carriage return.
    EXPECT_EQ (text.find ("&#"), text.find ("&#13;")); // no character reference XML 1.0 forbids
    const auto document = parsed (text);
    const std::string r = "\xEF\xBF\xBD";
    // One replacement stands for each rejected byte, so the three-byte sequences give three. The
    // lone lead byte gives one and the parenthesis after it survives.
    EXPECT_EQ (first (document, "//work-title"), "a" + r + "b" + r + "(c" + r + r + r + "d" + r + r + r + "e\t\xF0\x9F\x8E\xB5");
}

// Usable ids are kept first, then the others get free ones. "1st" starts with a digit and becomes
// P3: P1 is in use, and P2 would bring the instrument id P2-I1, which is already a part. The
// second P1 becomes P4, and the part called P2 becomes P5 for the same instrument clash.
TEST (MusicXmlWriter, PartIdsBecomeValidUniqueXmlIds)
{
    const auto score = scoreWith ({ pianoPart ("1st", 1, 1), pianoPart ("P1", 1, 1), pianoPart ("P1", 1, 1), pianoPart ("P2-I1", 1, 1),
                                    pianoPart ("P2", 1, 1), pianoPart ("Flute.1", 1, 1) });
    const auto document = parsed (writeMusicXml (score));
    // own ids where they can stand; a clash with an instrument id counts as a clash
    EXPECT_EQ (texts (document, "//score-part/@id"), (Names { "P3", "P1", "P4", "P2-I1", "P5", "Flute.1" }));
    EXPECT_EQ (texts (document, "//part/@id"), (Names { "P3", "P1", "P4", "P2-I1", "P5", "Flute.1" }));
    EXPECT_EQ (texts (document, "//score-instrument/@id"), (Names { "P3-I1", "P1-I1", "P4-I1", "P2-I1-I1", "P5-I1", "Flute.1-I1" }));
}

TEST (MusicXmlWriter, EveryPartGetsTheMeasuresOfTheLongestStaff)
{
    auto score = scoreWith ({ pianoPart ("P1", 1, 1), pianoPart ("P2", 2, 3) });
    // Only the second staff grows to four measures while the first keeps three, so the length must
    // come from the longest staff of all parts and not from the first staff.
    score.parts[1].staves[1].measures.resize (4);
    fill (score.parts[1], 1, 3, 0, { at (Rational (0), noteOf ({ 0, 0, 3 }, Rational (1, 1))) });
    const auto document = parsed (writeMusicXml (score));
    EXPECT_EQ (texts (document, "//part[1]/measure/@number"), (Names { "1", "2", "3", "4" }));
    EXPECT_EQ (texts (document, "//part[2]/measure/@number"), (Names { "1", "2", "3", "4" }));
    EXPECT_EQ (first (document, "//part[2]/measure[4]/note/pitch/octave"), "3");
}

// A note without length has no duration element and is marked with grace instead. Octaves are
// clamped to the 0 to 9 that MusicXML allows, so -1 becomes 0 and 11 becomes 9.
TEST (MusicXmlWriter, ZeroLengthNotesBecomeGraceNotesAndOctavesStayInRange)
{
    auto part = pianoPart ("P1", 1, 1);
    fill (part, 0, 0, 0, { at (Rational (0), noteOf ({ 1, 0, -1 }, Rational (0))), at (Rational (0), noteOf ({ 1, 0, 11 }, Rational (1, 1))) });
    const auto document = parsed (writeMusicXml (scoreWith ({ part })));
    EXPECT_EQ (childNames (document.select_node ("//note[1]").node()), (Names { "grace", "pitch", "voice", "type" }));
    EXPECT_EQ (texts (document, "//note/pitch/octave"), (Names { "0", "9" }));
}

// The export has to fail as a whole here; rounding the durations would shift notes without a word.
TEST (MusicXmlWriter, DurationsTooFineForDivisionsFailTheExport)
{
    expectThrowWithText<std::runtime_error> ([] { writeMusicXml (tooFineScore()); },
                                             "Score durations are too fine to be written as MusicXML.");
}

TEST (MusicXmlWriter, NumbersDoNotFollowTheProcessLocale)
{
    TempFolder folder;
    // The locale is built into the temporary folder, so the test does not depend on German being
    // set up on the machine. LOCPATH below makes setlocale look there.
    const auto compiled = "localedef -i de_DE -f UTF-8 '" + (folder / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    ASSERT_EQ (runCommand (compiled), 0) << "localedef cannot build de_DE.UTF-8 (package locales, installed by scripts/setup)";
    ::setenv ("LOCPATH", folder.path().c_str(), 1);
    ASSERT_NE (std::setlocale (LC_ALL, "de_DE.UTF-8"), nullptr) << "de_DE.UTF-8 cannot be selected";
    char probe[16];
    // Printed while the locale is active and checked later. Without this proof the test would pass
    // just as well under a locale with a decimal point.
    std::snprintf (probe, sizeof probe, "%.1f", 90.5);

    // Writing and reading both happen under the comma locale, since either could pick up the wrong
    // separator. The C locale is back before the results are compared.
    const auto text = writeMusicXml (rhythmScore());
    const auto read = readMusicXml (text);
    std::setlocale (LC_ALL, "C");
    ::unsetenv ("LOCPATH");

    EXPECT_STREQ (probe, "90,5"); // the locale really uses a decimal comma
    EXPECT_NE (text.find ("tempo=\"90.5\""), std::string::npos);
    EXPECT_EQ (read.metadata.tempoMap.front().bpm, 90.5);
}

TEST (MusicXmlWriterFile, MxlInAnyLetterCaseHoldsTheContainerAndTheScore)
{
    TempFolder folder;
    const auto path = folder / "Song.MXL";
    writeMusicXmlFile (melodyScore(), path);

    const auto bytes = readFile (path);
    const ZipReaderGuard reader (bytes.data(), bytes.size());
    ASSERT_TRUE (reader.isOpen());
    // The list also fixes the order, with the container that points to the score first.
    EXPECT_EQ (reader.entryNames(), (Names { "META-INF/container.xml", "score.musicxml" }));
    const auto container = reader.extract ("META-INF/container.xml");
    // A missing entry has to stop the test here, before the result is dereferenced.
    ASSERT_TRUE (container);
    EXPECT_EQ (container->size(), 136u);
    EXPECT_EQ (*container, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<container>\n  <rootfiles>\n"
                           "    <rootfile full-path=\"score.musicxml\"/>\n  </rootfiles>\n</container>\n");
    EXPECT_EQ (reader.extract ("score.musicxml"), writeMusicXml (melodyScore()));
}

TEST (MusicXmlWriterFile, OtherExtensionsGetThePlainText)
{
    TempFolder folder;
    // The last name has no extension at all, and it gets plain text too.
    for (const auto* name : { "a.musicxml", "b.xml", "c" })
    {
        writeMusicXmlFile (rhythmScore(), folder / name);
        EXPECT_EQ (readFile (folder / name), writeMusicXml (rhythmScore()));
    }
}

TEST (MusicXmlWriterFile, FailuresNameThePathAndLeaveNoFile)
{
    TempFolder folder;
    const auto missing = folder / "missing";
    // The system's own reason ends the message, so the expected text is built with strerror and
    // not spelled out.
    const std::string noFolder = std::string (": ") + std::strerror (ENOENT);
    expectThrowWithText<std::runtime_error> ([&] { writeMusicXmlFile (melodyScore(), missing / "x.musicxml"); },
                                             "Failed to open MusicXML output file: " + (missing / "x.musicxml").string() + noFolder);
    expectThrowWithText<std::runtime_error> ([&] { writeMusicXmlFile (melodyScore(), missing / "x.mxl"); },
                                             "Failed to create .mxl ZIP archive: " + (missing / "x.mxl").string() + noFolder);

    // a failure while building the text touches nothing on disk
    EXPECT_THROW (writeMusicXmlFile (tooFineScore(), folder / "fine.mxl"), std::runtime_error);
    // Covers all three exports: no target, no temporary file and no newly created "missing" folder
    // may be left.
    EXPECT_TRUE (std::filesystem::is_empty (folder.path()));
}

namespace
{
/** In a child process under a file-size limit (a full disk's stand-in): exit 0 when the export
    failed with the given text followed by the system's reason. */
[[noreturn]] void exportUnderAFileSizeLimit (const std::filesystem::path& path, const std::string& text)
{
    // Going over the limit raises SIGXFSZ, which would end the process by default. Ignored, it
    // lets the write fail with EFBIG, the error the export has to report.
    std::signal (SIGXFSZ, SIG_IGN);
    const rlimit limit { 200, 200 };
    ::setrlimit (RLIMIT_FSIZE, &limit);
    // Stays in place if the export succeeds, so that a missing exception also leads to exit code
    // 1.
    std::string message = "(no exception)";
    try
    {
        writeMusicXmlFile (melodyScore(), path);
    }
    catch (const std::runtime_error& e)
    {
        message = e.what();
    }
    // The exit code is the one result the parent process looks at, so the whole message is
    // compared here in the child.
    std::exit (message == text + path.string() + ": " + std::strerror (EFBIG) ? 0 : 1);
}
} // namespace

TEST (MusicXmlWriterFile, AFailedWriteNamesThePathAndTheReasonAndKeepsTheOldFile)
{
    TempFolder folder;
    const struct
    {
        const char* name;
        const char* text;
    } cases[] = { { "a.musicxml", "Failed writing MusicXML file: " },
                  { "b.mxl", "Failed writing compressed .mxl entries. " } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto path = folder / c.name;
        // The stream is a temporary and closes at the end of this statement, so the old content is
        // on disk before the child starts.
        std::ofstream (path) << "earlier export";
        // The call runs in a child process, so the ignored signal and the lowered limit end with
        // it and do not touch the tests that follow.
        EXPECT_EXIT (exportUnderAFileSizeLimit (path, c.text), ::testing::ExitedWithCode (0), "");
        EXPECT_EQ (readFile (path), "earlier export");
    }
    // Two cases, two files: a temporary file left over from a failed write would raise the count.
    EXPECT_EQ (std::distance (std::filesystem::directory_iterator (folder.path()), std::filesystem::directory_iterator()), 2);
}

TEST (MusicXmlText, LowerCasingChangesOnlyAsciiLetters)
{
    EXPECT_EQ (toLowerAscii ("SCORE.MXL"), "score.mxl");
    // The bytes of the accented letters lie outside ASCII and must pass through unchanged, or the
    // UTF-8 would break.
    EXPECT_EQ (toLowerAscii ("\xC3\x84\xC3\x9C.MXL"), "\xC3\x84\xC3\x9C.mxl");
    // These four characters sit directly before and after A to Z and a to z, where a range check
    // that is off by one would show.
    EXPECT_EQ (toLowerAscii ("@[`{"), "@[`{");
}
