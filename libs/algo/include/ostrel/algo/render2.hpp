#pragma once
// The render generators (Tree, Flame, Picture Frame) and the primitives they draw with: soft-edged
// tapered strokes and ellipses with a colour ramp, composited over a surface in 128-pixel cells on
// the worker pool, through an area and an optional selection.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "ostrel/geom/rect.hpp"

namespace ostrel::raster {
class Surface;
}
namespace ostrel::color::light {
class ColorIntake;
}

namespace ostrel::algo::render2 {

using Rgba = std::array<float, 4>;

struct Prim {
  enum Kind : std::uint32_t { Segment = 0, Ellipse = 1 };
  enum Blend : std::uint8_t { Over = 0, Add = 1, Lighten = 2 };
  Kind kind = Segment;
  // Segment: r0, r1, x0, y0, x1, y1. Ellipse: rx, ry, angle (radians), cx, cy.
  std::array<float, 6> g{};
  Rgba c0{}, c1{};
  float soft = 1;
  Blend blend = Over;

  static Prim segment(float r0, float r1, float x0, float y0, float x1, float y1, Rgba c0, Rgba c1, float soft = 1,
                      Blend blend = Over) {
    return {Segment, {r0, r1, x0, y0, x1, y1}, c0, c1, soft, blend};
  }
  static Prim ellipse(float rx, float ry, float angle, float cx, float cy, Rgba c0, Rgba c1, float soft = 1,
                      Blend blend = Over) {
    return {Ellipse, {rx, ry, angle, cx, cy, 0}, c0, c1, soft, blend};
  }
  // The pixels it can touch; empty for a non-finite primitive.
  geom::Rect bounds() const noexcept;
};

// Paints the primitives, in order, over the surface inside the area (faded by the selection's first
// channel when there is one) and returns the rectangle it changed. Their colours are given as an
// 8-bit document shows colours, and the primitives make their picture among themselves in them (the
// ramps, the edges and the overlaps as at 8 bits): `colours` (the intake of the target's document)
// takes that picture into the target's samples, where it is laid over the pixels.
geom::Rect composite(raster::Surface& target, const std::vector<Prim>& prims, const geom::Rect& area,
                     const raster::Surface* selection, const color::light::ColorIntake& colours);

struct TreeParams {
  Rgba leaves_color{0.24f, 0.52f, 0.16f, 1};
  Rgba branches_color{0.36f, 0.25f, 0.16f, 1};
  std::uint32_t base_tree_type = 1;
  std::uint32_t light_direction = 3;
  float leaves_amount = 50, leaves_size = 100, branches_height = 100, branches_thickness = 100;
  std::uint32_t seed = 0;
  float x = 0.5f, y = 0.95f, size = 0.8f;
  bool default_leaves = true, custom_branch_color = false, flat_shading = false;
};
std::vector<Prim> tree(const TreeParams& p, const geom::Rect& canvas);
// The 34 kinds' display names, kind 1 first.
const std::array<std::string_view, 34>& tree_type_names();

enum class FlameStyle : std::uint8_t { Normal, Violent, Flat };
enum class FlameShape : std::uint8_t { Parallel, ToCenter, Spread, Oval, Pointed };
enum class FlameType : std::uint8_t {
  OneFlameAlongPath, MultipleFlamesAlongPath, MultipleFlamesPathDirections, MultipleFlamesVariousLength, CandleLight,
  MultipleFlamesOneDirection
};
struct FlameParams {
  bool use_custom_color = false;
  Rgba color{1, 0.5f, 0.1f, 1};
  float length = 150, width = 40, angle = 0, interval = 60, turbulent = 25, jag = 25, opacity = 75, flame_lines = 20,
        flame_bottom_alignment = 20;
  std::uint32_t seed = 0, quality = 2;
  bool randomize_length = false, adjust_interval_for_loops = true, randomize_shapes = false;
  FlameStyle flame_style = FlameStyle::Normal;
  FlameShape flame_shape = FlameShape::Parallel;
  FlameType flame_type = FlameType::OneFlameAlongPath;
};
using Polyline = std::vector<std::array<float, 2>>;
std::vector<Prim> flame(const FlameParams& p, const std::vector<Polyline>& paths);

struct FrameParams {
  Rgba vine_color{0.25f, 0.4f, 0.15f, 1};
  Rgba flower_color{0.9f, 0.3f, 0.45f, 1};
  Rgba leaf_color{0.3f, 0.6f, 0.2f, 1};
  std::uint32_t frame = 1;
  float margin = 4, size = 50, arrangement = 50;
  std::uint32_t lines = 1;
  float thickness = 30, fade = 0;
  std::uint32_t seed = 0;
};
std::vector<Prim> picture_frame(const FrameParams& p, const geom::Rect& canvas);

}  // namespace ostrel::algo::render2
