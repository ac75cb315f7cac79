/*
 * Checks stroke settings, prints the vector layer types as debug text and compares shape layers.
 * ShapeStroke::validate() is a chain of range tests that returns the first failure's message, or
 * nothing when the stroke is acceptable. The debug printers nest: a shape layer prints its path,
 * fill, stroke and live shape through their own debug_string().
 */
#include "ostrel/doc/vector/shape.hpp"

#include <cmath>

#include <fmt/format.h>

#include "debug_text.hpp"

namespace ostrel::doc::vector {

using doc::detail::flag;
using doc::detail::num;

namespace {

// A NaN fails every comparison, so these ranges also refuse it.
bool within(float v, float lo, float hi) {
  return std::isfinite(v) && v >= lo && v <= hi;
}

constexpr const char* DASH_PATTERN_TEXT =
    "dash pattern must contain at most 32 finite lengths between 0 and 10000 widths";

}  // namespace

// A stroke with several bad fields reports just the first in test order: a NaN width with an
// opacity of 2 gives the width message.
std::optional<std::string> ShapeStroke::validate() const {
  if (!within(width, 0.0f, 1000000.0f)) return "stroke width must be finite and between 0 and 1000000 px";
  if (!within(opacity, 0.0f, 1.0f)) return "stroke opacity must be between 0 and 100%";
  if (!within(miter_limit, 1.0f, 500.0f)) return "miter limit must be between 1 and 500";
  if (!within(dash_offset, -1000000.0f, 1000000.0f))
    return "dash offset must be finite and within ±1000000 widths";
  if (dashes.size() > 32) return DASH_PATTERN_TEXT;
  // A stroke without dashes is accepted; without this return its sum of 0 would fail the total
  // test below.
  if (dashes.empty()) return std::nullopt;
  float total = 0.0f;
  for (float d : dashes) {
    // −0 compares equal to 0 and passes.
    if (!within(d, 0.0f, 10000.0f)) return DASH_PATTERN_TEXT;
    total += d;
  }
  // Single lengths may be zero, but not the whole pattern: {0, 0} sums to 0 and is refused, {0,
  // 0.02} passes.
  if (!(total >= 0.01f)) return "dash pattern total must be at least 0.01 widths";
  return std::nullopt;
}

std::string ShapeStroke::debug_string() const {
  return fmt::format(
      "ShapeStroke {{ width: {}, paint: {}, opacity: {}, align: {}, cap: {}, join: {}, miter_limit: {}, "
      "dashes: {}, "
      "dash_offset: {} }}",
      num(width), paint.debug_string(), num(opacity), base::enum_name(align), base::enum_name(cap),
      base::enum_name(join), num(miter_limit), doc::detail::num_list(dashes), num(dash_offset));
}

std::string debug_string(const LiveShape& s) {
  using doc::detail::num_list;
  struct Text {
    std::string operator()(const LiveRect& r) const {
      return fmt::format("Rect {{ rect: {}, radii: {} }}", num_list(r.rect), num_list(r.radii));
    }
    std::string operator()(const LiveEllipse& e) const {
      return fmt::format("Ellipse {{ rect: {} }}", num_list(e.rect));
    }
    std::string operator()(const LivePolygon& p) const {
      return fmt::format("Polygon {{ rect: {}, sides: {}, star_ratio: {} }}", num_list(p.rect), p.sides,
                         num(p.star_ratio));
    }
    std::string operator()(const LiveLine& l) const {
      return fmt::format("Line {{ from: {}, to: {}, weight: {} }}", num_list(l.from), num_list(l.to),
                         num(l.weight));
    }
  };
  // Calls the overload for the alternative held, so a new alternative in LiveShape needs its own
  // overload in Text.
  return std::visit(Text{}, s);
}

std::string ShapeLayer::debug_string() const {
  using doc::detail::optional_text;
  // The cache and the raw bytes appear only as a tile count and a byte count. The live shape's
  // printer is called with its namespace because the member of the same name hides it here.
  return fmt::format(
      "ShapeLayer {{ path: {}, fill: {}, stroke: {}, live: {}, cache: {}, psd_raw: {} }}",
      path.debug_string(), optional_text(fill, [](const Fill& f) { return f.debug_string(); }),
      optional_text(stroke, [](const ShapeStroke& s) { return s.debug_string(); }),
      optional_text(live, [](const LiveShape& l) { return vector::debug_string(l); }),
      optional_text(cache,
                    [](const raster::Surface& c) {
                      return fmt::format("Surface {{ format: {}, tiles: {} }}", c.format().debug_string(),
                                         c.tiles().size());
                    }),
      optional_text(psd_raw, [](const auto& bytes) { return fmt::format("{} bytes", bytes.size()); }));
}

bool operator==(const ShapeLayer& a, const ShapeLayer& b) {
  if (!(a.path == b.path && a.fill == b.fill && a.stroke == b.stroke && a.live == b.live &&
        a.cache == b.cache)) {
    return false;
  }
  if (a.psd_raw == b.psd_raw) return true;  // both absent, or one shared buffer
  // Reached when the buffers differ or one is absent. Separate buffers with the same bytes are
  // equal; an absent one never equals an empty one.
  return a.psd_raw && b.psd_raw && *a.psd_raw == *b.psd_raw;
}

std::string VectorMask::debug_string() const {
  return fmt::format("VectorMask {{ path: {}, enabled: {}, linked: {}, density: {}, feather: {} }}",
                     path.debug_string(), flag(enabled), flag(linked), num(density), num(feather));
}

std::string ClippingPath::debug_string() const {
  return fmt::format("ClippingPath {{ name: {}, flatness: {} }}", doc::detail::quoted(name), num(flatness));
}

}  // namespace ostrel::doc::vector
