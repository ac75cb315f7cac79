/*
 * Fills masked pixels with a smooth membrane, in which each hole tends to the average of its
 * neighbours while known pixels stay fixed. Each channel is solved as its own plane: solve_rec
 * halves the grid until it is small or has few holes, relaxes there, and refines the answer on the
 * way back up with sor. The fill functions solve for the pixel values, the clone for the offset
 * between two images. Cancellation stops the work early, and the fills that take a cancel check
 * report it in place of a result.
 */
#include "ostrel/algo/poisson.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::poisson {

namespace {

constexpr std::uint8_t LEFT = 1;
constexpr std::uint8_t RIGHT = 2;
constexpr std::uint8_t UP = 4;
constexpr std::uint8_t DOWN = 8;
constexpr std::uint8_t INTERIOR = LEFT | RIGHT | UP | DOWN;

// Pool tasks cost more than they save on small rectangles.
constexpr std::size_t PARALLEL_PIXELS = 4096;
// Any one of these ends the recursion: few holes, a depth beyond the limit, or a side too short to
// be worth halving.
constexpr std::size_t DIRECT_HOLES = 64;
constexpr std::uint32_t DIRECT_DEPTH = 15;
constexpr std::size_t DIRECT_SIDE = 8;

// A masked cell and which of its neighbours lie inside the grid, worked out once so that the
// sweeps need no border tests.
struct Hole {
  std::uint32_t index = 0;
  std::uint8_t flags = 0;
};

// Solves every channel's plane (built by `known_value`) and hands each solved plane to `store`.
template <class Known, class Store>
void per_channel(std::size_t width, std::size_t height, std::size_t channels, std::span<const bool> mask,
                 Cancel cancel, Known known_value, Store store) {
  const std::size_t n = width * height;
  // Pixels are interleaved, so channel c of cell i lies at i * channels + c. Holes start at 0 and
  // keep it if the mask leaves no known cell. With the pool in use, this runs for several channels
  // at once, so store may write only its own channel's elements.
  auto one = [&](std::size_t c) {
    std::vector<float> plane(n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
      if (!mask[i]) plane[i] = known_value(i * channels + c);
    }
    solve_rec(width, height, mask, plane, 0, cancel);
    store(c, plane);
  };
  if (n >= PARALLEL_PIXELS && channels > 1) {
    base::parallel_for(channels, one);
  } else {
    for (std::size_t c = 0; c < channels; ++c) one(c);
  }
}

}  // namespace

void sor(std::size_t width, std::size_t height, std::span<const bool> mask, std::span<float> plane,
         std::uint32_t sweeps, float omega, Cancel cancel) {
  std::vector<Hole> holes;
  // Cells beyond the shortest of the three sizes are left out, so a short mask or plane is not
  // read past its end.
  const std::size_t n = std::min({width * height, mask.size(), plane.size()});
  for (std::size_t i = 0; i < n; ++i) {
    if (!mask[i]) continue;
    const std::size_t x = i % width;
    const std::size_t y = i / width;
    std::uint8_t flags = 0;
    if (x > 0) flags |= LEFT;
    if (x + 1 < width) flags |= RIGHT;
    if (y > 0) flags |= UP;
    if (y + 1 < height) flags |= DOWN;
    holes.push_back({static_cast<std::uint32_t>(i), flags});
  }
  if (holes.empty()) return;
  float* p = plane.data();
  for (std::uint32_t sweep = 0;;) {
    // Checked once per sweep; on cancel the plane keeps its half-relaxed values.
    if (cancel()) return;
    ++sweep;
    float largest = 0.0f;
    for (const Hole& h : holes) {
      const std::size_t i = h.index;
      float avg;
      if (h.flags == INTERIOR) {
        avg = (p[i - 1] + p[i + 1] + p[i - width] + p[i + width]) / 4.0f;
      } else {
        // At the border only existing neighbours are averaged, so the outside exerts no pull: a
        // corner hole between 2 and 4 tends to 3. A 1 x 1 grid has no neighbours, and its cell is
        // skipped.
        float sum = 0.0f;
        int count = 0;
        if (h.flags & LEFT) sum += p[i - 1], ++count;
        if (h.flags & RIGHT) sum += p[i + 1], ++count;
        if (h.flags & UP) sum += p[i - width], ++count;
        if (h.flags & DOWN) sum += p[i + width], ++count;
        if (count == 0) continue;
        avg = sum / static_cast<float>(count);
      }
      // An omega above 1 overshoots on purpose to converge faster: from 0 towards an average of 1
      // with 1.85, the cell becomes 1.85. Writing in place lets later holes of the same sweep use
      // the new value.
      const float delta = omega * (avg - p[i]);
      p[i] += delta;
      largest = std::max(largest, std::abs(delta));
    }
    // Tested after the sweep, so at least one runs even if sweeps is 0.
    if (largest < 2e-5f || sweep >= sweeps) return;
  }
}

