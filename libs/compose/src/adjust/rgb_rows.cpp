// The RGB evaluation of every kind: the per-pixel formulas and the choice among them.

#include <cmath>
#include <limits>

#include "adjust/float_ops.hpp"
#include "adjust/prepared.hpp"
#include "ostrel/color/blend.hpp"
#include "ostrel/color/blend_kernels.hpp"
#include "ostrel/color/convert.hpp"
#include "ostrel/compose/adjust/brightness_contrast.hpp"
#include "ostrel/compose/adjust/dither.hpp"
#include "ostrel/compose/adjust/hue_saturation.hpp"
#include "ostrel/compose/adjust/lut3d.hpp"
#include "ostrel/compose/adjust/selective_color.hpp"
#include "ostrel/compose/adjust/tone_rules.hpp"
#include "ostrel/compose/adjust/vibrance.hpp"

namespace ostrel::compose::adjust::detail {
namespace {

namespace da = doc::adjust;
namespace convert = color::convert;
namespace blend = color::blend;

using std::int64_t;

float max3(float a, float b, float c) {
  return max_num(max_num(a, b), c);
}
float min3(float a, float b, float c) {
  return min_num(min_num(a, b), c);
}

// ---- Brightness/Contrast ----

void px_legacy_clamped(const Prepared& p, Rgba& c, int64_t, int64_t) {
  // Used for integer depths; the float form below omits the clamp, so results outside 0 to 1 are
  // kept.
  for (int i = 0; i < 3; ++i) c[i] = clamp01(p.legacy(c[i]));
}
void px_legacy_float(const Prepared& p, Rgba& c, int64_t, int64_t) {
  for (int i = 0; i < 3; ++i) c[i] = p.legacy(c[i]);
}
void px_first_table(const Prepared& p, Rgba& c, int64_t, int64_t) {
  for (int i = 0; i < 3; ++i) c[i] = lut_lookup(p.luts[0], c[i]);
}

// ---- Levels and Curves ----

void px_levels_exact(const Prepared& p, Rgba& c, int64_t, int64_t) {
  // The channel's own levels run first and the master works on their result, so the two steps
  // cannot be swapped. A record equal to the default is skipped and leaves the value untouched.
  const auto& levels = p.get<da::Levels>();
  for (int i = 0; i < 3; ++i) {
    float v = c[i];
    if (!p.identity[i]) v = levels_exact(levels.per_channel[i], v);
    if (!p.master_identity) v = levels_exact(levels.master, v);
    c[i] = v;
  }
}

// A channel flagged as identity bypasses its table and keeps its exact value, including one that
// the table would round or cut.
void px_tone_rgb(const Prepared& p, Rgba& c, int64_t, int64_t) {
  for (int i = 0; i < 3; ++i)
    if (!p.identity[i]) c[i] = lut_lookup(p.luts[i], c[i]);
}

// Tables on the Lab values of the colour; the RGB moves by the change of the converted colour.
void px_tone_lab(const Prepared& p, Rgba& c, int64_t, int64_t) {
  const auto old = lab_to_stored(convert::srgb_to_lab(c[0], c[1], c[2]));
  const std::array<float, 3> now{lut_lookup(p.luts[0], old[0]), lut_lookup(p.luts[1], old[1]),
                                 lut_lookup(p.luts[2], old[2])};
  // If no table moved its value the pixel keeps its exact RGB, and both conversions back are
  // saved.
  if (now == old) return;
  const auto a = stored_to_lab(now);
  const auto b = stored_to_lab(old);
  const auto to = convert::lab_to_srgb(a[0], a[1], a[2]);
  const auto from = convert::lab_to_srgb(b[0], b[1], b[2]);
  // Adding only the difference keeps the error of the Lab round trip out of the pixel: a channel
  // at 0.62 whose converted colour goes from 0.60 to 0.70 ends at 0.72.
  for (int i = 0; i < 3; ++i) c[i] = clamp01(c[i] + to[i] - from[i]);
}

// Tables on the inks of the colour (as 1 - table(1 - ink)), with the same difference rule.
void px_tone_cmyk(const Prepared& p, Rgba& c, int64_t, int64_t) {
  const auto old = convert::rgb_to_cmyk(c[0], c[1], c[2]);
  convert::Cmyk4 now;
  // All four inks have their own table here, each read at 1 - ink: an ink of 0.25 is looked up at
  // 0.75.
  for (int j = 0; j < 4; ++j) now[j] = 1.0f - lut_lookup(p.luts[j], 1.0f - old[j]);
  if (now == old) return;
  const auto to = convert::cmyk_to_rgb(now[0], now[1], now[2], now[3]);
  const auto from = convert::cmyk_to_rgb(old[0], old[1], old[2], old[3]);
  for (int i = 0; i < 3; ++i) c[i] = clamp01(c[i] + to[i] - from[i]);
}

// ---- Exposure, Vibrance ----

void px_exposure_clamped(const Prepared& p, Rgba& c, int64_t, int64_t) {
  for (int i = 0; i < 3; ++i) c[i] = p.exposure.clamped(c[i]);
}
void px_exposure_float(const Prepared& p, Rgba& c, int64_t, int64_t) {
  for (int i = 0; i < 3; ++i) c[i] = p.exposure.exact(c[i]);
}

// `scalars` holds vibrance and saturation as fractions, and `limit` is 1 for integer depths and
// infinity for float ones; `prepare_rgb` sets both.
void px_vibrance(const Prepared& p, Rgba& c, int64_t, int64_t) {
  const Rgb out = vibrance_px({c[0], c[1], c[2]}, p.tone_gamma, p.scalars[0], p.scalars[1], p.limit);
  c[0] = out[0], c[1] = out[1], c[2] = out[2];
}

// Chosen when the settings only remove all saturation. Adding 0.0f turns a hue of -0 into +0 and
// changes no other number.
void px_hue_saturation_grey(const Prepared& p, Rgba& c, std::int64_t, std::int64_t) {
  const Rgb out = hue_saturation_grey({c[0], c[1], c[2]}, p.get<da::HueSaturation>().hue + 0.0f);
  c[0] = out[0], c[1] = out[1], c[2] = out[2];
}

// ---- Black & White ----

float black_white_grey(const da::BlackWhite& bw, const Rgba& c) {
  // Splits the colour into a grey part, the smallest channel, plus a share of a secondary and of a
  // primary hue. The weights are percentages in the order red, yellow, green, cyan, blue, magenta.
  // For (0.8, 0.5, 0.2) with red 40 and yellow 60 the grey is 0.2 + 0.3 · 0.6 + 0.3 · 0.4 = 0.5. A
  // neutral pixel has no such shares and keeps its value, within the clamp.
  const float r = c[0], g = c[1], b = c[2];
  const float mx = max3(r, g, b);
  const float mn = min3(r, g, b);
  const float mid = r + g + b - mx - mn;
  const int primary = r >= b && r >= g ? 0 : (g >= b ? 2 : 4);
  const int secondary = r >= b && g >= b ? 1 : (r <= g ? 3 : 5);
  return clamp01(mn + (mid - mn) * bw.weights[secondary] / 100.0f + (mx - mid) * bw.weights[primary] / 100.0f);
}

// `Float` matters only with a tint: the float form blends the tint's colour over the grey without
// a ceiling, the other sets the tint to the grey's luminosity and clamps. The grey itself is
// clamped to 0 to 1 in both.
template <bool Float>
void px_black_white(const Prepared& p, Rgba& c, int64_t, int64_t) {
  const auto& bw = p.get<da::BlackWhite>();
  const float grey = black_white_grey(bw, c);
  if (!bw.tint) {
    c[0] = c[1] = c[2] = grey;
    return;
  }
  if constexpr (Float) {
    const float base[3] = {grey, grey, grey};
    float out[3];
    blend::kernels::rgb_of<blend::BlendMode::Color>(base, bw.tint->data(), out, blend::NO_CEILING);
    c[0] = out[0], c[1] = out[1], c[2] = out[2];
  } else {
    const auto out = blend::kernels::set_lum_of(*bw.tint, grey, 1.0f);
    for (int i = 0; i < 3; ++i) c[i] = clamp01(out[i]);
  }
}

// ---- Photo Filter, Channel Mixer ----

void px_photo_filter_float(const Prepared& p, Rgba& c, int64_t, int64_t) {
  // The inputs are copied first because each output overwrites a channel that the next rows of the
  // matrix still need. No tone curve and no clamp surround the matrix here.
  const float r = c[0], g = c[1], b = c[2];
  for (int i = 0; i < 3; ++i) c[i] = p.matrix[i][0] * r + p.matrix[i][1] * g + p.matrix[i][2] * b;
}

// The luminosity is measured on the encoded values before anything changes, and restored on the
// encoded result. In between, the matrix works on linear values; negatives are cut to 0 before
// each curve, since the matrix can produce them.
void px_photo_filter_clamped(const Prepared& p, Rgba& c, int64_t, int64_t) {
  const float before = blend::kernels::lum(c[0], c[1], c[2]);
  float lin[3];
  for (int i = 0; i < 3; ++i) lin[i] = to_linear(max_num(c[i], 0.0f), p.tone_gamma);
  blend::Rgb out;
  for (int i = 0; i < 3; ++i) {
    const float v = p.matrix[i][0] * lin[0] + p.matrix[i][1] * lin[1] + p.matrix[i][2] * lin[2];
    out[i] = from_linear(max_num(v, 0.0f), p.tone_gamma);
  }
  if (p.get<da::PhotoFilter>().preserve_luminosity) out = blend::kernels::set_lum_of(out, before, 1.0f);
  for (int i = 0; i < 3; ++i) c[i] = clamp01(out[i]);
}

// Each output is a constant, `m[3]`, plus a weighted sum of the input channels. In the `Mono` form
// the first row of the mixer alone gives the grey for all three. `mix` reads the saved r, g and b,
// so writing `c` as it goes does no harm.
template <bool Clamp, bool Mono>
void px_channel_mixer(const Prepared& p, Rgba& c, int64_t, int64_t) {
  const float r = c[0], g = c[1], b = c[2];
  auto mix = [&](const std::array<float, 4>& m) {
    const float v = m[3] + m[0] * r + m[1] * g + m[2] * b;
    return Clamp ? clamp01(v) : v;
  };
  if constexpr (Mono) {
    c[0] = c[1] = c[2] = mix(p.mixer[0]);
  } else {
    for (int i = 0; i < 3; ++i) c[i] = mix(p.mixer[i]);
  }
}

// ---- Color Lookup, Invert, Posterize, Threshold ----

void px_color_lookup(const Prepared& p, Rgba& c, int64_t x, int64_t y) {
  // The table pointer is used without a check: `prepare_rgb` selects this row only after
  // `lut3d_usable` has accepted the table.
  const auto& cl = p.get<da::ColorLookup>();
  Rgb out = lut3d_sample(*cl.lut, cl.size, {c[0], c[1], c[2]}, cl.tetrahedral);
  if (cl.dither) {
    const float d = p.dither_at(x, y);
    // One offset shifts all three channels alike. The clamp comes with the dither, so undithered
    // table values may lie outside 0 to 1.
    for (float& v : out) v = clamp01(v + d);
  }
  c[0] = out[0], c[1] = out[1], c[2] = out[2];
}

// There is no clamp: a float value of 1.5 becomes -0.5, and inverting again restores it.
void px_invert(const Prepared&, Rgba& c, int64_t, int64_t) {
  for (int i = 0; i < 3; ++i) c[i] = 1.0f - c[i];
}

// `Sixteen` is set for 16-bit samples only, so float depths run the 8-bit rule.
template <bool Sixteen>
void px_posterize(const Prepared& p, Rgba& c, int64_t, int64_t) {
  const unsigned levels = p.get<da::Posterize>().levels;
  for (int i = 0; i < 3; ++i) c[i] = Sixteen ? posterize_16(c[i], levels) : posterize_8(c[i], levels);
}

void px_threshold(const Prepared& p, Rgba& c, int64_t, int64_t) {
  const float v = threshold_white({c[0], c[1], c[2]}, p.depth, p.get<da::Threshold>().level) ? 1.0f : 0.0f;
  c[0] = c[1] = c[2] = v;
}

// ---- Gradient Map, Selective Color ----

void px_gradient_map(const Prepared& p, Rgba& c, int64_t x, int64_t y) {
  // The weights add up to 1, so a neutral pixel looks up the gradient at its own value.
  const Rgb out = gradient_map_colour(p, 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2], x, y);
  c[0] = out[0], c[1] = out[1], c[2] = out[2];
}

// In linear light the map works on the picture as shown: the pixel's tone and the ramp between the
// stops (prepared encoded) are those of the 8-bit document, and the colour comes back into linear
// light as that document's colours do, so a map keeps its look through a depth change.
void px_gradient_map_light(const Prepared& p, Rgba& c, int64_t x, int64_t y) {
  // The curve is present because `prepare_rgb` selects this row only after building `p.light` from
  // one. It also encoded the stops with that curve, so the tone and the stops are on the same
  // scale.
  const color::light::Curve curve = *p.light.curve();
  const float r = color::light::encode(curve, c[0]), g = color::light::encode(curve, c[1]),
              b = color::light::encode(curve, c[2]);
  const Rgb out = p.light.rgb(gradient_map_colour(p, 0.3f * r + 0.59f * g + 0.11f * b, x, y));
  c[0] = out[0], c[1] = out[1], c[2] = out[2];
}

void px_selective_color(const Prepared& p, Rgba& c, int64_t, int64_t) {
  const auto& sc = p.get<da::SelectiveColor>();
  const Rgb out = selective_color({c[0], c[1], c[2]}, sc.relative, sc.adjustments);
  c[0] = out[0], c[1] = out[1], c[2] = out[2];
}

const da::LevelsChannel IDENTITY_CHANNEL{};

// Needs the adjustment and depth already in `p`. In RGB space three identity tables leave the row
// null, meaning no change. The Lab and CMYK rows are set regardless and find unchanged pixels one
// by one.
void prepare_tables(Prepared& p, da::ToneSpace space) {
  p.luts = tone_luts_depth(p.adjustment, p.depth);
  p.identity = float_tone_identity(p.adjustment, p.depth);
  switch (space) {
    case da::ToneSpace::Rgb:
      if (!(p.identity[0] && p.identity[1] && p.identity[2])) p.row = row_of<px_tone_rgb>;
      break;
    case da::ToneSpace::Lab:
      p.row = row_of<px_tone_lab>;
      break;
    case da::ToneSpace::Cmyk:
      p.row = row_of<px_tone_cmyk>;
      p.reads_cmyk_space = true;
      break;
  }
}

}  // namespace

