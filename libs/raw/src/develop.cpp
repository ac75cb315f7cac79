// The sensor development pipeline: checks and budget first, then white balance, colour matrix and
// tone source, the scene-linear RGB plane (demosaiced or filled directly), the haze and tone
// estimates, and the final encode. Every pass writes its own rows on the pool from read-only
// inputs, so the bytes do not depend on the thread count.

#include "ostrel/raw/develop.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>

#include <fmt/format.h>

#include "demosaic.hpp"
#include "ostrel/base/big_buffer.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/saturating.hpp"
#include "stages.hpp"
#include "tone.hpp"

namespace ostrel::raw {
namespace {

// Sizes saturate instead of wrapping, so an absurd width times height pins at the 64-bit maximum
// and fails the budget comparison in working_memory rather than passing it as a small number.
std::uint64_t add(std::uint64_t a, std::uint64_t b) { return base::sat_add(a, b); }
std::uint64_t mul(std::uint64_t a, std::uint64_t b) { return base::sat_mul(a, b); }

// A neutral is usable when positive and finite; scaled so that its largest component is 1.
std::optional<color::Vec3> valid_neutral(const color::Vec3& n) {
  // Starting at minus infinity and comparing with > lets a NaN component be skipped here; the loop
  // below then refuses it. For example {1, 2, 1.6} has the maximum 2 and returns {0.5, 1, 0.8}.
  // The 0.0001 floor applies to the components before scaling.
  double m = -INFINITY;
  for (double v : n)
    if (v > m) m = v;
  if (!(m > 0)) return std::nullopt;
  for (double v : n)
    if (!std::isfinite(v) || !(v > 0.0001)) return std::nullopt;
  return color::Vec3{n[0] / m, n[1] / m, n[2] / m};
}

char letter(std::uint8_t c) {
  return c == 0 ? 'R' : c == 1 ? 'G' : 'B';
}

}  // namespace

// Named rather than file-local: BandDevelopment::State, a member of a public class, holds these.
namespace developing {
// What the final pass and the estimates share.
struct Stage {
  // Held by reference, so the sensor has to outlive the stage and whatever holds it.
  const Sensor& s;
  Rect crop;
  std::array<float, 3> gains;
  bool mono;
  // Row-major matrix from white-balanced camera RGB to linear ProPhoto, with the exposure factor
  // already multiplied in. Multiplying by scale as well would apply the exposure twice.
  float k[9];
  // The exposure factor alone, for mono pictures, which skip the matrix.
  float scale;
  // Luminance weights. Only develop_sensor's whole-picture branch sets them; band development
  // leaves them at zero, which works because luminance is read only by the tone estimates and
  // under a tone map.
  float yw[3];
  // The whole scene-linear plane, set only in the whole-picture branch. colour() dereferences it
  // unchecked, so band development has to go through colour_of with its own pixel pointer.
  const std::vector<float>* rgb = nullptr;
  // Null means no haze step, and dehaze then leaves the pixel as it is.
  const tone::Haze* haze = nullptr;

