#pragma once
// JSON form of the duotone inks: {"inks": [{"name", "color": [r, g, b], "curve": [{"input",
// "output"}, …]}, …], "psd_raw": null or [bytes]}; `psd_raw` may be left out.

#include "ostrel/base/json_codec.hpp"
#include "ostrel/doc/adjust/json.hpp"
#include "ostrel/doc/duotone.hpp"

namespace ostrel::base::json {

// Shared bytes as null or an array of integers 0..255.
struct DuotoneRawCodec {
  using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;
  static Result<Bytes> read(const Value& v);
  static void write(Writer& w, const Bytes& b);
  static void walk(FloatWalk&, const Bytes&) {}
};

template <>
struct Record<doc::DuotoneInk> {
  using I = doc::DuotoneInk;
  static constexpr std::string_view name = "DuotoneInk";
  static constexpr auto fields =
      field_list(field("name", &I::name), field("color", &I::color), field("curve", &I::curve));
};

template <>
struct Record<doc::Duotone> {
  using D = doc::Duotone;
  static constexpr std::string_view name = "Duotone";
  static constexpr auto fields = field_list(
      field("inks", &D::inks), field_as<DuotoneRawCodec>("psd_raw", &D::psd_raw, Presence::Default));
};

// Compiled once, in duotone_json.cpp.
extern template struct RecordCodec<doc::DuotoneInk>;
extern template struct RecordCodec<doc::Duotone>;

}  // namespace ostrel::base::json
