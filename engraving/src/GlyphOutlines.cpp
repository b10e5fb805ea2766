/*
 * Reads glyph outlines from a font through FreeType and hands them out by code point, scaled to em
 * units. load opens the face and keeps it in Impl; find asks Impl::read for a code point the first
 * time and answers from the cache afterwards. read lets FreeType walk the outline through the
 * OutlineWriter callbacks, which append segments. A failed load gives an object without a font, on
 * which find returns null.
 */
#include "vl/engraving/GlyphOutlines.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <optional>
#include <unordered_map>

namespace vl::engraving
{

struct GlyphOutlines::Impl
{
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    double unitsPerEm = 1000.0;
    // An empty optional records that the code point was tried and gave no outline.
    mutable std::unordered_map<std::uint32_t, std::optional<GlyphOutline>> cache;

    ~Impl()
    {
        // The face goes before its library, since FT_Done_FreeType also destroys the faces still
        // open in it.
        if (face != nullptr)
            FT_Done_Face (face);
        if (library != nullptr)
            FT_Done_FreeType (library);
    }

    std::optional<GlyphOutline> read (std::uint32_t codePoint) const;
};

namespace
{
/** Collects FreeType's outline walk as segments in em units. */
struct OutlineWriter
{
    GlyphOutline& out;
    double unit;
    Point current;
    bool open = false;

    Point toEm (const FT_Vector* v) const { return { double (v->x) * unit, double (v->y) * unit }; }

    static OutlineWriter& of (void* user) { return *static_cast<OutlineWriter*> (user); }

    static int moveTo (const FT_Vector* to, void* user)
    {
        auto& w = of (user);
        // FreeType reports no contour ends, so a new contour closes the one before it; read closes
        // the last one.
        if (w.open)
            w.out.segments.push_back ({ GlyphOutline::Op::Close, {} });
        w.current = w.toEm (to);
        w.out.segments.push_back ({ GlyphOutline::Op::Move, { w.current } });
        w.open = true;
        return 0;
    }

    static int lineTo (const FT_Vector* to, void* user)
    {
        auto& w = of (user);
        w.current = w.toEm (to);
        w.out.segments.push_back ({ GlyphOutline::Op::Line, { w.current } });
        return 0;
    }

    static int conicTo (const FT_Vector* control, const FT_Vector* to, void* user)
    {
        // A quadratic piece is the cubic with its control point two thirds of the way to each end.
        auto& w = of (user);
        const Point q = w.toEm (control);
        const Point p = w.toEm (to);
        const Point c1 { w.current.x + 2.0 / 3.0 * (q.x - w.current.x), w.current.y + 2.0 / 3.0 * (q.y - w.current.y) };
        const Point c2 { p.x + 2.0 / 3.0 * (q.x - p.x), p.y + 2.0 / 3.0 * (q.y - p.y) };
        w.out.segments.push_back ({ GlyphOutline::Op::Cubic, { c1, c2, p } });
        w.current = p;
        return 0;
    }

    static int cubicTo (const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user)
    {
        auto& w = of (user);
        w.current = w.toEm (to);
        w.out.segments.push_back ({ GlyphOutline::Op::Cubic, { w.toEm (c1), w.toEm (c2), w.current } });
        return 0;
    }
};
} // namespace

std::optional<GlyphOutline> GlyphOutlines::Impl::read (std::uint32_t codePoint) const
{
    const auto index = FT_Get_Char_Index (face, codePoint);
    // Index 0 is the font's missing-glyph shape, which is not to stand in for the character.
    if (index == 0)
        return std::nullopt;
    // Unscaled loading leaves coordinates and advance in font units, so one factor converts both:
    // at 1000 units per em, an advance of 500 becomes 0.5.
    if (FT_Load_Glyph (face, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0)
        return std::nullopt;
    const auto* slot = face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE)
        return std::nullopt;

    GlyphOutline outline;
    const double unit = 1.0 / unitsPerEm;
    outline.advance = double (slot->metrics.horiAdvance) * unit;
    FT_Outline_Funcs funcs {};
    funcs.move_to = &OutlineWriter::moveTo;
    funcs.line_to = &OutlineWriter::lineTo;
    funcs.conic_to = &OutlineWriter::conicTo;
    funcs.cubic_to = &OutlineWriter::cubicTo;
    OutlineWriter writer { outline, unit, {}, false };
    auto ftOutline = slot->outline;
    if (FT_Outline_Decompose (&ftOutline, &funcs, &writer) != 0)
        return std::nullopt;
    if (writer.open)
        outline.segments.push_back ({ GlyphOutline::Op::Close, {} });

    // The control box encloses the curves' control points too, so it can be larger than the drawn
    // shape.
    FT_BBox box {};
    FT_Outline_Get_CBox (&ftOutline, &box);
    outline.xMin = double (box.xMin) * unit;
    outline.yMin = double (box.yMin) * unit;
    outline.xMax = double (box.xMax) * unit;
    outline.yMax = double (box.yMax) * unit;
    return outline;
}

// Defaulted after Impl's definition, because code that may delete an Impl needs the complete type.
GlyphOutlines::GlyphOutlines() = default;
GlyphOutlines::~GlyphOutlines() = default;
GlyphOutlines::GlyphOutlines (GlyphOutlines&&) noexcept = default;
GlyphOutlines& GlyphOutlines::operator= (GlyphOutlines&&) noexcept = default;

GlyphOutlines GlyphOutlines::load (const std::filesystem::path& fontFile)
{
    GlyphOutlines result;
    auto impl = std::make_unique<Impl>();
    if (FT_Init_FreeType (&impl->library) != 0)
        return result;
    if (FT_New_Face (impl->library, fontFile.string().c_str(), 0, &impl->face) != 0)
    {
        impl->face = nullptr;
        return result;
    }
    // A face without an em size would make read divide by zero, and without a Unicode charmap code
    // points could not be looked up. Returning here destroys the local Impl, which releases the
    // face and library.
    if (impl->face->units_per_EM == 0 || FT_Select_Charmap (impl->face, FT_ENCODING_UNICODE) != 0)
        return result;
    impl->unitsPerEm = double (impl->face->units_per_EM);
    result.impl = std::move (impl);
    return result;
}

bool GlyphOutlines::hasFont() const
{
    return impl != nullptr;
}

const GlyphOutline* GlyphOutlines::find (std::uint32_t codePoint) const
{
    if (impl == nullptr)
        return nullptr;
    // The entry is made before reading, so failures are remembered as well. Map nodes do not move
    // on rehashing, which keeps earlier returned pointers good while the cache lives. Although
    // const, this writes the cache and the face's glyph slot, so calls on one object must not
    // overlap.
    auto [it, inserted] = impl->cache.try_emplace (codePoint);
    if (inserted)
        it->second = impl->read (codePoint);
    return it->second ? &*it->second : nullptr;
}

} // namespace vl::engraving
