/*
 * Builds and edits selections stored as one-byte coverage in 256 by 256 tiles. The ellipse,
 * combine_surfaces and inverted routines share one pattern: a callback per tile position answers
 * with a tile to put, or with keep where the result is all zero, and fully selected tiles share a
 * single solid tile. The other route works on row-major float masks: mask_from_surface reads one,
 * feather blurs one, and combine merges one with an existing selection and turns it back into a
 * surface.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <new>

#include "ostrel/base/parallel.hpp"
#include "ostrel/raster/tile_driver.hpp"
#include "ostrel/algo/marquee.hpp"

namespace ostrel::algo::marquee {
namespace {

using raster::Surface;
using raster::Tile;
using raster::TileEntry;

// Halves up, NaN to 0.
std::uint8_t q(float v) {
  // Written as a negated comparison so that NaN also ends here. For 0.5 the last line computes
  // 127.5 + 0.5 = 128, and a byte divided by 255 comes back as the same byte.
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  return static_cast<std::uint8_t>(std::min(v * 255.0f + 0.5f, 255.0f));
}

// Indexed by the sample count from Ellipse::count, 0 to 16, hence 17 entries.
constexpr std::array<std::uint8_t, 17> COVERAGE{0,   16,  32,  48,  64,  80,  96,  112, 128,
                                                143, 159, 175, 191, 207, 223, 239, 255};

// Centre and radii in pixel coordinates. The radii must not be zero, which ellipse_surface ensures
// by returning early on an empty rectangle. A point exactly on the outline counts as inside.
struct Ellipse {
  float cx, cy, rx, ry;
  bool inside(float px, float py) const {
    const float u = (px - cx) / rx;
    const float v = (py - cy) / ry;
    return u * u + v * v <= 1.0f;
  }
  // Coverage in sixteenths. Without anti-aliasing the pixel centre alone decides, giving 0 or 16.
  int count(std::int32_t x, std::int32_t y, bool aa) const {
    const auto fx = static_cast<float>(x);
    const auto fy = static_cast<float>(y);
    if (!aa) return inside(fx + 0.5f, fy + 0.5f) ? 16 : 0;
    // An ellipse is convex, so four corners inside mean the whole pixel is inside and the sampling
    // can be skipped.
    if (inside(fx, fy) && inside(fx + 1, fy) && inside(fx, fy + 1) && inside(fx + 1, fy + 1)) return 16;
    int n = 0;
    // Sixteen samples at offsets 1/8, 3/8, 5/8 and 7/8 on each axis.
    for (int j = 1; j < 8; j += 2) {
      for (int i = 1; i < 8; i += 2)
        n += inside(fx + static_cast<float>(i) / 8, fy + static_cast<float>(j) / 8) ? 1 : 0;
    }
    return n;
  }
};

// One row, with half-open ranges: outside start..end nothing is covered, inner_start..inner_end is
// fully covered, and the parts between need counting. A row with no inner part sets both inner
// values to end, so the left edge range takes in the whole row.
struct Span {
  std::int32_t start, inner_start, inner_end, end;
};

namespace td = raster::tile_driver;

// The marquee routines answer surfaces, never errors: a pass that cannot get its memory ends the
// way a failed allocation anywhere else does.
template <class T, class E>
T must(std::expected<T, E> r) {
  if (!r) throw std::bad_alloc();
  return std::move(*r);
}
template <class E>
void must(std::expected<void, E> r) {
  if (!r) throw std::bad_alloc();
}

std::shared_ptr<Tile> zero_tile() {
  auto t = std::make_shared<Tile>();
  // 256 * 256 pixels at one byte each.
  t->data.assign(65536, 0);
  return t;
}

}  // namespace

Surface ellipse_surface(const geom::Rect& bounds, const geom::Rect& clip, bool anti_alias) {
  Surface out(SELECTION);
  const geom::Rect c = bounds.intersect(clip);
  if (c.is_empty()) return out;
  // Taken from bounds, not from the clipped c, so clipping cuts the ellipse without moving or
  // reshaping it.
  const Ellipse e{(static_cast<float>(bounds.x0) + static_cast<float>(bounds.x1)) / 2,
                  (static_cast<float>(bounds.y0) + static_cast<float>(bounds.y1)) / 2,
                  (static_cast<float>(bounds.x1) - static_cast<float>(bounds.x0)) / 2,
                  (static_cast<float>(bounds.y1) - static_cast<float>(bounds.y0)) / 2};
  std::vector<Span> spans(c.height());
  // Each row writes its own slot, so the rows can be worked out in parallel. The tile pass later
  // reads the finished spans.
  base::parallel_for(spans.size(), [&](std::size_t k) {
    const std::int32_t y = c.y0 + static_cast<std::int32_t>(k);
    // Has no inner part and covers the full clipped row, so every pixel gets counted: slower, but
    // with the same coverage.
    const Span fallback{c.x0, c.x1, c.x1, c.x1};
    const double cx = e.cx, cy = e.cy, rx = e.rx, ry = e.ry, fy = y;
    // Vertical distance from the centre to the nearest and farthest edge of the pixel row. The
    // nearest gives the widest half-width b, the farthest the half-width v that holds over the
    // full row height. With cy = 10, both radii 10 and row 12, dn = 2 and df = 3, so b is about
    // 9.80 and v about 9.54.
    const double dn = cy < fy ? fy - cy : std::max(cy - (fy + 1), 0.0);
    const double df = std::max(std::abs(fy - cy), std::abs(fy + 1 - cy));
    const double rb = 1 - (dn / ry) * (dn / ry);
    const double b = rb >= 0 ? std::max(rx * std::sqrt(rb), 0.0) : 0.0;
    const double rv = 1 - (df / ry) * (df / ry);
    const double v = rv >= 0 ? rx * std::sqrt(rv) : -1.0;
    // Slack between these double estimates and the float tests in Ellipse::count. It pushes the
    // outer range out and pulls the inner range in; at rx = 1000 it is 3 pixels.
    const double m = 2 + 0.001 * rx;
    if (!std::isfinite(b) || !std::isfinite(v) || !std::isfinite(m)) {
      spans[k] = fallback;
      return;
    }
    // Limits the value while it is still a double, so the integer conversion stays in range.
    auto clamp = [&](double d) {
      return static_cast<std::int32_t>(std::clamp(d, static_cast<double>(c.x0), static_cast<double>(c.x1)));
    };
    Span s{clamp(std::floor(cx - b - m)), 0, 0, clamp(std::floor(cx + b + m) + 1)};
    if (v < 0) {
      s.inner_start = s.inner_end = s.end;
    } else {
      s.inner_end = clamp(std::floor(cx + v - m));
      s.inner_start = clamp(std::ceil(cx - v + m));
      if (s.inner_start >= s.inner_end) s.inner_start = s.inner_end = s.end;
    }
    // Checks the estimate against the real pixel test: just outside the span nothing may be
    // covered, and both ends of the inner part must be full. A row that fails is counted pixel by
    // pixel. A side that touches the clip has no outer pixel to check.
    const bool ok = (s.start <= c.x0 || e.count(s.start - 1, y, anti_alias) == 0) &&
                    (s.end >= c.x1 || e.count(s.end, y, anti_alias) == 0) &&
                    (s.inner_start >= s.inner_end || (e.count(s.inner_start, y, anti_alias) == 16 &&
                                                      e.count(s.inner_end - 1, y, anti_alias) == 16));
    spans[k] = ok ? s : fallback;
  });
  const float one = 1.0f;
  const std::shared_ptr<Tile> solid = out.solid_tile(std::span(&one, 1));
  auto shape = [&](const td::Position& p) {
    const geom::Rect tile = p.coord.rect();
    const geom::Rect& part = p.rect;
    // A position cut by the clip can never take the solid tile, because its pixels outside the
    // clip must stay 0.
    if (part == tile) {
      bool full = true;
      for (std::int32_t y = part.y0; y < part.y1 && full; ++y) {
        const Span& s = spans[static_cast<std::size_t>(y - c.y0)];
        full = s.inner_start <= tile.x0 && tile.x1 <= s.inner_end;
      }
      if (full) return td::Result::put(solid);
    }
    // Allocated at the first covered pixel, so a position the ellipse misses costs no tile and
    // ends as keep.
    std::shared_ptr<Tile> t;
    auto put = [&](std::int32_t x, std::int32_t y, std::uint8_t v) {
      if (!t) t = zero_tile();
      t->data[static_cast<std::size_t>(y - tile.y0) * 256 + static_cast<std::size_t>(x - tile.x0)] = v;
    };
    for (std::int32_t y = part.y0; y < part.y1; ++y) {
      // Relies on each position's rect lying inside c, as the spans are indexed from c.y0.
      const Span& s = spans[static_cast<std::size_t>(y - c.y0)];
      for (std::int32_t x = std::max(s.inner_start, part.x0); x < std::min(s.inner_end, part.x1); ++x)
        put(x, y, 255);
      auto edge = [&](std::int32_t from, std::int32_t to) {
        for (std::int32_t x = std::max(from, part.x0); x < std::min(to, part.x1); ++x) {
          if (const int n = e.count(x, y, anti_alias)) put(x, y, COVERAGE[static_cast<std::size_t>(n)]);
        }
      };
      edge(s.start, s.inner_start);
      edge(s.inner_end, s.end);
    }
    return t ? td::Result::put(std::move(t)) : td::Result::keep();
  };
  must(td::run(out, must(td::positions(c)), shape));
  return out;
}

Surface combine_surfaces(const Surface& first_in, const Surface& second_in, const geom::Rect& rect,
                         Rule rule) {
  const Surface first = first_in.format() == SELECTION ? first_in : first_in.convert(SELECTION);
  const Surface second = second_in.format() == SELECTION ? second_in : second_in.convert(SELECTION);
  Surface out(SELECTION);
  if (rect.is_empty()) return out;
  // Every pair of bytes is worked out once, at index a * 256 + b. The rule thus runs 65,536 times
  // whatever the size of rect, and the tile pass needs just lookups.
  std::vector<std::uint8_t> table(65536);
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b)
      table[static_cast<std::size_t>(a * 256 + b)] =
          q(rule(static_cast<float>(a) / 255.0f, static_cast<float>(b) / 255.0f));
  }
  const std::uint8_t da = first.default_bytes()[0];
  const std::uint8_t db = second.default_bytes()[0];
  // column_test tells whether the rule returns first unchanged when second holds its default;
  // row_test is the mirror case. For a maximum with defaults of 0 both hold. For a - b clipped at
  // 0, a - 0 = a holds but 0 - b does not, so just tiles of first could be reused.
  bool column_test = true;
  bool row_test = true;
  for (int l = 0; l < 256; ++l) {
    column_test = column_test && table[static_cast<std::size_t>(l * 256 + db)] == l;
    row_test = row_test && table[static_cast<std::size_t>(da * 256 + l)] == l;
  }
  const float one = 1.0f;
  const std::shared_ptr<Tile> solid = out.solid_tile(std::span(&one, 1));
  const td::Source first_tiles(first);
  const td::Source second_tiles(second);
  auto non_zero = [](const Tile& t) {
    return std::ranges::any_of(t.data, [](std::uint8_t v) { return v != 0; });
  };
  auto combined = [&](const td::Position& p) {
    const geom::TileCoord c = p.coord;
    const geom::Rect tile = c.rect();
    const geom::Rect& part = p.rect;
    const std::shared_ptr<Tile>* ta = first_tiles.stored(c);
    const std::shared_ptr<Tile>* tb = second_tiles.stored(c);
    if (part == tile) {
      if (!ta && !tb && table[static_cast<std::size_t>(da * 256 + db)] == 0) return td::Result::keep();
      // When one side has no stored tile and the rule leaves the other unchanged, the existing
      // tile is shared instead of copied. This is limited to whole positions, since a cut one must
      // be zero outside rect. An all-zero tile is not stored.
      const std::shared_ptr<Tile>* reuse = !ta && tb && row_test      ? tb
                                           : ta && !tb && column_test ? ta
                                                                      : nullptr;
      if (reuse) return non_zero(**reuse) ? td::Result::put(*reuse) : td::Result::keep();
    }
    auto t = zero_tile();
    // Starting at 0 for a cut position keeps lo from ever being 255, so a tile with zeros outside
    // part is not swapped for the solid one.
    std::uint8_t lo = part == tile ? 255 : 0;
    std::uint8_t hi = 0;
    for (std::int32_t y = part.y0; y < part.y1; ++y) {
      const std::size_t row = static_cast<std::size_t>(y - tile.y0) * 256;
      for (std::int32_t x = part.x0; x < part.x1; ++x) {
        const std::size_t at = row + static_cast<std::size_t>(x - tile.x0);
        const std::uint8_t a = ta ? (*ta)->data[at] : da;
        const std::uint8_t b = tb ? (*tb)->data[at] : db;
        const std::uint8_t v = table[static_cast<std::size_t>(a) * 256 + b];
        t->data[at] = v;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    }
    if (hi == 0) return td::Result::keep();
    return td::Result::put(lo == 255 ? solid : std::move(t));
  };
  must(td::run(out, must(td::positions(rect)), combined));
  return out;
}

std::vector<float> mask_from_surface(const Surface* selection, const geom::Rect& rect) {
  // A null selection reads as nothing selected: zeros for the whole rect.
  if (!selection) return std::vector<float>(rect.area(), 0.0f);
  std::vector<float> samples = selection->read_region(rect);
  const std::size_t channels = selection->format().channels();
  if (channels == 1) return samples;
  std::vector<float> out(rect.area());
  // Samples are interleaved by channel, and the first channel of each pixel is taken as the mask.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = samples[i * channels];
  return out;
}

// A separable Gaussian blur, rows first and then columns, with radius as sigma. The mask comes
// back unchanged when it is empty, its size does not match width * height, or the radius is below
// 0.1; NaN and negative radii count as 0.
std::vector<float> feather(const std::vector<float>& mask, std::uint32_t width, std::uint32_t height,
                           float radius) {
  float s = std::isnan(radius)   ? 0.0f
            : std::isinf(radius) ? (radius > 0 ? 100000.0f : 0.0f)
                                 : std::max(radius, 0.0f);
  const std::uint64_t count = std::uint64_t{width} * height;
  if (count == 0 || count != mask.size() || s < 0.1f) return mask;
  // The bounds of the non-zero values; the blur reaches D beyond them.
  std::int64_t bx0 = width, bx1 = 0, by0 = height, by1 = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      if (mask[std::size_t{y} * width + x] != 0) {
        bx0 = std::min<std::int64_t>(bx0, x);
        bx1 = std::max<std::int64_t>(bx1, x + 1);
        by0 = std::min<std::int64_t>(by0, y);
        by1 = std::max<std::int64_t>(by1, y + 1);
      }
    }
  }
  // bx1 is at least 1 once a non-zero value has been seen, so 0 means there is nothing to blur.
  if (bx1 == 0) return mask;
  const float sigma = std::min(s, 100000.0f);
  const auto reach = static_cast<std::int64_t>(std::ceil(3.0f * sigma));
  // The blur cannot reach outside this box, so the work and the buffers are limited to it.
  const std::int64_t X0 = std::max<std::int64_t>(bx0 - reach, 0),
                     X1 = std::min<std::int64_t>(width, bx1 + reach);
  const std::int64_t Y0 = std::max<std::int64_t>(by0 - reach, 0),
                     Y1 = std::min<std::int64_t>(height, by1 + reach);
  // Normalised over the whole reach even where a line is shorter: beyond the canvas is unselected.
  const double q2 = static_cast<double>(sigma) * (static_cast<double>(sigma) + sigma);
  double norm = 1;
  for (std::int64_t k = 1; k <= reach; ++k) norm += 2 * std::exp(-static_cast<double>(k * k) / q2);
  auto taps_for = [&](std::int64_t n) {
    // No two pixels of a line of n lie more than n - 1 apart, so longer taps would never be used.
    // A line of 5 with reach 6 gets r = 4 and 9 taps.
    const std::int64_t r = std::min(reach, std::max<std::int64_t>(n - 1, 0));
    std::vector<float> taps(static_cast<std::size_t>(2 * r + 1));
    for (std::int64_t i = 0; i <= 2 * r; ++i)
      taps[static_cast<std::size_t>(i)] =
          static_cast<float>(std::exp(-static_cast<double>((i - r) * (i - r)) / q2) / norm);
    return taps;
  };
  const std::int64_t L = X1 - X0, N = Y1 - Y0;
  const std::vector<float> row_taps = taps_for(L);
  const std::vector<float> col_taps = taps_for(N);
  auto blur_line = [](const std::vector<float>& taps, const float* in, std::size_t stride, std::int64_t n,
                      float* out, std::size_t out_stride) {
    const auto r = static_cast<std::int64_t>(taps.size() / 2);
    for (std::int64_t x = 0; x < n; ++x) {
      float acc = 0;
      // Skips taps that fall off either end of the line. Values there are zero in the mask or off
      // the canvas, so they add nothing.
      for (std::int64_t t = std::max<std::int64_t>(0, r - x);
           t < static_cast<std::int64_t>(taps.size()) && x + t - r < n; ++t)
        acc += taps[static_cast<std::size_t>(t)] * in[static_cast<std::size_t>(x + t - r) * stride];
      out[static_cast<std::size_t>(x) * out_stride] = acc;
    }
  };
  std::vector<float> rows(static_cast<std::size_t>(N * L), 0.0f);
  // Only rows that hold mask values are blurred; the other rows of the buffer are already zero,
  // which is their correct result.
  base::parallel_for(static_cast<std::size_t>(by1 - by0), [&](std::size_t k) {
    const std::int64_t y = by0 + static_cast<std::int64_t>(k);
    blur_line(row_taps, &mask[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(X0)], 1, L,
              &rows[static_cast<std::size_t>((y - Y0) * L)], 1);
  });
  std::vector<float> out(mask.size(), 0.0f);
  // Each task writes one column with a stride of width, so no two tasks touch the same element.
  // Pixels outside the box keep their 0.
  base::parallel_for(static_cast<std::size_t>(L), [&](std::size_t col) {
    blur_line(col_taps, &rows[col], static_cast<std::size_t>(L), N,
              &out[static_cast<std::size_t>(Y0) * width + static_cast<std::size_t>(X0) + col], width);
  });
  for (float& v : out) {
    // Clears the faint tail of the blur, so that exact tests against zero treat such pixels as
    // unselected.
    if (std::abs(v) < 0.0000001f) v = 0;
  }
  return out;
}

// Mode 1 takes the larger value, 2 subtracts the mask, 3 takes the smaller, and any other mode
// stores the mask itself. A mask shorter than rect counts as 0 for the missing pixels, and a null
// current as an empty selection.
Surface combine(const Surface* current, const std::vector<float>& mask, const geom::Rect& rect,
                std::uint8_t mode) {
  Surface out(SELECTION);
  if (rect.is_empty()) return out;
  const std::vector<float> old = mode == 0 ? std::vector<float>{} : mask_from_surface(current, rect);
  std::vector<std::uint8_t> bytes(rect.area());
  base::parallel_for_ranges(bytes.size(), 65536, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      const float m = i < mask.size() ? mask[i] : 0.0f;
      const float c = i < old.size() ? old[i] : 0.0f;
      // The mask is rounded to a byte first, so it is compared on the same steps as the stored
      // selection. In mode 2 with c = 1 and m = 0.25, q gives 64 and the result is 191.
      const float n = static_cast<float>(q(m)) / 255.0f;
      float v = m;
      if (mode == 1) v = std::fmax(c, n);
      if (mode == 2) v = std::fmax(c - n, 0.0f);
      if (mode == 3) v = std::fmin(c, n);
      bytes[i] = q(v);
    }
  });
  out = Surface::from_interleaved(SELECTION, rect, bytes);
  out.prune();
  return out;
}

// Inverts inside canvas. Pixels outside it are left at 0 even where the source was unselected.
Surface inverted(const Surface& source_in, const geom::Rect& canvas) {
  const Surface source =
      source_in.format() == SELECTION ? source_in : source_in.convert(SELECTION);
  Surface out(SELECTION);
  if (canvas.is_empty()) return out;
  const std::uint8_t d = source.default_bytes()[0];
  const float one = 1.0f;
  const std::shared_ptr<raster::Tile> solid = out.solid_tile(std::span(&one, 1));
  const td::Source in_tiles(source);
  auto invert = [&](const td::Position& p) {
    const geom::TileCoord c = p.coord;
    const geom::Rect tile = c.rect();
    const geom::Rect& part = p.rect;
    const std::shared_ptr<Tile>* stored = in_tiles.stored(c);
    const raster::Tile* in = stored ? stored->get() : nullptr;
    // A whole tile that is absent and defaults to 0 inverts to fully selected, so the shared solid
    // tile serves without visiting its pixels.
    if (!in && part == tile && d == 0) return td::Result::put(solid);
    auto t = std::make_shared<raster::Tile>();
    t->data.assign(65536, 0);
    std::uint8_t any = 0;
    // all keeps 255 just while each pixel is 255, and any turns non-zero at the first selected
    // one. A cut position starts all at 0, since its pixels outside canvas stay 0 and it must not
    // become solid.
    std::uint8_t all = part == tile ? 255 : 0;
    for (std::int32_t y = part.y0; y < part.y1; ++y) {
      const std::size_t row = static_cast<std::size_t>(y - tile.y0) * 256;
      for (std::int32_t x = part.x0; x < part.x1; ++x) {
        const std::size_t at = row + static_cast<std::size_t>(x - tile.x0);
        const std::uint8_t v = static_cast<std::uint8_t>(255 - (in ? in->data[at] : d));
        t->data[at] = v;
        any |= v;
        all &= v;
      }
    }
    if (any == 0) return td::Result::keep();
    return td::Result::put(all == 255 ? solid : std::move(t));
  };
  must(td::run(out, must(td::positions(canvas)), invert, {.prune = true}));
  return out;
}

}  // namespace ostrel::algo::marquee
