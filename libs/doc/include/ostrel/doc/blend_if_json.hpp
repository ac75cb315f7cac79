#pragma once
// JSON form of the Blend If sliders: {"ranges": [[this, underlying], …]}, each slider
// {"black": [low, high], "white": [low, high]}. Every pair and every end array holds exactly two
// values; an array of another length names that expectation.

#include "ostrel/base/json_codec.hpp"
#include "ostrel/doc/blend_if.hpp"

namespace ostrel::base::json {

// std::array<T, N>, refusing a longer array with the same expectation as a shorter one.
template <class T, std::size_t N>
struct BlendIfArrayCodec : Codec<std::array<T, N>> {
  static Result<std::array<T, N>> read(const Value& v) {
    auto r = Codec<std::array<T, N>>::read(v);
    if (!r && is_array(v) && length(v) > N && r.error() == detail::surplus_error(length(v))) {
      return std::unexpected(invalid_length(length(v), Codec<std::array<T, N>>::expected()));
    }
    return r;
  }
};

template <>
struct Record<doc::BlendRange> {
  using B = doc::BlendRange;
  using Ends = BlendIfArrayCodec<std::uint8_t, 2>;
  static constexpr std::string_view name = "BlendRange";
  static constexpr auto fields =
      field_list(field_as<Ends>("black", &B::black), field_as<Ends>("white", &B::white));
};

using BlendRangePairsCodec = ListCodec<doc::BlendRangePair, BlendIfArrayCodec<doc::BlendRange, 2>>;

template <>
struct Record<doc::BlendIf> {
  static constexpr std::string_view name = "BlendIf";
  static constexpr auto fields =
      field_list(field_as<BlendRangePairsCodec>("ranges", &doc::BlendIf::ranges));
};

// Compiled once, in blend_if_json.cpp.
extern template struct RecordCodec<doc::BlendRange>;
extern template struct RecordCodec<doc::BlendIf>;

}  // namespace ostrel::base::json