  void colour(std::size_t x, std::size_t y, float out[3]) const {
    colour_of(rgb->data() + (y * crop.width + x) * 3, out);
  }
  void colour_of(const float* p, float out[3]) const {
    // Only the first float counts for mono. fill_direct_row relies on this when it applies a gain
    // map to output channel 0 alone.
    if (mono) {
      out[0] = out[1] = out[2] = p[0] * scale;
      return;
    }
    for (int r = 0; r < 3; ++r) out[r] = k[3 * r] * p[0] + k[3 * r + 1] * p[1] + k[3 * r + 2] * p[2];
  }
  void dehaze(std::size_t x, std::size_t y, float c[3]) const {
    if (!haze) return;
    const tone::Haze& h = *haze;
    if (!h.transmission.empty()) {
      // Inverts the haze model in which a pixel is scene × t + airlight × (1 - t). With airlight
      // 0.8, pixel 0.6 and t 0.5 the result is 0.8 + (0.6 - 0.8) / 0.5 = 0.4. The floor of 0.1 on
      // t limits the amplification to tenfold and keeps the division defined; the outer max
      // removes negative results.
      const float t = std::max(
          tone::bilinear(h.transmission, h.grid_width, h.grid_height, h.width, h.height, x, y), 0.1f);
      for (int i = 0; i < 3; ++i) c[i] = std::max(h.airlight[i] + (c[i] - h.airlight[i]) / t, 0.0f);
    } else {
      // Without a transmission map the step goes the other way and blends toward the airlight:
      // with veil 0.25, pixel 0.4 and airlight 0.8 it gives 0.3 + 0.2 = 0.5.
      for (int i = 0; i < 3; ++i) c[i] = c[i] * (1 - h.veil) + h.airlight[i] * h.veil;
    }
  }
  float luminance(const float c[3]) const { return yw[0] * c[0] + yw[1] * c[1] + yw[2] * c[2]; }
};
}  // namespace developing

namespace {
using developing::Stage;

// The comparison is false for NaN, so NaN becomes 0 as well as negatives, and the haze and tone
// estimates receive neither.
float non_negative(float v) {
  return v > 0 ? v : 0.0f;
}

// Fills one padded row of crop row i from the sensor: black, white range, gains, gain maps. Value
// maps work on the linear values before white balance, so with any of them the gains come last.
void fill_cfa_row(const Sensor& s, const Rect& crop, const std::array<float, 3>& wb, std::size_t i,
                  float* out, std::vector<std::uint8_t>& colours, std::vector<float>& scratch) {
  const Cfa& cfa = *s.cfa;
  const std::uint64_t r = crop.top + i, w = crop.width;
  colours.resize(w);
  cfa.row_colors(crop.left, r, colours);
  // The codes index the three gains below, so any larger code is treated as 2.
  for (std::uint8_t& c : colours) c = std::min<std::uint8_t>(c, 2);
  const std::uint16_t* in = s.samples.data() + r * s.width + crop.left;
  const BlackLevels& b = s.black;
  // Without per-column or per-row deltas, and with a black pattern at most two columns wide, black
  // along this row depends only on the column's place in a short cycle, so it can be tabulated
  // once instead of looked up for each sample.
  const bool simple = b.delta_h.empty() && b.delta_v.empty() && b.repeat_rows <= 2 && b.repeat_cols <= 2;
  const bool lin = s.linearization.has_value();
  const bool mapped = !s.value_maps.empty();
  // With value maps the first pass runs at unit gain, since the maps expect values from before
  // white balance; wb is applied after map_row.
  const std::array<float, 3> gains = mapped ? std::array<float, 3>{1, 1, 1} : wb;
  if (simple) {
    // A common multiple of the CFA width and the two-column black pattern: width 3 gives 6, width
    // 6 stays 6, width 1 gives 2. Since set_up limits the width to 16, the longest period is 30
    // (width 15), which fits the 32-entry tables. Raising that limit means enlarging the tables.
    const std::uint64_t period = cfa.width % 2 == 1 ? 2 * cfa.width : std::max<std::uint64_t>(cfa.width, 2);
    float black[32], scale[32];
    for (std::uint64_t j = 0; j < std::min(period, w); ++j) {
      black[j] = s.black_at(crop.left + j, r, 0);
      const float d = s.white[0] - black[j];
      // Range division and gain are folded into one factor. A white level less than one step above
      // black yields factor 0, so those samples come out black rather than dividing by zero or by
      // a negative range.
      scale[j] = d >= 1 ? gains[colours[j]] / d : 0.0f;
    }
    // q cycles through the tables in step with j, avoiding a modulo for each sample. When the row
    // is shorter than the period, only the first w entries were filled and only those are read.
    for (std::uint64_t j = 0, q = 0; j < w; ++j) {
      const float v = lin ? s.linearized(in[j]) : in[j];
      out[j] = std::clamp((v - black[q]) * scale[q], 0.0f, 1.0f);
      if (++q == period) q = 0;
    }
  } else {
    // Here black can differ at every column, so it is looked up for each sample, and a non-finite
    // result is set to 0 before the clamp, which would let NaN through.
    for (std::uint64_t j = 0; j < w; ++j) {
      const float black = s.black_at(crop.left + j, r, 0);
      const float d = s.white[0] - black;
      float v = 0;
      if (d >= 1) {
        v = (static_cast<float>(s.linearized(in[j])) - black) / d;
        if (!std::isfinite(v)) v = 0;
      }
      out[j] = std::clamp(v * gains[colours[j]], 0.0f, 1.0f);
    }
  }
  // Gains come after the maps, and the early return means gain_row is not consulted for a sensor
  // with value maps.
  if (mapped) {
    stages::map_row(s, r, crop.left, 0, std::span<float>(out, w), scratch);
    for (std::uint64_t j = 0; j < w; ++j) out[j] = std::clamp(out[j] * wb[colours[j]], 0.0f, 1.0f);
    return;
  }
  if (const auto factors = stages::gain_row(s, r, crop.left, w, 0))
    for (std::uint64_t j = 0; j < w; ++j) out[j] = std::clamp(out[j] * (*factors)[j], 0.0f, 1.0f);
}

// Fills crop row i of a sensor without a CFA as RGB: black, white range, gains, value and gain maps.
void fill_direct_row(const Sensor& s, const Rect& crop, const std::array<float, 3>& wb, std::uint64_t i,
                     float* o, std::vector<float> (&planes)[3], std::vector<float>& scratch) {
  const std::uint64_t w = crop.width, ch = s.channels;
  const bool mapped = !s.value_maps.empty();
  const std::array<float, 3> gains = mapped ? std::array<float, 3>{1, 1, 1} : wb;
  const std::uint64_t r = crop.top + i;
  const BlackLevels& b = s.black;
  // Samples are interleaved, so both the row offset and the crop's left edge are scaled by the
  // channel count.
  const std::uint16_t* in = s.samples.data() + (r * s.width + crop.left) * ch;
  if (b.delta_h.empty() && b.delta_v.empty() && b.repeat_rows <= 1 && b.repeat_cols <= 1) {
    // One black a channel: the row's levels are looked up once.
    float black[3], d[3];
    std::uint64_t src[3];
    for (std::uint64_t l = 0; l < 3; ++l) {
      // Output channels beyond the sensor's last one repeat it: a single-channel sensor reads
      // sample 0 for all three outputs, a three-channel sensor maps one to one.
      src[l] = std::min(l, ch - 1);
      black[l] = s.black_at(crop.left, r, src[l]);
      d[l] = s.white[src[l]] - black[l];
    }
    // The quick loop has no range test or linearization lookup for each sample, so all three
    // ranges have to be at least 1 and no linearization table may be present.
    if (ch == 3 && !s.linearization && d[0] >= 1 && d[1] >= 1 && d[2] >= 1) {
      // The same steps on the three samples of a pixel side by side, so that the loop vectorises.
      auto level = [](float v, float g) {
        // Subtracting a finite value from itself gives 0, while infinity and NaN give NaN, which
        // fails the comparison. This tests finiteness without a library call in the loop.
        v = v - v == 0 ? v : 0.0f;  // not finite: 0
        const float x = v * g;
        return x < 0 ? 0.0f : (1 < x ? 1.0f : x);
      };
      for (std::uint64_t j = 0; j < w; ++j) {
        o[3 * j] = level((static_cast<float>(in[3 * j]) - black[0]) / d[0], gains[0]);
        o[3 * j + 1] = level((static_cast<float>(in[3 * j + 1]) - black[1]) / d[1], gains[1]);
        o[3 * j + 2] = level((static_cast<float>(in[3 * j + 2]) - black[2]) / d[2], gains[2]);
      }
    } else {
      // This loop advances the input pointer a whole pixel at a time, so src indexes within the
      // current pixel; the column-by-column branch further down keeps the pointer fixed and
      // indexes by j * ch instead.
      for (std::uint64_t j = 0; j < w; ++j, in += ch)
        for (std::uint64_t l = 0; l < 3; ++l) {
          float v = 0;
          if (d[l] >= 1) {
            v = (static_cast<float>(s.linearized(in[src[l]])) - black[l]) / d[l];
            if (!std::isfinite(v)) v = 0;
          }
          o[j * 3 + l] = std::clamp(v * gains[l], 0.0f, 1.0f);
      }
    }
  } else {
    for (std::uint64_t j = 0; j < w; ++j) {
      const std::uint64_t c = crop.left + j;
      for (std::uint64_t l = 0; l < 3; ++l) {
        const std::uint64_t src = std::min(l, ch - 1);
        const float black = s.black_at(c, r, src);
        const float d = s.white[src] - black;
        float v = 0;
        if (d >= 1) {
          v = (static_cast<float>(s.linearized(in[j * ch + src])) - black) / d;
          if (!std::isfinite(v)) v = 0;
        }
        o[j * 3 + l] = std::clamp(v * gains[l], 0.0f, 1.0f);
      }
    }
  }
  if (mapped) {
    // Output channel p holds plane p for p below the channel count.
    const std::uint64_t n = std::min<std::uint64_t>(ch, 3);
    // map_row works on one contiguous plane, so each channel is pulled out of the interleaved row,
    // mapped on its own, and woven back together with the white balance below. With one channel, n
    // - 1 is 0 and the mapped plane fills all three outputs.
    for (std::uint64_t p = 0; p < n; ++p) {
      planes[p].resize(w);
      for (std::uint64_t j = 0; j < w; ++j) planes[p][j] = o[j * 3 + p];
      stages::map_row(s, r, crop.left, p, planes[p], scratch);
    }
    for (std::uint64_t j = 0; j < w; ++j)
      for (std::uint64_t l = 0; l < 3; ++l)
        o[j * 3 + l] = std::clamp(planes[std::min(l, n - 1)][j] * wb[l], 0.0f, 1.0f);
    return;
  }
  // Gain maps are applied only to channels the sensor has. For a single-channel sensor this
  // corrects output channel 0 alone, the one Stage::colour_of reads for mono.
  for (std::uint64_t p = 0; p < std::min<std::uint64_t>(ch, 3); ++p)
    if (const auto f = stages::gain_row(s, r, crop.left, w, p))
      for (std::uint64_t j = 0; j < w; ++j) o[j * 3 + p] = std::clamp(o[j * 3 + p] * (*f)[j], 0.0f, 1.0f);
}

void fill_direct(const Sensor& s, const Rect& crop, const std::array<float, 3>& wb, std::vector<float>& rgb) {
  const std::uint64_t w = crop.width, h = crop.height;
  const std::size_t per = demosaic::rows_per_chunk(w);
  // The chunk count is rounded up so that a short last chunk is still covered: at width 6000 a
  // chunk is 10 rows, and 4001 rows make 401 chunks. Scratch vectors live inside the chunk, so no
  // two workers share them.
  base::parallel_for((h + per - 1) / per, [&](std::size_t k) {
    std::vector<float> planes[3], scratch;
    for (std::uint64_t i = k * per; i < std::min<std::uint64_t>(h, (k + 1) * per); ++i)
      fill_direct_row(s, crop, wb, i, rgb.data() + i * w * 3, planes, scratch);
  });
}

}  // namespace

namespace developing {
// Colour, dehaze, local tone and the 1/1.8 encoding of finished RGB, a piece of a row at a time.
struct Finisher {
  const Stage& st;
  const stages::GammaLut& gamma;
  // Null when no tone map is wanted, as in band development.
  const tone::ToneMap* tm;

