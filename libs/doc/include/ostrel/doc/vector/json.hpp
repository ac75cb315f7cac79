/*
 * Describes paths, strokes, live shapes, vector masks and clipping paths as compile-time tables of
 * JSON keys and member pointers, which the shared codecs use for both reading and writing. A path
 * is handled by descending through nested tables, from Path to Subpath to Knot. LiveShape is a
 * variant: its tag selects one of four payload tables, and its codec replaces only the reading
 * half of the generic one. A field without Presence::Default must be present in the input, so
 * adding a plain field to a table makes older JSON unreadable.
 */
#pragma once
// JSON forms of paths and of the shape, stroke, live-shape, vector-mask and clipping-path records.
// PathOp, FillRule, StrokeAlign, LineCap and LineJoin take the generic enumeration form through
// their name tables.

#include "ostrel/base/json_codec.hpp"
#include "ostrel/doc/json.hpp"
#include "ostrel/base/json_tagged.hpp"
#include "ostrel/doc/vector/path.hpp"
#include "ostrel/doc/vector/shape.hpp"
#include "ostrel/geom/json.hpp"

namespace ostrel::base::json {

template <>
struct Record<doc::vector::Knot> {
  using K = doc::vector::Knot;
  static constexpr std::string_view name = "Knot";
  // Both control points are required, also for a knot whose handles lie on its anchor; only
  // "smooth" may be missing.
  static constexpr auto fields =
      field_list(field("anchor", &K::anchor), field("in_ctrl", &K::in_ctrl),
                      field("out_ctrl", &K::out_ctrl), field("smooth", &K::smooth, Presence::Default));
};

template <>
struct Record<doc::vector::Subpath> {
  using S = doc::vector::Subpath;
  static constexpr std::string_view name = "Subpath";
  // "closed" has to be stated for each subpath, while a missing "op" leaves the operation that a
  // default Subpath has.
  static constexpr auto fields = field_list(field("closed", &S::closed), field("knots", &S::knots),
                                                 field("op", &S::op, Presence::Default));
};

template <>
struct Record<doc::vector::Path> {
  using P = doc::vector::Path;
  static constexpr std::string_view name = "Path";
  // The shortest valid path is an object with "subpaths" alone; the fill rule and inversion then
  // come from a default Path.
  static constexpr auto fields =
      field_list(field("subpaths", &P::subpaths), field("fill_rule", &P::fill_rule, Presence::Default),
                      field("inverted", &P::inverted, Presence::Default));
};

// Every key may be left out: it takes the default stroke's value.
template <>
struct Record<doc::vector::ShapeStroke> {
  using S = doc::vector::ShapeStroke;
  static constexpr std::string_view name = "ShapeStroke";
  // {"width":3} therefore gives a default stroke with only its width changed, and {} gives the
  // default stroke itself. Changing an initialiser in ShapeStroke changes what such sparse input
  // means.
  static constexpr auto fields = field_list(
      field("width", &S::width, Presence::Default), field("paint", &S::paint, Presence::Default),
      field("opacity", &S::opacity, Presence::Default), field("align", &S::align, Presence::Default),
      field("cap", &S::cap, Presence::Default), field("join", &S::join, Presence::Default),
      field("miter_limit", &S::miter_limit, Presence::Default),
      field("dashes", &S::dashes, Presence::Default),
      field("dash_offset", &S::dash_offset, Presence::Default));
};

template <>
struct Record<doc::vector::LiveRect> {
  using L = doc::vector::LiveRect;
  static constexpr std::string_view name = "variant LiveShape::Rect";
  // The field "rect" does not clash with the tag of the same spelling, which is a value:
  // {"kind":"rect","rect":…,"radii":…}. The radii are required, also for square corners.
  static constexpr auto fields = field_list(field("rect", &L::rect), field("radii", &L::radii));
};

template <>
struct Record<doc::vector::LiveEllipse> {
  using L = doc::vector::LiveEllipse;
  static constexpr std::string_view name = "variant LiveShape::Ellipse";
  static constexpr auto fields = field_list(field("rect", &L::rect));
};

template <>
struct Record<doc::vector::LivePolygon> {
  using L = doc::vector::LivePolygon;
  static constexpr std::string_view name = "variant LiveShape::Polygon";
  static constexpr auto fields = field_list(field("rect", &L::rect), field("sides", &L::sides),
                                                 field("star_ratio", &L::star_ratio));
};

template <>
struct Record<doc::vector::LiveLine> {
  using L = doc::vector::LiveLine;
  static constexpr std::string_view name = "variant LiveShape::Line";
  // The one live shape without a "rect" key: its geometry is two end points and a weight, so code
  // handling this JSON can't expect a frame in every kind.
  static constexpr auto fields =
      field_list(field("from", &L::from), field("to", &L::to), field("weight", &L::weight));
};

template <>
struct TaggedEnum<doc::vector::LiveShape> {
  static constexpr std::string_view name = "LiveShape";
  // Matched by position with `kinds` and with the variant's alternatives, so "line" at index 3
  // takes the fourth entry of each. A new shape needs an entry in both arrays at the same place,
  // and the array sizes raised.
  static constexpr std::array<std::string_view, 4> names{"rect", "ellipse", "polygon", "line"};
  static constexpr std::array<VariantKind, 4> kinds{VariantKind::Struct, VariantKind::Struct,
                                                    VariantKind::Struct, VariantKind::Struct};
  // The payload's keys sit beside this one, so none of the four payload records may use "kind" as
  // a field.
  static constexpr std::string_view tag_key = "kind";
};

// The stored form counts the values of a one-field variant in the plural as well ("struct variant
// LiveShape::Ellipse with 1 elements").
template <>
struct Codec<doc::vector::LiveShape> : TaggedCodec<doc::vector::LiveShape> {
  // Hides the inherited read for callers that go through Codec<LiveShape>; the other members still
  // come from TaggedCodec. The functions are static, so a direct call to TaggedCodec's read
  // bypasses this one and gives its generic error text.
  static Result<doc::vector::LiveShape> read(const Value& v);
};

template <>
struct Record<doc::vector::VectorMask> {
  using M = doc::vector::VectorMask;
  static constexpr std::string_view name = "VectorMask";
  // Unlike the stroke, a mask has no optional keys: one without "density" or "feather" is refused
  // instead of being filled in.
  static constexpr auto fields =
      field_list(field("path", &M::path), field("enabled", &M::enabled), field("linked", &M::linked),
                      field("density", &M::density), field("feather", &M::feather));
};

template <>
struct Record<doc::vector::ClippingPath> {
  using C = doc::vector::ClippingPath;
  static constexpr std::string_view name = "ClippingPath";
  // Both keys are required, so a clipping path can't leave its flatness unstated.
  static constexpr auto fields = field_list(field("name", &C::name), field("flatness", &C::flatness));
};

// Compiled once, in json.cpp.
extern template struct RecordCodec<doc::vector::Knot>;
// These lines stop each including file from instantiating the codecs implicitly; a record added
// here needs its line and the matching instantiation in the source file.
extern template struct RecordCodec<doc::vector::Subpath>;
extern template struct RecordCodec<doc::vector::Path>;
extern template struct RecordCodec<doc::vector::ShapeStroke>;
extern template struct RecordCodec<doc::vector::LiveRect>;
extern template struct RecordCodec<doc::vector::LiveEllipse>;
extern template struct RecordCodec<doc::vector::LivePolygon>;
extern template struct RecordCodec<doc::vector::LiveLine>;
extern template struct RecordCodec<doc::vector::VectorMask>;
extern template struct RecordCodec<doc::vector::ClippingPath>;
// Covers the generic tagged codec only. The separate read of Codec<LiveShape> is an ordinary
// function and needs exactly one definition in a source file.
extern template struct TaggedCodec<doc::vector::LiveShape>;

}  // namespace ostrel::base::json
