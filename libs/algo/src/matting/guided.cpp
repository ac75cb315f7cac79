/*
 * Smooths float images and adapts selection masks for reading. The box mean is the shared kernel:
 * both guided filters fit, in each window, a linear model from guide to input, average the model's
 * coefficients with the same box, and apply them to the guide, so edges in the guide survive the
 * smoothing. The Gaussian blur is separate and weights its samples directly. The remaining
 * functions turn a region into a surface, or wrap a region or surface in a callable that returns
 * mask values for a requested rectangle.
 */
#include "ostrel/algo/matting/guided.hpp"

#include <algorithm>
#include <cmath>

namespace ostrel::algo::matting {
namespace {

std::vector<float> mul(std::span<const float> a, std::span<const float> b, std::size_t n) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = a[i] * b[i];
  return out;
}

}  // namespace

// Running sums make the cost independent of r. The window shrinks at the borders and the sum is
// divided by the pixels really in it: a row 3, 6, 9 with r = 1 has prefix sums 0, 3, 9, 18 and
// gives 9 / 2 = 4.5, 18 / 3 = 6 and 15 / 2 = 7.5. Values must be finite, since a NaN would stay in
// the sums for the rest of the row.
std::vector<float> box_mean(std::span<const float> values, std::uint64_t w, std::uint64_t h, std::uint64_t r) {
  const std::size_t W = static_cast<std::size_t>(w), H = static_cast<std::size_t>(h);
  std::vector<float> across(W * H), out(W * H);
  if (W == 0 || H == 0) return out;
  thread_local std::vector<double> prefix;
  prefix.resize(W + 1);
  for (std::size_t y = 0; y < H; ++y) {
    const float* row = values.data() + y * W;
    prefix[0] = 0;
    for (std::size_t x = 0; x < W; ++x) prefix[x + 1] = prefix[x] + static_cast<double>(row[x]);
    float* dst = across.data() + y * W;
    for (std::size_t x = 0; x < W; ++x) {
      const std::size_t lo = x > r ? x - static_cast<std::size_t>(r) : 0;
      const std::size_t hi = static_cast<std::size_t>(std::min<std::uint64_t>(w, x + r + 1));
      dst[x] = static_cast<float>((prefix[hi] - prefix[lo]) / static_cast<double>(hi - lo));
    }
  }
  thread_local std::vector<double> columns;
  // The first row stands for the empty sum and must be zero. The buffer is reused by the thread,
  // so it may still hold an earlier call's sums.
  columns.assign((H + 1) * W, 0.0);
  for (std::size_t y = 0; y < H; ++y) {
    const double* prev = columns.data() + y * W;
    double* next = columns.data() + (y + 1) * W;
    const float* row = across.data() + y * W;
    for (std::size_t x = 0; x < W; ++x) next[x] = prev[x] + static_cast<double>(row[x]);
  }
  // The mean of the row means equals the mean of the whole window, because each row in it was
  // averaged over the same width.
  for (std::size_t y = 0; y < H; ++y) {
    const std::size_t lo = y > r ? y - static_cast<std::size_t>(r) : 0;
    const std::size_t hi = static_cast<std::size_t>(std::min<std::uint64_t>(h, y + r + 1));
    const double* a = columns.data() + lo * W;
    const double* b = columns.data() + hi * W;
    const auto count = static_cast<double>(hi - lo);
    float* dst = out.data() + y * W;
    for (std::size_t x = 0; x < W; ++x) dst[x] = static_cast<float>((b[x] - a[x]) / count);
  }
  return out;
}

std::vector<float> guided_filter_gray(std::span<const float> I, std::span<const float> p, std::uint64_t w,
                                      std::uint64_t h, std::uint64_t r, float eps) {
  const std::size_t n = static_cast<std::size_t>(w * h);
  const std::vector<float> mean_i = box_mean(I, w, h, r);
  const std::vector<float> mean_p = box_mean(p, w, h, r);
  const std::vector<float> corr_ip = box_mean(mul(I, p, n), w, h, r);
  const std::vector<float> corr_ii = box_mean(mul(I, I, n), w, h, r);
  std::vector<float> a(n), b(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Slope is covariance over variance plus eps: covariance 0.04, variance 0.04 and eps 0.01 give
    // 0.8. On a flat guide both are about 0, so the slope vanishes and b becomes the mean of p;
    // eps must be positive there to avoid 0 / 0.
    a[i] = (corr_ip[i] - mean_i[i] * mean_p[i]) / (eps + (corr_ii[i] - mean_i[i] * mean_i[i]));
    b[i] = mean_p[i] - a[i] * mean_i[i];
  }
  // A pixel lies in many windows, each with its own model, so the models are averaged before they
  // are applied.
  const std::vector<float> mean_a = box_mean(a, w, h, r);
  const std::vector<float> mean_b = box_mean(b, w, h, r);
  std::vector<float> q(n);
  for (std::size_t i = 0; i < n; ++i) q[i] = mean_a[i] * I[i] + mean_b[i];
  return q;
}

