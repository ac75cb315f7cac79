/*
 * Converts between the records of a .pat file and document patterns, in both directions. Reading
 * parses the bytes into records and turns each one's separate big-endian planes into one
 * interleaved little-endian surface; writing does the reverse before the records are encoded. On
 * both paths CMYK colour samples are inverted and 16-bit Lab a and b are rescaled, so a change to
 * one direction needs its mirror in the other. Bit planes and palettes exist only on the reading
 * side, where they become 8-bit samples and RGB. The functions share no state.
 */
#include "pattern_map.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ostrel/raster/surface.hpp"

namespace ostrel::cmds::pattern_map {

using color::ColorMode;
using color::PixelFormat;
using color::SampleType;
using psd::patterns::PsdPattern;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Depth 1 planes as bytes: a set bit is black (0), a clear bit white (255).
Bytes expand_bits(const Bytes& plane, std::uint32_t w, std::uint32_t h) {
  // Rows are padded to whole bytes: a width of 10 takes 2 bytes, and the last 6 bits are ignored.
  const std::size_t row = (static_cast<std::size_t>(w) + 7) / 8;
  // Starting from 255 means that pixels beyond the end of a short plane come out white.
  Bytes out(static_cast<std::size_t>(w) * h, 255);
  for (std::size_t r = 0; r < h; ++r) {
    for (std::size_t c = 0; c < w; ++c) {
      const std::size_t at = r * row + c / 8;
      // The leftmost pixel sits in the highest bit, so column 10 is bit 5 of the row's second
      // byte.
      if (at < plane.size() && ((plane[at] >> (7 - c % 8)) & 1)) out[r * w + c] = 0;
    }
  }
  return out;
}

// Stretches the file's 16-bit a and b scale to the surface's: 32768 becomes 32896 and 65280
// becomes 65535. Larger inputs would pass 65535 and are clamped.
std::uint16_t lab_read(std::uint16_t v) {
  return static_cast<std::uint16_t>(std::min(65535.0, std::round(v * 257.0 / 256.0)));
}
// The inverse of lab_read: 32896 returns to 32768. The result is at most 65280, so no clamp is
// needed.
std::uint16_t lab_write(std::uint16_t v) {
  return static_cast<std::uint16_t>(std::round(v * 256.0 / 257.0));
}

}  // namespace

