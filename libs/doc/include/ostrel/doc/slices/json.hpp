#pragma once
// JSON form of the stored slices (the manifest's "slices"). Every key may be left out and takes
// the default slice's value; SliceOrigin and SliceKind take the generic enumeration form through
// their name tables.

#include "ostrel/base/json_codec.hpp"
#include "ostrel/doc/ids_json.hpp"
#include "ostrel/doc/slices/slice.hpp"
#include "ostrel/geom/json.hpp"

namespace ostrel::base::json {

template <>
struct Record<doc::slices::Slice> {
  using S = doc::slices::Slice;
  static constexpr std::string_view name = "Slice";
  static constexpr auto fields = field_list(
      field("id", &S::id, Presence::Default), field("groupId", &S::groupId, Presence::Default),
      field("origin", &S::origin, Presence::Default), field("layer", &S::layer, Presence::Default),
      field("name", &S::name, Presence::Default), field("rect", &S::rect, Presence::Default),
      field("kind", &S::kind, Presence::Default), field("url", &S::url, Presence::Default),
      field("target", &S::target, Presence::Default), field("message", &S::message, Presence::Default),
      field("alt", &S::alt, Presence::Default),
      field("cellTextIsHtml", &S::cellTextIsHtml, Presence::Default),
      field("cellText", &S::cellText, Presence::Default),
      field("horizontalAlign", &S::horizontalAlign, Presence::Default),
      field("verticalAlign", &S::verticalAlign, Presence::Default),
      field("background", &S::background, Presence::Default),
      field("outsets", &S::outsets, Presence::Default));
};

template <>
struct Record<doc::slices::Slices> {
  using S = doc::slices::Slices;
  static constexpr std::string_view name = "Slices";
  static constexpr auto fields = field_list(field("groupName", &S::groupName, Presence::Default),
                                                 field("list", &S::list, Presence::Default));
};

// Compiled once, in json.cpp.
extern template struct RecordCodec<doc::slices::Slice>;
extern template struct RecordCodec<doc::slices::Slices>;

}  // namespace ostrel::base::json
