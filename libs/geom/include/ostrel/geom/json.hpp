#pragma once
// JSON forms of the geometry primitives and warps. Heavy: include from .cpp files only.
// WarpStyle takes the generic enumeration form through its name table (the ids).

#include "ostrel/base/json.hpp"
#include "ostrel/geom/bezier_mesh.hpp"
#include "ostrel/geom/point.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/geom/warp.hpp"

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

// A mesh's control points: each an array of exactly two numbers [x, y], not a Point record.
struct MeshPointsCodec {
  using Pair = std::pair<double, double>;
  static Result<std::vector<geom::Point>> read(const Value& v) {
    auto pairs = Codec<std::vector<Pair>>::read(v);
    if (!pairs) return std::unexpected(std::move(pairs.error()));
    std::vector<geom::Point> out;
    out.reserve(pairs->size());
    for (const auto& [x, y] : *pairs) out.push_back({x, y});
    return out;
  }
  static Ordered write(const std::vector<geom::Point>& ps, FloatStyle s) {
    Ordered a = Ordered::array();
    for (const auto& p : ps) a.push_back(Codec<Pair>::write({p.x, p.y}, s));
    return a;
  }
  static void walk(FloatWalk& w, const std::vector<geom::Point>& ps) {
    for (std::size_t i = 0; i < ps.size() && !w.failed(); ++i) {
      w.push_index(i);
      Codec<Pair>::walk(w, {ps[i].x, ps[i].y});
      w.pop();
    }
  }
};

// Read as it stands: a mesh from outside must pass BezierMesh::is_valid before any other use.
template <>
struct Record<geom::BezierMesh> {
  static constexpr std::string_view name = "BezierMesh";
  static constexpr auto fields =
      std::make_tuple(field("us", &geom::BezierMesh::us), field("vs", &geom::BezierMesh::vs),
                      field_as<MeshPointsCodec>("points", &geom::BezierMesh::points));
};

// An array form needs at least the six values style … bounds; a missing seventh means no mesh.
template <>
struct Record<geom::Warp> {
  static constexpr std::string_view name = "Warp";
  static constexpr auto fields = std::make_tuple(
      field("style", &geom::Warp::style), field("bend", &geom::Warp::bend, Presence::Default),
      field("hDistort", &geom::Warp::h_distort, Presence::Default),
      field("vDistort", &geom::Warp::v_distort, Presence::Default),
      field("vertical", &geom::Warp::vertical, Presence::Default), field("bounds", &geom::Warp::bounds),
      field("mesh", &geom::Warp::mesh, Presence::Default));
};

}  // namespace ostrel::base::json
