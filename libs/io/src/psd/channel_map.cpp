/*
 * Converts between packed big-endian channel display records and the document's alpha channels. On
 * reading, apply_display_info walks fixed-size records and decode_known_color turns each colour
 * into RGB. On writing, display_info emits one record per channel with its colour already
 * converted to RGB, so a colour's original space does not survive a round trip. Records and
 * channels are paired by position alone, so both directions depend on the channel order staying
 * the same.
 */
#include "ostrel/io/psd_channels.hpp"

#include <algorithm>
#include <cmath>

namespace ostrel::io::channel_map {
namespace {

using color::Color;
using color::ColorMode;

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

Color rgb(float r, float g, float b) { return Color{ColorMode::Rgb, {r, g, b, 0}, 1.0f}; }

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// NaN is replaced first because clamp would let it through and converting it to an integer is
// undefined. 0.5 gives 32767.5, which rounds to 32768.
std::uint16_t unit16(float v) {
  const double c = std::isnan(v) ? 0.0 : std::clamp(static_cast<double>(v), 0.0, 1.0);
  return static_cast<std::uint16_t>(std::round(c * 65535.0));
}

}  // namespace

std::optional<Color> decode_known_color(std::uint16_t space, std::uint16_t c1, std::uint16_t c2, std::uint16_t c3,
                                        std::uint16_t c4) {
  const auto u = [](std::uint16_t v) { return static_cast<float>(v) / 65535.0f; };
  switch (space) {
    case 0: return rgb(u(c1), u(c2), u(c3));
    case 1: {
      // A hue of 65535 is a full 360 degrees, which fmod wraps to 0, so the sector stays within 0
      // to 5. 21845 is about 120 degrees, sector 2, and with full saturation and value gives pure
      // green.
      const float h = std::fmod(u(c1) * 360.0f, 360.0f) / 60.0f;
      const float s = std::min(u(c2), 1.0f);
      const float v = std::min(u(c3), 1.0f);
      const float i = std::floor(h);
      const float f = h - i;
      const float p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
      switch (static_cast<int>(i)) {
        case 0: return rgb(v, t, p);
        case 1: return rgb(q, v, p);
        case 2: return rgb(p, v, t);
        case 3: return rgb(p, q, v);
        case 4: return rgb(t, p, v);
        default: return rgb(v, p, q);
      }
    }
    case 2: {
      // Ink is stored inverted: 65535 means none and 0 means full coverage.
      const Color ink{ColorMode::Cmyk, {1 - u(c1), 1 - u(c2), 1 - u(c3), 1 - u(c4)}, 1.0f};
      const auto r = ink.to_rgb();
      return rgb(r[0], r[1], r[2]);
    }
    case 7: {
      const float l = static_cast<float>(std::min<std::uint16_t>(c1, 10000)) / 10000.0f;
      // Signed hundredths are shifted into 0 to 1: -12800 gives 0, 0 gives 128/255 and 12700 gives
      // 1.
      const float a = (static_cast<float>(static_cast<std::int16_t>(c2)) / 100.0f + 128.0f) / 255.0f;
      const float b = (static_cast<float>(static_cast<std::int16_t>(c3)) / 100.0f + 128.0f) / 255.0f;
      const auto r = Color{ColorMode::Lab, {l, a, b, 0}, 1.0f}.to_rgb();
      return rgb(r[0], r[1], r[2]);
    }
    case 8: {
      // 10000 is black and 0 is white, hence the subtraction.
      const float g = 1.0f - static_cast<float>(std::min<std::uint16_t>(c1, 10000)) / 10000.0f;
      return rgb(g, g, g);
    }
    default: return std::nullopt;
  }
}

void apply_display_info(std::span<const std::uint8_t> data, bool new_form, std::size_t skip,
                        std::span<doc::AlphaChannel> channels) {
  const std::size_t size = new_form ? 13 : 14;
  std::size_t start = 0;
  if (new_form) {
    if (data.size() < 4) return;
    start = 4;
  }
  // Division drops a partial last record, so the reads below stay in bounds: 31 bytes in the new
  // form hold (31 - 4) / 13 = 2 records.
  const std::size_t entries = (data.size() - start) / size;
  std::size_t ch = 0;
  for (std::size_t e = skip; e < entries && ch < channels.size(); ++e, ++ch) {
    const std::uint8_t* p = data.data() + start + e * size;
    const std::uint16_t space = be16(p);
    const std::uint16_t c1 = be16(p + 2), c2 = be16(p + 4), c3 = be16(p + 6), c4 = be16(p + 8);
    // An unknown colour space is read as if its first three components were RGB.
    const Color col = decode_known_color(space, c1, c2, c3, c4)
                          .value_or(rgb(c1 / 65535.0f, c2 / 65535.0f, c3 / 65535.0f));
    const float opacity = static_cast<float>(std::min<std::uint16_t>(be16(p + 10), 100)) / 100.0f;
    const std::uint8_t kind = p[12];
    auto& channel = channels[ch];
    // A spot record leaves color, opacity and indicates alone, while the other branch clears spot.
    if (kind == 2) {
      channel.spot = std::pair{col, opacity};
    } else {
      channel.color = col;
      channel.opacity = opacity;
      channel.spot.reset();
      channel.indicates = kind == 0 ? doc::ColorIndicates::SelectedAreas : doc::ColorIndicates::MaskedAreas;
    }
  }
}

std::vector<std::uint8_t> display_info(std::span<const doc::AlphaChannel> channels, bool leading_transparency) {
  std::vector<std::uint8_t> out{0, 0, 0, 1};
  auto entry = [&](const Color& c, float opacity, std::uint8_t kind) {
    const auto r = c.to_rgb();
    put16(out, 0);
    put16(out, unit16(r[0]));
    put16(out, unit16(r[1]));
    put16(out, unit16(r[2]));
    put16(out, 0);
    const double o = std::isnan(opacity) ? 0.0 : std::clamp(static_cast<double>(opacity), 0.0, 1.0);
    put16(out, static_cast<std::uint16_t>(std::round(o * 100.0)));
    out.push_back(kind);
  };
  // This extra record has no entry in channels, so reading the result back needs a skip of 1.
  if (leading_transparency) entry(rgb(1, 0, 0), 1.0f, 1);
  for (const auto& ch : channels) {
    if (ch.spot) {
      entry(ch.spot->first, ch.spot->second, 2);
    } else {
      entry(ch.color, ch.opacity, ch.indicates == doc::ColorIndicates::SelectedAreas ? 0 : 1);
    }
  }
  return out;
}

}  // namespace ostrel::io::channel_map
