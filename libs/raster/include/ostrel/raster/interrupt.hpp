#pragma once
// The cancel check and progress sink of callers that offer neither. Long pixel operations take a
// cancel check (() -> bool, true to stop) and a progress sink ((float fraction) -> void).

namespace ostrel::raster::interrupt {

// Never asks the operation to stop.
inline constexpr bool never() noexcept {
  return false;
}

// Discards the progress value.
inline constexpr void ignore(float) noexcept {}

// What an operation returns when its cancel check fired.
struct Cancelled {
  friend constexpr bool operator==(const Cancelled&, const Cancelled&) = default;
};

}  // namespace ostrel::raster::interrupt
