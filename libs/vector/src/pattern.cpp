/*
 * Prepares document patterns as repeating tiles in the document's colour mode and paints them.
 * pattern_rgba converts the samples, through a profile-aware carry where that applies and by plain
 * formulas otherwise, and the result is premultiplied into a Tile. A Placement turns pixel
 * positions into tile positions, and render_into samples the tile at each pixel of a region.
 * PreparedPatterns builds tiles on demand and shares them between threads: a lock guards the cache
 * lists, while each cell's once flag guards the building of its tile.
 */
#include "ostrel/vector/pattern.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "ostrel/base/panic.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/color/convert.hpp"
#include "ostrel/color/layer_mode.hpp"
#include "ostrel/color/linear_light.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/raster/row_convert.hpp"

namespace ostrel::vector::pattern {

using color::ColorMode;

namespace {

bool drawable(const doc::Pattern& p) {
  // The product is taken in 64 bits, as two large 32-bit sides could wrap round and pass the
  // limit. Later code relies on this test for non-zero sides.
  return p.width != 0 && p.height != 0 && std::uint64_t{p.width} * p.height <= MAX_PATTERN_PIXELS;
}

std::int64_t rem_euclid(std::int64_t a, std::int64_t m) {
  // The remainder takes the sign of a in C++, so -1 % 8 is -1; adding m gives 7, the last column
  // of a tile 8 wide.
  const std::int64_t r = a % m;
  return r < 0 ? r + m : r;
}

// Weighting colour by alpha keeps the hidden colour of transparent texels out of the blend in
// Tile::sample, which divides the alpha out again.
Tile premultiplied(const doc::Pattern& p, std::vector<Rgba> px) {
  for (Rgba& t : px) {
    t[0] *= t[3];
    t[1] *= t[3];
    t[2] *= t[3];
  }
  return Tile{p.width, p.height, std::move(px)};
}

// An RGB or grey pattern's samples carried into an RGB, grey or Lab document's light and mode, as
// RGBA of the document's format, into `px`; false where the carry does not apply (patterns of CMYK and
// Lab, and CMYK documents, keep their values) or the profiles cannot be linked.
bool carried_rgba(const doc::Pattern& pattern, const color::SampleSpace& document, const geom::Rect& r,
                  std::vector<Rgba>& px) {
  const ColorMode own = color::layer_mode(pattern.surface.format().mode), mode = document.mode();
  if (!(own == ColorMode::Rgb || own == ColorMode::Grayscale) || mode == ColorMode::Cmyk) return false;
  auto carry = color::SampleCarry::make(pattern.space().given_to(document), document);
  if (!carry) return false;
  // With nothing to change in light or mode, the pixels are read directly and the band buffers are
  // not needed.
  if (!carry->changes() && own == mode) {
    pattern.surface.read_rgba_into(r, px);
    return true;
  }
  const color::PixelFormat from = pattern.surface.format();
  const color::PixelFormat to{mode, color::SampleType::F32, true};
  // A band of rows at a time: a large pattern's tile is all the memory it takes.
  const std::size_t width = static_cast<std::size_t>(r.width());
  // About 65536 pixels per band: a pattern 1000 wide is carried 65 rows at a time, and one wider
  // than 65536 a single row at a time. The width is not zero, because pattern_rgba has already
  // rejected such patterns.
  const std::int32_t rows = static_cast<std::int32_t>(std::max<std::size_t>(1, (std::size_t{1} << 16) / width));
  std::vector<float> samples, out;
  for (std::int32_t y = r.y0; y < r.y1; y += rows) {
    const geom::Rect band{r.x0, y, r.x1, std::min(r.y1, y + rows)};
    const std::size_t n = width * static_cast<std::size_t>(band.height());
    pattern.surface.read_region_into(band, samples);
    out.resize(n * to.channels());
    carry->run(samples.data(), from.channels(), out.data(), to.channels(), n);
    ::ostrel::raster::to_rgba_row(to, out, std::span(px).subspan(width * static_cast<std::size_t>(y - r.y0), n));
  }
  return true;
}

}  // namespace

std::vector<Rgba> pattern_rgba(const doc::Pattern& pattern, const color::SampleSpace& document) {
  if (!drawable(pattern)) return {};
  const geom::Rect r{0, 0, base::clamp_cast<std::int32_t>(pattern.width),
                     base::clamp_cast<std::int32_t>(pattern.height)};
  std::vector<Rgba> px(static_cast<std::size_t>(r.area()));
  // A false result comes before anything is written to px, so the plain path below starts afresh.
  if (carried_rgba(pattern, document, r, px)) return px;
  pattern.surface.read_rgba_into(r, px);
  // Linear light as the colours it shows, which the plain conversions below take.
  if (const std::optional<color::light::Curve> curve = color::light::curve_of(pattern.surface.format().mode);
      curve && pattern.space().linear()) {
    // Taking px.front() needs at least one pixel, which the drawable test above ensures.
    color::light::encode_samples(*curve, std::span(px.front().data(), px.size() * 4), 4, 3, false);
  }
  const ColorMode own = pattern.surface.format().mode;
  const ColorMode mode = document.mode();
  if (mode == own) return px;
  switch (mode) {
    case ColorMode::Bitmap:
    case ColorMode::Grayscale:
    case ColorMode::Duotone:
      for (Rgba& p : px) {
        // Luma weights that add up to 1, so neutral greys keep their value while pure red becomes
        // 0.299.
        const float g = (0.299f * p[0] + 0.587f * p[1]) + 0.114f * p[2];
        p = ::ostrel::raster::to_rgba({mode, color::SampleType::F32, true}, std::array<float, 2>{g, p[3]});
      }
      break;
    case ColorMode::Cmyk:
      for (Rgba& p : px) {
        const auto c = color::convert::rgb_to_cmyk(p[0], p[1], p[2]);
        // The ink values are turned back into RGBA, so a tile has the same four-channel layout in
        // every mode.
        p = ::ostrel::raster::to_rgba({ColorMode::Cmyk, color::SampleType::F32, true},
                            std::array<float, 5>{c[0], c[1], c[2], c[3], p[3]});
      }
      break;
    default:
      break;
  }
  return px;
}

std::optional<Tile> Tile::make(const doc::Pattern& pattern, const color::SampleSpace& document) {
  if (!drawable(pattern)) return std::nullopt;
  return premultiplied(pattern, pattern_rgba(pattern, document));
}

Rgba Tile::sample(double u, double v) const {
  // Besides having nothing to show, an empty tile would make the wrapping below divide by zero.
  if (width == 0 || height == 0) return {0, 0, 0, 0};
  // Texel centres lie at half coordinates. u = 0.5 falls exactly on column 0, while u = 0 gives x
  // = -0.5 and mixes column 0 equally with the last column, which makes the tile repeat without a
  // seam.
  const double x = u - 0.5, y = v - 0.5;
  const double fi = std::floor(x), fj = std::floor(y);
  const double fx = x - fi, fy = y - fj;
  const std::int64_t i = base::saturating_cast<std::int64_t>(fi);
  const std::int64_t j = base::saturating_cast<std::int64_t>(fj);
  const std::int64_t w = width, h = height;
  // The neighbour is found with a saturating add, because a huge coordinate may already sit at the
  // top of the 64-bit range.
  const std::int64_t c0 = rem_euclid(i, w), c1 = rem_euclid(base::sat_add(i, std::int64_t{1}), w);
  const std::int64_t r0 = rem_euclid(j, h), r1 = rem_euclid(base::sat_add(j, std::int64_t{1}), h);
  const double weights[4] = {(1.0 - fx) * (1.0 - fy), fx * (1.0 - fy), (1.0 - fx) * fy, fx * fy};
  const std::int64_t idx[4] = {r0 * w + c0, r0 * w + c1, r1 * w + c0, r1 * w + c1};
  float s[4] = {0, 0, 0, 0};
  for (int k = 0; k < 4; ++k) {
    // On a texel centre three of the weights are zero, so a single texel is read.
    if (weights[k] == 0.0) continue;
    const float wk = static_cast<float>(weights[k]);
    const Rgba& t = texels[static_cast<std::size_t>(idx[k])];
    for (int c = 0; c < 4; ++c) s[c] += t[c] * wk;
  }
  // Rejects zero and NaN alpha before the division. Opaque red mixed half and half with a
  // transparent texel sums to (0.5, 0, 0, 0.5) and comes back as full red at alpha 0.5.
  if (!(s[3] > 0.0f)) return {0, 0, 0, 0};
  return {s[0] / s[3], s[1] / s[3], s[2] / s[3], std::min(s[3], 1.0f)};
}

Placement Placement::make(const geom::Rect& frame, bool link, double phase_x, double phase_y, double scale,
                          double angle_degrees) {
  Placement p;
  p.origin_x = phase_x;
  p.origin_y = phase_y;
  // Linked patterns count their phase from the frame's corner, unlinked ones from the canvas
  // origin.
  if (link && !frame.is_empty()) {
    p.origin_x += frame.x0;
    p.origin_y += frame.y0;
  }
  const double a = angle_degrees * 0.017453292519943295;
  p.cos = std::cos(a);
  p.sin = std::sin(a);
  // Stored as the inverse because render_into goes from pixels to texels: at scale 2 one pixel
  // step covers half a texel. A non-finite scale, or one of 0.001 or less, counts as 1.
  p.inv_scale = std::isfinite(scale) && scale > 0.001 ? 1.0 / scale : 1.0;
  return p;
}

std::vector<Rgba> render(const Tile& tile, const Placement& pl, const geom::Rect& region) {
  std::vector<Rgba> out(static_cast<std::size_t>(region.area()));
  render_into(tile, pl, region, out);
  return out;
}

void render_into(const Tile& tile, const Placement& pl, const geom::Rect& region, std::span<Rgba> out) {
  // Pixels are written row after row without gaps, so out needs room for the region's whole area;
  // anything beyond that is left untouched.
  base::check_range(0, static_cast<std::size_t>(region.area()), out.size());
  Rgba* at = out.data();
  for (std::int64_t y = region.y0; y < region.y1; ++y) {
    // Sampling at pixel centres means that an unscaled, unrotated tile at a whole-pixel origin
    // lands on texel centres and is copied without blurring.
    const double dy = static_cast<double>(y) + 0.5 - pl.origin_y;
    for (std::int64_t x = region.x0; x < region.x1; ++x) {
      const double dx = static_cast<double>(x) + 0.5 - pl.origin_x;
      const double u = pl.inv_scale * (pl.cos * dx - pl.sin * dy);
      const double v = pl.inv_scale * (pl.cos * dy + pl.sin * dx);
      *at++ = tile.sample(u, v);
    }
  }
}

// The cache keys are positions in this list and lookups point into it, so the patterns must stay
// in place, in the same order, while this object is in use.
PreparedPatterns::PreparedPatterns(std::span<const doc::Pattern> patterns, const color::SampleSpace& document)
    : patterns_(patterns), space_(document), mode_(document.mode()) {}

PreparedPatterns::PreparedPatterns(const doc::Document& document)
    : PreparedPatterns(document.patterns, doc::sample_space(document)) {}

std::shared_ptr<const Tile> PreparedPatterns::build(const doc::Pattern& p, bool values) const {
  const color::SampleSpace own = p.space();
  // Values are the pattern's own samples, whatever light they would mean.
  const color::SampleSpace as_values(mode_, own.depth(), own.icc());
  return std::make_shared<const Tile>(premultiplied(p, pattern_rgba(p, values ? as_values : space_)));
}

std::shared_ptr<const Tile> PreparedPatterns::get(std::string_view id, std::string_view name) const {
  return tile(id, name, false);
}

std::shared_ptr<const Tile> PreparedPatterns::values(std::string_view id, std::string_view name) const {
  return tile(id, name, true);
}

std::shared_ptr<const Tile> PreparedPatterns::tile(std::string_view id, std::string_view name,
                                                   bool values) const {
  const doc::Pattern* found = doc::Pattern::find(patterns_, id, name);
  if (!found || !drawable(*found)) return nullptr;
  // Each pattern has two keys, one per kind of tile: pattern 3 uses 6 for its shown colours and 7
  // for its raw values.
  const std::size_t index = 2 * static_cast<std::size_t>(found - patterns_.data()) + (values ? 1 : 0);
  std::shared_ptr<Cell> cell;
  {
    // The lock covers just the search for a cell. Building happens after it is released, so a slow
    // tile does not hold up requests for others.
    std::lock_guard guard(lock_);
    for (const auto& [i, c] : cache_) {
      if (i == index) {
        cell = c;
        break;
      }
    }
    if (!cell) {
      // Four floats per texel make 16 bytes, so a 1000 by 1000 tile is charged 16,000,000. The
      // charge is made when the cell is created, before its tile exists.
      const std::uint64_t bytes = std::uint64_t{found->width} * found->height * 16;
      const std::uint64_t left = used_ < CACHE_BUDGET ? CACHE_BUDGET - used_ : 0;
      if (cache_.size() < CACHE_ENTRIES && bytes <= left) {
        cell = std::make_shared<Cell>();
        cache_.emplace_back(index, cell);
        used_ += bytes;
      } else if (oversize_.second && oversize_.first == index) {
        cell = oversize_.second;
      } else {
        cell = std::make_shared<Cell>();
        oversize_ = {index, cell};
      }
    }
  }
  // Threads that ask for the same cell wait here until the first has built it. If the build
  // throws, the flag stays unset and the next caller tries again.
  std::call_once(cell->once, [&] { cell->tile = build(*found, values); });
  return cell->tile;
}

// Applies the same lookup and size test as tile, but builds nothing and takes no lock.
const doc::Pattern* PreparedPatterns::find(std::string_view id, std::string_view name) const noexcept {
  const doc::Pattern* found = doc::Pattern::find(patterns_, id, name);
  return found && drawable(*found) ? found : nullptr;
}

std::uint64_t PreparedPatterns::used() const {
  std::lock_guard guard(lock_);
  return used_;
}

std::size_t PreparedPatterns::cached() const {
  std::lock_guard guard(lock_);
  return cache_.size();
}

}  // namespace ostrel::vector::pattern
