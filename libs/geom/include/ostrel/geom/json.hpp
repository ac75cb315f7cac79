#pragma once
// JSON forms of the geometry primitives and warps.
// WarpStyle takes the generic enumeration form through its name table (the ids).

#include "ostrel/base/json_codec.hpp"
#include "ostrel/geom/bezier_mesh.hpp"
#include "ostrel/geom/point.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/geom/warp.hpp"

namespace ostrel::base::json {

template <>
struct Record<geom::Rect> {
  static constexpr std::string_view name = "Rect";
  static constexpr auto fields = field_list(field("x0", &geom::Rect::x0), field("y0", &geom::Rect::y0),
                                                 field("x1", &geom::Rect::x1), field("y1", &geom::Rect::y1));
};

template <>
struct Record<geom::Point> {
  static constexpr std::string_view name = "Point";
  static constexpr auto fields = field_list(field("x", &geom::Point::x), field("y", &geom::Point::y));
};

template <>
struct Record<geom::Size> {
  static constexpr std::string_view name = "Size";
  static constexpr auto fields =
      field_list(field("width", &geom::Size::width), field("height", &geom::Size::height));
};

template <>
struct Record<geom::Affine> {
  static constexpr std::string_view name = "Affine";
  static constexpr auto fields = field_list(field("m", &geom::Affine::m));
};

// A mesh's control points: each an array of exactly two numbers [x, y], not a Point record.
struct MeshPointsCodec {
  using Pair = std::pair<double, double>;
  static Result<std::vector<geom::Point>> read(const Value& v);
  static void write(Writer& w, const std::vector<geom::Point>& ps);
  static void walk(FloatWalk& w, const std::vector<geom::Point>& ps);
};

// Read as it stands: a mesh from outside must pass BezierMesh::is_valid before any other use.
template <>
struct Record<geom::BezierMesh> {
  static constexpr std::string_view name = "BezierMesh";
  static constexpr auto fields =
      field_list(field("us", &geom::BezierMesh::us), field("vs", &geom::BezierMesh::vs),
                      field_as<MeshPointsCodec>("points", &geom::BezierMesh::points));
};

// An array form needs at least the six values style … bounds; a missing seventh means no mesh.
template <>
struct Record<geom::Warp> {
  static constexpr std::string_view name = "Warp";
  static constexpr auto fields = field_list(
      field("style", &geom::Warp::style), field("bend", &geom::Warp::bend, Presence::Default),
      field("hDistort", &geom::Warp::h_distort, Presence::Default),
      field("vDistort", &geom::Warp::v_distort, Presence::Default),
      field("vertical", &geom::Warp::vertical, Presence::Default), field("bounds", &geom::Warp::bounds),
      field("mesh", &geom::Warp::mesh, Presence::Default));
};

// Compiled once, in json.cpp.
extern template struct RecordCodec<geom::Rect>;
extern template struct RecordCodec<geom::Point>;
extern template struct RecordCodec<geom::Size>;
extern template struct RecordCodec<geom::Affine>;
extern template struct RecordCodec<geom::BezierMesh>;
extern template struct RecordCodec<geom::Warp>;

}  // namespace ostrel::base::json
