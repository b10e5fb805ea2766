// Open, save and export of a document, with the written files checked by outside tools.

#include "vl/ui/ScoreDocument.h"

#include "vl/core/ScoreFactories.h"

#include "engraving/ExportToolChecks.h"
#include "support/ExpectThrow.h"
#include "support/ModelPrinters.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using vl::test::quoted;
using vl::test::runTool;
using vl::test::TempFolder;
using vl::ui::ScoreDocument;

namespace
{

// A piano score with a few notes across its bars, and enough bars for three pages.
ScoreDocument pianoDocument (int measures)
{
    ScoreDocument doc;
    vl::ui::NewScoreSpec spec;
    spec.title = "Files";
    spec.measureCount = measures;
    doc.score = vl::core::createScoreFromSpec (spec);
    doc.syncMixerChannels();
    // The caret moves on after each note, giving steps 0 to 6 and then 0 again in octave 4. Going
    // through enterNote leaves the document dirty, which the save test starts from, and the MIDI
    // check counts these eight notes.
    for (int i = 0; i < 8; ++i)
        doc.enterNote (static_cast<std::int8_t> (i % 7), 4, 0);
    return doc;
}

void writeText (const fs::path& file, const std::string& text)
{
    std::ofstream out (file, std::ios::binary);
    out << text;
}

// Well-formed MusicXML whose time signature has 0 beats over 4, so opening it gets past the choice
// by extension and fails on the value.
const std::string zeroBeatsMusicXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<score-partwise version="4.0"><part-list><score-part id="P1"><part-name>A</part-name></score-part></part-list>
<part id="P1"><measure number="1"><attributes><divisions>1</divisions><time><beats>0</beats><beat-type>4</beat-type></time></attributes>
<note><pitch><step>C</step><octave>4</octave></pitch><duration>1</duration><type>quarter</type></note></measure></part>
</score-partwise>
)";

} // namespace

TEST (ScoreDocumentFiles, OpenDispatchesOnTheExtensionInAnyCase)
{
    TempFolder folder;
    const auto original = pianoDocument (4);
    original.exportMusicXml (folder / "song.MXL");
    ASSERT_EQ (vl::test::runCommand ("unzip -tq " + quoted (folder / "song.MXL") + " >/dev/null"), 0)
        << "an upper-case .MXL is the compressed container";

    auto opened = ScoreDocument::open (folder / "song.MXL");
    EXPECT_EQ (opened.score.parts.size(), original.score.parts.size());
    EXPECT_EQ (opened.filePath, folder / "song.MXL");
    EXPECT_FALSE (opened.commands.isDirty());
    EXPECT_EQ (opened.commands.undoDepth(), 0u);
    EXPECT_EQ (opened.mixer.size(), opened.score.parts.size());

    writeText (folder / "notes.txt", "C D E");
    writeText (folder / "noextension", "C D E");
    writeText (folder / "zero.musicxml", zeroBeatsMusicXml);
    // The first two are refused for their extension; for a name without a dot the message ends
    // right after the colon and space. The third has a known extension, so its message comes from
    // the time signature check.
    const struct
    {
        fs::path file;
        std::string message;
    } failures[] = {
        { folder / "notes.txt", "Unsupported file extension: .txt" },
        { folder / "noextension", "Unsupported file extension: " },
        { folder / "zero.musicxml", "TimeSignature numerator and denominator must be positive." },
    };
    for (const auto& f : failures)
    {
        SCOPED_TRACE (f.file.string());
        // The text has to match in full. Catching std::exception leaves the derived type open, so
        // the message alone tells the failures apart.
        vl::test::expectThrowWithText<std::exception> ([&] { (void) ScoreDocument::open (f.file); }, f.message);
    }
}

TEST (ScoreDocumentFiles, SaveWritesTheArchiveAndOnlyThenTakesThePath)
{
    TempFolder folder;
    auto doc = pianoDocument (4);
    ASSERT_TRUE (doc.commands.isDirty());

    // The folder named missing is not created, so this save fails. The path and the dirty flag
    // must stay as they were, or the document would count as saved with nothing on disk.
    EXPECT_ANY_THROW (doc.save (folder / "missing" / "a.vlsc"));
    EXPECT_FALSE (doc.filePath.has_value());
    EXPECT_TRUE (doc.commands.isDirty());

    doc.save (folder / "a.vlsc");
    EXPECT_EQ (doc.filePath, folder / "a.vlsc");
    EXPECT_FALSE (doc.commands.isDirty());
    // unzip -Z1 prints one name per line in archive order, so the comparison fixes both which
    // entries there are and their order.
    const auto entries = runTool ("unzip -Z1 " + quoted (folder / "a.vlsc"), folder);
    EXPECT_EQ (entries.status, 0);
    EXPECT_EQ (entries.out, "manifest.json\nscore.json\nlayout_overrides.json\n");

    const auto reopened = ScoreDocument::open (folder / "a.vlsc");
    EXPECT_EQ (reopened.score, doc.score);
}

