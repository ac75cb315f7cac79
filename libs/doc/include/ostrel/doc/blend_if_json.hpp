#pragma once
// JSON form of the Blend If sliders: {"ranges": [[this, underlying], …]}, each slider
// {"black": [low, high], "white": [low, high]}. Every pair and every end array holds exactly two
// values; an array of another length names that expectation. Heavy: include from .cpp files only.

#include "ostrel/base/json.hpp"
#include "ostrel/doc/blend_if.hpp"

namespace ostrel::base::json {

// std::array<T, N>, refusing a longer array with the same expectation as a shorter one.
template <class T, std::size_t N>
struct BlendIfArrayCodec : Codec<std::array<T, N>> {
  static Result<std::array<T, N>> read(const Value& v) {
    auto r = Codec<std::array<T, N>>::read(v);
    if (!r && v.is_array() && v.size() > N &&
        r.error() == invalid_length(v.size(), "fewer elements in array")) {
      return std::unexpected(invalid_length(v.size(), Codec<std::array<T, N>>::expected()));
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
      std::make_tuple(field_as<Ends>("black", &B::black), field_as<Ends>("white", &B::white));
};

struct BlendRangePairsCodec : Codec<std::vector<doc::BlendRangePair>> {
  static Result<std::vector<doc::BlendRangePair>> read(const Value& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<doc::BlendRangePair> out;
    out.reserve(v.size());
    for (const auto& e : v) {
      auto r = BlendIfArrayCodec<doc::BlendRange, 2>::read(e);
      if (!r) return std::unexpected(std::move(r.error()));
      out.push_back(*r);
    }
    return out;
  }
};

template <>
struct Record<doc::BlendIf> {
  static constexpr std::string_view name = "BlendIf";
  static constexpr auto fields =
      std::make_tuple(field_as<BlendRangePairsCodec>("ranges", &doc::BlendIf::ranges));
};

}  // namespace ostrel::base::json