  // n pixels of crop row y from column x0 on.
  void row(const float* rgb, std::size_t y, std::size_t x0, std::size_t n, std::uint16_t* out) const {
    // With neither haze nor tone map a pixel's result does not depend on its position, so x0 and y
    // go unused on this path.
    if (!st.haze && !tm) {
      // Colour only: the colours of a few hundred pixels, then their encoding eight at a time.
      constexpr std::size_t CHUNK = 256;
      float colours[CHUNK * 3];
      for (std::size_t i0 = 0; i0 < n; i0 += CHUNK) {
        const std::size_t m = std::min(CHUNK, n - i0);
        for (std::size_t i = 0; i < m; ++i) st.colour_of(rgb + 3 * (i0 + i), colours + 3 * i);
        gamma.encode_span(colours, out + 3 * i0, 3 * m);
      }
      return;
    }
    for (std::size_t i = 0; i < n; ++i, out += 3) {
      // The haze and tone grids are sampled at crop coordinates, so the piece's start column is
      // added back; without it a piece beginning mid-row would pick up the adjustment of the left
      // edge.
      const std::size_t x = x0 + i;
      float px[3];
      st.colour_of(rgb + 3 * i, px);
      st.dehaze(x, y, px);
      if (tm) {
        float gain = 1;
        if (tm->local || tm->texture) {
          const float Y = st.luminance(px);
          // Luminance is taken after dehazing but before the black point is removed, matching what
          // the tone map was built from. Zero gives minus infinity and a negative value NaN; the
          // log_floor selection below replaces both, its L >= log_floor test being false for NaN.
          const float L = std::log2(Y);
          float sum = 0;
          for (const auto* level : {&tm->local, &tm->texture}) {
            if (!*level) continue;
            const tone::Upsampled& u = **level;
            const float lf = Y <= 0 ? u.log_floor : (L >= u.log_floor ? L : u.log_floor);
            const float a = tone::bilinear(u.slope, u.grid_width, u.grid_height, tm->width, tm->height, x, y);
            const float b =
                tone::bilinear(u.offset, u.grid_width, u.grid_height, tm->width, tm->height, x, y);
            // Each level contributes a locally linear function of log luminance, and the
            // contributions add up in stops: a sum of 1 doubles the pixel. The clamp to ±6 stops
            // keeps the gain between 1/64 and 64.
            sum += a * lf + b;
          }
          gain = std::exp2(std::clamp(sum, -6.0f, 6.0f));
        }
        // Shifts the black point to 0 and rescales so that 1 stays 1: with b = 0.02, 0.02 becomes
        // 0 and 0.51 becomes 0.5. One gain for all three channels then keeps their ratios.
        if (const float b = tm->black_point; b > 0)
          for (float& v : px) v = std::max((v - b) / (1 - b), 0.0f);
        for (float& v : px) v *= gain;
      }
      for (int c = 0; c < 3; ++c) out[c] = gamma.encode(px[c]);
    }
  }
};
}  // namespace developing

namespace {
using developing::Finisher;
}  // namespace

std::string_view method_text(DemosaicMethod m) {
  switch (m) {
    case DemosaicMethod::Bilinear:
      return "bilinear";
    case DemosaicMethod::Mhc:
      return "mhc";
    // Any value besides the two above reads as ahd, the same fallback set_up uses when it picks
    // the method.
    default:
      return "ahd";
  }
}

std::expected<std::size_t, RawError> working_memory(std::uint64_t w, std::uint64_t h, bool cfa, bool bayer,
                                                    const DevelopOptions& o, std::size_t threads) {
  // Eighteen bytes a pixel cover the three floats of the RGB plane (12) and the three 16-bit
  // output samples (6).
  if (auto ok = o.limits.check(w, h, 18); !ok) return std::unexpected(ok.error());
  std::uint64_t need = add(mul(mul(w, h), 18), 16392);
  std::uint64_t jobs = std::max<std::size_t>(threads, 1);
  const std::uint64_t budget = o.limits.max_alloc;
  if (cfa) {
    // Six margin samples on each side add 12 to both dimensions, matching demosaic::MARGIN, at
    // four bytes a float. A change of the margin has to be carried over here by hand.
    const std::uint64_t padded = mul(mul(add(w, 12), add(h, 12)), 4);
    std::uint64_t t;
    if (bayer) {
      t = add(padded, mul(mul(w, h), 12));
      if (o.demosaic_method == DemosaicMethod::Ahd) {
        t = add(t, 65544);
        const std::uint64_t per_strip = mul(mul(add(w, 12), std::min<std::uint64_t>(h, 32) + 6), 58);
        const std::uint64_t strips = (h + 31) / 32;
        const std::uint64_t room = budget > t ? budget - t : 0;
        // AHD adapts its parallelism to the budget. At 6000 × 4000 a strip costs 6012 × 38 × 58 =
        // 13,250,448 bytes, so 100,000,000 bytes of room allow 7 strips at once, even with 16
        // threads. If not even one fits, jobs is still 1, the total exceeds the budget, and the
        // check below reports the limit.
        jobs = std::max<std::uint64_t>(
            1, std::min({room / std::max<std::uint64_t>(per_strip, 1), strips,
                         static_cast<std::uint64_t>(std::max<std::size_t>(threads, 1))}));
        t = add(t, mul(per_strip, jobs));
      }
    } else {
      t = add(padded, mul(mul(w, h), 16));
    }
    need = std::max(need, t);
  }
  if (need > budget)
    return std::unexpected(
        RawError::limit(fmt::format("{} bytes of RAW working memory exceed {}", need, budget)));
  // Only Bayer AHD returns the reduced strip count; the other cases return the thread count, at
  // least 1.
  if (cfa && bayer && o.demosaic_method == DemosaicMethod::Ahd) return static_cast<std::size_t>(jobs);
  return std::max<std::size_t>(threads, 1);
}

color::Vec3 grey_world(const Sensor& s) {
  const Rect& c = s.crop;
  const std::uint64_t band = std::max<std::uint64_t>(c.height / 512, 1);
  const std::uint64_t rows = (c.height + band - 1) / band;
  const std::uint64_t ch = std::min<std::uint64_t>(s.channels, 3);
  struct Sums {
    double sum[3] = {0, 0, 0};
    std::uint64_t count[3] = {0, 0, 0};
  };
  // Each sampled row has its own sums, merged in row order after the parallel loop. Adding into
  // shared totals would race, and the floating-point result would depend on scheduling.
  std::vector<Sums> per(rows);
  base::parallel_for(rows, [&](std::size_t k) {
    const std::uint64_t r = c.top + k * band;
    Sums& out = per[k];
    std::vector<std::uint8_t> colours(c.width, 1);
    if (s.cfa) s.cfa->row_colors(c.left, r, colours);
    for (std::uint64_t j = 0; j < c.width; ++j) {
      const std::uint64_t col = c.left + j;
      for (std::uint64_t k2 = 0; k2 < ch; ++k2) {
        const std::size_t colour =
            s.cfa ? std::min<std::uint8_t>(colours[j], 2) : static_cast<std::size_t>(k2);
        const float black = s.black_at(col, r, k2);
        const float d = s.white[k2] - black;
        if (!(d >= 1)) continue;
        const float v =
            (static_cast<float>(s.linearized(s.samples[(r * s.width + col) * s.channels + k2])) - black) / d;
        // Samples near black and near white are left out: the darkest are mostly offset and noise,
        // and clipped ones no longer carry the true colour ratio.
        if (std::isfinite(v) && v > 0.002f && v < 0.9f) {
          out.sum[colour] += v;
          ++out.count[colour];
        }
      }
    }
  });
  double sum[3] = {0, 0, 0};
  std::uint64_t count[3] = {0, 0, 0};
  for (const Sums& p : per)
    for (int i = 0; i < 3; ++i) sum[i] += p.sum[i], count[i] += p.count[i];
  double mean[3];
  for (int i = 0; i < 3; ++i) {
    // A colour without usable samples gets mean 0, and one such colour makes the whole estimate
    // fall back to {1, 1, 1}, so no reciprocal gain can blow up.
    mean[i] = count[i] == 0 ? 0.0 : sum[i] / static_cast<double>(count[i]);
    if (!(mean[i] > 1e-6)) return {1, 1, 1};
  }
  // The largest mean becomes 1, the same scale valid_neutral returns: means {0.2, 0.4, 0.3} give
  // {0.5, 1, 0.75}.
  const double m = std::max({mean[0], mean[1], mean[2]});
  return {mean[0] / m, mean[1] / m, mean[2] / m};
}

std::expected<color::Vec3, RawError> resolve_neutral(const Sensor& s, const DevelopOptions& o,
                                                     std::vector<std::string>& notes) {
  if (s.channels == 1 && !s.cfa) return color::Vec3{1, 1, 1};
  std::optional<color::Vec3> file;
  const color::ColorInfo& info = s.color;
  // The first source present decides. A stored neutral that fails valid_neutral does not fall
  // through to the next source, whereas a white point that cannot be converted does let the camera
  // multipliers be tried.
  if (info.as_shot_neutral) {
    file = valid_neutral(*info.as_shot_neutral);
  } else if (const auto xy =
                 info.as_shot_white_xy ? info.xy_to_neutral(*info.as_shot_white_xy) : std::nullopt) {
    file = valid_neutral(*xy);
  } else if (info.camera_multipliers) {
    const auto& m = *info.camera_multipliers;
    // Multipliers are reciprocals of the neutral. A zero multiplier turns into infinity here and
    // is refused by valid_neutral's finite check.
    file = valid_neutral({1 / m[0], 1 / m[1], 1 / m[2]});
  }
  switch (o.white_balance.kind) {
    case WhiteBalance::Kind::AsShot:
      if (file) return *file;
      notes.emplace_back("no as-shot white balance in the file; estimated automatically (grey world)");
      return grey_world(s);
    case WhiteBalance::Kind::Auto:
      return grey_world(s);
    // Explicit multipliers that give no usable neutral are an error, not a reason to estimate,
    // because the caller asked for exactly these values.
    default: {
      const auto& m = o.white_balance.multipliers;
      if (const auto n = valid_neutral({1 / m[0], 1 / m[1], 1 / m[2]})) return *n;
      return std::unexpected(RawError::malformed("white-balance multipliers must be positive"));
    }
  }
}

namespace developing {
// What a development fixes before its first row.
struct Setup {
  Developed out;  // all but the pixels, the size and the orientation's effect
  std::array<float, 3> gains{};
  // bayer stays true for a sensor without a CFA; the code that reads it looks at the CFA first.
  bool mono = false, bayer = true;
  // Kept without exposure, since AHD needs the plain camera to XYZ matrix; the exposure goes into
  // k and scale.
  color::Mat3 M{};
  float k[9]{};
  float scale = 1;
  // Set when M came from the camera look; gamma_of then takes the look's tone curve too, so that
  // matrix and curve stay a pair.
  bool look_matrix = false;
  std::size_t jobs = 1;
  demosaic::Method method = demosaic::Method::Ahd;
};
}  // namespace developing

namespace {
using developing::Setup;

std::expected<Setup, RawError> set_up(const Sensor& s, const DevelopOptions& o) {
  const Rect c = s.crop;
  // The row fillers form pointers from the crop without bounds checks, so this test has to come
  // before any use of the samples.
  if (!s.crop_fits()) return std::unexpected(RawError::malformed("crop lies outside the sensor data"));
  if (s.channels != 1 && s.channels != 3)
    return std::unexpected(RawError::unsupported(fmt::format("{} samples per pixel", s.channels)));
  Setup u;
  if (s.cfa) {
    const Cfa& f = *s.cfa;
    // Later code relies on these limits: the width bounds the tables in fill_cfa_row, and codes up
    // to 2 index three-element arrays.
    const bool ok = f.width >= 1 && f.width <= 16 && f.height >= 1 && f.height <= 16 && s.channels == 1 &&
                    f.pattern.size() == f.width * f.height &&
                    std::all_of(f.pattern.begin(), f.pattern.end(), [](std::uint8_t v) { return v <= 2; });
    if (!ok) return std::unexpected(RawError::malformed("invalid sensor CFA pattern"));
    u.bayer = f.is_bayer();
  }
  const std::size_t threads = base::worker_count();
  // The budget is settled before any picture-sized buffer is allocated.
  const auto jobs = working_memory(c.width, c.height, s.cfa.has_value(), u.bayer, o, threads);
  if (!jobs) return std::unexpected(jobs.error());
  u.jobs = *jobs;

  Developed& out = u.out;
  out.notes = s.warnings;
  const auto neutral = resolve_neutral(s, o, out.notes);
  if (!neutral) return std::unexpected(neutral.error());
  // Because the neutral's largest component is 1, no gain falls below 1: {0.5, 1, 0.8} gives {2,
  // 1, 1.25}. A red sample above half of its range therefore clips at 1, and a neutral highlight
  // clips to white instead of taking on a tint.
  u.gains = {static_cast<float>(1 / (*neutral)[0]), static_cast<float>(1 / (*neutral)[1]),
             static_cast<float>(1 / (*neutral)[2])};
  u.mono = s.channels == 1 && !s.cfa;
  if (o.look && !u.mono && o.look->is_usable()) {
    u.M = o.look->matrix;
    u.look_matrix = true;
    out.notes.push_back(
        fmt::format("colour fitted to the camera's embedded JPEG (mean \u0394E {:.1f} against it; {:.1f} "
                    "with the neutral fallback)",
                    o.look->fitted_delta_e, o.look->fallback_delta_e));
  } else {
    if (o.look && !u.mono)
      out.notes.emplace_back("the supplied camera look is not usable (non-finite or singular); ignored");
    if (const auto m = s.color.balanced_to_xyz_d50(*neutral)) {
      u.M = *m;
    } else {
      if (s.kind != RawKind::Dng && !u.mono)
        out.notes.emplace_back(
            "no colour calibration for this camera; camera colours are treated as sRGB primaries");
      u.M = color::srgb_to_xyz_d50();
    }
  }
  // Both exposures are in stops; only the caller's part is limited to ±10. A baseline of 0.5 with
  // an option of 1.5 gives 2 stops, a factor of 4.
  const double scale = std::exp2(s.baseline_exposure + std::clamp(o.exposure, -10.0, 10.0));
  const color::Mat3 K = color::mul(color::xyz_d50_to_prophoto(), u.M);
  u.scale = static_cast<float>(scale);
  for (int i = 0; i < 9; ++i) u.k[i] = static_cast<float>(K[i] * scale);
  u.method = o.demosaic_method == DemosaicMethod::Bilinear ? demosaic::Method::Bilinear
             : o.demosaic_method == DemosaicMethod::Mhc    ? demosaic::Method::Mhc
                                                           : demosaic::Method::Ahd;
  if (s.cfa) {
    if (u.bayer) {
      const auto phase = s.cfa->phase(c.left, c.top);
      out.cfa_layout = std::string{letter(phase[0]), letter(phase[1]), letter(phase[2]), letter(phase[3])};
    } else {
      const auto pattern = demosaic::Pattern::of(*s.cfa, c.left, c.top);
      std::string layout;
      for (std::size_t j = 0; j < pattern.rows; ++j) {
        if (j) layout += '/';
        for (std::size_t i = 0; i < pattern.cols; ++i)
          layout += letter(pattern.colours[j * pattern.cols + i]);
      }
      out.cfa_layout = std::move(layout);
    }
  }
  float smallest = FLT_MAX;
  for (float g : u.gains)
    if (g < smallest) smallest = g;
  // Reported multipliers are relative to the smallest gain, and the floor keeps that division away
  // from zero.
  smallest = std::max(smallest, 1e-6f);
  out.make = s.make;
  out.model = s.model;
  out.sensor_width = s.width;
  out.sensor_height = s.height;
  out.multipliers = {u.gains[0] / smallest, u.gains[1] / smallest, u.gains[2] / smallest};
  out.baseline_exposure = s.baseline_exposure;
  out.orientation = s.orientation;
  out.kind = s.kind;
  out.width = static_cast<std::uint32_t>(c.width);
  out.height = static_cast<std::uint32_t>(c.height);
  return u;
}

stages::GammaLut gamma_of(const Sensor& s, const DevelopOptions& o, const Setup& u) {
  return u.look_matrix ? stages::GammaLut::with_tone(o.look->tone_curve)
                       : stages::GammaLut::with_curve(s.tone_curve);
}

// Whether each output row depends on the sensor rows around it alone: no measure of the whole
// picture, and a demosaic that reads a bounded neighbourhood.
bool rows_stand_alone(const Sensor& s, const DevelopOptions& o, const Setup& u) {
  // A non-Bayer mosaic is excluded because demosaic_cfa takes the whole plane, and haze or tone
  // settings because their estimates read the whole picture.
  return (!s.cfa || u.bayer) && !tone::Haze::wanted(o.dehaze) &&
         !tone::ToneMap::wanted(o.tone_settings, s.tone_black);
}

}  // namespace

struct BandDevelopment::State {
  const Sensor& s;
  Setup u;
  stages::GammaLut gamma;
  Stage st;
  demosaic::Padded padded;   // the band's samples, its room kept from band to band
  demosaic::AhdScratch ahd;  // likewise the AHD strips' buffers