// Returns nothing for a record it cannot turn into pixels: a zero side, too few planes, or a
// palette image without a palette or with samples wider than a byte. Planes that are merely too
// short are accepted and filled up.
std::optional<doc::Pattern> from_psd(const PsdPattern& record) {
  const std::uint32_t w = record.width, h = record.height;
  if (w == 0 || h == 0) return std::nullopt;
  // The planes are copied because the expansions below rewrite them while the record stays const.
  std::vector<Bytes> planes = record.channels;
  std::optional<Bytes> alpha = record.alpha;
  std::uint16_t depth = record.depth;
  if (depth == 1) {
    for (Bytes& p : planes) p = expand_bits(p, w, h);
    if (alpha) *alpha = expand_bits(*alpha, w, h);
    depth = 8;
  }
  // Grey with one plane is the fallback for every mode number without a case below.
  ColorMode mode = ColorMode::Grayscale;
  std::size_t needed = 1;
  switch (record.mode) {
    case 2: {
      if (!record.palette || planes.empty()) return std::nullopt;
      const Bytes& pal = *record.palette;
      const std::size_t bps = depth == 16 ? 2 : depth == 32 ? 4 : 1;
      if (bps != 1) return std::nullopt;
      Bytes r(planes[0].size()), g(planes[0].size()), b(planes[0].size());
      for (std::size_t i = 0; i < planes[0].size(); ++i) {
        // The palette holds interleaved RGB triples: index 5 reads bytes 15, 16 and 17. Entries
        // past its end become 0.
        const std::size_t k = planes[0][i] * 3u;
        r[i] = k < pal.size() ? pal[k] : 0;
        g[i] = k + 1 < pal.size() ? pal[k + 1] : 0;
        b[i] = k + 2 < pal.size() ? pal[k + 2] : 0;
      }
      planes = {std::move(r), std::move(g), std::move(b)};
      mode = ColorMode::Rgb;
      needed = 3;
      break;
    }
    case 3: mode = ColorMode::Rgb; needed = 3; break;
    case 4: mode = ColorMode::Cmyk; needed = 4; break;
    case 9: mode = ColorMode::Lab; needed = 3; break;
    default: break;
  }
  // The pixel loop indexes planes[c] unchecked, so this test must come first. Surplus planes are
  // ignored.
  if (planes.size() < needed) return std::nullopt;
  const SampleType sample = depth == 16 ? SampleType::U16 : depth == 32 ? SampleType::F32 : SampleType::U8;
  const PixelFormat format{mode, sample, alpha.has_value()};
  const std::size_t bps = std::min<std::size_t>(color::bytes(sample), 4);
  const std::size_t n = format.channels();
  const std::size_t count = static_cast<std::size_t>(w) * h;
  Bytes out(count * n * bps, 0);
  for (std::size_t c = 0; c < n; ++c) {
    const bool is_alpha = alpha && c == n - 1;
    const Bytes& plane = is_alpha ? *alpha : planes[c];
    for (std::size_t i = 0; i < count; ++i) {
      std::uint8_t be[4] = {0, 0, 0, 0};
      const std::size_t at = i * bps;
      // Only a sample lying wholly inside the plane is copied. Otherwise the zeros in `be` stand
      // for a missing colour sample, which the CMYK inversion then turns into the maximum.
      if (at + bps <= plane.size()) {
        std::memcpy(be, plane.data() + at, bps);
      } else if (is_alpha) {
        // Missing alpha means opaque. For floats that has to be the bytes of 1.0, high byte first,
        // since four 0xFF bytes would be a NaN.
        if (sample == SampleType::F32) {
          const float one = 1.0f;
          std::uint32_t u;
          std::memcpy(&u, &one, 4);
          be[0] = static_cast<std::uint8_t>(u >> 24), be[1] = static_cast<std::uint8_t>(u >> 16);
          be[2] = static_cast<std::uint8_t>(u >> 8), be[3] = static_cast<std::uint8_t>(u);
        } else {
          std::fill_n(be, bps, 0xFF);
        }
      }
      // Big-endian in the file; the surface keeps samples little-endian.
      std::uint8_t* dst = out.data() + (i * n + c) * bps;
      if (sample == SampleType::U16) {
        std::uint16_t v = static_cast<std::uint16_t>((be[0] << 8) | be[1]);
        if (mode == ColorMode::Cmyk && !is_alpha) v = static_cast<std::uint16_t>(65535 - v);
        // Only a and b are rescaled; lightness, channel 0, and alpha pass through unchanged.
        if (mode == ColorMode::Lab && (c == 1 || c == 2)) v = lab_read(v);
        dst[0] = static_cast<std::uint8_t>(v), dst[1] = static_cast<std::uint8_t>(v >> 8);
      } else if (sample == SampleType::F32) {
        std::uint32_t u = (std::uint32_t{be[0]} << 24) | (std::uint32_t{be[1]} << 16) | (std::uint32_t{be[2]} << 8) | be[3];
        // Float CMYK is inverted as 1 - f. The bits travel through memcpy because reinterpreting
        // them by pointer would break aliasing rules.
        if (mode == ColorMode::Cmyk && !is_alpha) {
          float f;
          std::memcpy(&f, &u, 4);
          f = 1.0f - f;
          std::memcpy(&u, &f, 4);
        }
        for (int k = 0; k < 4; ++k) dst[k] = static_cast<std::uint8_t>(u >> (8 * k));
      } else {
        dst[0] = mode == ColorMode::Cmyk && !is_alpha ? static_cast<std::uint8_t>(255 - be[0]) : be[0];
      }
    }
  }
  doc::Pattern p;
  p.id = record.id;
  p.name = record.name;
  p.width = w;
  p.height = h;
  p.surface = raster::Surface::from_interleaved(format, {0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)}, out);
  return p;
}

