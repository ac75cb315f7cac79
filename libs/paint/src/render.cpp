/*
 * Turns stroke points into tiles of accumulated coverage and blends them into a surface, within a
 * memory and a work budget. Points go through a smoother and a dab walker into pending lists,
 * which are rasterised at the end of each push and of finish. Wet edges, the dual tip and a
 * stroke-wide texture wait until composite or dense_coverage reads the tiles, because they shape
 * the accumulated result and not single dabs. Exceeding a budget or running out of memory while
 * accumulating sets refused_; further batches are then dropped and both readouts return that
 * error.
 */
#include "ostrel/paint/render.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>

#include "composite.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/paint/dynamics.hpp"
#include "ostrel/raster/rgba.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::paint {
namespace {

// Colour planes are needed only when dabs can differ in colour. An eraser lays no colour, and
// without a format the channel count is unknown. The size estimate and the constructor both ask
// here, so they agree on the planes.
bool keeps_color(const brush::BrushSettings& brush, const std::optional<color::PixelFormat>& format) {
  return brush.colorDynamics.enabled && !brush.erase && format.has_value();
}

// Saturates, so that an enormous stroke still exceeds its budget instead of wrapping round to a
// small number.
std::uint64_t mul(std::uint64_t a, std::uint64_t b) noexcept {
  return base::sat_mul(a, b);
}

// Dabs of at least this many pixels go to the pool; smaller ones cost less than handing them out.
constexpr std::uint64_t LARGE_DAB_PIXELS = 256 * 256;

// The stroke-level shaping of accumulated coverage: wet edges from the largest edge value, the
// dual tip, and the stroke's texture when it is not applied per dab.
struct Shaping {
  // The pointers borrow from the renderer, so a Shaping must not outlive it.
  const BrushContext* context;
  const CoverageMap* dual;
  const PatternImage* texture;  // null unless the texture shapes the whole stroke

  // When this is false, row would leave the values as they are, so callers can skip it.
  bool active_for(const CovTile& tile) const noexcept { return !tile.edge.empty() || dual || texture; }

  // Reshapes one row of a single tile in place; c[0] belongs to x0, and x0..x1 must lie inside the
  // tile. Wet edges come first, then the dual tip, then the texture, each working on the result of
  // the one before.
  void row(const CovTile& tile, const CovKey& key, std::int32_t y, std::int32_t x0, std::int32_t x1,
           float* c) const {
    const brush::BrushSettings& b = context->brush();
    const std::int32_t tx0 = key.tx * COV_TILE_SIZE;
    const std::size_t row_at = static_cast<std::size_t>(y - key.ty * COV_TILE_SIZE) * COV_TILE_SIZE;
    const float* edge = tile.edge.empty() ? nullptr : tile.edge.data() + row_at;
    // No tile under this key means the dual tip never reached the area. Its coverage then counts
    // as 0 and still goes through the combine mode, which decides what 0 does.
    const CovTile* dual_tile = nullptr;
    if (dual) {
      const auto it = dual->tiles().find(key);
      if (it != dual->tiles().end()) dual_tile = &it->second;
    }
    const float depth = std::clamp(b.texture.depth, 0.0f, 1.0f);
    for (std::int32_t x = x0; x < x1; ++x) {
      float& v = c[x - x0];
      // Pixels the main tip left empty stay empty, whatever the dual tip or texture holds there.
      if (!(v > 0.0f)) continue;
      const std::size_t i = row_at + static_cast<std::size_t>(x - tx0);
      if (edge) {
        // An edge value of 0 keeps the full coverage, 0.25 gives e = 0.5 and a factor of 0.75, and
        // 0.5 or more halves it. The paint is therefore thinner inside the stroke than along its
        // rim.
        const float e = std::clamp(((1.0f - edge[i - row_at]) - 0.5f) * 2.0f, 0.0f, 1.0f);
        const float s = e * e * (3.0f - 2.0f * e);
        v = v * (0.5f + 0.5f * s);
      }
      if (dual) {
        const float d = dual_tile ? dual_tile->cov[i] : 0.0f;
        v = v <= 0.0f ? 0.0f : std::clamp(mask_combine(b.dualBrush.mode, v, d, 1.0f), 0.0f, 1.0f);
      }
      if (texture) {
        // Takes surface coordinates, not tile ones, so the grain runs on across tile borders.
        v = texture_combine(b.texture.mode, v, BrushContext::texture_at(*texture, x, y, b.texture.scale),
                            depth);
      }
    }
  }
};

Shaping shaping_of(const BrushContext& context, const std::optional<CoverageMap>& dual) {
  const auto& b = context.brush();
  // A texture applied to each tip is left out here, or it would shape the stroke a second time.
  const PatternImage* texture = context.texture() && !b.texture.eachTip ? context.texture().get() : nullptr;
  return {&context, dual ? &*dual : nullptr, texture};
}

}  // namespace

