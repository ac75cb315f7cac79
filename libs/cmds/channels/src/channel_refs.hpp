#pragma once
// How the channel commands name pixels: a reference to a channel of a document (a keyword, one of
// the mode's channel names, an alpha channel's name or index), and the per-sample blend of Apply
// Image and Calculations.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "ostrel/algo/channel_blend.hpp"
#include "ostrel/base/json_fwd.hpp"
#include "ostrel/color/blend.hpp"
#include "ostrel/color/color.hpp"

namespace ostrel::doc {
struct Document;
}

namespace ostrel::cmds::channel_cmds {

struct ChannelRef {
  enum class Kind : std::uint8_t { Composite, Color, Alpha, QuickMask, Selection, Transparency, LayerMask, VectorMask };
  Kind kind = Kind::Composite;
  std::uint64_t index = 0;  // of Color and Alpha; an alpha index is not checked against the list
  friend bool operator==(const ChannelRef&, const ChannelRef&) = default;
};

// What the value names in the document, or none.
std::optional<ChannelRef> parse_ref(const base::json::Value& value, const doc::Document& document);

struct Blending {
  using Op = algo::channel_blend::Op;
  Op op = Op::Mode;
  color::blend::BlendMode mode = color::blend::BlendMode::Multiply;
  float scale = 1.0f;
  float offset = 0.0f;  // the `offset` parameter over 255

  // `blending`, `scale` and `offset` of the params, or the message for a blend it refuses.
  static std::expected<Blending, std::string> parse(const base::json::Value& params);
  // The base value a (the target, or Source 2) blended with b (the source, or Source 1), in 0..1.
  float apply(float a, float b) const noexcept;
  // The same blend for the pixel passes.
  algo::channel_blend::Blend kernel() const noexcept { return {op, mode, scale, offset}; }
};

}  // namespace ostrel::cmds::channel_cmds
