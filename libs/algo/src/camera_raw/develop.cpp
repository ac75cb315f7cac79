#include <algorithm>
#include <cmath>

#include "ostrel/algo/camera_raw.hpp"
#include "ostrel/algo/camera_raw/stages.hpp"
#include "ostrel/algo/photo_util/par_rows.hpp"

namespace ostrel::algo::camera_raw {

namespace {

float working_scale(const CameraRaw& s) {
  return std::isnan(s.pixel_scale) ? 1.0f : std::clamp(s.pixel_scale, 0.01f, 1.0f);
}

float encoding_exponent(const CameraRaw& s) {
  const float g = s.encoding_gamma;
  return std::isfinite(g) && g > 0 ? std::clamp(g, 0.5f, 4.0f) : 0.0f;
}

bool color_pass_runs(const CameraRaw& s) {
  if (s.vibrance != 0 || s.saturation != 0 || !curves_neutral(s) || !hsl_neutral(s)) return true;
  for (const Wheel* w : {&s.grade_shadows, &s.grade_midtones, &s.grade_highlights, &s.grade_global}) {
    if (w->sat != 0 || w->lum != 0) return true;
  }
  return false;
}

}  // namespace

void develop(std::span<Rgba> px, std::size_t w, std::size_t h, const CameraRaw& s, bool float_samples) {
  if (px.empty() || px.size() != w * h || is_identity(s)) return;
  const float scale = working_scale(s);
  const float g = encoding_exponent(s);
  if (s.temperature != 0 || s.tint != 0 || s.exposure != 0) white_balance(px, w, s);
  if (s.dehaze != 0) dehaze(px, w, h, s);
  if ((s.highlights != 0 || s.shadows != 0) && w >= 2 && h >= 2) local_tone(px, w, h, s, g);
  if (s.contrast != 0 || s.texture != 0 || s.clarity != 0) presence(px, w, h, s, scale);
  if (s.whites != 0 || s.blacks != 0) whites_blacks(px, w, h, s, g);
  if (color_pass_runs(s)) color_pass(px, w, s);
  if (s.noise_luminance > 0 || s.noise_color > 0 || s.sharpen_amount > 0) detail(px, w, h, s, scale);
  if (s.vignette_amount != 0) vignette(px, w, h, s);
  if (s.grain_amount > 0) grain(px, w, s, scale);
  if (float_samples) return;
  photo_util::par_rows(px, w, [](std::size_t, std::span<Rgba> row) {
    for (Rgba& p : row) {
      for (std::size_t c = 0; c < 3; ++c) p[c] = std::clamp(p[c], 0.0f, 1.0f);
    }
  });
}

std::optional<std::uint64_t> develop_working_bytes(std::size_t w, std::size_t h, const CameraRaw& s) {
  std::uint64_t n = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), &n)) return std::nullopt;
  // Full-size float planes the busiest stage holds at once: local tone keeps the log luminance
  // and its change, contrast the luminance, its clipped copy, the base and the guided filter's
  // five, detail the luminance, two colour differences and the guided filter's five.
  std::uint64_t planes = 0;
  if ((s.highlights != 0 || s.shadows != 0) && w >= 2 && h >= 2) planes = std::max<std::uint64_t>(planes, 3);
  if (s.contrast != 0 || s.texture != 0 || s.clarity != 0) planes = std::max<std::uint64_t>(planes, 9);
  if (s.noise_luminance > 0 || s.noise_color > 0 || s.sharpen_amount > 0) planes = std::max<std::uint64_t>(planes, 10);
  // The reduced grids of dehaze and local tone (at most 768 and 1600 a side) and small tables.
  constexpr std::uint64_t GRIDS = 256ull << 20;
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(n, planes * sizeof(float), &bytes)) return std::nullopt;
  if (__builtin_add_overflow(bytes, GRIDS, &bytes)) return std::nullopt;
  return bytes;
}

}  // namespace ostrel::algo::camera_raw
