/*
 * Separates an object from its background by alternating colour models and graph cuts. Each round
 * fits or refits one mixture per class, derives per-pixel costs, and lets the cut relabel the
 * undecided pixels. Two entry points prepare the starting labels: one from a rectangle, the other
 * by growing a region from a point. Both work on a reduced image, clean the resulting mask, and
 * pass it with the final models to the full-size finishing step.
 */
#include "ostrel/algo/segment/grabcut.hpp"

#include <algorithm>
#include <cmath>

#include "ostrel/algo/segment/finish.hpp"
#include "ostrel/algo/segment/grid_cut.hpp"
#include "ostrel/algo/segment/slic.hpp"
#include "ostrel/base/saturating.hpp"
#include "segment/grid_cut_impl.hpp"

namespace ostrel::algo::segment::grabcut {

using geom::Rect;

namespace {

constexpr std::uint64_t MAX_CLASS_COLOURS = 40000;

// Clearing bit 1 maps both 1 and 3 to 1, while 0 and 2 become 0, so one test covers both
// foreground labels.
bool is_fg(std::uint8_t l) { return (l & ~2u) == 1; }

}  // namespace

// Updates labels in place, and callers read the segmentation from there; the returned value
// carries only the models or the reason for stopping. Updates from earlier passes remain in labels
// after a cancellation.
Outcome grabcut_with(const RgbImage& image, std::span<std::uint8_t> labels, std::uint32_t passes, Cancel interrupt) {
  const float beta = contrast_beta(image);
  // Computed once, because the passes change only probable labels and the definite ones stay
  // fixed.
  std::vector<std::uint8_t> fixed(labels.size());
  for (std::size_t i = 0; i < labels.size(); ++i)
    fixed[i] = labels[i] == DEFINITE_BG ? FIXED_BG : labels[i] == DEFINITE_FG ? FIXED_FG : FREE;
  // Cutting between similar colours is expensive and cutting across a strong contrast is cheap,
  // which draws the boundary to image edges.
  const auto weight = [beta](float d2) { return REFINE_LAMBDA * std::exp(-beta * d2); };
  std::optional<ModelPair> current;
  const std::uint32_t total = std::max<std::uint32_t>(passes, 1);
  for (std::uint32_t pass = 0; pass < total; ++pass) {
    if (interrupt()) return raster::interrupt::Cancelled{};
    std::vector<gmm::Colour> fg, bg;
    const std::size_t n = std::min(image.data.size(), labels.size());
    for (std::size_t p = 0; p < n; ++p) (is_fg(labels[p]) ? fg : bg).push_back(image.data[p]);
    fg = subsample(fg, MAX_CLASS_COLOURS);
    bg = subsample(bg, MAX_CLASS_COLOURS);
    ModelPair pair;
    if (!current) {
      auto f = gmm::Gmm::fit_em(fg, 5, 3, 2e-5f);
      auto b = gmm::Gmm::fit_em(bg, 5, 3, 2e-5f);
      // A fit fails when its class has no colours, so the starting labels must supply both
      // foreground and background.
      if (!f || !b) return std::monostate{};
      pair = {std::move(*f), std::move(*b)};
    } else {
      auto f = gmm::Gmm::refit(current->fg, fg);
      auto b = gmm::Gmm::refit(current->bg, bg);
      // A class that ran empty cannot be refitted; its previous model is kept so the next cut
      // still has two models.
      pair = {f ? std::move(*f) : current->fg, b ? std::move(*b) : current->bg};
    }
    const auto [cost_fg, cost_bg] = data_costs(image, pair.fg, pair.bg);
    const std::optional<Mask> cut = detail::grid_cut_impl(image, cost_fg, cost_bg, fixed, weight, interrupt);
    if (!cut) return raster::interrupt::Cancelled{};
    std::uint64_t changed = 0;
    const std::size_t m = std::min(cut->size(), labels.size());
    for (std::size_t p = 0; p < m; ++p) {
      if (labels[p] != PROBABLE_BG && labels[p] != PROBABLE_FG) continue;
      const std::uint8_t next = (*cut)[p] ? PROBABLE_FG : PROBABLE_BG;
      changed += next != labels[p];
      labels[p] = next;
    }
    current = std::move(pair);
    // Stops once fewer than 1 in 2000 labels changed. For 1,000,000 labels, 499 changes end the
    // loop and 500 do not.
    if (changed * 2000 < labels.size()) break;
  }
  return std::move(*current);
}

// Averages only neighbours that exist, so a corner pixel of a larger image is the mean of 4 values
// and borders do not darken.
std::vector<std::array<float, 3>> box3(std::span<const std::array<float, 3>> px, std::uint64_t w, std::uint64_t h) {
  std::vector<std::array<float, 3>> out(px.size());
  for (std::uint64_t i = 0; i < px.size(); ++i) {
    const std::uint64_t x = w ? i % w : 0, y = w ? i / w : 0;
    std::array<float, 3> sum{};
    std::uint32_t count = 0;
    for (std::uint64_t yy = y == 0 ? 0 : y - 1; yy <= std::min(y + 1, h == 0 ? 0 : h - 1); ++yy) {
      for (std::uint64_t xx = x == 0 ? 0 : x - 1; xx <= std::min(x + 1, w - 1); ++xx) {
        const std::uint64_t j = yy * w + xx;
        if (j >= px.size()) continue;
        for (int c = 0; c < 3; ++c) sum[c] += px[j][c];
        ++count;
      }
    }
    for (int c = 0; c < 3; ++c) out[i][c] = sum[c] / static_cast<float>(std::max<std::uint32_t>(count, 1));
  }
  return out;
}

namespace {

// Runs without cancellation, and folds the error case into nullopt because the callers' return
// type has no room for it.
std::optional<selection::Region> finish(const Sampler& sampler, const Rect& rect, std::uint64_t s, const Mask& mask,
                                        std::uint64_t w, std::uint64_t h, const ModelPair& models) {
  auto r = finish_region_with(sampler, rect, s, mask, w, h, &models, raster::interrupt::never);
  if (!r) return std::nullopt;
  return std::move(*r);
}

// Smallest whole step that brings area / step^2 within budget, and at least 1. An area of
// 4,000,000 with a budget of 250,000 gives 4. The budget must not be zero, which both callers
// ensure.
std::uint64_t step_for(std::uint64_t area, std::uint64_t budget) {
  return std::max<std::uint64_t>(
      static_cast<std::uint64_t>(std::ceil(std::sqrt(static_cast<double>(area) / static_cast<double>(budget)))), 1);
}

}  // namespace

std::optional<selection::Region> object_select(const Sampler& sampler, const Rect& b, const Rect& r,
                                               std::uint64_t budget) {
  const std::int32_t lx = std::max(r.x0, b.x0), ly = std::max(r.y0, b.y0);
  const std::int32_t hx = std::min(r.x1, b.x1), hy = std::min(r.y1, b.y1);
  if (!(lx < hx && ly < hy)) return std::nullopt;
  const std::int64_t cw = std::int64_t{hx} - lx, ch = std::int64_t{hy} - ly;
  if (cw < 2 || ch < 2) return std::nullopt;
  // The margin supplies background samples around the rectangle: 15 percent of the longer side,
  // rounded up, at least 8. A side of 110 gives 17; a side of 30 gives 8 instead of 5.
  const auto m = std::max<std::int32_t>(
      static_cast<std::int32_t>(std::ceil(0.15f * static_cast<float>(std::max(cw, ch)))), 8);
  // Saturating arithmetic keeps the margin from wrapping at the limits of 32-bit coordinates
  // before the result is clipped to b.
  Rect a{std::max(b.x0, base::sat_sub(lx, m)), std::max(b.y0, base::sat_sub(ly, m)),
         std::min(b.x1, base::sat_add(hx, m)), std::min(b.y1, base::sat_add(hy, m))};
  if (a.is_empty()) a = {};
  const std::uint64_t s = step_for(a.area(), std::max<std::uint64_t>(budget, 1));
  const RgbImage img = sampler.rgb_scaled(a, s);
  const std::uint64_t w = img.width, h = img.height;
  std::vector<std::uint8_t> labels(w * h, DEFINITE_BG);
  bool any_outside = false;
  for (std::uint64_t j = 0; j < h; ++j) {
    for (std::uint64_t i = 0; i < w; ++i) {
      // Tests the middle of each reduced cell in full-size coordinates. With s = 4, cell 2 is
      // represented by the pixel at offset 10.
      const std::int64_t px = a.x0 + static_cast<std::int64_t>(s / 2 + s * i);
      const std::int64_t py = a.y0 + static_cast<std::int64_t>(s / 2 + s * j);
      const bool inside = lx <= px && px < hx && ly <= py && py < hy;
      labels[j * w + i] = inside ? PROBABLE_FG : DEFINITE_BG;
      any_outside |= !inside;
    }
  }
  // When the rectangle fills the whole area there is no background to learn from, and the first
  // fit would fail. A thin frame, 1/50 of the shorter side and at least 1 wide, is declared
  // background instead.
  if (!any_outside) {
    const std::uint64_t f = std::max<std::uint64_t>(std::min(w, h) / 2 / 25, 1);
    for (std::uint64_t j = 0; j < h; ++j)
      for (std::uint64_t i = 0; i < w; ++i)
        if (j < f || j + f >= h || i < f || i + f >= w) labels[j * w + i] = DEFINITE_BG;
  }
  const Outcome out = grabcut_with(img, labels, 8, raster::interrupt::never);
  const auto* models = std::get_if<ModelPair>(&out);
  if (!models) return std::nullopt;
  Mask mask(w * h);
  for (std::uint64_t p = 0; p < w * h; ++p) mask[p] = is_fg(labels[p]);
  const Mask cleaned = clean_mask(mask, w, h, 0.1f, 0.002f);
  return finish(sampler, a, s, cleaned, w, h, *models);
}

std::optional<selection::Region> object_at(const Sampler& sampler, const Rect& b, std::uint64_t budget, float x,
                                           float y) {
  // Rejects NaN and infinity before the coordinates are floored and converted to integers.
  if (b.width() < 4 || b.height() < 4 || !std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  const double fx = std::floor(static_cast<double>(x)), fy = std::floor(static_cast<double>(y));
  if (!(fx >= b.x0 && fx < b.x1 && fy >= b.y0 && fy < b.y1)) return std::nullopt;
  const std::uint64_t s = step_for(b.area(), std::max<std::uint64_t>(budget, 1024));
  const RgbImage img = sampler.rgb_scaled(b, s);
  const std::uint64_t w = img.width, h = img.height, n = w * h;
  if (w < 2 || h < 2) return std::nullopt;
  // Two rounds of averaging keep noise from stopping the region growth. The graph cut later uses
  // the unsmoothed image.
  const auto smooth = box3(box3(img.data, w, h), w, h);
  std::vector<slic::Lab> lab(n);
  for (std::uint64_t p = 0; p < n; ++p) lab[p] = slic::rgb_to_lab(smooth[p]);
  const std::uint64_t sx = std::min<std::uint64_t>(w - 1, static_cast<std::uint64_t>(fx - b.x0) / s);
  const std::uint64_t sy = std::min<std::uint64_t>(h - 1, static_cast<std::uint64_t>(fy - b.y0) / s);
  const std::uint64_t seed = sy * w + sx;
  std::vector<std::uint8_t> visited(n, 0);
  std::vector<std::uint64_t> stack{seed};
  visited[seed] = 1;
  std::array<double, 3> sum{lab[seed][0], lab[seed][1], lab[seed][2]};
  double count = 1;
  std::uint64_t v = 1;
  const auto dist = [](const slic::Lab& a, const slic::Lab& c) {
    const float d0 = a[0] - c[0], d1 = a[1] - c[1], d2 = a[2] - c[2];
    return std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
  };
  while (!stack.empty()) {
    const std::uint64_t p = stack.back();
    stack.pop_back();
    // The mean is fixed for the four visits of one popped pixel, although accepted neighbours
    // already add to sum.
    const slic::Lab mean{static_cast<float>(sum[0] / count), static_cast<float>(sum[1] / count),
                         static_cast<float>(sum[2] / count)};
    const std::uint64_t px = p % w, py = p / w;
    const auto visit = [&](std::uint64_t q) {
      if (visited[q]) return;
      // The first limit stops growth at an abrupt edge, the second stops a slow gradient from
      // drifting away from the average colour. A rejected pixel stays unvisited, so another
      // neighbour may still admit it later.
      if (dist(lab[q], lab[p]) <= 10.0f && dist(lab[q], mean) <= 32.0f) {
        visited[q] = 1;
        stack.push_back(q);
        for (int c = 0; c < 3; ++c) sum[c] += lab[q][c];
        count += 1;
        ++v;
      }
    };
    if (px > 0) visit(p - 1);
    if (px + 1 < w) visit(p + 1);
    if (py > 0) visit(p - w);
    if (py + 1 < h) visit(p + w);
  }
  // Gives up on regions too small to model or covering more than 60 percent of the image. With n =
  // 1000, 600 pixels pass and 601 do not.
  if (v < 4 || 10 * v > 6 * n) return std::nullopt;
  std::uint64_t bx0 = w, by0 = h, bx1 = 0, by1 = 0;
  for (std::uint64_t p = 0; p < n; ++p) {
    if (!visited[p]) continue;
    bx0 = std::min(bx0, p % w);
    bx1 = std::max(bx1, p % w + 1);
    by0 = std::min(by0, p / w);
    by1 = std::max(by1, p / w + 1);
  }
  // Undecided background reaches a sixth of the region's longer side, at least 2 cells, beyond its
  // bounding box. A region 30 cells wide and 12 high gets a margin of 5.
  const std::uint64_t g = std::max<std::uint64_t>(std::max(bx1 - bx0, by1 - by0) / 6, 2);
  const std::uint64_t ex0 = bx0 > g ? bx0 - g : 0, ey0 = by0 > g ? by0 - g : 0;
  const std::uint64_t ex1 = std::min(w, bx1 + g), ey1 = std::min(h, by1 + g);
  std::vector<std::uint8_t> labels(n, DEFINITE_BG);
  bool any_bg = false;
  for (std::uint64_t p = 0; p < n; ++p) {
    const std::uint64_t px = p % w, py = p / w;
    if (visited[p]) {
      labels[p] = PROBABLE_FG;
    } else if (px >= ex0 && px < ex1 && py >= ey0 && py < ey1) {
      labels[p] = PROBABLE_BG;
    } else {
      any_bg = true;
    }
  }
  // If the widened box covers the whole image, the border becomes definite background, so that the
  // cut has a fixed anchor on that side.
  if (!any_bg) {
    for (std::uint64_t p = 0; p < n; ++p) {
      const std::uint64_t px = p % w, py = p / w;
      if ((px == 0 || py == 0 || px + 1 == w || py + 1 == h) && p != seed) labels[p] = DEFINITE_BG;
    }
  }
  // Set after all other labelling so nothing overwrites it. As a definite label it survives every
  // pass, which guarantees that keep_seeded finds a component under the seed.
  labels[seed] = DEFINITE_FG;
  const Outcome out = grabcut_with(img, labels, 5, raster::interrupt::never);
  const auto* models = std::get_if<ModelPair>(&out);
  if (!models) return std::nullopt;
  Mask mask(n);
  for (std::uint64_t p = 0; p < n; ++p) mask[p] = is_fg(labels[p]);
  Mask seeds(n, 0);
  seeds[seed] = 1;
  // Isolating the seeded component first matters: clean_mask measures islands against the largest
  // component, which could otherwise be an unrelated one and cause the seeded object to be
  // dropped.
  const Mask cleaned = clean_mask(keep_seeded(mask, seeds, w, h), w, h, 0.1f, 0.01f);
  if (std::find(cleaned.begin(), cleaned.end(), 1) == cleaned.end()) return std::nullopt;
  return finish(sampler, b, s, cleaned, w, h, *models);
}

}  // namespace ostrel::algo::segment::grabcut
