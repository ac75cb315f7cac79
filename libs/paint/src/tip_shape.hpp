#pragma once
// Private: which tiles a brush can draw from. A tile with a zero side or the wrong number of
// samples is unusable and the dab falls back to the round tip.

#include <variant>

#include "ostrel/brush/tile.hpp"

namespace ostrel::paint {

inline const brush::GrayTile* usable_tile(const brush::GrayTile& t) noexcept {
  if (t.width() == 0 || t.height() == 0) return nullptr;
  if (t.samples().size() != std::uint64_t{t.width()} * t.height()) return nullptr;
  return &t;
}

// A sampled tip, or a stored one by its full tile when loaded and its preview otherwise.
inline const brush::GrayTile* usable_tip(const brush::TipShape& tip) noexcept {
  if (const auto* g = std::get_if<brush::GrayTile>(&tip)) return usable_tile(*g);
  if (const auto* s = std::get_if<brush::StoredTile>(&tip)) return usable_tile(s->pixels());
  return nullptr;
}

}  // namespace ostrel::paint
