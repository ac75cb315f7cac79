/*
 * Refines a soft mask around its edge and returns the result as one byte region. refine_mask_with
 * finds the area that can change, cuts it into tiles and runs them in parallel; each tile reads
 * the mask, and the image if needed, over a window grown by a halo. Inside a tile the stages feed
 * each other in a fixed order: guided filter, brush estimate, smoothing, feather, contrast, edge
 * shift. The halo and the work area are computed from the same helper functions as the stages, so
 * a change to how far a stage reaches must be made there too, or seams and cut edges appear.
 */
#include "ostrel/algo/matting/refine.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ostrel/algo/matting/morphology.hpp"
#include "ostrel/algo/selection/distance.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/saturating.hpp"

namespace ostrel::algo::matting {
namespace {

using geom::Rect;

// Side of the output part of a tile. The halo comes on top, so a halo of 10 makes a window of up
// to 276 × 276.
constexpr std::int32_t TILE = 256;

// NaN comes out as NaN, because both comparisons are false for it.
float clamp01(float v) { return std::min(std::max(v, 0.0f), 1.0f); }

// Rounded up to a whole pixel count, saturating; NaN gives 0.
std::int32_t up(float v) { return base::saturating_cast<std::int32_t>(std::ceil(v)); }

std::int32_t add(std::int32_t a, std::int32_t b) { return base::sat_add(a, b); }

// Maps smooth 0..100 to a sigma of 0..4 pixels, so 50 gives 2; NaN counts as 0. The blur, the halo
// and the work area all take sigma from here.
float smooth_sigma(const RefineParams& p) { return std::clamp(std::isnan(p.smooth) ? 0.0f : p.smooth, 0.0f, 100.0f) / 100.0f * 4.0f; }

// NaN fails the comparison and so gives 0, like a negative value.
float positive(float v) { return v > 0.0f ? v : 0.0f; }

// The edge shift d in pixels, −64..64.
float shift_amount(const RefineParams& p) {
  // The radius counts as at least 4 here, so the shift still works with a small or zero radius:
  // shift_edge 50 gives 2 pixels at radius 1 and 5 pixels at radius 10.
  const float radius = std::isnan(p.radius) ? 4.0f : std::max(p.radius, 4.0f);
  const float product = std::clamp(p.shift_edge, -100.0f, 100.0f) / 100.0f * radius;
  // Catches a NaN shift_edge and an infinite radius, which would otherwise reach the conversion to
  // a whole step count.
  if (!std::isfinite(product)) return 0.0f;
  return std::clamp(product, -64.0f, 64.0f);
}

// Window radius of the guided filter, 2.3 becoming 3. The halo calls this too, so both see the
// same limit of 64.
std::int32_t guided_radius(float radius) { return std::clamp(up(radius), 1, 64); }

// Forces the reader's result to one value per pixel of rect, filling with 0 or cutting, so later
// loops can index without checks.
std::vector<float> read_exact(const MaskReader& mask, const Rect& rect) {
  std::vector<float> m = mask(rect);
  m.resize(static_cast<std::size_t>(rect.area()), 0.0f);
  return m;
}

// What all tiles of one call share. It holds references only, so the caller's objects must outlive
// it. run is called from several threads at once and keeps its buffers local, which means the mask
// reader, sampler, brush and morphology are called concurrently.
struct Tile {
  const segment::Sampler& sampler;
  const MaskReader& mask;
  const Rect& canvas;
  const RefineParams& p;
  const brush::EdgeBrush* brush;
  const Morphology& morphology;
  std::int32_t halo;

