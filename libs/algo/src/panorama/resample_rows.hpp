#pragma once
// The row kernels of the blend's pyramid resampling, shared by the whole-raster routines and by the
// multi-band blend that works a band of rows at a time, so that both give the same samples.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>
#include <vector>

#include "edge_index.hpp"

namespace ostrel::algo::panorama {

// Where target pixel i of a 2× enlargement reads its source: pixels i0 and i1, the fraction f of i1.
struct Tap {
  std::size_t i0, i1;
  float f;
};

inline std::vector<Tap> expand_taps(std::size_t source, std::size_t target) {
  std::vector<Tap> t(target);
  const float last = static_cast<float>(source - 1);
  for (std::size_t i = 0; i < target; ++i) {
    const float x = std::clamp((static_cast<float>(i) + 0.5f) * 0.5f - 0.5f, 0.0f, last);
    const auto x0 = static_cast<std::size_t>(std::floor(x));
    t[i] = {x0, std::min(x0 + 1, source - 1), x - static_cast<float>(x0)};
  }
  return t;
}

// Calls `f` with the channel count, as a constant for the counts the colour modes have, so that the
// kernels' loops over a pixel's channels are unrolled; the samples are the same either way.
template <class F>
inline void with_channels(std::size_t c, F&& f) {
  switch (c) {
    case 1:
      return f(std::integral_constant<std::size_t, 1>{});
    case 2:
      return f(std::integral_constant<std::size_t, 2>{});
    case 3:
      return f(std::integral_constant<std::size_t, 3>{});
    case 4:
      return f(std::integral_constant<std::size_t, 4>{});
    default:
      return f(c);
  }
}

// One row of `w` pixels filtered and halved across: `out` holds w − w/2 pixels.
inline void reduce_across(const float* in, std::size_t w, std::size_t channels, float* out) {
  with_channels(channels, [&](auto c) {
    const std::size_t ow = w - w / 2;
    const auto one = [&](std::size_t i, const float* p0, const float* p1, const float* p2, const float* p3,
                         const float* p4) {
      for (std::size_t k = 0; k < c; ++k)
        out[i * c + k] = (p0[k] + 4.0f * p1[k] + 6.0f * p2[k] + 4.0f * p3[k] + p4[k]) * 0.0625f;
    };
    // The taps of the pixels away from the ends need no clamping.
    const std::size_t inner_end = w >= 3 ? (w - 3) / 2 + 1 : 0;
    for (std::size_t i = 0; i < ow; ++i) {
      if (i >= 1 && i < inner_end) {
        const float* p = in + (2 * i - 2) * c;
        one(i, p, p + c, p + 2 * c, p + 3 * c, p + 4 * c);
        continue;
      }
      const auto x = static_cast<std::ptrdiff_t>(2 * i);
      one(i, in + edge_index(x - 2, w) * c, in + edge_index(x - 1, w) * c, in + edge_index(x, w) * c,
          in + edge_index(x + 1, w) * c, in + edge_index(x + 2, w) * c);
    }
  });
}

// Five rows filtered down into one of `n` samples.
inline void reduce_down(const float* r0, const float* r1, const float* r2, const float* r3, const float* r4,
                        std::size_t n, float* out) {
  for (std::size_t k = 0; k < n; ++k)
    out[k] = (r0[k] + 4.0f * r1[k] + 6.0f * r2[k] + 4.0f * r3[k] + r4[k]) * 0.0625f;
}

// One target row of a bilinear enlargement between source rows `top` and `bottom`.
inline void expand_row(const float* top, const float* bottom, float fy, const Tap* cols, std::size_t tw,
                       std::size_t channels, float* out) {
  with_channels(channels, [&](auto c) {
    for (std::size_t i = 0; i < tw; ++i) {
      const Tap& tx = cols[i];
      for (std::size_t k = 0; k < c; ++k) {
        const float a = top[tx.i0 * c + k], b = top[tx.i1 * c + k];
        const float d = bottom[tx.i0 * c + k], e = bottom[tx.i1 * c + k];
        const float upper = a + tx.f * (b - a);
        const float lower = d + tx.f * (e - d);
        out[i * c + k] = upper + fy * (lower - upper);
      }
    }
  });
}

// The same in two steps: each source row enlarged across once (`expand_across`), then two of them
// blended down (`expand_down`), the samples those of expand_row. A source row serves up to four
// target rows, so the rows enlarged across are worth keeping (`AcrossRows`).
inline void expand_across(const float* row, const Tap* cols, std::size_t tw, std::size_t channels, float* out) {
  with_channels(channels, [&](auto c) {
    for (std::size_t i = 0; i < tw; ++i) {
      const Tap& tx = cols[i];
      for (std::size_t k = 0; k < c; ++k) {
        const float a = row[tx.i0 * c + k], b = row[tx.i1 * c + k];
        out[i * c + k] = a + tx.f * (b - a);
      }
    }
  });
}

inline void expand_down(const float* upper, const float* lower, float fy, std::size_t n, float* out) {
  for (std::size_t k = 0; k < n; ++k) out[k] = upper[k] + fy * (lower[k] - upper[k]);
}

// The last two rows of a source (`stride` samples apart) enlarged across, for target rows taken
// from top to bottom.
class AcrossRows {
 public:
  AcrossRows() = default;
  AcrossRows(const float* source, std::size_t stride, const Tap* cols, std::size_t tw, std::size_t channels)
      : source_(source), stride_(stride), cols_(cols), tw_(tw), channels_(channels) {}

