#pragma once
// Liquify: a regular grid of displacement vectors over a rectangle, with a freeze weight per node,
// edited by replaying brush strokes of fifteen tools, and the surface rendered through it. The
// displacement is a backward map: the pixel at a node shows the content at node + displacement.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/base/enum_names.hpp"
#include "ostrel/base/json_codec.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::algo::liquify {

enum class LiquifyTool : std::uint8_t {
  ForwardWarp,
  Reconstruct,
  Smooth,
  TwirlCw,
  TwirlCcw,
  Pucker,
  Bloat,
  PushLeft,
  Freeze,
  Thaw,
  LassoMask,
  ReconstructAll,
  FreezeAll,
  ThawAll,
  InvertFreeze,
};

struct LiquifyStroke {
  LiquifyTool tool = LiquifyTool::ForwardWarp;
  double size = 100;                        // brush diameter, px
  double density = 50;                      // 0..100, the shape of the edge falloff
  double pressure = 100;                    // 0..100
  double rate = 80;                         // 0..100, speed of the stationary tools
  std::vector<std::vector<double>> points;  // [x, y] or [x, y, pressure]
  std::optional<double> amount;

  // The first problem a command refuses the stroke for.
  std::optional<std::string> validate() const;
};

struct Vec {
  float dx = 0, dy = 0;
  friend bool operator==(const Vec&, const Vec&) = default;
};

class LiquifyField {
 public:
  // The spacing is clamped to 1..64 px per node; all zero and unfrozen.
  LiquifyField(const geom::Rect& area, double spacing);
  static LiquifyField from_strokes(const geom::Rect& area, const std::vector<LiquifyStroke>& strokes,
                                   double spacing);
  // The nodes a field over the area holds, for a budget checked before it is built.
  static std::uint64_t node_count(const geom::Rect& area, double spacing);

  // One stroke; the rectangle it damaged, or (0, 0, 0, 0).
  geom::Rect apply_stroke(const LiquifyStroke& stroke);
  // The dabs of one segment of a stroke between two (x, y, pressure) points.
  geom::Rect stroke_segment(const LiquifyStroke& stroke, double x0, double y0, double p0, double x1,
                            double y1, double p1);
  // One dab centred at (cx, cy) with the motion (mx, my) since the last dab.
  geom::Rect dab(const LiquifyStroke& stroke, double cx, double cy, double mx, double my, double pressure,
                 double factor);

  // The longest displacement, in 32-bit arithmetic; NaN lengths are ignored.
  float max_displacement() const;
  bool all_zero() const;

  const std::vector<Vec>& displacement() const noexcept { return displacement_; }
  const std::vector<float>& frozen() const noexcept { return frozen_; }
  const geom::Rect& area() const noexcept { return area_; }
  double spacing() const noexcept { return spacing_; }
  std::size_t cols() const noexcept { return cols_; }
  std::size_t rows() const noexcept { return rows_; }
  // The old field sampled at a document position (zero beyond the grid).
  Vec bilinear(double x, double y) const;

 private:
  geom::Rect lasso(const LiquifyStroke& stroke);

  bool has_last_ = false;
  double last_x_ = 0, last_y_ = 0;
  double last_dab_x_ = 0, last_dab_y_ = 0;
  double carry_ = 0;
  std::vector<Vec> displacement_;
  std::vector<float> frozen_;
  geom::Rect area_;
  double spacing_ = 1;
  std::size_t cols_ = 2, rows_ = 2;
};

// The surface resampled through the field over its area, bicubically; tiles the field leaves alone
// stay shared with the input.
raster::Surface apply_liquify(const raster::Surface& surface, const LiquifyField& field);

}  // namespace ostrel::algo::liquify

namespace ostrel::base {
template <>
struct EnumNames<algo::liquify::LiquifyTool> {
  static constexpr std::array<std::string_view, 15> names{
      "forwardWarp", "reconstruct",    "smooth",    "twirlCw", "twirlCcw",
      "pucker",      "bloat",          "pushLeft",  "freeze",  "thaw",
      "lassoMask",   "reconstructAll", "freezeAll", "thawAll", "invertFreeze"};
};
}  // namespace ostrel::base

namespace ostrel::base::json {
template <>
struct Record<algo::liquify::LiquifyStroke> {
  using S = algo::liquify::LiquifyStroke;
  static constexpr std::string_view name = "LiquifyStroke";
  static constexpr auto fields = field_list(
      field("tool", &S::tool, Presence::Default), field("size", &S::size, Presence::Default),
      field("density", &S::density, Presence::Default), field("pressure", &S::pressure, Presence::Default),
      field("rate", &S::rate, Presence::Default), field("points", &S::points, Presence::Default),
      field("amount", &S::amount, Presence::Default));
};
extern template struct RecordCodec<algo::liquify::LiquifyStroke>;
}  // namespace ostrel::base::json
