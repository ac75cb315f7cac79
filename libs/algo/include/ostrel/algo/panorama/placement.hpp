#pragma once
// The pose of one source image in a panorama and the projection families a panorama is built in. A
// source pixel (x, y) is centred, bent by the radial factor, projected, and carried by `h` into
// panorama coordinates (pixels).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "ostrel/algo/transform.hpp"
#include "ostrel/geom/point.hpp"

namespace ostrel::algo::panorama {

enum class Projection : std::uint8_t { Planar = 0, Cylindrical = 1, Spherical = 2 };

enum class Layout : std::uint8_t { Auto = 0, Perspective = 1, Cylindrical = 2, Spherical = 3, Collage = 4, Reposition = 5 };
// The exact keyword ("auto", "perspective", …, lower case, untrimmed); none for any other word.
std::optional<Layout> parse_layout(std::string_view word) noexcept;
std::string_view layout_name(Layout layout) noexcept;

struct Placement {
  double focal = 1;
  double cx = 0;
  double cy = 0;
  double k = 0;  // radial factor 1 + k·r²/focal²
  transform::Homography h;
  Projection projection = Projection::Planar;

  geom::Point forward(geom::Point source) const noexcept;
  // None behind the image plane, at infinity, or outside the projection's domain.
  std::optional<geom::Point> inverse(geom::Point panorama) const noexcept;
  // `inverse` with the adjugate of `h` and its determinant worked out once, for many points.
  struct Inverse {
    const Placement* placement;
    std::array<double, 9> adjugate;
    double det;
    std::optional<geom::Point> operator()(geom::Point panorama) const noexcept;
  };
  Inverse inverse_map() const noexcept;
  // From the projected frame (what `h` receives) back to the source.
  std::optional<geom::Point> unproject(geom::Point projected) const noexcept;
  // (min u, min v, max u, max v) of the outline of a w × h image, sampled 33 times per edge; left
  // inverted (min above max) when no sample maps to a finite point.
  std::array<double, 4> bounds(double width, double height) const noexcept;
  // The same pose for the image resized by s.
  Placement scaled(double s) const noexcept;
  // The centred, bent and projected point: what `h` receives.
  geom::Point project(geom::Point source) const noexcept;

  friend bool operator==(const Placement&, const Placement&) = default;
};

// The canvas a panorama is drawn on: whole pixels, and the move (dx, dy) that brings its top-left
// corner to the origin. The sides stay doubles so that a runaway layout can be named in full.
struct PanoramaCanvas {
  double width = 0;
  double height = 0;
  double dx = 0;
  double dy = 0;
};

// The canvas of the union of outline boxes (inverted boxes add nothing). It holds every pixel whose
// centre lies inside the union: an edge that a fit leaves a hair outside a pixel line keeps the
// line, so exact crops of one photograph give back its size and place instead of a transparent
// extra row and column. Non-finite sides when no box is usable.
PanoramaCanvas canvas_of(std::span<const std::array<double, 4>> boxes) noexcept;

}  // namespace ostrel::algo::panorama
