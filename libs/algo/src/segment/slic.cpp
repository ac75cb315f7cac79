/*
 * Divides a Lab image into compact superpixels of similar colour. slic_lab() places centres on a
 * grid, alternates between assigning pixels to centres and moving the centres to the mean of their
 * pixels, then relabels the result into connected segments. The final labels run from 0 to count -
 * 1 without gaps, so callers can use them directly as array indexes. rgb_to_lab() provides the
 * matching input conversion, which the caller applies first.
 */
#include "ostrel/algo/segment/slic.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ostrel::algo::segment::slic {

Lab rgb_to_lab(const std::array<float, 3>& rgb) {
  float lin[3];
  for (int i = 0; i < 3; ++i) {
    const float c = rgb[i];
    // Undoes the sRGB transfer curve, since the matrix below is only valid for linear light.
    lin[i] = c > 0.04045f ? std::pow((c + 0.055f) / 1.055f, 2.4f) : c / 12.92f;
  }
  // X and Z are divided by the D65 white point, whose Y is 1, so white ends up with a and b close
  // to 0.
  const float x = (0.4124564f * lin[0] + 0.3575761f * lin[1] + 0.1804375f * lin[2]) / 0.95047f;
  const float y = 0.2126729f * lin[0] + 0.7151522f * lin[1] + 0.072175f * lin[2];
  const float z = (0.0193339f * lin[0] + 0.119192f * lin[1] + 0.9503041f * lin[2]) / 1.08883f;
  // The linear piece near black avoids the unbounded slope of the cube root; its constant is
  // 16/116, which makes L zero for black.
  const auto f = [](float t) { return t > 0.008856f ? std::cbrt(t) : 7.787f * t + 0.13793103f; };
  const float fx = f(x), fy = f(y), fz = f(z);
  return {116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

namespace {

constexpr std::uint32_t UNASSIGNED = std::numeric_limits<std::uint32_t>::max();

float sq(const Lab& a, const Lab& b) {
  const float d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
  return d0 * d0 + d1 * d1 + d2 * d2;
}

struct Centre {
  float l, a, b, x, y;
};

}  // namespace

Superpixels slic_lab(std::span<const Lab> lab, std::uint64_t w, std::uint64_t h, std::uint64_t k,
                     std::uint32_t iterations, float m) {
  Superpixels out;
  out.width = w;
  out.height = h;
  const std::uint64_t n = w * h;
  if (n == 0) return out;
  // Spacing that gives each of k centres an equal square: 60000 pixels and k = 400 give about
  // 12.2. The floor of 1 keeps centres at least a pixel apart when k exceeds n.
  const float s = std::max(std::sqrt(static_cast<float>(n) / static_cast<float>(std::max<std::uint64_t>(k, 1))), 1.0f);
  out.step = s;
  const auto at = [&](std::int64_t x, std::int64_t y) -> const Lab& {
    x = std::clamp<std::int64_t>(x, 0, static_cast<std::int64_t>(w) - 1);
    y = std::clamp<std::int64_t>(y, 0, static_cast<std::int64_t>(h) - 1);
    return lab[static_cast<std::uint64_t>(y) * w + static_cast<std::uint64_t>(x)];
  };
  const auto gradient = [&](std::int64_t x, std::int64_t y) {
    return sq(at(x - 1, y), at(x + 1, y)) + sq(at(x, y - 1), at(x, y + 1));
  };
  std::vector<Centre> centres;
  // The grid starts half a step in. On a very thin image s / 2 can already lie outside, which
  // leaves no centres; the fill after the passes then gives every pixel label 0.
  for (std::uint64_t j = 0;; ++j) {
    const float y = s / 2 + static_cast<float>(j) * s;
    if (!(y < static_cast<float>(h))) break;
    for (std::uint64_t i = 0;; ++i) {
      const float x = s / 2 + static_cast<float>(i) * s;
      if (!(x < static_cast<float>(w))) break;
      const auto sx = static_cast<std::int64_t>(x), sy = static_cast<std::int64_t>(y);
      std::int64_t bx = sx, by = sy;
      float best = std::numeric_limits<float>::infinity();
      // Moves the centre to the flattest pixel in its 3x3 neighbourhood, so that it does not start
      // on an edge or a noisy pixel.
      for (std::int64_t dy = -1; dy <= 1; ++dy) {
        for (std::int64_t dx = -1; dx <= 1; ++dx) {
          const std::int64_t px = std::clamp<std::int64_t>(sx + dx, 0, static_cast<std::int64_t>(w) - 1);
          const std::int64_t py = std::clamp<std::int64_t>(sy + dy, 0, static_cast<std::int64_t>(h) - 1);
          const float g = gradient(px, py);
          if (g < best) {
            best = g;
            bx = px;
            by = py;
          }
        }
      }
      const Lab& c = at(bx, by);
      centres.push_back({c[0], c[1], c[2], static_cast<float>(bx), static_cast<float>(by)});
    }
  }
  std::vector<std::uint32_t> label(n, UNASSIGNED);
  std::vector<float> dist(n);
  // Weighs position against colour: a pixel one step s away costs m * m, as much as a Lab
  // difference of m. A larger m gives more compact shapes.
  const float ratio = (m / s) * (m / s);
  const auto r = static_cast<std::int64_t>(std::ceil(s));
  for (std::uint32_t pass = 0; pass < std::max<std::uint32_t>(iterations, 1); ++pass) {
    // Only the distances are reset. A pixel that no window reaches in this pass keeps its earlier
    // label.
    std::fill(dist.begin(), dist.end(), std::numeric_limits<float>::max());
    for (std::uint32_t ci = 0; ci < centres.size(); ++ci) {
      const Centre& c = centres[ci];
      const auto cx = static_cast<std::int64_t>(std::round(c.x)), cy = static_cast<std::int64_t>(std::round(c.y));
      const Lab cl{c.l, c.a, c.b};
      for (std::int64_t y = std::max<std::int64_t>(cy - r, 0); y < std::min<std::int64_t>(cy + r + 1, h); ++y) {
        for (std::int64_t x = std::max<std::int64_t>(cx - r, 0); x < std::min<std::int64_t>(cx + r + 1, w); ++x) {
          const std::uint64_t p = static_cast<std::uint64_t>(y) * w + static_cast<std::uint64_t>(x);
          const float dx = static_cast<float>(x) - c.x, dy = static_cast<float>(y) - c.y;
          const float d = ratio * (dx * dx + dy * dy) + sq(lab[p], cl);
          if (d < dist[p]) {
            dist[p] = d;
            label[p] = ci;
          }
        }
      }
    }
    std::vector<std::array<double, 6>> sum(centres.size(), std::array<double, 6>{});
    for (std::uint64_t p = 0; p < n; ++p) {
      if (label[p] == UNASSIGNED) continue;
      auto& a = sum[label[p]];
      a[0] += lab[p][0];
      a[1] += lab[p][1];
      a[2] += lab[p][2];
      a[3] += static_cast<double>(p % w);
      a[4] += static_cast<double>(p / w);
      a[5] += 1;
    }
    for (std::size_t ci = 0; ci < centres.size(); ++ci) {
      const auto& a = sum[ci];
      // A centre that lost its pixels stays where it is, which avoids dividing by zero.
      if (a[5] == 0) continue;
      centres[ci] = {static_cast<float>(a[0] / a[5]), static_cast<float>(a[1] / a[5]), static_cast<float>(a[2] / a[5]),
                     static_cast<float>(a[3] / a[5]), static_cast<float>(a[4] / a[5])};
    }
  }
  // Pixels outside every window take the label of the previous pixel in scan order, so the first
  // pixel needs a value before the loop starts.
  if (label[0] == UNASSIGNED) label[0] = 0;
  for (std::uint64_t p = 1; p < n; ++p)
    if (label[p] == UNASSIGNED) label[p] = label[p - 1];

  std::vector<std::uint32_t> fresh(n, UNASSIGNED);
  // Segments below a quarter of the nominal area are absorbed: s = 12 gives a limit of 36 pixels.
  const auto threshold = static_cast<std::uint64_t>(std::floor(s * s * 0.25f));
  std::uint32_t count = 0;
  std::vector<std::uint64_t> segment;
  for (std::uint64_t l = 0; l < n; ++l) {
    if (fresh[l] != UNASSIGNED) continue;
    const std::uint64_t x = l % w, y = l / w;
    // The pixels above and to the left come earlier in the scan and already have final labels, so
    // only the very first pixel has no neighbour to merge into.
    std::uint32_t adjacent = UNASSIGNED;
    if (x > 0 && y > 0) {
      adjacent = fresh[l - w] != UNASSIGNED ? fresh[l - w] : fresh[l - 1];
    } else if (y == 0 && x > 0) {
      adjacent = fresh[l - 1];
    } else if (x == 0 && y > 0) {
      adjacent = fresh[l - w];
    }
    segment.clear();
    fresh[l] = count;
    segment.push_back(l);
    // The vector doubles as the queue and grows during the loop, so it is read by index; push_back
    // could invalidate an iterator.
    for (std::size_t head = 0; head < segment.size(); ++head) {
      const std::uint64_t q = segment[head], qx = q % w, qy = q / w;
      const auto visit = [&](std::uint64_t t) {
        if (fresh[t] == UNASSIGNED && label[t] == label[l]) {
          fresh[t] = count;
          segment.push_back(t);
        }
      };
      if (qx > 0) visit(q - 1);
      if (qx + 1 < w) visit(q + 1);
      if (qy > 0) visit(q - w);
      if (qy + 1 < h) visit(q + w);
    }
    // A merged segment does not advance count, so the next segment reuses the number and the
    // labels stay dense. The first segment is kept whatever its size.
    if (segment.size() < threshold && adjacent != UNASSIGNED) {
      for (const std::uint64_t q : segment) fresh[q] = adjacent;
    } else {
      ++count;
    }
  }
  out.labels = std::move(fresh);
  out.count = count;
  return out;
}

}  // namespace ostrel::algo::segment::slic
