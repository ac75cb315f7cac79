#pragma once
// The limits of a brush that paints: every command that strokes checks them, in the same words,
// before any dab is made.

#include <optional>
#include <string>

#include "ostrel/brush/settings.hpp"

namespace ostrel::paint {

inline constexpr float MAX_BRUSH_SIZE = 5000.0f;
inline constexpr float MAX_SCATTER = 10.0f;

// Why the brush may not paint (its size or dual size not finite or above 5000, a scatter amount
// outside 0..10), or nothing.
std::optional<std::string> brush_limit_error(const brush::BrushSettings& brush);

}  // namespace ostrel::paint
