/*
 * Resamples a surface through one or two separable passes, and crops or moves surfaces. resize
 * gets its passes from passes_for and feeds each one's output to the next; resize_pass asks taps
 * for one entry per output column and row, sums each input row horizontally, then adds that sum to
 * the output rows that read it. Weights are worked out in double by weights and folded, clipped
 * and narrowed to float by taps. Colour is summed premultiplied and divided by alpha as each tile
 * finishes. What falls outside the valid range counts as the default pixel, through a tap's
 * outside weight.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <numbers>
#include <span>

#include "ostrel/algo/filters/apply.hpp"
#include "ostrel/algo/filters/params.hpp"
#include "ostrel/algo/resample.hpp"
#include "ostrel/raster/tile_budget.hpp"
#include "ostrel/raster/tile_driver.hpp"
#include "filters/pixel_ops.hpp"
#include "resample/passes.hpp"

namespace ostrel::algo::resample {
namespace {

using raster::Surface;

// Floors before the cast, since a bare cast truncates towards zero: -0.25 must give -1, the pixel
// left of the origin, and not 0.
std::int64_t floor64(double v) {
  return static_cast<std::int64_t>(std::floor(v));
}
std::int64_t ceil64(double v) {
  return static_cast<std::int64_t>(std::ceil(v));
}

// Saturates because casting a double beyond the target's range is undefined. The first test is
// negated so that a NaN, which fails every comparison, also ends at the minimum.
std::int32_t sat32(double v) {
  if (!(v > -2147483648.0)) return std::numeric_limits<std::int32_t>::min();
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

double keys(double d, double a) {
  d = std::abs(d);
  if (d < 1) return (a + 2) * d * d * d - (a + 3) * d * d + 1;
  if (d < 2) return a * (d * d * d - 5 * d * d + 8 * d - 4);
  return 0;
}

// sinc(x) · sinc(x / 3), with both divisors gathered in px². The argument must be a distance, not
// a signed offset: a negative x would take the first return and weigh 1. That return also avoids
// 0/0 at the centre.
double lanczos3(double x) {
  if (x < 1e-9) return 1;
  if (x >= 3) return 0;
  const double px = std::numbers::pi * x;
  return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

// Sub-pixel positions of the linear and cubic kernels are held to 1/128 of a pixel.
double quantise(double b) {
  // Rounding the fraction above the floor keeps one grid on both sides of zero: 2.3 becomes 2 +
  // 38/128 = 2.296875, and -0.3 becomes -1 + 90/128 = -0.296875.
  const double f = std::floor(b);
  return f + std::round((b - f) * 128) / 128;
}

// The upper end is raised to the lower one when a range is inverted, since std::clamp is undefined
// for such bounds.
double clamp_b(double b, const std::optional<Range>& clamp) {
  if (!clamp) return b;
  const double lo = clamp->first, hi = std::max(clamp->first, clamp->second);
  return std::clamp(b, lo, hi);
}

// Gives the first input index and the normalised weights for output i; m stretches the kernel, so
// it reaches 2m input pixels each way. With s = 0.5 and m = 2, output 0 centres on 0.5 and gets
// ten weights for inputs -4 to 5, whose two ends lie 2.25 kernel units away and weigh 0. Indices
// may fall outside the clamp range; taps folds them back.
std::pair<std::int64_t, std::vector<double>> cubic_weights(std::int64_t i, double a, double m,
                                                           const std::optional<Range>& clamp, double s) {
  const double q = quantise(clamp_b((i + 0.5) / s - 0.5, clamp));
  const std::int64_t first = floor64(q - 2 * m), last = ceil64(q + 2 * m);
  std::vector<double> w(static_cast<std::size_t>(last - first + 1));
  double sum = 0;
  for (std::int64_t j = first; j <= last; ++j) sum += w[j - first] = keys((q - j) / m, a);
  // A stretched kernel sampled at whole pixels does not sum to exactly 1; without the division a
  // flat area would change its level. A sum of zero is left alone, as there is nothing to scale.
  if (sum != 0) {
    for (double& v : w) v /= sum;
  }
  return {first, std::move(w)};
}

geom::Rect scale_rect(const geom::Rect& b, double sx, double sy) {
  if (b.is_empty()) return {0, 0, 0, 0};
  return {sat32(std::floor(sx * b.x0)), sat32(std::floor(sy * b.y0)), sat32(std::ceil(sx * b.x1)),
          sat32(std::ceil(sy * b.y1))};
}

using F8 = float __attribute__((vector_size(32)));

// dst[k] += w · src[k], for k < n: the scalar loop's product and sum for each sample, eight at a time.
[[gnu::always_inline]] inline void add_scaled_body(float* __restrict dst, float w, const float* __restrict src,
                                                   std::size_t n) {
  std::size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    F8 d, v;
    // The copies stand in for vector loads because these float pointers need not have the 32-byte
    // alignment an F8 pointer would promise.
    std::memcpy(&d, dst + k, sizeof d);
    std::memcpy(&v, src + k, sizeof v);
    d += w * v;
    std::memcpy(dst + k, &d, sizeof d);
  }
  // The last n mod 8 samples, one by one.
  for (; k < n; ++k) dst[k] += w * src[k];
}
// Two versions of one function, picked by the processor at run time. The body is forced inline so
// that each version compiles it with its own instruction set.
[[gnu::target("default")]] void add_scaled(float* dst, float w, const float* src, std::size_t n) {
  add_scaled_body(dst, w, src, n);
}
[[gnu::target("avx2")]] void add_scaled(float* dst, float w, const float* src, std::size_t n) {
  add_scaled_body(dst, w, src, n);
}

// out[o·C + c] = Σ tap weights · row + outside · d, for one row of premultiplied floats.
template <int C>
void horizontal(const float* row, std::int32_t span0, std::span<const Tap> taps, const float* d_row,
                float* out, std::size_t channels) {
  // C = 0 means that the sample count is known only at run time; any other C fixes it, so the
  // inner loops have constant length.
  const std::size_t ch = C > 0 ? static_cast<std::size_t>(C) : channels;
  for (std::size_t o = 0; o < taps.size(); ++o) {
    const Tap& t = taps[o];
    // Holds at most eight samples a pixel, so ch must not exceed 8.
    float acc[8];
    // The outside share goes in first, before any weight. Float sums depend on their order, so the
    // four-sample version starts the same way.
    for (std::size_t c = 0; c < ch; ++c) acc[c] = d_row[o * ch + c];
    // row begins at input column span0, so the tap's start is made relative to it before it is
    // scaled to samples.
    const float* p = row + static_cast<std::ptrdiff_t>(t.start - span0) * static_cast<std::ptrdiff_t>(ch);
    for (float w : t.weights) {
      for (std::size_t c = 0; c < ch; ++c) acc[c] += w * p[c];
      p += ch;
    }
    for (std::size_t c = 0; c < ch; ++c) out[o * ch + c] = acc[c];
  }
}

// Four-sample pixels: four outputs summed side by side, each in its own order, so that their chains
// of additions overlap instead of each waiting on its last sum.
template <>
void horizontal<4>(const float* row, std::int32_t span0, std::span<const Tap> taps, const float* d_row, float* out,
                   std::size_t) {
  using F4 = float __attribute__((vector_size(16)));
  constexpr std::size_t G = 4;
  const auto load = [](const float* p) {
    F4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  std::size_t o = 0;
  for (; o + G <= taps.size(); o += G) {
    F4 acc[G];
    const float* p[G];
    const float* w[G];
    std::size_t len[G];
    // The shortest of the four tap lists; up to there all four outputs can advance in step.
    std::size_t common = std::numeric_limits<std::size_t>::max();
    for (std::size_t g = 0; g < G; ++g) {
      const Tap& t = taps[o + g];
      acc[g] = load(d_row + (o + g) * 4);
      p[g] = row + static_cast<std::ptrdiff_t>(t.start - span0) * 4;
      w[g] = t.weights.data();
      len[g] = t.weights.size();
      common = std::min(common, len[g]);
    }
    for (std::size_t k = 0; k < common; ++k) {
#pragma GCC unroll 4
      for (std::size_t g = 0; g < G; ++g) acc[g] += w[g][k] * load(p[g] + 4 * k);
    }
    for (std::size_t g = 0; g < G; ++g) {
      // Longer lists finish here from where the shared loop stopped, so each output still adds its
      // terms from first to last. With lengths 6, 5, 6 and 6, the shared loop does five and three
      // outputs take one more.
      for (std::size_t k = common; k < len[g]; ++k) acc[g] += w[g][k] * load(p[g] + 4 * k);
      std::memcpy(out + (o + g) * 4, &acc[g], sizeof acc[g]);
    }
  }
  // The up to three outputs left after the groups of four.
  for (; o < taps.size(); ++o) {
    const Tap& t = taps[o];
    F4 acc = load(d_row + o * 4);
    const float* p = row + static_cast<std::ptrdiff_t>(t.start - span0) * 4;
    for (std::size_t k = 0; k < t.weights.size(); ++k) acc += t.weights[k] * load(p + 4 * k);
    std::memcpy(out + o * 4, &acc, sizeof acc);
  }
}

using HFn = void (*)(const float*, std::int32_t, std::span<const Tap>, const float*, float*, std::size_t);

HFn horizontal_for(std::size_t channels) {
  switch (channels) {
    case 1:
      return horizontal<1>;
    case 2:
      return horizontal<2>;
    case 3:
      return horizontal<3>;
    case 4:
      return horizontal<4>;
    case 5:
      return horizontal<5>;
    default:
      return horizontal<0>;
  }
}

// The input columns the taps read, [first, end); empty when none reads any.
std::pair<std::int32_t, std::int32_t> span_of(std::span<const Tap> taps) {
  // Starting from inverted extremes lets an input without weights show itself: no tap moves them,
  // s0 stays above s1, and the empty span is returned.
  std::int32_t s0 = std::numeric_limits<std::int32_t>::max(), s1 = std::numeric_limits<std::int32_t>::min();
  for (const Tap& t : taps) {
    // The start of a tap without weights refers to nothing that is read, and would widen the span
    // for no reason.
    if (t.weights.empty()) continue;
    s0 = std::min(s0, t.start);
    s1 = std::max(s1, t.start + static_cast<std::int32_t>(t.weights.size()));
  }
  if (s0 >= s1) return {0, 0};
  return {s0, s1};
}

// Each output tile is made on its own from the input rows and columns its taps reach, so the pass
// runs tile by tile on the pool and the tiles go straight into the result. Every output sample sums
// the same terms in the same order whichever tile holds it: input rows top to bottom, rows of a
// 256-row input stretch without stored tiles (judged over the whole pass's input columns) as one
// term of default pixels.
Surface resize_pass(const Surface& in, const Pass& pass, const std::optional<geom::Rect>& bounds) {
  const color::PixelFormat format = in.format();
  const std::vector<float> def = in.default_pixel();
  // Starts with the default pixel everywhere, so both early returns below give a valid surface
  // without content.
  Surface out = Surface::with_default(format, def);
  const geom::Rect c = in.content_bounds();
  if (c.is_empty()) return out;
  std::optional<geom::Rect> valid;
  // The union keeps content that reaches past the bounds readable. Without bounds, valid stays
  // unset and no clamping takes place.
  if (bounds) valid = bounds->is_empty() ? c : c.union_with(*bounds);
  const geom::Rect o = scale_rect(c, pass.sx, pass.sy);
  if (o.is_empty()) return out;

  // With bounds, positions past the edge fold onto the edge pixel. Without them, the valid range
  // is the content itself and weights past it go to the default pixel, so edges blend into it.
  std::optional<Range> hclamp, vclamp;
  Range hvalid{c.x0, c.x1 - 1}, vvalid{c.y0, c.y1 - 1};
  if (valid) {
    hclamp = hvalid = Range{valid->x0, valid->x1 - 1};
    vclamp = vvalid = Range{valid->y0, valid->y1 - 1};
  }
  // Both lists are indexed from the output rectangle's corner: ht[x] belongs to column o.x0 + x
  // and vt[r] to row o.y0 + r.
  const std::vector<Tap> ht = taps(pass.h, hclamp, hvalid.first, hvalid.second, pass.sx, o.x0, o.x1);
  const std::vector<Tap> vt = taps(pass.v, vclamp, vvalid.first, vvalid.second, pass.sy, o.y0, o.y1);
  const auto [span0, span1] = span_of(ht);
  const bool has_span = span0 < span1;

  const std::size_t channels = format.channels();
  const bool alpha = format.alpha;
  const std::size_t colour = alpha ? channels - 1 : channels;
  std::vector<float> d(def.begin(), def.end());
  if (alpha) {
    // The default pixel joins sums of premultiplied samples, so its colours are multiplied by its
    // alpha, which is the last channel.
    for (std::size_t k = 0; k < colour; ++k) d[k] *= d[colour];
  }
  const std::size_t ow = static_cast<std::size_t>(o.width());
  // The default row: what a row of default pixels resamples to.
  std::vector<float> d_row(ow * channels);
  for (std::size_t x = 0; x < ow; ++x) {
    // The full horizontal weight, outside part included. It is taken from the narrowed weights
    // rather than assumed to be 1, so default rows carry the same total as rows that are read.
    double total = ht[x].outside;
    for (float w : ht[x].weights) total += w;
    for (std::size_t k = 0; k < channels; ++k) d_row[x * channels + k] = static_cast<float>(total * d[k]);
  }
  // Outside weights alone (for rows that are read).
  std::vector<float> d_out(ow * channels);
  for (std::size_t x = 0; x < ow; ++x) {
    for (std::size_t k = 0; k < channels; ++k) d_out[x * channels + k] = ht[x].outside * d[k];
  }
  const HFn hfn = horizontal_for(channels);
  const float slack = pass_slack(reach_of(ht), reach_of(vt));

  auto positions = raster::tile_driver::positions(o);
  if (!positions) throw std::bad_alloc();
  auto done = raster::tile_driver::run(out, *positions, [&](const raster::tile_driver::Position& at) {
    const std::size_t x0 = static_cast<std::size_t>(at.rect.x0 - o.x0);
    const std::size_t tw = static_cast<std::size_t>(at.rect.width());
    // Tile rows as indices into vt, not as surface coordinates.
    const std::int32_t r0 = at.rect.y0 - o.y0, r1 = at.rect.y1 - o.y0;
    const std::span<const Tap> cols(ht.data() + x0, tw);
    const float* tile_d_row = d_row.data() + x0 * channels;
    const float* tile_d_out = d_out.data() + x0 * channels;
    const std::size_t row_len = tw * channels;
    // Only this tile's columns decide what is read, which can be far narrower than the span of the
    // whole pass.
    const auto [cs0, cs1] = span_of(cols);
    // Also sizes the strips: 600 columns of 4 samples are 2400 floats a row, and 262144 / 2400
    // gives 109 rows at a time.
    const std::size_t cs_w = static_cast<std::size_t>(cs1 - cs0);
    // Input rows read at a time: about 1 MiB of samples, on every worker at once.
    const std::size_t strip_rows =
        std::clamp<std::size_t>((std::size_t{1} << 18) / std::max<std::size_t>(cs_w * channels, 1), 1, 256);

    // The tile's own buffers, given back when it is done: kept per thread, they would stay taken on
    // every worker for the rest of the process, beside whatever the next steps need.
    std::vector<float> buf, hrow;
    base::RawFloats strip;
    // Zeroed because every vertical term below is added into it.
    buf.assign(static_cast<std::size_t>(r1 - r0) * row_len, 0.0f);
    hrow.resize(row_len);
    std::int32_t need0 = std::numeric_limits<std::int32_t>::max(),
                 need1 = std::numeric_limits<std::int32_t>::min();
    for (std::int32_t r = r0; r < r1; ++r) {
      const Tap& t = vt[r];
      if (t.weights.empty()) continue;
      need0 = std::min(need0, t.start);
      need1 = std::max(need1, t.start + static_cast<std::int32_t>(t.weights.size()));
    }
    // Which output rows read each input row, in ascending order: each input row is added only to
    // those, where testing every output row of the tile for every input row costs more than the sums.
    std::vector<std::uint32_t> users_at, users, next_user;
    // A counting sort in one flat array: the output rows reading input row need0 + i are
    // users[users_at[i]] up to users[users_at[i + 1]]. If output 0 reads rows 0 and 1 and output 1
    // reads rows 1 and 2, users_at is 0, 1, 3, 4 and users is 0, 0, 1, 1.
    if (need0 < need1) {
      const std::size_t span = static_cast<std::size_t>(need1 - need0);
      users_at.assign(span + 1, 0);
      for (std::int32_t r = r0; r < r1; ++r) {
        const Tap& t = vt[r];
        for (std::size_t k = 0; k < t.weights.size(); ++k)
          ++users_at[static_cast<std::size_t>(t.start - need0) + k + 1];
      }
      // Counts were stored one place up, so the running total turns each entry into the start of
      // its own list.
      for (std::size_t i = 0; i < span; ++i) users_at[i + 1] += users_at[i];
      users.resize(users_at[span]);
      // A separate copy of the starts to advance while filling; users_at itself must stay intact
      // for the lookups below.
      next_user.assign(users_at.begin(), users_at.end() - 1);
      for (std::int32_t r = r0; r < r1; ++r) {
        const Tap& t = vt[r];
        for (std::size_t k = 0; k < t.weights.size(); ++k)
          users[next_user[static_cast<std::size_t>(t.start - need0) + k]++] = static_cast<std::uint32_t>(r);
      }
    }
    // When no row of the tile reads any input, need0 is still above need1 and the loop does not
    // run.
    for (std::int32_t y = need0; y < need1;) {
      // The next multiple of 256 above y, or need1 if that comes first: y = 300 gives 512. Working
      // in 64 bits keeps the step from overflowing near the top of the range.
      const std::int32_t stretch_end =
          std::min<std::int64_t>(need1, (static_cast<std::int64_t>(y >> 8) + 1) << 8);
      // If no output column reads any input, each row resamples to the default row whatever is
      // stored, so the shortcut applies as well.
      const bool stored = has_span && in.has_tiles_in({span0, y, span1, stretch_end});
      if (!stored) {
        for (std::int32_t r = r0; r < r1; ++r) {
          const Tap& t = vt[r];
          // Adds up the vertical weights that fall in the stretch, so up to 256 equal rows cost
          // one addition to the buffer.
          double w = 0;
          for (std::int32_t yy = std::max(y, t.start);
               yy <
               std::min<std::int32_t>(stretch_end, t.start + static_cast<std::int32_t>(t.weights.size()));
               ++yy)
            w += t.weights[yy - t.start];
          // Zero here usually means that the output row's taps do not overlap this stretch.
          if (w == 0) continue;
          add_scaled(buf.data() + static_cast<std::size_t>(r - r0) * row_len, static_cast<float>(w), tile_d_row,
                     row_len);
        }
        y = stretch_end;
        continue;
      }
      while (y < stretch_end) {
        const std::int32_t s1 =
            std::min<std::int64_t>(stretch_end, y + static_cast<std::int64_t>(strip_rows));
        // A tile whose columns read nothing skips the read; the horizontal sum then uses no
        // samples and yields the outside weights alone.
        if (cs_w > 0) in.read_region_into({cs0, y, cs1, s1}, strip);
        for (std::int32_t yy = y; yy < s1; ++yy) {
          float* row = strip.data() + static_cast<std::size_t>(yy - y) * cs_w * channels;
          // Without this, the colour of transparent pixels would bleed into their neighbours as if
          // they were opaque.
          if (alpha) detail::premultiply(row, cs_w * channels, channels);
          // Runs once per input row, and the result is shared by all the output rows that use it.
          hfn(row, cs0, cols, tile_d_out, hrow.data(), channels);
          const std::size_t at = static_cast<std::size_t>(yy - need0);
          // The list names only rows whose taps include yy, so the index yy - t.start stays within
          // the weights.
          for (std::uint32_t u = users_at[at]; u < users_at[at + 1]; ++u) {
            const std::int32_t r = static_cast<std::int32_t>(users[u]);
            const Tap& t = vt[r];
            add_scaled(buf.data() + static_cast<std::size_t>(r - r0) * row_len, t.weights[yy - t.start], hrow.data(),
                       row_len);
          }
        }
        y = s1;
      }
    }
    for (std::int32_t r = r0; r < r1; ++r) {
      float* dst = buf.data() + static_cast<std::size_t>(r - r0) * row_len;
      const float w = vt[r].outside;
      // A row outside the valid range is default across its whole width, so this adds the full
      // default row and not just the outside columns. It comes last in every tile, which keeps the
      // order of the sum fixed.
      if (w != 0) add_scaled(dst, w, tile_d_row, row_len);
      if (!alpha) continue;
      for (std::size_t x = 0; x < tw; ++x) {
        float* p = dst + x * channels;
        // Rounding can leave an opaque pixel's alpha a little short of 1. Holding it at 1 keeps
        // opaque input opaque and lets the shortcut below apply.
        const float a = detail::held_alpha(p[colour], slack);
        p[colour] = a;
        // Dividing by an alpha of exactly 1 changes nothing; opaque pictures are most of the work.
        if (a == 1.0f) continue;
        // At an alpha of 1e-7 or less, which includes negative sums from kernels with negative
        // lobes, the quotient would be mostly rounding noise, so the colours become zero.
        for (std::size_t k = 0; k < colour; ++k) p[k] = a > 1e-7f ? p[k] / a : 0.0f;
      }
    }
    Surface tile = Surface::with_default(format, def);
    tile.write_region(at.rect, buf);
    // This test must come before begin() is dereferenced. With no stored tile there is nothing to
    // hand over, and the position stays at the default pixel.
    if (tile.tiles().empty()) return raster::tile_driver::Result::keep();
    return raster::tile_driver::Result::put_encoded(tile.tiles().begin()->second);
  }, {.weigh = true});
  if (!done) throw std::bad_alloc();
  return out;
}

}  // namespace

// Gives output i's first input index and its weights, before any clipping. s must be positive. The
// clamp only moves the sampling centre of some kernels; indices returned may still lie outside it,
// and taps deals with those.
std::pair<std::int64_t, std::vector<double>> weights(std::int64_t i, const Kernel& kernel,
                                                     const std::optional<Range>& clamp, double s) {
  // Maps pixel centre to pixel centre: at s = 2, outputs 0 and 1 fall at -0.25 and 0.25, evenly
  // around the centre of input 0.
  const double b = (i + 0.5) / s - 0.5;
  switch (kernel.kind) {
    case Kernel::Kind::Nearest:
      // Amounts to the floor of (i + 0.5) / s: output 3 at s = 2 takes input 1. At a factor of 1
      // it is i itself.
      return {floor64(b + 0.5), {1.0}};
    case Kernel::Kind::Linear: {
      // Below one half, two samples would skip input pixels, so a plain average is used: at s =
      // 0.25, output 1 averages inputs 4 to 7. Each box ends where the next begins. The 1e-9 keeps
      // a quotient that lands just under a whole number from slipping down one, and a box holds at
      // least one pixel.
      if (s < 0.5) {
        const std::int64_t first = floor64(i / s + 1e-9);
        const std::int64_t end = std::max(floor64((i + 1) / s + 1e-9), first + 1);
        return {first, std::vector<double>(static_cast<std::size_t>(end - first),
                                           1.0 / static_cast<double>(end - first))};
      }
      const double q = quantise(clamp_b(b, clamp));
      const double f = std::floor(q), dd = q - f;
      // A position of 2.25 gives inputs 2 and 3 the weights 0.75 and 0.25. On a whole position the
      // second weight is 0.
      return {static_cast<std::int64_t>(f), {1 - dd, dd}};
    }
    case Kernel::Kind::Cubic: {
      if (s >= 0.25) return cubic_weights(i, kernel.a, kernel.m, clamp, s);
      // Box pre-reduction to an intermediate grid at 1/4 of the output's factor, then the cubic.
      const double g = 4 * s;
      // The clamp range carried over to the intermediate grid, inclusive at both ends: at s =
      // 0.125, g is 0.5 and inputs 0 to 9 become cells 0 to 4.
      std::optional<Range> range;
      if (clamp) {
        range = Range{sat32(std::ceil(g * clamp->first - 1e-9)),
                      sat32(std::ceil(g * (clamp->second + 1.0) - 1e-9)) - 1};
      }
      // The intermediate grid already holds the factor 4s, so the remaining 0.25 brings the
      // product back to s.
      const auto [first, w] = cubic_weights(i, kernel.a, kernel.m, range, 0.25);
      // The input pixels one intermediate cell averages, end excluded and never empty: with g =
      // 0.5, cell 3 covers inputs 6 and 7.
      const auto cover = [&](std::int64_t j) {
        const std::int64_t lo = floor64(j / g + 1e-9);
        return std::pair{lo, std::max(floor64((j + 1) / g + 1e-9), lo + 1)};
      };
      std::int64_t lo = std::numeric_limits<std::int64_t>::max(),
                   hi = std::numeric_limits<std::int64_t>::min();
      std::vector<std::pair<std::int64_t, std::int64_t>> spans(w.size());
      for (std::size_t k = 0; k < w.size(); ++k) {
        std::int64_t j = first + static_cast<std::int64_t>(k);
        // A cell past the edge repeats the edge cell, so several weights can land on the same
        // span.
        if (range) j = std::clamp<std::int64_t>(j, range->first, std::max(range->first, range->second));
        spans[k] = cover(j);
        lo = std::min(lo, spans[k].first), hi = std::max(hi, spans[k].second);
      }
      // Both steps folded into one list over the input pixels. Each cell's weight is split evenly
      // over the pixels it covers, so 0.3 over two pixels adds 0.15 to each, and the total is
      // unchanged.
      std::vector<double> dense(static_cast<std::size_t>(hi - lo), 0.0);
      for (std::size_t k = 0; k < w.size(); ++k) {
        const double each = w[k] / static_cast<double>(spans[k].second - spans[k].first);
        for (std::int64_t x = spans[k].first; x < spans[k].second; ++x) dense[x - lo] += each;
      }
      return {lo, std::move(dense)};
    }
    case Kernel::Kind::Lanczos3: {
      const double bb = clamp_b(b, clamp);
      // A reduction widens the kernel to cover the input pixels it merges: at s = 0.5 it reaches 6
      // pixels each way instead of 3. An enlargement keeps it at 3.
      const double w = std::max(1.0, 1 / s);
      const std::int64_t first = ceil64(bb - 3 * w), last = floor64(bb + 3 * w);
      std::vector<double> out(static_cast<std::size_t>(std::max<std::int64_t>(last - first + 1, 0)));
      double sum = 0;
      for (std::int64_t j = first; j <= last; ++j) sum += out[j - first] = lanczos3(std::abs(j - bb) / w);
      // Dividing by a sum this close to zero would blow the weights up, so they are left as they
      // are.
      if (std::abs(sum) > 1e-12) {
        const double inv = 1 / sum;
        for (double& v : out) v *= inv;
      }
      return {first, std::move(out)};
    }
  }
  return {0, {}};
}

// Splits each output's weights into those on inputs vlo to vhi and one outside sum for the rest.
// Linear at a factor of 2, output 0 without a clamp: inputs -1 and 0 weigh 0.25 and 0.75, so with
// vlo = 0 the tap starts at 0 with weight 0.75 and has 0.25 outside. With a clamp from 0, the
// position itself moves to 0, and inputs 0 and 1 weigh 1 and 0.
std::vector<Tap> taps(const Kernel& kernel_in, const std::optional<Range>& clamp, std::int32_t vlo,
                      std::int32_t vhi, double factor, std::int32_t i0, std::int32_t i1) {
  // At a factor of 1 nearest gives each output its own input with weight 1, so the axis passes
  // through unchanged where a stretched cubic would soften or sharpen it.
  const Kernel kernel = factor == 1 ? Kernel::nearest() : kernel_in;
  std::vector<Tap> out;
  out.reserve(static_cast<std::size_t>(std::max(i1 - i0, 0)));
  std::vector<float> dense;
  for (std::int32_t i = i0; i < i1; ++i) {
    const auto [first, w] = weights(i, kernel, clamp, factor);
    std::int64_t lo = first;
    dense.clear();
    if (clamp) {
      const std::int64_t cl = clamp->first, ch = std::max(clamp->first, clamp->second);
      lo = std::clamp<std::int64_t>(first, cl, ch);
      const std::int64_t hi =
          std::clamp<std::int64_t>(first + static_cast<std::int64_t>(w.size()) - 1, cl, ch);
      dense.assign(static_cast<std::size_t>(hi - lo + 1), 0.0f);
      for (std::size_t k = 0; k < w.size(); ++k) {
        const std::int64_t j = std::clamp<std::int64_t>(first + static_cast<std::int64_t>(k), cl, ch);
        // Adds rather than assigns, because all the indices past an edge fold onto the same edge
        // entry.
        dense[j - lo] += static_cast<float>(w[k]);
      }
    } else {
      for (double v : w) dense.push_back(static_cast<float>(v));
    }
    Tap t;
    const std::int64_t end = lo + static_cast<std::int64_t>(dense.size());
    // The part [a, b) of the weights that can be read; the loop below collects everything else as
    // outside.
    const std::int64_t a = std::max<std::int64_t>(lo, vlo),
                       b = std::min<std::int64_t>(end, std::int64_t{vhi} + 1);
    for (std::int64_t j = lo; j < end; ++j) {
      if (j < a || j >= b) t.outside += dense[j - lo];
    }
    if (a < b) {
      t.weights.assign(dense.begin() + (a - lo), dense.begin() + (b - lo));
      t.start = static_cast<std::int32_t>(a);
    } else {
      // With nothing to read, start is only kept within range; span_of and the row loops go by the
      // empty weights.
      t.start = static_cast<std::int32_t>(std::clamp<std::int64_t>(lo, vlo, vhi));
    }
    out.push_back(std::move(t));
  }
  return out;
}

// The two maxima are taken separately and may come from different taps. Negative lobes push the
// weight above 1: the cubic with a = -0.75, halfway between samples, reaches 1.375. Without taps
// both stay 1.
Reach reach_of(std::span<const Tap> taps) {
  Reach r;
  for (const Tap& t : taps) {
    float weight = std::abs(t.outside);
    for (float w : t.weights) weight += std::abs(w);
    r.terms = std::max(r.terms, t.weights.size() + (t.outside != 0 ? 1 : 0));
    r.weight = std::max(r.weight, weight);
  }
  return r;
}

// Magnitudes multiply because a vertical weight scales a whole horizontal sum: 1.375 on each axis
// gives 1.890625.
float pass_slack(const Reach& h, const Reach& v) {
  // The vertical sums add rows that carry the horizontal sums' rounding; the default rows of a
  // stretch without tiles and the outside weights add two roundings more.
  return detail::rounding_slack(h.terms + v.terms + 2, h.weight * v.weight);
}

std::vector<Pass> passes_for(ResampleMethod method, double sx, double sy) {
  // One factor shapes the cubic for both axes: the vertical one, unless that axis is left alone.
  const double s = sy == 1 ? sx : sy;
  // Enlargements leave the kernel unstretched, and reductions stretch it by 1/t, up to four times;
  // weights handles stronger ones by averaging first. At t = 0.5 sharper has a = -1.8 and m = 2.1,
  // and smoother has a = -0.875 and m = 2.3.
  const double t = std::clamp(s, 0.25, 1.0);
  const auto bicubic = [](double t) { return Kernel::cubic(-0.75, 1 / t); };
  const auto smoother = [](double t) { return Kernel::cubic(-0.625 - 0.5 * (1 - t), 1.15 / t); };
  const auto sharper = [](double t) { return Kernel::cubic(-1 - 1.6 * (1 - t), 1.05 / t); };
  // Both factors at 1 count as a reduction, so exactly one of the three flags is set.
  const bool reduction = sx <= 1 && sy <= 1;
  const bool enlargement = sx >= 1 && sy >= 1 && (sx > 1 || sy > 1);
  const bool mixed = !reduction && !enlargement;

  std::vector<Pass> passes;
  // With both axes changing, the smaller factor runs first, so the surface held between the passes
  // is the smaller one. Equal factors run horizontally first.
  const auto single_cubic = [&](const Kernel& k) {
    if (sx == 1 || sy == 1) {
      passes.push_back({k, k, sx, sy});
    } else if (sy < sx) {
      passes.push_back({k, k, 1, sy});
      passes.push_back({k, k, sx, 1});
    } else {
      passes.push_back({k, k, sx, 1});
      passes.push_back({k, k, 1, sy});
    }
  };
  switch (method) {
    case Nearest:
      passes.push_back({Kernel::nearest(), Kernel::nearest(), sx, sy});
      break;
    case Bilinear:
      passes.push_back({Kernel::linear(), Kernel::linear(), sx, sy});
      break;
    case Lanczos:
      passes.push_back({Kernel::lanczos3(), Kernel::lanczos3(), sx, sy});
      break;
    case Bicubic:
      single_cubic(bicubic(t));
      break;
    case BicubicSmoother:
      single_cubic(smoother(t));
      break;
    case BicubicSharper:
      single_cubic(sharper(t));
      break;
    case BicubicAutomatic:
      if (enlargement) {
        single_cubic(smoother(t));
      } else if (reduction) {
        single_cubic(sharper(t));
      } else {
        // The reducing axis first, then the enlarging one.
        if (sx < 1) {
          // The kernel follows the reducing axis, not t: at sx = 0.5 and sy = 2, t comes from sy
          // and is 1, which would leave the reduction unstretched.
          const Kernel k = sharper(std::clamp(sx, 0.25, 1.0));
          passes.push_back({k, k, sx, 1});
          passes.push_back({smoother(1), smoother(1), 1, sy});
        } else {
          const Kernel k = sharper(std::clamp(sy, 0.25, 1.0));
          passes.push_back({k, k, 1, sy});
          passes.push_back({smoother(1), smoother(1), sx, 1});
        }
      }
      break;
    default:
      // Reached by every method without a case of its own. resize may still sharpen the result
      // afterwards.
      if (enlargement || mixed) {
        passes.push_back({Kernel::lanczos3(), Kernel::lanczos3(), sx, sy});
      } else {
        single_cubic(sharper(t));
      }
      break;
  }

  return passes;
}

Surface resize(const Surface& source, ResampleMethod method, const std::optional<geom::Rect>& bounds,
               double sx, double sy) {
  const std::vector<Pass> passes = passes_for(method, sx, sy);
  // A pass's output is made while the one before it is still held.
  const raster::tile_budget::Together together;
  // The source itself is not modified: each pass builds a new surface, and current moves on to it.
  Surface current = source;
  std::optional<geom::Rect> b = bounds;
  for (const Pass& p : passes) {
    current = resize_pass(current, p, b);
    // The next pass reads the scaled surface, so its bounds must be in the scaled coordinates too.
    if (b) b = scale_rect(*b, p.sx, p.sy);
  }
  current.prune();
  // One enlarged axis is enough, and the larger factor sets the mask's second parameter: a factor
  // of 2 gives 1.2.
  if (method == PreserveDetails && std::max(sx, sy) > 1) {
    const FilterParams params = filters::UnsharpMask{30.0f, static_cast<float>(0.6 * std::max(sx, sy)), 0.0f};
    const geom::Rect content = current.content_bounds();
    const geom::Rect area = output_area(params, content, content, std::nullopt);
    // If the filter fails, the unsharpened result is returned instead of an error.
    if (auto sharpened = algo::apply(current, params, area, content, nullptr))
      current = std::move(*sharpened);
  }
  return current;
}

Surface crop_surface(const Surface& source, const geom::Rect& rect) {
  Surface out = Surface::with_default(source.format(), source.default_pixel());
  const geom::Rect r = rect.intersect(source.content_bounds());
  if (r.is_empty()) return out;
  // A tile the rectangle holds whole stays shared; only those it cuts are copied, with what lies
  // outside it back to the default pixel. A canvas of one shared tile stays as cheap as it was.
  std::vector<raster::TileEntry> whole;
  std::vector<geom::Rect> cut;
  for (const auto& [coord, tile] : source.tiles()) {
    const geom::Rect part = coord.rect().intersect(r);
    if (part.is_empty()) continue;
    // Outside the content every pixel is the default already.
    if (coord.rect().intersect(rect) == coord.rect()) {
      whole.emplace_back(coord, tile);
    } else {
      cut.push_back(part);
    }
  }
  // Asks only for the tiles about to be copied, since the whole ones are shared, and does so
  // before anything is written.
  if (!raster::tile_budget::admit_tiles(cut.size(), source.format())) throw std::bad_alloc();
  out.put_tiles(std::move(whole));
  for (const geom::Rect& part : cut) out.write_interleaved(part, source.to_interleaved(part));
  out.prune();
  return out;
}

Surface translate_surface(const Surface& source, std::int32_t dx, std::int32_t dy) {
  return source.translated(dx, dy, source.content_bounds());
}

}  // namespace ostrel::algo::resample
