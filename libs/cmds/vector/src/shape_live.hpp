#pragma once
// Live-shape parameters as the shape commands read them from their requests, and the words and
// written form that name a live shape in results.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/vector/shape.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::cmds::vector_cmds {

// The first n numbers of an array that starts with at least n numbers; none otherwise.
template <std::size_t N>
std::optional<std::array<double, N>> leading_numbers(const base::json::Value* v) {
  if (!v || !v->is_array() || v->size() < N) return std::nullopt;
  std::array<double, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    if (!(*v)[i].is_number()) return std::nullopt;
    out[i] = (*v)[i].get<double>();
  }
  return out;
}

// "rect", or the previous frame when "rect" is no frame; else the refusal text.
std::expected<std::array<double, 4>, std::string> live_rect(const base::json::Value& params,
                                                            const std::optional<doc::vector::LiveShape>& previous);
// "radii" (a number or four numbers), else a number under "radius"; nothing otherwise.
std::optional<std::array<double, 4>> radii(const base::json::Value& params);
// The live shape a request describes for a kind word; refusals are invalid parameters of `id`.
engine::EngineResult<doc::vector::LiveShape> live_from_params(std::string_view id, std::string_view kind,
                                                              const base::json::Value& params,
                                                              const std::optional<doc::vector::LiveShape>& previous);
// "path" without a live shape, else "rect", "roundedRect", "ellipse", "star", "polygon" or "line".
std::string_view kind_word(const std::optional<doc::vector::LiveShape>& live);
// {"kind": …} with the record's own keys.
base::json::Value live_json(const doc::vector::LiveShape& live);

}  // namespace ostrel::cmds::vector_cmds
