/*
 * Blurs while sparing edges: a colour sample becomes the mean of the square window around it,
 * weighted by max(0, 1 − |v − c| / T), where c is the centre value. surface() fills one Setup that
 * the three routines share, then picks a routine by cost and content. histogram() and fenwick()
 * slide the window along a row and return false, before writing anything, when the samples do not
 * suit them; direct() takes what is left. Alpha decides which pixels count and is itself copied
 * through unblurred.
 */
#include "ostrel/algo/filters/surface_blur.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "pixel_ops.hpp"

namespace ostrel::algo::blur {
namespace {

// The padded rectangle is the output rectangle grown by r on each side. Output pixel (x, y) is
// therefore padded pixel (x + r, y + r), and its window is the d × d block (d = 2r + 1) that
// starts at padded (x, y).
struct Setup {
  const image::Image& img;
  const geom::Rect& rect;
  bool alpha;
  std::int64_t r;
  float T;
  std::size_t c, colours, w, h, pw, ph;
  geom::Rect padded;
};

// Whether padded pixel (px, py) lies inside the window, and its pointer when it does.
const float* window_px(const Setup& s, std::size_t px, std::size_t py) {
  const std::int64_t x = s.padded.x0 + static_cast<std::int64_t>(px);
  const std::int64_t y = s.padded.y0 + static_cast<std::int64_t>(py);
  if (x < s.img.rect.x0 || x >= s.img.rect.x1 || y < s.img.rect.y0 || y >= s.img.rect.y1) return nullptr;
  return s.img.pixel(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
}

// Without alpha each window pixel counts, those outside the image as 0. With alpha a pixel outside
// the image or with alpha at or below 0 is left out, while a NaN alpha still counts because the
// test is negated.
bool participates(const Setup& s, const float* p) { return s.alpha ? (p && !(p[s.c - 1] <= 0)) : true; }

// Works only for samples that are exactly k / 255. It keeps a count per level for the window, so
// the cost of a sample depends on the threshold and on 2d updates, not on d².
bool histogram(const Setup& s, std::vector<float>& out) {
  const std::int64_t lt = std::min<std::int64_t>(static_cast<std::int64_t>(std::ceil(s.T * 255.0f)), 255);
  std::vector<std::uint16_t> level(s.pw * s.ph * s.colours);
  for (std::size_t py = 0; py < s.ph; ++py) {
    for (std::size_t px = 0; px < s.pw; ++px) {
      const float* p = window_px(s, px, py);
      std::uint16_t* l = level.data() + (py * s.pw + px) * s.colours;
      for (std::size_t k = 0; k < s.colours; ++k) {
        if (p) {
          const float v = p[k];
          const float kk = std::round(255.0f * v);
          // Comparing bits accepts only the float that k / 255 itself gives, so grouping by level
          // loses nothing. A NaN fails the range test before it.
          if (!(kk >= 0 && kk <= 255) || std::bit_cast<std::uint32_t>(kk / 255.0f) != std::bit_cast<std::uint32_t>(v)) {
            return false;
          }
          // 256 is a spare bin for pixels that do not count. The weighting loop stops at 255, so
          // these can enter and leave the window without a special case.
          l[k] = participates(s, p) ? static_cast<std::uint16_t>(kk) : 256;
        } else {
          l[k] = s.alpha ? 256 : 0;
        }
      }
    }
  }
  const std::size_t d = 2 * static_cast<std::size_t>(s.r) + 1;
  std::vector<std::uint32_t> counts(257);
  for (std::size_t y = 0; y < s.h; ++y) {
    for (std::size_t k = 0; k < s.colours; ++k) {
      std::fill(counts.begin(), counts.end(), 0u);
      for (std::size_t dy = 0; dy < d; ++dy) {
        for (std::size_t dx = 0; dx < d; ++dx) ++counts[level[((y + dy) * s.pw + dx) * s.colours + k]];
      }
      for (std::size_t x = 0; x < s.w; ++x) {
        // The output still holds the input at this position, since each sample is overwritten only
        // after its own centre value is read.
        const float cval = out[(y * s.w + x) * s.c + k];
        const auto pl = static_cast<std::int64_t>(std::round(255.0f * cval));
        double total = 0, sum = 0;
        // Levels more than lt away from the centre have weight 0. With T · 255 = 2.5, lt is 3, and
        // a centre at level 100 scans 97 to 103.
        const std::int64_t lo = std::max<std::int64_t>(0, pl - lt);
        const std::int64_t hi = std::min<std::int64_t>(255, pl + lt);
        for (std::int64_t L = lo; L <= hi; ++L) {
          const std::uint32_t n = counts[static_cast<std::size_t>(L)];
          if (!n) continue;
          const float lv = static_cast<float>(L) / 255.0f;
          const float wgt = std::fmax(0.0f, 1.0f - std::fabs(lv - cval) / s.T);
          total += static_cast<double>(n) * wgt;
          sum += static_cast<double>(lv * wgt) * n;
        }
        // The total is 0 when nothing in the window counts, as in a fully transparent area; the
        // centre value then stays.
        out[(y * s.w + x) * s.c + k] = total > 0 ? static_cast<float>(sum / total) : cval;
        if (x + 1 < s.w) {
          for (std::size_t dy = 0; dy < d; ++dy) {
            const std::size_t row = (y + dy) * s.pw;
            // Moves the window one pixel right: column x leaves and column x + d enters. For the
            // last move x is w − 2, so x + d is pw − 1, the last padded column.
            --counts[level[(row + x) * s.colours + k]];
            ++counts[level[(row + x + d) * s.colours + k]];
          }
        }
      }
    }
  }
  return true;
}

// Three binary indexed trees over value ranks: count, sum and sum of squares. Entry 0 is unused,
// as i & (~i + 1) takes the lowest set bit and would be 0 there, so update() shifts the rank up by
// one.
struct Fenwick {
  std::vector<double> n, sum, sq;
  explicit Fenwick(std::size_t size) : n(size + 1), sum(size + 1), sq(size + 1) {}
  void update(std::size_t i, double dn, double v) {
    for (++i; i < n.size(); i += i & (~i + 1)) {
      n[i] += dn;
      sum[i] += dn * v;
      sq[i] += dn * v * v;
    }
  }
  // Sums over ranks [0, i).
  void prefix(std::size_t i, double& cn, double& cs, double& cq) const {
    cn = cs = cq = 0;
    for (; i > 0; i -= i & (~i + 1)) {
      cn += n[i];
      cs += sum[i];
      cq += sq[i];
    }
  }
};

// Handles arbitrary finite values by ranking them. The weight is linear in v on either side of the
// centre, so counts, sums and sums of squares over two rank ranges give the weighted mean without
// visiting the window's pixels.
bool fenwick(const Setup& s, std::vector<float>& out) {
  const std::size_t np = s.pw * s.ph;
  std::vector<float> vals(np * s.colours);
  std::vector<unsigned char> part(np);
  for (std::size_t py = 0; py < s.ph; ++py) {
    for (std::size_t px = 0; px < s.pw; ++px) {
      const float* p = window_px(s, px, py);
      const std::size_t i = py * s.pw + px;
      part[i] = participates(s, p) ? 1 : 0;
      for (std::size_t k = 0; k < s.colours; ++k) {
        const float v = p ? p[k] : 0.0f;
        // A NaN would break the ordering that the sort needs, and an infinity could not be
        // subtracted from the running sums again.
        if (p && !std::isfinite(v)) return false;
        vals[i * s.colours + k] = v;
      }
    }
  }
  // The colour channels share one sorted list and so one rank space; the tree holds a single
  // channel at a time.
  std::vector<float> sorted(vals);
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::vector<std::uint32_t> rank(vals.size());
  for (std::size_t i = 0; i < vals.size(); ++i) {
    rank[i] = static_cast<std::uint32_t>(std::lower_bound(sorted.begin(), sorted.end(), vals[i]) - sorted.begin());
  }
  const std::size_t d = 2 * static_cast<std::size_t>(s.r) + 1;
  Fenwick tree(sorted.size());
  const double T = s.T;
  const auto column = [&](std::size_t y, std::size_t px, std::size_t k, double dn) {
    for (std::size_t dy = 0; dy < d; ++dy) {
      const std::size_t i = (y + dy) * s.pw + px;
      if (part[i]) tree.update(rank[i * s.colours + k], dn, static_cast<double>(vals[i * s.colours + k]));
    }
  };
  for (std::size_t y = 0; y < s.h; ++y) {
    for (std::size_t k = 0; k < s.colours; ++k) {
      for (std::size_t dx = 0; dx < d; ++dx) column(y, dx, k, 1);
      for (std::size_t x = 0; x < s.w; ++x) {
        const float cf = out[(y * s.w + x) * s.c + k];
        const double c = cf;
        // Ranks of the bounds: low part c − T < v ≤ c, high part c < v < c + T.
        const auto rank_le = [&](double v) {
          return static_cast<std::size_t>(std::upper_bound(sorted.begin(), sorted.end(), v,
                                                           [](double a, float b) { return a < static_cast<double>(b); }) -
                                          sorted.begin());
        };
        const auto rank_lt = [&](double v) {
          return static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), v,
                                                           [](float a, double b) { return static_cast<double>(a) < b; }) -
                                          sorted.begin());
        };
        double n0, s0, q0, n1, s1, q1, n2, s2, q2, n3, s3, q3;
        tree.prefix(rank_le(c - T), n0, s0, q0);
        tree.prefix(rank_le(c), n1, s1, q1);
        tree.prefix(rank_le(c), n2, s2, q2);
        tree.prefix(rank_lt(c + T), n3, s3, q3);
        const double nlo = n1 - n0, slo = s1 - s0, qlo = q1 - q0;
        const double nhi = n3 - n2, shi = s3 - s2, qhi = q3 - q2;
        // For v ≤ c the weight is (T − c + v) / T, above it (T + c − v) / T. With T = 0.5, c = 0.4
        // and values 0.2, 0.4, 0.6 this gives (2 · 0.1 + 0.6 + 0.9 − 0.6) / 0.5 = 2.2, the sum of
        // the weights 0.6, 1 and 0.6.
        const double sw = (nlo * (T - c) + slo + nhi * (T + c) - shi) / T;
        const double swv = ((T - c) * slo + qlo + (T + c) * shi - qhi) / T;
        // The counts are exact, but sums that are added and taken away can keep a rounding
        // residue, so both must be positive before dividing.
        out[(y * s.w + x) * s.c + k] = (nlo + nhi > 0 && sw > 0) ? static_cast<float>(swv / sw) : cf;
        if (x + 1 < s.w) {
          column(y, x, k, -1);
          column(y, x + d, k, 1);
        }
      }
      // Takes out the d columns of the row's last window, so that the next channel or row starts
      // with zero counts.
      for (std::size_t dx = s.w - 1; dx < s.w - 1 + d; ++dx) column(y, dx, k, -1);
    }
  }
  return true;
}