StrokeBudget StrokeBudget::standard() noexcept {
  return {raster::allocation_limit(), STROKE_WORK_BUDGET};
}

// Each tile has one coverage plane, one more for wet edges and one per colour channel when dabs
// carry colour. Wet edges with three colour channels make 1 + 1 + 3 = 5 float planes, plus the
// tile and key records.
std::uint64_t coverage_bytes(const brush::BrushSettings& brush,
                             const std::optional<color::PixelFormat>& format,
                             const StrokeEstimate& estimate) noexcept {
  std::uint64_t planes = 1;
  if (brush.wetEdges) ++planes;
  if (keeps_color(brush, format)) planes += color::channels(format->mode);
  const std::uint64_t tile = COV_TILE_PIXELS * sizeof(float);
  return mul(estimate.coverage_tiles, mul(planes, tile) + sizeof(CovTile) + sizeof(CovKey));
}

// Works from the estimate alone, so a stroke that is too large can be turned down before any tile
// exists. With dense set, one float for each pixel of the bounds is added for the flat copy.
std::expected<void, StrokeError> check_budget(const brush::BrushSettings& brush,
                                              const std::optional<color::PixelFormat>& format,
                                              const StrokeEstimate& estimate, const StrokeBudget& budget,
                                              bool dense) {
  std::uint64_t memory = coverage_bytes(brush, format, estimate);
  if (dense) memory = base::sat_add(memory, mul(estimate.bounds.area(), sizeof(float)));
  if (memory > budget.memory_bytes) return std::unexpected(raster::AllocationError::OutOfMemory{memory});
  // Too much work is reported as an out-of-memory error as well; its figure is the dab area
  // counted in floats, not an amount that was requested.
  if (estimate.dab_area > budget.work) {
    return std::unexpected(raster::AllocationError::OutOfMemory{mul(estimate.dab_area, sizeof(float))});
  }
  return {};
}

StrokeRenderer::StrokeRenderer(const brush::BrushSettings& brush, std::optional<color::PixelFormat> format,
                               float zoom, const StrokeBudget& budget)
    : generator_(std::make_unique<DabGenerator>(brush, zoom)),
      context_(std::make_unique<BrushContext>(brush)),
      accumulate_color_(keeps_color(brush, format)),
      format_(format),
      budget_(budget) {
  // format is dereferenced only when accumulate_color_ is true, and keeps_color grants that only
  // with a format present.
  coverage_ = CoverageMap(accumulate_color_ ? static_cast<unsigned>(color::channels(format->mode)) : 0u);
  // The dual tip acts purely as a mask, so its map has no colour planes. Whether this optional is
  // set is what the later steps test to see if a dual tip is in use.
  if (brush.dualBrush.enabled) dual_coverage_.emplace(0u);
}

StrokeRenderer::StrokeRenderer(StrokeRenderer&&) noexcept = default;
StrokeRenderer& StrokeRenderer::operator=(StrokeRenderer&&) noexcept = default;
// Destroying the unique_ptr members needs DabGenerator and BrushContext to be complete types, as
// they are here.
StrokeRenderer::~StrokeRenderer() = default;

void StrokeRenderer::push(std::span<const StrokePoint> points) {
  // This is the generator's own buffer, reused between pushes. It has to be emptied first, or walk
  // would see the points of the previous push again.
  std::vector<StrokePoint>& smoothed = generator_->scratch();
  smoothed.clear();
  for (const StrokePoint& p : points) generator_->smoother().push(p, smoothed);
  generator_->walk(smoothed, pending_, pending_dual_);
  raster_pending();
}

// Call it after the last push: dabs the generator adds at the end of the stroke are laid here, and
// a readout taken earlier lacks them.
void StrokeRenderer::finish() {
  generator_->finish(pending_, pending_dual_);
  raster_pending();
}

void StrokeRenderer::raster_pending() {
  // A failed allocation may leave a batch half accumulated. Setting refused_ keeps that partial
  // coverage from being read, and the lists are emptied either way, so no batch is laid twice.
  try {
    raster_checked();
  } catch (const std::bad_alloc&) {
    refused_ = raster::AllocationError::OutOfMemory{held_bytes()};
  }
  pending_.clear();
  pending_dual_.clear();
}