  std::vector<std::uint8_t> run(const Rect& T) const;
};

std::vector<std::uint8_t> Tile::run(const Rect& T) const {
  // T must lie inside the canvas, since the final copy looks up each of its pixels in P.
  const Rect P = T.inflate(halo).intersect(canvas);
  const std::uint64_t pw = P.width(), ph = P.height();
  const std::size_t n = static_cast<std::size_t>(pw * ph);
  const std::vector<float> m = read_exact(mask, P);
  std::vector<float> b;
  bool painted = false;
  // b stays empty when the brush does not reach this window, and later steps test for that. Only
  // positive strengths count as painted; negative ones merely hold back the guided filter.
  if (brush && !P.intersect(brush->bounds).is_empty()) {
    b = brush->read(P);
    painted = std::ranges::any_of(b, [](float v) { return v > 0.0f; });
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(T.area()));
  // A window that is all 0 or all 1 has no edge to refine, so the image is not even sampled. Other
  // uniform values must go on, because contrast can move them: 0.3 at contrast 50 becomes about
  // 0.10.
  if (!painted && !m.empty() && (m[0] == 0.0f || m[0] == 1.0f) &&
      std::ranges::all_of(m, [&](float v) { return v == m[0]; })) {
    std::fill(out.begin(), out.end(), m[0] == 1.0f ? std::uint8_t{255} : std::uint8_t{0});
    return out;
  }
  std::optional<segment::RgbImage> I;
  if (p.radius > 0.0f || painted) {
    I = sampler.rgb(P);
    // The size is set to that of the window and gaps are filled with mid grey, so that every index
    // below n is valid.
    I->width = pw;
    I->height = ph;
    I->data.resize(n, {0.5f, 0.5f, 0.5f});
  }
  std::vector<float> a = m;
  if (I && p.radius > 0.0f) {
    std::vector<std::uint8_t> hard(n), boundary(n, 0);
    for (std::size_t i = 0; i < n; ++i) hard[i] = m[i] >= 0.5f ? 1 : 0;
    bool any = false;
    for (std::uint64_t y = 0; y < ph; ++y) {
      for (std::uint64_t x = 0; x < pw; ++x) {
        const std::size_t i = y * pw + x;
        // Pixels on both sides of a 0.5 crossing are marked: in a row 0.2, 0.7 both are boundary.
        // Neighbours outside the window are not compared.
        const bool differs = (x > 0 && hard[i - 1] != hard[i]) || (x + 1 < pw && hard[i + 1] != hard[i]) ||
                             (y > 0 && hard[i - pw] != hard[i]) || (y + 1 < ph && hard[i + pw] != hard[i]);
        boundary[i] = differs ? 1 : 0;
        any = any || differs;
      }
    }
    // Without a crossing there is nothing to measure distance from, and the mask stays as read.
    if (any) {
      const std::vector<float> dist = selection::distance::edt(boundary, pw, ph);
      const auto r = static_cast<std::uint64_t>(guided_radius(p.radius));
      const std::vector<float> g = guided_filter_color(*I, m, r, 0.0001f);
      std::vector<float> ew;
      if (p.smart_radius) ew = edge_width(*I, r);
      const float widest = std::max(p.radius, 1.5f);
      for (std::size_t i = 0; i < n; ++i) {
        // With smart radius the band follows the measured edge width, held between 1.5 and the set
        // radius.
        const float band = p.smart_radius ? std::min(std::max(ew[i], 1.5f), widest) : p.radius;
        // Full weight up to the band, then a fall to 0 over one pixel: with a band of 5, distance
        // 5.4 gives 0.6 and 6 gives 0.
        float w = clamp01(band + 1.0f - dist[i]);
        // A strength of -0.25 leaves three quarters of the weight, and -1 keeps the input mask.
        if (!b.empty() && b[i] < 0.0f) w = w * (1.0f + b[i]);
        if (w > 0.0f) a[i] = m[i] + w * (clamp01(g[i]) - m[i]);
      }
    }
  }
  if (painted && I) {
    // The estimate takes its seeds from the input mask m, not from the filtered a. Strength 1
    // replaces the value, 0.5 goes halfway.
    const std::vector<float> e = brush::estimate(*I, m, b, brush->estimate_radius);
    for (std::size_t i = 0; i < n; ++i) {
      if (b[i] > 0.0f) a[i] = a[i] + b[i] * (e[i] - a[i]);
    }
  }
  const float sigma = smooth_sigma(p);
  // Blurring rounds the outline, and the steeper slope about 0.5 then wins back sharpness: at
  // sigma 2, 0.6 becomes 0.8. Smooth values below about 7.5 fall under the limit and do nothing.
  if (sigma >= 0.3f) {
    a = gaussian_blur(a, pw, ph, sigma);
    for (float& v : a) v = clamp01((v - 0.5f) * (1.0f + sigma) + 0.5f);
  }
  a = gaussian_blur(a, pw, ph, positive(p.feather) * 0.5f);
  if (p.contrast > 0.0f) {
    const float c = std::min(p.contrast, 100.0f);
    // The factor 0.99 keeps the divisor above zero: contrast 50 gives a slope of about 1.98,
    // contrast 100 gives about 100.
    const float k = 1.0f / (1.0f - 0.99f * c / 100.0f);
    for (float& v : a) v = clamp01((v - 0.5f) * k + 0.5f);
  }
  const float d = shift_amount(p);
  if (std::abs(d) >= 0.0001f) {
    const float mag = std::abs(d);
    // A fractional shift mixes the results of two whole radii: 2.25 takes radius 2 plus a quarter
    // of the difference to radius 3.
    const auto whole = static_cast<std::uint64_t>(std::floor(mag));
    const float f = mag - static_cast<float>(whole);
    const bool dilate = d > 0.0f;
    if (f < 0.0001f) {
      a = morphology(a, pw, ph, whole, dilate);
    } else {
      // Radius 0 means no change, so a itself serves as the lower result.
      const std::vector<float> lo = whole == 0 ? a : morphology(a, pw, ph, whole, dilate);
      const std::vector<float> hi = morphology(a, pw, ph, whole + 1, dilate);
      // The morphology comes from the caller, so its result sizes are checked before mixing, and
      // the resize below restores n values in any case.
      if (lo.size() >= n && lo.size() == hi.size()) {
        for (std::size_t i = 0; i < lo.size(); ++i) a[i] = lo[i] + f * (hi[i] - lo[i]);
      } else {
        a = hi;
      }
    }
    a.resize(n, 0.0f);
  }
  const std::size_t tw = T.width();
  for (std::int32_t y = T.y0; y < T.y1; ++y) {
    for (std::int32_t x = T.x0; x < T.x1; ++x) {
      // a covers the window P, so the halo offset is taken off here and only T is written out.
      const float v = a[static_cast<std::size_t>(y - P.y0) * pw + static_cast<std::size_t>(x - P.x0)];
      out[static_cast<std::size_t>(y - T.y0) * tw + static_cast<std::size_t>(x - T.x0)] = selection::region_byte(v);
    }
  }
  return out;
}

}  // namespace

// How many pixels around a tile its stages read. The parts are added because each stage reads the
// result of the one before.
std::int32_t RefineParams::halo() const {
  std::int32_t radius_part = 2;
  if (radius > 0.0f) {
    const std::int32_t r = guided_radius(radius);
    // The guided filter reaches twice its radius, and smart radius adds a further window plus one
    // pixel for the gradient. Radius 10 gives 22, or 33 with smart radius. Above the limit of 64
    // the plain radius can win: 200 gives 202.
    radius_part = add(std::max(add(2 * r, smart_radius ? r + 1 : 0), up(radius)), 2);
  }
  const std::int32_t smooth_part = up(smooth_sigma(*this) * 3.0f);
  const float d = shift_amount(*this);
  const std::int32_t shift_part = up(std::abs(d));
  // Three sigmas, with sigma half the feather: feather 4 gives 6 pixels.
  const std::int32_t feather_part = up(positive(feather) * 0.5f * 3.0f);
  return add(add(radius_part, smooth_part), add(shift_part, feather_part));
}

// The part of the canvas that the result may cover. A mask that misses the canvas gives an empty
// area even when the brush has painted.
Rect refine_area(const Rect& mask_bounds, const Rect& canvas, const RefineParams& settings,
                 const brush::EdgeBrush* brush) {
  const Rect inside = mask_bounds.intersect(canvas);
  if (inside.is_empty()) return {};
  const float d = shift_amount(settings);
  // Only an outward shift widens the area, as an inward one cannot reach new pixels. Feather 4,
  // radius 10, smooth 50 and a shift of 3 give 6 + 11 + 6 + 3 = 26.
  const std::int32_t margin =
      add(add(up(1.5f * positive(settings.feather)), settings.radius > 0.0f ? add(up(settings.radius), 1) : 1),
          add(up(smooth_sigma(settings) * 3.0f), d > 0.0f ? up(d) : 0));
  Rect work = inside.inflate(margin);
  if (brush && !brush->painted_bounds.is_empty()) work = work.union_with(brush->painted_bounds);
  return work.intersect(canvas);
}

std::optional<selection::Region> refine_mask_with(const segment::Sampler& sampler, const MaskReader& mask,
                                                  const Rect& mask_bounds, const Rect& canvas,
                                                  const RefineParams& settings, const brush::EdgeBrush* brush,
                                                  const Morphology& morphology) {
  const Rect work = refine_area(mask_bounds, canvas, settings, brush);
  if (work.is_empty()) return std::nullopt;
  // The widest window in brush::estimate has four times the estimate radius, hence the extra
  // reach.
  const std::int32_t halo =
      add(settings.halo(), brush ? static_cast<std::int32_t>(std::min<std::uint64_t>(4 * brush->estimate_radius, INT32_MAX)) : 0);
  std::vector<Rect> tiles;
  // 64-bit steps keep x + TILE and y + TILE from overflowing near the end of the 32-bit range.
  for (std::int64_t y = work.y0; y < work.y1; y += TILE) {
    for (std::int64_t x = work.x0; x < work.x1; x += TILE) {
      tiles.push_back({static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                       static_cast<std::int32_t>(std::min<std::int64_t>(x + TILE, work.x1)),
                       static_cast<std::int32_t>(std::min<std::int64_t>(y + TILE, work.y1))});
    }
  }
  const Tile body{sampler, mask, canvas, settings, brush, morphology, halo};
  std::vector<std::vector<std::uint8_t>> results(tiles.size());
  // Each job writes only its own slot, so no lock is needed.
  base::parallel_for(tiles.size(), [&](std::size_t i) { results[i] = body.run(tiles[i]); });
  selection::Region region;
  region.rect = work;
  region.mask.assign(static_cast<std::size_t>(work.area()), 0);
  const std::size_t ww = work.width();
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    const Rect& T = tiles[i];
    const std::size_t tw = T.width();
    for (std::int32_t y = T.y0; y < T.y1; ++y) {
      // The tiles cover the work area without overlap, so their order here does not matter.
      std::copy_n(results[i].data() + static_cast<std::size_t>(y - T.y0) * tw, tw,
                  region.mask.data() + static_cast<std::size_t>(y - work.y0) * ww + static_cast<std::size_t>(T.x0 - work.x0));
    }
  }
  return segment::trim_region(region);
}