// Splits the surface into planes, working on a copy so the caller's pattern keeps its format.
// Modes the records have no number for here are converted to RGB first.
PsdPattern to_psd(const doc::Pattern& pattern) {
  raster::Surface pixels = pattern.surface;
  PixelFormat f = pixels.format();
  if (f.mode != ColorMode::Grayscale && f.mode != ColorMode::Rgb && f.mode != ColorMode::Cmyk && f.mode != ColorMode::Lab) {
    f.mode = ColorMode::Rgb;
    pixels = pixels.convert(f);
  }
  PsdPattern out;
  out.name = pattern.name;
  out.id = pattern.id;
  out.width = pattern.width;
  out.height = pattern.height;
  // These numbers must match the cases in from_psd; 1 has none there and is read back through its
  // grey fallback.
  out.mode = f.mode == ColorMode::Grayscale ? 1 : f.mode == ColorMode::Rgb ? 3 : f.mode == ColorMode::Cmyk ? 4 : 9;
  out.depth = f.sample == SampleType::U16 ? 16 : f.sample == SampleType::F32 ? 32 : 8;
  const Bytes bytes = pixels.to_interleaved({0, 0, static_cast<std::int32_t>(pattern.width), static_cast<std::int32_t>(pattern.height)});
  const std::size_t bps = color::bytes(f.sample);
  const std::size_t n = f.channels();
  const std::size_t count = static_cast<std::size_t>(pattern.width) * pattern.height;
  std::vector<Bytes> planes(n, Bytes(count * bps));
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t c = 0; c < n; ++c) {
      const bool is_alpha = f.alpha && c == n - 1;
      const std::uint8_t* src = bytes.data() + (i * n + c) * bps;
      std::uint8_t* dst = planes[c].data() + i * bps;
      if (f.sample == SampleType::U16) {
        std::uint16_t v = static_cast<std::uint16_t>(src[0] | (src[1] << 8));
        // Inversion happens on the assembled value, before it is split high byte first: 0x1234
        // becomes 0xEDCB and is written as ED CB.
        if (f.mode == ColorMode::Cmyk && !is_alpha) v = static_cast<std::uint16_t>(65535 - v);
        if (f.mode == ColorMode::Lab && (c == 1 || c == 2)) v = lab_write(v);
        dst[0] = static_cast<std::uint8_t>(v >> 8), dst[1] = static_cast<std::uint8_t>(v);
      } else if (f.sample == SampleType::F32) {
        std::uint32_t u = std::uint32_t{src[0]} | (std::uint32_t{src[1]} << 8) | (std::uint32_t{src[2]} << 16) |
                          (std::uint32_t{src[3]} << 24);
        if (f.mode == ColorMode::Cmyk && !is_alpha) {
          float v;
          std::memcpy(&v, &u, 4);
          v = 1.0f - v;
          std::memcpy(&u, &v, 4);
        }
        for (int k = 0; k < 4; ++k) dst[k] = static_cast<std::uint8_t>(u >> (24 - 8 * k));
      } else {
        dst[0] = f.mode == ColorMode::Cmyk && !is_alpha ? static_cast<std::uint8_t>(255 - src[0]) : src[0];
      }
    }
  }
  // Alpha is the last plane and has its own field in the record, so it is taken out to leave only
  // colour planes in `channels`.
  if (f.alpha) {
    out.alpha = std::move(planes.back());
    planes.pop_back();
  }
  out.channels = std::move(planes);
  return out;
}

// A parse error fails the whole read, but a record from_psd cannot convert is just left out, so
// success may bring fewer patterns than the file has records, or none.
std::expected<std::vector<doc::Pattern>, std::string> read_pat(std::span<const std::uint8_t> bytes) {
  auto records = psd::patterns::parse_pat_file(bytes);
  if (!records) return std::unexpected("not a readable .pat file: " + records.error().message());
  std::vector<doc::Pattern> out;
  for (const PsdPattern& r : *records) {
    if (auto p = from_psd(r)) out.push_back(std::move(*p));
  }
  return out;
}

// Keeps the order of the patterns given; an encoding error yields only its message and no partial
// bytes.
std::expected<std::vector<std::uint8_t>, std::string> write_pat(std::span<const doc::Pattern> patterns) {
  std::vector<PsdPattern> records;
  records.reserve(patterns.size());
  for (const doc::Pattern& p : patterns) records.push_back(to_psd(p));
  auto bytes = psd::patterns::write_pat_file(records);
  if (!bytes) return std::unexpected(bytes.error().message());
  return std::move(*bytes);
}

}  // namespace ostrel::cmds::pattern_map
