/*
 * Finds the main subject of an image without user input. select_subject_with() shrinks the
 * rectangle, scores it with saliency(), splits the scores with otsu() and turns them into a trimap
 * for GrabCut. backdrop_pass() then tries a second cut that learns the background from the image
 * border, and its result replaces the first mask and models only when it succeeds. Hole filling
 * and finishing use whichever mask and model pair is current. Cancellation is checked between
 * stages and passed into the longer steps, and it is reported separately from finding nothing.
 */
#include "ostrel/algo/segment/subject.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>

#include "ostrel/algo/segment/finish.hpp"
#include "ostrel/algo/segment/grabcut.hpp"
#include "ostrel/algo/segment/slic.hpp"

namespace ostrel::algo::segment::subject {

using raster::interrupt::Cancelled;

namespace {

float lab_dist(const slic::Lab& a, const slic::Lab& b) {
  const float d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
  return std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
}

constexpr float TINY = 0.000001f;

}  // namespace

// Returns one score per pixel, scaled to 0..1, or an empty vector if the image is empty or has
// fewer pixels than its size claims. The work is done on superpixels, since the loops over region
// pairs would be far too slow on pixels.
std::vector<float> saliency(const RgbImage& image) {
  const std::uint64_t w = image.width, h = image.height, n = std::min<std::uint64_t>(w * h, image.data.size());
  if (n == 0 || n < w * h) return {};
  std::vector<slic::Lab> lab(n);
  for (std::uint64_t p = 0; p < n; ++p) lab[p] = slic::rgb_to_lab(image.data[p]);
  // Aims for about 150 pixels per region within 16 to 400 regions; 30000 pixels give 200. The
  // upper limit bounds the pairwise loops below.
  const std::uint64_t k = std::clamp<std::uint64_t>(n / 150, 16, 400);
  const slic::Superpixels sp = slic::slic_lab(lab, w, h, k, 8, 10.0f);
  const std::size_t kk = sp.count;
  std::vector<std::array<double, 6>> sums(kk, std::array<double, 6>{});
  std::vector<std::uint8_t> border(kk, 0);
  for (std::uint64_t y = 0; y < h; ++y) {
    for (std::uint64_t x = 0; x < w; ++x) {
      const std::uint64_t p = y * w + x;
      auto& s = sums[sp.labels[p]];
      s[0] += lab[p][0];
      s[1] += lab[p][1];
      s[2] += lab[p][2];
      // Positions are fractions of width and height, so the distance falloff further down does not
      // depend on image size.
      s[3] += static_cast<double>(static_cast<float>(x) / static_cast<float>(w));
      s[4] += static_cast<double>(static_cast<float>(y) / static_cast<float>(h));
      s[5] += 1;
      if (y == 0 || y + 1 == h || x == 0 || x + 1 == w) border[sp.labels[p]] = 1;
    }
  }
  std::vector<slic::Lab> colour(kk);
  std::vector<std::array<float, 2>> pos(kk);
  for (std::size_t i = 0; i < kk; ++i) {
    const double c = std::max(sums[i][5], 1.0);
    colour[i] = {static_cast<float>(sums[i][0] / c), static_cast<float>(sums[i][1] / c),
                 static_cast<float>(sums[i][2] / c)};
    pos[i] = {static_cast<float>(sums[i][3] / c), static_cast<float>(sums[i][4] / c)};
  }
  std::vector<std::vector<std::uint32_t>> adj(kk);
  // Records the link in both directions and without duplicates; a repeated neighbour would count
  // more than once in the smoothing.
  const auto link = [&](std::uint32_t a, std::uint32_t b) {
    if (a == b) return;
    if (std::find(adj[a].begin(), adj[a].end(), b) == adj[a].end()) adj[a].push_back(b);
    if (std::find(adj[b].begin(), adj[b].end(), a) == adj[b].end()) adj[b].push_back(a);
  };
  for (std::uint64_t y = 0; y < h; ++y) {
    for (std::uint64_t x = 0; x < w; ++x) {
      const std::uint32_t l = sp.labels[y * w + x];
      if (x + 1 < w) link(l, sp.labels[y * w + x + 1]);
      if (y + 1 < h) link(l, sp.labels[(y + 1) * w + x]);
    }
  }
  std::vector<float> w_bg(kk), d(kk);
  using Item = std::pair<float, std::uint32_t>;
  // Runs Dijkstra from each region, with colour difference as the edge cost. A path through
  // gradual changes stays cheap, so a shaded backdrop still counts as one surface.
  for (std::size_t i = 0; i < kk; ++i) {
    std::fill(d.begin(), d.end(), std::numeric_limits<float>::infinity());
    d[i] = 0;
    std::priority_queue<Item, std::vector<Item>, std::greater<>> heap;
    heap.push({0.0f, static_cast<std::uint32_t>(i)});
    while (!heap.empty()) {
      const auto [dist, u] = heap.top();
      heap.pop();
      // The heap has no decrease-key, so outdated entries remain in it and are skipped here.
      if (dist > d[u]) continue;
      for (const std::uint32_t j : adj[u]) {
        const float cand = dist + lab_dist(colour[u], colour[j]);
        if (cand < d[j]) {
          d[j] = cand;
          heap.push({cand, j});
        }
      }
    }
    float area = 0, boundary = 0;
    for (std::size_t j = 0; j < kk; ++j) {
      // Turns path cost into similarity: cost 0 counts as 1, 10 as about 0.61 and 20 as about
      // 0.14. The region itself contributes 1, so area is at least 1.
      const float e = std::exp(-d[j] * d[j] / 200.0f);
      area += e;
      if (border[j]) boundary += e;
    }
    // Relates the similar area on the border to the root of the whole similar area. Four alike
    // regions, all on the border, give 4 / 2 = 2 and a background weight of about 0.86; a surface
    // that does not touch the border stays near 0.
    const float conn = boundary / std::sqrt(std::max(area, TINY));
    w_bg[i] = 1.0f - std::exp(-0.5f * conn * conn);
  }
  std::vector<float> w_fg(kk);
  float mx = 0;
  for (std::size_t i = 0; i < kk; ++i) {
    float c = 0;
    for (std::size_t j = 0; j < kk; ++j) {
      const float dx = pos[i][0] - pos[j][0], dy = pos[i][1] - pos[j][1];
      // Contrast counts mainly against likely background, and nearby regions weigh more: at a
      // distance of 0.5 the factor is about 0.14.
      c += w_bg[j] * std::exp(-8.0f * (dx * dx + dy * dy)) * lab_dist(colour[i], colour[j]);
    }
    w_fg[i] = c;
    mx = std::max(mx, c);
  }
  for (float& v : w_fg) v /= std::max(mx, TINY);
  std::vector<std::vector<float>> smooth(kk);
  for (std::size_t i = 0; i < kk; ++i) {
    for (const std::uint32_t j : adj[i]) {
      const float cd = lab_dist(colour[i], colour[j]);
      // Entries follow the order of adj[i], because the sweeps below read both lists with the same
      // index. The added 0.1 keeps a weak link even across strong edges.
      smooth[i].push_back(std::exp(-(cd * cd) / 200.0f) + 0.1f);
    }
  }
  std::vector<float> s = w_fg;
  // Each region becomes a weighted mean of 1 (foreground weight), 0 (background weight) and its
  // neighbours' scores. Updating s in place lets later regions use new values in the same sweep,
  // which speeds up convergence.
  for (int sweep = 0; sweep < 200; ++sweep) {
    for (std::size_t i = 0; i < kk; ++i) {
      float num = w_fg[i], den = w_fg[i] + w_bg[i];
      for (std::size_t e = 0; e < adj[i].size(); ++e) {
        num += smooth[i][e] * s[adj[i][e]];
        den += smooth[i][e];
      }
      s[i] = num / std::max(den, TINY);
    }
  }
  std::array<double, 3> mean_sum{};
  for (const auto& c : lab)
    for (int ch = 0; ch < 3; ++ch) mean_sum[ch] += c[ch];
  const slic::Lab mean{static_cast<float>(mean_sum[0] / static_cast<double>(n)),
                       static_cast<float>(mean_sum[1] / static_cast<double>(n)),
                       static_cast<float>(mean_sum[2] / static_cast<double>(n))};
  // Blurs with a 1-2-1 kernel, rows into tmp and columns back into blur, so neither step reads
  // values it has already overwritten. Edge pixels stand in for missing neighbours.
  std::vector<slic::Lab> blur = lab, tmp(n);
  for (int round = 0; round < 2; ++round) {
    for (std::uint64_t y = 0; y < h; ++y)
      for (std::uint64_t x = 0; x < w; ++x) {
        const auto& l = blur[y * w + (x > 0 ? x - 1 : x)];
        const auto& c = blur[y * w + x];
        const auto& r = blur[y * w + (x + 1 < w ? x + 1 : x)];
        for (int ch = 0; ch < 3; ++ch) tmp[y * w + x][ch] = (l[ch] + 2 * c[ch] + r[ch]) / 4;
      }
    for (std::uint64_t y = 0; y < h; ++y)
      for (std::uint64_t x = 0; x < w; ++x) {
        const auto& u = tmp[(y > 0 ? y - 1 : y) * w + x];
        const auto& c = tmp[y * w + x];
        const auto& dn = tmp[(y + 1 < h ? y + 1 : y) * w + x];
        for (int ch = 0; ch < 3; ++ch) blur[y * w + x][ch] = (u[ch] + 2 * c[ch] + dn[ch]) / 4;
      }
  }
  std::vector<float> cue(n);
  float fmax = 0;
  for (std::uint64_t p = 0; p < n; ++p) {
    cue[p] = lab_dist(blur[p], mean);
    fmax = std::max(fmax, cue[p]);
  }
  const float f = std::max(fmax, TINY);
  float smin = std::numeric_limits<float>::max(), smax = -std::numeric_limits<float>::max();
  for (const float v : s) {
    smin = std::min(smin, v);
    smax = std::max(smax, v);
  }
  std::vector<float> out(n);
  float cmin = std::numeric_limits<float>::max(), cmax = -std::numeric_limits<float>::max();
  for (std::uint64_t p = 0; p < n; ++p) {
    // Region scores provide three quarters of the result. The distance from the mean colour adds
    // per-pixel detail that the regions cannot show.
    out[p] = 0.75f * (s[sp.labels[p]] - smin) / std::max(smax - smin, TINY) + 0.25f * cue[p] / f;
    cmin = std::min(cmin, out[p]);
    cmax = std::max(cmax, out[p]);
  }
  // Stretches the result to 0..1. On a uniform image the numerator is 0 and TINY prevents a
  // division by zero, so every score is 0.
  for (float& v : out) v = (v - cmin) / std::max(cmax - cmin, TINY);
  return out;
}

// Picks the threshold that maximises the variance between the two classes of a 256-bin histogram.
// NaN is counted as 0, since casting it to an index would be undefined.
float otsu(std::span<const float> values) {
  std::array<double, 256> hist{};
  for (const float v : values) {
    const float c = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
    hist[static_cast<std::size_t>(std::round(c * 255.0f))] += 1;
  }
  const double n = static_cast<double>(values.size());
  double total = 0;
  for (int t = 0; t < 256; ++t) total += t * hist[t];
  double wb = 0, sum_b = 0, best = -1;
  int best_t = 0;
  for (int t = 0; t < 256; ++t) {
    wb += hist[t];
    sum_b += t * hist[t];
    if (wb == 0) continue;
    const double wf = n - wb;
    // All values lie at or below this bin, so no upper class is left to compare with.
    if (wf == 0) break;
    const double mb = sum_b / wb, mf = (total - sum_b) / wf;
    const double sigma = wb * wf * (mb - mf) * (mb - mf);
    if (sigma > best) {
      best = sigma;
      best_t = t;
    }
  }
  // Half a bin is added so that values in the chosen bin fall below the threshold: bin 100 gives
  // 100.5 / 255, and only values that round to 101 or more reach it.
  return (static_cast<float>(best_t) + 0.5f) / 255.0f;
}

// Recuts the image using a background model taken from the border. The monostate result means no
// usable second opinion, and the caller then keeps what it has. The mask must have one entry per
// image pixel, as later loops index it directly.
std::variant<Cancelled, std::monostate, Backdrop> backdrop_pass(const RgbImage& image, std::span<const std::uint8_t> mask,
                                                               Cancel interrupt) {
  const std::uint64_t w = image.width, h = image.height;
  std::uint64_t bx0 = w, by0 = h, bx1 = 0, by1 = 0;
  bool any = false;
  for (std::uint64_t p = 0; p < w * h && p < mask.size(); ++p) {
    if (!mask[p]) continue;
    any = true;
    bx0 = std::min(bx0, p % w);
    bx1 = std::max(bx1, p % w);
    by0 = std::min(by0, p / w);
    by1 = std::max(by1, p / w);
  }
  if (!any) return std::monostate{};
  // Margin around the subject's box, 15% of its longer side but at least 4: a 200 x 100 box gets
  // 30 pixels. It keeps soft edges and shadows near the subject out of the backdrop samples.
  const auto r = static_cast<std::uint64_t>(
      std::max(std::ceil(0.15f * static_cast<float>(std::max(bx1 - bx0 + 1, by1 - by0 + 1))), 4.0f));
  // Compared before subtracting because the values are unsigned and would wrap below zero.
  const std::uint64_t ex0 = bx0 > r ? bx0 - r : 0, ey0 = by0 > r ? by0 - r : 0;
  const std::uint64_t ex1 = std::min(bx1 + r, w - 1), ey1 = std::min(by1 + r, h - 1);
  const auto band = std::max<std::uint64_t>(
      static_cast<std::uint64_t>(std::round(0.06f * static_cast<float>(std::min(w, h)))), 2);
  std::vector<std::uint8_t> backdrop(w * h, 0);
  std::vector<gmm::Colour> colours;
  for (std::uint64_t y = 0; y < h; ++y) {
    for (std::uint64_t x = 0; x < w; ++x) {
      const bool in_band = x < band || y < band || x + band >= w || y + band >= h;
      const bool in_box = x >= ex0 && x <= ex1 && y >= ey0 && y <= ey1;
      if (in_band && !in_box) {
        backdrop[y * w + x] = 1;
        colours.push_back(image.data[y * w + x]);
      }
    }
  }
  // The widened box covers the whole border band, so there is nothing to learn the backdrop from.
  if (colours.empty()) return std::monostate{};
  const auto model = gmm::Gmm::fit_em(subsample(colours, 40000), 5, 3, 2e-5f);
  if (!model) return std::monostate{};
  const auto score = [&](const gmm::Colour& c) { return gmm::model_cost(c, *model); };
  std::vector<float> scores;
  scores.reserve(colours.size());
  for (const auto& c : colours) scores.push_back(score(c));
  std::sort(scores.begin(), scores.end(), [](float a, float b) { return std::strong_order(a, b) < 0; });
  // Nearly the highest cost seen among the backdrop's own pixels, with the top 1% ignored as
  // outliers. With 1000 scores this is index 990.
  const float m = scores[scores.size() * 99 / 100];
  std::vector<std::uint8_t> trimap(w * h);
  for (std::uint64_t p = 0; p < w * h; ++p) {
    if (backdrop[p]) {
      // Besides the first mask, pixels that fit the backdrop clearly worse than its own samples
      // become candidates, so subject parts missed by the first cut can be recovered. Backdrop
      // pixels cannot be in the mask, since the box encloses it.
      trimap[p] = grabcut::DEFINITE_BG;
    } else if (mask[p] || score(image.data[p]) > m + 4.0f) {
      trimap[p] = grabcut::PROBABLE_FG;
    } else {
      trimap[p] = grabcut::PROBABLE_BG;
    }
  }
  grabcut::Outcome out = grabcut::grabcut_with(image, trimap, 4, interrupt);
  if (std::holds_alternative<Cancelled>(out)) return Cancelled{};
  auto* models = std::get_if<ModelPair>(&out);
  if (!models) return std::monostate{};
  Mask fresh(w * h);
  // Clearing bit 2 maps both 1 and 3 to 1, so the definite and probable variants of a label are
  // treated alike.
  for (std::uint64_t p = 0; p < w * h; ++p) fresh[p] = (trimap[p] & ~2u) == 1;
  Mask kept = keep_seeded(fresh, mask, w, h);
  if (std::find(kept.begin(), kept.end(), 1) == kept.end()) return std::monostate{};
  // Mask and models leave together, so the caller's hole filling judges the new mask by the models
  // that produced it.
  return Backdrop{std::move(kept), std::move(*models)};
}

std::expected<std::optional<selection::Region>, Cancelled> select_subject_with(const Sampler& sampler,
                                                                                const geom::Rect& rect,
                                                                                Cancel interrupt) {
  if (std::int64_t{rect.x1} - rect.x0 < 4 || std::int64_t{rect.y1} - rect.y0 < 4) return std::nullopt;
  // Aims for about 110000 pixels: 4000 x 3000 gives a root of 10.44, hence 11.
  const auto f = std::max<std::uint64_t>(
      static_cast<std::uint64_t>(std::ceil(std::sqrt(static_cast<double>(rect.area()) / 110000.0))), 1);
  const RgbImage img = sampler.rgb_scaled(rect, f);
  const std::vector<float> sal = saliency(img);
  if (interrupt()) return std::unexpected(Cancelled{});
  // The limits keep an extreme histogram from selecting nearly everything or nothing. A uniform
  // image scores 0 throughout, stays below 0.15 and ends as no subject.
  const float t = std::clamp(otsu(sal), 0.15f, 0.85f);
  const std::uint64_t w = img.width, h = img.height;
  if (w == 0 || h == 0) return std::nullopt;
  std::vector<std::uint8_t> trimap(w * h, grabcut::PROBABLE_BG);
  bool any = false;
  for (std::uint64_t y = 0; y < h; ++y) {
    for (std::uint64_t x = 0; x < w; ++x) {
      const float v = sal[y * w + x];
      std::uint8_t l;
      if (v >= t) {
        l = grabcut::PROBABLE_FG;
        // Below the threshold, edge pixels and clearly weak ones are fixed as background; with t =
        // 0.5 weak means under 0.2. Salient edge pixels were handled above, so a subject cut off
        // by the frame remains possible.
        any = true;
      } else if (y == 0 || y + 1 == h || x == 0 || x + 1 == w || v < 0.4f * t) {
        l = grabcut::DEFINITE_BG;
      } else {
        l = grabcut::PROBABLE_BG;
      }
      trimap[y * w + x] = l;
    }
  }
  // Without a foreground candidate there is nothing to build a subject model from.
  if (!any) return std::nullopt;
  grabcut::Outcome first = grabcut::grabcut_with(img, trimap, 6, interrupt);
  if (std::holds_alternative<Cancelled>(first)) return std::unexpected(Cancelled{});
  auto* models = std::get_if<ModelPair>(&first);
  if (!models) return std::nullopt;
  ModelPair pair = std::move(*models);
  Mask mask(w * h);
  for (std::uint64_t p = 0; p < w * h; ++p) mask[p] = (trimap[p] & ~2u) == 1;
  mask = clean_mask(mask, w, h, 0.2f, 0.0f);
  if (std::find(mask.begin(), mask.end(), 1) == mask.end()) return std::nullopt;
  auto back = backdrop_pass(img, mask, interrupt);
  if (std::holds_alternative<Cancelled>(back)) return std::unexpected(Cancelled{});
  // When the second pass yields nothing, the mask and models of the first cut remain in use.
  if (auto* b = std::get_if<Backdrop>(&back)) {
    mask = std::move(b->mask);
    pair = std::move(b->models);
  }
  if (interrupt()) return std::unexpected(Cancelled{});
  mask = fill_holes_by_model(mask, img, pair.fg, pair.bg, 0.002f, 0.05f);
  return finish_region_with(sampler, rect, f, mask, w, h, &pair, interrupt);
}

}  // namespace ostrel::algo::segment::subject
