#pragma once
// A layout kept between edits: each call lays out again only the systems and pages an edit can change.

#include "vl/engraving/LayoutOptions.h"
#include "vl/engraving/ScoreLayout.h"
#include "vl/engraving/SmuflFontMetadata.h"

#include "vl/core/Score.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vl::engraving
{

/** Holds the last layout with what it was made from; update gives a layout equal to layoutScore of the same
    score, font and options, whatever score the cache saw before. Measures, systems and pages whose content
    and place did not change are kept; the rest is laid out again. */
class LayoutCache
{
public:
    LayoutCache();
    ~LayoutCache();
    LayoutCache (LayoutCache&&) noexcept;
    LayoutCache& operator= (LayoutCache&&) noexcept;

    /** The reference is valid until the next update or clear. After an exception the cache starts afresh. */
    const ScoreLayout& update (const SmuflFontMetadata& font, const vl::core::Score& score, const LayoutOptions& options);

    void clear();

    /** Counts since the cache was made; clear does not reset them. */
    struct Statistics
    {
        std::size_t updates = 0;
        std::size_t fromScratch = 0; // updates that kept nothing of the layout before
        std::size_t systemsLaidOut = 0;
        std::size_t systemsKept = 0;
    };
    const Statistics& statistics() const noexcept { return stats; }

    /** Where on a page the drawing differs from the layout before, in staff spaces of that page. */
    struct PageArea
    {
        std::uint64_t page = 0;
        Rect bounds;
    };
    /** What the last update changed: everything when it kept nothing; otherwise one area per page drawn
        anew that holds every item that came, went or moved there. Pages added, removed or resized are the
        caller's to compare. */
    struct Changes
    {
        bool everything = true;
        std::vector<PageArea> areas;
    };
    const Changes& lastChanges() const noexcept { return changes; }

private:
    struct State;
    std::unique_ptr<State> state;
    Statistics stats;
    Changes changes;
};

} // namespace vl::engraving
