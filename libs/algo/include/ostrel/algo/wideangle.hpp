#pragma once
// Adaptive Wide Angle: lines that a wide-angle, fisheye or panoramic lens has bent, marked by their
// end points, are straightened by a smooth mesh deformation. A lens model traces the curve a straight
// line between two points makes in the photo; a sparse least-squares fit moves a regular grid so
// every curve comes out straight in its wanted direction while the rest keeps its local shape.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "ostrel/algo/transform.hpp"
#include "ostrel/algo/warp_mesh.hpp"
#include "ostrel/base/enum_names.hpp"
#include "ostrel/base/json_codec.hpp"
#include "ostrel/geom/point.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::algo::wideangle {

enum class Orientation : std::uint8_t { Free, Horizontal, Vertical };
enum class WideModel : std::uint8_t { Auto, Fisheye, Perspective, FullSpherical };

struct Constraint {
  std::array<double, 2> a{};
  std::array<double, 2> b{};
  Orientation orientation = Orientation::Free;
};

struct WideAngle {
  WideModel model = WideModel::Auto;
  double focal_length = 0;  // mm; 0 or less means unknown
  double crop_factor = 1;
  double scale = 100;  // percent
  std::vector<Constraint> constraints;
};

struct Camera {
  double focal = 1;  // px
  geom::Point center;
  double width = 1, height = 1;
  WideModel model = WideModel::Perspective;  // never Auto

  using Dir = std::array<double, 3>;
  Dir direction(geom::Point p) const;
  std::optional<geom::Point> pixel(const Dir& d) const;
  // The image of the straight line between the viewing directions of a and b, at n + 1 samples.
  std::vector<geom::Point> arc(geom::Point a, geom::Point b, std::size_t n) const;
};

struct WideMesh {
  std::vector<warp::MeshVertex> vertices;  // (cell_cols + 1) × (cell_rows + 1), row by row
  std::vector<std::vector<geom::Point>> curves;
  std::size_t cell_cols = 2, cell_rows = 2;
  double residual = 0;
  Camera camera;

  std::vector<warp::Triangle> triangles() const;
  // Bilinear inside the cell holding the point, clamped onto the rectangle.
  geom::Point map(const geom::Rect& rect, geom::Point p) const;
};

// The lens the settings resolve to over the working rectangle.
Camera camera_for(const WideAngle& settings, const geom::Rect& rect);
WideMesh solve(const WideAngle& settings, const geom::Rect& rect);
raster::Surface apply(const raster::Surface& source, const geom::Rect& rect, const WideAngle& settings,
                      transform::Interp interp);

}  // namespace ostrel::algo::wideangle

namespace ostrel::base {
template <>
struct EnumNames<algo::wideangle::Orientation> {
  static constexpr std::array<std::string_view, 3> names{"free", "horizontal", "vertical"};
};
template <>
struct EnumNames<algo::wideangle::WideModel> {
  static constexpr std::array<std::string_view, 4> names{"auto", "fisheye", "perspective", "fullSpherical"};
};
}  // namespace ostrel::base

namespace ostrel::base::json {
template <>
struct Record<algo::wideangle::Constraint> {
  using C = algo::wideangle::Constraint;
  static constexpr std::string_view name = "Constraint";
  static constexpr auto fields = field_list(field("a", &C::a), field("b", &C::b),
                                            field("orientation", &C::orientation, Presence::Default));
};
template <>
struct Record<algo::wideangle::WideAngle> {
  using W = algo::wideangle::WideAngle;
  static constexpr std::string_view name = "WideAngle";
  static constexpr auto fields = field_list(
      field("model", &W::model, Presence::Default), field("focalLength", &W::focal_length, Presence::Default),
      field("cropFactor", &W::crop_factor, Presence::Default), field("scale", &W::scale, Presence::Default),
      field("constraints", &W::constraints, Presence::Default));
};
extern template struct RecordCodec<algo::wideangle::Constraint>;
extern template struct RecordCodec<algo::wideangle::WideAngle>;
}  // namespace ostrel::base::json
