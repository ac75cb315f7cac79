/*
 * Runs a brush stroke dab by dab over a working copy of the pixels and writes the result to the
 * target once at the end. paint_dabs reads the region under the stroke, picks one effect for the
 * tool's kind and calls it with the footprint of one dab after another, in stroke order. The
 * effects change the region in place and carry their state from dab to dab, so one effect object
 * serves exactly one stroke. With all layers sampled, the effect works on a rendered composite
 * instead, and the covered pixels are copied from there into the working copy.
 */
#include "dab_stroke.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_map>
#include <vector>

#include "ostrel/base/panic.hpp"
#include "ostrel/paint/brush_context.hpp"
#include "ostrel/raster/row_convert.hpp"

namespace ostrel::cmds::retouch_cmds {

namespace {

using geom::Rect;
using paint::Footprint;
using paint::Region;

// NaN becomes 0, so a broken coverage value paints nothing instead of spreading into the pixels.
float unit(float v) {
  return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
}

// What the colour effects share: the format's layout and reusable row buffers, so the pixel loops
// convert whole rows and never look at the format per pixel.
struct Rows {
  color::PixelFormat format;
  std::size_t channels = 0;
  std::size_t alpha = 0;  // index of the alpha sample; equal to channels without alpha
  std::vector<float> samples, back;
  std::vector<raster::Rgba> rgba;

  // Without alpha the index equals `channels`, which the loop in store_colour never reaches, so
  // there it copies every sample.
  explicit Rows(const color::PixelFormat& f)
      : format(f), channels(f.channels()), alpha(f.alpha ? color::channels(f.mode) : f.channels()) {}

  // The caller fills `samples` with n whole pixels first, then converts, edits `rgba`, calls
  // from_rgba with the same n and stores the pixels one by one.
  void to_rgba(std::size_t n) {
    rgba.resize(n);
    raster::to_rgba_row(format, {samples.data(), n * channels}, rgba);
  }
  void from_rgba(std::size_t n) {
    back.resize(n * channels);
    raster::from_rgba_row(format, {rgba.data(), n}, back);
  }
  // Every sample but alpha of converted pixel i into dst.
  void store_colour(std::size_t i, float* dst) const {
    const float* s = back.data() + i * channels;
    for (std::size_t k = 0; k < channels; ++k)
      if (k != alpha) dst[k] = s[k];
  }
};

// The point must lie inside the footprint's rectangle; the effects ensure this by looping over an
// intersection with it. With the corner at (10, 5) and a width of 20, pixel (12, 6) is entry 1 *
// 20 + 2 = 22.
float coverage_at(const Footprint& f, std::int32_t x, std::int32_t y) {
  const std::size_t i = static_cast<std::size_t>(std::int64_t{y} - f.rect.y0) * f.rect.width() +
                        static_cast<std::size_t>(std::int64_t{x} - f.rect.x0);
  return i < f.coverage.size() ? f.coverage[i] : 0.0f;
}

// Dodge and burn remember, for the length of one stroke, what each pixel was before the stroke and
// the union of the coverage that reached it, so crossing the same spot twice does not build up.
class ToneStroke {
 public:
  ToneStroke(const DabTool& tool, const color::PixelFormat& format) : tool_(tool), rows_(format) {}

