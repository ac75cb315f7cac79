#pragma once
// What the session holds of the brush model: the records themselves are the brush library's; the
// brush live-commit state of the session and a document's painting symmetry are the brush painting
// commands' own.

#include "ostrel/brush/preset.hpp"
#include "ostrel/brush/settings.hpp"

namespace ostrel::engine {

struct LiveCommit {};
struct PaintingSymmetry {};

}  // namespace ostrel::engine
