#pragma once
// The Blend If sliders of a layer: per channel, a slider on the layer's own values and one on the
// values beneath it. A channel without an entry, like a full pair, has no effect.

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace ostrel::doc {

// A value passes fully between black[1] and white[0], ramps from black[0] up to black[1] and from
// white[0] down to white[1], and is cut outside. The default is the full range, which passes all.
struct BlendRange {
  std::array<std::uint8_t, 2> black{0, 0};      // low, high
  std::array<std::uint8_t, 2> white{255, 255};  // low, high

  static constexpr BlendRange full() noexcept { return {}; }
  constexpr bool is_full() const noexcept { return *this == full(); }
  friend constexpr bool operator==(const BlendRange&, const BlendRange&) = default;
};

// Element 0 slides on this layer's values, element 1 on the underlying ones. Field order matches
// the byte order of Photoshop's blending ranges.
using BlendRangePair = std::array<BlendRange, 2>;

constexpr bool is_full(const BlendRangePair& p) noexcept {
  return p[0].is_full() && p[1].is_full();
}

struct BlendIf {
  // Index 0: the composite grey; n ≥ 1: the n-th colour channel of the document's mode. Kept by
  // set() without trailing full pairs.
  std::vector<BlendRangePair> ranges;

  // Stores the pair at `channel` (growing the list with full pairs), then drops every trailing
  // full pair.
  void set(std::size_t channel, const BlendRangePair& pair);
  // True when no pair differs from the full pair: the sliders change nothing.
  bool all_full() const noexcept;

  friend bool operator==(const BlendIf&, const BlendIf&) = default;
};

}  // namespace ostrel::doc