// Counts tiles that exist now, not estimated ones. Dual tiles are charged at the size of main
// tiles although they carry neither edges nor colour, so with a dual tip the figure leans high.
std::uint64_t StrokeRenderer::held_bytes() const noexcept {
  std::uint64_t tiles = coverage_.tiles().size();
  if (dual_coverage_) tiles += dual_coverage_->tiles().size();
  StrokeEstimate held;
  held.coverage_tiles = tiles;
  return coverage_bytes(context_->brush(), format_, held);
}

void StrokeRenderer::raster_checked() {
  if (refused_) return;
  // The whole batch's work is known from its rectangles before the first dab is rasterised.
  std::uint64_t work = work_;
  for (const Dab& dab : pending_) work = base::sat_add(work, context_->dab_rect(dab, false).area());
  if (dual_coverage_) {
    for (const Dab& dab : pending_dual_) work = base::sat_add(work, context_->dab_rect(dab, true).area());
  }
  // Refuses the batch as a whole, before any of its dabs is laid. With a budget of 1000 and 900
  // already spent, a batch of 200 is turned down and work_ stays at 900.
  if (work > budget_.work) {
    refused_ = raster::AllocationError::OutOfMemory{mul(work, sizeof(float))};
    return;
  }
  // The total runs across pushes, so many short pushes meet the same limit as one long one.
  work_ = work;
  const brush::BrushSettings& b = context_->brush();
  std::array<float, color::MAX_CHANNELS> samples{};
  for (const Dab& dab : pending_) {
    const geom::Rect rect = context_->dab_rect(dab, false);
    std::optional<std::span<const float>> colour;
    if (accumulate_color_) {
      // Converted afresh for each dab, as each carries its own colour. The span covers the colour
      // channels only and leaves out alpha.
      raster::from_rgba_into(*format_, dab.color, samples);
      colour = std::span<const float>(samples.data(), color::channels(format_->mode));
    }
    if (rect.area() >= LARGE_DAB_PIXELS) {
      accumulate_large(dab, false, rect, colour, dab.opacity, coverage_);
    } else {
      context_->rasterize_into(dab, false, rect, scratch_, b.wetEdges ? &edge_scratch_ : nullptr);
      std::optional<std::span<const float>> edges;
      if (b.wetEdges) edges = std::span<const float>(edge_scratch_);
      coverage_.accumulate(rect, scratch_, colour, edges, dab.opacity);
    }
    // Checked after each dab, because the tiles it adds are known only then; the limit can be
    // passed by what one dab adds before the stroke stops.
    if (const std::uint64_t held = held_bytes(); held > budget_.memory_bytes) {
      refused_ = raster::AllocationError::OutOfMemory{held};
      return;
    }
  }
  if (dual_coverage_) {
    for (const Dab& dab : pending_dual_) {
      const geom::Rect rect = context_->dab_rect(dab, true);
      if (rect.area() >= LARGE_DAB_PIXELS) {
        // Dual dabs go in at full opacity without colour or edges, since Shaping::row uses only
        // their coverage.
        accumulate_large(dab, true, rect, std::nullopt, 1.0f, *dual_coverage_);
      } else {
        context_->rasterize_into(dab, true, rect, scratch_, nullptr);
        dual_coverage_->accumulate(rect, scratch_, std::nullopt, std::nullopt, 1.0f);
      }
      if (const std::uint64_t held = held_bytes(); held > budget_.memory_bytes) {
        refused_ = raster::AllocationError::OutOfMemory{held};
        return;
      }
    }
  }
}

// An earlier refusal on this side stands, and a refused pass refuses the result too, since its
// coverage is incomplete. If memory runs out between the two unions, refused_ keeps the
// half-merged maps from being read.
void StrokeRenderer::merge(const StrokeRenderer& pass) {
  if (refused_) return;
  if (pass.refused_) {
    refused_ = pass.refused_;
    return;
  }
  try {
    coverage_.union_max(pass.coverage_);
    if (dual_coverage_ && pass.dual_coverage_) dual_coverage_->union_max(*pass.dual_coverage_);
  } catch (const std::bad_alloc&) {
    refused_ = raster::AllocationError::OutOfMemory{base::sat_add(held_bytes(), pass.held_bytes())};
  }
}