// Estimates the width of the edge near each pixel as the brightness range in the window divided by
// its steepest gradient. A ramp from 0 to 1 over ten pixels has gradient 0.1 and gives 10; a hard
// step has 0.5 and gives 2.
std::vector<float> edge_width(const segment::RgbImage& image, std::uint64_t r) {
  const std::size_t w = static_cast<std::size_t>(image.width), h = static_cast<std::size_t>(image.height);
  const std::size_t n = w * h;
  std::vector<float> L(n), G(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& p = image.data[i];
    L[i] = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
  }
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      // At the border the pixel itself stands in for the missing neighbour, which halves the
      // gradient there.
      const float gx = 0.5f * (L[y * w + std::min(x + 1, w - 1)] - L[y * w + (x > 0 ? x - 1 : 0)]);
      const float gy = 0.5f * (L[std::min(y + 1, h - 1) * w + x] - L[(y > 0 ? y - 1 : 0) * w + x]);
      G[y * w + x] = std::sqrt(gx * gx + gy * gy);
    }
  }
  const std::vector<float> gmax = max_square(G, w, h, r, true);
  const std::vector<float> lmax = max_square(L, w, h, r, true);
  const std::vector<float> lmin = max_square(L, w, h, r, false);
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The floor avoids dividing by zero: a flat window gives width 0, which the caller raises to
    // 1.5.
    const float g = std::isnan(gmax[i]) ? 0.0001f : std::max(gmax[i], 0.0001f);
    out[i] = (lmax[i] - lmin[i]) / g;
  }
  return out;
}

