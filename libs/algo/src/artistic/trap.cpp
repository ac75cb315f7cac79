#include "ostrel/algo/artistic/trap.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::trap {
namespace {

// Below this an ink counts as paper.
constexpr float INKED = 0.0001f;

// out[i · out_step] = the maximum of in[j · in_step] for |j − i| ≤ r, clipped to the line, never
// below 0. From radius 3 on, the van Herk / Gil-Werman blocks make the cost independent of r; a
// line holding a negative zero is scanned directly, as the block maxima could pick the other zero.
void line_max(const float* in, std::size_t in_step, float* out, std::size_t out_step, std::size_t n, std::size_t r,
              std::vector<float>& forward, std::vector<float>& backward) {
  r = std::min(r, n - 1);
  bool negative_zero = false;
  if (r >= 3) {
    for (std::size_t i = 0; i < n && !negative_zero; ++i) {
      const float v = in[i * in_step];
      negative_zero = v == 0.0f && std::signbit(v);
    }
  }
  if (r < 3 || negative_zero) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t lo = i >= r ? i - r : 0, hi = std::min(n - 1, i + r);
      float m = 0.0f;
      for (std::size_t j = lo; j <= hi; ++j) m = std::max(m, in[j * in_step]);
      out[i * out_step] = m;
    }
    return;
  }
  const std::size_t block = 2 * r + 1;
  forward.resize(n);
  backward.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float v = in[i * in_step];
    forward[i] = i % block == 0 ? std::max(0.0f, v) : std::max(forward[i - 1], v);
  }
  for (std::size_t i = n; i-- > 0;) {
    const float v = in[i * in_step];
    backward[i] = (i + 1) % block == 0 || i + 1 == n ? std::max(0.0f, v) : std::max(backward[i + 1], v);
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t lo = i >= r ? i - r : 0, hi = std::min(n - 1, i + r);
    // A window clipped at a line end may lie in one block: then it starts that block or ends it.
    float m;
    if (lo / block != hi / block) {
      m = std::max(backward[lo], forward[hi]);
    } else {
      m = lo % block == 0 ? forward[hi] : backward[lo];
    }
    out[i * out_step] = m;
  }
}

}  // namespace

void trap(std::span<float> pixels, std::size_t columns, std::size_t rows, std::size_t channels, std::uint32_t width) {
  if (width == 0 || columns == 0 || rows == 0 || channels < 4) return;
  constexpr std::size_t MAX = std::numeric_limits<std::size_t>::max();
  if (columns > MAX / rows || columns * rows > MAX / channels) return;
  const std::size_t area = columns * rows;
  if (pixels.size() != area * channels) return;
  const std::size_t r = width;
  std::vector<float> across(area);
  std::vector<std::vector<float>> grown(4, std::vector<float>(area));
  for (std::size_t c = 0; c < 4; ++c) {
    base::parallel_for(rows, [&](std::size_t y) {
      thread_local std::vector<float> forward, backward;
      line_max(pixels.data() + y * columns * channels + c, channels, across.data() + y * columns, 1, columns, r,
               forward, backward);
    });
    float* plane = grown[c].data();
    base::parallel_for(columns, [&](std::size_t x) {
      thread_local std::vector<float> forward, backward;
      line_max(across.data() + x, columns, plane + x, columns, rows, r, forward, backward);
    });
  }
  // The grown inks go under inked pixels only: paper next to an ink stays paper.
  base::parallel_for(rows, [&](std::size_t y) {
    for (std::size_t x = 0; x < columns; ++x) {
      const std::size_t i = y * columns + x;
      float* p = pixels.data() + i * channels;
      if (!(p[0] > INKED || p[1] > INKED || p[2] > INKED || p[3] > INKED)) continue;
      for (std::size_t c = 0; c < 4; ++c) p[c] = std::max(p[c], grown[c][i]);
    }
  });
}

}  // namespace ostrel::algo::trap
