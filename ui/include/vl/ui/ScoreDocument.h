#pragma once
// The editing state of one tab: its score and undo history, file, view, caret, input duration,
// selection and mixer channels. Every operation that changes the score is one undo step; an
// operation that fails leaves the score and the history as they were. Message thread only.

#include "vl/ui/ClipboardItem.h"
#include "vl/ui/MixerChannel.h"

#include "vl/core/CommandStack.h"
#include "vl/core/Score.h"
#include "vl/engraving/LayoutCache.h"
#include "vl/engraving/LayoutOptions.h"
#include "vl/engraving/LayoutScore.h"
#include "vl/engraving/ScoreLayout.h"
#include "vl/engraving/SmuflFontMetadata.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vl::ui
{

struct ScoreDocument
{
    vl::core::Score score;
    vl::core::CommandStack commands;
    std::optional<std::filesystem::path> filePath;
    std::optional<std::size_t> partView; // part shown alone; none = full score
    vl::engraving::ViewMode viewMode = vl::engraving::ViewMode::Page;
    double zoom = 1.0; // kept in [0.25, 8]
    std::size_t caretPart = 0;
    std::size_t caretStaff = 0;
    std::size_t caretMeasure = 0;
    std::uint8_t caretVoice = 0;
    vl::core::Rational caretOnset;               // from the start of the caret measure
    vl::core::Rational inputDuration { 1, 4 };
    bool noteEntry = true;
    std::vector<vl::core::ElementId> selection; // in the order selected; operations drop repeats
    std::vector<MixerChannel> mixer;
    // The tab's kept layout: the canvas shows it and lays out again only what changed since, also after
    // another tab was shown meanwhile.
    vl::engraving::LayoutCache layoutCache;

    /** The metre in force at a measure, decided by the first staff of the first part; 4/4 by default. */
    vl::core::TimeSignature timeSignatureAt (std::size_t measure) const;
    void clampCaret();
    void advanceCaret (vl::core::Rational step);
    void moveCaret (int steps);
    void setInputDuration (int code);
    void setZoom (double z);

    /** The new element's id, or 0 when nothing was entered. Rests of the caret voice under the new
        element give way (removed, or cut to what lies before and after it) in the same undo step. */
    vl::core::ElementId enterNote (std::int8_t step, std::int8_t octave, std::int8_t alter);
    vl::core::ElementId enterRest();
    vl::core::ElementId insertDynamic (vl::core::DynamicLevel level);
    void addMeasure();
    /** Throws, changing nothing, when a staff lacks the caret measure (staves of unequal lengths). */
    void applyMeasureAttributes (std::optional<vl::core::TimeSignature> time, std::optional<vl::core::KeySignature> key,
                                 std::optional<vl::core::BarlineType> barline);
    void deleteSelection();
    void copySelection (std::vector<ClipboardItem>& clipboard) const;
    /** Throws, changing nothing, when the paste reaches past a caret staff whose length differs from
        the first staff's (bars are then not appended). */
    void pasteAtCaret (const std::vector<ClipboardItem>& clipboard);
    /** Throws (changing nothing) when a note would leave the MIDI range. */
    void transpose (int semitones, bool preferFlats);
    /** As transpose, each element spelled with flats where the key in effect at it has flats, else with sharps. */
    void transposeSelection (int semitones);
    bool undo();
    bool redo();

    /** Reads a score by the file's extension (.vlsc, .musicxml, .xml, .mxl, .mid, .midi; any case)
        into a new, unchanged document; throws the reader's error or "Unsupported file extension: ". */
    static ScoreDocument open (const std::filesystem::path& path);
    /** Writes a .vlsc archive; only once it is written do the path and the clean mark change. */
    void save (const std::filesystem::path& path);
    void exportMidi (const std::filesystem::path& path) const;
    /** A ".mxl" extension in any case writes the compressed container. */
    void exportMusicXml (const std::filesystem::path& path) const;
    /** Music symbols from musicFont's outlines (Bravura.otf); stand-ins without one. */
    void exportPdf (const vl::engraving::SmuflFontMetadata& font, const std::filesystem::path& path,
                    const std::filesystem::path& musicFont = {}) const;
    /** One page: the given one, or the last when the score has fewer. */
    void exportSvg (const vl::engraving::SmuflFontMetadata& font, const std::filesystem::path& path,
                    std::size_t pageIndex) const;

    std::string tabTitle() const;
    vl::engraving::ScoreLayout layout (const vl::engraving::SmuflFontMetadata& font) const;
    /** The same layout, made through cache, which keeps what the changes since its last call left alone;
        valid until cache is next used. */
    const vl::engraving::ScoreLayout& layout (const vl::engraving::SmuflFontMetadata& font, vl::engraving::LayoutCache& cache) const;
    void syncMixerChannels();

private:
    std::size_t caretStaffMeasureCount() const;
    vl::core::Rational measureLength (std::size_t measure) const;
    vl::core::ElementId enterDurational (vl::core::NotationElement element, const char* compoundName);
};

} // namespace vl::ui
