#pragma once
// Why a render produced no pixels: the only failure the entry points report is a request larger than
// one render may hold.

#include <cstdint>
#include <string>

#include "ostrel/geom/rect.hpp"

namespace ostrel::compose {

// The most pixels one float render holds (2^30).
inline constexpr std::uint64_t MAX_RENDER_PIXELS = 1073741824;

struct RenderError {
  std::string text;

  // "not enough memory for 40000 × 40000 pixels (a render holds at most 1073741824 pixels)"
  static RenderError too_large(const geom::Rect& rect);
  const std::string& message() const noexcept { return text; }
  friend bool operator==(const RenderError&, const RenderError&) = default;
};

}  // namespace ostrel::compose
