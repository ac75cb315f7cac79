#pragma once
// Deformations of a text layer: a named style warp over the text's box, or the text laid along a
// path. Both are derived from the layer each time it is drawn; nothing here is stored.

#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "ostrel/doc/text/text_shape.hpp"
#include "ostrel/doc/text/text_warp.hpp"
#include "ostrel/geom/style_warp.hpp"

namespace ostrel::text::warp {

// A path flattened into a polyline measured by arc length.
class PathFrame {
 public:
  struct Frame {
    double x, y, tx, ty;
  };
  // At least two points, no two consecutive ones within 1e-9 of each other in both coordinates.
  PathFrame(std::vector<std::array<double, 2>> points);

  // The point at arc length s and the unit tangent there; before the start and past the end the
  // first or last segment goes on as a straight line.
  Frame at(double s) const;
  double length() const { return lengths_.back(); }
  const std::vector<std::array<double, 2>>& points() const { return points_; }

 private:
  std::vector<std::array<double, 2>> points_;
  std::vector<double> lengths_;
};

class Warp {
 public:
  struct Path {
    PathFrame frame;
    double start;
  };

  // A style warp over the box (left, top, right, bottom); nothing unless the stored style is one of
  // the keywords exactly and the warp would move anything.
  static std::optional<Warp> make(const doc::text::TextWarp& warp, const std::array<float, 4>& box);
  // Text along the shape's path; nothing for other shapes or a path without length.
  static std::optional<Warp> on_path(const doc::text::TextShape& shape);

  // Layout space (x along the text, y across it, down) to deformed space.
  std::array<double, 2> apply(double x, double y) const;

  const geom::StyleWarp* style() const;
  const Path* path() const { return std::get_if<Path>(&v_); }
  // The largest length a warped line piece may have before it stops following the curvature.
  double step() const;

 private:
  struct Style {
    std::unique_ptr<geom::StyleWarp> warp;
  };
  explicit Warp(std::variant<Style, Path> v) : v_(std::move(v)) {}
  std::variant<Style, Path> v_;
};

// The stored keyword for a style name typed by a user ("arc", "WARPARC"), or nothing.
std::optional<std::string_view> psd_style(std::string_view name);

}  // namespace ostrel::text::warp
