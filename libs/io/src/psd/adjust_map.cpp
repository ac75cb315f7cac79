/*
 * Converts Photoshop adjustment blocks, a four-byte key plus a big-endian payload, into the
 * document's adjustment values and back. On the way in, parse picks a reader by key; a reader that
 * can't make sense of its payload returns nullopt, and parse then keeps the raw bytes as an
 * Unsupported value that write can emit again. Most fixed-layout readers compare the payload size
 * with the layout first and then dereference the optional reads unchecked, so a size check must
 * stay ahead of the reads it covers. Levels and curves come out of their readers as RGB and are
 * adapted to the colour mode afterwards. Writers clamp and round, so a value written and read back
 * may differ slightly.
 */
#include "psd/adjust_map.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

#include <fmt/format.h>

#include "ostrel/base/saturating.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/cms/lutfile.hpp"
#include "ostrel/io/psd_channels.hpp"
#include "ostrel/psd/io.hpp"
#include "psd/blocks.hpp"
#include "ostrel/io/gradient_bake.hpp"

namespace ostrel::io::adjust_map {
namespace {

namespace adj = doc::adjust;
namespace d = psd::descriptor;
using Span = std::span<const std::uint8_t>;

// The array bound of five admits only four-character literals plus their terminator, so a key of
// the wrong length fails to compile.
constexpr Key key_of(const char (&s)[5]) {
  return {std::uint8_t(s[0]), std::uint8_t(s[1]), std::uint8_t(s[2]), std::uint8_t(s[3])};
}

// Bounds-checked big-endian reads at an offset from the start of the payload.
std::optional<std::uint16_t> u16_at(Span p, std::size_t at) {
  // The first test keeps the subtraction from wrapping: with at = 5 and a size of 4, size - at
  // would be a huge unsigned number and pass the second test.
  if (at > p.size() || p.size() - at < 2) return std::nullopt;
  return static_cast<std::uint16_t>(p[at] << 8 | p[at + 1]);
}
// Reads the same two bytes as u16_at and reinterprets them as two's complement, so 0xFFFF becomes
// -1.
std::optional<std::int16_t> i16_at(Span p, std::size_t at) {
  const auto v = u16_at(p, at);
  if (!v) return std::nullopt;
  return static_cast<std::int16_t>(*v);
}
std::optional<std::uint32_t> u32_at(Span p, std::size_t at) {
  if (at > p.size() || p.size() - at < 4) return std::nullopt;
  return std::uint32_t{p[at]} << 24 | std::uint32_t{p[at + 1]} << 16 | std::uint32_t{p[at + 2]} << 8 |
         p[at + 3];
}
// Takes the 32 bits as they are, so a NaN or an infinity in the payload reaches the caller
// unchanged.
std::optional<float> f32_at(Span p, std::size_t at) {
  const auto v = u32_at(p, at);
  if (!v) return std::nullopt;
  return std::bit_cast<float>(*v);
}

// NaN fails both comparisons and is returned as it came. Code that needs a number afterwards uses
// clamp_nan or goes through round_to.
float clampf(float v, float lo, float hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// Halves away from zero, NaN to 0, saturated to the integer's range.
template <class I>
I round_to(double v) {
  return base::saturating_cast<I>(std::round(v));
}
// Scales a 0..1 value to 0..255 but stores it in a 16-bit field, as levels, curves and threshold
// expect: 0.5 gives 127.5, which rounds to 128.
std::uint16_t level16(float v) {
  return round_to<std::uint16_t>(static_cast<double>(clampf(v, 0, 1)) * 255.0);
}
// Colour components use the full 16-bit range, unlike level16: 1.0 gives 65535 and 0.5 gives
// 32768.
std::uint16_t component16(float v) {
  return round_to<std::uint16_t>(static_cast<double>(clampf(v, 0, 1)) * 65535.0);
}
// NaN fails every comparison: clamp it to 0 before it reaches an integer.
float clamp_nan(float v, float lo, float hi) {
  // The 0 returned for NaN is not clamped itself, so lo..hi has to include 0, as it does for the
  // callers here.
  return std::isnan(v) ? 0.0f : clampf(v, lo, hi);
}

adj::Rgb clamp_rgb(std::array<float, 3> c) {
  return {clampf(c[0], 0, 1), clampf(c[1], 0, 1), clampf(c[2], 0, 1)};
}

const adj::LevelsChannel kIdentityLevels{};
// Stands for a curve that changes nothing. parse_curves fills absent curves with it and
// fix_up_curves compares against it exactly, so the two uses must share the same points.
const std::vector<adj::CurvePoint> kIdentityCurve{{0, 0}, {1, 1}};
// Equals 225, 211, 179 on the 0..255 scale. It is the reader's fallback for an unreadable tint and
// the colour the writer stores when there is no tint.
constexpr adj::Rgb kDefaultTint{0.88235295f, 0.827451f, 0.7019608f};
// The order follows the key lists in parse_black_white and write_black_white; reordering one means
// reordering all three.
constexpr std::array<float, 6> kDefaultWeights{40, 60, 40, 60, 20, 80};

// ---- Readers of single kinds ----

std::optional<Adjustment> parse_brightness(Span payload, std::optional<Span> cged) {
  // The descriptor block wins when both of its numbers can be read. If it is absent, unparsable or
  // lacks either number, the fixed payload is used instead.
  if (cged) {
    if (auto pre = d::VersionedDescriptor::parse_prefix(*cged)) {
      const d::Descriptor& desc = pre->first.descriptor;
      const auto b = blocks::num(desc.get("Brgh"));
      const auto c = blocks::num(desc.get("Cntr"));
      if (b && c) {
        // A missing flag, or one that isn't a boolean, counts as not legacy.
        const d::Value* legacy = desc.get("useLegacy");
        const auto* flag = legacy ? legacy->as<d::val::Boolean>() : nullptr;
        return adj::BrightnessContrast{static_cast<float>(*b), static_cast<float>(*c), flag && flag->v};
      }
    }
  }
  // The fixed payload has no legacy flag to read, so a value taken from it is marked legacy.
  const auto b = i16_at(payload, 0);
  const auto c = i16_at(payload, 2);
  if (!b || !c) return std::nullopt;
  return adj::BrightnessContrast{static_cast<float>(*b), static_cast<float>(*c), true};
}

// Dereferences without checking, so the caller must ensure that at + 10 bytes exist. Gamma is last
// in the file but third in the struct, and it is stored in hundredths: 100 becomes 1.0, while a
// level of 255 becomes 1.0.
adj::LevelsChannel levels_record(Span p, std::size_t at) {
  const float in_black = *u16_at(p, at), in_white = *u16_at(p, at + 2);
  const float out_black = *u16_at(p, at + 4), out_white = *u16_at(p, at + 6), gamma = *u16_at(p, at + 8);
  return adj::LevelsChannel{in_black / 255.0f, in_white / 255.0f, gamma / 100.0f, out_black / 255.0f,
                            out_white / 255.0f};
}

std::optional<Adjustment> parse_levels(Span p) {
  // 42 bytes are a two-byte header and four ten-byte records: the master at 2 and the channels at
  // 12, 22 and 32. The fifth record, at 42, is optional and needs 52 bytes.
  if (p.size() < 42) return std::nullopt;
  adj::Levels levels;
  levels.master = levels_record(p, 2);
  for (std::size_t c = 0; c < 3; ++c) levels.per_channel[c] = levels_record(p, 12 + 10 * c);
  levels.black = p.size() >= 52 ? levels_record(p, 42) : kIdentityLevels;
  levels.space = adj::ToneSpace::Rgb;
  return levels;
}

// Needs 14 bytes: a two-byte header, which is skipped, and three floats. The floats are neither
// clamped nor checked for NaN.
std::optional<Adjustment> parse_exposure(Span p) {
  if (p.size() < 14) return std::nullopt;
  return adj::Exposure{*f32_at(p, 2), *f32_at(p, 6), *f32_at(p, 10)};
}

// Reads a descriptor preceded by its version and moves it out of the temporary result. The reason
// for a failure is dropped, since the callers only need to know that there is no descriptor.
std::optional<d::Descriptor> versioned(Span p) {
  psd::Reader r(p);
  auto v = d::VersionedDescriptor::read(r);
  if (!v) return std::nullopt;
  return std::move(v->descriptor);
}

float num_or(const d::Descriptor& desc, std::string_view key, float fallback) {
  const auto v = blocks::num(desc.get(key));
  return v ? static_cast<float>(*v) : fallback;
}

std::optional<Adjustment> parse_vibrance(Span p) {
  const auto desc = versioned(p);
  if (!desc) return std::nullopt;
  return adj::Vibrance{clampf(num_or(*desc, "vibrance", 0), -100, 100),
                       clampf(num_or(*desc, "Strt", 0), -100, 100)};
}

std::optional<Adjustment> parse_hue_saturation(Span p) {
  if (p.size() <= 2) return std::nullopt;
  adj::HueSaturation hs;
  hs.colorize = p[2] != 0;
  // Two triples of hue, saturation and lightness sit side by side, the colorize one at 4 and the
  // ordinary one at 10. Only the one in use is kept, and the length check below reaches just to
  // its end.
  const std::size_t at = hs.colorize ? 4 : 10;
  if (p.size() < at + 6) return std::nullopt;
  hs.hue = *i16_at(p, at);
  hs.saturation = *i16_at(p, at + 2);
  hs.lightness = *i16_at(p, at + 4);
  // The six ranges start at 16 and take 14 bytes each: four bounds, then three shifts. A range the
  // payload is too short for keeps its default instead of failing the whole block.
  for (std::size_t k = 0; k < 6; ++k) {
    const std::size_t r = 16 + 14 * k;
    if (p.size() < r + 14) continue;
    adj::HueRange range;
    for (std::size_t b = 0; b < 4; ++b) range.bounds[b] = *i16_at(p, r + 2 * b);
    range.hue = *i16_at(p, r + 8);
    range.saturation = *i16_at(p, r + 10);
    range.lightness = *i16_at(p, r + 12);
    range.bounds = range.canonical_bounds();
    hs.ranges[k] = range;
  }
  return hs;
}

std::optional<Adjustment> parse_channel_mixer(Span p) {
  // Comparing the optional with 1 is also true when it is empty, so a payload too short for a
  // version is rejected here too. 14 bytes cover the header and one row.
  if (u16_at(p, 0) != 1 || p.size() < 14) return std::nullopt;
  adj::ChannelMixer mixer;
  mixer.monochrome = *u16_at(p, 2) != 0;
  // A colour mixer needs all three ten-byte rows, 4 + 30 = 34 bytes. A monochrome one may stop
  // after the first, and the loop then leaves the other rows at their defaults.
  if (!mixer.monochrome && p.size() < 34) return std::nullopt;
  for (std::size_t r = 0; r < 3; ++r) {
    const std::size_t at = 4 + 10 * r;
    if (p.size() < at + 10) break;
    const std::size_t fields[4] = {0, 2, 4, 8};  // red, green, blue, constant; black at 6 is not kept
    for (std::size_t f = 0; f < 4; ++f)
      mixer.matrix[r][f] = clampf(static_cast<float>(*i16_at(p, at + fields[f])), -200, 200) / 100.0f;
  }
  return mixer;
}

// A CMYK (or other non-RGB) mixer that draws on its black source has no form in the RGB matrix.
bool mixer_black_sources_zero(Span p) {
  // The black source is at byte 6 of each ten-byte row, and rows start at 4, hence offsets 10, 20,
  // 30 and on to the end of the payload, including any row after the third. A payload too short to
  // hold one counts as zero.
  for (std::size_t at = 10; at <= p.size() && p.size() - at >= 2; at += 10)
    if (*u16_at(p, at) != 0) return false;
  return true;
}

// Takes the count as stored, even 0 or 1; the 2..255 range is enforced only in write.
std::optional<Adjustment> parse_posterize(Span p) {
  const auto v = u16_at(p, 0);
  if (!v) return std::nullopt;
  return adj::Posterize{*v};
}

std::optional<Adjustment> parse_threshold(Span p) {
  const auto v = u16_at(p, 0);
  if (!v) return std::nullopt;
  return adj::Threshold{static_cast<float>(*v) / 255.0f};
}

// Photoshop's gradients interpolate between stops with midpoints, smoothness and a method; the
// document's gradient map interpolates plainly between its stops, so what differs is baked into
// plain stops that look the same.
std::vector<std::pair<float, color::Color>> bake_stops(const std::vector<std::pair<float, color::Color>>& stops,
                                                       const std::vector<float>& midpoints, std::optional<Key> method,
                                                       float smoothness) {
  // The view borrows the bytes of the method parameter, which outlives the call below. Without a
  // method, as for a version 1 block, the code stays empty.
  std::optional<std::string_view> code;
  if (method) code = std::string_view(reinterpret_cast<const char*>(method->data()), method->size());
  return gradient_bake::bake(stops, midpoints, gradient_bake::method_from_code(code), smoothness);
}

std::optional<Adjustment> parse_gradient_map(Span p) {
  const auto version = u16_at(p, 0);
  if (!version || (*version != 1 && *version != 3)) return std::nullopt;
  // Version 1 has 4 bytes of header and a 4-byte name length; version 3 puts a 4-byte method
  // between them. This check is what makes the unchecked reads up to the name length valid.
  if (p.size() < (*version == 1 ? 8u : 12u)) return std::nullopt;
  adj::GradientMap map;
  map.reverse = p[2] != 0;
  map.dither = p[3] != 0;
  std::optional<Key> method;
  std::size_t at = 4;
  if (*version == 3) {
    method = Key{p[4], p[5], p[6], p[7]};
    at = 8;
  }
  // The name length counts 16-bit units, and 64-bit arithmetic keeps doubling it from overflowing.
  // For a version 1 block with a 7-unit name, base is 4 + 4 + 14 = 22, where the stop count is.
  const std::uint64_t name_units = *u32_at(p, at);
  const std::uint64_t base = at + 4 + 2 * name_units;
  if (base > p.size()) return std::nullopt;
  const auto count = u16_at(p, base);
  if (!count || *count == 0) return std::nullopt;
  std::vector<std::pair<float, color::Color>> stops;
  std::vector<float> midpoints_in_file;
  for (std::size_t k = 0; k < *count; ++k) {
    // A stop takes 20 bytes: location, midpoint, a colour of space plus four components, and two
    // bytes that are not read.
    const std::uint64_t s = base + 2 + 20 * k;
    if (s + 20 > p.size()) return std::nullopt;
    const float location = static_cast<float>(*u32_at(p, s));
    const float midpoint = static_cast<float>(*u32_at(p, s + 4));
    const auto color = channel_map::decode_known_color(
        *u16_at(p, s + 8), *u16_at(p, s + 10), *u16_at(p, s + 12), *u16_at(p, s + 14), *u16_at(p, s + 16));
    // One colour that can't be decoded gives up the whole gradient, so parse keeps the original
    // bytes rather than a map with a stop missing.
    if (!color) return std::nullopt;
    // Locations run to 4096, so 2048 becomes 0.5; anything beyond the end is pulled back to 1.
    stops.push_back({std::min(location / 4096.0f, 1.0f), *color});
    midpoints_in_file.push_back(midpoint / 100.0f);
  }
  if (stops.size() < 2) return std::nullopt;
  const std::uint64_t t_at = base + 2 + 20 * std::uint64_t{*count};
  const auto transparency = u16_at(p, t_at);
  if (!transparency) return std::nullopt;
  // Steps over the transparency count, its ten-byte stops and a two-byte field to reach the
  // interpolation value. With two colour stops and base 22, t_at is 64, and two transparency stops
  // put smooth_at at 64 + 2 + 20 + 2 = 88.
  const std::uint64_t smooth_at = t_at + 2 + 10 * std::uint64_t{*transparency} + 2;
  const auto interpolation = u16_at(p, smooth_at);
  if (!interpolation) return std::nullopt;
  const float smoothness = static_cast<float>(*interpolation) / 4096.0f;

  // Sorts indices rather than stops, so that midpoints_in_file can be looked up by the same index.
  // The stable sort keeps stops at the same location in file order.
  std::vector<std::size_t> order(stops.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::strong_order(stops[a].first, stops[b].first) < 0;
  });
  std::vector<float> midpoints;
  // A midpoint belongs to the gap that ends at its stop, so the first stop in sorted order
  // contributes none: three stops give two midpoints.
  for (std::size_t i = 1; i < order.size(); ++i) midpoints.push_back(midpoints_in_file[order[i]]);
  auto baked = bake_stops(stops, midpoints, method, smoothness);
  for (const auto& [position, color] : baked) map.stops.emplace_back(position, color.to_rgb());
  // Stability matters where two stops share a position: their order decides which colour lies on
  // which side of the hard edge.
  std::stable_sort(map.stops.begin(), map.stops.end(),
                   [](const auto& a, const auto& b) { return std::strong_order(a.first, b.first) < 0; });
  return map;
}

std::optional<Adjustment> parse_selective_color(Span p) {
  // 84 bytes are a 12-byte header and nine groups of four signed 16-bit values, 12 + 9 * 8. An
  // empty version compares unequal to 1 and is rejected as well.
  if (u16_at(p, 0) != 1 || p.size() < 84) return std::nullopt;
  adj::SelectiveColor sc;
  sc.relative = *u16_at(p, 2) == 0;
  for (std::size_t g = 0; g < 9; ++g)
    for (std::size_t c = 0; c < 4; ++c) sc.adjustments[g][c] = *i16_at(p, 12 + 8 * g + 2 * c);
  return sc;
}

// sRGB encoding of a linear channel, clamped first.
float srgb_encode(double v) {
  // The matrix in parse_photo_filter can give results below 0 or above 1 for colours outside sRGB,
  // so the clamp is needed there.
  v = std::clamp(v, 0.0, 1.0);
  return static_cast<float>(v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055);
}

// Adapts freshly parsed levels to the document's mode, numbered as in mode_code. Grayscale copies
// its single channel record to all three, only CMYK keeps the black record, and modes without a
// case of their own keep nothing but the master.
void fix_up_levels(adj::Levels& l, int mode) {
  switch (mode) {
    case 0:
      l.black = kIdentityLevels;
      break;
    case 1:
      l.black = kIdentityLevels;
      l.per_channel[1] = l.per_channel[0];
      l.per_channel[2] = l.per_channel[0];
      break;
    case 2:
      l.space = adj::ToneSpace::Cmyk;
      break;
    case 3:
      l.space = adj::ToneSpace::Lab;
      l.black = kIdentityLevels;
      break;
    default:
      l.black = kIdentityLevels;
      l.per_channel.fill(kIdentityLevels);
      break;
  }
}

// Follows the same mode rules as fix_up_levels, except that an empty vector is what marks the
// absence of a black curve.
void fix_up_curves(adj::Curves& c, int mode) {
  switch (mode) {
    case 0:
      c.black.clear();
      break;
    case 1:
      c.black.clear();
      c.per_channel[1] = c.per_channel[0];
      c.per_channel[2] = c.per_channel[0];
      break;
    case 2:
      c.space = adj::ToneSpace::Cmyk;
      // parse_curves supplies the identity when the file has no black curve, so it is dropped here
      // along with curves too short to have a shape. A pencil curve has 256 points and never
      // equals the two-point identity.
      if (c.black.size() <= 1 || c.black == kIdentityCurve) c.black.clear();
      break;
    case 3:
      c.space = adj::ToneSpace::Lab;
      c.black.clear();
      break;
    default:
      c.black.clear();
      c.per_channel.fill(kIdentityCurve);
      break;
  }
}

// ---- Writers ----

void put_i16r(Bytes& out, double v) {
  // Saturates instead of wrapping, so 40000 is stored as 32767.
  psd::put_i16(out, round_to<std::int16_t>(v));
}

d::Descriptor null_descriptor() {
  return d::Descriptor{{}, d::Id::code("null"), {}};
}

Bytes versioned_bytes(d::Descriptor desc) {
  return d::VersionedDescriptor{16, std::move(desc)}.to_bytes();
}

d::val::Integer integer(double v) {
  return d::val::Integer{round_to<std::int32_t>(v)};
}

Bytes write_curves(const adj::Curves& c) {
  Bytes out;
  psd::put_u8(out, c.pencil ? 1 : 0);
  psd::put_u16(out, 1);
  // Black is written only if fix_up_curves could have kept it, that is, in CMYK with at least two
  // points.
  const bool with_black = c.space == adj::ToneSpace::Cmyk && c.black.size() > 1;
  // One bit per curve, lowest first: 15 is the master and three channels, 31 adds black. The mask
  // must agree with the curves written below, or a reader takes the following bytes for the wrong
  // curve.
  psd::put_u32(out, with_black ? 31 : 15);
  auto curve = [&](const std::vector<adj::CurvePoint>& points) {
    if (c.pencil) {
      // parse_curves steps over exactly 256 bytes per pencil curve, so the sampled map has to
      // supply that many values.
      for (float v : adj::curve_map_outputs(points))
        psd::put_u8(out, round_to<std::uint8_t>(static_cast<double>(clamp_nan(v, 0, 1)) * 255.0));
      return;
    }
    // At most 19 points are stored, and the count must be the capped one: a curve of 25 points
    // writes 19 and its first 19 points.
    const std::size_t n = std::min<std::size_t>(points.size(), 19);
    psd::put_u16(out, static_cast<std::uint16_t>(n));
    for (std::size_t i = 0; i < n; ++i) {
      // Output comes before input in the file, the reverse of the order in CurvePoint.
      psd::put_u16(out, level16(points[i].output));
      psd::put_u16(out, level16(points[i].input));
    }
  };
  curve(c.master);
  for (const auto& ch : c.per_channel) curve(ch);
  if (with_black) curve(c.black);
  return out;
}

Bytes write_hue_saturation(const adj::HueSaturation& hs) {
  Bytes out;
  psd::put_u16(out, 2);
  psd::put_u8(out, hs.colorize ? 1 : 0);
  psd::put_u8(out, 0);
  // Fills both the colorize slot and the ordinary slot with the same triple, so
  // parse_hue_saturation gets it back whichever offset the flag selects.
  for (int twice = 0; twice < 2; ++twice) {
    put_i16r(out, hs.hue);
    put_i16r(out, hs.saturation);
    put_i16r(out, hs.lightness);
  }
  for (const adj::HueRange& r : hs.ranges) {
    for (float b : r.bounds) {
      // Brings a bound into 0..359. fmod keeps the sign, so -30 needs the added 360 to become 330.
      // Rounding can reach 360 again, as with 359.7, and the final remainder turns that into 0.
      double m = std::fmod(static_cast<double>(b), 360.0);
      if (m < 0) m += 360.0;
      psd::put_u16(out, static_cast<std::uint16_t>(round_to<std::uint32_t>(m) % 360));
    }
    put_i16r(out, r.hue);
    put_i16r(out, r.saturation);
    put_i16r(out, r.lightness);
  }
  return out;
}

// Channels are stored as doubles on a 0..255 scale, which parse_black_white divides out again.
d::Value rgbc(const adj::Rgb& c) {
  d::Descriptor desc{{}, d::Id::code("RGBC"), {}};
  desc = std::move(desc)
             .with("Rd  ", d::val::Double{static_cast<double>(clamp_nan(c[0], 0, 1)) * 255.0})
             .with("Grn ", d::val::Double{static_cast<double>(clamp_nan(c[1], 0, 1)) * 255.0})
             .with("Bl  ", d::val::Double{static_cast<double>(clamp_nan(c[2], 0, 1)) * 255.0});
  return d::val::Object{std::move(desc)};
}

Bytes write_black_white(const adj::BlackWhite& bw) {
  static constexpr const char* keys[6] = {"Rd  ", "Yllw", "Grn ", "Cyn ", "Bl  ", "Mgnt"};
  d::Descriptor desc = null_descriptor();
  for (std::size_t i = 0; i < 6; ++i)
    desc = std::move(desc).with(keys[i], integer(clamp_nan(bw.weights[i], -200, 300)));
  // The colour is written even without a tint, using the default. The flag is what tells the two
  // cases apart on reading.
  desc = std::move(desc)
             .with("useTint", d::val::Boolean{bw.tint.has_value()})
             .with("tintColor", rgbc(bw.tint.value_or(kDefaultTint)))
             .with("bwPresetKind", d::val::Integer{1})
             .with("blackAndWhitePresetFileName", d::val::Text{d::UnicodeString::new_nul("")});
  return versioned_bytes(std::move(desc));
}

Bytes write_lookup(const adj::ColorLookup& cl) {
  cms::lutfile::LutFile table;
  bool dither = cl.dither;
  const std::uint64_t size = cl.size;
  // The size test comes first, so the divisions never see 0. They check that the table holds at
  // least 3 * size cubed floats: a size of 33 needs 107811. Any surplus is cut off below.
  const bool usable = cl.lut && size >= 2 && size <= 256 && cl.lut->size() / 3 / size / size >= size;
  if (usable) {
    table.size = size;
    table.values.assign(cl.lut->begin(),
                        cl.lut->begin() + static_cast<std::ptrdiff_t>(3 * size * size * size));
  } else {
    // An unusable table is replaced by a two-point identity without dithering, so the block still
    // contains a LUT that can be read and that changes nothing.
    table = cms::lutfile::LutFile::identity(2);
    dither = false;
  }
  table.title.clear();
  // The table is written as cube text whatever format it was read from, so LUTFormat below must
  // name that format; read_lookup chooses its parser by it.
  const std::string cube = cms::lutfile::write_cube(table);
  auto enumerated = [](std::string_view type, std::string_view value) {
    return d::val::Enumerated{d::Id::make(type), d::Id::make(value)};
  };
  d::Descriptor desc = null_descriptor();
  desc = std::move(desc)
             .with("lookupType", enumerated("colorLookupType", "3DLUT"))
             .with("NM  ", d::val::Text{d::UnicodeString::new_nul(cl.name)})
             .with("Dthr", d::val::Boolean{dither})
             .with("profile", d::val::RawData{})
             .with("LUTFormat", enumerated("LUTFormatType", "LUTFormatCUBE"))
             .with("dataOrder", enumerated("colorLookupOrder", "rgbOrder"))
             .with("tableOrder", enumerated("colorLookupOrder", "bgrOrder"))
             .with("LUT3DFileData", d::val::RawData{Bytes(cube.begin(), cube.end())})
             .with("LUT3DFileName", d::val::Text{d::UnicodeString::new_nul(cl.name)});
  Bytes out;
  // This version precedes the descriptor's own, and read_lookup skips these two bytes before
  // reading the descriptor.
  psd::put_u16(out, 1);
  const Bytes body = versioned_bytes(std::move(desc));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace

// Yields the numbers that parse and the fix-up functions switch on; modes not listed share 4.
int mode_code(color::ColorMode mode) noexcept {
  switch (mode) {
    case color::ColorMode::Rgb:
      return 0;
    case color::ColorMode::Grayscale:
      return 1;
    case color::ColorMode::Cmyk:
      return 2;
    case color::ColorMode::Lab:
      return 3;
    default:
      return 4;
  }
}

// Copies the payload, because the span only borrows the caller's bytes, so that write can put the
// block back unchanged.
Adjustment unsupported(const Key& key, Span payload) {
  return adj::Unsupported{base::utf8_lossy(std::string_view(reinterpret_cast<const char*>(key.data()), 4)),
                          std::vector<std::uint8_t>(payload.begin(), payload.end())};
}

std::optional<Adjustment> parse_curves(Span p) {
  // Seven bytes are the pencil flag, a two-byte version and a four-byte mask with one bit per
  // stored curve.
  if (p.size() < 7) return std::nullopt;
  const auto version = *u16_at(p, 1);
  if (version != 1 && version != 4) return std::nullopt;
  const std::uint32_t mask = *u32_at(p, 3);
  std::array<std::vector<adj::CurvePoint>, 5> curves;
  curves.fill(kIdentityCurve);
  const bool pencil = p[0] != 0;
  std::size_t at = 7;
  // Curves are stored in bit order, only for bits that are set: with bits 0 and 4 set, the first
  // goes to the master and the second to black. Curves above bit 4 are stepped over, but still
  // have to fit, or the whole block is rejected.
  for (std::uint32_t bit = 0; bit < 32; ++bit) {
    if (!(mask & (1u << bit))) continue;
    std::vector<adj::CurvePoint> points;
    if (pencil) {
      // The subtraction can't wrap: at starts at 7, within the checked size, and moves only after
      // the bytes it passes have been checked.
      if (p.size() - at < 256) return std::nullopt;
      if (bit <= 4)
        for (std::size_t k = 0; k < 256; ++k)
          points.push_back({static_cast<float>(k) / 255.0f, static_cast<float>(p[at + k]) / 255.0f});
      at += 256;
    } else {
      const auto n = u16_at(p, at);
      if (!n) return std::nullopt;
      at += 2;
      if ((p.size() - at) / 4 < *n) return std::nullopt;
      if (bit <= 4)
        for (std::size_t k = 0; k < *n; ++k)
          points.push_back({static_cast<float>(*u16_at(p, at + 4 * k + 2)) / 255.0f,
                            static_cast<float>(*u16_at(p, at + 4 * k)) / 255.0f});
      at += 4 * std::size_t{*n};
    }
    if (bit <= 4) curves[bit] = std::move(points);
  }
  adj::Curves c;
  c.master = std::move(curves[0]);
  for (std::size_t i = 0; i < 3; ++i) c.per_channel[i] = std::move(curves[i + 1]);
  c.black = std::move(curves[4]);
  c.pencil = pencil;
  // Provisional: this reader doesn't know the document's mode, and fix_up_curves sets the real
  // space later.
  c.space = adj::ToneSpace::Rgb;
  return c;
}

std::optional<Adjustment> parse_black_white(Span p) {
  const auto desc = versioned(p);
  if (!desc) return std::nullopt;
  static constexpr const char* keys[6] = {"Rd  ", "Yllw", "Grn ", "Cyn ", "Bl  ", "Mgnt"};
  adj::BlackWhite bw;
  for (std::size_t i = 0; i < 6; ++i) {
    const auto v = blocks::num(desc->get(keys[i]));
    // Each weight falls back by itself, so one missing entry doesn't discard the others.
    bw.weights[i] = v ? clampf(static_cast<float>(*v), -200, 300) : kDefaultWeights[i];
  }
  const d::Value* use = desc->get("useTint");
  const auto* use_flag = use ? use->as<d::val::Boolean>() : nullptr;
  if (use_flag && use_flag->v) {
    // Set first and replaced only by a colour that can be read in full, so an enabled tint is
    // never left without a colour.
    bw.tint = kDefaultTint;
    const d::Value* tint = desc->get("tintColor");
    const d::Descriptor* td = nullptr;
    if (tint) {
      if (const auto* o = tint->as<d::val::Object>())
        td = &o->d;
      else if (const auto* g = tint->as<d::val::GlobalObject>())
        td = &g->d;
    }
    if (td) {
      // Plain RGB on the 0..255 scale is decoded here; other classes, and RGB that carries float
      // fields, go to the general colour reader. If one of the three channels is missing, the
      // default tint stays.
      if (td->class_id.matches("RGBC") && !td->get("redFloat")) {
        const auto r = blocks::num(td->get("Rd  ")), g = blocks::num(td->get("Grn ")),
                   b = blocks::num(td->get("Bl  "));
        if (r && g && b)
          bw.tint = adj::Rgb{clampf(static_cast<float>(*r / 255.0), 0, 1),
                             clampf(static_cast<float>(*g / 255.0), 0, 1),
                             clampf(static_cast<float>(*b / 255.0), 0, 1)};
      } else if (const auto c = blocks::color_from_desc(*td)) {
        bw.tint = clamp_rgb(c->to_rgb());
      }
    }
  }
  return bw;
}

std::optional<Adjustment> parse_photo_filter(Span p) {
  const auto version = u16_at(p, 0);
  if (!version) return std::nullopt;
  adj::PhotoFilter pf;
  std::uint32_t density = 0;
  std::size_t flag_at = 0;
  // Version 2 stores a colour space and four components, the density at 12 and the flag at 16.
  // Version 3 stores three 32-bit coordinates instead, which moves them to 14 and 18.
  if (*version == 2) {
    const auto space = u16_at(p, 2);
    if (!space || (*space != 0 && *space != 2 && *space != 7 && *space != 8)) return std::nullopt;
    if (p.size() < 12) return std::nullopt;
    const auto color =
        channel_map::decode_known_color(*space, *u16_at(p, 4), *u16_at(p, 6), *u16_at(p, 8), *u16_at(p, 10));
    if (!color) return std::nullopt;
    pf.color = clamp_rgb(color->to_rgb());
    const auto dens = u32_at(p, 12);
    if (!dens) return std::nullopt;
    density = *dens;
    flag_at = 16;
  } else if (*version == 3) {
    const auto x = u32_at(p, 2), y = u32_at(p, 6), z = u32_at(p, 10);
    if (!x || !y || !z) return std::nullopt;
    // Fixed point with 32768 as 1.0; anything over 2.0 is rejected as implausible.
    const double X = *x / 32768.0, Y = *y / 32768.0, Z = *z / 32768.0;
    if (X > 2.0 || Y > 2.0 || Z > 2.0) return std::nullopt;
    // Scales the coordinates by the D50 white point and converts them to linear sRGB. Three stored
    // values of 32768 give X = Y = Z = 1, and all three channels then come out at 1 to within
    // rounding, which is white.
    const double xp = 0.96422 * X, zp = 0.82521 * Z;
    const double r = 3.133856 * xp - 1.616867 * Y - 0.490615 * zp;
    const double g = -0.978768 * xp + 1.916142 * Y + 0.033454 * zp;
    const double b = 0.071945 * xp - 0.228991 * Y + 1.405243 * zp;
    pf.color = {srgb_encode(r), srgb_encode(g), srgb_encode(b)};
    const auto dens = u32_at(p, 14);
    if (!dens) return std::nullopt;
    density = *dens;
    flag_at = 18;
  } else {
    return std::nullopt;
  }
  // The flag is the last byte read, and its offset depends on the version, so its presence is
  // checked once for both.
  if (p.size() <= flag_at) return std::nullopt;
  // The density is a percentage: 25 becomes 0.25, and anything above 100 is capped at 1.
  pf.density = std::min(static_cast<float>(density) / 100.0f, 1.0f);
  pf.preserve_luminosity = p[flag_at] != 0;
  return pf;
}

std::optional<Adjustment> parse_color_balance(Span p) {
  // Nine signed 16-bit values fill bytes 0 to 17, in triples at 0, 6 and 12, and the flag is byte
  // 18.
  if (p.size() < 19) return std::nullopt;
  adj::ColorBalance cb;
  for (std::size_t i = 0; i < 3; ++i) {
    cb.shadows[i] = clampf(*i16_at(p, 2 * i), -100, 100);
    cb.midtones[i] = clampf(*i16_at(p, 6 + 2 * i), -100, 100);
    cb.highlights[i] = clampf(*i16_at(p, 12 + 2 * i), -100, 100);
  }
  cb.preserve_luminosity = p[18] != 0;
  return cb;
}

// Looks up only the LUT file name and returns nullopt when it is missing or isn't text, which lets
// read_lookup try the other name.
std::optional<std::string> desc_text(const d::Descriptor& desc) {
  const d::Value* v = desc.get("LUT3DFileName");
  if (!v) return std::nullopt;
  const auto* t = v->as<d::val::Text>();
  if (!t) return std::nullopt;
  return t->s.to_string_lossy();
}

// Explains a failure in words meant to be put into a longer message. parse_lookup is the variant
// that drops the reason and only reports that there is no result.
std::expected<adj::ColorLookup, std::string> read_lookup(Span p) {
  if (p.size() < 2) return std::unexpected(std::string("the block is truncated"));
  const std::uint16_t version = *u16_at(p, 0);
  if (version != 1) return std::unexpected(fmt::format("unknown version {}", version));
  psd::Reader r(p.subspan(2));
  auto vd = d::VersionedDescriptor::read(r);
  if (!vd) return std::unexpected(fmt::format("unreadable settings ({})", vd.error().message()));
  const d::Descriptor& desc = vd->descriptor;
  const d::Value* data = desc.get("LUT3DFileData");
  if (!data)
    return std::unexpected(std::string(
        "it uses a colour profile (abstract or device link), not a LUT file, which isn't supported yet"));
  const auto* raw = data->as<d::val::RawData>();
  if (!raw || raw->b.empty()) return std::unexpected(std::string("its LUT data is empty"));
  // Cube is assumed when the format is missing or not recognised. The made-up file name carries
  // the matching extension for the LUT parser, while format is used only in the error text.
  std::string_view format = "CUBE", name = "lookup.cube";
  if (const d::Value* f = desc.get("LUTFormat")) {
    if (const auto* e = f->as<d::val::Enumerated>()) {
      if (e->value.bytes == "LUTFormatLOOK") {
        format = "LOOK";
        name = "lookup.look";
      } else if (e->value.bytes == "LUTFormat3DL") {
        format = "3DL";
        name = "lookup.3dl";
      }
    }
  }
  auto table = cms::lutfile::parse(name, raw->b);
  if (!table)
    return std::unexpected(fmt::format("its {} LUT can't be read ({})", format, table.error().message));
  adj::ColorLookup cl;
  if (auto text = desc_text(desc)) {
    cl.name = std::move(*text);
  } else if (const d::Value* nm = desc.get("NM  ")) {
    if (const auto* t = nm->as<d::val::Text>()) cl.name = t->s.to_string_lossy();
  }
  if (const d::Value* dt = desc.get("Dthr"))
    if (const auto* b = dt->as<d::val::Boolean>()) cl.dither = b->v;
  cl.size = static_cast<std::uint32_t>(table->size);
  // The values are moved into an immutable shared vector, so copies of the adjustment can share
  // one table.
  cl.lut = std::make_shared<const std::vector<float>>(std::move(table->values));
  cl.tetrahedral = false;
  return cl;
}

std::optional<Adjustment> parse_lookup(Span p) {
  auto cl = read_lookup(p);
  if (!cl) return std::nullopt;
  return Adjustment(std::move(*cl));
}

Adjustment parse(const Key& key, Span payload, std::optional<Span> cged, int mode) {
  std::optional<Adjustment> out;
  if (key == key_of("brit"))
    out = parse_brightness(payload, cged);
  else if (key == key_of("levl"))
    out = parse_levels(payload);
  else if (key == key_of("curv"))
    out = parse_curves(payload);
  else if (key == key_of("expA"))
    out = parse_exposure(payload);
  else if (key == key_of("vibA"))
    out = parse_vibrance(payload);
  else if (key == key_of("hue2"))
    out = parse_hue_saturation(payload);
  else if (key == key_of("blnc"))
    out = parse_color_balance(payload);
  else if (key == key_of("blwh"))
    out = parse_black_white(payload);
  else if (key == key_of("phfl"))
    out = parse_photo_filter(payload);
  else if (key == key_of("mixr")) {
    // In CMYK and in the modes sharing code 4, a mixer that uses its black source is left unparsed
    // and kept as raw bytes, since reading it as RGB would lose that source.
    if ((mode != 2 && mode != 4) || mixer_black_sources_zero(payload)) out = parse_channel_mixer(payload);
  } else if (key == key_of("clrL"))
    out = parse_lookup(payload);
  else if (key == key_of("nvrt"))
    out = adj::Invert{};
  else if (key == key_of("post"))
    out = parse_posterize(payload);
  else if (key == key_of("thrs"))
    out = parse_threshold(payload);
  else if (key == key_of("grdm"))
    out = parse_gradient_map(payload);
  else if (key == key_of("selc"))
    out = parse_selective_color(payload);
  // Catches unknown keys and failed readers alike, so nothing is lost when a block isn't
  // understood. Only successful results reach the mode fix-ups.
  if (!out) return unsupported(key, payload);
  if (auto* l = out->get_if<adj::Levels>()) fix_up_levels(*l, mode);
  if (auto* c = out->get_if<adj::Curves>()) fix_up_curves(*c, mode);
  return std::move(*out);
}

// Mirrors levels_record, including its field order with gamma last.
void levels_write(Bytes& out, const adj::LevelsChannel& ch) {
  psd::put_u16(out, level16(ch.in_black));
  psd::put_u16(out, level16(ch.in_white));
  psd::put_u16(out, level16(ch.out_black));
  psd::put_u16(out, level16(ch.out_white));
  // Gamma goes out in hundredths, kept within 1..999: 1.0 gives 100 and 0.001 rounds to 0, then
  // becomes 1. NaN is tested separately because clamp would let it through to the integer cast,
  // which is undefined for it.
  const double gamma = std::round(static_cast<double>(ch.gamma) * 100.0);
  psd::put_u16(
      out, std::isnan(gamma) ? std::uint16_t{1} : static_cast<std::uint16_t>(std::clamp(gamma, 1.0, 999.0)));
}

Bytes write_gradient_map(const std::vector<std::pair<float, adj::Rgb>>& stored, bool reverse, bool dither) {
  std::vector<std::pair<float, adj::Rgb>> stops = stored;
  // parse_gradient_map refuses fewer than two stops, so an empty map becomes black to white and a
  // single stop is repeated at both ends. The braced list copies the old colour before the
  // assignment replaces the vector.
  if (stops.empty())
    stops = {{0.0f, {0, 0, 0}}, {1.0f, {1, 1, 1}}};
  else if (stops.size() == 1)
    stops = {{0.0f, stops[0].second}, {1.0f, stops[0].second}};
  Bytes out;
  psd::put_u16(out, 1);
  psd::put_u8(out, reverse ? 1 : 0);
  psd::put_u8(out, dither ? 1 : 0);
  // The name length counts the terminator: six letters and the zero written after them.
  psd::put_u32(out, 7);
  for (char ch : std::string_view("Custom")) psd::put_u16(out, static_cast<std::uint16_t>(ch));
  psd::put_u16(out, 0);
  const std::size_t count = std::min<std::size_t>(stops.size(), 65535);
  psd::put_u16(out, static_cast<std::uint16_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    const auto& [position, rgb] = stops[i];
    psd::put_u32(out, round_to<std::uint32_t>(static_cast<double>(clamp_nan(position, 0, 1)) * 4096.0));
    // A midpoint of 50 is halfway, which gives the plain interpolation the document uses. With the
    // colour space, three components, an unused fourth and two closing bytes, the stop comes to 20
    // bytes.
    psd::put_u32(out, 50);
    psd::put_u16(out, 0);
    for (float c : rgb) psd::put_u16(out, component16(c));
    psd::put_u16(out, 0);
    psd::put_u16(out, 0);
  }
  psd::put_u16(out, 2);
  for (std::uint32_t location : {0u, 4096u}) {
    psd::put_u32(out, location);
    psd::put_u32(out, 50);
    psd::put_u16(out, 255);
  }
  psd::put_u16(out, 2);     // expansion count
  psd::put_u16(out, 0);     // interpolation
  // Counts the bytes from the mode through the eight 16-bit values at the end: 16 for the single
  // fields and 16 for the two loops. The last zero word lies outside it.
  psd::put_u16(out, 32);    // length
  psd::put_u16(out, 0);     // mode
  psd::put_u32(out, 0);     // random seed
  psd::put_u16(out, 0);     // show transparency
  psd::put_u16(out, 0);     // use vector colour
  psd::put_u32(out, 2048);  // roughness
  psd::put_u16(out, 3);     // colour model
  for (int i = 0; i < 4; ++i) psd::put_u16(out, 0);
  for (int i = 0; i < 4; ++i) psd::put_u16(out, 32768);
  psd::put_u16(out, 0);
  return out;
}

// Usually returns one block. Brightness/contrast gives two, and an Unsupported value whose key
// isn't four bytes long gives none, so callers must accept an empty result.
std::vector<Block> write(const Adjustment& adjustment) {
  std::vector<Block> out;
  auto one = [&](const char(&key)[5], Bytes data) { out.push_back(Block{key_of(key), std::move(data)}); };
  std::visit(
      [&](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        Bytes p;
        if constexpr (std::is_same_v<T, adj::BrightnessContrast>) {
          put_i16r(p, a.brightness);
          put_i16r(p, a.contrast);
          psd::put_u16(p, 127);
          psd::put_u8(p, 0);
          one("brit", std::move(p));
          // The second block carries the legacy flag, which the fixed payload has no room for.
          // parse_brightness prefers this block, so both must hold the same numbers.
          d::Descriptor desc = null_descriptor();
          desc = std::move(desc)
                     .with("Vrsn", d::val::Integer{1})
                     .with("Brgh", integer(a.brightness))
                     .with("Cntr", integer(a.contrast))
                     .with("means", d::val::Integer{127})
                     .with("Lab ", d::val::Boolean{false})
                     .with("useLegacy", d::val::Boolean{a.legacy})
                     .with("Auto", d::val::Boolean{false});
          one("CgEd", versioned_bytes(std::move(desc)));
        } else if constexpr (std::is_same_v<T, adj::Levels>) {
          psd::put_u16(p, 2);
          levels_write(p, a.master);
          for (const auto& ch : a.per_channel) levels_write(p, ch);
          // Without CMYK the fifth record is an identity, whatever black holds. With the 24
          // records after it there are 29 in all, and the payload is 2 + 290 = 292 bytes.
          levels_write(p, a.space == adj::ToneSpace::Cmyk ? a.black : kIdentityLevels);
          for (int i = 5; i < 29; ++i) levels_write(p, kIdentityLevels);
          one("levl", std::move(p));
        } else if constexpr (std::is_same_v<T, adj::Curves>) {
          one("curv", write_curves(a));
        } else if constexpr (std::is_same_v<T, adj::Exposure>) {
          psd::put_u16(p, 1);
          for (float v : {a.exposure, a.offset, a.gamma}) psd::put_u32(p, std::bit_cast<std::uint32_t>(v));
          psd::put_u8(p, 1);
          one("expA", std::move(p));
        } else if constexpr (std::is_same_v<T, adj::Vibrance>) {
          d::Descriptor desc = null_descriptor();
          desc = std::move(desc)
                     .with("vibrance", integer(clamp_nan(a.vibrance, -100, 100)))
                     .with("Strt", integer(clamp_nan(a.saturation, -100, 100)));
          one("vibA", versioned_bytes(std::move(desc)));
        } else if constexpr (std::is_same_v<T, adj::HueSaturation>) {
          one("hue2", write_hue_saturation(a));
        } else if constexpr (std::is_same_v<T, adj::ColorBalance>) {
          for (const auto* triple : {&a.shadows, &a.midtones, &a.highlights})
            for (float v : *triple) put_i16r(p, clamp_nan(v, -100, 100));
          psd::put_u8(p, a.preserve_luminosity ? 1 : 0);
          psd::put_u8(p, 0);
          one("blnc", std::move(p));
        } else if constexpr (std::is_same_v<T, adj::BlackWhite>) {
          one("blwh", write_black_white(a));
        } else if constexpr (std::is_same_v<T, adj::PhotoFilter>) {
          // The version 2 layout with an RGB colour is used even if the filter was read from
          // version 3. Three padding bytes bring the payload to 20.
          psd::put_u16(p, 2);
          psd::put_u16(p, 0);
          for (float c : a.color) psd::put_u16(p, component16(c));
          psd::put_u16(p, 0);
          psd::put_u32(p, round_to<std::uint32_t>(static_cast<double>(clamp_nan(a.density, 0, 1)) * 100.0));
          psd::put_u8(p, a.preserve_luminosity ? 1 : 0);
          for (int i = 0; i < 3; ++i) psd::put_u8(p, 0);
          one("phfl", std::move(p));
        } else if constexpr (std::is_same_v<T, adj::ChannelMixer>) {
          psd::put_u16(p, 1);
          psd::put_u16(p, a.monochrome ? 1 : 0);
          for (const auto& row : a.matrix) {
            auto pct = [](float v) { return clamp_nan(v * 100.0f, -200, 200); };
            put_i16r(p, pct(row[0]));
            put_i16r(p, pct(row[1]));
            put_i16r(p, pct(row[2]));
            // The matrix has no black source, so its slot is zero; that is also what
            // mixer_black_sources_zero looks for when the block is read in a CMYK document.
            psd::put_i16(p, 0);
            put_i16r(p, pct(row[3]));
          }
          one("mixr", std::move(p));
        } else if constexpr (std::is_same_v<T, adj::ColorLookup>) {
          one("clrL", write_lookup(a));
        } else if constexpr (std::is_same_v<T, adj::Invert>) {
          one("nvrt", {});
        } else if constexpr (std::is_same_v<T, adj::Posterize>) {
          // Counts outside 2..255 are pulled in, so a 0 accepted by parse_posterize is written as
          // 2.
          psd::put_u16(p, static_cast<std::uint16_t>(std::clamp<std::uint32_t>(a.levels, 2, 255)));
          psd::put_u16(p, 0);
          one("post", std::move(p));
        } else if constexpr (std::is_same_v<T, adj::Threshold>) {
          // The lowest level written is 1, so a threshold of 0 doesn't come back as exactly 0.
          psd::put_u16(p, std::max<std::uint16_t>(level16(clamp_nan(a.level, 0, 1)), 1));
          psd::put_u16(p, 0);
          one("thrs", std::move(p));
        } else if constexpr (std::is_same_v<T, adj::GradientMap>) {
          one("grdm", write_gradient_map(a.stops, a.reverse, a.dither));
        } else if constexpr (std::is_same_v<T, adj::SelectiveColor>) {
          psd::put_u16(p, 1);
          // The stored flag is inverted: 0 means relative. The eight zero bytes after it put the
          // first group at offset 12, where parse_selective_color expects it.
          psd::put_u16(p, a.relative ? 0 : 1);
          for (int i = 0; i < 8; ++i) psd::put_u8(p, 0);
          for (const auto& group : a.adjustments)
            for (float v : group) put_i16r(p, clamp_nan(v, -100, 100));
          one("selc", std::move(p));
        } else if constexpr (std::is_same_v<T, adj::Unsupported>) {
          // The copy below takes exactly four bytes, so a key of another length is dropped before
          // it could be read past its end or cut short.
          if (a.psd_key.size() != 4) return;
          Key key;
          std::memcpy(key.data(), a.psd_key.data(), 4);
          out.push_back(Block{key, a.raw});
        }
      },
      adjustment.variant());
  return out;
}

}  // namespace ostrel::io::adjust_map
