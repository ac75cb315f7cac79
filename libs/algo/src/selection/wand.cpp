#include "ostrel/base/big_buffer.hpp"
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
  auto out = base::mapped_vector<Rgba8>(static_cast<std::size_t>(rect.area()));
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
  auto hit = base::mapped_vector<std::uint8_t>(w * h);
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
  out.mask = base::mapped_vector<std::uint8_t>(ow * (bottom - top));
  // Every hit byte is 0 or 255, so a neighbourhood is uniform exactly when its sum is 0 or 9 · 255.
  auto soft = [](int sum, std::uint8_t centre) -> std::uint8_t {
    if (sum == 0 || sum == 2295) return centre;
    float k = static_cast<float>(sum) / 2295.0f * 0.5f;
    if (centre == 255) k += 0.5f;
    return static_cast<std::uint8_t>(std::min(std::round(k * 255.0f), 255.0f));
  };
  base::parallel_for(bottom - top, [&](std::size_t r) {
    const std::size_t py = top + r;
    std::uint8_t* dst = out.mask.data() + r * ow;
    const std::uint8_t* row = hit.data() + py * w;
    if (!anti_alias) {
      std::copy(row + left, row + right, dst);
      return;
    }
    // Neighbours outside the pixel rectangle take the centre's value.
    auto at = [&](std::size_t px, std::ptrdiff_t dx, std::ptrdiff_t dy) -> int {
      const std::ptrdiff_t nx = static_cast<std::ptrdiff_t>(px) + dx, ny = static_cast<std::ptrdiff_t>(py) + dy;
      if (nx < 0 || ny < 0 || nx >= static_cast<std::ptrdiff_t>(w) || ny >= static_cast<std::ptrdiff_t>(h)) return row[px];
      return hit[static_cast<std::size_t>(ny) * w + static_cast<std::size_t>(nx)];
    };
    auto edge_pixel = [&](std::size_t px) {
      int sum = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) sum += at(px, dx, dy);
      }
      dst[px - left] = soft(sum, row[px]);
    };
    if (py == 0 || py + 1 == h) {
      for (std::size_t px = left; px < right; ++px) edge_pixel(px);
      return;
    }
    const std::uint8_t* up = row - w;
    const std::uint8_t* down = row + w;
    for (std::size_t px = left; px < right; ++px) {
      if (px == 0 || px + 1 == w) {
        edge_pixel(px);
        continue;
      }
      const int sum = up[px - 1] + up[px] + up[px + 1] + row[px - 1] + row[px] + row[px + 1] + down[px - 1] +
                      down[px] + down[px + 1];
      dst[px - left] = soft(sum, row[px]);
    }
  });
  return out;
}

}  // namespace ostrel::algo::selection
