/*
 * Describes a fill to the JSON codec in two layers: a Record pairs each key of the gradient and
 * pattern structs with its member, and TaggedEnum describes the variant that holds them or a plain
 * colour.
 */
#pragma once
// JSON forms of the document library's paint records.
// GradientStyle takes the generic enumeration form through its name table.

#include "ostrel/base/json_codec.hpp"
#include "ostrel/color/json.hpp"
#include "ostrel/doc/fill.hpp"
#include "ostrel/doc/gradient_style.hpp"
#include "ostrel/base/json_tagged.hpp"

namespace ostrel::base::json {

template <>
struct Record<doc::GradientFill> {
  using G = doc::GradientFill;
  static constexpr std::string_view name = "variant Fill::Gradient";
  // Keys are separate strings, so renaming a member leaves the JSON unchanged, while editing a key
  // changes the format.
  static constexpr auto fields = field_list(
      field("stops", &G::stops), field("angle", &G::angle), field("scale", &G::scale),
      field("style", &G::style), field("reverse", &G::reverse),
      field("opacity_stops", &G::opacity_stops, Presence::Default),
      field("midpoints", &G::midpoints, Presence::Default), field("offset", &G::offset, Presence::Default),
      field("dither", &G::dither, Presence::Default), field("align", &G::align, Presence::Default));
};

template <>
struct Record<doc::PatternFill> {
  using P = doc::PatternFill;
  static constexpr std::string_view name = "variant Fill::Pattern";
  static constexpr auto fields = field_list(
      field("name", &P::name), field("scale", &P::scale), field("id", &P::id, Presence::Default),
      field("angle", &P::angle, Presence::Default), field("link", &P::link, Presence::Default),
      field("phase", &P::phase, Presence::Default));
};

template <>
struct TaggedEnum<doc::Fill> {
  static constexpr std::string_view name = "Fill";
  // Indexed like Fill::Variant: 0 is color::Color, 1 GradientFill, 2 PatternFill. A new
  // alternative needs an entry at its own index here and in `kinds`.
  static constexpr std::array<std::string_view, 3> names{"Solid", "Gradient", "Pattern"};
  // Solid wraps one bare colour, so it has no field list here.
  static constexpr std::array<VariantKind, 3> kinds{VariantKind::Newtype, VariantKind::Struct,
                                                    VariantKind::Struct};
  static constexpr std::string_view tag_key = "";
};

// Compiled once, in json.cpp.
extern template struct RecordCodec<doc::GradientFill>;
extern template struct RecordCodec<doc::PatternFill>;
// Must follow the specialisations above, which have to be declared before any use instantiates
// them.
extern template struct TaggedCodec<doc::Fill>;

}  // namespace ostrel::base::json
