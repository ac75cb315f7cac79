#pragma once
// JSON form of the timeline; `work_start` may be left out (0). Heavy: include from .cpp files only.

#include "ostrel/base/json.hpp"
#include "ostrel/doc/timeline.hpp"

namespace ostrel::base::json {

template <>
struct Record<doc::Timeline> {
  using T = doc::Timeline;
  static constexpr std::string_view name = "Timeline";
  static constexpr auto fields = std::make_tuple(
      field("fps", &T::fps), field("duration", &T::duration), field("current", &T::current),
      field("work_start", &T::work_start, Presence::Default), field("work_end", &T::work_end));
};

}  // namespace ostrel::base::json
