/*
 * Rasterises ellipses into 8-bit selection surfaces and merges two selection surfaces byte by
 * byte. The ellipse routine first works out, for each row of the clipped area, which pixels are
 * certainly full and which need sampling; a tile pass then fills the former and samples the
 * latter. The merge turns its rule into a lookup table and applies it tile by tile, and the small
 * functions at the end are rules of that two-byte form. Both passes start from an empty surface
 * and store a tile only where something is selected.
 */
#include "ostrel/algo/selection/marquee.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "ostrel/algo/selection/mask.hpp"
#include "ostrel/base/parallel.hpp"
#include "tile_builder.hpp"

namespace ostrel::algo::selection::marquee {
namespace {

using geom::Rect;
using raster::Surface;
using raster::Tile;

// round(255 · count / 16), halves up.
constexpr std::array<std::uint8_t, 17> COVERAGE{0,   16,  32,  48,  64,  80,  96,  112, 128,
                                                143, 159, 175, 191, 207, 223, 239, 255};

struct Ellipse {
  float cx, cy, rx, ry;

  bool inside(float px, float py) const {
    const float u = (px - cx) / rx;
    const float v = (py - cy) / ry;
    return u * u + v * v <= 1.0f;
  }
  // Samples of the pixel inside the ellipse, 0..16.
  int count(std::int32_t x, std::int32_t y, bool aa) const {
    const auto fx = static_cast<float>(x);
    const auto fy = static_cast<float>(y);
    if (!aa) return inside(fx + 0.5f, fy + 0.5f) ? 16 : 0;
    // The ellipse is convex, so a pixel with all four corners inside is wholly inside and needs no
    // sampling.
    if (inside(fx, fy) && inside(fx + 1, fy) && inside(fx, fy + 1) && inside(fx + 1, fy + 1)) return 16;
    int n = 0;
    // The 16 samples form a 4 × 4 grid at 1/8, 3/8, 5/8 and 7/8 of the pixel in each direction.
    for (int j = 1; j < 8; j += 2) {
      for (int i = 1; i < 8; i += 2)
        n += inside(fx + static_cast<float>(i) / 8, fy + static_cast<float>(j) / 8) ? 1 : 0;
    }
    return n;
  }
};

// A conservative span from the ellipse equation, checked against the coverage model; a row whose
// span fails the check is evaluated pixel by pixel.
RowSpan row_span(const Ellipse& e, const Rect& c, std::int32_t y, bool aa) {
  // An empty inner range placed at the right end makes the whole row count as left edge, so each
  // of its pixels is sampled.
  const RowSpan fallback{c.x0, c.x1, c.x1, c.x1};
  const double cx = e.cx, cy = e.cy, rx = e.rx, ry = e.ry, fy = y;
  // dn and df are the distances from the centre to the nearest and farthest y of the row, so b is
  // the half-width of its widest chord and v that of its narrowest, or -1 where the row reaches
  // past the ellipse. For bounds 0..100 both ways and y = 49, dn = 0 and df = 1 give b = 50 and v
  // ≈ 49.99; with m = 2.05 the inner range is 3..97 and the outer one clamps to 0..100.
  const double dn = cy < fy ? fy - cy : std::max(cy - (fy + 1), 0.0);
  const double df = std::max(std::abs(fy - cy), std::abs(fy + 1 - cy));
  const double rb = 1 - (dn / ry) * (dn / ry);
  const double b = rb >= 0 ? std::max(rx * std::sqrt(rb), 0.0) : 0.0;
  const double rv = 1 - (df / ry) * (df / ry);
  const double v = rv >= 0 ? rx * std::sqrt(rv) : -1.0;
  const double m = 2 + 0.001 * rx;
  if (!std::isfinite(b) || !std::isfinite(v) || !std::isfinite(m)) return fallback;
  auto clamp = [&](double d) {
    return static_cast<std::int32_t>(std::min(std::max(d, static_cast<double>(c.x0)), static_cast<double>(c.x1)));
  };
  RowSpan s{clamp(std::floor(cx - b - m)), 0, 0, clamp(std::floor(cx + b + m) + 1)};
  if (v < 0) {
    s.inner_start = s.inner_end = s.end;
  } else {
    s.inner_end = clamp(std::floor(cx + v - m));
    s.inner_start = clamp(std::ceil(cx - v + m));
    if (s.inner_start >= s.inner_end) s.inner_start = s.inner_end = s.end;
  }
  // The pixels just outside the span must count 0 and the two end pixels of the inner range 16;
  // convexity then covers what lies between.
  const bool ok = (s.start <= c.x0 || e.count(s.start - 1, y, aa) == 0) &&
                  (s.end >= c.x1 || e.count(s.end, y, aa) == 0) &&
                  (s.inner_start >= s.inner_end ||
                   (e.count(s.inner_start, y, aa) == 16 && e.count(s.inner_end - 1, y, aa) == 16));
  return ok ? s : fallback;
}

}  // namespace

// The shape comes from the unclipped bounds; the clip only limits which pixels are written, so it
// never changes the curve.
Surface ellipse_surface(const Rect& bounds, const Rect& clip, bool anti_alias) {
  Surface out(SELECTION);
  const Rect c = bounds.intersect(clip);
  if (c.is_empty()) return out;
  const Ellipse e{(static_cast<float>(bounds.x0) + static_cast<float>(bounds.x1)) / 2,
                  (static_cast<float>(bounds.y0) + static_cast<float>(bounds.y1)) / 2,
                  (static_cast<float>(bounds.x1) - static_cast<float>(bounds.x0)) / 2,
                  (static_cast<float>(bounds.y1) - static_cast<float>(bounds.y0)) / 2};
  std::vector<RowSpan> spans(c.height());
  base::parallel_for(spans.size(), [&](std::size_t k) {
    spans[k] = row_span(e, c, c.y0 + static_cast<std::int32_t>(k), anti_alias);
  });
  const auto solid = detail::solid_selection_tile();
  detail::run(out, detail::positions(c), [&](const detail::td::Position& p) {
    const Rect tile = p.coord.rect();
    const Rect& part = p.rect;
    // Only a tile wholly within the area can be solid, since pixels outside it have to stay 0.
    if (part == tile) {
      bool full = true;
      for (std::int32_t y = part.y0; y < part.y1 && full; ++y) {
        const RowSpan& s = spans[static_cast<std::size_t>(y - c.y0)];
        full = s.inner_start <= tile.x0 && tile.x1 <= s.inner_end;
      }
      if (full) return detail::td::Result::put(solid);
    }
    std::uint8_t* bytes = detail::tile_scratch(true);
    bool written = false;
    for (std::int32_t y = part.y0; y < part.y1; ++y) {
      const RowSpan& s = spans[static_cast<std::size_t>(y - c.y0)];
      std::uint8_t* row = bytes + static_cast<std::size_t>(y - tile.y0) * 256;
      const std::int32_t in0 = std::max(s.inner_start, part.x0), in1 = std::min(s.inner_end, part.x1);
      if (in0 < in1) {
        std::fill(row + (in0 - tile.x0), row + (in1 - tile.x0), std::uint8_t{255});
        written = true;
      }
      auto edge = [&](std::int32_t from, std::int32_t to) {
        for (std::int32_t x = std::max(from, part.x0); x < std::min(to, part.x1); ++x) {
          if (const int n = e.count(x, y, anti_alias)) {
            row[x - tile.x0] = COVERAGE[static_cast<std::size_t>(n)];
            written = true;
          }
        }
      };
      // Samples the two edge ranges around the filled middle. With an empty inner range the first
      // call covers the whole span and the second does nothing.
      edge(s.start, s.inner_start);
      edge(s.inner_end, s.end);
    }
    return written ? detail::td::Result::put(detail::tile_of(bytes)) : detail::td::Result::keep();
  });
  return out;
}

// Nothing is stored outside the rectangle, even where an input has content there.
Surface combine_surfaces(const Surface& first_in, const Surface& second_in, const Rect& rect, Rule rule) {
  const Surface first = first_in.format() == SELECTION ? first_in : first_in.convert(SELECTION);
  const Surface second = second_in.format() == SELECTION ? second_in : second_in.convert(SELECTION);
  Surface out(SELECTION);
  if (rect.is_empty()) return out;
  // The rule runs once for each pair of byte values, so its answer may depend on nothing but the
  // two bytes. The pair a = 200, b = 100 sits at 200 * 256 + 100 = 51300.
  std::vector<std::uint8_t> table(65536);
  for (std::size_t a = 0; a < 256; ++a) {
    for (std::size_t b = 0; b < 256; ++b)
      table[a * 256 + b] = rule(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b));
  }
  const std::uint8_t da = first.default_bytes()[0];
  const std::uint8_t db = second.default_bytes()[0];
  // Where the second surface is at its default the rule leaves the first unchanged (column test),
  // and the other way round (row test): such tiles can be shared as they are.
  bool column_test = true;
  bool row_test = true;
  for (std::size_t l = 0; l < 256; ++l) {
    // With a maximum rule and db = 0, max(l, 0) = l holds for each l, so tiles found only in the
    // first surface pass through. A minimum rule gives 0 instead, the test fails and such tiles
    // are computed.
    column_test = column_test && table[l * 256 + db] == l;
    row_test = row_test && table[std::size_t{da} * 256 + l] == l;
  }
  const auto solid = detail::solid_selection_tile();
  const detail::td::Source in_a(first), in_b(second);
  detail::run(out, detail::positions(rect), [&](const detail::td::Position& p) {
    const geom::TileCoord c = p.coord;
    const Rect tile = c.rect();
    const Rect& part = p.rect;
    const auto* sa = in_a.stored(c);
    const auto* sb = in_b.stored(c);
    const Tile* ta = sa ? sa->get() : nullptr;
    const Tile* tb = sb ? sb->get() : nullptr;
    const bool whole = part == tile;
    if (whole) {
      if (!ta && !tb && table[std::size_t{da} * 256 + db] == 0) return detail::td::Result::keep();
      const bool reuse_b = !ta && tb && row_test;
      const bool reuse_a = ta && !tb && column_test;
      if (reuse_a || reuse_b) {
        const Tile& t = reuse_a ? *ta : *tb;
        // A stored tile may still be all 0; sharing it would leave an empty tile in the result.
        if (std::ranges::none_of(t.data, [](std::uint8_t v) { return v != 0; })) return detail::td::Result::keep();
        return detail::td::Result::put(reuse_a ? *sa : *sb);
      }
    }
    std::uint8_t* bytes = detail::tile_scratch(!whole);
    // Starting at 0 keeps a partial tile from being taken for solid: if its covered part were all
    // 255, the shared tile would also select pixels outside the rectangle.
    std::uint8_t lo = whole ? 255 : 0;
    std::uint8_t hi = 0;
    for (std::int32_t y = part.y0; y < part.y1; ++y) {
      const std::size_t row = static_cast<std::size_t>(y - tile.y0) * 256;
      for (std::int32_t x = part.x0; x < part.x1; ++x) {
        const std::size_t at = row + static_cast<std::size_t>(x - tile.x0);
        const std::uint8_t a = ta ? ta->data[at] : da;
        const std::uint8_t b = tb ? tb->data[at] : db;
        const std::uint8_t v = table[std::size_t{a} * 256 + b];
        bytes[at] = v;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    }
    return detail::finish_tile(bytes, lo, hi, solid);
  });
  return out;
}

std::uint8_t add_rule(std::uint8_t a, std::uint8_t b) { return std::max(a, b); }

// Scales a by the unselected share of b instead of taking the difference: a = 200, b = 100 gives
// 200 * 155 / 255 ≈ 121.6, stored as 122.
std::uint8_t subtract_rule(std::uint8_t a, std::uint8_t b) {
  return mask_byte((static_cast<float>(a) / 255.0f) * (1.0f - static_cast<float>(b) / 255.0f));
}

std::uint8_t intersect_rule(std::uint8_t a, std::uint8_t b) { return std::min(a, b); }

}  // namespace ostrel::algo::selection::marquee
