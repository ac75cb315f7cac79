// One mixer brush stroke: reservoir and picked-up paint mixed per dab on a working copy of the
// pixels under the stroke, written back once.

#include "ostrel/paint/mixer.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "ostrel/paint/brush_context.hpp"
#include "ostrel/paint/retouch.hpp"
#include "ostrel/raster/row_convert.hpp"

namespace ostrel::paint {

namespace {

// A NaN counts as 0, because std::clamp would hand it back unchanged and it would then spread
// through every mix it enters.
float unit_clamp(float v) {
  return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
}

// A colour as the target's samples, opaque where the target has alpha.
std::vector<float> opaque_samples(const color::PixelFormat& format, const raster::Rgba& rgba) {
  std::vector<float> s = raster::from_rgba(format, rgba);
  if (format.alpha) s[color::channels(format.mode)] = 1.0f;
  return s;
}

// The sample surface's pixels over `rect` as the target's samples: read as they are when the
// formats agree, through straight RGBA otherwise.
Region sample_region(const raster::Surface& sample, const color::PixelFormat& target,
                     const geom::Rect& rect) {
  if (sample.format() == target) return Region::read(sample, rect);
  Region r;
  r.rect = rect;
  r.channels = target.channels();
  std::vector<raster::Rgba> rgba(rect.area());
  sample.read_rgba_into(rect, rgba);
  r.pixels.resize(rgba.size() * r.channels);
  raster::from_rgba_row(target, rgba, r.pixels);
  return r;
}

}  // namespace

geom::Rect apply_mixer_stroke(raster::Surface& surface, const raster::Surface* sample, const Stroke& stroke,
                              const MixerSettings& settings, MixerState& state,
                              const raster::Surface* selection, bool lock_alpha) {
  const color::PixelFormat format = surface.format();
  const std::size_t nc = color::channels(format.mode);
  const std::size_t C = format.channels();
  const bool has_alpha = format.alpha;

  std::vector<float> reservoir;
  float level = 0.0f;
  // An empty reservoir vector stands for a brush without loaded paint; the weight wr below tests
  // for it.
  if (state.reservoir) {
    reservoir = opaque_samples(format, *state.reservoir);
    level = unit_clamp(state.level);
  }
  std::optional<std::vector<float>> pickup;
  if (state.pickup) pickup = opaque_samples(format, *state.pickup);

  const float wet = unit_clamp(settings.wet);
  const float load = unit_clamp(settings.load);
  const float mix = unit_clamp(settings.mix);
  const float flow = unit_clamp(settings.flow);
  // Share of the level left after each dab: load 1 gives 1.0, so the reservoir never runs down,
  // while load 0 gives 0.92, leaving about 0.43 of the level after ten dabs.
  const float depletion = 1.0f - 0.08f * (1.0f - load);

  Stroke own{stroke.points, stroke.brush};
  // Brush opacity is taken out before the dabs are laid out, and dab.opacity is not read below;
  // strength comes from flow, coverage and the paint amounts.
  own.brush.opacity = 1.0f;
  const std::vector<Dab> all = dabs(own);
  const BrushContext context(own.brush);
  const geom::Rect u = dab_union(all, context);

  // Captures by reference, so it saves level and pickup as they stand at the call. Both returns go
  // through it, which carries the paint over to the next stroke.
  const auto store_state = [&] {
    state.level = state.reservoir ? level : 0.0f;
    if (pickup) {
      state.pickup = raster::to_rgba(format, *pickup);
    } else {
      state.pickup.reset();
    }
  };
  if (u.is_empty()) {
    store_state();
    return {};
  }

  const Region base = Region::read(surface, u);
  Region work = base;
  // With a sample surface, pick-up reads this copy taken before the first dab. Without one it
  // reads work, so later dabs pick up paint that earlier ones laid down.
  std::optional<Region> picked;
  if (sample) picked = sample_region(*sample, format, u);

  std::vector<float> coverage;
  std::vector<float> sum(C), mixed(C);
  for (const Dab& dab : all) {
    const geom::Rect r = context.dab_rect(dab, false);
    // A dab that covers no pixels still uses up paint.
    if (r.is_empty()) {
      level *= depletion;
      continue;
    }
    context.rasterize_into(dab, false, r, coverage, nullptr);
    const geom::Rect area = r.intersect(u);
    const std::size_t rw = r.width();
    // Coverage is laid out over the full dab rectangle r, while the loops run over area, so the
    // index has to use r's origin and width.
    const auto cov_at = [&](std::int32_t x, std::int32_t y) {
      return coverage[static_cast<std::size_t>(y - r.y0) * rw + static_cast<std::size_t>(x - r.x0)];
    };
    const float W = wet * unit_clamp(dab.wetness);
    const float M = unit_clamp(dab.mix);

    std::fill(sum.begin(), sum.end(), 0.0f);
    float sum_c = 0.0f, sum_ca = 0.0f;
    const Region& source = picked ? *picked : work;
    for (std::int32_t y = area.y0; y < area.y1; ++y) {
      for (std::int32_t x = area.x0; x < area.x1; ++x) {
        const float c = cov_at(x, y);
        if (!(c > 0.0f)) continue;
        const float* s = source.pixels.data() + source.at(x, y);
        const float a = has_alpha ? s[nc] : 1.0f;
        // Weighting by alpha keeps the colour of transparent pixels out of the mean. Two fully
        // covered pixels, 1.0 at alpha 1 and 0.0 at alpha 0, give 1.0 rather than 0.5, and m below
        // becomes 0.5.
        for (std::size_t k = 0; k < nc; ++k) sum[k] += c * a * s[k];
        sum_c += c;
        sum_ca += c * a;
      }
    }
    if (W > 0.0f && sum_ca > 1e-6f) {
      // Filling with 1 leaves the alpha entry opaque, since the loop sets just the colour
      // channels.
      std::vector<float> gathered(C, 1.0f);
      for (std::size_t k = 0; k < nc; ++k) gathered[k] = sum[k] / sum_ca;
      const float m = sum_ca / std::max(sum_c, 1e-6f);
      // The first pick-up is taken whole. Later ones move a part of the way: W = 1 and m = 0.5
      // give 0.125 of the difference.
      if (!pickup) {
        pickup = std::move(gathered);
      } else {
        const std::size_t n = std::min(C, pickup->size());
        for (std::size_t k = 0; k < n; ++k) (*pickup)[k] += (gathered[k] - (*pickup)[k]) * 0.25f * W * m;
      }
    }

    const float w = mix * M * W;
    // Picked-up paint displaces reservoir paint. Level 0.8 and w 0.25 give wr = 0.6 and wp = 0.25,
    // so the dab lays t = 0.85 of its full strength.
    const float wr = reservoir.empty() ? 0.0f : level * (1.0f - w);
    const float wp = pickup ? w : 0.0f;
    const float t = wr + wp;
    if (t > 1e-6f) {
      for (std::size_t k = 0; k < C; ++k) {
        const float rk = k < reservoir.size() ? reservoir[k] : 0.0f;
        const float pk = pickup && k < pickup->size() ? (*pickup)[k] : 0.0f;
        mixed[k] = (wr * rk + wp * pk) / t;
      }
      const float d = flow * std::min(t, 1.0f);
      for (std::int32_t y = area.y0; y < area.y1; ++y) {
        for (std::int32_t x = area.x0; x < area.x1; ++x) {
          const float e = d * cov_at(x, y);
          if (!(e > 0.0f)) continue;
          float* v = work.pixels.data() + work.at(x, y);
          if (has_alpha) {
            const float H = e * mixed[nc];
            const float alpha = v[nc];
            // Source-over on straight alpha, hence the division by N. H = 0.5 over alpha 0.5 gives
            // N = 0.75, and the new colour is two thirds of the mix.
            const float N = H + alpha * (1.0f - H);
            if (N > 0.0f) {
              for (std::size_t k = 0; k < nc; ++k) v[k] = (H * mixed[k] + alpha * v[k] * (1.0f - H)) / N;
            }
            if (!lock_alpha) v[nc] = N;
          } else {
            for (std::size_t k = 0; k < C; ++k) v[k] += e * (mixed[k] - v[k]);
          }
        }
      }
    }
    // Runs after the dab is painted, so the first one has the full starting level.
    level *= depletion;
  }

  mix_back(surface, base, work, u, selection, lock_alpha, 1.0f);
  store_state();
  return u;
}

}  // namespace ostrel::paint