  // Works a row at a time: first it collects the pixels whose coverage grows, then converts their
  // snapshots together and writes the toned result back. The result is computed from the snapshot,
  // not from what earlier dabs left in the region.
  void operator()(Region& region, const Footprint& f) {
    const Rect area = f.rect.intersect(region.rect);
    const std::size_t C = rows_.channels;
    for (std::int32_t y = area.y0; y < area.y1; ++y) {
      touched_.clear();
      rows_.samples.clear();
      for (std::int32_t x = area.x0; x < area.x1; ++x) {
        const float c = unit(coverage_at(f, x, y));
        if (!(c > 0.0f)) continue;
        Cell& cell = cell_at(x, y);
        // The low six bits also work for negative coordinates: x = -1 lies in cell -1 at column
        // 63.
        const std::size_t i = static_cast<std::size_t>(y & 63) * 64 + static_cast<std::size_t>(x & 63);
        float* snap = cell.snapshot.data() + i * C;
        // The snapshot must be taken on the first visit, before this stroke writes the pixel; the
        // negative mark is what tells an unvisited pixel from one at coverage 0.
        if (cell.coverage[i] < 0.0f) {
          std::copy_n(region.pixels.data() + region.at(x, y), C, snap);
          cell.coverage[i] = 0.0f;
        }
        const float a = cell.coverage[i];
        // Union of two coverages: 0.5 followed by 0.5 gives 0.75, so repeated dabs approach 1 but
        // do not pass it.
        const float next = a + c * (1.0f - a);
        // Without growth the region already holds the result for this coverage, so the pixel is
        // left alone.
        if (!(next > a)) continue;
        cell.coverage[i] = next;
        touched_.push_back({x, next});
        // Appended in step with `touched_`, so converted pixel j belongs to `touched_[j]`.
        rows_.samples.insert(rows_.samples.end(), snap, snap + C);
      }
      if (touched_.empty()) continue;
      const std::size_t n = touched_.size();
      rows_.to_rgba(n);
      for (std::size_t j = 0; j < n; ++j) {
        raster::Rgba& p = rows_.rgba[j];
        const algo::retouch::Rgb d = algo::retouch::dodge_burn({p[0], p[1], p[2]}, tool_.range, tool_.burn,
                                                               tool_.protect_tones, tool_.exposure);
        const float w = touched_[j].weight;
        // The weight is the stroke's whole coverage so far, applied to the snapshot: 0.4 toned to
        // 0.6 at weight 0.75 gives 0.55, however many dabs it took.
        for (std::size_t k = 0; k < 3; ++k) p[k] += w * (d[k] - p[k]);
      }
      rows_.from_rgba(n);
      for (std::size_t j = 0; j < n; ++j)
        rows_.store_colour(j, region.pixels.data() + region.at(touched_[j].x, y));
    }
  }

 private:
  struct Cell {
    std::vector<float> coverage;  // 64 × 64, −1 where the stroke has not been
    std::vector<float> snapshot;  // the pixels as they were before the stroke reached them
  };
  struct Touch {
    std::int32_t x;
    float weight;
  };

  Cell& cell_at(std::int32_t x, std::int32_t y) {
    // Cell column in the upper half, cell row in the lower: pixel (130, 70) is cell (2, 1). Going
    // through 32 unsigned bits keeps the sign of a negative row from spilling into the column's
    // half.
    const std::uint64_t key =
        (std::uint64_t{static_cast<std::uint32_t>(x >> 6)} << 32) | static_cast<std::uint32_t>(y >> 6);
    // Neighbouring pixels of a row share their cell: one lookup per 64 pixels, not per pixel.
    if (last_ && last_key_ == key) return *last_;
    auto [it, fresh] = cells_.try_emplace(key);
    if (fresh) {
      it->second.coverage.assign(4096, -1.0f);
      it->second.snapshot.assign(4096 * rows_.channels, 0.0f);
    }
    last_key_ = key;
    last_ = &it->second;  // the map's nodes stay where they are when it grows
    return it->second;
  }

  DabTool tool_;
  Rows rows_;
  std::unordered_map<std::uint64_t, Cell> cells_;
  std::uint64_t last_key_ = 0;
  // Points into this object's own map, so a copied ToneStroke would still refer to the cells of
  // the one it was copied from.
  Cell* last_ = nullptr;
  std::vector<Touch> touched_;
};

// The sponge builds up from dab to dab, each dab's share shrunk by the spacing so that the stroke's
// effect does not depend on how densely the dabs lie.
class SpongeEffect {
 public:
  SpongeEffect(const DabTool& tool, const color::PixelFormat& format, float spacing)
      : tool_(tool),
        rows_(format),
        exponent_(std::clamp(std::isnan(spacing) ? 1.0f : spacing, 0.01f, 1.0f)) {}

