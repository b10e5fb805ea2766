// The file side of a document: open by extension, save as .vlsc, export by format.

#include "vl/ui/ScoreDocument.h"

#include "vl/engraving/PdfRenderContext.h"
#include "vl/engraving/RenderOverlay.h"
#include "vl/engraving/SvgRenderContext.h"
#include "vl/io/MidiFileReader.h"
#include "vl/io/MidiFileWriter.h"
#include "vl/io/MusicXmlReader.h"
#include "vl/io/MusicXmlWriter.h"
#include "vl/io/ScoreArchive.h"

#include <algorithm>
#include <stdexcept>

namespace vl::ui
{

// Picks the reader by extension alone, not by content. If the reader throws, the half-built
// document is discarded and the caller gets none.
ScoreDocument ScoreDocument::open (const std::filesystem::path& path)
{
    // Byte by byte and ASCII only: a UTF-8 file name must not change meaning.
    const auto ext = vl::core::toLowerAscii (path.extension().string());

    ScoreDocument doc;
    if (ext == ".vlsc")
        doc.score = vl::core::readScoreArchiveFile (path);
    else if (ext == ".musicxml" || ext == ".xml" || ext == ".mxl")
        doc.score = vl::core::readMusicXmlFile (path);
    else if (ext == ".mid" || ext == ".midi")
        doc.score = vl::core::readMidiFile (path);
    else
        throw std::invalid_argument ("Unsupported file extension: " + ext);

    // Set for imported formats as well, so the path may name a MIDI or MusicXML file and not an
    // archive.
    doc.filePath = path;
    doc.commands.markClean();
    doc.syncMixerChannels();
    return doc;
}

void ScoreDocument::save (const std::filesystem::path& path)
{
    // Comes first because an exception here skips the two lines below, leaving the document with
    // its old path and its unsaved mark.
    vl::core::writeScoreArchiveFile (score, path);
    filePath = path;
    commands.markClean();
}

void ScoreDocument::exportMidi (const std::filesystem::path& path) const
{
    // Writes the whole score even in part view. Like the other exports, it leaves the path and the
    // clean mark alone.
    vl::core::writeMidiFile (score, path, 480);
}

void ScoreDocument::exportMusicXml (const std::filesystem::path& path) const
{
    vl::core::writeMusicXmlFile (score, path);
}

// Goes through layout(), so the PDF follows the current view mode and holds just one part in part
// view. An empty musicFont selects the context's constructor without a font file.
void ScoreDocument::exportPdf (const vl::engraving::SmuflFontMetadata& font, const std::filesystem::path& path,
                               const std::filesystem::path& musicFont) const
{
    const auto l = layout (font);
    auto context = musicFont.empty() ? vl::engraving::PdfRenderContext (5.0)
                                     : vl::engraving::PdfRenderContext (5.0, musicFont);
    for (std::size_t i = 0; i < l.pages.size(); ++i)
    {
        context.beginPage (l.pages[i].width, l.pages[i].height);
        // The empty overlay keeps playhead, ghost notes and annotation markers out of the file.
        l.renderPage (i, context, vl::engraving::RenderOverlay {});
        context.endPage();
    }
    context.saveToFile (path);
}

void ScoreDocument::exportSvg (const vl::engraving::SmuflFontMetadata& font, const std::filesystem::path& path,
                               std::size_t pageIndex) const
{
    const auto l = layout (font);
    vl::engraving::SvgRenderContext context (8.0);
    if (! l.pages.empty())
    {
        // With three pages, index 7 becomes 2. The check for an empty layout must come first,
        // because size() - 1 would wrap at zero.
        const auto index = std::min (pageIndex, l.pages.size() - 1);
        context.beginPage (l.pages[index].width, l.pages[index].height);
        l.renderPage (index, context, vl::engraving::RenderOverlay {});
    }
    // Runs without pages too, so a file is written even for an empty layout.
    context.finish();
    context.saveToFile (path);
}

} // namespace vl::ui