// Every pixel's value depends only on the dab and the pixel, and the bands reach distinct tiles, so
// the result is the one of rasterising and accumulating the whole rectangle at once.
void StrokeRenderer::accumulate_large(const Dab& dab, bool dual, const geom::Rect& rect,
                                      std::optional<std::span<const float>> color, float opacity,
                                      CoverageMap& map) {
  const bool wet = !dual && context_->brush().wetEdges;
  // The shift rounds down, so y = -1 falls in tile row -1 and not in row 0. y1 is exclusive, hence
  // the - 1. The rectangle must not be empty, which the callers' area test ensures.
  const std::int32_t first = rect.y0 >> COV_TILE_SHIFT, last = (rect.y1 - 1) >> COV_TILE_SHIFT;
  const std::size_t bands = static_cast<std::size_t>(last - first) + 1;
  // The buffers only grow and are reused by later large dabs. They are sized before the parallel
  // loop, where each task writes only to its own entry.
  if (band_values_.size() < bands) band_values_.resize(bands);
  if (wet && band_edges_.size() < bands) band_edges_.resize(bands);
  // Cuts the rectangle along tile rows. If tiles were 64 high, rows 50..130 would give bands
  // 50..64, 64..128 and 128..130. The sums are 64-bit because a tile row's end can pass the 32-bit
  // range.
  auto band = [&](std::size_t k) {
    const std::int64_t row = (std::int64_t{first} + static_cast<std::int64_t>(k)) * COV_TILE_SIZE;
    return geom::Rect{rect.x0, static_cast<std::int32_t>(std::max<std::int64_t>(rect.y0, row)), rect.x1,
                      static_cast<std::int32_t>(std::min<std::int64_t>(rect.y1, row + COV_TILE_SIZE))};
  };
  base::parallel_for(bands, [&](std::size_t k) {
    context_->rasterize_into(dab, dual, band(k), band_values_[k], wet ? &band_edges_[k] : nullptr);
  });
  parts_.clear();
  part_band_.clear();
  // Runs serially because all bands append to the same parts_. The resize labels just the newly
  // added parts with k: three parts from band 0 and two from band 1 give 0, 0, 0, 1, 1.
  for (std::size_t k = 0; k < bands; ++k) {
    map.reach(band(k), band_values_[k], color.has_value(), wet, parts_);
    part_band_.resize(parts_.size(), k);
  }
  base::parallel_for(parts_.size(), [&](std::size_t j) {
    const std::size_t k = part_band_[j];
    std::optional<std::span<const float>> edges;
    if (wet) edges = std::span<const float>(band_edges_[k]);
    map.apply(parts_[j], band(k), band_values_[k], color, edges, opacity);
  });
}

// Copies the shaped coverage into one flat array over the bounds, with 0 wherever no tile has
// paint. An untouched stroke gives an empty rectangle and no values, not an error. Dab opacity is
// already in the values; the brush's own opacity is not applied here.
std::expected<DenseCoverage, StrokeError> StrokeRenderer::dense_coverage() const {
  if (refused_) return std::unexpected(*refused_);
  DenseCoverage out;
  out.rect = coverage_.bounds();
  if (out.rect.is_empty()) return out;
  const std::uint64_t count = out.rect.area();
  if (mul(count, sizeof(float)) > raster::allocation_limit()) {
    return std::unexpected(raster::AllocationError::OutOfMemory{mul(count, sizeof(float))});
  }
  try {
    out.values.assign(static_cast<std::size_t>(count), 0.0f);
  } catch (const std::bad_alloc&) {
    return std::unexpected(raster::AllocationError::OutOfMemory{mul(count, sizeof(float))});
  }
  const Shaping shaping = shaping_of(*context_, dual_coverage_);
  const std::size_t width = out.rect.width();
  std::array<float, COV_TILE_SIZE> row{};
  for (const CovKey& key : coverage_.sorted_keys()) {
    const CovTile& tile = coverage_.tiles().at(key);
    const geom::Rect part = cov_tile_rect(key).intersect(out.rect);
    if (part.is_empty()) continue;
    const std::int32_t tx0 = key.tx * COV_TILE_SIZE, ty0 = key.ty * COV_TILE_SIZE;
    for (std::int32_t y = part.y0; y < part.y1; ++y) {
      const float* cov =
          tile.cov.data() + static_cast<std::size_t>(y - ty0) * COV_TILE_SIZE + (part.x0 - tx0);
      const std::int32_t n = part.x1 - part.x0;
      // Shaping works on this copy, so the tiles stay as accumulated and the stroke can go on
      // after a readout. Negative and NaN values become 0, which row then skips.
      for (std::int32_t i = 0; i < n; ++i) row[i] = cov[i] > 0.0f ? cov[i] : 0.0f;
      if (shaping.active_for(tile)) shaping.row(tile, key, y, part.x0, part.x1, row.data());
      float* dst =
          out.values.data() + static_cast<std::size_t>(y - out.rect.y0) * width + (part.x0 - out.rect.x0);
      for (std::int32_t i = 0; i < n; ++i) {
        if (cov[i] > 0.0f) dst[i] = row[i];
      }
    }
  }
  return out;
}