// Must use the same layout as `dither_at`: the offset for x = 2, y = 1 is at index 6.
void fill_dither(Prepared& p) {
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) p.dither[static_cast<std::size_t>(y * 4 + x)] = dither_offset(x, y);
}

namespace {

Rgb gradient_colour(const da::GradientMap& map, float t) {
  const auto& stops = map.stops;
  if (stops.empty()) return {t, t, t};
  // A single stop is a flat colour, and tones at or below the first stop take its colour.
  if (stops.size() == 1 || t <= stops[0].first) return stops[0].second;
  for (std::size_t i = 1; i < stops.size(); ++i) {
    const float p1 = stops[i].first;
    // The first stop at or above t ends the search, so of two stops at one position the earlier
    // colours the tones up to it and the later those beyond, which makes a hard edge. A NaN tone
    // matches none and gets the last colour.
    if (!(t <= p1)) continue;
    const float p0 = stops[i - 1].first;
    // Between stops at 0.2 and 0.6, a tone of 0.3 gives f = 0.25.
    const float f = p0 < p1 ? (t - p0) / (p1 - p0) : 0.0f;
    const Rgb& a = stops[i - 1].second;
    const Rgb& b = stops[i].second;
    return {a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f, a[2] + (b[2] - a[2]) * f};
  }
  return stops.back().second;
}

}  // namespace

