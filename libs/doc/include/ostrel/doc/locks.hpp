#pragma once
// The five lock flags of a layer. A group's flags count for every descendant (combined by OR along
// the group path); `all` is its own flag and does not set the other four, so the checks test it
// beside the specific one.

namespace ostrel::doc {

struct Locks {
  bool transparency = false;
  bool pixels = false;
  bool position = false;
  bool artboard = false;
  bool all = false;

  // Flag-by-flag OR: the locks of a layer combined with those of an enclosing group.
  constexpr Locks inherit(const Locks& outer) const noexcept {
    return {transparency || outer.transparency, pixels || outer.pixels, position || outer.position,
            artboard || outer.artboard, all || outer.all};
  }
  // Pixel edits are refused.
  constexpr bool pixels_locked() const noexcept { return pixels || all; }
  // Moves are refused.
  constexpr bool position_locked() const noexcept { return position || all; }

  friend constexpr bool operator==(const Locks&, const Locks&) = default;
};

}  // namespace ostrel::doc
