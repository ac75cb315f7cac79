#pragma once
// The compositor draws patterns with the vector library's pattern tiles, which shape layers share.

#include "ostrel/vector/pattern.hpp"

namespace ostrel::compose {
namespace pattern = ::ostrel::vector::pattern;
}  // namespace ostrel::compose
