#pragma once
// Where a text layer's text is set: from a point, inside a box, or along a subpath. Coordinates are
// pixels of text space, which the layer's transform places in the document.

#include <utility>
#include <variant>

#include "ostrel/doc/vector/path.hpp"

namespace ostrel::doc::text {

// Variants in this order: Point, Box, Path.
class TextShape {
 public:
  // Point text: its origin is the origin of text space.
  struct Point {
    friend bool operator==(const Point&, const Point&) = default;
  };
  // Box text, set in the frame whose top-left corner is (x, y).
  struct Box {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    friend bool operator==(const Box&, const Box&) = default;
  };
  // Text along a subpath, beginning `start` pixels along it; `flip` runs it the other way, on the
  // other side of the path.
  struct Path {
    vector::Subpath path;
    float start = 0;
    bool flip = false;
    friend bool operator==(const Path&, const Path&) = default;
  };
  using Variant = std::variant<Point, Box, Path>;

  TextShape() = default;
  TextShape(Point p) : v_(p) {}            // NOLINT: each variant is a shape
  TextShape(Box b) : v_(b) {}              // NOLINT
  TextShape(Path p) : v_(std::move(p)) {}  // NOLINT

  const Variant& variant() const noexcept { return v_; }
  Variant& variant() noexcept { return v_; }
  bool is_point() const noexcept { return std::holds_alternative<Point>(v_); }
  const Box* as_box() const noexcept { return std::get_if<Box>(&v_); }
  const Path* as_path() const noexcept { return std::get_if<Path>(&v_); }

  friend bool operator==(const TextShape&, const TextShape&) = default;

 private:
  Variant v_{Point{}};
};

}  // namespace ostrel::doc::text
