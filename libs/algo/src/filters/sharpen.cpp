/*
 * Sharpens pixels by comparing them with a Gaussian blur of their surroundings. The direct route
 * blurs row by row through a ring buffer and returns plain samples; the Fourier route blurs whole
 * lines by transform, writes into a copy of the surface and handles progress, clipping and a
 * selection. Two simpler filters combine a crop with one finished blur. With alpha, colours are
 * weighted by it for the blur, and pixels of zero alpha stay as they were. Both routes give no
 * value on refusal or cancellation, so callers must test the result.
 */
#include "ostrel/algo/filters/sharpen.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

#include "correlate.hpp"
#include "fft.hpp"
#include "ostrel/algo/filters/blur.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/raster/surface.hpp"
#include "pixel_ops.hpp"

namespace ostrel::algo::sharpen {
namespace {

constexpr std::uint64_t kZerosLimit = 134'217'729;

// A buffer of n floats from the calling thread's scratch, or none at the exact path's size limit.
float* zeros(int slot, std::uint64_t n) {
  if (n >= kZerosLimit) return nullptr;
  auto& v = detail::scratch(slot, static_cast<std::size_t>(n));
  std::fill(v.begin(), v.end(), 0.0f);
  return v.data();
}

// Window row y between x0 and x1 (exclusive), zero outside the window.
void read_row(const image::Image& w, std::int64_t x0, std::int64_t x1, std::int64_t y, float* buf) {
  const std::size_t c = w.channels;
  std::fill_n(buf, static_cast<std::size_t>(x1 - x0) * c, 0.0f);
  if (y < w.rect.y0 || y >= w.rect.y1) return;
  // Only the overlap is copied, at its offset in the zeroed buffer. With x0 = -2, x1 = 3 and a
  // window spanning 0 to 10, a is 0 and b is 3, so three pixels land after two zero ones.
  const std::int64_t a = std::max<std::int64_t>(x0, w.rect.x0), b = std::min<std::int64_t>(x1, w.rect.x1);
  if (a >= b) return;
  const float* src = w.pixel(static_cast<std::int32_t>(a), static_cast<std::int32_t>(y));
  std::copy_n(src, static_cast<std::size_t>(b - a) * c, buf + static_cast<std::size_t>(a - x0) * c);
}

// The alpha-weighted Gaussian of the window over rect: zero outside, colour 0 where alpha vanishes.
std::vector<float> blurred(const image::Image& window, const geom::Rect& rect, bool alpha, float radius) {
  const auto k = blur::gaussian_kernel(radius);
  return blur::conv_sep(window, rect, k, k, alpha);
}

}  // namespace

namespace exact {

std::optional<std::vector<float>> run(const image::Image& window, const geom::Rect& rect, bool alpha,
                                      base::FunctionRef<bool()> cancelled, float amount, float radius, float threshold) {
  if (!window.consistent()) return std::nullopt;
  return run_rows([&](std::int64_t y, std::int64_t x0, std::int64_t x1, float* buffer) {
    read_row(window, x0, x1, y, buffer);
  }, window.channels, rect, alpha, cancelled, amount, radius, threshold);
}

// Blurs each source row sideways into the ring, then sums down the ring once it holds the rows an
// output row needs. Refusal and cancellation give nullopt, but an empty rect gives an empty
// vector.
std::optional<std::vector<float>> run_rows(WindowRow window_row, std::size_t c, const geom::Rect& rect, bool alpha,
                                           base::FunctionRef<bool()> cancelled, float amount, float radius,
                                           float threshold) {
  if (cancelled()) return std::nullopt;
  if (!std::isfinite(amount) || !std::isfinite(threshold)) return std::nullopt;
  if (std::isnan(radius) || std::isinf(radius) || radius < 0 || radius > 15446.0f) return std::nullopt;
  // The bound of 8 channels is what lets blur_px below be a fixed array.
  if (!detail::reasonable_rect(rect) || c < 1 || c > 8) return std::nullopt;
  if (rect.is_empty()) return std::vector<float>{};
  const auto taps = blur::gaussian_kernel(radius);
  const std::int64_t H = static_cast<std::int64_t>(taps.size() / 2);
  const std::int64_t w = rect.width(), h = rect.height();
  const std::int64_t px0 = static_cast<std::int64_t>(rect.x0) - H, px1 = static_cast<std::int64_t>(rect.x1) + H;
  const std::int64_t py0 = static_cast<std::int64_t>(rect.y0) - H;
  const std::uint64_t row_n = static_cast<std::uint64_t>(w + 2 * H) * c;
  // The horizontal pass keeps only the rows the vertical taps still reach, in a ring: a window's
  // worth of them on every worker would outweigh a small picture.
  const std::uint64_t taps_n = taps.size();
  const std::size_t line = static_cast<std::size_t>(w) * c;
  // A tile's rows are 4 KiB apart, which would put every row of the ring in one set of the L1 cache
  // for the column pass that reads them all at once: a cache line more per row spreads them.
  const std::size_t stride = line % 256 == 0 ? line + 16 : line;
  const std::uint64_t ring_n = static_cast<std::uint64_t>(stride) * taps_n;
  const std::uint64_t out_n = static_cast<std::uint64_t>(w) * c * static_cast<std::uint64_t>(h);
  float* row = zeros(4, row_n);
  float* ring = zeros(5, ring_n);
  if (!row || !ring || out_n >= kZerosLimit) return std::nullopt;
  // Every sample is written below.
  std::vector<float> out = detail::take_buffer(static_cast<std::size_t>(out_n));
  const float amt = amount / 100.0f, thr = threshold / 255.0f;
  float* in = zeros(6, line);
  std::vector<float> acc(line);
  std::vector<const float*> reach(static_cast<std::size_t>(taps_n));
  for (std::int64_t r = 0; r < h + 2 * H; ++r) {
    if (cancelled()) return std::nullopt;
    window_row(py0 + r, px0, px1, row);
    // Multiplying by alpha first weights each colour by its coverage; the division by ba below
    // undoes it.
    if (alpha) detail::premultiply(std::span(row, row_n), c);
    // The remainder picks the ring slot, so a new row overwrites the one taps_n rows older, which
    // no later output row reaches.
    blur::correlate_row_any(row, c, taps.data(), taps.size(),
                            ring + static_cast<std::size_t>(r % static_cast<std::int64_t>(taps_n)) * stride, line);
    const std::int64_t j = r - 2 * H;  // the output row whose taps are all in the ring now
    if (j < 0) continue;
    // Lists the ring rows from top to bottom to match the taps, wherever the ring has wrapped.
    // With 3 taps and j = 2, source rows 2, 3 and 4 sit in slots 2, 0 and 1.
    for (std::size_t k = 0; k < taps.size(); ++k) {
      reach[k] = ring + static_cast<std::size_t>((j + static_cast<std::int64_t>(k)) %
                                                 static_cast<std::int64_t>(taps_n)) * stride;
    }
    blur::correlate_column_any(reach.data(), taps.data(), taps.size(), acc.data(), line);
    // The unblurred pixels are read afresh: row now holds a line H rows further down and, with
    // alpha, multiplied colours.
    window_row(rect.y0 + j, rect.x0, rect.x1, in);
    float* o = out.data() + static_cast<std::size_t>(j) * line;
    for (std::int64_t x = 0; x < w; ++x) {
      const float* ip = in + x * c;
      float* op = o + x * c;
      const float* bp = acc.data() + x * c;
      std::copy_n(ip, c, op);
      std::size_t sharpened = c;
      float blur_px[8];
      if (alpha) {
        if (ip[c - 1] <= 0) continue;
        const float ba = bp[c - 1];
        for (std::size_t k = 0; k + 1 < c; ++k) blur_px[k] = ba > 1e-7f ? bp[k] / ba : 0.0f;
        sharpened = c - 1;
      } else {
        std::copy_n(bp, c, blur_px);
      }
      for (std::size_t k = 0; k < sharpened; ++k) {
        const float d = ip[k] - blur_px[k];
        // Differences below the threshold leave the sample alone; the 1e-6 lets one that just
        // equals it count as reaching it. With amount 150, a sample of 0.6 over a blur of 0.5
        // becomes 0.6 + 1.5 * 0.1 = 0.75. Nothing is clamped, so results can leave 0 to 1.
        op[k] = std::fabs(d) + 1e-6f < thr ? ip[k] : ip[k] + amt * d;
      }
    }
  }
  return out;
}

}  // namespace exact

// Runs the direct route with no cancellation. A refusal and an empty rect both come back as an
// empty vector, so a caller cannot tell them apart here.
std::vector<float> unsharp(const image::Image& window, const geom::Rect& rect, bool alpha, float amount, float radius,
                           float threshold) {
  auto r = exact::run(window, rect, alpha, [] { return false; }, amount, radius, threshold);
  return r ? std::move(*r) : std::vector<float>{};
}

// Unsharp masking in which reduce_noise weakens small differences more than large ones, with no
// hard threshold. Alpha is kept from the crop.
std::vector<float> smart(const image::Image& window, const geom::Rect& rect, bool alpha, float amount, float radius,
                         float reduce_noise) {
  std::vector<float> out = image::crop(window, rect);
  const std::size_t c = window.channels;
  // Zero channels must leave here, or c - 1 could wrap and the loop's step of 0 would never end.
  if (c == 0 || out.empty()) return out;
  // NaN has to be replaced first because std::clamp cannot bring it into range.
  const float rn = std::isnan(reduce_noise) ? 0.0f : reduce_noise;
  const float reduce = std::clamp(rn / 100.0f, 0.0f, 1.0f);
  const std::vector<float> b = blurred(window, rect, alpha, radius);
  const std::size_t colours = alpha ? c - 1 : c;
  const float amt = amount / 100.0f;
  for (std::size_t i = 0; i < out.size(); i += c) {
    if (alpha && !(out[i + c - 1] > 0)) continue;
    for (std::size_t k = 0; k < colours; ++k) {
      const float in = out[i + k];
      const float d = in - b[i + k];
      // The exponential nears 1 as d nears 0. With reduce_noise 100, a difference of 0.01 keeps
      // about 33% of its boost and one of 0.1 about 98%.
      out[i + k] = in + amt * d * (1.0f - reduce * std::exp(-40.0f * std::fabs(d)));
    }
  }
  return out;
}

std::vector<float> high_pass(const image::Image& window, const geom::Rect& rect, bool alpha, float radius) {
  std::vector<float> out = image::crop(window, rect);
  const std::size_t c = window.channels;
  if (c == 0 || out.empty()) return out;
  const std::vector<float> b = blurred(window, rect, alpha, radius);
  const std::size_t colours = alpha ? c - 1 : c;
  for (std::size_t i = 0; i < out.size(); i += c) {
    if (alpha && !(out[i + c - 1] > 0)) continue;
    for (std::size_t k = 0; k < colours; ++k) out[i + k] = out[i + k] - b[i + k] + 0.5f;
  }
  return out;
}

namespace fft {
namespace {

using algo::fft::Complex;
using algo::fft::Transform;

constexpr std::uint64_t kBudget = 1ull << 30;

using algo::fft::AlignedBuffer;

// Everything needed to convolve lines of one length with the kernel. convolve changes only the
// buffer passed in, so the workers share one Plan and each brings its own signal of len entries.
struct Plan {
  AlignedBuffer spectrum;
  Transform forward, inverse;
  std::size_t len = 0;
  std::size_t scratch_len = 0;

