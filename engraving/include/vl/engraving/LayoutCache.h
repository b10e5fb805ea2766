#pragma once
// A layout kept between edits: each call lays out again only the systems and pages an edit can change.

#include "vl/engraving/LayoutOptions.h"
#include "vl/engraving/ScoreLayout.h"
#include "vl/engraving/SmuflFontMetadata.h"

#include "vl/core/Score.h"

#include <memory>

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

private:
    struct State;
    std::unique_ptr<State> state;
};

} // namespace vl::engraving
