#pragma once
// An adjustment made ready for evaluation: its tables and constants, and the row loop chosen for
// its kind, mode and depth. Rows run the per-pixel formula of one kind with no further dispatch.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "adjust/forms.hpp"
#include "ostrel/color/linear_light.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/compose/adjust/depth.hpp"
#include "ostrel/compose/adjust/photo_filter.hpp"
#include "ostrel/compose/adjust/rgb.hpp"
#include "ostrel/compose/adjust/tone_luts.hpp"
#include "ostrel/doc/adjust/adjustment.hpp"

namespace ostrel::compose::adjust::detail {

struct Prepared;

// n pixels of one row; (x, y) is the document position of the first.
using RowFn = void (*)(const Prepared& p, Rgba* px, std::size_t n, std::int64_t x, std::int64_t y);

struct Prepared {
  RowFn row = nullptr;  // none: the adjustment changes nothing
  bool reads_cmyk_space = false;

  doc::adjust::Adjustment adjustment;
  const void* fields = nullptr;  // the kind's own record inside `adjustment`
  std::optional<float> tone_gamma;
  Depth depth;
  color::ColorMode mode = color::ColorMode::Rgb;

  ToneLuts luts;  // tone tables; or the Brightness/Contrast table first; or the hue range tables
  std::array<bool, 3> identity{};
  bool has_ranges = false;
  std::array<ColorBalanceForm, 3> balance;
  ExposureForm exposure;
  Matrix3 matrix{};
  std::array<std::array<float, 4>, 3> mixer{};
  LegacyForm legacy;
  std::array<float, 2> scalars{};  // Vibrance: vibrance and saturation as fractions
  float limit = 1.0f;
  bool master_identity = false;    // exact Levels
  std::array<float, 16> dither{};  // by (y mod 4)·4 + (x mod 4)
  color::light::ColorIntake light;  // Gradient Map in linear light: its colours' way back into it

  template <class K>
  const K& get() const noexcept {
    return *static_cast<const K*>(fields);
  }
  float dither_at(std::int64_t x, std::int64_t y) const noexcept {
    // Two's complement makes & 3 the non-negative remainder.
    return dither[static_cast<std::size_t>((y & 3) * 4 + (x & 3))];
  }
};

// Calls f(pixel, x) for every pixel of the row whose alpha is above 0.
template <class F>
inline void each_visible(Rgba* px, std::size_t n, std::int64_t x, F&& f) {
  for (std::size_t i = 0; i < n; ++i) {
    Rgba& c = px[i];
    if (c[3] <= 0.0f) continue;
    f(c, x + static_cast<std::int64_t>(i));
  }
}

// The row loop of a per-pixel function px(p, pixel, x, y).
template <void (*Px)(const Prepared&, Rgba&, std::int64_t, std::int64_t)>
void row_of(const Prepared& p, Rgba* px, std::size_t n, std::int64_t x, std::int64_t y) {
  each_visible(px, n, x, [&](Rgba& c, std::int64_t cx) { Px(p, c, cx, y); });
}

// Pixel formulas that the CMYK rows also run, on inverted inks.
void px_hue_saturation(const Prepared& p, Rgba& c, std::int64_t x, std::int64_t y);
void px_color_balance(const Prepared& p, Rgba& c, std::int64_t x, std::int64_t y);

// The dither offsets by position within the 4 × 4 pattern.
void fill_dither(Prepared& p);

// Chooses the RGB evaluation (every mode but the special CMYK and Lab cases) and fills its data.
void prepare_rgb(Prepared& p);
// Chooses the special evaluation of CMYK and Lab documents; false when the kind takes the RGB one.
bool prepare_mode(Prepared& p);

// Stored Lab (L/100, (a+128)/255, (b+128)/255) from and to L, a, b.
inline std::array<float, 3> lab_to_stored(const std::array<float, 3>& lab) {
  return {lab[0] / 100.0f, (lab[1] + 128.0f) / 255.0f, (lab[2] + 128.0f) / 255.0f};
}
inline std::array<float, 3> stored_to_lab(const std::array<float, 3>& v) {
  return {v[0] * 100.0f, v[1] * 255.0f - 128.0f, v[2] * 255.0f - 128.0f};
}

// The gradient map's colour for the grey level t of the pixel at (x, y): stops in list order, flat
// beyond the ends, grey without stops; reversed and dithered as the map asks.
Rgb gradient_map_colour(const Prepared& p, float t, std::int64_t x, std::int64_t y);

}  // namespace ostrel::compose::adjust::detail
