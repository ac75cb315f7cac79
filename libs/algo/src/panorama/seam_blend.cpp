#include "ostrel/algo/panorama/seam_blend.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "ostrel/algo/panorama/blend.hpp"
#include "ostrel/algo/panorama/registration.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::panorama {
namespace {

constexpr std::size_t LAST = std::numeric_limits<std::size_t>::max();

geom::Rect clip(const geom::Rect& a, const geom::Rect& b) {
  const geom::Rect r{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
  return r.is_empty() ? geom::Rect{} : r;
}

std::size_t levels_for(std::size_t w, std::size_t h) {
  const std::size_t m = std::min(w, h);
  constexpr std::size_t LIMITS[] = {16, 33, 67, 135, 271, 543};
  std::size_t levels = 1;
  for (const std::size_t limit : LIMITS) {
    if (m <= limit) return levels;
    ++levels;
  }
  return levels;
}

}  // namespace

std::vector<std::size_t> seam_order(std::span<const raster::Surface* const> sources, std::size_t anchor) {
  const std::size_t n = sources.size();
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  if (n == 0) return order;
  const auto centre = [&](std::size_t i) {
    const geom::Rect b = sources[i]->content_bounds();
    return std::pair((static_cast<double>(b.x0) + b.x1) / 2, (static_cast<double>(b.y0) + b.y1) / 2);
  };
  const auto [ax, ay] = centre(std::min(anchor, n - 1));
  std::vector<double> distance(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto [x, y] = centre(i);
    distance[i] = std::hypot(x - ax, y - ay);
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const bool fa = a != anchor, fb = b != anchor;
    if (fa != fb) return !fa;
    return distance[a] < distance[b];
  });
  return order;
}

