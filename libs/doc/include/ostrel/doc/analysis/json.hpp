#pragma once
// JSON forms of the measurement record (the manifest's "measurement") and of notes (the
// manifest's "notes", a list). Heavy: include from .cpp files only. Every key may be left out
// except a ruler's two ends; points are arrays [x, y].

#include "ostrel/base/json.hpp"
#include "ostrel/color/json.hpp"
#include "ostrel/doc/analysis/measurement.hpp"
#include "ostrel/doc/analysis/note.hpp"

namespace ostrel::doc::analysis {

// A point as an array of exactly two numbers.
struct PointArrayCodec {
  using Pair = std::array<double, 2>;
  static base::json::Result<geom::Point> read(const base::json::Value& v) {
    auto r = base::json::Codec<Pair>::read(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return geom::Point{(*r)[0], (*r)[1]};
  }
  static base::json::Ordered write(const geom::Point& p, base::json::FloatStyle s) {
    return base::json::Codec<Pair>::write({p.x, p.y}, s);
  }
  static void walk(base::json::FloatWalk& w, const geom::Point& p) {
    base::json::Codec<Pair>::walk(w, {p.x, p.y});
  }
};

struct PointListCodec {
  static base::json::Result<std::vector<geom::Point>> read(const base::json::Value& v) {
    if (!v.is_array()) return std::unexpected(base::json::invalid_type(v, "a sequence"));
    std::vector<geom::Point> out;
    out.reserve(v.size());
    for (const auto& e : v) {
      auto r = PointArrayCodec::read(e);
      if (!r) return std::unexpected(std::move(r.error()));
      out.push_back(*r);
    }
    return out;
  }
  static base::json::Ordered write(const std::vector<geom::Point>& ps, base::json::FloatStyle s) {
    base::json::Ordered a = base::json::Ordered::array();
    for (const auto& p : ps) a.push_back(PointArrayCodec::write(p, s));
    return a;
  }
  static void walk(base::json::FloatWalk& w, const std::vector<geom::Point>& ps) {
    for (std::size_t i = 0; i < ps.size() && !w.failed(); ++i) {
      w.push_index(i);
      PointArrayCodec::walk(w, ps[i]);
      w.pop();
    }
  }
};

struct OptionalPointCodec {
  static base::json::Result<std::optional<geom::Point>> read(const base::json::Value& v) {
    if (v.is_null()) return std::optional<geom::Point>();
    auto r = PointArrayCodec::read(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<geom::Point>(*r);
  }
  static base::json::Ordered write(const std::optional<geom::Point>& p, base::json::FloatStyle s) {
    return p ? PointArrayCodec::write(*p, s) : base::json::Ordered();
  }
  static void walk(base::json::FloatWalk& w, const std::optional<geom::Point>& p) {
    if (p) PointArrayCodec::walk(w, *p);
  }
};

}  // namespace ostrel::doc::analysis

namespace ostrel::base::json {

template <>
struct Record<doc::analysis::MeasurementScale> {
  using S = doc::analysis::MeasurementScale;
  static constexpr std::string_view name = "MeasurementScale";
  static constexpr auto fields =
      std::make_tuple(field("pixel_length", &S::pixel_length, Presence::Default),
                      field("logical_length", &S::logical_length, Presence::Default),
                      field("units", &S::units, Presence::Default));
};

template <>
struct Record<doc::analysis::CountGroup> {
  using G = doc::analysis::CountGroup;
  static constexpr std::string_view name = "CountGroup";
  static constexpr auto fields = std::make_tuple(
      field("name", &G::name, Presence::Default), field("color", &G::color, Presence::Default),
      field("marker_size", &G::marker_size, Presence::Default),
      field("label_size", &G::label_size, Presence::Default),
      field("visible", &G::visible, Presence::Default),
      field_as<doc::analysis::PointListCodec>("points", &G::points, Presence::Default));
};

// An array form needs all three values, the protractor as null when there is none.
template <>
struct Record<doc::analysis::Ruler> {
  using R = doc::analysis::Ruler;
  static constexpr std::string_view name = "Ruler";
  static constexpr auto fields =
      std::make_tuple(field_as<doc::analysis::PointArrayCodec>("start", &R::start),
                      field_as<doc::analysis::PointArrayCodec>("end", &R::end),
                      field_as<doc::analysis::OptionalPointCodec>("protractor", &R::protractor));
};

template <>
struct Record<doc::analysis::Measurement> {
  using M = doc::analysis::Measurement;
  static constexpr std::string_view name = "Measurement";
  static constexpr auto fields =
      std::make_tuple(field("scale", &M::scale, Presence::Default),
                      field("count_groups", &M::count_groups, Presence::Default),
                      field("active_count_group", &M::active_count_group, Presence::Default),
                      field("ruler", &M::ruler, Presence::Default));
};

template <>
struct Record<doc::analysis::Note> {
  using N = doc::analysis::Note;
  static constexpr std::string_view name = "Note";
  static constexpr auto fields = std::make_tuple(
      field("author", &N::author, Presence::Default), field("color", &N::color, Presence::Default),
      field("text", &N::text, Presence::Default),
      field_as<doc::analysis::PointArrayCodec>("position", &N::position, Presence::Default),
      field("popup", &N::popup, Presence::Default), field("open", &N::open, Presence::Default),
      field("modified", &N::modified, Presence::Default));
};

}  // namespace ostrel::base::json