TEST (ScoreDocumentFiles, ExportsPassTheirTools)
{
    TempFolder folder;
    const auto font = vl::engraving::SmuflFontMetadata::builtinBravura();
    const auto doc = pianoDocument (60);
    const auto pages = doc.layout (font).pages.size();
    ASSERT_GE (pages, 3u) << "the fixture should span three pages";

    doc.exportPdf (font, folder / "a.pdf");
    vl::test::expectPdfPassesTools (folder / "a.pdf", static_cast<int> (pages), folder);
    const auto info = runTool ("pdfinfo " + quoted (folder / "a.pdf"), folder);
    EXPECT_NE (info.out.find ("525 x 742.5 pts"), std::string::npos) << info.out;

    doc.exportSvg (font, folder / "a.svg", 0);
    // This has to come before identify, which reads the a.png named here. The expected 840 by 1188
    // pixels are the PDF page of 525 by 742.5 points times 1.6, so both exports show the same page
    // shape.
    vl::test::expectSvgPassesTools (folder / "a.svg", folder / "a.png", folder);
    const auto size = runTool ("identify -format '%w x %h' " + quoted (folder / "a.png"), folder);
    EXPECT_EQ (size.out, "840 x 1188");
    const auto svgText = vl::test::readText (folder / "a.svg");
    EXPECT_NE (svgText.find ("Files"), std::string::npos) << "page 1 carries the title";

    doc.exportMusicXml (folder / "a.musicxml");
    doc.exportMusicXml (folder / "a.mxl");
    const auto unzipped = runTool ("unzip -tq " + quoted (folder / "a.mxl") + " && unzip -q -d " + quoted (folder / "mxl")
                                       + " " + quoted (folder / "a.mxl"),
                                   folder);
    ASSERT_EQ (unzipped.status, 0) << unzipped.err;
    std::string documents;
    // The iterator does not descend into folders, so the container's META-INF is passed over and
    // the files beside it are picked up. The leading space lets the names be appended to the
    // validator's command line.
    for (const auto& entry : fs::directory_iterator (folder / "mxl"))
        if (entry.is_regular_file())
            documents += " " + quoted (entry.path());
    ASSERT_FALSE (documents.empty()) << "the container holds no score document";
    const auto validator = fs::path (VL_SHARED_DIR) / "tools" / "validate-musicxml";
    const auto valid = runTool (quoted (validator) + " " + quoted (folder / "a.musicxml") + documents, folder);
    EXPECT_EQ (valid.status, 0) << valid.out << valid.err;

    doc.exportMidi (folder / "a.mid");
    // Prints the format, the ticks per quarter note and the number of sounding notes. A note_on
    // with velocity 0 means note off in MIDI, so it is not counted; the last figure of the
    // expected 1 480 8 is the eight notes of pianoDocument.
    const auto mido = runTool ("/usr/bin/python3 -c \"import mido,sys; f=mido.MidiFile(sys.argv[1]); "
                               "print(f.type, f.ticks_per_beat, sum(1 for t in f.tracks for m in t if m.type=='note_on' and m.velocity>0))\" "
                                   + quoted (folder / "a.mid"),
                               folder);
    EXPECT_EQ (mido.status, 0) << mido.err;
    EXPECT_EQ (mido.out, "1 480 8\n");
}

