#pragma once
// Readable GoogleTest output for model values.

#include "vl/core/Pitch.h"
#include "vl/core/Rational.h"

#include <ostream>

namespace vl::core
{
inline void PrintTo (const Rational& r, std::ostream* os) { *os << r.toString(); }
inline void PrintTo (const Pitch& p, std::ostream* os) { *os << p.toString(); }
} // namespace vl::core
