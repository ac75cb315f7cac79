#pragma once
// The session's clone sources: five slots, each a sampling point, the destination point a stroke
// paired with it, and the transform cloned pixels get; the Clone Stamp and the Healing Brush read
// the active one when a stroke names no source of its own.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

namespace ostrel::engine {

struct CloneSource {
  using Point = std::pair<double, double>;
  std::optional<Point> source;  // where the anchor samples
  std::optional<Point> anchor;  // none until an aligned stroke pairs it with the source
  std::optional<std::uint64_t> layer;
  double width = 100.0;  // percent
  double height = 100.0;
  double rotation = 0.0;  // degrees
  bool flip_h = false;
  bool flip_v = false;
  bool linked = false;
  friend bool operator==(const CloneSource&, const CloneSource&) = default;
};

inline constexpr std::size_t CLONE_SOURCE_SLOTS = 5;

}  // namespace ostrel::engine
