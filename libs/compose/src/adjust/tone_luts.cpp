/*
 * Turns a Levels or Curves adjustment into four lookup tables, three for the colour channels and
 * one for black. Where a master applies, it comes after the channel's own mapping. LevelsForm
 * evaluates Levels within a clamped input range and can round to a grid of steps, while
 * levels_exact neither rounds nor clamps. tone_luts_depth uses the exact form for RGB Levels at
 * float depth and hands everything else to tone_luts_q.
 */
#include "ostrel/compose/adjust/tone_luts.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <span>

#include "adjust/float_ops.hpp"
#include "ostrel/compose/adjust/curve_lut.hpp"

namespace ostrel::compose::adjust {
namespace {

using detail::clamp01;
using detail::max_num;
using doc::adjust::Adjustment;
using doc::adjust::CurvePoint;
using doc::adjust::LevelsChannel;
using doc::adjust::ToneSpace;

// Must keep static lifetime, because tone_luts_q takes references and pointers to it in place of a
// channel that does not apply.
const LevelsChannel IDENTITY_CHANNEL{};

// The constants of one Levels channel.
struct LevelsForm {
  // Held by reference, so the channel must outlive the form.
  const LevelsChannel& ch;
  float d;
  float p;
  bool toe = false;
  float two_g = 0.0f;
  float t = 0.0f;
  float k = 0.0f;

  explicit LevelsForm(const LevelsChannel& c) : ch(c) {
    d = max_num(c.in_white - c.in_black, 1e-6f);
    const float g = max_num(c.gamma, 0.01f);
    p = 1.0f / g;
    if (g > 1.0f) {
      two_g = std::pow(2.0f, g);
      // Below t the curve u^p, whose slope is unbounded at 0, gives way to u * 2^g - k * u^2.2.
      // This t and the k below make both value and slope agree at the join. For gamma 2, p is 0.5,
      // t is about 0.125 and both sides give about 0.354 there.
      t = std::pow((1.0f - p / 2.2f) / (two_g * 6.0f / 11.0f), 1.0f / (1.0f - p));
      // For a gamma just above 1 the exponent 1 / (1 - p) is huge and t can underflow to 0. The
      // plain power is kept then, as k would be 0 / 0.
      if (t > 0.0f) {
        toe = true;
        k = (t * two_g - std::pow(t, p)) / std::pow(t, 2.2f);
      }
    }
  }

  float gamma(float u) const {
    if (toe && u < t) return u * two_g - k * std::pow(u, 2.2f);
    return p == 1.0f ? u : std::pow(u, p);
  }

