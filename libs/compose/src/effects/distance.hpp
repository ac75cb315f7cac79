#pragma once
// Distance fields of a layer's coverage for strokes, glows, shadows and bevels: how far each pixel
// lies inside or outside the shape, in pixels from its centre, with the anti-aliased edge placed to a
// fraction of a pixel. A pixel on the side not measured holds −0.5.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "effects/map.hpp"

namespace ostrel::compose::effects {

// Coverage at or below this is empty.
inline constexpr float kEmpty = 0.5f / 255.0f;
// Local coverage at or above this is full.
inline constexpr float kFull = 254.5f / 255.0f;
// A distance still to be found.
inline constexpr float kFarSeed = 1e20f;
// Tangential distance along an edge that costs nothing in edge_distance.
inline constexpr float kEdgeSlack = 0.75f;

// The working lines of one worker of the exact transform, kept for every line it processes.
struct Dt1Scratch {
  std::vector<float> func;
  std::vector<float> dist;
  std::vector<std::uint32_t> vertex;
  std::vector<float> boundary;  // n + 1
  std::vector<std::uint32_t> nearest;

  Dt1Scratch() = default;
  explicit Dt1Scratch(std::size_t n) { ensure(n); }
  void ensure(std::size_t n);
};

// The squared distance transform of n samples of f(q) + (p − q)², by the lower envelope of
// parabolas; nearest[p] is the q whose parabola is lowest at p.
void dt1(float* func, float* dist, std::uint32_t* vertex, float* boundary, std::uint32_t* nearest, std::size_t n);

struct Edt {
  std::vector<float> dist;            // Euclidean distance to the nearest feature pixel
  std::vector<std::uint32_t> nearest;  // that pixel's index y·w + x
};

// The exact Euclidean transform of a w × h mask (1 marks a feature pixel). A size that overflows,
// exceeds 2^32 − 1 pixels or differs from the mask's gives every distance 1e20 and index 0.
Edt edt_nearest(std::span<const std::uint8_t> mask, std::size_t w, std::size_t h);
// The same into the caller's arrays (resized to w·h), whose memory serves again.
void edt_nearest_into(std::span<const std::uint8_t> mask, std::size_t w, std::size_t h, std::vector<float>& dist,
                      std::vector<std::uint32_t>& nearest);

// Lowers every seed to the cheapest 5 × 5 chamfer path from any other seed, in place.
void chamfer_from(std::vector<float>& seed, std::size_t w, std::size_t h);

// Coverage divided by the largest coverage of its 3 × 3 block (at most 1); empty pixels unchanged.
Map local_coverage(const Map& map);

// From covered pixels to the nearest empty one; `chamfer` seeds from fractional coverage, otherwise
// the exact transform counts every covered pixel as full.
std::vector<float> dist_inside_by(const Map& map, bool chamfer);
// From empty pixels to the shape, the edge placed 1 − a beyond a covered pixel of coverage a.
std::vector<float> dist_outside_by(const Map& map, bool chamfer);

// The coverage grown by `radius` with a one-pixel anti-aliased ramp.
Map dilate(const Map& map, float radius);

// One pixel of the outline found by the chiselled bevel.
struct EdgePixel {
  std::uint32_t index = 0;  // y·w + x
  float coverage = 0;       // local coverage
  float nx = 0, ny = 0;     // unit normal towards higher coverage; (0, 0) when undefined
  float offset = 0;         // the edge line passes through the centre minus offset × normal
};

struct EdgeIndex {
  std::vector<std::uint32_t> labels;  // per pixel: 0 none, k names edges[k − 1]
  std::vector<EdgePixel> edges;       // row-major pixel order
  std::size_t w = 0;
  std::size_t h = 0;
};

// The distance from pixel (px, py) to the edge line of the edge pixel (ex, ey) or of one of the edge
// pixels near the foot of that line, on the side `inside` names; none when (ex, ey) holds no usable
// edge or the pixel lies on the other side of its line.
std::optional<float> edge_distance(const EdgeIndex& index, std::uint32_t px, std::uint32_t py, std::uint32_t ex,
                                   std::uint32_t ey, bool inside);

}  // namespace ostrel::compose::effects
