#include "ostrel/algo/selection/wand.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "ostrel/base/parallel.hpp"
#include "ostrel/base/saturating.hpp"

namespace ostrel::algo::selection {

using geom::Rect;
using raster::Rgba8;

std::vector<Rgba8> rgba8_image(const raster::Surface& surface, const Rect& rect) {
  std::vector<Rgba8> out(static_cast<std::size_t>(rect.area()), Rgba8{});
  if (rect.is_empty()) return out;
  const std::size_t w = rect.width();
  const std::size_t bands = (rect.height() + 255) / 256;
  base::parallel_for(bands, [&](std::size_t b) {
    const std::int32_t top = rect.y0 + static_cast<std::int32_t>(b * 256);
    const std::int32_t bottom = static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{top} + 256, rect.y1));
    const Rect band{rect.x0, top, rect.x1, bottom};
    surface.read_rgba8_into(band, std::span(out).subspan(b * 256 * w, band.area()));
  });
  return out;
}

namespace {

struct Similar {
  Rgba8 seed;
  int t;
  bool operator()(const Rgba8& p) const {
    if (p[3] == 0 && seed[3] == 0) return true;
    for (std::size_t k = 0; k < 4; ++k) {
      if (std::abs(int{p[k]} - int{seed[k]}) > t) return false;
    }
    return true;
  }
};

struct Bounds {
  std::size_t x0 = std::numeric_limits<std::size_t>::max(), x1 = 0, y0 = std::numeric_limits<std::size_t>::max(), y1 = 0;
  bool empty() const { return x0 > x1; }
  void add(std::size_t l, std::size_t r, std::size_t y) {
    x0 = std::min(x0, l);
    x1 = std::max(x1, r);
    y0 = std::min(y0, y);
    y1 = std::max(y1, y);
  }
};

// Scanline flood fill: the stack holds one position per run start, and the hit map is the visited set.
Bounds flood(const std::vector<Rgba8>& px, std::vector<std::uint8_t>& hit, std::size_t w, std::size_t h,
             std::size_t sx, std::size_t sy, const Similar& similar) {
  Bounds b;
  std::vector<std::pair<std::size_t, std::size_t>> stack{{sx, sy}};
  while (!stack.empty()) {
    const auto [px0, py] = stack.back();
    stack.pop_back();
    const std::size_t row = py * w;
    if (hit[row + px0]) continue;
    std::size_t l = px0, r = px0;
    while (l > 0 && !hit[row + l - 1] && similar(px[row + l - 1])) --l;
    while (r + 1 < w && !hit[row + r + 1] && similar(px[row + r + 1])) ++r;
    std::fill(hit.begin() + static_cast<std::ptrdiff_t>(row + l), hit.begin() + static_cast<std::ptrdiff_t>(row + r + 1),
              std::uint8_t{255});
    b.add(l, r, py);
    auto scan = [&](std::size_t ny) {
      const std::size_t nrow = ny * w;
      bool in_run = false;
      for (std::size_t x = l; x <= r; ++x) {
        const bool open = !hit[nrow + x] && similar(px[nrow + x]);
        if (open && !in_run) stack.emplace_back(x, ny);
        in_run = open;
      }
    };
    if (py > 0) scan(py - 1);
    if (py + 1 < h) scan(py + 1);
  }
  return b;
}

Bounds global(const std::vector<Rgba8>& px, std::vector<std::uint8_t>& hit, std::size_t w, std::size_t h,
              const Similar& similar) {
  std::vector<std::pair<std::size_t, std::size_t>> rows(h, {1, 0});
  base::parallel_for(h, [&](std::size_t y) {
    const std::size_t row = y * w;
    for (std::size_t x = 0; x < w; ++x) {
      if (!similar(px[row + x])) continue;
      hit[row + x] = 255;
      if (rows[y].first > rows[y].second) rows[y].first = x;
      rows[y].second = x;
    }
  });
  Bounds b;
  for (std::size_t y = 0; y < h; ++y) {
    if (rows[y].first <= rows[y].second) b.add(rows[y].first, rows[y].second, y);
  }
  return b;
}

}  // namespace

std::optional<Region> wand_region(const std::vector<Rgba8>& pixels, const Rect& rect, std::int32_t x, std::int32_t y,
                                  bool contiguous, bool anti_alias, float tolerance) {
  if (!rect.contains(x, y)) return std::nullopt;
  const std::size_t w = rect.width(), h = rect.height();
  if (pixels.size() < w * h) return std::nullopt;
  const std::size_t sx = static_cast<std::size_t>(std::int64_t{x} - rect.x0);
  const std::size_t sy = static_cast<std::size_t>(std::int64_t{y} - rect.y0);
  const float t = std::max(std::floor(tolerance + 0.001f), 0.0f);
  const Similar similar{pixels[sy * w + sx], base::saturating_cast<int>(t)};
  std::vector<std::uint8_t> hit(w * h, 0);
  const Bounds b = contiguous ? flood(pixels, hit, w, h, sx, sy, similar) : global(pixels, hit, w, h, similar);
  if (b.empty()) return std::nullopt;
  const std::size_t g = anti_alias ? 1 : 0;
  const std::size_t left = b.x0 >= g ? b.x0 - g : 0, top = b.y0 >= g ? b.y0 - g : 0;
  const std::size_t right = std::min(b.x1 + g + 1, w), bottom = std::min(b.y1 + g + 1, h);
  const std::size_t ow = right - left;
  Region out;
  out.rect = {static_cast<std::int32_t>(rect.x0 + static_cast<std::int64_t>(left)),
              static_cast<std::int32_t>(rect.y0 + static_cast<std::int64_t>(top)),
              static_cast<std::int32_t>(rect.x0 + static_cast<std::int64_t>(right)),
              static_cast<std::int32_t>(rect.y0 + static_cast<std::int64_t>(bottom))};
  out.mask.resize(ow * (bottom - top));
  base::parallel_for(bottom - top, [&](std::size_t r) {
    const std::size_t py = top + r;
    std::uint8_t* dst = out.mask.data() + r * ow;
    for (std::size_t px = left; px < right; ++px) {
      const std::uint8_t centre = hit[py * w + px];
      std::uint8_t v = centre;
      if (anti_alias) {
        int sum = 0;
        bool uniform = true;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const std::int64_t nx = static_cast<std::int64_t>(px) + dx, ny = static_cast<std::int64_t>(py) + dy;
            const bool inside = nx >= 0 && ny >= 0 && nx < static_cast<std::int64_t>(w) && ny < static_cast<std::int64_t>(h);
            const std::uint8_t n = inside ? hit[static_cast<std::size_t>(ny) * w + static_cast<std::size_t>(nx)] : centre;
            sum += n;
            uniform = uniform && n == centre;
          }
        }
        if (!uniform) {
          float k = static_cast<float>(sum) / 2295.0f * 0.5f;
          if (centre == 255) k += 0.5f;
          v = static_cast<std::uint8_t>(std::min(std::round(k * 255.0f), 255.0f));
        }
      }
      dst[px - left] = v;
    }
  });
  return out;
}

}  // namespace ostrel::algo::selection