Blended seam_blend(std::span<const raster::Surface* const> sources, const geom::Rect& rect,
                   std::span<const std::size_t> order, bool multi_band, bool compensation,
                   const PanoramaLayout* layout) {
  Blended out;
  const std::size_t n = sources.size();
  if (n == 0 || rect.is_empty()) return out;
  const color::PixelFormat format = sources.front()->format();
  const std::size_t colours = color::channels(format.mode), ch = format.channels();
  const bool floats = format.sample == color::SampleType::F32;
  const std::size_t W = rect.width(), H = rect.height();

  // Working images over each source's content inside the rectangle, origins relative to it.
  std::vector<RoiImage> images(n);
  std::vector<geom::Rect> rects(n);
  for (std::size_t i = 0; i < n; ++i) {
    rects[i] = clip(sources[i]->content_bounds(), rect);
    RoiImage& img = images[i];
    img.channels = colours;
    if (rects[i].is_empty()) continue;
    img.width = rects[i].width();
    img.height = rects[i].height();
    img.x = rects[i].x0 - rect.x0;
    img.y = rects[i].y0 - rect.y0;
    const std::vector<float> samples = sources[i]->read_region(rects[i]);
    const std::size_t count = img.width * img.height;
    img.pixels.resize(count * colours);
    img.alpha.resize(count);
    base::parallel_for_ranges(count, 1 << 14, [&](std::size_t begin, std::size_t end) {
      for (std::size_t p = begin; p < end; ++p) {
        for (std::size_t c = 0; c < colours; ++c) img.pixels[p * colours + c] = samples[p * ch + c];
        img.alpha[p] = format.alpha ? samples[p * ch + colours] : 1.0f;
      }
    });
  }

  std::vector<Placement> placed;
  PhotometricGeometry geometry;
  if (layout) {
    placed.reserve(layout->placements.size());
    for (const Placement& p : layout->placements) placed.push_back(shifted(p, layout->dx, layout->dy));
    geometry = {placed, layout->sizes};
  }
  const bool with_layout = layout && placed.size() >= n && layout->sizes.size() >= n;
  const Photometric photo = photometric(images, with_layout ? &geometry : nullptr, multi_band && compensation, with_layout);
  out.gains = photo.gains;
  out.vignetting = photo.vignetting;
  const bool cmyk = format.mode == color::ColorMode::Cmyk;
  const bool vignetted = with_layout && (photo.vignetting[0] != 0 || photo.vignetting[1] != 0);
  for (std::size_t i = 0; i < n && i < photo.gains.size(); ++i) {
    const std::vector<float>& g = photo.gains[i];
    if (!vignetted && std::all_of(g.begin(), g.end(), [](float v) { return std::fabs(v - 1.0f) <= 1e-6f; })) continue;
    RoiImage& img = images[i];
    std::vector<float>& px = img.pixels;
    const double w = vignetted ? static_cast<double>(layout->sizes[i].first) : 0;
    const double h = vignetted ? static_cast<double>(layout->sizes[i].second) : 0;
    const double norm = (w * w + h * h) / 4;
    base::parallel_for(img.height, [&](std::size_t y) {
      const double cy = static_cast<double>(rect.y0 + img.y) + static_cast<double>(y) + 0.5;
      for (std::size_t x = 0; x < img.width; ++x) {
        double v_factor = 1;
        if (vignetted && norm > 0) {
          const double cx = static_cast<double>(rect.x0 + img.x) + static_cast<double>(x) + 0.5;
          if (const auto at = placed[i].inverse({cx, cy})) {
            const double du = at->x - w / 2, dv = at->y - h / 2;
            const double r2 = (du * du + dv * dv) / norm;
            v_factor = std::exp(photo.vignetting[0] * r2 + photo.vignetting[1] * r2 * r2);
          }
        }
        float* sample = px.data() + (y * img.width + x) * colours;
        for (std::size_t c = 0; c < colours; ++c) {
          const auto divisor = static_cast<float>(v_factor * g[c]);
          // Ink is corrected through its complement: the light it lets through is what was gained.
          float v = cmyk ? 1 - (1 - sample[c]) / divisor : sample[c] / divisor;
          if (!floats) v = std::clamp(v, 0.0f, 1.0f);
          sample[c] = v;
        }
      }
    });
  }

  // Seams are found on a grid of at most 1000 cells a side.
  const std::size_t s = std::max<std::size_t>(1, (std::max(W, H) + 999) / 1000);
  const std::size_t gw = (W + s - 1) / s, gh = (H + s - 1) / s;
  const auto cell_of = [&](std::size_t x, std::size_t y) { return std::min(y / s, gh - 1) * gw + std::min(x / s, gw - 1); };
  std::vector<std::vector<float>> intensity(n, std::vector<float>(gw * gh, 0.0f));
  std::vector<std::vector<std::uint8_t>> full(n, std::vector<std::uint8_t>(gw * gh, 0));
  for (std::size_t i = 0; i < n; ++i) {
    const RoiImage& img = images[i];
    std::vector<float> coverage(gw * gh, 0.0f), count(gw * gh, 0.0f);
    // One task per row of cells: each cell's sums run over its pixels in the same order whatever the
    // number of workers.
    base::parallel_for(gh, [&](std::size_t gy) {
      const std::size_t top = gy * s, bottom = gy + 1 == gh ? H : std::min(H, top + s);
      for (std::size_t cy = top; cy < bottom; ++cy) {
        if (cy < static_cast<std::size_t>(img.y) || cy >= static_cast<std::size_t>(img.y) + img.height) continue;
        const std::size_t y = cy - static_cast<std::size_t>(img.y);
        for (std::size_t x = 0; x < img.width; ++x) {
          const std::size_t p = y * img.width + x;
          const std::size_t cell = cell_of(x + static_cast<std::size_t>(img.x), cy);
          float mean = 0;
          for (std::size_t c = 0; c < colours; ++c) mean += img.pixels[p * colours + c];
          intensity[i][cell] += mean / static_cast<float>(colours);
          coverage[cell] += img.alpha[p];
          count[cell] += 1;
        }
      }
      for (std::size_t cell = gy * gw; cell < (gy + 1) * gw; ++cell) {
        if (count[cell] == 0) continue;
        intensity[i][cell] /= count[cell];
        full[i][cell] = coverage[cell] / static_cast<float>(s * s) > 0.98f ? 1 : 0;
      }
    });
  }
  const std::vector<std::int32_t> labels = seam_labels(gw, gh, intensity, full, order);

  std::vector<std::size_t> rank(n, LAST);
  for (std::size_t r = 0; r < order.size(); ++r) {
    if (order[r] < n && rank[order[r]] == LAST) rank[order[r]] = r;
  }
  const auto covers = [&](std::size_t i, std::size_t x, std::size_t y) {
    const RoiImage& img = images[i];
    const auto ix = static_cast<std::int64_t>(x) - img.x, iy = static_cast<std::int64_t>(y) - img.y;
    if (ix < 0 || iy < 0 || ix >= static_cast<std::int64_t>(img.width) || iy >= static_cast<std::int64_t>(img.height))
      return false;
    return img.alpha[static_cast<std::size_t>(iy) * img.width + static_cast<std::size_t>(ix)] >= 0.5f;
  };
  std::vector<std::vector<float>> weights(n);
  for (std::size_t i = 0; i < n; ++i) {
    const RoiImage& img = images[i];
    weights[i].assign(img.width * img.height, 0.0f);
    base::parallel_for(img.height, [&](std::size_t y) {
      for (std::size_t x = 0; x < img.width; ++x) {
        const std::size_t p = y * img.width + x;
        if (img.alpha[p] < 0.5f) continue;
        const std::size_t cx = x + static_cast<std::size_t>(img.x), cy = y + static_cast<std::size_t>(img.y);
        const std::int32_t label = labels[cell_of(cx, cy)];
        if (label == static_cast<std::int32_t>(i)) {
          weights[i][p] = 1;
          continue;
        }
        if (label >= 0 && covers(static_cast<std::size_t>(label), cx, cy)) continue;
        std::size_t owner = i;
        for (std::size_t j = 0; j < n; ++j) {
          if (j != i && covers(j, cx, cy) && (rank[j] < rank[owner] || (rank[j] == rank[owner] && j < owner))) owner = j;
        }
        if (owner == i) weights[i][p] = 1;
      }
    });
  }

  const auto [blend, coverage] = multiband(W, H, images, weights, multi_band ? levels_for(W, H) : 1);
  std::vector<float> composite(W * H * ch);
  base::parallel_for(H, [&](std::size_t y) {
    for (std::size_t x = 0; x < W; ++x) {
      const std::size_t p = y * W + x;
      for (std::size_t c = 0; c < colours; ++c) {
        const float v = blend[p * colours + c];
        composite[p * ch + c] = floats ? v : std::clamp(v, 0.0f, 1.0f);
      }
      if (format.alpha) composite[p * ch + colours] = coverage[p];
    }
  });
  out.composite = raster::Surface(format);
  out.composite.write_region(rect, composite);
  out.composite.prune();

  const color::PixelFormat grey{color::ColorMode::Grayscale, color::SampleType::U8, false};
  for (std::size_t i = 0; i < n; ++i) {
    SeamPair pair{raster::Surface(format), raster::Surface(grey)};
    const RoiImage& img = images[i];
    if (!rects[i].is_empty()) {
      std::vector<float> px(img.width * img.height * ch);
      base::parallel_for(img.height, [&](std::size_t y) {
        for (std::size_t x = 0; x < img.width; ++x) {
          const std::size_t p = y * img.width + x;
          const std::size_t q = (y + static_cast<std::size_t>(img.y)) * W + x + static_cast<std::size_t>(img.x);
          const bool take = multi_band && weights[i][p] > 0.5f;
          for (std::size_t c = 0; c < colours; ++c)
            px[p * ch + c] = take ? composite[q * ch + c] : img.pixels[p * colours + c];
          if (format.alpha) px[p * ch + colours] = img.alpha[p];
        }
      });
      pair.pixels.write_region(rects[i], px);
      pair.pixels.prune();
      pair.mask.write_region(rects[i], weights[i]);
      pair.mask.prune();
    }
    out.pairs.push_back(std::move(pair));
  }
  return out;
}

}  // namespace ostrel::algo::panorama
