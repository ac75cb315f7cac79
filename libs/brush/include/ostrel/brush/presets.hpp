#pragma once
// The built-in brush presets, made in code, and looking a preset up by name.

#include <string_view>
#include <vector>

#include "ostrel/brush/preset.hpp"

namespace ostrel::brush::presets {

// The 36 built-in presets in panel order, their tips generated anew on every call.
std::vector<BrushPreset> builtin();

// The first preset whose name equals `name` with the ASCII letters compared without case; every
// other byte must match exactly.
const BrushPreset* find(const std::vector<BrushPreset>& presets, std::string_view name) noexcept;

}  // namespace ostrel::brush::presets
