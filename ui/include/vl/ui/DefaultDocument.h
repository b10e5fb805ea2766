#pragma once
// The demonstration score the program opens with: a G major piano piece whose first bar holds mf
// and four notes, each an undo step, with the document counted as unchanged.

#include "vl/ui/ScoreDocument.h"

#include <memory>

namespace vl::ui
{

std::unique_ptr<ScoreDocument> createDefaultDocument();

} // namespace vl::ui
