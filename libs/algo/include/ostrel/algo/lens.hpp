#pragma once
// Lens Correction: the removal of a lens's barrel or pincushion distortion, colour fringing and
// vignetting, with manual perspective, rotation and scale. LensMap tells, for each output position,
// where the red, green and blue channels are fetched in the source and by which brightness gain the
// result is scaled; remap renders a surface through such a map in 128 × 128 blocks on the pool.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/geom/point.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::algo::lens {

struct LensProfile {
  std::string name;
  double k1 = 0, k2 = 0;           // radial distortion
  double p1 = 0, p2 = 0;           // tangential distortion
  double a1 = 0, a2 = 0, a3 = 0;   // brightness at r² is 1 + a1·r² + a2·r⁴ + a3·r⁶
  double ca_red = 0, ca_blue = 0;  // radial scale of red and blue against green
};

// What the corrected image shows where it has no source pixels.
struct Edge {
  enum class Kind : std::uint8_t { Extension, Transparency, Fill };
  Kind kind = Kind::Transparency;
  std::array<float, 4> color{0, 0, 0, 1};  // straight sRGB RGBA, for Fill

  static Edge extension() { return {Kind::Extension, {0, 0, 0, 1}}; }
  static Edge transparency() { return {Kind::Transparency, {0, 0, 0, 1}}; }
  static Edge fill(const std::array<float, 4>& rgba) { return {Kind::Fill, rgba}; }
};

struct LensParams {
  std::optional<LensProfile> profile;
  // The sliders, in the units of the command: −100..100, the midpoint 0..100.
  double distortion = 0, red_cyan = 0, blue_yellow = 0;
  double vignette_amount = 0, vignette_midpoint = 50;
  double vertical = 0, horizontal = 0;
  double angle = 0;    // degrees
  double scale = 100;  // percent
  Edge edge;
  bool correct_distortion = true, correct_vignette = true, correct_ca = true;
};

// Where one output point is fetched from; none beyond the perspective horizon. Channels other than
// red and blue use the green position.
struct LensSample {
  bool valid = false;
  geom::Point red, green, blue;
  double gain = 1;
};

class LensMap {
 public:
  LensMap(const LensParams& params, const geom::Rect& image);
  LensSample sample(double x, double y) const noexcept;
  // The samples of every pixel centre of a block, row by row.
  void sample_block(const geom::Rect& block, std::span<LensSample> out) const noexcept;

 private:
  double cx_, cy_, sin_, cos_, radius_;
  double k1_, k2_, p1_, p2_, ca_red_, ca_blue_, a1_, a2_, a3_;
  double vignette_amount_, vignette_midpoint_, h_, v_, s_;
};

// The built-in "generic" lens of a 35 mm-equivalent focal length (clamped to 12..200 mm for the
// coefficients; the name keeps the length given).
LensProfile generic_profile(double focal_length);
// The smallest zoom, in percent, at or above the params' own, that leaves no empty border.
double auto_scale(const LensParams& params, const geom::Rect& image);

// Fills `out` with the samples of every pixel centre of `block`, row by row.
using BlockSampler = base::FunctionRef<void(const geom::Rect& block, std::span<LensSample> out)>;

// The output rectangle rendered from the source through the sampler, in the source's mode and sample
// type, with alpha when the source has it or the edge is transparency, and a zero default.
raster::Surface remap(const raster::Surface& source, const geom::Rect& source_rect,
                      const geom::Rect& output_rect, const Edge& edge, BlockSampler sampler);
// One image corrected over its own rectangle.
raster::Surface correct(const raster::Surface& source, const geom::Rect& image, const LensParams& params);

}  // namespace ostrel::algo::lens