void solve_rec(std::size_t width, std::size_t height, std::span<const bool> mask, std::span<float> plane,
               std::uint32_t depth, Cancel cancel) {
  if (cancel() || mask.empty()) return;
  const std::size_t holes = static_cast<std::size_t>(std::ranges::count(mask, true));
  if (holes == 0) return;
  const std::size_t scan = std::min(mask.size(), plane.size());
  double known_sum = 0.0;
  std::size_t known = 0;
  for (std::size_t i = 0; i < scan; ++i) {
    if (!mask[i]) known_sum += plane[i], ++known;
  }
  // With nothing known there is no value to spread, and the plane is left as it came.
  if (known == 0) return;

  if (depth > DIRECT_DEPTH || width < DIRECT_SIDE || height < DIRECT_SIDE || holes <= DIRECT_HOLES) {
    // Starting from the mean of the known cells puts the holes in the right range before the long
    // relaxation.
    const float mean = static_cast<float>(known_sum / static_cast<double>(known));
    for (std::size_t i = 0; i < scan; ++i) {
      if (mask[i]) plane[i] = mean;
    }
    sor(width, height, mask, plane, 2000, 1.85f, cancel);
    return;
  }

  // Rounds up, so an odd last column or row keeps a coarse cell: width 9 gives 5.
  const std::size_t cw = width - width / 2;
  const std::size_t ch = height - height / 2;
  std::vector<bool> coarse_mask_bits(cw * ch, true);
  std::vector<float> coarse(cw * ch, 0.0f);
  for (std::size_t j = 0; j < ch; ++j) {
    for (std::size_t i = 0; i < cw; ++i) {
      float sum = 0.0f;
      int count = 0;
      for (std::size_t dy = 0; dy < 2; ++dy) {
        const std::size_t y = 2 * j + dy;
        if (y >= height) continue;
        for (std::size_t dx = 0; dx < 2; ++dx) {
          const std::size_t x = 2 * i + dx;
          if (x >= width) continue;
          const std::size_t k = y * width + x;
          if (k < scan && !mask[k]) sum += plane[k], ++count;
        }
      }
      // A coarse cell is known as soon as one of its up to four fine cells is, with the mean of
      // the known ones: 2, 4 and two holes give 3. Holes thus shrink from their rims at each
      // level.
      if (count > 0) {
        coarse_mask_bits[j * cw + i] = false;
        coarse[j * cw + i] = sum / static_cast<float>(count);
      }
    }
  }
  // std::vector<bool> is packed; the solver reads a span of bool.
  const std::unique_ptr<bool[]> coarse_mask(new bool[cw * ch]);
  for (std::size_t k = 0; k < cw * ch; ++k) coarse_mask[k] = coarse_mask_bits[k];
  coarse_mask_bits = {};
  solve_rec(cw, ch, std::span<const bool>(coarse_mask.get(), cw * ch), coarse, depth + 1, cancel);

  const float max_u = static_cast<float>(cw - 1);
  const float max_v = static_cast<float>(ch - 1);
  for (std::size_t y = 0; y < height; ++y) {
    // Lines up cell centres of the two grids: y = 3 gives 1.25, a quarter of the way from coarse
    // row 1 to row 2. y = 0 would give -0.25 and is clamped to 0.
    const float v = std::clamp((static_cast<float>(y) + 0.5f) * 0.5f - 0.5f, 0.0f, max_v);
    const std::size_t v0 = static_cast<std::size_t>(v);
    const std::size_t v1 = std::min(v0 + 1, ch - 1);
    const float fv = v - static_cast<float>(v0);
    for (std::size_t x = 0; x < width; ++x) {
      const std::size_t k = y * width + x;
      // Known cells keep their exact values; only holes take the interpolated ones.
      if (k >= scan || !mask[k]) continue;
      const float u = std::clamp((static_cast<float>(x) + 0.5f) * 0.5f - 0.5f, 0.0f, max_u);
      const std::size_t u0 = static_cast<std::size_t>(u);
      const std::size_t u1 = std::min(u0 + 1, cw - 1);
      const float fu = u - static_cast<float>(u0);
      const float top = coarse[v0 * cw + u0] + (coarse[v0 * cw + u1] - coarse[v0 * cw + u0]) * fu;
      const float bottom = coarse[v1 * cw + u0] + (coarse[v1 * cw + u1] - coarse[v1 * cw + u0]) * fu;
      plane[k] = top + (bottom - top) * fv;
    }
  }
  // The coarse answer is already close, so a few sweeps suffice to smooth out the interpolation
  // and fit the fine rim.
  sor(width, height, mask, plane, 30, 1.7f, cancel);
}