namespace
{
using vl::core::Rational;

void putRest (ScoreDocument& doc, std::size_t measure, Rational onset, Rational duration, bool wholeMeasure)
{
    // Goes straight into the score, past enterRest and the caret, so the caller has to give an
    // onset and a duration that fit the bar.
    doc.score.measureAt (0, 0, measure).voice (0).addElement (
        { doc.score.allocateElementId(), onset, vl::core::Rest { duration, wholeMeasure, std::nullopt } });
}

// Every chord's pitches, staff by staff and bar by bar in onset order: what a reader must give back.
std::vector<std::string> pitchesOf (const vl::core::Score& score)
{
    std::vector<std::string> out;
    for (const auto& part : score.parts)
        for (const auto& staff : part.staves)
            for (const auto& measure : staff.measures)
            {
                std::vector<std::pair<Rational, std::string>> here;
                for (const auto& voice : measure.voices)
                    for (const auto& e : voice.elements)
                        if (const auto* chord = std::get_if<vl::core::Chord> (&e.data))
                            for (const auto& note : chord->notes)
                                here.emplace_back (e.onset, std::to_string (measure.measureNumber) + "@" + e.onset.toString()
                                                                + " " + note.pitch.toString());
                // Voices were gathered one after another, so the bar is sorted by onset alone, and
                // the stable sort keeps notes of one onset in voice and chord order. The text
                // holds bar, onset and pitch, as in 1@1/4 Ab4, and leaves out ids and durations,
                // so scores that differ in those can still compare equal.
                std::stable_sort (here.begin(), here.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
                for (auto& [onset, text] : here)
                    out.push_back (std::move (text));
            }
    return out;
}

// Each voice's notes and rests follow one another without overlapping, all inside their bar.
void expectVoicesInOrderInsideTheirBars (const ScoreDocument& doc)
{
    for (const auto& part : doc.score.parts)
        for (const auto& staff : part.staves)
            for (std::size_t m = 0; m < staff.measures.size(); ++m)
                for (const auto& voice : staff.measures[m].voices)
                {
                    Rational end;
                    for (const auto& e : voice.elements)
                    {
                        const auto duration = vl::core::elementDuration (e);
                        // Elements without a duration take up no time in the voice and may share
                        // an onset with a note, so they do not move end.
                        if (duration == Rational())
                            continue;
                        // Gaps are allowed, overlaps are not: after a quarter at 0, end is 1/4, so
                        // an onset of 1/4 passes and 1/8 fails.
                        EXPECT_GE (e.onset, end) << "bar " << m + 1 << ", voice " << int (voice.voiceIndex);
                        end = e.onset + duration;
                    }
                    EXPECT_LE (end, doc.timeSignatureAt (m).measureLength()) << "bar " << m + 1;
                }
}
} // namespace

TEST (ScoreDocumentFiles, NotesEnteredOverRestsAndInFlatAndSharpKeysReadBackAsEntered)
{
    TempFolder folder;
    ScoreDocument doc;
    vl::ui::NewScoreSpec spec;
    spec.title = "Entry";
    spec.measureCount = 4;
    doc.score = vl::core::createScoreFromSpec (spec);
    for (auto& staff : doc.score.parts[0].staves)
    {
        // Both keys go into each staff of the part: one flat from bar 1, two sharps from bar 4.
        // Bars 2 and 3 are given none, so the flat key carries on through them.
        staff.measures[0].keySignature = vl::core::KeySignature { -1, "major" };
        staff.measures[3].keySignature = vl::core::KeySignature { 2, "major" };
    }
    putRest (doc, 0, {}, Rational (1), true);       // a whole-measure rest
    putRest (doc, 1, Rational (1, 2), Rational (1, 2), false); // a half rest at beat 3
    doc.caretMeasure = 1;
    // caretMeasure counts from zero, so 1 is bar 2. The caret moves on after each note: C5 lands
    // at 0 and D5 at 1/4, which stops short of the half rest at 1/2.
    doc.enterNote (0, 5, 0);
    doc.enterNote (1, 5, 0);

    doc.caretMeasure = 0;
    doc.caretOnset = Rational (1, 4);
    // The caret stands inside the rest, which has to give way to the note, or the overlap check
    // below fails. The transpositions act on the note just entered, with no selecting in between:
    // B flat, A, A flat.
    doc.enterNote (6, 4, -1);                           // B flat, into the whole-measure rest
    doc.transposeSelection (-1);                        // A
    doc.transposeSelection (-1);                        // A flat in F major
    doc.caretMeasure = 1;
    doc.caretOnset = Rational (1, 2);
    doc.enterNote (4, 4, 0);                            // into the half rest
    doc.transposeSelection (1);                         // A flat
    doc.caretMeasure = 3;
    doc.caretOnset = {};
    // The moves add up to -1 - 1 + 3 - 1 = 0, so the note ends on the pitch it began with. The
    // expected text also asks for the spelling F#, not Gb, after the way through F, E and G.
    doc.enterNote (3, 4, 1);                            // F sharp in D major
    doc.transposeSelection (-1);                        // F
    doc.transposeSelection (-1);                        // E
    doc.transposeSelection (3);                         // G
    doc.transposeSelection (-1);                        // F sharp
    expectVoicesInOrderInsideTheirBars (doc);
    const auto entered = pitchesOf (doc.score);
    EXPECT_EQ (entered, (std::vector<std::string> { "1@1/4 Ab4", "2@0/1 C5", "2@1/4 D5", "2@1/2 Ab4", "4@0/1 F#4" }));

    doc.exportMusicXml (folder / "entry.musicxml");
    const auto validator = fs::path (VL_SHARED_DIR) / "tools" / "validate-musicxml";
    const auto valid = runTool (quoted (validator) + " " + quoted (folder / "entry.musicxml"), folder);
    EXPECT_EQ (valid.status, 0) << valid.out << valid.err;
    const auto fromMusicXml = ScoreDocument::open (folder / "entry.musicxml");
    expectVoicesInOrderInsideTheirBars (fromMusicXml);
    EXPECT_EQ (pitchesOf (fromMusicXml.score), entered);

    doc.save (folder / "entry.vlsc");
    const auto reopened = ScoreDocument::open (folder / "entry.vlsc");
    // The saved archive is held to more than the MusicXML file: here the parts themselves are
    // compared, there the bar, onset and pitch of each note.
    EXPECT_EQ (reopened.score.parts, doc.score.parts);
}
