// Open, save and export of a document, with the written files checked by outside tools.

#include "vl/ui/ScoreDocument.h"

#include "vl/core/ScoreFactories.h"

#include "engraving/ExportToolChecks.h"
#include "support/ExpectThrow.h"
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
    // The score is assigned directly, so the mixer knows nothing of its parts until
    // syncMixerChannels gives it one channel per part.
    ScoreDocument doc;
    vl::ui::NewScoreSpec spec;
    spec.title = "Files";
    spec.measureCount = measures;
    doc.score = vl::core::createScoreFromSpec (spec);
    doc.syncMixerChannels();
    // With the default quarter-note input in 4/4, the eight notes fill the first two bars: steps 0
    // to 6, then 0 again. The note count in the MIDI check below depends on this number.
    for (int i = 0; i < 8; ++i)
        doc.enterNote (static_cast<std::int8_t> (i % 7), 4, 0);
    return doc;
}

void writeText (const fs::path& file, const std::string& text)
{
    // Binary mode keeps the bytes as given. The stream closes when the function returns, so the
    // file is complete before a test opens it.
    std::ofstream out (file, std::ios::binary);
    out << text;
}

// Well-formed MusicXML whose only odd value is a time signature of 0/4. Reading therefore gets
// past the extension and the XML, and fails when the time signature is built.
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
    // Opening counts as a fresh start: nothing to save and nothing to undo, although the score was
    // filled while reading.
    EXPECT_FALSE (opened.commands.isDirty());
    EXPECT_EQ (opened.commands.undoDepth(), 0u);
    EXPECT_EQ (opened.mixer.size(), opened.score.parts.size());

    writeText (folder / "notes.txt", "C D E");
    writeText (folder / "noextension", "C D E");
    writeText (folder / "zero.musicxml", zeroBeatsMusicXml);
    // The first two files are refused on their extension alone. A name without a dot has an empty
    // extension, so that message ends right after the colon and space. The third has a known
    // extension and fails on its content.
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
        // Matching on std::exception leaves the concrete class open; the message text is what is
        // pinned here.
        vl::test::expectThrowWithText<std::exception> ([&] { (void) ScoreDocument::open (f.file); }, f.message);
    }
}

TEST (ScoreDocumentFiles, SaveWritesTheArchiveAndOnlyThenTakesThePath)
{
    TempFolder folder;
    auto doc = pianoDocument (4);
    // The entered notes make the document dirty. Without this precondition the later checks of the
    // dirty flag would prove nothing.
    ASSERT_TRUE (doc.commands.isDirty());

    // The parent folder does not exist, so writing fails. The document must then keep having no
    // path and stay dirty, or a user would believe the work was saved.
    EXPECT_ANY_THROW (doc.save (folder / "missing" / "a.vlsc"));
    EXPECT_FALSE (doc.filePath.has_value());
    EXPECT_TRUE (doc.commands.isDirty());

    doc.save (folder / "a.vlsc");
    EXPECT_EQ (doc.filePath, folder / "a.vlsc");
    EXPECT_FALSE (doc.commands.isDirty());
    // unzip -Z1 prints one entry name per line in archive order, so the comparison below pins the
    // order as well as the names.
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
    // The page count comes from the same layout call a view would use, and the PDF must have
    // exactly as many pages.
    const auto pages = doc.layout (font).pages.size();
    ASSERT_GE (pages, 3u) << "the fixture should span three pages";

    doc.exportPdf (font, folder / "a.pdf");
    vl::test::expectPdfPassesTools (folder / "a.pdf", static_cast<int> (pages), folder);
    const auto info = runTool ("pdfinfo " + quoted (folder / "a.pdf"), folder);
    // The PDF page and the PNG made from the SVG share their proportions: 525 x 1.6 = 840 and
    // 742.5 x 1.6 = 1188.
    EXPECT_NE (info.out.find ("525 x 742.5 pts"), std::string::npos) << info.out;

    doc.exportSvg (font, folder / "a.svg", 0);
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
    // The iteration does not descend into subfolders, so the container's META-INF data stays out
    // of the list. Each path gets a leading space because the list is appended to the validator's
    // command line.
    for (const auto& entry : fs::directory_iterator (folder / "mxl"))
        if (entry.is_regular_file())
            documents += " " + quoted (entry.path());
    ASSERT_FALSE (documents.empty()) << "the container holds no score document";
    const auto validator = fs::path (VL_SHARED_DIR) / "tools" / "validate-musicxml";
    const auto valid = runTool (quoted (validator) + " " + quoted (folder / "a.musicxml") + documents, folder);
    EXPECT_EQ (valid.status, 0) << valid.out << valid.err;

    doc.exportMidi (folder / "a.mid");
    // A note_on with velocity 0 means note off in MIDI, so only positive velocities are counted.
    // The output reads file type, ticks per quarter note, and the eight notes from pianoDocument.
    const auto mido = runTool ("/usr/bin/python3 -c \"import mido,sys; f=mido.MidiFile(sys.argv[1]); "
                               "print(f.type, f.ticks_per_beat, sum(1 for t in f.tracks for m in t if m.type=='note_on' and m.velocity>0))\" "
                                   + quoted (folder / "a.mid"),
                               folder);
    EXPECT_EQ (mido.status, 0) << mido.err;
    EXPECT_EQ (mido.out, "1 480 8\n");
}
