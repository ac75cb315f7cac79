// The point list of the strokes that take all their dabs at once.

#include <cmath>

#include "ostrel/base/json.hpp"
#include "ostrel/base/json_codec.hpp"
#include "paint_family.hpp"
#include "special_cmds.hpp"

namespace ostrel::cmds::special_cmds {

// Builds a stroke's points from the `points` array, taking both positional arrays and objects.
// Elements that cannot be read are dropped, so the list is refused as empty only when none
// survive, and the coordinate range is checked on the survivors alone.
engine::EngineResult<std::vector<::ostrel::paint::StrokePoint>> parse_points(const base::json::Value& params,
                                                                             std::string_view id) {
  const base::json::Value* list =
      params.is_object() && params.contains("points") ? &params["points"] : nullptr;
  if (!list || !list->is_array()) return engine::fail(brush_cmds::bad(id, "missing `points`"));
  std::vector<::ostrel::paint::StrokePoint> out;
  for (const base::json::Value& e : *list) {
    if (e.is_array()) {
      if (e.size() < 2 || !e[0].is_number() || !e[1].is_number()) continue;
      ::ostrel::paint::StrokePoint p;
      p.x = e[0].get<double>();
      p.y = e[1].get<double>();
      // The type of the fallback decides the conversion, so one helper serves fields of different
      // types. A missing or non-numeric entry keeps the point's default without shifting the
      // entries after it.
      const auto number = [&](std::size_t i, auto fallback) -> decltype(fallback) {
        return i < e.size() && e[i].is_number() ? static_cast<decltype(fallback)>(e[i].get<double>())
                                                : fallback;
      };
      p.pressure = number(2, p.pressure);
      p.tiltX = number(3, p.tiltX);
      p.tiltY = number(4, p.tiltY);
      p.rotation = number(5, p.rotation);
      p.time = number(6, p.time);
      p.wheel = number(7, p.wheel);
      out.push_back(p);
    } else if (e.is_object()) {
      if (auto p = base::json::read<::ostrel::paint::StrokePoint>(e)) out.push_back(*p);
    }
  }
  if (out.empty()) return engine::fail(brush_cmds::bad(id, "`points` is empty"));
  for (const ::ostrel::paint::StrokePoint& p : out) {
    // The negated comparison also catches NaN, which a plain "greater than" test would let
    // through.
    if (!(std::abs(p.x) <= 1000000.0) || !(std::abs(p.y) <= 1000000.0)) {
      return engine::fail(brush_cmds::bad(id, "point coordinates must be finite and within \u00b11000000"));
    }
  }
  return out;
}

}  // namespace ostrel::cmds::special_cmds