// Visits the whole window for each sample. Centres come from the input copy and neighbours from
// the image, so earlier results never feed later ones.
void direct(const Setup& s, const std::vector<float>& input, std::vector<float>& out) {
  const std::size_t d = 2 * static_cast<std::size_t>(s.r) + 1;
  for (std::size_t y = 0; y < s.h; ++y) {
    for (std::size_t x = 0; x < s.w; ++x) {
      for (std::size_t k = 0; k < s.colours; ++k) {
        const float c = input[(y * s.w + x) * s.c + k];
        float sw = 0, swv = 0;
        for (std::size_t dy = 0; dy < d; ++dy) {
          for (std::size_t dx = 0; dx < d; ++dx) {
            const float* p = window_px(s, x + dx, y + dy);
            if (!participates(s, p)) continue;
            const float v = p ? p[k] : 0.0f;
            const float wgt = std::fmax(0.0f, 1.0f - std::fabs(v - c) / s.T);
            sw += wgt;
            swv += wgt * v;
          }
        }
        out[(y * s.w + x) * s.c + k] = sw > 0 ? swv / sw : c;
      }
    }
  }
}

}  // namespace

std::vector<float> surface(const image::Image& image, const geom::Rect& rect, bool alpha, float radius, float threshold) {
  const std::vector<float> input = image::crop(image, rect);
  const std::size_t c = image.channels;
  const std::int64_t r = detail::whole_radius(radius);
  if (c == 0 || input.empty() || r == 0 || !image.consistent()) return input;
  // Written so that a NaN threshold also becomes 1, which keeps T above 0 for the divisions.
  const float thr = threshold >= 1.0f ? threshold : 1.0f;
  const float T = thr / 255.0f * 2.5f;
  const std::size_t w = rect.width(), h = rect.height();
  const auto ri = static_cast<std::int32_t>(std::min<std::int64_t>(r, INT32_MAX));
  const Setup s{image, rect, alpha, r, T, c, alpha ? c - 1 : c, w, h, w + 2 * static_cast<std::size_t>(r),
                h + 2 * static_cast<std::size_t>(r), rect.inflate(ri)};
  std::vector<float> out = input;
  const std::int64_t d = 2 * r + 1;
  const std::int64_t lt = std::min<std::int64_t>(static_cast<std::int64_t>(std::ceil(T * 255.0f)), 255);
  // Compares the d² visits of the direct sum with the histogram's 2·lt + 1 levels plus twice its
  // 2d updates. With lt = 3, r = 2 gives 25 against 27 and skips it, while r = 3 gives 49 against
  // 35 and tries it.
  if (d * d > 2 * lt + 8 * r + 5 && histogram(s, out)) return out;
  out = input;
  if (r >= 10 && fenwick(s, out)) return out;
  out = input;
  direct(s, input, out);
  return out;
}

}  // namespace ostrel::algo::blur
