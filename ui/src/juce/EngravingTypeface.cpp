/*
 * Loads a music font from disk and wraps the JUCE typeface so that it also carries the ratio of
 * its height to its em. FreeType reads that ratio from the same bytes JUCE loads, and the wrapper
 * forwards the typeface calls to the inner face. Drawing code later asks for a font height by em
 * size, and only a wrapped face changes the answer. A file that fails any check yields null
 * instead of a partly usable face.
 */
#include <vl/ui/EngravingTypeface.h>

#include <vl/ui/UiFonts.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <memory>

namespace vl::ui {

namespace {

// Serves as a probe: a font without a glyph at this code point is rejected as a music font.
constexpr FT_ULong blackNotehead = 0xE0A4;

// Ties the FreeType library to a scope. It is released only if initialization succeeded, and
// copying is disabled because two copies would release the same handle twice.
struct FreeTypeLibrary
{
    FreeTypeLibrary() { ok = FT_Init_FreeType(&library) == 0; }
    ~FreeTypeLibrary()
    {
        if (ok)
            FT_Done_FreeType(library);
    }
    FreeTypeLibrary(const FreeTypeLibrary&) = delete;
    FreeTypeLibrary& operator=(const FreeTypeLibrary&) = delete;

    FT_Library library {};
    bool ok = false;
};

// FreeType reads the memory in place and does not copy it, so the buffer must outlive this object.
struct FreeTypeFace
{
    FreeTypeFace(FT_Library library, const void* data, std::size_t size)
    {
        ok = FT_New_Memory_Face(library, static_cast<const FT_Byte*>(data), (FT_Long) size, 0, &face) == 0;
    }
    ~FreeTypeFace()
    {
        if (ok)
            FT_Done_Face(face);
    }
    FreeTypeFace(const FreeTypeFace&) = delete;
    FreeTypeFace& operator=(const FreeTypeFace&) = delete;

    FT_Face face {};
    bool ok = false;
};

} // namespace

//==============================================================================
EngravingTypeface::EngravingTypeface(juce::Typeface::Ptr faceToWrap, float factor)
    : Typeface(faceToWrap->getName(), faceToWrap->getStyle()), face(std::move(faceToWrap)), heightPerEm(factor)
{
}

// The metrics come straight from the wrapped face; the extra ratio is applied in
// fontHeightForEm(), not here.
float EngravingTypeface::getAscent() const { return face->getAscent(); }
float EngravingTypeface::getDescent() const { return face->getDescent(); }
float EngravingTypeface::getHeightToPointsFactor() const { return face->getHeightToPointsFactor(); }
float EngravingTypeface::getStringWidth(const juce::String& text) { return face->getStringWidth(text); }

void EngravingTypeface::getGlyphPositions(const juce::String& text, juce::Array<int>& glyphs,
                                          juce::Array<float>& xOffsets)
{
    face->getGlyphPositions(text, glyphs, xOffsets);
}

bool EngravingTypeface::getOutlineForGlyph(int glyphNumber, juce::Path& path)
{
    return face->getOutlineForGlyph(glyphNumber, path);
}

juce::EdgeTable* EngravingTypeface::getEdgeTableForGlyph(int glyphNumber, const juce::AffineTransform& transform,
                                                         float fontHeight)
{
    return face->getEdgeTableForGlyph(glyphNumber, transform, fontHeight);
}

bool EngravingTypeface::isHinted() const { return face->isHinted(); }

//==============================================================================
std::optional<float> readEngravingHeightPerEm(const void* data, std::size_t size)
{
    if (data == nullptr || size == 0)
        return std::nullopt;
    FreeTypeLibrary library;
    if (!library.ok)
        return std::nullopt;
    // Declared after the library so that it is destroyed first: a face must be released before the
    // library that created it.
    FreeTypeFace font(library.library, data, size);
    if (!font.ok || font.face == nullptr)
        return std::nullopt;
    // The Unicode map has to be selected before the lookup, and glyph index 0 means the character
    // is missing.
    if (FT_Select_Charmap(font.face, FT_ENCODING_UNICODE) != 0 || FT_Get_Char_Index(font.face, blackNotehead) == 0)
        return std::nullopt;
    const auto unitsPerEm = font.face->units_per_EM;
    // FreeType's descender is normally negative, so subtracting it adds the depth below the
    // baseline. Ascender 1500, descender -500 and 1000 units per em give 2000 / 1000 = 2.0.
    const auto height = (int) font.face->ascender - (int) font.face->descender;
    if (unitsPerEm == 0 || height <= 0)
        return std::nullopt;
    return (float) height / (float) unitsPerEm;
}

float fontHeightForEm(const juce::Typeface* typeface, double emPixels)
{
    // A null or ordinary typeface falls through and gets the em size unchanged. With a ratio of
    // 2.0, an em of 20 pixels needs a font height of 40.
    if (const auto* engraving = dynamic_cast<const EngravingTypeface*>(typeface))
        return (float) (emPixels * engraving->getHeightPerEm());
    return (float) emPixels;
}

// Null is returned for a missing, unreadable or empty file, for a font that fails the probe, and
// when JUCE cannot create the face.
juce::Typeface::Ptr loadTypefaceFromFile(const std::filesystem::path& path)
{
    const auto file = fileFromPath(path.string());
    if (!file.existsAsFile())
        return nullptr;
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData(bytes) || bytes.getSize() == 0)
        return nullptr;
    const auto heightPerEm = readEngravingHeightPerEm(bytes.getData(), bytes.getSize());
    if (!heightPerEm)
        return nullptr;
    auto face = juce::Typeface::createSystemTypefaceFor(bytes.getData(), bytes.getSize());
    if (face == nullptr)
        return nullptr;
    return new EngravingTypeface(std::move(face), *heightPerEm);
}

} // namespace vl::ui
