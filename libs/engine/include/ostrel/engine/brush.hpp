#pragma once
// What the session holds of the brush model and of painting: the records themselves are the brush
// library's; the stroke that was rendered live (waiting for the command that commits it) and a
// document's painting symmetry are kept here for the painting commands, which give them meaning.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/brush/preset.hpp"
#include "ostrel/brush/settings.hpp"
#include "ostrel/doc/text/json_box.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/paint/stroke.hpp"
#include "ostrel/paint/symmetry.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::engine {

// A stroke rendered ahead of its command, committed from this rendering when the command that
// follows is the very same stroke on the very same document state.
struct LiveCommit {
  std::string command;                // the id that will commit it
  std::optional<std::uint64_t> seed;  // its `seed`, when that was a non-negative integer
  std::vector<paint::StrokePoint> points;
  raster::Surface surface;           // the whole target surface after the stroke
  doc::text_styles::JsonBox params;  // everything it was rendered with
  std::uint64_t document = 0;        // the document's id
  std::uint64_t revision = 0;        // the document state's revision it was rendered on
  geom::Rect rect;                   // holds every changed pixel
};

class Session;
// Whether the live rendering is this very stroke: the same command on the active document in the
// state it was rendered on, with the same `seed`, the same points and the same other parameters.
bool live_matches(const LiveCommit& live, const Session& session, std::string_view id,
                  const base::json::Value& params, std::span<const paint::StrokePoint> points);

// A path flattened into straight pieces (x0, y0, x1, y1), none of zero length: a stroke point is
// mirrored across the piece nearest to it. Kept as a copy: editing the path later does not move it.
struct SymmetryAxis {
  std::string source;  // the path's name as the command gave it
  std::vector<std::array<double, 4>> segments;
  friend bool operator==(const SymmetryAxis&, const SymmetryAxis&) = default;
};

// The painting symmetry of one open document: state of the session, outside the history.
struct PaintingSymmetry {
  std::variant<paint::PresetSymmetry, SymmetryAxis> kind;

  // {"mode", "center", "rotation"} of a preset, {"mode": "path", "source", "segments"} of a path.
  base::json::Value inspect() const;
  friend bool operator==(const PaintingSymmetry&, const PaintingSymmetry&) = default;
};

}  // namespace ostrel::engine
