#pragma once
// Bevel and emboss: the coverage raised into a relief (blurred for Smooth, from exact distances to a
// sub-pixel outline for the chisel techniques), shaped by the contour, roughened by the texture,
// softened and lit from the effect's light, giving a highlight map and a shadow map.

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "effects/distance.hpp"
#include "effects/map.hpp"
#include "effects/paint.hpp"
#include "ostrel/doc/effects/bevel.hpp"

namespace ostrel::vector::pattern {
class PreparedPatterns;
}
namespace ostrel::compose {
namespace pattern = ::ostrel::vector::pattern;
}

namespace ostrel::compose::effects {

// Where a bevel is painted: inside the layer's colour, under it, or over it.
enum BevelSide : std::uint8_t { kBevelInside = 0, kBevelOuter = 1, kBevelEmboss = 2 };

BevelSide bevel_side(doc::effects::BevelStyle style) noexcept;

struct BevelResult {
  Map highlight;
  Map shadow;
  BevelSide side = kBevelInside;
};

// The two maps of one bevel over the coverage `alpha`, whose corner is (x0, y0) in document pixels.
BevelResult bevel_branch(const Map& alpha, const doc::effects::Bevel& bevel, std::int32_t x0, std::int32_t y0,
                         const Origin& texture_origin, const pattern::PreparedPatterns& patterns, float global_angle,
                         float global_altitude);

// Shades the height map H lit from L, less the flat level f; G scales the heights.
std::pair<Map, Map> bevel_maps(const Map& alpha, const Map& H, const std::array<float, 3>& L, float f, bool spill,
                               const doc::effects::Bevel& bevel, bool outer, float G);

// The anti-aliased outline's pixels with their normals and sub-pixel offsets.
EdgeIndex sharp_edges(const Map& alpha);
// Normals of straight stretches of the outline replaced by the direction of a line through them.
void refine_edge_normals(EdgeIndex& index);
// Where the edge line crosses a pixel of local coverage c with unit normal (nx, ny).
float edge_offset(float c, float nx, float ny) noexcept;

std::vector<float> bevel_dist_inside(const Map& alpha, const EdgeIndex& index, float R);
std::vector<float> bevel_dist_outside(const Map& alpha, const EdgeIndex& index, float R);
// The chiselled height of one pixel from its inside and outside distances.
float bevel_chisel_h(BevelSide side, bool soft, float R, float din, float dout) noexcept;

}  // namespace ostrel::compose::effects