  void operator()(Region& region, const Footprint& f) {
    const Rect area = f.rect.intersect(region.rect);
    if (area.is_empty()) return;
    const std::size_t w = area.width(), C = rows_.channels;
    amounts_.resize(w);
    for (std::int32_t y = area.y0; y < area.y1; ++y) {
      bool any = false;
      for (std::size_t i = 0; i < w; ++i) {
        const float c = coverage_at(f, area.x0 + static_cast<std::int32_t>(i), y);
        // At full coverage and spacing 0.25 one dab takes 1 - 0.5^0.25, about 0.16. Four such dabs
        // leave 0.5 untouched, the same as a single dab at spacing 1.
        amounts_[i] = 1.0f - std::pow(1.0f - unit(0.5f * c), exponent_);
        any = any || amounts_[i] > 0.0f;
      }
      if (!any) continue;
      float* row = region.pixels.data() + region.at(area.x0, y);
      // Read afresh from the region for each dab, which is what lets the effect build up.
      rows_.samples.assign(row, row + w * C);
      rows_.to_rgba(w);
      for (std::size_t i = 0; i < w; ++i) {
        if (!(amounts_[i] > 0.0f)) continue;
        raster::Rgba& p = rows_.rgba[i];
        const algo::retouch::Rgb s =
            algo::retouch::sponge({p[0], p[1], p[2]}, tool_.saturate, tool_.vibrance, amounts_[i]);
        p = {s[0], s[1], s[2], p[3]};
      }
      rows_.from_rgba(w);
      // Only pixels with an amount are stored, so the others do not pick up rounding from the
      // conversion there and back.
      for (std::size_t i = 0; i < w; ++i)
        if (amounts_[i] > 0.0f) rows_.store_colour(i, row + i * C);
    }
  }

 private:
  DabTool tool_;
  Rows rows_;
  float exponent_;
  std::vector<float> amounts_;
};

// Blur and sharpen work on the format's raw samples, without a detour through RGBA, and blend
// alpha along with the colour.
class FocusEffect {
 public:
  FocusEffect(const DabTool& tool, const color::PixelFormat& format, float spacing)
      : tool_(tool),
        channels_(format.channels()),
        alpha_(format.alpha),
        alpha_index_(color::channels(format.mode)),
        exponent_(std::clamp(std::isnan(spacing) ? 1.0f : spacing, 0.01f, 1.0f)) {}

  void operator()(Region& region, const Footprint& f) {
    const Rect area = f.rect.intersect(region.rect);
    if (area.is_empty()) return;
    // The buffer spans the whole region while `local` marks only the dab, so the filter can reach
    // neighbours outside the dab. The result is a separate vector, so the writes below do not feed
    // back into the same dab.
    const algo::retouch::SampleBuffer buffer{
        region.pixels, region.rect.width(), region.rect.height(), channels_, alpha_, alpha_index_};
    const auto lx = static_cast<std::size_t>(std::int64_t{area.x0} - region.rect.x0);
    const auto ly = static_cast<std::size_t>(std::int64_t{area.y0} - region.rect.y0);
    const algo::retouch::Area local{lx, ly, lx + area.width(), ly + area.height()};
    const std::vector<float> filtered =
        tool_.sharpen ? algo::retouch::local_sharpen(buffer, local, 1.0f, tool_.protect_detail)
                      : algo::retouch::local_blur(buffer, local, tool_.radius);
    if (filtered.size() != area.area() * channels_) return;
    const std::size_t w = area.width();
    for (std::int32_t y = area.y0; y < area.y1; ++y) {
      float* row = region.pixels.data() + region.at(area.x0, y);
      const float* fr = filtered.data() + static_cast<std::size_t>(y - area.y0) * w * channels_;
      for (std::size_t i = 0; i < w; ++i) {
        const float c = coverage_at(f, area.x0 + static_cast<std::int32_t>(i), y);
        // The same spacing correction as the sponge's, with the tool's strength as the share of a
        // full dab.
        const float q = 1.0f - std::pow(1.0f - unit(tool_.strength * c), exponent_);
        if (!(q > 0.0f)) continue;
        for (std::size_t k = 0; k < channels_; ++k) {
          float& s = row[i * channels_ + k];
          s += q * (fr[i * channels_ + k] - s);
        }
      }
    }
  }

