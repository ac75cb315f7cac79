#pragma once
// JSON forms of the geometry primitives. Heavy: include from .cpp files only.

#include "ostrel/base/json.hpp"
#include "ostrel/geom/point.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::base::json {

template <>
struct Record<geom::Rect> {
  static constexpr std::string_view name = "Rect";
  static constexpr auto fields = std::make_tuple(field("x0", &geom::Rect::x0), field("y0", &geom::Rect::y0),
                                                 field("x1", &geom::Rect::x1), field("y1", &geom::Rect::y1));
};

template <>
struct Record<geom::Point> {
  static constexpr std::string_view name = "Point";
  static constexpr auto fields = std::make_tuple(field("x", &geom::Point::x), field("y", &geom::Point::y));
};

template <>
struct Record<geom::Size> {
  static constexpr std::string_view name = "Size";
  static constexpr auto fields =
      std::make_tuple(field("width", &geom::Size::width), field("height", &geom::Size::height));
};

template <>
struct Record<geom::Affine> {
  static constexpr std::string_view name = "Affine";
  static constexpr auto fields = std::make_tuple(field("m", &geom::Affine::m));
};

}  // namespace ostrel::base::json