  static std::optional<Plan> make(std::size_t length, const std::vector<float>& taps) {
    std::size_t n = 1;
    while (n < length) n <<= 1;
    // n is the first power of two not below length, so 1000 gives 1024. A length over 32768 is
    // refused, as is a kernel that would not fit.
    if (n < taps.size() || n > 32768) return std::nullopt;
    auto f = Transform::make(n, false, true);
    auto i = Transform::make(n, true, true);
    if (!f || !i) return std::nullopt;
    Plan p{AlignedBuffer(n), *f, *i, n, Transform::scratch_len()};
    // Dividing the taps by n here puts the round trip's scaling into the spectrum, so convolve
    // needs no extra step.
    for (std::size_t k = 0; k < taps.size(); ++k) p.spectrum[k] = Complex(static_cast<double>(taps[k]) / static_cast<double>(n), 0);
    p.forward.run(p.spectrum.data());
    return p;
  }
  // Forward, times the kernel's spectrum, inverse.
  void convolve(AlignedBuffer& signal) const {
    forward.run(signal.data());
    // Multiplying spectra convolves in a circle, so the first 2 * H results can mix in the end of
    // the line. Callers must read past them.
    for (std::size_t i = 0; i < len; ++i) signal[i] *= spectrum[i];
    inverse.run(signal.data());
  }
};

}  // namespace

// Blurs rows of the area and its margin into mid, then blurs mid down its columns in strips and
// sharpens there. The input surface is never written and the result is returned only at the end,
// so a nullopt leaves the caller with what it had.
std::optional<raster::Surface> run(const raster::Surface& surface, const geom::Rect& area,
                                   const raster::Surface* selection, const std::optional<geom::Rect>& clip,
                                   const FilterCallbacks& cb, float amount, float radius) {
  const auto taps = blur::gaussian_kernel(radius);
  const std::int64_t H = static_cast<std::int64_t>(taps.size() - 1) / 2;
  const std::int64_t rx0 = area.x0 - H, ry0 = area.y0 - H, rx1 = area.x1 + H, ry1 = area.y1 + H;
  if (rx0 < INT32_MIN || ry0 < INT32_MIN || rx1 > INT32_MAX || ry1 > INT32_MAX) return std::nullopt;
  geom::Rect region{static_cast<std::int32_t>(rx0), static_cast<std::int32_t>(ry0), static_cast<std::int32_t>(rx1),
                    static_cast<std::int32_t>(ry1)};
  // A clip can cut the margin short; the two value_at lambdas then repeat the nearest pixel inside
  // region.
  if (clip) region = region.intersect(*clip);
  if (region.is_empty()) return std::nullopt;
  const std::size_t w = area.width(), h = area.height();
  const std::size_t ch = surface.format().channels();
  const bool alpha = surface.format().alpha;
  // mid has the area's width but the region's height, because the vertical pass still needs the
  // margin rows.
  const std::size_t I = w * ch, D = region.height();
  const auto hp = Plan::make(w + 2 * static_cast<std::size_t>(H), taps);
  const auto vp = Plan::make(h + 2 * static_cast<std::size_t>(H), taps);
  if (!hp || !vp) return std::nullopt;
  const std::uint64_t fixed = 4ull * I * D + 256ull * (hp->len + vp->len);
  if (fixed > kBudget) return std::nullopt;
  const std::uint64_t per_worker =
      std::max<std::uint64_t>(4ull * ch * region.width() + 16ull * (hp->len + hp->scratch_len),
                              ch * (128ull * D + 384ull * h) + 16ull * (vp->len + vp->scratch_len));
  // There are never more workers than strips, so an area 100 wide gets at most 4, in the
  // horizontal pass too. The subtraction cannot wrap because fixed has been checked against
  // kBudget.
  const std::uint64_t workers = std::min<std::uint64_t>(
      {(w + 31) / 32, std::max<std::uint64_t>(base::worker_count(), 1), (kBudget - fixed) / std::max<std::uint64_t>(per_worker, 1)});
  if (workers == 0 || static_cast<std::uint64_t>(I) * D > 268'435'456ull) return std::nullopt;

  // Every row is written by the horizontal pass before anything reads it; zeroing 4 bytes a sample
  // on this thread first would cost more than the pass.
  const std::unique_ptr<float[]> mid_buffer(new float[I * D]);
  float* const mid = mid_buffer.get();
  std::atomic<bool> failed{false};
  std::atomic<std::size_t> rows_done{0};
  const std::size_t pairs = (ch + 1) / 2;
  // Channel pairs share one complex transform; each channel is scaled by its largest magnitude so
  // both fit the same range.
  const auto line_pass = [&](const Plan& plan, AlignedBuffer& sig, std::size_t len, std::size_t out_len,
                             auto&& value_at, auto&& store) {
    double m[8] = {};
    for (std::size_t i = 0; i < len; ++i) {
      for (std::size_t k = 0; k < ch; ++k) m[k] = std::max(m[k], std::fabs(static_cast<double>(value_at(i, k))));
    }
    // The kernel is real, so the real and imaginary parts pass through the convolution without
    // mixing and come out as two separate channels. With three channels the second pair carries
    // channel 2 alone.
    for (std::size_t p = 0; p < pairs; ++p) {
      std::fill(sig.begin(), sig.end(), Complex(0, 0));
      const std::size_t a = 2 * p, b = 2 * p + 1;
      for (std::size_t i = 0; i < len; ++i) {
        const double re = m[a] > 0 ? value_at(i, a) / m[a] : 0.0;
        const double im = (b < ch && m[b] > 0) ? value_at(i, b) / m[b] : 0.0;
        sig[i] = Complex(re, im);
      }
      plan.convolve(sig);
      for (std::size_t j = 0; j < out_len; ++j) {
        // The kernel starts at index 0, which delays the result by H, and the line starts H before
        // the area. With H = 2, output 0 is centred on input 2 and lies in sig[4].
        const Complex e = sig[j + 2 * static_cast<std::size_t>(H)];
        store(j, a, static_cast<float>(m[a] * e.real()));
        if (b < ch) store(j, b, static_cast<float>(m[b] * e.imag()));
      }
    }
  };

  // Horizontal pass.
  const std::size_t rw = region.width();
  std::vector<AlignedBuffer> signals(workers, AlignedBuffer(hp->len));
  std::vector<std::vector<float>> rows(workers);
  // Rows go in batches of at most workers, so within a batch a slot's buffers belong to one task.
  // Between batches this thread reports progress and tests for cancellation.
  for (std::size_t start = 0; start < D; start += workers) {
    const std::size_t n = std::min<std::size_t>(workers, D - start);
    base::parallel_for(n, [&](std::size_t slot) {
      if (failed.load(std::memory_order_relaxed) || cb.cancel()) {
        failed = true;
        return;
      }
      const std::size_t r = start + slot;
      auto& row = rows[slot];
      const auto y = static_cast<std::int32_t>(region.y0 + static_cast<std::int64_t>(r));
      surface.read_region_into(geom::Rect{region.x0, y, region.x1, y + 1}, row);
      for (std::size_t i = 0; i < rw; ++i) {
        const float* px = row.data() + i * ch;
        for (std::size_t k = 0; k < ch; ++k) {
          // A sample that is not finite or exceeds a million ends the whole run, since the
          // transform would spread it along the line.
          if (!std::isfinite(px[k]) || std::fabs(px[k]) > 1e6f) failed = true;
        }
        if (alpha && !(px[ch - 1] >= 0 && px[ch - 1] <= 1)) failed = true;
      }
      if (failed) return;
      if (alpha) detail::premultiply(row, ch);
      const auto value_at = [&](std::size_t i, std::size_t k) {
        // Maps a line index to a column of region. With area.x0 and region.x0 both 0 and H = 3,
        // indices 0 to 3 all read column 0.
        const std::int64_t x = std::clamp<std::int64_t>(static_cast<std::int64_t>(area.x0) - H + static_cast<std::int64_t>(i),
                                                         region.x0, static_cast<std::int64_t>(region.x1) - 1);
        return row[static_cast<std::size_t>(x - region.x0) * ch + k];
      };
      float* dst = mid + r * I;
      line_pass(*hp, signals[slot], w + 2 * static_cast<std::size_t>(H), w, value_at,
                [&](std::size_t j, std::size_t k, float v) { dst[j * ch + k] = v; });
      rows_done.fetch_add(1);
    });
    if (failed) return std::nullopt;
    const double frac = static_cast<double>(rows_done.load()) * 0.5 / static_cast<double>(D);
    if (std::isfinite(frac)) cb.progress(static_cast<float>(std::min(frac, 1.0)));
    if (cb.cancel()) return std::nullopt;
  }

  // Vertical pass in strips of 32 columns.
  raster::Surface out = surface;
  const std::size_t strips = (w + 31) / 32;
  const float amt = amount / 100.0f;
  // Smallest blurred alpha accepted as a divisor, a few float epsilons per tap because rounding
  // error grows with kernel length. 101 taps give about 4.8e-5.
  const float min_alpha = static_cast<float>(taps.size()) * 4.0f * 1.1920929e-7f + 1e-7f;
  std::vector<AlignedBuffer> vsignals(workers, AlignedBuffer(vp->len));
  std::vector<std::vector<float>> strip_out(workers), strip_in(workers), gathered(workers);
  std::size_t strips_done = 0;
  for (std::size_t start = 0; start < strips; start += workers) {
    const std::size_t n = std::min<std::size_t>(workers, strips - start);
    base::parallel_for(n, [&](std::size_t slot) {
      if (failed.load(std::memory_order_relaxed) || cb.cancel()) {
        failed = true;
        return;
      }
      const std::size_t s = start + slot;
      const std::size_t sx0 = s * 32, sw = std::min<std::size_t>(32, w - sx0);
      auto& g = gathered[slot];
      g.resize(D * sw * ch);
      for (std::size_t r = 0; r < D; ++r) {
        if (r % 64 == 0 && cb.cancel()) {
          failed = true;
          return;
        }
        std::copy_n(mid + r * I + sx0 * ch, sw * ch, g.data() + r * sw * ch);
      }
      const geom::Rect sr{static_cast<std::int32_t>(area.x0 + static_cast<std::int64_t>(sx0)), area.y0,
                          static_cast<std::int32_t>(area.x0 + static_cast<std::int64_t>(sx0 + sw)), area.y1};
      auto& in = strip_in[slot];
      surface.read_region_into(sr, in);
      auto& blurred_strip = strip_out[slot];
      blurred_strip.resize(h * sw * ch);
      for (std::size_t col = 0; col < sw; ++col) {
        const auto value_at = [&](std::size_t i, std::size_t k) {
          const std::int64_t y = std::clamp<std::int64_t>(static_cast<std::int64_t>(area.y0) - H + static_cast<std::int64_t>(i),
                                                           region.y0, static_cast<std::int64_t>(region.y1) - 1);
          return g[(static_cast<std::size_t>(y - region.y0) * sw + col) * ch + k];
        };
        line_pass(*vp, vsignals[slot], h + 2 * static_cast<std::size_t>(H), h, value_at,
                  [&](std::size_t j, std::size_t k, float v) { blurred_strip[(j * sw + col) * ch + k] = v; });
      }
      // Sharpen against the blur, in place of the blurred values.
      for (std::size_t i = 0; i < h * sw; ++i) {
        const float* ip = in.data() + i * ch;
        float* bp = blurred_strip.data() + i * ch;
        if (alpha && ip[ch - 1] <= 0) {
          std::copy_n(ip, ch, bp);
          continue;
        }
        const float ba = alpha ? bp[ch - 1] : 1.0f;
        // A visible pixel whose blurred alpha is this small would be divided by something close to
        // rounding error, so the run gives up.
        if (alpha && !(ba > min_alpha)) {
          failed = true;
          return;
        }
        const std::size_t colours = alpha ? ch - 1 : ch;
        for (std::size_t k = 0; k < colours; ++k) {
          const float b = alpha ? bp[k] / ba : bp[k];
          const float v = ip[k] + amt * (ip[k] - b);
          if (!std::isfinite(v)) {
            failed = true;
            return;
          }
          bp[k] = v;
        }
        // bp holds the blurred alpha until this puts the source's back.
        if (alpha) bp[ch - 1] = ip[ch - 1];
      }
      if (selection) {
        image::Image source{std::vector<float>(in), sr, ch};
        mix_selection(blurred_strip, sr, *selection, source, alpha);
      }
    });
    if (failed) return std::nullopt;
    // Strips are written on this thread after the batch has finished, so no two tasks touch out at
    // once.
    for (std::size_t slot = 0; slot < n; ++slot) {
      if (cb.cancel()) return std::nullopt;
      const std::size_t s = start + slot;
      const std::size_t sx0 = s * 32, sw = std::min<std::size_t>(32, w - sx0);
      const geom::Rect sr{static_cast<std::int32_t>(area.x0 + static_cast<std::int64_t>(sx0)), area.y0,
                          static_cast<std::int32_t>(area.x0 + static_cast<std::int64_t>(sx0 + sw)), area.y1};
      if (!out.try_write_region(sr, strip_out[slot])) return std::nullopt;
      ++strips_done;
    }
    // This pass runs from 0.5 to 0.98; 1 is reported only after the last cancel test.
    const double frac = 0.5 + 0.48 * static_cast<double>(strips_done) / static_cast<double>(strips);
    if (std::isfinite(frac)) cb.progress(static_cast<float>(std::min(frac, 1.0)));
  }
  if (cb.cancel()) return std::nullopt;
  out.prune();
  if (cb.cancel()) return std::nullopt;
  cb.progress(1.0f);
  return out;
}

}  // namespace fft
}  // namespace ostrel::algo::sharpen