std::vector<float> guided_filter_color(const segment::RgbImage& guide, std::span<const float> p, std::uint64_t r,
                                       float eps) {
  const std::uint64_t w = guide.width, h = guide.height;
  const std::size_t n = static_cast<std::size_t>(w * h);
  std::vector<float> ch[3];
  for (std::size_t c = 0; c < 3; ++c) {
    ch[c].resize(n);
    for (std::size_t i = 0; i < n; ++i) ch[c][i] = guide.data[i][c];
  }
  auto box = [&](std::span<const float> v) { return box_mean(v, w, h, r); };
  const std::vector<float> m[3] = {box(ch[0]), box(ch[1]), box(ch[2])};
  const std::vector<float> mean_p = box(p);
  const std::vector<float> cp[3] = {box(mul(ch[0], p, n)), box(mul(ch[1], p, n)), box(mul(ch[2], p, n))};
  const std::vector<float> rr = box(mul(ch[0], ch[0], n)), rg = box(mul(ch[0], ch[1], n)),
                           rb = box(mul(ch[0], ch[2], n)), gg = box(mul(ch[1], ch[1], n)),
                           gb = box(mul(ch[1], ch[2], n)), bb = box(mul(ch[2], ch[2], n));
  std::vector<float> ar(n), ag(n), ab(n), b(n);
  // The determinant multiplies three small variances, so the solve runs in double to keep its
  // digits.
  const double e = eps;
  for (std::size_t i = 0; i < n; ++i) {
    const double mr = m[0][i], mg = m[1][i], mb = m[2][i], mp = mean_p[i];
    // eps goes on the three variances and not on the covariances, which keeps the matrix away from
    // singular where the guide is flat.
    const double srr = rr[i] - mr * mr + e, sgg = gg[i] - mg * mg + e, sbb = bb[i] - mb * mb + e;
    const double srg = rg[i] - mr * mg, srb = rb[i] - mr * mb, sgb = gb[i] - mg * mb;
    const double cr = cp[0][i] - mr * mp, cg = cp[1][i] - mg * mp, cb = cp[2][i] - mb * mp;
    // Cofactors of the covariance matrix. It is symmetric, and so is its inverse, which is why six
    // of them are enough.
    const double arr = sgg * sbb - sgb * sgb, arg = srb * sgb - srg * sbb, arb = srg * sgb - srb * sgg;
    const double agg = srr * sbb - srb * srb, agb = srg * srb - srr * sgb, abb = srr * sgg - srg * srg;
    const double det = srr * arr + srg * arg + srb * arb;
    double xr = 0, xg = 0, xb = 0;
    // A determinant this small leaves the slopes at zero and b at the mean of p. A flat guide with
    // eps = 1e-6 gives about 1e-18 and is still solved.
    if (!(std::abs(det) < 1e-30)) {
      xr = (arr * cr + arg * cg + arb * cb) / det;
      xg = (arg * cr + agg * cg + agb * cb) / det;
      xb = (arb * cr + agb * cg + abb * cb) / det;
    }
    ar[i] = static_cast<float>(xr);
    ag[i] = static_cast<float>(xg);
    ab[i] = static_cast<float>(xb);
    b[i] = static_cast<float>(mp - xr * mr - xg * mg - xb * mb);
  }
  const std::vector<float> mar = box(ar), mag = box(ag), mab = box(ab), mb = box(b);
  std::vector<float> q(n);
  for (std::size_t i = 0; i < n; ++i) q[i] = mb[i] + ((mar[i] * ch[0][i] + mag[i] * ch[1][i]) + mab[i] * ch[2][i]);
  return q;
}

