#pragma once
// The value forms shared by the inspection views: single-precision values widened to double, and
// null where a number is not finite; rectangles as [x, y, width, height].

#include <cmath>
#include <cstdint>

#include "ostrel/base/json.hpp"
#include "ostrel/geom/point.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::engine::inspect::values {

inline base::json::Value number(double v) {
  return std::isfinite(v) ? base::json::Value(v) : base::json::Value();
}
inline base::json::Value number(float v) {
  return number(static_cast<double>(v));
}

// Width and height are clamped to 0 for an empty rectangle.
inline base::json::Value rect(const geom::Rect& r) {
  const std::int64_t w = static_cast<std::int64_t>(r.x1) - r.x0;
  const std::int64_t h = static_cast<std::int64_t>(r.y1) - r.y0;
  return base::json::Value::array({r.x0, r.y0, w < 0 ? 0 : w, h < 0 ? 0 : h});
}

inline base::json::Value point(const geom::Point& p) {
  return base::json::Value::array({number(p.x), number(p.y)});
}

}  // namespace ostrel::engine::inspect::values
