/*
 * Gives the measurement record, its parts and notes their JSON forms through tables that tie each
 * key to a struct member. RecordCodec takes a table and does the reading, writing and float
 * walking, so the tables hold no logic of their own. Points are the exception: PointArrayCodec
 * converts them to and from a pair of doubles, and the tables name it, or the list and optional
 * codecs built on it, wherever a member holds points.
 */
#pragma once
// JSON forms of the measurement record (the manifest's "measurement") and of notes (the
// manifest's "notes", a list). Every key may be left out except a ruler's two ends; points are
// arrays [x, y].

#include "ostrel/base/json_codec.hpp"
#include "ostrel/color/json.hpp"
#include "ostrel/doc/analysis/measurement.hpp"
#include "ostrel/doc/analysis/note.hpp"

namespace ostrel::doc::analysis {

// A point as an array of exactly two numbers.
struct PointArrayCodec {
  using Pair = std::array<double, 2>;
  // Borrows the pair codec, which settles the length and number checks: [3, 4.5] gives x = 3, y =
  // 4.5.
  static base::json::Result<geom::Point> read(const base::json::Value& v) {
    auto r = base::json::Codec<Pair>::read(v);
    // The pair codec's error passes on unchanged, so a bad point is reported in the wording for
    // arrays.
    if (!r) return std::unexpected(std::move(r.error()));
    return geom::Point{(*r)[0], (*r)[1]};
  }
  static void write(base::json::Writer& w, const geom::Point& p) { base::json::Codec<Pair>::write(w, {p.x, p.y}); }
  // Visits x and then y as the elements of a pair, matching the written form. The pair is a
  // temporary that lives only for this call.
  static void walk(base::json::FloatWalk& w, const geom::Point& p) {
    base::json::Codec<Pair>::walk(w, {p.x, p.y});
  }
};

using PointListCodec = base::json::ListCodec<geom::Point, PointArrayCodec>;
using OptionalPointCodec = base::json::OptionalCodec<geom::Point, PointArrayCodec>;

}  // namespace ostrel::doc::analysis

namespace ostrel::base::json {

template <>
struct Record<doc::analysis::MeasurementScale> {
  using S = doc::analysis::MeasurementScale;
  static constexpr std::string_view name = "MeasurementScale";
  static constexpr auto fields =
      field_list(field("pixel_length", &S::pixel_length, Presence::Default),
                      field("logical_length", &S::logical_length, Presence::Default),
                      field("units", &S::units, Presence::Default));
};

template <>
struct Record<doc::analysis::CountGroup> {
  using G = doc::analysis::CountGroup;
  static constexpr std::string_view name = "CountGroup";
  // Left-out keys keep the struct's initial values, so {} is a visible "Count Group 1" with marker
  // size 1, label size 8 and no points. The sizes' command ranges are not applied here.
  static constexpr auto fields = field_list(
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
  // The order of entries is also the order of values in the array form, so moving one changes what
  // stored arrays mean.
  static constexpr auto fields =
      field_list(field_as<doc::analysis::PointArrayCodec>("start", &R::start),
                      field_as<doc::analysis::PointArrayCodec>("end", &R::end),
                      field_as<doc::analysis::OptionalPointCodec>("protractor", &R::protractor));
};

template <>
struct Record<doc::analysis::Measurement> {
  using M = doc::analysis::Measurement;
  static constexpr std::string_view name = "Measurement";
  // Nothing here compares active_count_group with the list: an index of 5 beside two groups is
  // kept as 5.
  static constexpr auto fields =
      field_list(field("scale", &M::scale, Presence::Default),
                      field("count_groups", &M::count_groups, Presence::Default),
                      field("active_count_group", &M::active_count_group, Presence::Default),
                      field("ruler", &M::ruler, Presence::Default));
};

template <>
struct Record<doc::analysis::Note> {
  using N = doc::analysis::Note;
  static constexpr std::string_view name = "Note";
  // A note without "color" gets default_color(), the pale yellow, and one without "position" a
  // default-constructed point.
  static constexpr auto fields = field_list(
      field("author", &N::author, Presence::Default), field("color", &N::color, Presence::Default),
      field("text", &N::text, Presence::Default),
      field_as<doc::analysis::PointArrayCodec>("position", &N::position, Presence::Default),
      field("popup", &N::popup, Presence::Default), field("open", &N::open, Presence::Default),
      field("modified", &N::modified, Presence::Default));
};

// Compiled once, in json.cpp.
extern template struct RecordCodec<doc::analysis::MeasurementScale>;
extern template struct RecordCodec<doc::analysis::CountGroup>;
extern template struct RecordCodec<doc::analysis::Ruler>;
extern template struct RecordCodec<doc::analysis::Measurement>;
// Each declaration needs its instantiation in json.cpp, or code using the codec fails to link.
extern template struct RecordCodec<doc::analysis::Note>;

}  // namespace ostrel::base::json
