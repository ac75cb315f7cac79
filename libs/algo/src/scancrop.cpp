/*
 * Finds the separate regions of a scanned sheet that stand out from its border colour and returns
 * each as a rotated rectangle in scan pixels. find_photos averages the scan down to a grid of at
 * most 800 cells a side and thresholds each cell's distance from the background. morph cleans that
 * mask, a flood fill splits it into regions, and convex_hull wraps each large one so that the
 * tightest rectangle can be fitted. Masks must hold only 0 and 1, because pass sums them.
 */
#include "ostrel/algo/scancrop.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::scancrop {
namespace {

using geom::Point;

bool before(double a, double b) {
  // A total order that gives NaN a place too, which a plain < does not; sorting needs a consistent
  // ordering.
  return std::strong_order(a, b) < 0;
}

// One pass of a separable morphology along rows (step 1) or columns (step = width).
void pass(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out, std::size_t lines,
          std::size_t length, std::size_t line_stride, std::size_t step, std::size_t r, bool dilate) {
  base::parallel_for(lines, [&](std::size_t l) {
    const std::size_t base = l * line_stride;
    std::size_t count = 0;
    // The window around position i covers i − r .. i + r; its ones are counted as it slides.
    for (std::size_t i = 0; i < std::min(r, length); ++i) count += in[base + i * step];
    for (std::size_t i = 0; i < length; ++i) {
      if (i + r < length) count += in[base + (i + r) * step];
      if (i > r) count -= in[base + (i - r - 1) * step];
      // Cells beyond the line add nothing to count, so erosion clears the r cells nearest each
      // end, while dilation can still set them.
      out[base + i * step] = dilate ? count > 0 : count == 2 * r + 1;
    }
  });
}

}  // namespace

std::vector<std::uint8_t> morph(const std::vector<std::uint8_t>& mask, std::size_t width, std::size_t height,
                                std::size_t radius, bool dilate) {
  std::vector<std::uint8_t> mid(mask.size()), out(mask.size());
  // A square window splits into a row window and a column window, so two line passes give the full
  // result.
  pass(mask, mid, height, width, width, 1, radius, dilate);
  pass(mid, out, width, height, 1, width, radius, dilate);
  return out;
}

std::vector<Point> convex_hull(std::vector<Point> points) {
  std::ranges::sort(points, [](const Point& a, const Point& b) {
    const auto x = std::strong_order(a.x, b.x);
    return x != 0 ? x < 0 : before(a.y, b.y);
  });
  points.erase(std::unique(points.begin(), points.end()), points.end());
  if (points.size() < 3) return points;
  // Positive when p lies to the left of the line from a through b. Popping on anything else also
  // drops collinear points: (0,0), (1,0), (2,0) keeps only the two ends.
  const auto turn = [](const Point& a, const Point& b, const Point& p) {
    return (b.x - a.x) * (p.y - b.y) - (b.y - a.y) * (p.x - b.x);
  };
  std::vector<Point> lower, upper;
  for (const Point& p : points) {
    while (lower.size() >= 2 && !(turn(lower[lower.size() - 2], lower.back(), p) > 0)) lower.pop_back();
    lower.push_back(p);
  }
  for (auto it = points.rbegin(); it != points.rend(); ++it) {
    while (upper.size() >= 2 && !(turn(upper[upper.size() - 2], upper.back(), *it) > 0)) upper.pop_back();
    upper.push_back(*it);
  }
  lower.pop_back();
  upper.pop_back();
  lower.insert(lower.end(), upper.begin(), upper.end());
  return lower;
}