Rgb gradient_map_colour(const Prepared& p, float t, std::int64_t x, std::int64_t y) {
  const auto& map = p.get<da::GradientMap>();
  // Reversing mirrors the tone, not the list of stops: 0.2 is looked up at 0.8.
  if (map.reverse) t = 1.0f - t;
  Rgb out = gradient_colour(map, t);
  if (map.dither) {
    const float d = p.dither_at(x, y);
    for (float& v : out) v = clamp01(v + d);
  }
  return out;
}

// The adjustment, depth, mode and tone gamma must be in `p` before this runs. A kind that would do
// nothing, such as Levels at their defaults or an unusable lookup table, leaves the row null.
void prepare_rgb(Prepared& p) {
  const bool flt = is_float(p.depth);
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        // `fields` points into `p.adjustment`, so that must stay in place and keep its kind for as
        // long as rows run.
        p.fields = &k;
        if constexpr (std::is_same_v<K, da::BrightnessContrast>) {
          if (k.legacy) {
            p.legacy = LegacyForm(k.brightness, k.contrast, flt ? PIVOT_127 : PIVOT_128);
            p.row = flt ? row_of<px_legacy_float> : row_of<px_legacy_clamped>;
          } else {
            p.luts[0] = modern_lut(k.brightness, k.contrast);
            p.row = row_of<px_first_table>;
          }
        } else if constexpr (std::is_same_v<K, da::Levels>) {
          // Only float RGB Levels use the exact formula; integer depths and the other tone spaces
          // go through tables.
          if (flt && k.space == da::ToneSpace::Rgb) {
            for (int i = 0; i < 3; ++i) p.identity[i] = k.per_channel[i] == IDENTITY_CHANNEL;
            p.master_identity = k.master == IDENTITY_CHANNEL;
            const bool all = p.master_identity && p.identity[0] && p.identity[1] && p.identity[2];
            if (!all) p.row = row_of<px_levels_exact>;
          } else {
            prepare_tables(p, k.space);
          }
        } else if constexpr (std::is_same_v<K, da::Curves>) {
          prepare_tables(p, k.space);
        } else if constexpr (std::is_same_v<K, da::Exposure>) {
          p.exposure = ExposureForm(k.exposure, k.offset, k.gamma, p.tone_gamma);
          p.row = flt ? row_of<px_exposure_float> : row_of<px_exposure_clamped>;
        } else if constexpr (std::is_same_v<K, da::Vibrance>) {
          p.scalars = {k.vibrance / 100.0f, k.saturation / 100.0f};
          p.limit = flt ? std::numeric_limits<float>::infinity() : 1.0f;
          p.row = row_of<px_vibrance>;
        } else if constexpr (std::is_same_v<K, da::HueSaturation>) {
          bool any = false;
          for (const auto& r : k.ranges)
            any = any || r.hue != 0.0f || r.saturation != 0.0f || r.lightness != 0.0f;
          // Colorize ignores the hue ranges, and ranges that are all zero need no tables.
          p.has_ranges = !k.colorize && any;
          if (p.has_ranges) {
            auto tables = hue_range_tables(k.ranges);
            // The order is hue, saturation, lightness, as `px_hue_saturation` reads them.
            for (int i = 0; i < 3; ++i) p.luts[i] = std::move(tables[i]);
          }
          // Desaturate (and any setting that takes the whole saturation away and nothing else)
          // leaves each pixel its lightness, which needs no hue.
          const bool grey = !k.colorize && !p.has_ranges && clamp(k.saturation / 100.0f, -1.0f, 1.0f) == -1.0f &&
                            clamp(k.lightness / 100.0f, -1.0f, 1.0f) == 0.0f;
          // A saturation of -100 or below with no lightness and no active range takes the grey
          // row.
          p.row = grey ? row_of<px_hue_saturation_grey> : row_of<px_hue_saturation>;
        } else if constexpr (std::is_same_v<K, da::ColorBalance>) {
          for (int i = 0; i < 3; ++i) p.balance[i] = ColorBalanceForm(k, k.preserve_luminosity, i);
          p.row = row_of<px_color_balance>;
        } else if constexpr (std::is_same_v<K, da::BlackWhite>) {
          p.row = flt ? row_of<px_black_white<true>> : row_of<px_black_white<false>>;
        } else if constexpr (std::is_same_v<K, da::PhotoFilter>) {
          // The deeper forms keep luminosity in the matrix; 8/16-bit restore it afterwards.
          p.matrix = photo_filter_matrix(k.color, flt && k.preserve_luminosity, k.density);
          p.row = flt ? row_of<px_photo_filter_float> : row_of<px_photo_filter_clamped>;
        } else if constexpr (std::is_same_v<K, da::ChannelMixer>) {
          p.mixer = k.matrix;
          if (flt) {
            // Float depths cut each weight to a multiple of 1/1024 towards zero, 0.3 becoming
            // 307/1024, and scale the constant by 255/512, so 0.2 becomes about 0.0996. The change
            // is made to the copy in `p.mixer`; the adjustment keeps its own numbers.
            for (auto& row : p.mixer) {
              for (int i = 0; i < 3; ++i) row[i] = std::trunc(row[i] * 1024.0f) / 1024.0f;
              row[3] = row[3] * 255.0f / 512.0f;
            }
            p.row =
                k.monochrome ? row_of<px_channel_mixer<false, true>> : row_of<px_channel_mixer<false, false>>;
          } else {
            p.row =
                k.monochrome ? row_of<px_channel_mixer<true, true>> : row_of<px_channel_mixer<true, false>>;
          }
        } else if constexpr (std::is_same_v<K, da::ColorLookup>) {
          if (k.lut && lut3d_usable(*k.lut, k.size)) {
            fill_dither(p);
            p.row = row_of<px_color_lookup>;
          }
        } else if constexpr (std::is_same_v<K, da::Invert>) {
          p.row = row_of<px_invert>;
        } else if constexpr (std::is_same_v<K, da::Posterize>) {
          p.row =
              p.depth == color::SampleType::U16 ? row_of<px_posterize<true>> : row_of<px_posterize<false>>;
        } else if constexpr (std::is_same_v<K, da::Threshold>) {
          p.row = row_of<px_threshold>;
        } else if constexpr (std::is_same_v<K, da::GradientMap>) {
          fill_dither(p);
          // A 32-bit document of RGB or grey holds linear light (its tone gamma is 1).
          const auto curve = flt && p.tone_gamma == 1.0f ? color::light::curve_of(p.mode) : std::nullopt;
          if (curve) {
            // The stops are rewritten inside `p.adjustment` itself, the record the row reads
            // later. Preparing the same `p` a second time would encode them twice.
            p.light = color::light::ColorIntake::through_curve(*curve);
            // The stops are stored in the document's linear light.
            for (auto& stop : std::get<da::GradientMap>(p.adjustment.variant()).stops)
              for (float& v : stop.second) v = color::light::encode(*curve, v);
          }
          p.row = curve ? row_of<px_gradient_map_light> : row_of<px_gradient_map>;
        } else if constexpr (std::is_same_v<K, da::SelectiveColor>) {
          p.row = row_of<px_selective_color>;
        } else {
          // A new kind fails to compile here until it gets a branch of its own.
          static_assert(std::is_same_v<K, da::Unsupported>);
        }
      },
      p.adjustment.variant());
}