// Blends the coverage into target, with base supplying the pixels from before the stroke. Nothing
// accumulated changes, so it can be called again as the stroke grows.
std::expected<geom::Rect, StrokeError> StrokeRenderer::composite(const raster::Surface& base,
                                                                 raster::Surface& target,
                                                                 const raster::Surface* selection,
                                                                 bool lock_alpha) const {
  if (refused_) return std::unexpected(*refused_);
  const brush::BrushSettings& b = context_->brush();
  const color::PixelFormat format = target.format();
  detail::CompositeSettings settings;
  settings.opacity = std::clamp(b.opacity, 0.0f, 1.0f);
  raster::from_rgba_into(format, b.color, settings.paint);
  // Inks typed in as CMYK survive only if the colour has not changed since: a round trip through
  // sRGB would move them.
  if (format.mode == color::ColorMode::Cmyk && b.cmyk_pick.set &&
      b.cmyk_pick.rgb == std::array<float, 3>{b.color[0], b.color[1], b.color[2]}) {
    std::copy(b.cmyk_pick.cmyk.begin(), b.cmyk_pick.cmyk.end(), settings.paint.begin());
  }
  settings.mode = b.mode;
  settings.erase = b.erase;
  // Eight-bit samples are coarse enough for soft coverage to show bands; other sample types and
  // aliased brushes go without dither.
  settings.dither = format.sample == color::SampleType::U8 && !b.aliased;
  settings.seed = b.seed;
  const Shaping shaping = shaping_of(*context_, dual_coverage_);
  // wetEdges is tested separately because the edge values sit in the tiles and not in Shaping.
  // When nothing shapes the stroke, a null shaper is passed.
  const bool shaped = shaping.dual || shaping.texture || b.wetEdges;
  auto shape_row = [&](const CovTile& tile, const CovKey& key, std::int32_t y, std::int32_t x0,
                       std::int32_t x1, float* c) {
    if (shaping.active_for(tile)) shaping.row(tile, key, y, x0, x1, c);
  };
  const detail::RowShaper shaper(shape_row);
  try {
    return detail::composite(coverage_, settings, shaped ? &shaper : nullptr, base, target, selection,
                             lock_alpha);
  } catch (const std::bad_alloc&) {
    return std::unexpected(raster::AllocationError::OutOfMemory{coverage_.held_bytes()});
  }
}

std::expected<geom::Rect, StrokeError> render_stroke(raster::Surface& target,
                                                     const brush::BrushSettings& brush,
                                                     std::span<const StrokePoint> points,
                                                     const raster::Surface* selection, bool lock_alpha,
                                                     float zoom, const StrokeBudget& budget) {
  // No points is a success that changes nothing, reported as an empty rectangle.
  if (points.empty()) return geom::Rect{};
  const std::optional<color::PixelFormat> format = target.format();
  const StrokeEstimate estimate = estimate_stroke(brush, points, zoom);
  // The estimate is checked before the surface is copied; the renderer then checks the real tiles
  // and work against the same budget.
  if (auto fits = check_budget(brush, format, estimate, budget); !fits) return std::unexpected(fits.error());
  try {
    // Compositing needs the old pixels while it writes the new ones, so target cannot serve as its
    // own base.
    const raster::Surface base = target;
    StrokeRenderer renderer(brush, format, zoom, budget);
    renderer.push(points);
    renderer.finish();
    return renderer.composite(base, target, selection, lock_alpha);
  } catch (const std::bad_alloc&) {
    // Reached when copying the surface or building the renderer fails, for instance. The renderer
    // is already gone by then, so the figure comes from the estimate.
    return std::unexpected(raster::AllocationError::OutOfMemory{coverage_bytes(brush, format, estimate)});
  }
}

}  // namespace ostrel::paint
