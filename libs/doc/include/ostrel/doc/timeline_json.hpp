#pragma once
// JSON form of the timeline; `work_start` may be left out (0).

#include "ostrel/base/json_codec.hpp"
#include "ostrel/doc/timeline.hpp"

namespace ostrel::base::json {

template <>
struct Record<doc::Timeline> {
  using T = doc::Timeline;
  static constexpr std::string_view name = "Timeline";
  static constexpr auto fields = field_list(
      field("fps", &T::fps), field("duration", &T::duration), field("current", &T::current),
      field("work_start", &T::work_start, Presence::Default), field("work_end", &T::work_end));
};

// Compiled once, in timeline_json.cpp.
extern template struct RecordCodec<doc::Timeline>;

}  // namespace ostrel::base::json
