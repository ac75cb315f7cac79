/*
 * Blurs an image along a straight segment by averaging source pixels at a list of weighted
 * offsets. blur::motion adds the offsets up directly for one rectangle, while
 * motion_apply::fast_path cuts a large area into blocks and convolves each through Fourier
 * transforms. Both draw on segment_taps, so they share the same offsets and weights. On the fast
 * route worthwhile weighs the cost, make_plan transforms the kernel once, and workers running
 * apply_inner read that plan without changing it. An empty optional from fast_path means the route
 * doesn't apply; cancellation comes back as an error inside a FilterResult.
 */
#include "ostrel/algo/filters/motion.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "fft.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/raster/surface.hpp"
#include "ostrel/raster/tile_budget.hpp"
#include "pixel_ops.hpp"

namespace ostrel::algo {
namespace {

using fft::Complex;

// One source offset and its share of the average; the output at (x, y) reads the source at (x +
// dx, y + dy).
struct RawTap {
  float weight;
  std::int32_t dx, dy;
};

// Bilinear corners of n + 1 points spread over the segment, merged per offset in first-seen order.
std::vector<RawTap> segment_taps(float angle, float distance) {
  // The sign of the distance has no effect: the points run from -d/2 to d/2 around the pixel, so
  // -10 and 10 give the same streak.
  const float d = std::fabs(distance);
  // The angle arrives in degrees; the factor is pi / 180.
  const float rad = angle * 0.017453292f;
  const float s = std::sin(rad), c = std::cos(rad);
  // Rounding up keeps neighbouring points at most one pixel apart, so the streak has no gaps.
  const auto n = static_cast<std::int64_t>(std::ceil(d));
  std::vector<RawTap> taps;
  // A zero distance would divide by zero below, so it yields a single tap that copies the pixel.
  if (n <= 0) return {{1.0f, 0, 0}};
  std::unordered_map<std::int64_t, std::size_t> index;
  // All n + 1 points weigh the same and each point's four corners sum to 1, so the whole list sums
  // to 1 up to rounding. With angle 0 and distance 1 the points fall at -0.5 and 0.5, giving
  // weights 0.25, 0.5 and 0.25 at dx -1, 0 and 1.
  const float share = 1.0f / static_cast<float>(n + 1);
  for (std::int64_t k = 0; k <= n; ++k) {
    const float t = static_cast<float>(k) / static_cast<float>(n) - 0.5f;
    // y is negated because rows grow downwards, so a positive angle leans up to the right.
    const float x = c * d * t, y = -(s * d * t);
    const float fxl = std::floor(x), fyl = std::floor(y);
    const auto ix = static_cast<std::int32_t>(fxl), iy = static_cast<std::int32_t>(fyl);
    const float fx = x - fxl, fy = y - fyl;
    const RawTap corners[4] = {{(1 - fx) * (1 - fy), ix, iy}, {fx * (1 - fy), ix + 1, iy},
                               {(1 - fx) * fy, ix, iy + 1}, {fx * fy, ix + 1, iy + 1}};
    for (const RawTap& q : corners) {
      // A point lying exactly on a column or row has corners of zero weight; dropping them keeps
      // the list short and the reach no wider than needed.
      if (!(q.weight > 0)) continue;
      // dy passes through an unsigned type so that a negative value fills just the low half of the
      // key; sign extension would otherwise disturb the dx half.
      const std::int64_t key = (static_cast<std::int64_t>(q.dx) << 32) ^ static_cast<std::uint32_t>(q.dy);
      // emplace leaves an existing entry alone, so a repeated offset finds its first tap and adds
      // to it. The taps live in the vector, which keeps their order independent of the hash map's.
      const auto [it, fresh] = index.emplace(key, taps.size());
      if (fresh) taps.push_back({0.0f, q.dx, q.dy});
      taps[it->second].weight += q.weight * share;
    }
  }
  return taps;
}

}  // namespace

namespace blur {

// Direct form: the output is built row by row, each tap adding a shifted and weighted source row.
// The cost grows with pixels times taps.
std::vector<float> motion(const image::Image& image, const geom::Rect& rect, bool alpha, float angle, float distance) {
  // Written as a negated comparison so that a NaN distance also takes the plain copy.
  if (!(std::fabs(distance) >= 0.5f)) return image::crop(image, rect);
  const auto taps = segment_taps(angle, distance);
  // R is the longest reach on either axis, so R + dx and R + dy below can't be negative and each
  // shifted row lies inside the padded window.
  std::int32_t R = 0;
  for (const auto& t : taps) R = std::max({R, std::abs(t.dx), std::abs(t.dy)});
  const std::size_t c = image.channels, w = rect.width(), h = rect.height();
  std::vector<float> out(w * h * c, 0.0f);
  if (out.empty()) return out;
  const geom::Rect padded = rect.inflate(R);
  std::vector<float> src = image::crop(image, padded);
  // Colours are weighted by alpha before averaging, so transparent pixels don't tint their
  // neighbours; the division at the end restores them.
  if (alpha) detail::premultiply(src, c);
  const std::size_t pw = padded.width(), line = w * c;
  for (std::size_t j = 0; j < h; ++j) {
    float* dst = out.data() + j * line;
    for (const auto& t : taps) {
      const float* s = src.data() + ((j + static_cast<std::size_t>(R + t.dy)) * pw + static_cast<std::size_t>(R + t.dx)) * c;
      const float wgt = t.weight;
      // The channels of a row are contiguous, so one flat loop covers them all. Every pixel adds
      // its taps in list order, whichever rectangle it is computed in.
      for (std::size_t i = 0; i < line; ++i) dst[i] += wgt * s[i];
    }
  }
  if (alpha) detail::unpremultiply(out, c);
  return out;
}

}  // namespace blur

namespace motion_fft {

// Holds what all blocks of one blur have in common. It is filled by make_plan and handed out as
// const, which lets several workers read it at once.
class Plan {
 public:
  // The transformed kernel, W by H in row order, the same layout that transform leaves a block's
  // data in, so the two multiply entry by entry.
  std::vector<Complex> spectrum;
  std::vector<Tap> taps;
  fft::Transform fw, fh, iw, ih;
  // tile is the largest block side the plan can serve: W and H are at least tile plus the kernel's
  // span, which keeps the circular convolution from wrapping into the output.
  std::size_t W = 0, H = 0, tile = 0, scratch_len = 0;
  float distance = 0;
  std::int32_t min_dx = 0, max_dx = 0, min_dy = 0, max_dy = 0;

