#pragma once
// The pixel side of the SVG renderer: premultiplied float RGBA layers over a rectangle of target
// pixels, single-channel masks, and compositing with the SVG and CSS blend modes.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "render.hpp"
#include "render_tree.hpp"

namespace ostrel::io::svg::render::detail {

// v limited to lo..hi, with NaN taken as lo, so that no NaN from hostile numbers reaches a pixel or
// an index.
inline float limit(float v, float lo, float hi) noexcept {
  return v > lo ? (v < hi ? v : hi) : lo;
}
inline float unit(float v) noexcept {
  return limit(v, 0.0f, 1.0f);
}

// A half-open pixel rectangle [x0, x1) × [y0, y1) in target pixels; may lie outside the target.
struct IRect {
  std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;

  bool empty() const noexcept { return x1 <= x0 || y1 <= y0; }
  std::int64_t width() const noexcept { return empty() ? 0 : x1 - x0; }
  std::int64_t height() const noexcept { return empty() ? 0 : y1 - y0; }
  std::uint64_t area() const noexcept {
    return static_cast<std::uint64_t>(width()) * static_cast<std::uint64_t>(height());
  }
  IRect intersect(const IRect& o) const noexcept {
    IRect r{std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
    if (r.empty()) return {};
    return r;
  }
  bool contains(std::int64_t x, std::int64_t y) const noexcept {
    return x >= x0 && x < x1 && y >= y0 && y < y1;
  }
  bool operator==(const IRect&) const = default;
};

// The pixels a box of user space covers under `t`: the bounding box of its mapped corners, rounded
// outwards, grown by `margin` pixels. Non-finite results give an empty rectangle.
IRect pixel_bounds(const tree::Box& box, const tree::Affine& t, double margin = 0);

// The most pixels one intermediate layer may hold (16 bytes each), and all the layers and masks
// alive at once on one thread (a mask pixel counts as a quarter); a layer past either is not drawn.
inline constexpr std::uint64_t MAX_LAYER_PIXELS = std::uint64_t{1} << 26;
inline constexpr std::uint64_t MAX_LIVE_PIXELS = std::uint64_t{1} << 27;

// What one layer or mask holds of the live budget of its thread; copies hold as much again.
class Charge {
 public:
  Charge() = default;
  explicit Charge(std::uint64_t units) : units_(units) { live() += units_; }
  Charge(const Charge& o) : units_(o.units_) { live() += units_; }
  Charge(Charge&& o) noexcept : units_(std::exchange(o.units_, 0)) {}
  Charge& operator=(const Charge& o) {
    if (this != &o) {
      live() -= units_;
      units_ = o.units_;
      live() += units_;
    }
    return *this;
  }
  Charge& operator=(Charge&& o) noexcept {
    if (this != &o) {
      live() -= units_;
      units_ = std::exchange(o.units_, 0);
    }
    return *this;
  }
  ~Charge() { live() -= units_; }
  // Whether `units` more fit the budget of this thread.
  static bool fits(std::uint64_t units) noexcept {
    return units <= MAX_LIVE_PIXELS - std::min(live(), MAX_LIVE_PIXELS);
  }

 private:
  static std::uint64_t& live() noexcept;
  std::uint64_t units_ = 0;
};

// Premultiplied R, G, B, A floats in 0..1, row-major over `rect`.
struct Layer {
  IRect rect;
  std::vector<float> px;
  Charge charge;

  // A transparent layer over `rect`, or nothing when it is empty, too large or memory runs out.
  static std::optional<Layer> make(const IRect& rect);
  float* row(std::int64_t y) noexcept {
    return px.data() + static_cast<std::size_t>((y - rect.y0) * rect.width()) * 4;
  }
  const float* row(std::int64_t y) const noexcept {
    return px.data() + static_cast<std::size_t>((y - rect.y0) * rect.width()) * 4;
  }
  float* at(std::int64_t x, std::int64_t y) noexcept { return row(y) + (x - rect.x0) * 4; }
  const float* at(std::int64_t x, std::int64_t y) const noexcept { return row(y) + (x - rect.x0) * 4; }
};

// One value in 0..1 per pixel of `rect`; outside `rect` the value is 0.
struct Mask {
  IRect rect;
  std::vector<float> v;
  Charge charge;

  static std::optional<Mask> make(const IRect& rect, float value);
  float* row(std::int64_t y) noexcept {
    return v.data() + static_cast<std::size_t>((y - rect.y0) * rect.width());
  }
  const float* row(std::int64_t y) const noexcept {
    return v.data() + static_cast<std::size_t>((y - rect.y0) * rect.width());
  }
};

// Multiplies every pixel of `layer` by the mask (0 outside the mask's rectangle).
void apply_mask(Layer& layer, const Mask& mask);

// The blend function of a separable mode on straight colour values.
float blend_channel(tree::BlendMode mode, float cb, float cs) noexcept;
// A non-separable mode on straight colours: b is the backdrop, s the source; writes the result to out.
void blend_nonseparable(tree::BlendMode mode, const float* b, const float* s, float* out) noexcept;

// Composites one premultiplied source pixel over a premultiplied backdrop pixel in place.
void blend_pixel(tree::BlendMode mode, const float* s, float* d) noexcept;

// Composites `src` × `opacity` over `dst` with `mode` where they overlap.
void composite(const Layer& src, Layer& dst, float opacity, tree::BlendMode mode);
void composite(const Layer& src, const Target& dst, float opacity, tree::BlendMode mode);

// Straight sRGB to linear light and back, on values in 0..1.
float to_linear(float v) noexcept;
float to_srgb(float v) noexcept;
// Converts every pixel of a premultiplied layer between sRGB and linear light in place.
void convert_layer(Layer& layer, bool to_linear_light);

}  // namespace ostrel::io::svg::render::detail