 private:
  DabTool tool_;
  std::size_t channels_;
  bool alpha_;
  std::size_t alpha_index_;
  float exponent_;
};

}  // namespace

engine::EngineResult<geom::Rect> paint_dabs(raster::Surface& target, const paint::Stroke& stroke,
                                            const DabTool& tool, const raster::Surface* selection,
                                            bool lock_alpha, const CompositeSource& composite) {
  const std::vector<paint::Dab> all = paint::dabs(stroke);
  if (all.empty()) return Rect{};
  const paint::BrushContext context(stroke.brush);
  const Rect stroke_rect = paint::dab_union(all, context);
  if (stroke_rect.is_empty()) return Rect{};
  // Room for the filter to read beyond the dabs: radius 3 gives 9 + 1 = 10 pixels on each side.
  const std::int32_t margin =
      tool.kind == DabKind::Focus ? static_cast<std::int32_t>(std::ceil(tool.radius * 3.0f)) + 1 : 0;
  const Rect region_rect = stroke_rect.inflate(margin);

  const color::PixelFormat format = target.format();
  // `base` stays unchanged to the end because mix_back needs the pixels from before the stroke
  // next to the painted ones.
  const Region base = Region::read(target, region_rect);
  Region work = base;

  std::function<void(Region&, const Footprint&)> effect;
  switch (tool.kind) {
    case DabKind::Tone:
      // Held by pointer: the stroke's cells stay where the cell cache points.
      effect = [tone = std::make_shared<ToneStroke>(tool, format)](Region& r, const Footprint& f) {
        (*tone)(r, f);
      };
      break;
    case DabKind::Sponge:
      effect = SpongeEffect(tool, format, stroke.brush.spacing);
      break;
    case DabKind::Focus:
      effect = FocusEffect(tool, format, stroke.brush.spacing);
      break;
    case DabKind::Smudge: {
      paint::Smudge smudge;
      smudge.has_alpha = format.alpha;
      smudge.alpha_index = color::channels(format.mode);
      if (tool.finger_color) smudge.finger_color = raster::from_rgba(format, *tool.finger_color);
      smudge.strength = unit(tool.strength);
      smudge.radius = tool.pickup_half;
      // The one captured copy serves the whole stroke, so what `dab` keeps in it lasts from one
      // dab to the next.
      effect = [smudge](Region& region, const Footprint& f) mutable { smudge.dab(region, f); };
      break;
    }
  }

  const bool from_composite =
      tool.sample_all_layers && composite && (tool.kind == DabKind::Focus || tool.kind == DabKind::Smudge);
  std::optional<Region> comp;
  Footprint f;
  for (std::size_t index = 0; index < all.size(); ++index) {
    f.dab = all[index];
    // The position in the full list, so dabs skipped for an empty rectangle do not shift the
    // numbering.
    f.index = index;
    f.rect = context.dab_rect(f.dab, false);
    if (f.rect.is_empty()) continue;
    context.rasterize_into(f.dab, false, f.rect, f.coverage, nullptr);
    if (!from_composite) {
      effect(work, f);
      continue;
    }
    // Rendered once and then kept, so later dabs work on what earlier ones left in it. A failure
    // can still return here because the target has not been written yet.
    if (!comp) {
      auto rendered = composite(region_rect);
      if (!rendered) return std::unexpected(std::move(rendered.error()));
      // The copy below moves `work.channels` samples between the two regions at the same
      // coordinates, so layout and rectangle must match.
      if (rendered->channels != work.channels || rendered->rect != region_rect) {
        throw base::Panic("the composite does not match the stroke's region");
      }
      comp = std::move(*rendered);
    }
    effect(*comp, f);
    // The layer takes the composite's pixels wherever the brush passed.
    const Rect area = f.rect.intersect(region_rect);
    const std::size_t C = work.channels;
    for (std::int32_t y = area.y0; y < area.y1; ++y)
      for (std::int32_t x = area.x0; x < area.x1; ++x)
        if (coverage_at(f, x, y) > 0.0f)
          std::copy_n(comp->pixels.data() + comp->at(x, y), C, work.pixels.data() + work.at(x, y));
  }

  // The only write to the target. Opacity and selection therefore act once on the finished stroke,
  // not per dab, and the reading margin is left out by passing `stroke_rect`.
  paint::mix_back(target, base, work, stroke_rect, selection, lock_alpha, stroke.brush.opacity);
  return stroke_rect;
}

}  // namespace ostrel::cmds::retouch_cmds
