/*
 * Applies a stroke's gathered coverage to base pixels and stores the result in the target, one
 * surface tile per job. The coverage tiles are first grouped by the surface tile that holds them.
 * Each job then reads the base samples, turns raw coverage into final strength row by row, and
 * passes the row to a function chosen once from pixel format and operation. That function marks
 * the pixels it painted, and the marks decide which get dither and whether the tile is written at
 * all.
 */
#include "composite.hpp"

#include <algorithm>
#include <new>
#include <vector>

#include "ostrel/color/convert.hpp"
#include "ostrel/raster/row_convert.hpp"
#include "ostrel/raster/surface.hpp"
#include "ostrel/raster/tile_driver.hpp"

namespace ostrel::paint::detail {
namespace {

using color::blend::BlendMode;
namespace driver = raster::tile_driver;

enum class Op { Erase, Normal, Blend };

// Working rows of one worker; sized for the widest region (one coverage tile row).
struct Scratch {
  std::vector<float> px;           // base samples of the region, overwritten with the result
  std::vector<float> sel;          // selection samples of the region
  std::vector<float> c;            // coverage of one row after shaping, opacity and selection
  std::vector<std::uint8_t> done;  // pixels painted or erased in the row (dithered)
  // Blend modes other than Normal: the row's painted pixels gathered for the sRGB round trip.
  std::vector<std::uint32_t> at;
  std::vector<float> samples;
  std::vector<raster::Rgba> b, s;
  std::vector<float> b_rgb, s_rgb, x_rgb;