std::vector<float> gaussian_blur(std::span<const float> values, std::uint64_t w, std::uint64_t h, float sigma) {
  // The negated test also catches NaN, which returns the input unchanged like a tiny sigma does.
  if (!(sigma >= 0.1f)) return {values.begin(), values.end()};
  // Three sigma each way: sigma 1 gives R = 3 and 7 weights.
  const auto R = static_cast<std::int64_t>(std::ceil(3.0f * sigma));
  std::vector<float> k(static_cast<std::size_t>(2 * R + 1));
  float sum = 0;
  for (std::int64_t j = -R; j <= R; ++j) {
    const float fj = static_cast<float>(j);
    k[static_cast<std::size_t>(j + R)] = std::exp(-(fj * fj) / (sigma * (sigma + sigma)));
  }
  // The cut-off tails and the missing scale factor leave a sum other than 1. Dividing by it keeps
  // a constant image constant.
  for (float v : k) sum += v;
  for (float& v : k) v /= sum;
  const auto W = static_cast<std::int64_t>(w), H = static_cast<std::int64_t>(h);
  std::vector<float> across(static_cast<std::size_t>(W * H)), out(static_cast<std::size_t>(W * H));
  for (std::int64_t y = 0; y < H; ++y) {
    const float* row = values.data() + y * W;
    for (std::int64_t x = 0; x < W; ++x) {
      float acc = 0;
      // Positions past a border are clamped, which repeats the edge pixel, whereas box_mean
      // shrinks its window instead.
      for (std::int64_t j = -R; j <= R; ++j)
        acc += k[static_cast<std::size_t>(j + R)] * row[std::clamp<std::int64_t>(x + j, 0, W - 1)];
      across[static_cast<std::size_t>(y * W + x)] = acc;
    }
  }
  for (std::int64_t y = 0; y < H; ++y) {
    for (std::int64_t x = 0; x < W; ++x) {
      float acc = 0;
      for (std::int64_t j = -R; j <= R; ++j)
        acc += k[static_cast<std::size_t>(j + R)] * across[static_cast<std::size_t>(std::clamp<std::int64_t>(y + j, 0, H - 1) * W + x)];
      out[static_cast<std::size_t>(y * W + x)] = acc;
    }
  }
  return out;
}

raster::Surface region_surface(const selection::Region& region, std::uint8_t outside) {
  const float fallback = static_cast<float>(outside) / 255.0f;
  raster::Surface out = raster::Surface::with_default(selection::SELECTION, std::span(&fallback, 1));
  if (region.rect.is_empty()) return out;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(region.rect.area()), 0);
  // A mask shorter than its rectangle leaves the remaining bytes at 0, and a longer one is cut.
  std::copy_n(region.mask.begin(), std::min(bytes.size(), region.mask.size()), bytes.begin());
  out.write_interleaved(region.rect, bytes);
  out.prune();
  return out;
}

MaskReader region_reader(std::shared_ptr<const selection::Region> region) {
  // The closure shares ownership of the region, so it stays alive as long as the reader does.
  // Pixels outside the region, or past the end of a short mask, read as 0.
  return [region = std::move(region)](const geom::Rect& rect) {
    std::vector<float> out(static_cast<std::size_t>(rect.area()), 0.0f);
    const geom::Rect part = rect.intersect(region->rect);
    if (part.is_empty()) return out;
    const std::size_t rw = region->rect.width(), ow = rect.width();
    for (std::int32_t y = part.y0; y < part.y1; ++y) {
      const std::size_t src = static_cast<std::size_t>(std::int64_t{y} - region->rect.y0) * rw;
      const std::size_t dst = static_cast<std::size_t>(std::int64_t{y} - rect.y0) * ow;
      for (std::int32_t x = part.x0; x < part.x1; ++x) {
        const std::size_t i = src + static_cast<std::size_t>(std::int64_t{x} - region->rect.x0);
        if (i < region->mask.size())
          out[dst + static_cast<std::size_t>(std::int64_t{x} - rect.x0)] = static_cast<float>(region->mask[i]) / 255.0f;
      }
    }
    return out;
  };
}

MaskReader surface_reader(raster::Surface surface) {
  // Copies of this closure share one surface through the pointer instead of each holding its own.
  return [surface = std::make_shared<const raster::Surface>(std::move(surface))](const geom::Rect& rect) {
    return selection::mask_from_surface(surface.get(), rect);
  };
}

}  // namespace ostrel::algo::matting