  // The target row of the enlargement of source rows ty.i0 and ty.i1.
  void expand(const Tap& ty, float* out) {
    const float* upper = row(ty.i0);
    const float* lower = row(ty.i1);
    expand_down(upper, lower, ty.f, tw_ * channels_, out);
  }

 private:
  const float* row(std::size_t i) {
    for (Slot& s : slots_)
      if (s.index == i) {
        last_ = &s == &slots_[0] ? 0 : 1;
        return s.samples.data();
      }
    Slot& s = slots_[1 - last_];
    last_ = 1 - last_;
    s.index = i;
    s.samples.resize(tw_ * channels_);
    expand_across(source_ + i * stride_, cols_, tw_, channels_, s.samples.data());
    return s.samples.data();
  }

  struct Slot {
    std::size_t index = static_cast<std::size_t>(-1);
    std::vector<float> samples;
  };
  const float* source_ = nullptr;
  std::size_t stride_ = 0;
  const Tap* cols_ = nullptr;
  std::size_t tw_ = 0, channels_ = 0;
  Slot slots_[2];
  std::size_t last_ = 0;
};

// One row of the push-pull fill's 2 × 2 block means: the known-weighted mean colour of the blocks
// over rows `s0` and, unless it is null (the last of an odd count), `s1`, each with its known
// values; `mask` is 1 where a block holds any known pixel.
inline void push_row(const float* s0, const float* k0, const float* s1, const float* k1, std::size_t w,
                     std::size_t channels, float* coarse, float* mask) {
  with_channels(channels, [&](auto c) {
    const std::size_t cw = w - w / 2;
    for (std::size_t i = 0; i < cw; ++i) {
      float m = 0;
      float* acc = coarse + i * c;
      for (std::size_t q = 0; q < c; ++q) acc[q] = 0;
      for (std::size_t r = 0; r < 2; ++r) {
        const float* s = r == 0 ? s0 : s1;
        const float* known = r == 0 ? k0 : k1;
        if (!s) break;
        for (std::size_t x = 2 * i; x < std::min(2 * i + 2, w); ++x) {
          const float k = known[x];
          m += k;
          for (std::size_t q = 0; q < c; ++q) acc[q] += k * s[x * c + q];
        }
      }
      for (std::size_t q = 0; q < c; ++q) acc[q] = m > 0 ? acc[q] / m : 0.0f;
      mask[i] = m > 0 ? 1.0f : 0.0f;
    }
  });
}

// A row's pixels that are not wholly known blended with the filled coarse row below them.
inline void pull_row(float* s, const float* known, const float* coarse, std::size_t w, std::size_t channels) {
  with_channels(channels, [&](auto c) {
    for (std::size_t x = 0; x < w; ++x) {
      const float m = known[x];
      if (!(m < 1)) continue;
      const float* from = coarse + (x / 2) * c;
      float* to = s + x * c;
      for (std::size_t q = 0; q < c; ++q) to[q] = m * to[q] + (1 - m) * from[q];
    }
  });
}

}  // namespace ostrel::algo::panorama