// ---- Hue/Saturation, Color Balance (also run on inverted inks by the CMYK rows) ----

void px_hue_saturation(const Prepared& p, Rgba& c, std::int64_t, std::int64_t) {
  const auto& hs = p.get<da::HueSaturation>();
  const Rgb rgb{c[0], c[1], c[2]};
  float dh = 0.0f, ds = 0.0f, dl = 0.0f;
  if (p.has_ranges) {
    const HueChroma hc = hue_chroma(rgb);
    // The tables span one turn of the hue circle: hue6 = 3 reads them at 0.5. A colour with almost
    // no chroma has no dependable hue and reads them at 0.
    const float at = hc.chroma < 1e-7f ? 0.0f : hc.hue6 / 6.0f;
    dh = lut_lookup(p.luts[0], at);
    ds = lut_lookup(p.luts[1], at);
    dl = lut_lookup(p.luts[2], at);
  }
  // Range hue and saturation are added to the master settings before the change: saturation 30 and
  // a range value of 0.2 give 0.5. Range lightness is held back for the step below.
  Rgb out = hue_saturation(rgb, hs.colorize, hs.hue + dh, clamp(hs.saturation / 100.0f + ds, -1.0f, 1.0f),
                           clamp(hs.lightness / 100.0f, -1.0f, 1.0f));
  const float lambda = clamp(dl, -1.0f, 1.0f);
  if (lambda != 0.0f) {
    // A range's lightness pulls the colour towards its own extreme channel, not to white or black.
    const float target = lambda > 0.0f ? max3(out[0], out[1], out[2]) : min3(out[0], out[1], out[2]);
    const float w = std::fabs(lambda);
    // For lambda 0.5, (0.8, 0.4, 0.2) becomes (0.8, 0.6, 0.5): the extreme channel stays and the
    // others move halfway to it.
    for (float& v : out) v = v + w * (target - v);
  }
  c[0] = out[0], c[1] = out[1], c[2] = out[2];
}

// Each channel depends on its own value alone; the luminosity setting is already part of the
// prepared forms.
void px_color_balance(const Prepared& p, Rgba& c, std::int64_t, std::int64_t) {
  for (int i = 0; i < 3; ++i) c[i] = p.balance[i](c[i]);
}

}  // namespace ostrel::compose::adjust::detail