std::vector<FoundPhoto> find_photos(std::size_t width, std::size_t height,
                                    std::span<const raster::Rgba> pixels) {
  if (width < 8 || height < 8 || pixels.size() < width * height) return {};
  // Rounded up so that the longer side fits 800 cells: a 2480 × 3508 scan gives k = 5 and a 496 ×
  // 702 grid.
  const std::size_t k = std::max<std::size_t>(1, (std::max(width, height) + 799) / 800);
  const std::size_t rw = (width + k - 1) / k, rh = (height + k - 1) / k;
  std::vector<float> small(rw * rh * 3);
  base::parallel_for(rh, [&](std::size_t j) {
    std::vector<double> sum(rw * 3, 0.0);
    std::vector<std::size_t> n(rw, 0);
    for (std::size_t y = j * k; y < std::min(height, (j + 1) * k); ++y) {
      for (std::size_t x = 0; x < width; ++x) {
        const raster::Rgba& p = pixels[y * width + x];
        const std::size_t i = x / k;
        sum[i * 3] += p[0];
        sum[i * 3 + 1] += p[1];
        sum[i * 3 + 2] += p[2];
        ++n[i];
      }
    }
    for (std::size_t i = 0; i < rw; ++i) {
      const double c = double(std::max<std::size_t>(n[i], 1));
      for (std::size_t ch = 0; ch < 3; ++ch)
        small[(j * rw + i) * 3 + ch] = static_cast<float>(sum[i * 3 + ch] / c);
    }
  });

  std::array<float, 3> bg{};
  for (std::size_t ch = 0; ch < 3; ++ch) {
    std::vector<float> s;
    for (std::size_t x = 0; x < rw; ++x) {
      s.push_back(small[x * 3 + ch]);
      s.push_back(small[((rh - 1) * rw + x) * 3 + ch]);
    }
    for (std::size_t y = 0; y < rh; ++y) {
      s.push_back(small[(y * rw) * 3 + ch]);
      s.push_back(small[(y * rw + rw - 1) * 3 + ch]);
    }
    std::ranges::stable_sort(s, [](float a, float b) { return std::strong_order(a, b) < 0; });
    // The median stays on the background as long as objects touching the edge cover less than half
    // of the border samples.
    bg[ch] = s[s.size() / 2];
  }
  const std::size_t count = rw * rh;
  std::vector<float> dist(count);
  std::array<double, 256> hist{};
  for (std::size_t i = 0; i < count; ++i) {
    const float dr = small[i * 3] - bg[0], dg = small[i * 3 + 1] - bg[1], db = small[i * 3 + 2] - bg[2];
    dist[i] = std::sqrt(dr * dr + dg * dg + db * db) / 1.7320508f;
    hist[static_cast<std::size_t>(std::floor(std::clamp(dist[i], 0.0f, 1.0f) * 255.0f))] += 1;
  }
  double total = 0, weighted = 0;
  for (std::size_t i = 0; i < 256; ++i) {
    total += hist[i];
    weighted += double(i) * hist[i];
  }
  double wb = 0, sb = 0, best = 0;
  std::size_t bin = 0;
  // Otsu's method: try each bin as the last one of the background class and keep the split with
  // the largest between-class variance. On a tie the lowest bin stays.
  for (std::size_t i = 0; i < 256; ++i) {
    wb += hist[i];
    if (wb == 0) continue;
    const double wf = total - wb;
    if (wf == 0) break;
    sb += double(i) * hist[i];
    const double diff = sb / wb - (weighted - sb) / wf;
    const double between = wb * wf * diff * diff;
    if (between > best) {
      best = between;
      bin = i;
    }
  }
  // The cut lies mid-bin, with a floor for nearly uniform scans: bin 20 gives 20.5 / 255 ≈ 0.080,
  // while bin 9 gives 0.037 and is raised to 0.04.
  const float threshold = std::max((float(bin) + 0.5f) / 255.0f, 0.04f);
  std::vector<std::uint8_t> mask(count);
  for (std::size_t i = 0; i < count; ++i) mask[i] = dist[i] > threshold;

  const std::size_t r = std::max<std::size_t>(1, std::max(rw, rh) / 8 / 25);
  // Dilating then eroding fills small holes and gaps; the next line erodes first and so removes
  // specks and threads under three cells wide.
  mask = morph(morph(mask, rw, rh, r, true), rw, rh, r, false);
  mask = morph(morph(mask, rw, rh, 1, false), rw, rh, 1, true);

  std::vector<std::int32_t> label(count, -1);
  std::vector<FoundPhoto> found;
  std::vector<std::size_t> stack, members;
  std::int32_t next = 0;
  for (std::size_t start = 0; start < count; ++start) {
    if (!mask[start] || label[start] >= 0) continue;
    members.clear();
    stack.assign(1, start);
    label[start] = next;
    while (!stack.empty()) {
      const std::size_t p = stack.back();
      stack.pop_back();
      members.push_back(p);
      const std::size_t x = p % rw, y = p / rw;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          if (dx == 0 && dy == 0) continue;
          const std::int64_t nx = std::int64_t(x) + dx, ny = std::int64_t(y) + dy;
          if (nx < 0 || ny < 0 || nx >= std::int64_t(rw) || ny >= std::int64_t(rh)) continue;
          const std::size_t q = std::size_t(ny) * rw + std::size_t(nx);
          if (!mask[q] || label[q] >= 0) continue;
          label[q] = next;
          stack.push_back(q);
        }
      }
    }
    ++next;
    // Regions of 1% of the grid or less are dropped: on 496 × 702 cells a region needs at least
    // 3482.
    if (!(double(members.size()) > 0.01 * double(rw) * double(rh))) continue;
    std::ranges::sort(members);
    std::vector<Point> outline;
    const double kk = double(k);
    for (std::size_t p : members) {
      const std::size_t x = p % rw, y = p / rw;
      // An interior cell cannot reach the hull, so only boundary cells give their corners. The
      // grid-edge tests come first and keep the neighbour lookups inside the mask.
      const bool edge = x == 0 || y == 0 || x + 1 == rw || y + 1 == rh || !mask[p - 1] || !mask[p + 1] ||
                        !mask[p - rw] || !mask[p + rw];
      if (!edge) continue;
      const double X = double(x) * kk, Y = double(y) * kk;
      outline.insert(outline.end(), {{X, Y}, {X + kk, Y}, {X, Y + kk}, {X + kk, Y + kk}});
    }
    const std::vector<Point> hull = convex_hull(std::move(outline));
    double best_area = std::numeric_limits<double>::infinity();
    FoundPhoto photo;
    // A smallest enclosing rectangle has a side along some hull edge, so trying each edge's
    // direction is enough. u runs along the edge and v across it.
    for (std::size_t i = 0; i < hull.size(); ++i) {
      const Point& a = hull[i];
      const Point& b = hull[(i + 1) % hull.size()];
      const double theta = std::atan2(b.y - a.y, b.x - a.x);
      const double c = std::cos(theta), s = std::sin(theta);
      double u0 = std::numeric_limits<double>::infinity(), u1 = -u0, v0 = u0, v1 = -u0;
      for (const Point& p : hull) {
        const double u = p.x * c + p.y * s, v = p.y * c - p.x * s;
        u0 = std::min(u0, u);
        u1 = std::max(u1, u);
        v0 = std::min(v0, v);
        v1 = std::max(v1, v);
      }
      const double area = (u1 - u0) * (v1 - v0);
      if (area < best_area) {
        best_area = area;
        const double um = (u0 + u1) / 2, vm = (v0 + v1) / 2;
        photo.center = {um * c - vm * s, vm * c + um * s};
        photo.width = u1 - u0;
        photo.height = v1 - v0;
        photo.angle = theta * 57.29577951308232;
      }
    }
    // A quarter turn with the sides swapped is the same rectangle, so the angle can be folded into
    // −45..45: 100 × 60 at 90° becomes 60 × 100 at 0°.
    while (photo.angle > 45) {
      photo.angle -= 90;
      std::swap(photo.width, photo.height);
    }
    while (photo.angle < -45) {
      photo.angle += 90;
      std::swap(photo.width, photo.height);
    }
    // Pulls every side in by one grid cell and leaves the centre alone; at k = 5 a width of 1000
    // becomes 990.
    photo.width = std::max(photo.width - 2 * kk, 1.0);
    photo.height = std::max(photo.height - 2 * kk, 1.0);
    found.push_back(photo);
  }
  if (found.empty()) return found;
  double smallest = std::numeric_limits<double>::infinity();
  for (const FoundPhoto& f : found) smallest = std::min({smallest, f.width, f.height});
  // Centres are binned into rows a third of the smallest side high, then ordered left to right.
  // With tau = 100, y = 210 and 290 share a row, but 190 does not. Comparing bins instead of
  // distances keeps the ordering transitive.
  const double tau = std::max(smallest, 1.0) / 3;
  std::ranges::stable_sort(found, [tau](const FoundPhoto& a, const FoundPhoto& b) {
    const double ba = std::floor(a.center.y / tau), bb = std::floor(b.center.y / tau);
    if (ba != bb) return before(ba, bb);
    return before(a.center.x, b.center.x);
  });
  return found;
}

}  // namespace ostrel::algo::scancrop