  // H rows of W values: rows, transpose, rows, transpose back.
  bool transform(std::vector<Complex>& data, std::vector<Complex>& transposed, bool inverse,
                 base::FunctionRef<bool()> cancelled) const;
};

namespace {

// Works in squares of 32 by 32 to keep both arrays' accesses local. With width 3 and height 2,
// entry 1 of src (x 1, y 0) lands at index 2 of dst. On cancellation it returns false with dst
// partly written; src and dst must not overlap.
bool transpose(const Complex* src, std::size_t width, std::size_t height, Complex* dst, base::FunctionRef<bool()> cancelled) {
  for (std::size_t by = 0; by < height; by += 32) {
    if (cancelled()) return false;
    for (std::size_t bx = 0; bx < width; bx += 32) {
      const std::size_t ey = std::min(height, by + 32), ex = std::min(width, bx + 32);
      for (std::size_t y = by; y < ey; ++y) {
        for (std::size_t x = bx; x < ex; ++x) dst[x * height + y] = src[y * width + x];
      }
    }
  }
  return true;
}

// The bounds start at 0, so min is never above 0 and max never below it. Offsets from 2 to 5 give
// a span of 5, not 3, because the pixel itself is counted in.
struct Extents {
  std::int32_t min_dx = 0, max_dx = 0, min_dy = 0, max_dy = 0;
  std::size_t span_x() const { return static_cast<std::size_t>(max_dx - min_dx); }
  std::size_t span_y() const { return static_cast<std::size_t>(max_dy - min_dy); }
};

Extents extents_of(const std::vector<Tap>& taps) {
  Extents e;
  for (const auto& t : taps) {
    e.min_dx = std::min(e.min_dx, t.dx), e.max_dx = std::max(e.max_dx, t.dx);
    e.min_dy = std::min(e.min_dy, t.dy), e.max_dy = std::max(e.max_dy, t.dy);
  }
  return e;
}

// 0 and 1 both give 0, and 80 gives 6.
std::size_t log2_floor(std::size_t v) {
  std::size_t r = 0;
  while (v >>= 1) ++r;
  return r;
}

}  // namespace

// Column transforms run as row transforms on the transposed copy, and the last transpose puts the
// result back in data in its original layout. No scaling happens here, so apply_inner divides by W
// times H after the inverse. A false return means cancelled, with both buffers in a mixed state.
bool Plan::transform(std::vector<Complex>& data, std::vector<Complex>& transposed, bool inverse,
                     base::FunctionRef<bool()> cancelled) const {
  const fft::Transform& a = inverse ? iw : fw;
  const fft::Transform& b = inverse ? ih : fh;
  for (std::size_t y = 0; y < H; ++y) {
    if (y % 8 == 0 && cancelled()) return false;
    a.run(data.data() + y * W);
  }
  if (!transpose(data.data(), W, H, transposed.data(), cancelled)) return false;
  for (std::size_t x = 0; x < W; ++x) {
    if (x % 8 == 0 && cancelled()) return false;
    b.run(transposed.data() + x * H);
  }
  return transpose(transposed.data(), H, W, data.data(), cancelled);
}

// Gives the taps with double weights, or nothing when the angle isn't finite or the distance lies
// outside 64 to 2000, NaN included.
std::optional<std::vector<Tap>> taps(float angle, float distance,
                                     const std::optional<std::pair<geom::Rect, geom::Rect>>& clip) {
  const float d = std::fabs(distance);
  if (!std::isfinite(angle) || !(d >= 64.0f && d <= 2000.0f)) return std::nullopt;
  std::vector<Tap> out;
  for (const auto& t : segment_taps(angle, distance)) {
    if (clip) {
      const auto& [A, B] = *clip;
      const std::int64_t dx = t.dx, dy = t.dy;
      // Keeps an offset only if it joins some pixel of B to some pixel of A: with A spanning 0 to
      // 100 and B 0 to 10, dx may run from -9 to 99. The sums use 64 bits so extreme corners don't
      // overflow. Remaining weights aren't rescaled.
      if (!(static_cast<std::int64_t>(A.x0) - B.x1 + 1 <= dx && dx < static_cast<std::int64_t>(A.x1) - B.x0 &&
            static_cast<std::int64_t>(A.y0) - B.y1 + 1 <= dy && dy < static_cast<std::int64_t>(A.y1) - B.y0)) {
        continue;
      }
    }
    out.push_back({static_cast<double>(t.weight), t.dx, t.dy});
  }
  return out;
}

// Finds the smallest product of powers of 2, 3 and 5 that is at least n and at least 64: 50 gives
// 64 and 65 gives 72. Since 8192 is itself such a product, an accepted n always finds a size.
std::optional<std::size_t> fft_size(std::size_t n) {
  if (n == 0 || n > 8192) return std::nullopt;
  const std::size_t want = std::max<std::size_t>(n, 64);
  std::size_t best = SIZE_MAX;
  for (std::size_t a = 1; a <= 8192; a *= 2) {
    for (std::size_t b = a; b <= 8192 * 3; b *= 3) {
      for (std::size_t c = b; c <= 8192 * 5; c *= 5) {
        if (c >= want && c < best) best = c;
      }
    }
  }
  return best;
}

// Decides by estimate whether the transform route beats direct summing. a is the block side, b the
// caller's tile side, c the channel count and e the number of threads.
bool worthwhile(std::size_t a, const geom::Rect& area, std::size_t b, std::size_t c, std::size_t e, float angle,
                float distance) {
  if (e < 4 || c < 1 || c > 5 || b == 0 || !std::isfinite(distance)) return false;
  const float cf = static_cast<float>(c);
  // c - c / 2 is the number of transform passes, since two channels share one. The shortest
  // accepted distance is thus 1500 for one channel, 1000 for three and 750 for four.
  if (!(std::fabs(distance) * cf >= static_cast<float>(c - c / 2) * 1500.0f)) return false;
  const auto t = taps(angle, distance, std::nullopt);
  if (!t) return false;
  const Extents ex = extents_of(*t);
  // A block of 512 with a horizontal span of 1500 needs 2012 columns, which fft_size raises to
  // 2025.
  const auto W = fft_size(a + ex.span_x()), H = fft_size(a + ex.span_y());
  if (!W || !H) return false;
  const std::uint64_t N = static_cast<std::uint64_t>(*W) * *H;
  if (N > 4'194'304) return false;
  const std::uint64_t w = area.width(), h = area.height();
  // D is how many threads the caller's tiles could occupy, Z the number of blocks and P the floats
  // in one block's source window.
  const std::uint64_t D = std::min<std::uint64_t>(((w + b - 1) / b) * ((h + b - 1) / b), e);
  const std::uint64_t Z = ((w + a - 1) / a) * ((h + a - 1) / a);
  const std::uint64_t P = c * (a + ex.span_x()) * (a + ex.span_y());
  const std::uint64_t worker = 4 * P + 16 * (2 * N + 4 * std::max(*W, *H)) + 8 * c * a * a;
  const std::uint64_t per_worker = std::max(8 * P, worker) + 4 * c * a * a;
  const std::uint64_t plan = 16 * N + 256 * (*W + *H) + 16 * t->size();
  constexpr std::uint64_t budget = 512ull << 20;
  // The first test guards the unsigned subtraction in the second, which would wrap if the plan
  // alone exceeded the budget.
  if (plan > budget || budget - plan < 32 * Z) return false;
  const std::uint64_t F = std::min<std::uint64_t>({(budget - plan - 32 * Z) / std::max<std::uint64_t>(per_worker, 1), e, Z});
  bool parallel;
  // F is the number of workers that fit in memory, threads and blocks. With D 8, an F of 4 passes
  // because 8 <= 2 * 4, while an F of 3 is refused.
  if (F >= 2 * D) {
    parallel = true;
  } else if (F < 4) {
    parallel = false;
  } else {
    parallel = D <= 2 * F;
  }
  if (!parallel) return false;
  // Compares transform work over all blocks with pixels times taps. Doubles are used because the
  // products can outgrow an integer.
  return static_cast<double>(Z) * static_cast<double>(N) * static_cast<double>(log2_floor(*W) + log2_floor(*H)) <
         static_cast<double>(w) * static_cast<double>(h) * static_cast<double>(t->size());
}

// Returns nothing for cancellation as well as for unsuitable sizes, so the caller has to poll the
// callback again to tell them apart.
std::optional<std::shared_ptr<const Plan>> make_plan(std::size_t tile, base::FunctionRef<bool()> cancelled, float angle,
                                                     float distance) {
  if (cancelled()) return std::nullopt;
  auto t = taps(angle, distance, std::nullopt);
  if (!t) return std::nullopt;
  const Extents ex = extents_of(*t);
  const auto W = fft_size(tile + ex.span_x()), H = fft_size(tile + ex.span_y());
  if (!W || !H || static_cast<std::uint64_t>(*W) * *H > 4'194'304) return std::nullopt;
  auto plan = std::make_shared<Plan>();
  plan->W = *W, plan->H = *H, plan->tile = tile, plan->distance = distance;
  plan->min_dx = ex.min_dx, plan->max_dx = ex.max_dx, plan->min_dy = ex.min_dy, plan->max_dy = ex.max_dy;
  auto fw = fft::Transform::make(*W, false), fh = fft::Transform::make(*H, false);
  auto iw = fft::Transform::make(*W, true), ih = fft::Transform::make(*H, true);
  if (!fw || !fh || !iw || !ih) return std::nullopt;
  plan->fw = *fw, plan->fh = *fh, plan->iw = *iw, plan->ih = *ih;
  plan->scratch_len = fft::Transform::scratch_len();
  plan->spectrum.assign(*W * *H, Complex(0, 0));
  for (const auto& tap : *t) {
    // The kernel is stored mirrored because multiplying spectra reads the source at x - u, while a
    // tap means x + dx. The second modulo brings negatives into range: with W 80, dx 3 goes to
    // column 77 and dx -3 to column 3.
    const std::size_t col = static_cast<std::size_t>(((-static_cast<std::int64_t>(tap.dx)) % static_cast<std::int64_t>(*W) + static_cast<std::int64_t>(*W)) % static_cast<std::int64_t>(*W));
    const std::size_t row = static_cast<std::size_t>(((-static_cast<std::int64_t>(tap.dy)) % static_cast<std::int64_t>(*H) + static_cast<std::int64_t>(*H)) % static_cast<std::int64_t>(*H));
    plan->spectrum[row * *W + col] += Complex(tap.weight, 0);
  }
  // The taps stay with the plan for sample_row_point; the move has to follow the loop that reads
  // them.
  plan->taps = std::move(*t);
  std::vector<Complex> scratch(*W * *H);
  if (!plan->transform(plan->spectrum, scratch, false, cancelled)) return std::nullopt;
  return std::shared_ptr<const Plan>(std::move(plan));
}

std::int32_t min_dx(const Plan& p) { return p.min_dx; }
std::int32_t max_dx(const Plan& p) { return p.max_dx; }
std::int32_t min_dy(const Plan& p) { return p.min_dy; }
std::int32_t max_dy(const Plan& p) { return p.max_dy; }

// Counts 16 bytes for each spectrum entry and each tap. The result always holds a value, which
// fast_path relies on. The formula matches the plan estimate in worthwhile.
std::optional<std::uint64_t> plan_bytes(const Plan& p) {
  return 16ull * p.W * p.H + 256ull * (p.W + p.H) + 16ull * p.taps.size();
}

// Adds up one worker's window floats, its two complex work arrays and its double accumulator for a
// block of side t with c channels. Sizes that would overflow the final sum give no value.
std::optional<std::uint64_t> worker_bytes(const Plan& p, std::size_t c, std::size_t t) {
  const std::uint64_t sx = static_cast<std::uint64_t>(p.max_dx - p.min_dx), sy = static_cast<std::uint64_t>(p.max_dy - p.min_dy);
  const std::uint64_t floats = c * (t + sx) * (t + sy);
  const std::uint64_t complexes = p.scratch_len + 2 * p.W * p.H;
  if (floats >= (1ull << 62) || complexes >= (1ull << 60)) return std::nullopt;
  return 4 * floats + 16 * complexes + 8ull * c * t * t;
}

// Computes one output pixel by direct summing, for places where the transform's rounding would
// show. With two or more channels the last is taken as alpha, and colours are returned already
// divided by it.
std::optional<std::vector<float>> sample_row_point(const image::Image& window, std::int32_t x, std::int32_t y,
                                                   const std::vector<Tap>& taps, base::FunctionRef<bool()> cancelled) {
  const std::size_t c = window.channels;
  if (c < 1 || c > 5 || std::abs(x) > 16384 || std::abs(y) > 16384 || !window.consistent()) return std::nullopt;
  float sum[5] = {};
  for (std::size_t i = 0; i < taps.size(); ++i) {
    if (i % 64 == 0 && cancelled()) return std::nullopt;
    const std::int64_t sx = static_cast<std::int64_t>(x) + taps[i].dx, sy = static_cast<std::int64_t>(y) + taps[i].dy;
    // A tap outside the window adds nothing, and its weight isn't handed to the others.
    if (sx < window.rect.x0 || sx >= window.rect.x1 || sy < window.rect.y0 || sy >= window.rect.y1) continue;
    const float* p = window.pixel(static_cast<std::int32_t>(sx), static_cast<std::int32_t>(sy));
    const auto w = static_cast<float>(taps[i].weight);
    const float a = c >= 2 ? p[c - 1] : 1.0f;
    for (std::size_t k = 0; k < c; ++k) sum[k] += w * ((c >= 2 && k + 1 < c) ? p[k] * a : p[k]);
  }
  if (c >= 2) {
    const float A = sum[c - 1];
    for (std::size_t k = 0; k + 1 < c; ++k) sum[k] = A > 1e-7f ? sum[k] / A : 0.0f;
  }
  return std::vector<float>(sum, sum + c);
}

}  // namespace motion_fft

namespace motion_apply {

// Accepts non-empty rectangles with sides up to 16384 and corners within 16384 of the origin, so
// adding kernel offsets to them stays far from integer overflow.
bool valid_rect(const geom::Rect& r) {
  constexpr std::int32_t L = 16384;
  return r.x0 < r.x1 && r.y0 < r.y1 && r.width() <= 16384 && r.height() <= 16384 && r.x0 >= -L && r.x0 <= L &&
         r.y0 >= -L && r.y0 <= L && r.x1 >= -L && r.x1 <= L && r.y1 >= -L && r.y1 <= L;
}

// Blurs one block T: reads the source it can reach, scales and transforms the channels in pairs,
// multiplies by the kernel's spectrum and transforms back. No value means cancelled or unsuitable
// input. Several calls run at once, sharing only read-only data and the finished counter.
std::optional<std::vector<float>> apply_inner(const motion_fft::Plan& plan, const geom::Rect& T, float distance,
                                              const Shared& sh, std::atomic<std::size_t>& finished) {
  const auto& cb = *sh.callbacks;
  if (cb.cancel()) return std::nullopt;
  // S is T grown by the kernel's reach, so it covers every source pixel that the block's taps can
  // touch.
  const geom::Rect S{T.x0 + plan.min_dx, T.y0 + plan.min_dy, T.x1 + plan.max_dx, T.y1 + plan.max_dy};
  const image::Image window = sh.clip ? image::read_clamped(*sh.surface, S, *sh.clip) : image::read(*sh.surface, S);
  if (cb.cancel()) return std::nullopt;
  const std::size_t c = window.channels;
  if (c < 1 || c > 5 || !window.consistent()) return std::nullopt;
  // A larger block would exceed the room left in W and H, and its far edges would wrap round into
  // each other.
  if (T.width() > plan.tile || T.height() > plan.tile) return std::nullopt;
  if (!valid_rect(T) && !T.is_empty()) return std::nullopt;
  if (T.is_empty()) return std::vector<float>{};
  const bool alpha = sh.alpha;
  // Largest magnitude per channel, taken after multiplying by alpha; unused entries stay 0.
  double m[5] = {};
  const std::size_t npx = window.samples.size() / c;
  for (std::size_t i = 0; i < npx; ++i) {
    if (i % 4096 == 0 && cb.cancel()) return std::nullopt;
    const float* p = window.samples.data() + i * c;
    for (std::size_t k = 0; k < c; ++k) {
      // One NaN or infinity would spread through the transform to the whole block, so such input
      // is turned down.
      if (!std::isfinite(p[k]) || std::fabs(p[k]) > 1e10f) return std::nullopt;
    }
    if (alpha && !(p[c - 1] >= 0 && p[c - 1] <= 1)) return std::nullopt;
    for (std::size_t k = 0; k < c; ++k) {
      const float v = (alpha && k + 1 < c) ? p[k] * p[c - 1] : p[k];
      m[k] = std::max(m[k], std::fabs(static_cast<double>(v)));
    }
  }
  const std::size_t tw = T.width(), th = T.height();
  std::vector<double> acc(tw * th * c, 0.0);
  const geom::Rect valid = S.intersect(window.rect);
  const bool any = m[0] > 0 || m[1] > 0 || m[2] > 0 || m[3] > 0 || m[4] > 0;
  if (!valid.is_empty() && any) {
    const std::size_t W = plan.W, H = plan.H;
    // Each thread keeps its buffers from block to block. They still hold old values, hence the
    // fill at the start of every pass.
    thread_local std::vector<Complex> data, scratch;
    data.resize(W * H);
    scratch.resize(W * H);
    const double N = static_cast<double>(W * H);
    // The kernel is real, so a channel in the real part and another in the imaginary part don't
    // mix. Three channels take two passes, the second with a zero imaginary part.
    for (std::size_t p = 0; p < (c + 1) / 2; ++p) {
      if (cb.cancel()) return std::nullopt;
      std::fill(data.begin(), data.end(), Complex(0, 0));
      const auto g = [&](const float* px, std::size_t i) {
        if (i >= c || m[i] <= 0) return 0.0;
        const double v = (alpha && i + 1 < c) ? static_cast<double>(px[i] * px[c - 1]) : static_cast<double>(px[i]);
        // Scaling by the peak brings both paired channels to a similar size, so rounding noise
        // from a large one doesn't drown a small one.
        return v / m[i];
      };
      for (std::int32_t y = valid.y0; y < valid.y1; ++y) {
        if ((y - valid.y0) % 8 == 0 && cb.cancel()) return std::nullopt;
        for (std::int32_t x = valid.x0; x < valid.x1; ++x) {
          const float* px = window.pixel(x, y);
          data[static_cast<std::size_t>(y - S.y0) * W + static_cast<std::size_t>(x - S.x0)] = Complex(g(px, 2 * p), g(px, 2 * p + 1));
        }
      }
      if (!plan.transform(data, scratch, false, cb.cancel)) return std::nullopt;
      for (std::size_t i = 0; i < W * H; ++i) data[i] *= plan.spectrum[i];
      if (!plan.transform(data, scratch, true, cb.cancel)) return std::nullopt;
      for (std::size_t j = 0; j < th; ++j) {
        for (std::size_t i = 0; i < tw; ++i) {
          // T begins -min_dx columns into S: with min_dx -3, output column 0 is read from column
          // 3. The unsigned casts wrap, and the subtraction wraps back to the right index.
          const Complex e = data[(j - static_cast<std::size_t>(static_cast<std::int64_t>(plan.min_dy))) * W +
                                 (i - static_cast<std::size_t>(static_cast<std::int64_t>(plan.min_dx)))];
          double* a = acc.data() + (j * tw + i) * c;
          // Dividing by N undoes the gain of a forward and inverse transform; multiplying by the
          // peak undoes the scaling in g.
          a[2 * p] = e.real() / N * m[2 * p];
          if (2 * p + 1 < c) a[2 * p + 1] = e.imag() / N * m[2 * p + 1];
        }
      }
    }
    if (alpha) {
      // Below this alpha, dividing colours by it would magnify rounding error too much. With a
      // peak alpha of 1 and distance 1000 the limit is about 1.19e-4.
      const double E = m[c - 1] * std::ceil(std::fabs(static_cast<double>(distance))) * std::ldexp(1.0, -23) + 1.01e-7;
      for (std::size_t i = 0; i < tw * th; ++i) {
        if (i % 16 == 0 && cb.cancel()) return std::nullopt;
        double* a = acc.data() + i * c;
        double al = a[c - 1];
        // Alpha this far below the peak is rounding residue, and is set to zero so the pixel
        // becomes fully empty.
        if (std::fabs(al) < m[c - 1] * 1e-14) al = 0;
        al = std::clamp(al, 0.0, 1.0);
        a[c - 1] = al;
        const float af = static_cast<float>(al);
        if (al <= 0) {
          for (std::size_t k = 0; k + 1 < c; ++k) a[k] = 0;
        } else if (al > E && !(af >= 9.9e-8f && af <= 1.01e-7f)) {
          for (std::size_t k = 0; k + 1 < c; ++k) a[k] = al > 1e-7 ? a[k] / al : 0.0;
        } else {
          const auto x = static_cast<std::int32_t>(T.x0 + static_cast<std::int64_t>(i % tw));
          const auto y = static_cast<std::int32_t>(T.y0 + static_cast<std::int64_t>(i / tw));
          // Very faint pixels, and those close to the 1e-7 cut-off, are summed directly; the
          // result replaces alpha as well as colour.
          const auto exact = motion_fft::sample_row_point(window, x, y, plan.taps, cb.cancel);
          if (!exact) return std::nullopt;
          for (std::size_t k = 0; k < c; ++k) a[k] = (*exact)[k];
        }
      }
    }
  }
  std::vector<float> out(acc.size());
  for (std::size_t i = 0; i < acc.size(); ++i) out[i] = static_cast<float>(acc[i]);
  if (cb.cancel() || out.size() != T.area() * c) return std::nullopt;
  if (sh.selection) mix_selection(out, T, *sh.selection, window, alpha);
  if (cb.cancel()) return std::nullopt;
  const std::size_t n = finished.fetch_add(1) + 1;
  // Blocks end in any order, so progress follows the shared count: the fifth of ten reports 0.49.
  // The last 2 percent is left for fast_path to report.
  const double f = static_cast<double>(n) * 0.98 / static_cast<double>(sh.total_tiles);
  cb.progress(static_cast<float>(std::min(1.0, f)));
  return out;
}

// Runs the whole transform route. The source surface isn't modified, so giving up midway discards
// just the copy and the caller can still go another way.
std::optional<FilterResult> fast_path(const raster::Surface& surface, const filters::MotionBlur& params,
                                      const geom::Rect& area, const geom::Rect& bounds,
                                      const raster::Surface* selection, std::int32_t tile_side,
                                      const std::optional<geom::Rect>& clip, const FilterCallbacks& cb,
                                      std::uint64_t making) {
  const auto cancelled = [] { return FilterResult(std::unexpected(FilterError{FilterError::Kind::Cancelled, "cancelled", 0})); };
  if (cb.cancel()) return cancelled();
  if (!valid_rect(area) || !valid_rect(bounds)) return std::nullopt;
  if (clip && (!valid_rect(*clip) || area.intersect(*clip) != area)) return std::nullopt;
  if (tile_side < 0 || area.area() < 4096) return std::nullopt;
  // The block side starts from the tile side held to 64 to 512, then halves until it fits the
  // shorter side of the area: 512 on an area 300 wide becomes 256. It doesn't drop below 64.
  std::int64_t a = std::clamp<std::int64_t>(tile_side, 64, 512);
  while (a > std::min<std::int64_t>(area.width(), area.height()) && a > 64) a = std::max<std::int64_t>(a / 2, 64);
  const std::size_t channels = surface.format().channels();
  const std::size_t threads = base::worker_count();
  if (!motion_fft::worthwhile(static_cast<std::size_t>(a), area, static_cast<std::size_t>(tile_side), channels, threads,
                              params.angle, params.distance)) {
    return std::nullopt;
  }
  auto plan = motion_fft::make_plan(static_cast<std::size_t>(a), cb.cancel, params.angle, params.distance);
  if (!plan) {
    if (cb.cancel()) return cancelled();
    return std::nullopt;
  }
  const motion_fft::Plan& P = **plan;
  std::vector<geom::Rect> blocks;
  for (std::int64_t y = area.y0; y < area.y1; y += a) {
    for (std::int64_t x = area.x0; x < area.x1; x += a) {
      blocks.push_back({static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                        static_cast<std::int32_t>(std::min<std::int64_t>(x + a, area.x1)),
                        static_cast<std::int32_t>(std::min<std::int64_t>(y + a, area.y1))});
    }
  }
  std::uint64_t largest = 0;
  for (const auto& b : blocks) {
    const geom::Rect s{b.x0 + P.min_dx, b.y0 + P.min_dy, b.x1 + P.max_dx, b.y1 + P.max_dy};
    // Checked for all blocks up front, because the reach can push a block near the limit outside
    // the accepted range.
    if (!valid_rect(s)) return std::nullopt;
    largest = std::max(largest, s.area());
  }
  const auto wb = motion_fft::worker_bytes(P, channels, static_cast<std::size_t>(a));
  if (!wb) return std::nullopt;
  // Room for one output tile plus the larger of the source window, counted twice with a clip, and
  // the transform buffers.
  const std::uint64_t per_worker = static_cast<std::uint64_t>(a * a) * channels * 4 +
                                   std::max<std::uint64_t>(largest * channels * 4 * (clip ? 2 : 1), *wb);
  const std::uint64_t plan_b = *motion_fft::plan_bytes(P);
  constexpr std::uint64_t budget = 1ull << 29;
  if (plan_b > budget || budget - plan_b < 32ull * blocks.size()) return std::nullopt;
  const std::uint64_t remaining = budget - plan_b - 32ull * blocks.size();
  if (per_worker > remaining) return std::nullopt;
  std::size_t workers =
      static_cast<std::size_t>(std::min<std::uint64_t>({threads, remaining / per_worker, blocks.size()}));
  // Each worker holds its own transforms: fewer of them run when the room does not hold them all
  // beside the output tiles, and none when it holds not even one (the tiled path then weighs its own).
  const auto weighed = [&](std::size_t n) { return base::sat_add(making, plan_b + n * per_worker); };
  while (workers > 0 && !raster::tile_budget::admit(weighed(workers))) workers /= 2;
  if (workers == 0) return std::nullopt;
  // Starting from a copy keeps the pixels outside the area as they were.
  raster::Surface output = surface;
  Shared shared{&surface, selection, clip, &cb, surface.format().alpha, blocks.size()};
  std::atomic<std::size_t> finished{0};
  std::vector<std::optional<std::vector<float>>> results(workers);
  // Blocks run in batches of at most workers, which bounds the results held at once to one per
  // slot.
  for (std::size_t start = 0; start < blocks.size(); start += workers) {
    if (cb.cancel()) return cancelled();
    const std::size_t n = std::min(workers, blocks.size() - start);
    base::parallel_for(n, [&](std::size_t i) {
      // Each index writes its own slot, so the workers need no lock.
      results[i] = apply_inner(P, blocks[start + i], params.distance, shared, finished);
    });
    // The whole batch is checked before any of it is written; an empty slot is reported as
    // cancelled only if the callback confirms it.
    for (std::size_t i = 0; i < n; ++i) {
      if (!results[i]) {
        if (cb.cancel()) return cancelled();
        return std::nullopt;
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (cb.cancel()) return cancelled();
      // Writing happens after the parallel part has ended, so a single thread touches the output.
      output.write_region(blocks[start + i], *results[i]);
    }
  }
  if (cb.cancel()) return cancelled();
  output.prune();
  if (cb.cancel()) return cancelled();
  cb.progress(1.0f);
  return FilterResult(std::move(output));
}

}  // namespace motion_apply
}  // namespace ostrel::algo