namespace brush {

// Estimates the mask value of painted pixels from how their colour lies between nearby foreground
// and background colours. Unpainted pixels, and those without usable colours, keep their mask
// value. The mask, strengths and image must each hold w * h entries.
std::vector<float> estimate(const segment::RgbImage& image, std::span<const float> mask,
                            std::span<const float> strengths, std::uint64_t q) {
  const std::uint64_t w = image.width, h = image.height;
  const std::size_t n = static_cast<std::size_t>(w * h);
  std::vector<float> fg(n), bg(n);
  for (std::size_t i = 0; i < n; ++i) {
    const bool painted = strengths[i] > 0.0f;
    // Painted pixels never serve as seeds, since their mask values are the ones in question.
    fg[i] = !painted && mask[i] >= 0.98f ? 1.0f : 0.0f;
    bg[i] = !painted && mask[i] <= 0.02f ? 1.0f : 0.0f;
  }
  struct Stats {
    std::vector<float> weight, sum[3];
  };
  // Means of seed and of seed × colour over the same window, so their quotient is the mean seed
  // colour: weight 0.25 and red 0.2 give red 0.8.
  auto stats = [&](const std::vector<float>& seed, std::uint64_t radius) {
    Stats s;
    s.weight = box_mean(seed, w, h, radius);
    std::vector<float> product(n);
    for (std::size_t c = 0; c < 3; ++c) {
      for (std::size_t i = 0; i < n; ++i) product[i] = seed[i] * image.data[i][c];
      s.sum[c] = box_mean(product, w, h, radius);
    }
    return s;
  };
  const Stats fg_near = stats(fg, q), bg_near = stats(bg, q), fg_far = stats(fg, 4 * q), bg_far = stats(bg, 4 * q);
  auto colour = [](const Stats& near, const Stats& far, std::size_t i, std::array<float, 3>& out) {
    // The near window is preferred; the one four times as wide helps only where it holds
    // practically no seeds.
    const Stats* s = near.weight[i] >= 0.0001f ? &near : far.weight[i] >= 0.0001f ? &far : nullptr;
    if (!s) return false;
    for (std::size_t c = 0; c < 3; ++c) out[c] = s->sum[c][i] / s->weight[i];
    return true;
  };
  std::vector<float> e(mask.begin(), mask.begin() + static_cast<std::ptrdiff_t>(n));
  for (std::size_t i = 0; i < n; ++i) {
    if (!(strengths[i] > 0.0f)) continue;
    std::array<float, 3> F, B;
    if (!colour(fg_near, fg_far, i, F) || !colour(bg_near, bg_far, i, B)) continue;
    const float dr = F[0] - B[0], dg = F[1] - B[1], db = F[2] - B[2];
    const float len2 = dr * dr + dg * dg + db * db;
    // With nearly equal colours the division would magnify noise. The negated test also turns away
    // NaN.
    if (!(len2 > 0.0001f)) continue;
    const auto& p = image.data[i];
    // Projects the colour on the line from B to F: with black B and white F, a grey of 0.25 gives
    // 0.75 / 3 = 0.25.
    e[i] = clamp01(((p[0] - B[0]) * dr + (p[1] - B[1]) * dg + (p[2] - B[2]) * db) / len2);
  }
  return e;
}

}  // namespace brush
}  // namespace ostrel::algo::matting
