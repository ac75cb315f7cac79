#pragma once
// The records that attach vector outlines to a document: a shape layer's content with its fill,
// stroke and live-shape parameters, a layer's vector mask and the document's clipping path.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ostrel/base/enum_names.hpp"
#include "ostrel/doc/fill.hpp"
#include "ostrel/doc/vector/path.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::doc::vector {

enum class StrokeAlign : std::uint8_t { Inside, Center, Outside };
enum class LineCap : std::uint8_t { Butt, Round, Square };
enum class LineJoin : std::uint8_t { Miter, Round, Bevel };

struct ShapeStroke {
  float width = 3;
  Fill paint{color::Color{color::ColorMode::Rgb, {0, 0, 0, 0}, 1}};
  float opacity = 1;
  StrokeAlign align = StrokeAlign::Center;
  LineCap cap = LineCap::Butt;
  LineJoin join = LineJoin::Miter;
  float miter_limit = 100;
  std::vector<float> dashes;  // dash and gap lengths in stroke widths; empty: solid
  float dash_offset = 0;      // in stroke widths

  // The range checks a stroke built from command parameters must pass; the first failing check's
  // text, or nothing.
  std::optional<std::string> validate() const;
  std::string debug_string() const;
  friend bool operator==(const ShapeStroke&, const ShapeStroke&) = default;
};

// Live (parametric) shapes; lengths in document pixels. [x, y, width, height] rectangles.
struct LiveRect {
  std::array<double, 4> rect{};
  std::array<double, 4> radii{};  // top-left, top-right, bottom-right, bottom-left
  friend bool operator==(const LiveRect&, const LiveRect&) = default;
};
struct LiveEllipse {
  std::array<double, 4> rect{};
  friend bool operator==(const LiveEllipse&, const LiveEllipse&) = default;
};
struct LivePolygon {
  std::array<double, 4> rect{};
  std::uint32_t sides = 0;
  double star_ratio = 1;  // strictly between 0 and 1: a star
  friend bool operator==(const LivePolygon&, const LivePolygon&) = default;
};
struct LiveLine {
  std::array<double, 2> from{};
  std::array<double, 2> to{};
  double weight = 0;
  friend bool operator==(const LiveLine&, const LiveLine&) = default;
};
// Variants in this order: Rect, Ellipse, Polygon, Line.
using LiveShape = std::variant<LiveRect, LiveEllipse, LivePolygon, LiveLine>;

std::string debug_string(const LiveShape& s);

// Shared immutable bytes (a preserved Photoshop block).
using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

struct ShapeLayer {
  Path path;
  std::optional<Fill> fill;
  std::optional<ShapeStroke> stroke;
  std::optional<LiveShape> live;
  std::optional<raster::Surface> cache;  // rendered over the canvas in the document's format
  SharedBytes psd_raw;                   // the 'vsms'/'vmsk' block the shape was read from

  std::string debug_string() const;
  // Field by field; psd_raw equal when both absent, shared, or byte-equal.
  friend bool operator==(const ShapeLayer& a, const ShapeLayer& b);
};

struct VectorMask {
  Path path;
  bool enabled = true;
  bool linked = true;
  float density = 1;
  float feather = 0;
  std::string debug_string() const;
  friend bool operator==(const VectorMask&, const VectorMask&) = default;
};

struct ClippingPath {
  std::string name;
  float flatness = 0;
  std::string debug_string() const;
  friend bool operator==(const ClippingPath&, const ClippingPath&) = default;
};

}  // namespace ostrel::doc::vector

template <>
struct ostrel::base::EnumNames<ostrel::doc::vector::StrokeAlign> {
  static constexpr std::array<std::string_view, 3> names{"Inside", "Center", "Outside"};
};
template <>
struct ostrel::base::EnumNames<ostrel::doc::vector::LineCap> {
  static constexpr std::array<std::string_view, 3> names{"Butt", "Round", "Square"};
};
template <>
struct ostrel::base::EnumNames<ostrel::doc::vector::LineJoin> {
  static constexpr std::array<std::string_view, 3> names{"Miter", "Round", "Bevel"};
};