  // A region is clipped to one coverage tile, so a row never outgrows these buffers and they are
  // sized just once.
  Scratch() {
    c.resize(COV_TILE_SIZE);
    done.resize(COV_TILE_SIZE);
    at.resize(COV_TILE_SIZE);
    samples.resize(COV_TILE_SIZE * color::MAX_CHANNELS);
    b.resize(COV_TILE_SIZE);
    s.resize(COV_TILE_SIZE);
    b_rgb.resize(COV_TILE_SIZE * 3);
    s_rgb.resize(COV_TILE_SIZE * 3);
    x_rgb.resize(COV_TILE_SIZE * 3);
  }
};

// One row of pixels, the colour decided once for the whole pass.
struct RowJob {
  float* px;                // the row's samples, format channels per pixel
  const float* c;           // shaped coverage; not above 0: skipped
  const float* c0;          // raw accumulated coverage
  const float* tile_color;  // the row's accumulated colour (n per pixel), or null
  // Row functions write 0 as well as 1, since the buffer still holds the marks of the previous
  // row.
  std::uint8_t* done;
  std::int32_t count;
};

// Settings shared read-only by all rows; the pointer refers to the caller's object, which must
// outlive the pass.
struct Pass {
  color::PixelFormat format;
  const CompositeSettings* settings;
  bool lock_alpha;
  raster::Rgba paint_rgba;  // the paint colour as sRGB, for the blend modes
};

// Paints over straight, not premultiplied, colour with N colour channels and optional alpha. With
// h = 0.5 over alpha 0.5, n is 0.75; a sample of 0 under paint of 1 becomes 0.5 / 0.75, about
// 0.67.
template <int N, bool A>
void normal_row(const Pass& pass, const RowJob& row) {
  constexpr int S = N + (A ? 1 : 0);
  const float* k_base = pass.settings->paint.data();
  for (std::int32_t i = 0; i < row.count; ++i) {
    row.done[i] = 0;
    const float c = row.c[i];
    if (!(c > 0.0f)) continue;
    float* p = row.px + static_cast<std::size_t>(i) * S;
    float k[N];
    if (row.tile_color) {
      // The stored colour is a sum weighted by raw coverage, so it is divided by c0 and not by the
      // shaped c. A positive c implies a positive c0, because composite clears c elsewhere.
      for (int j = 0; j < N; ++j) k[j] = row.tile_color[static_cast<std::size_t>(i) * N + j] / row.c0[i];
    } else {
      for (int j = 0; j < N; ++j) k[j] = k_base[j];
    }
    if constexpr (A) {
      const float pa = p[N];
      // With alpha locked, a transparent pixel must stay so; it is left unmarked and gets no
      // dither.
      if (pass.lock_alpha && !(pa > 0.0f)) continue;
      const float h = c * k_base[N];
      const float n = h + pa * (1.0f - h);
      if (n > 0.0f) {
        for (int j = 0; j < N; ++j) p[j] = (h * k[j] + pa * p[j] * (1.0f - h)) / n;
      }
      // Under the lock the colour still mixes as usual, but the old alpha stays.
      if (!pass.lock_alpha) p[N] = n;
    } else {
      for (int j = 0; j < N; ++j) p[j] = p[j] + c * (k[j] - p[j]);
    }
    row.done[i] = 1;
  }
}

// Scales alpha alone and leaves colour in place: c = 0.25 takes 0.8 to 0.6.
template <int N, bool A>
void erase_row(const Pass& pass, const RowJob& row) {
  constexpr int S = N + (A ? 1 : 0);
  for (std::int32_t i = 0; i < row.count; ++i) {
    const float c = row.c[i];
    row.done[i] = c > 0.0f ? 1 : 0;
    if (!(c > 0.0f)) continue;
    if constexpr (A) {
      if (!pass.lock_alpha) {
        float* p = row.px + static_cast<std::size_t>(i) * S;
        p[N] = p[N] * (1.0f - c);
      }
    }
  }
}

// Any mode but Normal and Dissolve mixes in sRGB: the painted pixels of the row go through RGBA
// together, so the format is looked at once per row.
template <int N, bool A>
void blend_row(const Pass& pass, const RowJob& row, Scratch& sc) {
  // Works in four steps: gather the painted pixels side by side, convert them to RGBA, blend, then
  // scatter the results back.
  constexpr int S = N + (A ? 1 : 0);
  std::uint32_t m = 0;
  for (std::int32_t i = 0; i < row.count; ++i) {
    row.done[i] = 0;
    const float c = row.c[i];
    if (!(c > 0.0f)) continue;
    const float* p = row.px + static_cast<std::size_t>(i) * S;
    if constexpr (A) {
      if (pass.lock_alpha && !(p[N] > 0.0f)) continue;
    }
    row.done[i] = 1;
    // Remembers which column each gathered pixel came from, for its coverage and for the way back.
    sc.at[m] = static_cast<std::uint32_t>(i);
    std::copy_n(p, S, sc.samples.data() + static_cast<std::size_t>(m) * S);
    ++m;
  }
  if (m == 0) return;
  raster::to_rgba_row(pass.format, std::span<const float>(sc.samples.data(), m * S),
                      std::span(sc.b.data(), m));
  if (row.tile_color) {
    const float* k_base = pass.settings->paint.data();
    for (std::uint32_t j = 0; j < m; ++j) {
      const std::uint32_t i = sc.at[j];
      // Reuses the buffer that held the base samples, which is possible because they have already
      // been converted into sc.b.
      float* k = sc.samples.data() + static_cast<std::size_t>(j) * S;
      for (int q = 0; q < N; ++q) k[q] = row.tile_color[static_cast<std::size_t>(i) * N + q] / row.c0[i];
      // The accumulated colour has no alpha of its own, so the paint's is used.
      if constexpr (A) k[N] = k_base[N];
    }
    raster::to_rgba_row(pass.format, std::span<const float>(sc.samples.data(), m * S),
                        std::span(sc.s.data(), m));
  } else {
    std::fill_n(sc.s.data(), m, pass.paint_rgba);
  }
  for (std::uint32_t j = 0; j < m; ++j) {
    for (int q = 0; q < 3; ++q) {
      sc.b_rgb[j * 3 + q] = sc.b[j][q];
      sc.s_rgb[j * 3 + q] = sc.s[j][q];
    }
  }
  color::blend::blend_rows(pass.settings->mode, sc.b_rgb.data(), sc.s_rgb.data(), sc.x_rgb.data(), m, 1.0f);
  for (std::uint32_t j = 0; j < m; ++j) {
    const raster::Rgba& b = sc.b[j];
    const raster::Rgba& s = sc.s[j];
    const float h = row.c[sc.at[j]] * s[3];
    // Also keeps n above zero for the division below.
    if (!(h > 0.0f)) continue;  // the result is the backdrop, still sent back through the format
    const float a = b[3];
    const float n = h + a * (1.0f - h);
    raster::Rgba out;
    for (int q = 0; q < 3; ++q) {
      // Three parts: backdrop alone, paint alone, and the blended colour where both overlap. Their
      // weights add up to n, so dividing by it gives straight colour again; with a and h both 0.5
      // each weight is 0.25 of 0.75, a third.
      out[q] = (b[q] * a * (1.0f - h) + s[q] * (1.0f - a) * h + sc.x_rgb[j * 3 + q] * a * h) / n;
    }
    out[3] = pass.lock_alpha ? a : n;
    sc.b[j] = out;
  }
  raster::from_rgba_row(pass.format, std::span<const raster::Rgba>(sc.b.data(), m),
                        std::span(sc.samples.data(), m * S));
  for (std::uint32_t j = 0; j < m; ++j) {
    std::copy_n(sc.samples.data() + static_cast<std::size_t>(j) * S, S,
                row.px + static_cast<std::size_t>(sc.at[j]) * S);
  }
}

using RowFn = void (*)(const Pass&, const RowJob&, Scratch&);

// Lambdas without captures convert to plain function pointers, which gives all three operations
// one signature.
template <int N, bool A>
RowFn pick_op(Op op) {
  switch (op) {
    case Op::Erase:
      return [](const Pass& p, const RowJob& r, Scratch&) { erase_row<N, A>(p, r); };
    case Op::Normal:
      return [](const Pass& p, const RowJob& r, Scratch&) { normal_row<N, A>(p, r); };
    case Op::Blend:
      return [](const Pass& p, const RowJob& r, Scratch& s) { blend_row<N, A>(p, r, s); };
  }
  return nullptr;
}

// Any channel count other than 1 or 3 is handled as four.
RowFn pick_row(const color::PixelFormat& format, Op op) {
  const std::size_t n = color::channels(format.mode);
  if (n == 1) return format.alpha ? pick_op<1, true>(op) : pick_op<1, false>(op);
  if (n == 3) return format.alpha ? pick_op<3, true>(op) : pick_op<3, false>(op);
  return format.alpha ? pick_op<4, true>(op) : pick_op<4, false>(op);
}

// A half-open range of the sorted keys that fall in one surface tile.
struct Group {
  geom::TileCoord coord;
  std::size_t first = 0;  // into the keys sorted by surface tile
  std::size_t end = 0;
};

}  // namespace

// Returns the coverage bounds, or an allocation error. Without a shaper the raw coverage is used,
// and without a selection every pixel counts in full.
std::expected<geom::Rect, raster::AllocationError> composite(
    const CoverageMap& coverage, const CompositeSettings& settings, const RowShaper* shaper,
    const raster::Surface& base, raster::Surface& target, const raster::Surface* selection, bool lock_alpha) {
  const geom::Rect bounds = coverage.bounds();
  if (coverage.tiles().empty() || bounds.is_empty()) return bounds;
  const color::PixelFormat format = target.format();
  const std::size_t samples_per_pixel = format.channels();
  // Dissolve paints like Normal, because its coverage has already been turned into 0 or 1 per
  // pixel. Erasing overrides the blend mode.
  const Op op = settings.erase                                                                 ? Op::Erase
                : (settings.mode == BlendMode::Normal || settings.mode == BlendMode::Dissolve) ? Op::Normal
                                                                                               : Op::Blend;
  const RowFn row_fn = pick_row(format, op);
  Pass pass{format, &settings, lock_alpha, {}};
  if (op == Op::Blend) pass.paint_rgba = raster::to_rgba(format, settings.paint);
  const bool dissolve = settings.mode == BlendMode::Dissolve;
  const std::uint64_t dissolve_salt = settings.seed * DISSOLVE_MULTIPLIER;
  const bool dithered = settings.dither;
  // The caller's CMYK space is taken once and set around each job, so all tiles convert alike.
  const auto& cmyk = color::convert::current_cmyk_space();

  std::vector<CovKey> keys;
  std::vector<Group> groups;
  std::vector<driver::Position> positions;
  try {
    keys = coverage.sorted_keys();
    // The right shift rounds down for negative tiles too, so -1 belongs to surface tile -1 and not
    // to 0.
    auto surface_tile = [](const CovKey& k) {
      return geom::TileCoord{k.tx >> (8 - COV_TILE_SHIFT), k.ty >> (8 - COV_TILE_SHIFT)};
    };
    // Brings the keys of a surface tile together, which the loop below relies on: it compares with
    // the last group alone. Being stable, the sort keeps the order of sorted_keys within a tile.
    std::stable_sort(keys.begin(), keys.end(),
                     [&](const CovKey& a, const CovKey& b) { return surface_tile(a) < surface_tile(b); });
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const geom::TileCoord coord = surface_tile(keys[i]);
      if (groups.empty() || !(groups.back().coord == coord)) groups.push_back({coord, i, i});
      groups.back().end = i + 1;
    }
    positions.reserve(groups.size());
    // Entry for entry in step with `groups`; the kernel finds its group by this index.
    for (const Group& g : groups) positions.push_back({g.coord, g.coord.rect().intersect(bounds)});
  } catch (const std::bad_alloc&) {
    return std::unexpected(
        raster::AllocationError::OutOfMemory{keys.size() * (sizeof(CovKey) + sizeof(Group))});
  }

