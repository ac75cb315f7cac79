// The evaluation special to CMYK and Lab documents: kinds that act on the document's own channel
// values, reached by converting each RGB pixel there and back.

#include "adjust/float_ops.hpp"
#include "adjust/prepared.hpp"
#include "adjust/stored.hpp"
#include "ostrel/color/convert.hpp"
#include "ostrel/compose/adjust/brightness_contrast.hpp"

namespace ostrel::compose::adjust::detail {
namespace {

namespace da = doc::adjust;
namespace convert = color::convert;
using color::ColorMode;
using std::int64_t;

// Leaves `c[3]` alone, so alpha survives each conversion in these rows.
void set_rgb(Rgba& c, const convert::Rgb3& rgb) {
  c[0] = rgb[0], c[1] = rgb[1], c[2] = rgb[2];
}

// ---- CMYK ----

template <class Op>
void on_inks(Rgba& c, Op&& op) {
  // `op` edits the four inks in place. The colour is written back from the inks without a
  // comparison, even where `op` left them as they were.
  auto ink = convert::rgb_to_cmyk(c[0], c[1], c[2]);
  op(ink.data());
  set_rgb(c, convert::cmyk_to_rgb(ink[0], ink[1], ink[2], ink[3]));
}

void px_cmyk_invert(const Prepared& p, Rgba& c, int64_t, int64_t) {
  on_inks(c, [&](float* v) { stored_invert(ColorMode::Cmyk, p.depth, v, 4); });
}
void px_cmyk_posterize(const Prepared& p, Rgba& c, int64_t, int64_t) {
  on_inks(c,
          [&](float* v) { stored_posterize(p.get<da::Posterize>().levels, ColorMode::Cmyk, p.depth, v, 4); });
}
void px_cmyk_threshold(const Prepared& p, Rgba& c, int64_t, int64_t) {
  on_inks(c, [&](float* v) { stored_threshold(p.get<da::Threshold>().level, ColorMode::Cmyk, v, 4); });
}
void px_cmyk_brightness_contrast(const Prepared& p, Rgba& c, int64_t, int64_t) {
  on_inks(c, [&](float* v) {
    // The one table is indexed by 1 - ink, so it runs from full ink to bare paper like a light
    // value. An ink of 0.2 is looked up at 0.8; if the table gives 0.9 there, the ink becomes 0.1.
    for (int j = 0; j < 4; ++j) v[j] = 1.0f - lut_lookup(p.luts[0], 1.0f - v[j]);
  });
}

// Hue/Saturation and Color Balance on the inverted inks, as the ink stack evaluates them; black
// ink stays as it was.
template <void (*Inner)(const Prepared&, Rgba&, int64_t, int64_t)>
void px_cmy(const Prepared& p, Rgba& c, int64_t x, int64_t y) {
  // `Inner` sees the three inverted inks as if they were red, green and blue: cyan 0.3 arrives as
  // 0.7. It reads the data that `prepare_rgb` filled. Its result is clamped before it becomes ink
  // again, and the black ink goes back in as separated.
  const auto ink = convert::rgb_to_cmyk(c[0], c[1], c[2]);
  Rgba t{1.0f - ink[0], 1.0f - ink[1], 1.0f - ink[2], 1.0f};
  Inner(p, t, x, y);
  set_rgb(c, convert::cmyk_to_rgb(clamp01(1.0f - t[0]), clamp01(1.0f - t[1]), clamp01(1.0f - t[2]), ink[3]));
}

// ---- Lab ----

// The stored Lab values of a pixel, changed by `op`, become its colour.
template <class Op>
void on_stored_lab(Rgba& c, Op&& op) {
  // In stored form a lightness of 50 is 0.5 and a neutral a or b is 128/255, about 0.502, so `op`
  // can treat all three values as samples from 0 to 1.
  auto v = lab_to_stored(convert::srgb_to_lab(c[0], c[1], c[2]));
  op(v.data());
  const auto lab = stored_to_lab(v);
  set_rgb(c, convert::lab_to_srgb(lab[0], lab[1], lab[2]));
}

void px_lab_invert(const Prepared& p, Rgba& c, int64_t, int64_t) {
  on_stored_lab(c, [&](float* v) { stored_invert(ColorMode::Lab, p.depth, v, 3); });
}
void px_lab_posterize(const Prepared& p, Rgba& c, int64_t, int64_t) {
  on_stored_lab(
      c, [&](float* v) { stored_posterize(p.get<da::Posterize>().levels, ColorMode::Lab, p.depth, v, 3); });
}

// Only the lightness is read, and the result is black or white, so it is written as RGB directly
// with no conversion back.
void px_lab_threshold(const Prepared& p, Rgba& c, int64_t, int64_t) {
  const float l = convert::srgb_to_lab(c[0], c[1], c[2])[0];
  const float v = lab_threshold_white(p.get<da::Threshold>().level, l / 100.0f) ? 1.0f : 0.0f;
  c[0] = c[1] = c[2] = v;
}

// Lightness from 0 to 100 takes the place of the weighted RGB sum as the position on the gradient.
void px_lab_gradient_map(const Prepared& p, Rgba& c, int64_t x, int64_t y) {
  const Rgb out = gradient_map_colour(p, clamp01(convert::srgb_to_lab(c[0], c[1], c[2])[0] / 100.0f), x, y);
  c[0] = out[0], c[1] = out[1], c[2] = out[2];
}

// Lightness changed on its stored form; the RGB moves by the change of the converted colour, and
// only when the lightness changed at all.
template <bool Legacy>
void px_lab_brightness_contrast(const Prepared& p, Rgba& c, int64_t, int64_t) {
  const auto old = lab_to_stored(convert::srgb_to_lab(c[0], c[1], c[2]));
  const float l = Legacy ? clamp01(p.legacy(old[0])) : lut_lookup(p.luts[0], old[0]);
  // An unchanged lightness leaves the pixel exactly as it is, without even the clamp at the end.
  if (l == old[0]) return;
  const auto a = stored_to_lab({l, old[1], old[2]});
  const auto b = stored_to_lab(old);
  const auto to = convert::lab_to_srgb(a[0], a[1], a[2]);
  // `from` is converted from the old stored values instead of being taken from `c`, so what the
  // round trip itself alters is in both terms and cancels. With `from` 0.40, `to` 0.45 and a
  // channel at 0.41, the channel becomes 0.46.
  const auto from = convert::lab_to_srgb(b[0], b[1], b[2]);
  for (int i = 0; i < 3; ++i) c[i] = clamp01(c[i] + to[i] - from[i]);
}

// `reads_cmyk_space` is set up front for all the branches and taken back when none applies.
// Colorized Hue/Saturation is among the kinds that fall through to false.
bool prepare_cmyk(Prepared& p) {
  const da::Adjustment& a = p.adjustment;
  p.reads_cmyk_space = true;
  if (const auto* k = a.get_if<da::BrightnessContrast>()) {
    p.fields = k;
    p.luts[0] = ink_brightness_contrast_lut(k->legacy, k->brightness, k->contrast);
    p.row = row_of<px_cmyk_brightness_contrast>;
  } else if (const auto* k = a.get_if<da::Invert>()) {
    p.fields = k;
    p.row = row_of<px_cmyk_invert>;
  } else if (const auto* k = a.get_if<da::Posterize>()) {
    p.fields = k;
    p.row = row_of<px_cmyk_posterize>;
  } else if (const auto* k = a.get_if<da::Threshold>()) {
    p.fields = k;
    p.row = row_of<px_cmyk_threshold>;
  } else if (a.get_if<da::ColorBalance>()) {
    // `prepare_rgb` fills the record pointer and the balance forms but also picks an RGB row, so
    // the CMYK row has to be assigned after it.
    prepare_rgb(p);
    p.row = row_of<px_cmy<px_color_balance>>;
  } else if (const auto* k = a.get_if<da::HueSaturation>(); k && !k->colorize) {
    prepare_rgb(p);
    p.row = row_of<px_cmy<px_hue_saturation>>;
  } else {
    p.reads_cmyk_space = false;
    return false;
  }
  return true;
}

// When it returns false nothing in `p` has been written, so the RGB preparation can start from the
// same state.
bool prepare_lab(Prepared& p) {
  const da::Adjustment& a = p.adjustment;
  if (const auto* k = a.get_if<da::BrightnessContrast>()) {
    p.fields = k;
    if (k->legacy) {
      p.legacy = LegacyForm(k->brightness, k->contrast, PIVOT_128);
      p.row = row_of<px_lab_brightness_contrast<true>>;
    } else {
      p.luts[0] = modern_lut(k->brightness, k->contrast);
      p.row = row_of<px_lab_brightness_contrast<false>>;
    }
  } else if (const auto* k = a.get_if<da::Invert>()) {
    p.fields = k;
    p.row = row_of<px_lab_invert>;
  } else if (const auto* k = a.get_if<da::Posterize>()) {
    p.fields = k;
    p.row = row_of<px_lab_posterize>;
  } else if (const auto* k = a.get_if<da::Threshold>()) {
    p.fields = k;
    p.row = row_of<px_lab_threshold>;
  } else if (const auto* k = a.get_if<da::GradientMap>()) {
    p.fields = k;
    // The offsets are filled whether or not the map dithers; `gradient_map_colour` decides that
    // per pixel.
    fill_dither(p);
    p.row = row_of<px_lab_gradient_map>;
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool prepare_mode(Prepared& p) {
  if (p.mode == ColorMode::Cmyk) return prepare_cmyk(p);
  if (p.mode == ColorMode::Lab) return prepare_lab(p);
  return false;
}

}  // namespace ostrel::compose::adjust::detail
