#pragma once
// The mirrored copies of a stroke that the active document's painting symmetry asks for.

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "ostrel/doc/vector/path.hpp"
#include "ostrel/engine/brush.hpp"
#include "ostrel/paint/stroke.hpp"

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::symmetry_cmds {

using Points = std::vector<ostrel::paint::StrokePoint>;

// The rows of paint.setSymmetry, paint.symmetryFromPath and paint.symmetryDisable.
void install(engine::Installer& installer);

// The path flattened into at most 1024 straight pieces (curves in 12 steps), or why it cannot be.
std::expected<engine::SymmetryAxis, std::string> axis_from_path(const std::string& name,
                                                                const doc::vector::Path& path);
// The point mirrored across the line of the nearest piece; only x and y change.
ostrel::paint::StrokePoint reflect(const engine::SymmetryAxis& axis, ostrel::paint::StrokePoint point);

// The mirrored copies of a stroke, not the stroke itself: one per axis of a preset, one for a path.
std::vector<Points> reflected_passes(const engine::PaintingSymmetry& symmetry,
                                     std::span<const ostrel::paint::StrokePoint> points);
}  // namespace ostrel::cmds::symmetry_cmds
