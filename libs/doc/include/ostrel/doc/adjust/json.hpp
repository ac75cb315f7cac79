#pragma once
// JSON forms of adjustments, as the native manifest stores them.
//
// An adjustment is {"Kind": {keys...}} with keys in declaration order, or the bare string "Invert".
// Reading also takes a kind's body as an array of its values in key order, null or {} for Invert,
// and leaves the trailing keys that have defaults optional. The manifest reads from its own copy of
// the parsed value, whose wording for an array with surplus values is "invalid length 4, expected
// 3 elements in sequence"; records read straight from parsed JSON say "expected fewer elements in
// array" there instead. The float walk steps through the kind name ("Levels.per_channel[2].gamma").

#include <vector>

#include "ostrel/base/json_codec.hpp"
#include "ostrel/doc/adjust/adjustment.hpp"

namespace ostrel::doc::adjust {

// A curve in the manifest's wording: every curve of an adjustment, and point lists that the
// manifest reads for other records. Codec<std::vector<CurvePoint>> is the same reader for records
// read straight from parsed JSON (duotone inks, layer-effect contours).
struct StoredCurveCodec {
  static base::json::Result<std::vector<CurvePoint>> read(const base::json::Value& v);
  static void write(base::json::Writer& w, const std::vector<CurvePoint>& curve);
  static void walk(base::json::FloatWalk& w, const std::vector<CurvePoint>& curve);
};

}  // namespace ostrel::doc::adjust

namespace ostrel::base::json {

template <>
struct Record<doc::adjust::CurvePoint> {
  using P = doc::adjust::CurvePoint;
  static constexpr std::string_view name = "CurvePoint";
  static constexpr auto fields = field_list(field("input", &P::input), field("output", &P::output));
};

template <>
struct Record<doc::adjust::LevelsChannel> {
  using L = doc::adjust::LevelsChannel;
  static constexpr std::string_view name = "LevelsChannel";
  static constexpr auto fields = field_list(
      field("in_black", &L::in_black), field("in_white", &L::in_white), field("gamma", &L::gamma),
      field("out_black", &L::out_black), field("out_white", &L::out_white));
};

// The name alone, or a one-key object whose value is null or {}.
template <>
struct Codec<doc::adjust::ToneSpace> {
  static Result<doc::adjust::ToneSpace> read(const Value& v);
  static void write(Writer& w, doc::adjust::ToneSpace s) { w.string(enum_name(s)); }
  static void walk(FloatWalk&, doc::adjust::ToneSpace) {}
};

template <>
struct Codec<doc::adjust::Adjustment> {
  static Result<doc::adjust::Adjustment> read(const Value& v);
  static void write(Writer& w, const doc::adjust::Adjustment& a);
  static void walk(FloatWalk& w, const doc::adjust::Adjustment& a);
};

// Compiled once, in json.cpp.
extern template struct RecordCodec<doc::adjust::CurvePoint>;
extern template struct RecordCodec<doc::adjust::LevelsChannel>;

}  // namespace ostrel::base::json