  const driver::Source target_tiles(target);
  auto kernel = [&](const driver::Position& position) -> driver::Result {
    // The index comes from the address, so the position must be an element of this very vector,
    // not a copy, and the vector must not grow once the run has started.
    const std::size_t g = static_cast<std::size_t>(&position - positions.data());
    const Group& group = groups[g];
    return color::convert::with_cmyk_space(cmyk, [&]() -> driver::Result {
      // Each job has its own buffers, so jobs share no writable rows.
      Scratch sc;
      raster::Surface scratch(format);
      // Starts from the target's current tile so that pixels outside the regions written below
      // keep their values.
      scratch.put_tiles(raster::TileEntry{group.coord, target_tiles.at(group.coord)});
      bool wrote = false;
      for (std::size_t k = group.first; k < group.end; ++k) {
        const CovKey& key = keys[k];
        const geom::Rect region = cov_tile_rect(key).intersect(bounds);
        if (region.is_empty()) continue;
        const CovTile& tile = coverage.tiles().at(key);
        // Reads from base and not from the target, and the whole region is written back later, so
        // unpainted pixels in it return to their base values.
        base.read_region_into(region, sc.px);
        std::size_t sel_stride = 0;
        if (selection) {
          selection->read_region_into(region, sc.sel);
          // Only the first sample of each selection pixel is used; the stride steps over the rest.
          sel_stride = selection->format().channels();
        }
        const std::int32_t width = static_cast<std::int32_t>(region.width());
        const std::int32_t tx0 = key.tx * COV_TILE_SIZE, ty0 = key.ty * COV_TILE_SIZE;
        // A tile's own colours are used only if their channel count fits the format; otherwise the
        // single paint colour applies.
        const bool tile_color = !tile.color.empty() && coverage.channels() == color::channels(format.mode);
        bool any = false;
        for (std::int32_t y = region.y0; y < region.y1; ++y) {
          // Coverage rows are indexed from the tile's corner, not the region's, which may have
          // been clipped.
          const std::size_t row_at = static_cast<std::size_t>(y - ty0) * COV_TILE_SIZE + (region.x0 - tx0);
          const float* c0 = tile.cov.data() + row_at;
          float* c = sc.c.data();
          bool live = false;
          for (std::int32_t i = 0; i < width; ++i) {
            // Negative and NaN coverage becomes 0, and a row with nothing positive skips the
            // shaper.
            c[i] = c0[i] > 0.0f ? c0[i] : 0.0f;
            live |= c0[i] > 0.0f;
          }
          if (!live) continue;
          // Changes c in place, before opacity and selection are applied.
          if (shaper) (*shaper)(tile, key, y, region.x0, region.x1, c);
          const std::size_t line = static_cast<std::size_t>(y - region.y0) * width;
          for (std::int32_t i = 0; i < width; ++i) {
            // Clears whatever the shaper set where there was no raw coverage; the row functions
            // divide by c0 there.
            if (!(c0[i] > 0.0f)) {
              c[i] = 0.0f;
              continue;
            }
            const float m = selection ? sc.sel[(line + i) * sel_stride] : 1.0f;
            float v = std::min(settings.opacity * c[i] * m, 1.0f);
            // Catches NaN as well, which std::min lets through here.
            if (!(v > 0.0f)) v = 0.0f;
            if (dissolve && v > 0.0f) {
              // At strength 0.3 a pixel is painted fully if its hash is below 0.3 and otherwise
              // not at all. The hash depends on position and seed alone, so a repeat gives the
              // same pattern.
              const float u = unit_hash(pixel_key(region.x0 + i, y) ^ dissolve_salt);
              v = u < v ? 1.0f : 0.0f;
            }
            c[i] = v;
          }
          RowJob job{sc.px.data() + line * samples_per_pixel,
                     c,
                     c0,
                     tile_color ? tile.color.data() + row_at * coverage.channels() : nullptr,
                     sc.done.data(),
                     width};
          row_fn(pass, job, sc);
          for (std::int32_t i = 0; i < width; ++i) {
            if (!sc.done[i]) continue;
            any = true;
            if (!dithered) continue;
            // Shifts all samples of a pixel by the same fraction of a 1/255 step: a hash of 0.75
            // adds 0.25 / 255.
            const float d = (unit_hash(pixel_key(region.x0 + i, y) ^ DITHER_SALT) - 0.5f) / 255.0f;
            float* p = job.px + static_cast<std::size_t>(i) * samples_per_pixel;
            for (std::size_t q = 0; q < samples_per_pixel; ++q) p[q] += d;
          }
        }
        if (!any) continue;
        scratch.write_region(region, sc.px);
        wrote = true;
      }
      // A tile where nothing was painted is kept as it is; otherwise the scratch surface's tile
      // replaces it.
      if (!wrote) return driver::Result::keep();
      return driver::Result::put_encoded(scratch.tiles().begin()->second);
    });
  };
  auto ran = driver::run(target, positions, kernel);
  if (!ran) {
    if (const auto* oom = std::get_if<raster::AllocationError>(&ran.error())) return std::unexpected(*oom);
    // Any failure of the run that isn't an allocation error is reported as too large.
    return std::unexpected(raster::AllocationError::TooLarge{});
  }
  return bounds;
}

}  // namespace ostrel::paint::detail
