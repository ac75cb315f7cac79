// Wind (streaks downwind of luminance steps, or staggered runs) and Diffuse.

#include <algorithm>
#include <cmath>

#include "later_bodies.hpp"
#include "stylize_util.hpp"

namespace ostrel::algo::stylize2 {

using namespace stylize_util;

namespace {

// For each output pixel it searches up to L pixels upwind for luminance steps and blends in the
// source of the strongest streak only. Sources are read from the window, so one streak never
// starts another.
Samples streaks(const Window& w, const Tile& t, const Convert& cv, const filters::Wind& f, std::int32_t reach,
                float gain) {
  Samples out = image::crop(w, t);
  const std::size_t c = w.channels;
  const std::int64_t dir = f.from_right ? -1 : 1;
  const std::int64_t L = reach;
  const std::size_t tw = t.width();
  // Per row: the luminance and streak length of every possible source, from x0 − L − 1 to x1 + L.
  const std::int64_t lo = std::int64_t{t.x0} - L - 1, hi = std::int64_t{t.x1} + L + 1;
  std::vector<float> luma(static_cast<std::size_t>(hi - lo)), len(luma.size());
  for (std::int32_t y = t.y0; y < t.y1; ++y) {
    for (std::int64_t x = lo; x < hi; ++x) {
      luma[static_cast<std::size_t>(x - lo)] = cv.luma(at(w, x, y));
      const float r = unit(static_cast<std::int32_t>(x), y, f.seed, 0xE896C954u);
      // Squaring favours short streaks: a unit value of 0.5 with L = 16 gives 4, not 8. The floor
      // of 1 lets each source reach at least the next pixel.
      len[static_cast<std::size_t>(x - lo)] = std::max(r * r * static_cast<float>(L), 1.0f);
    }
    for (std::size_t i = 0; i < tw; ++i) {
      const std::int64_t x = std::int64_t{t.x0} + static_cast<std::int64_t>(i);
      float best = 0.0f;
      std::int64_t best_x = 0;
      for (std::int64_t d = 1; d <= L; ++d) {
        const std::int64_t xs = x - d * dir;
        const auto si = static_cast<std::size_t>(xs - lo);
        const float l = len[si];
        if (static_cast<float>(d) > l) continue;
        const float e = std::min(gain * std::abs(luma[si] - luma[static_cast<std::size_t>(xs - dir - lo)]), 1.0f);
        // Fades along the streak without reaching 0 inside it: for l = 4 the factor is 0.8 at
        // distance 1 and 0.2 at distance 4.
        const float s = e * (1.0f - static_cast<float>(d) / (l + 1.0f));
        // The strict comparison lets the nearest source win a tie.
        if (s > best) best = s, best_x = xs;
      }
      if (best <= 0.0f) continue;
      const float* src = at(w, best_x, y);
      float* px = out.data() + ((static_cast<std::size_t>(y - t.y0) * tw) + i) * c;
      for (std::size_t k = 0; k < c; ++k) {
        const float p = src ? src[k] : 0.0f;
        px[k] = px[k] + best * (p - px[k]);
      }
    }
  }
  return out;
}

// Cuts each row into runs of one random length and copies each run from a random distance upwind.
// Length and start depend on the row and seed alone, so they hold across output tiles.
Samples stagger(const Window& w, const Tile& t, const filters::Wind& f) {
  Samples out(t.area() * w.channels);
  const std::size_t c = w.channels;
  const std::int64_t dir = f.from_right ? -1 : 1;
  std::size_t i = 0;
  for (std::int32_t y = t.y0; y < t.y1; ++y) {
    const std::uint32_t b = (static_cast<std::uint32_t>(y) * 0xD8163841u) ^ (f.seed * 0x9E3779B9u);
    // A unit value of 0.5 gives runs of 24 pixels; the 8 added keeps n above 0 for the division
    // below.
    const auto n = static_cast<std::int64_t>(unit_of(finalise(b ^ 0x8746AFF7u)) * 32.0f) + 8;
    const auto start = static_cast<std::int64_t>(unit_of(finalise(b ^ 0xDFC7D055u)) * static_cast<float>(n));
    for (std::int32_t x = t.x0; x < t.x1; ++x, i += c) {
      const std::int64_t phase = start + std::int64_t{x} * dir;
      // Division rounded down, also for negative phases: with n = 10, −1 and −10 give −1, and −11
      // gives −2. Plain division would join the runs on both sides of 0 into one.
      const std::int64_t g = phase >= 0 ? phase / n : -((-phase + n - 1) / n);
      const float r = unit(clamp_i32(g), y, f.seed, 0x1D7C1635u);
      // The shift is shared by the whole run and leans towards small values: 0.5 gives 3 pixels.
      const auto shift = static_cast<std::int64_t>(r * r * 12.0f);
      const float* src = at(w, std::int64_t{x} - shift * dir, y);
      for (std::size_t k = 0; k < c; ++k) out[i + k] = src ? src[k] : 0.0f;
    }
  }
  return out;
}

}  // namespace

Samples wind(const Window& w, const Tile& t, std::uint8_t mode, bool alpha, const filters::Wind& f) {
  const Convert cv(mode, alpha);
  switch (f.method) {
    // The last two arguments are reach and gain. A luminance step of 0.25 gives full strength
    // here, and 0.125 is enough for Blast.
    case filters::WindMethod::Wind: return streaks(w, t, cv, f, 16, 4.0f);
    case filters::WindMethod::Blast: return streaks(w, t, cv, f, 40, 8.0f);
    case filters::WindMethod::Stagger: return stagger(w, t, f);
  }
  return image::crop(w, t);
}

// Replaces or averages each pixel with one of its eight neighbours. Neighbours come from the
// window and not from the output, so the order of the walk has no effect.
Samples diffuse(const Window& w, const Tile& t, std::uint8_t mode, bool alpha, const filters::Diffuse& f) {
  Samples out = image::crop(w, t);
  const Convert cv(mode, alpha);
  const std::size_t c = w.channels;
  if (c == 0) return out;
  // Stands in for a neighbour outside the window, so that the code below can read c samples
  // without a null test.
  std::vector<float> zero(c, 0.0f);
  const auto pixel_at = [&](std::int64_t x, std::int64_t y) {
    const float* p = at(w, x, y);
    return p ? p : zero.data();
  };
  std::size_t i = 0;
  for (std::int32_t y = t.y0; y < t.y1; ++y) {
    for (std::int32_t x = t.x0; x < t.x1; ++x, i += c) {
      float* px = out.data() + i;
      if (f.mode == filters::DiffuseMode::Anisotropic) {
        static constexpr int DIRS[8][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
        const float l0 = cv.luma(px);
        // The first of several equally close neighbours is kept, so a random starting direction
        // stops flat areas from always leaning the same way.
        const auto start = static_cast<int>(unit(x, y, f.seed, 0x6150195Du) * 8.0f);
        const float* kept = nullptr;
        float kept_d = 0.0f;
        for (int k = 0; k < 8; ++k) {
          const int* d = DIRS[(start + k) % 8];
          const float* n = pixel_at(std::int64_t{x} + d[0], std::int64_t{y} + d[1]);
          const float diff = std::abs(cv.luma(n) - l0);
          if (!kept || diff < kept_d) kept = n, kept_d = diff;
        }
        for (std::size_t k = 0; k < c; ++k) px[k] = (px[k] + kept[k]) * 0.5f;
        continue;
      }
      // Maps the unit value to −1, 0 or 1: 0.5 gives 1.5, cut to 1, less 1 is 0. When both are 0
      // the pixel stays as it is.
      const auto dy = static_cast<int>(unit(x, y, f.seed, 0x9635663Eu) * 3.0f) - 1;
      const auto dx = static_cast<int>(unit(x, y, f.seed, 0xCB1AB31Fu) * 3.0f) - 1;
      if (dx == 0 && dy == 0) continue;
      const float* n = pixel_at(std::int64_t{x} + dx, std::int64_t{y} + dy);
      // Outside Normal mode a pixel with some alpha is not replaced by a fully transparent
      // neighbour, whatever their luminances. This includes the zero pixel used outside the
      // window.
      if (alpha && f.mode != filters::DiffuseMode::Normal && n[c - 1] <= 0.0f && px[c - 1] > 0.0f) continue;
      bool take = true;
      if (f.mode == filters::DiffuseMode::DarkenOnly) take = cv.luma(n) < cv.luma(px);
      if (f.mode == filters::DiffuseMode::LightenOnly) take = cv.luma(n) > cv.luma(px);
      if (take) std::copy(n, n + c, px);
    }
  }
  return out;
}

}  // namespace ostrel::algo::stylize2