  // Members initialise in declaration order, so u has already received the moved setup when gamma
  // and st read it. Moving u below them in the struct would make them read an unconstructed
  // member.
  State(const Sensor& sensor, const DevelopOptions& o, Setup setup)
      : s(sensor), u(std::move(setup)), gamma(gamma_of(sensor, o, u)), st{sensor, sensor.crop, u.gains,
                                                                          u.mono, {},          u.scale,
                                                                          {}} {
    for (int i = 0; i < 9; ++i) st.k[i] = u.k[i];
  }

  void rows(std::size_t y0, std::size_t y1, std::uint16_t* out) {
    const Rect& c = s.crop;
    const std::size_t w = c.width, n = y1 - y0;
    const Finisher finish{st, gamma, nullptr};
    if (!s.cfa) {
      const std::size_t per = std::max<std::size_t>(demosaic::rows_per_chunk(w) / 8, 1);
      base::parallel_for((n + per - 1) / per, [&](std::size_t k) {
        // One row of RGB is developed and finished before the next, so no float plane is ever held
        // on this path.
        std::vector<float> line(w * 3), planes[3], scratch;
        for (std::size_t i = k * per; i < std::min(n, (k + 1) * per); ++i) {
          fill_direct_row(s, c, u.gains, y0 + i, line.data(), planes, scratch);
          finish.row(line.data(), y0 + i, 0, w, out + i * w * 3);
        }
      });
      return;
    }
    // The band's rows and the margin's, each the crop row it stands for (mirrored past the crop's
    // edges, as the whole plane's margin is).
    padded.shape_band(w, n);
    const std::size_t total = n + 2 * demosaic::MARGIN, per = 8;
    base::parallel_for((total + per - 1) / per, [&](std::size_t k) {
      std::vector<std::uint8_t> colours;
      std::vector<float> scratch;
      for (std::size_t j = k * per; j < std::min(total, (k + 1) * per); ++j) {
        // Margin rows inside the crop are the real neighbours: for y0 = 256, j = 0 is row 250.
        // Only past the crop's edges does the mirror act: for y0 = 0, j = 0 stands for row -6 and
        // reads row 6.
        const std::size_t r = demosaic::mirror(
            static_cast<std::int64_t>(y0 + j) - static_cast<std::int64_t>(demosaic::MARGIN), c.height);
        fill_cfa_row(s, c, u.gains, r, padded.data.data() + j * padded.stride + demosaic::MARGIN, colours,
                     scratch);
        // Has to follow the row's fill, because the side margins are taken from its samples.
        padded.fill_row_borders(j);
      }
    });
    // The phase is taken at the band's own first row; using the crop's corner would swap the
    // mosaic's rows whenever y0 is odd.
    demosaic::demosaic_rows(padded, s.cfa->phase(c.left, c.top + y0), u.method, u.M, u.jobs, ahd,
                            [&](std::size_t y, std::size_t x0, std::size_t m, const float* rgb) {
                              // y counts from the band's start: the finisher is given the crop
                              // row, y0 + y, while the output buffer begins at the band and is
                              // indexed by y alone.
                              finish.row(rgb, y0 + y, x0, m, out + (y * w + x0) * 3);
                            });
  }
};

// The special members are defined in this file, after State is complete, because destroying a
// unique_ptr to State needs its full definition.
BandDevelopment::BandDevelopment(std::unique_ptr<State> state) : state_(std::move(state)) {}
BandDevelopment::BandDevelopment(BandDevelopment&&) noexcept = default;
BandDevelopment& BandDevelopment::operator=(BandDevelopment&&) noexcept = default;
BandDevelopment::~BandDevelopment() = default;

std::expected<std::optional<BandDevelopment>, RawError> BandDevelopment::start(const Sensor& s,
                                                                               const DevelopOptions& o) {
  try {
    auto u = set_up(s, o);
    if (!u) return std::unexpected(u.error());
    // An empty optional is not an error: it says that the picture needs whole-picture estimates or
    // demosaicing, which develop_sensor handles. A returned development keeps a reference to s, so
    // the sensor has to stay alive while it is used.
    if (!rows_stand_alone(s, o, *u)) return std::optional<BandDevelopment>{};
    return std::optional<BandDevelopment>{BandDevelopment(std::make_unique<State>(s, o, std::move(*u)))};
  } catch (const std::bad_alloc&) {
    return std::unexpected(RawError::limit("not enough memory to develop the raw data"));
  }
}

const Developed& BandDevelopment::info() const {
  return state_->u.out;
}

std::uint32_t BandDevelopment::band_rows() const {
  const Sensor& s = state_->s;
  // Whole AHD strips, a few for every worker, so that the band's margin is a small share of it.
  const std::size_t strips = std::max<std::size_t>(4, 2 * base::worker_count());
  std::size_t rows = 32 * strips;
  if (!s.cfa) {
    // Rows of a sensor without a mosaic need no margin: bands of about a megabyte of output, so that
    // the writer takes each band while the next is developed and the last band's write, the one
    // nothing overlaps, stays short on a small picture.
    constexpr std::size_t BAND_BYTES = std::size_t{1} << 20;
    const std::size_t row_bytes = std::max<std::size_t>(s.crop.width, 1) * 6;
    // Rounded down to a multiple of 16, with 16 as the minimum: at width 1000 a row is 6000 bytes,
    // 174 rows fit and 160 are used; at width 6000 only 29 fit and 16 are used.
    rows = std::min(rows, std::max<std::size_t>(16, BAND_BYTES / row_bytes / 16 * 16));
  }
  // At least 1 even for an empty crop, so a caller stepping by this value always advances.
  return static_cast<std::uint32_t>(std::min<std::size_t>(rows, std::max<std::uint64_t>(s.crop.height, 1)));
}

std::expected<void, RawError> BandDevelopment::rows(std::uint32_t y0, std::uint32_t y1,
                                                    std::span<std::uint16_t> out) {
  const Rect& c = state_->s.crop;
  // The order test comes first because the size test subtracts unsigned values, which would wrap
  // if y0 were the larger.
  if (y0 > y1 || y1 > c.height || out.size() < (std::uint64_t{y1} - y0) * c.width * 3)
    return std::unexpected(RawError::malformed("rows outside the developed picture"));
  if (y0 == y1) return {};
  try {
    // The band buffers in the state are overwritten by each call, so calls on one object must not
    // overlap in time.
    state_->rows(y0, y1, out.data());
    return {};
  } catch (const std::bad_alloc&) {
    return std::unexpected(RawError::limit("not enough memory to develop the raw data"));
  }
}

std::expected<Developed, RawError> develop_sensor(const Sensor& s, const DevelopOptions& o) {
  try {
    auto setup = set_up(s, o);
    if (!setup) return std::unexpected(setup.error());
    const Rect c = s.crop;
    std::vector<std::uint16_t> pixels = base::mapped_vector<std::uint16_t>(c.width * c.height * 3);
    Developed out;
    if (rows_stand_alone(s, o, *setup)) {
      // The setup moves into the state here, so this branch reads its results back through info()
      // and does not touch setup again.
      BandDevelopment bands(std::make_unique<BandDevelopment::State>(s, o, std::move(*setup)));
      const std::uint32_t step = bands.band_rows();
      for (std::uint32_t y = 0; y < c.height; y += step) {
        // The sum is formed in 64 bits, so it cannot wrap before being cut to the crop's height.
        const std::uint32_t y1 =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(c.height, std::uint64_t{y} + step));
        if (auto made = bands.rows(y, y1, std::span(pixels).subspan(std::size_t{y} * c.width * 3)); !made)
          return std::unexpected(made.error());
      }
      out = bands.info();
    } else {
      Setup& u = *setup;
      Stage st{s, c, u.gains, u.mono, {}, u.scale, {}};
      for (int i = 0; i < 9; ++i) st.k[i] = u.k[i];
      const std::size_t per = demosaic::rows_per_chunk(c.width);
      std::vector<float> rgb;
      if (s.cfa) {
        demosaic::Padded padded(c.width, c.height);
        padded.fill_rows(per, [&](std::size_t, std::size_t first, std::size_t n) {
          std::vector<std::uint8_t> colours;
          std::vector<float> scratch;
          for (std::size_t i = first; i < first + n; ++i)
            fill_cfa_row(s, c, u.gains, i, padded.row(i), colours, scratch);
        });
        // Runs once fill_rows has completed the interior, since the margins mirror those samples.
        padded.fill_borders();
        if (u.bayer) {
          rgb = demosaic::demosaic(padded, s.cfa->phase(c.left, c.top), u.method, u.M, u.jobs);
        } else {
          rgb = demosaic::demosaic_cfa(padded, demosaic::Pattern::of(*s.cfa, c.left, c.top));
        }
      } else {
        rgb = base::mapped_vector<float>(c.width * c.height * 3);
        fill_direct(s, c, u.gains, rgb);
      }
      st.rgb = &rgb;
      // The numbers are the D50 white point's chromaticity. The middle row of an RGB to XYZ matrix
      // gives Y, hence entries 3 to 5. The weights have to be in place before the tone estimates
      // call luminance.
      const color::Mat3 xyz = color::rgb_to_xyz(color::PROPHOTO_PRIMARIES, 0.3457, 0.3585);
      st.yw[0] = static_cast<float>(xyz[3]), st.yw[1] = static_cast<float>(xyz[4]),
      st.yw[2] = static_cast<float>(xyz[5]);

      auto haze = tone::Haze::build(
          c.width, c.height,
          [&](std::size_t y, std::size_t x0, std::size_t n, float* o3) {
            for (std::size_t i = 0; i < n; ++i) {
              st.colour(x0 + i, y, o3 + 3 * i);
              for (int k = 0; k < 3; ++k) o3[3 * i + k] = non_negative(o3[3 * i + k]);
            }
          },
          o.dehaze);
      // Has to come before the tone map is built, because that callback dehazes its pixels through
      // st. The pointer refers to the local optional, which lives until the final pass is done.
      st.haze = haze ? &*haze : nullptr;
      auto tone_map = tone::ToneMap::build(
          c.width, c.height,
          [&](std::size_t y, std::size_t x0, std::size_t n, float* o1) {
            for (std::size_t i = 0; i < n; ++i) {
              float px[3];
              st.colour(x0 + i, y, px);
              st.dehaze(x0 + i, y, px);
              o1[i] = non_negative(st.luminance(px));
            }
          },
          o.tone_settings, s.tone_black);
      // With both steps active, the black point is measured again on luminance without dehazing,
      // replacing the one taken from the dehazed picture.
      if (tone_map && haze)
        tone_map->black_point = tone::black_level(
            c.width, c.height,
            [&](std::size_t y, std::size_t x0, std::size_t n, float* o1) {
              for (std::size_t i = 0; i < n; ++i) {
                float px[3];
                st.colour(x0 + i, y, px);
                o1[i] = non_negative(st.luminance(px));
              }
            },
            s.tone_black);

      const stages::GammaLut gamma = gamma_of(s, o, u);
      const Finisher finish{st, gamma, tone_map ? &*tone_map : nullptr};
      // Each chunk reads shared data and writes only its own rows of pixels, so the result does
      // not depend on scheduling.
      base::parallel_for((c.height + per - 1) / per, [&](std::size_t k) {
        for (std::size_t y = k * per; y < std::min<std::size_t>(c.height, (k + 1) * per); ++y)
          finish.row(rgb.data() + y * c.width * 3, y, 0, c.width, pixels.data() + y * c.width * 3);
      });
      rgb = {};
      out = std::move(u.out);
    }
    std::uint32_t ow = static_cast<std::uint32_t>(c.width), oh = static_cast<std::uint32_t>(c.height);
    if (o.orient_output) {
      // Turning can exchange width and height, so the reported size is taken from the result;
      // without orient_output the pixels stay in sensor order and out.orientation still tells how
      // to turn them.
      auto turned = stages::orient(std::move(pixels), ow, oh, s.orientation);
      pixels = std::move(turned.pixels);
      ow = turned.width, oh = turned.height;
    }
    out.pixels = std::move(pixels);
    out.width = ow;
    out.height = oh;
    return out;
  } catch (const std::bad_alloc&) {
    // An allocation failure anywhere in the development is reported as the same kind of limit
    // error as an exceeded budget, so callers handle one case.
    return std::unexpected(RawError::limit("not enough memory to develop the raw data"));
  }
}

}  // namespace ostrel::raw
