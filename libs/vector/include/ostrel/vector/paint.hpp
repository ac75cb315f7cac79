#pragma once
// The colour source of a shape's fill and stroke: for any document point, the straight-alpha sRGB
// colour the shape paints there. Gradients are evaluated analytically per point, patterns sampled from
// their prepared tile; paints are sampled at pixel centres (x + 0.5, y + 0.5).

#include <array>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "ostrel/color/linear_light.hpp"
#include "ostrel/doc/fill.hpp"
#include "ostrel/doc/gradient_style.hpp"
#include "ostrel/vector/pattern.hpp"

namespace ostrel::vector {

// Straight sRGB red, green, blue and alpha.
using Rgba = std::array<float, 4>;
// (min x, min y, max x, max y).
using Box = std::array<double, 4>;

class Paint {
 public:
  struct Solid {
    Rgba rgba{};
    Rgba at(double, double) const noexcept { return rgba; }
    friend bool operator==(const Solid&, const Solid&) = default;
  };

  struct Gradient {
    std::vector<std::pair<float, Rgba>> stops;  // sorted by position
    std::vector<float> midpoints;               // of the interval after stop i; missing entries are 0.5
    std::vector<std::pair<float, float>> opacity_stops;  // (position, opacity), sorted by position
    float angle = 0;                                     // degrees; 0 along +x, 90 up the canvas
    float scale = 1;                                     // below 0.001 counts as 0.001
    std::pair<float, float> offset{0, 0};                // of the centre, in fractions of the box
    Box box{};                                           // the rectangle the gradient is laid out in
    bool reverse = false;
    bool dither = false;
    doc::GradientStyle style = doc::GradientStyle::Linear;
    // The stops are as given; each sample comes into the document through it, after the dither.
    color::light::ColorIntake colors;
    friend bool operator==(const Gradient&, const Gradient&) = default;
  };

  struct Transparent {
    Rgba at(double, double) const noexcept { return {0, 0, 0, 0}; }
    friend bool operator==(const Transparent&, const Transparent&) = default;
  };

  // A document pattern laid over the canvas as fill layers lay it: the tile's origin at the phase,
  // moved to the shape's top-left corner when linked, then rotated and scaled.
  struct Pattern {
    std::shared_ptr<const pattern::Tile> tile;  // never null
    pattern::Placement place;
    Rgba at(double x, double y) const noexcept {
      const double dx = x - place.origin_x, dy = y - place.origin_y;
      return tile->sample(place.inv_scale * (place.cos * dx - place.sin * dy),
                          place.inv_scale * (place.cos * dy + place.sin * dx));
    }
    // The same tile object: a tile is made once per render and never changed.
    friend bool operator==(const Pattern& a, const Pattern& b) noexcept {
      return a.tile == b.tile && a.place == b.place;
    }
  };

  using Variant = std::variant<Solid, Gradient, Transparent, Pattern>;

  // The layout of a gradient worked out once, so that evaluating a point needs no trigonometry of the
  // gradient's own angle.
  struct Frame {
    double cx = 0, cy = 0;  // centre
    double theta = 0, cos = 1, sin = 0;
    double length = 1;  // of linear and reflected gradients
    double extent = 1;  // of radial and diamond gradients
    double corner = 0;  // moves a pixel-centre sample to the pixel's corner along the direction
  };

  // Evaluates one gradient; cheap to copy, valid while the paint lives.
  class GradientSampler {
   public:
    GradientSampler(const Gradient& g, const Frame& f) noexcept : g_(&g), f_(&f) {}
    Rgba at(double x, double y) const;

   private:
    const Gradient* g_;
    const Frame* f_;
  };

  Paint() : Paint(Transparent{}) {}
  explicit Paint(Variant v);

  // `shape_box` is the control bounds of the shape's path, `canvas_box` the canvas; an aligned
  // gradient is laid out in the first, any other in the second. Linear and reflected gradients have
  // their end points moved onto whole pixels here. A pattern is looked up in `patterns` by id, else
  // by name; without the list, or when it holds no drawable pattern of that key, it paints nothing
  // (Transparent). A gradient ramps between its stops as a document of `colors` shows them, as the
  // Gradient tool ramps between the colours given to it, so that a depth change keeps its picture.
  static Paint from_fill(const doc::Fill& fill, const Box& shape_box, const Box& canvas_box,
                         const pattern::PreparedPatterns* patterns = nullptr,
                         const color::light::ColorIntake& colors = {});

  // The paint's colour at a document point.
  Rgba at(double x, double y) const;

  // Calls f once with the concrete evaluator of this paint (`const Solid&`, `GradientSampler`,
  // `const Pattern&` or `const Transparent&`, each with `Rgba at(double x, double y) const`), so that a pixel loop settles
  // the variant once instead of per pixel.
  template <class F>
  decltype(auto) visit(F&& f) const {
    if (const auto* g = std::get_if<Gradient>(&v_)) return f(GradientSampler(*g, frame_));
    if (const auto* s = std::get_if<Solid>(&v_)) return f(*s);
    if (const auto* p = std::get_if<Pattern>(&v_)) return f(*p);
    return f(std::get<Transparent>(v_));
  }

  const Variant& variant() const noexcept { return v_; }
  friend bool operator==(const Paint& a, const Paint& b) { return a.v_ == b.v_; }

 private:
  Variant v_;
  Frame frame_;
};

}  // namespace ostrel::vector