std::expected<std::vector<float>, raster::interrupt::Cancelled> membrane_fill_with(
    std::size_t width, std::size_t height, std::size_t channels, std::span<const float> pixels,
    std::span<const bool> mask, Cancel cancel) {
  if (cancel()) return std::unexpected(raster::interrupt::Cancelled{});
  std::vector<float> out(pixels.begin(), pixels.end());
  per_channel(
      width, height, channels, mask, cancel, [&](std::size_t at) { return pixels[at]; },
      [&](std::size_t c, const std::vector<float>& plane) {
        // Only holes are copied back, so known pixels leave exactly as they came in.
        for (std::size_t i = 0; i < plane.size(); ++i) {
          if (mask[i]) out[i * channels + c] = plane[i];
        }
      });
  // A cancel during the solve leaves planes unfinished, so the result is dropped here.
  if (cancel()) return std::unexpected(raster::interrupt::Cancelled{});
  return out;
}

std::expected<std::vector<float>, raster::interrupt::Cancelled> membrane_fill_bytes(
    std::size_t width, std::size_t height, std::size_t channels, std::span<const float> pixels,
    std::span<const std::uint8_t> mask, Cancel cancel) {
  const std::unique_ptr<bool[]> holes(new bool[mask.size()]);
  for (std::size_t i = 0; i < mask.size(); ++i) holes[i] = mask[i] != 0;
  return membrane_fill_with(width, height, channels, pixels, std::span<const bool>(holes.get(), mask.size()),
                            cancel);
}

std::vector<float> membrane_fill(std::size_t width, std::size_t height, std::size_t channels,
                                 std::span<const float> pixels, std::span<const bool> mask) {
  // Dereferenced without a test, which relies on raster::interrupt::never not asking for a cancel.
  return *membrane_fill_with(width, height, channels, pixels, mask, raster::interrupt::never);
}

// Solves for destination minus source, known outside the mask, and adds it to the source inside.
// The source keeps its detail but meets the destination at the rim: with 0.6 against 0.4 all
// round, a source pixel of 0.5 becomes 0.7. Results are not clamped.
std::vector<float> seamless_clone(std::size_t width, std::size_t height, std::size_t channels,
                                  std::span<const float> source, std::span<const float> destination,
                                  std::span<const bool> mask) {
  std::vector<float> out(destination.begin(), destination.end());
  per_channel(
      width, height, channels, mask, raster::interrupt::never,
      [&](std::size_t at) { return destination[at] - source[at]; },
      [&](std::size_t c, const std::vector<float>& plane) {
        for (std::size_t i = 0; i < plane.size(); ++i) {
          if (mask[i]) out[i * channels + c] = source[i * channels + c] + plane[i];
        }
      });
  return out;
}

}  // namespace ostrel::algo::poisson