  // The stepped path rounds the input, the normalised value, the gamma result and the output in
  // turn, so merging steps changes results. With steps 255, gamma 2 and full ranges, 64/255 has a
  // root of about 0.501, or 127.75 steps, and comes out as 128/255. A step count that is not
  // finite or is below 1 takes the unrounded path.
  float operator()(bool quantise, float steps, float x) const {
    if (quantise && std::isfinite(steps) && steps >= 1.0f) {
      float u = clamp01((detail::round_away(x * steps) / steps - ch.in_black) / d);
      // The extra 0.001 lifts values just short of a half: 10.4995 steps becomes 11, not 10.
      u = std::floor(steps * u + 0.5f + 0.001f) / steps;
      const float v = gamma(u);
      return std::floor(steps * (ch.out_black +
                                 (std::floor(v * steps + 0.5f) / steps) * (ch.out_white - ch.out_black)) +
                        0.5f) /
             steps;
    }
    const float u = clamp01((x - ch.in_black) / d);
    return ch.out_black + gamma(u) * (ch.out_white - ch.out_black);
  }
};

Lut levels_table(const LevelsChannel& first, const LevelsChannel& second, bool quantise, float steps) {
  const LevelsForm a(first), b(second);
  Lut out(LUT_SIZE);
  for (std::size_t i = 0; i < LUT_SIZE; ++i)
    out[i] = b(quantise, steps, a(quantise, steps, detail::lut_input(i)));
  return out;
}

// Bit for bit, so that a -0 is not taken for a 0 where it would give another table.
bool same_bits(const LevelsChannel& a, const LevelsChannel& b) {
  // Any field added to LevelsChannel that affects the table must be listed in both arrays, or
  // channels that differ would share one table.
  const std::array<float, 5> x{a.in_black, a.in_white, a.gamma, a.out_black, a.out_white};
  const std::array<float, 5> y{b.in_black, b.in_white, b.gamma, b.out_black, b.out_white};
  return std::memcmp(x.data(), y.data(), sizeof x) == 0;
}

Lut curve_table(std::span<const CurvePoint> points, bool pencil) {
  return pencil ? curve_map_lut(points) : curve_lut(points);
}

// Recognises only the plain form: a third point lying on the diagonal already makes this false.
bool is_identity_curve(const std::vector<CurvePoint>& points) {
  if (points.size() < 2) return true;
  return points.size() == 2 && points[0] == CurvePoint{0.0f, 0.0f} && points[1] == CurvePoint{1.0f, 1.0f};
}

}  // namespace

float levels_q(const LevelsChannel& channel, bool quantise, float steps, float x) {
  return LevelsForm(channel)(quantise, steps, x);
}

// Values outside the input range carry on along the curve. The power is taken of the magnitude and
// the sign put back, since a negative base would give NaN: with gamma 2 and full ranges, 4 maps to
// 2 and -0.25 to -0.5.
float levels_exact(const LevelsChannel& channel, float x) {
  const float j = (x - channel.in_black) / max_num(channel.in_white - channel.in_black, 1e-6f);
  const float span = channel.out_white - channel.out_black;
  if (channel.gamma == 1.0f) return channel.out_black + j * span;
  const float p = 1.0f / max_num(channel.gamma, 0.01f);
  return channel.out_black + std::copysign(std::pow(std::fabs(j), p), j) * span;
}

ToneLuts tone_luts_q(const Adjustment& adjustment, bool quantise, float steps) {
  if (const auto* levels = adjustment.get_if<doc::adjust::Levels>()) {
    // Lab ignores the master. Outside CMYK the black slot starts as identity but still passes
    // through the master.
    const LevelsChannel& master = levels->space == ToneSpace::Lab ? IDENTITY_CHANNEL : levels->master;
    const LevelsChannel& black = levels->space == ToneSpace::Cmyk ? levels->black : IDENTITY_CHANNEL;
    // Most Levels set the master alone, and then all four tables are the same: each distinct
    // channel is built once, as a table costs thousands of powers.
    const std::array<const LevelsChannel*, 4> channels{&levels->per_channel[0], &levels->per_channel[1],
                                                       &levels->per_channel[2], &black};
    ToneLuts out;
    for (std::size_t c = 0; c < channels.size(); ++c) {
      std::size_t seen = 0;
      while (seen < c && !same_bits(*channels[seen], *channels[c])) ++seen;
      out[c] = seen < c ? out[seen] : levels_table(*channels[c], master, quantise, steps);
    }
    return out;
  }
  if (const auto* curves = adjustment.get_if<doc::adjust::Curves>()) {
    const Lut master =
        curves->space == ToneSpace::Lab ? identity_lut() : curve_table(curves->master, curves->pencil);
    // Takes the table by value and rewrites it in place, so the channel curve is applied first and
    // the master is read at its result.
    auto through_master = [&](Lut table) {
      for (float& v : table) v = lut_lookup(master, v);
      return table;
    };
    const std::vector<CurvePoint> none;
    const std::vector<CurvePoint>& black = curves->space == ToneSpace::Cmyk ? curves->black : none;
    return {through_master(curve_table(curves->per_channel[0], curves->pencil)),
            through_master(curve_table(curves->per_channel[1], curves->pencil)),
            through_master(curve_table(curves->per_channel[2], curves->pencil)),
            through_master(curve_table(black, curves->pencil))};
  }
  return {identity_lut(), identity_lut(), identity_lut(), identity_lut()};
}

ToneLuts tone_luts_depth(const Adjustment& adjustment, Depth depth) {
  const auto* levels = adjustment.get_if<doc::adjust::Levels>();
  // Clamping only after both stages lets the master pull back what a channel pushed past 1. If the
  // channel has in_white 0.5 and the master out_white 0.5, an input of 0.75 becomes 1.5 and then
  // 0.75, where clamping in between would give 0.5.
  if (levels && is_float(depth) && levels->space == ToneSpace::Rgb) {
    ToneLuts out;
    for (std::size_t c = 0; c < 3; ++c) {
      out[c].resize(LUT_SIZE);
      for (std::size_t i = 0; i < LUT_SIZE; ++i)
        out[c][i] =
            clamp01(levels_exact(levels->master, levels_exact(levels->per_channel[c], detail::lut_input(i))));
    }
    out[3] = identity_lut();
    return out;
  }
  const Quantisation q = quantisation(depth);
  return tone_luts_q(adjustment, q.quantise, q.steps);
}

// False does not mean that a channel changes: Levels, other depths and other spaces report false
// too, and a master that is not identity rules out all three channels.
std::array<bool, 3> float_tone_identity(const Adjustment& adjustment, Depth depth) {
  const auto* curves = adjustment.get_if<doc::adjust::Curves>();
  if (!curves || !is_float(depth) || curves->space != ToneSpace::Rgb || !is_identity_curve(curves->master))
    return {false, false, false};
  return {is_identity_curve(curves->per_channel[0]), is_identity_curve(curves->per_channel[1]),
          is_identity_curve(curves->per_channel[2])};
}

}  // namespace ostrel::compose::adjust
