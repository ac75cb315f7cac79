/*
 * Converts raw channel planes to one byte per sample, packs such planes into RGBA, and builds a
 * lookup table that takes a white matte out of a colour. A plane goes through plane_to_u8 first,
 * because interleave expects exactly one byte per pixel in each plane it is given. Both report a
 * failed allocation, an unsupported format or a size they refuse as an error result. The alpha
 * byte is carried through without touching the colours, so removing a matte is a separate step for
 * the caller.
 */
#include "ostrel/psd/pixels.hpp"

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <new>

namespace ostrel::psd::pixels {
namespace {

// NaN has to be caught first, since it fails both range comparisons and would reach the integer
// cast. Infinities are clamped like other out-of-range values, and 0.5 gives 127.5, which rounds
// to 128.
std::uint8_t float_to_u8(float x) {
  if (std::isnan(x)) return 0;
  const float c = x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
  const float v = std::round(c * 255.0f);
  return static_cast<std::uint8_t>(v > 255.0f ? 255.0f : v);
}

// Turns the exception of an oversized or failed allocation into a limit error, so callers handle
// it like other failures.
Result<Bytes> allocate(std::uint64_t n, const char* message) {
  try {
    return Bytes(static_cast<std::size_t>(n));
  } catch (const std::exception&) {
    return std::unexpected(PsdError::limit(message));
  }
}

}  // namespace

Result<Bytes> plane_to_u8(ByteView plane, std::uint16_t depth, std::uint64_t width, std::uint64_t height) {
  constexpr const char* kNoMemory = "not enough memory for the converted plane";
  switch (depth) {
    case 1: {
      std::uint64_t n = 0;
      if (__builtin_mul_overflow(width, height, &n)) return std::unexpected(PsdError::limit("plane size overflow"));
      auto out = allocate(n, kNoMemory);
      if (!out) return out;
      // Rows start on a byte boundary: a width of 10 takes 2 bytes per row, and the 6 spare bits
      // are skipped.
      const std::uint64_t row_bytes = width / 8 + (width % 8 != 0);
      std::uint8_t* o = out->data();
      for (std::uint64_t y = 0; y < height; ++y) {
        const std::uint64_t base = y * row_bytes;
        for (std::uint64_t x = 0; x < width; ++x) {
          const std::uint64_t at = base + x / 8;
          // A plane that is too short reads as zero bits, which come out as 255. Bits run from the
          // highest down, and a set bit is black (0).
          const std::uint8_t byte = at < plane.size() ? plane[at] : 0;
          *o++ = (byte >> (7 - x % 8)) & 1 ? 0 : 255;
        }
      }
      return out;
    }
    case 8: {
      auto out = allocate(plane.size(), kNoMemory);
      if (!out) return out;
      std::copy(plane.begin(), plane.end(), out->begin());
      return out;
    }
    case 16: {
      auto out = allocate(plane.size() / 2, kNoMemory);
      if (!out) return out;
      const std::uint8_t* p = plane.data();
      std::uint8_t* o = out->data();
      for (std::size_t i = 0, n = out->size(); i < n; ++i) {
        // Samples are big-endian, and an odd last byte is ignored. Adding 32767 before dividing
        // rounds to nearest: 32768 becomes 8388607 / 65535 = 128. The largest product, 65535 *
        // 255, still fits in 32 bits.
        const std::uint32_t v = (std::uint32_t{p[2 * i]} << 8) | p[2 * i + 1];
        o[i] = static_cast<std::uint8_t>((v * 255 + 32767) / 65535);
      }
      return out;
    }
    case 32: {
      auto out = allocate(plane.size() / 4, kNoMemory);
      if (!out) return out;
      const std::uint8_t* p = plane.data();
      std::uint8_t* o = out->data();
      for (std::size_t i = 0, n = out->size(); i < n; ++i) {
        // Assembles the big-endian bytes by shifting, so the float comes out the same on any host
        // byte order.
        const std::uint32_t bits = (std::uint32_t{p[4 * i]} << 24) | (std::uint32_t{p[4 * i + 1]} << 16) |
                                   (std::uint32_t{p[4 * i + 2]} << 8) | p[4 * i + 3];
        o[i] = float_to_u8(std::bit_cast<float>(bits));
      }
      return out;
    }
    default:
      return std::unexpected(PsdError::unsupported(fmt::format("depth {}", depth)));
  }
}

Result<Bytes> interleave(ColorMode mode, std::span<const ByteView> planes, std::optional<ByteView> alpha,
                         ByteView color_mode_data, std::uint64_t n) {
  std::size_t colours = 0;
  switch (mode) {
    case ColorMode::Bitmap:
    case ColorMode::Grayscale:
    case ColorMode::Indexed:
    case ColorMode::Duotone:
      colours = 1;
      break;
    case ColorMode::Rgb:
      colours = 3;
      break;
    case ColorMode::Cmyk:
      colours = 4;
      break;
    default:
      return std::unexpected(PsdError::unsupported(fmt::format("rgba8 for color mode {}", color_mode_name(mode))));
  }
  const auto mismatch = [] { return std::unexpected(PsdError::invalid("channel size mismatch")); };
  // The loops below index raw pointers up to n without further checks, so the plane count and the
  // length of each plane, alpha included, must be settled here.
  if (planes.size() != colours) return mismatch();
  for (const auto& p : planes) {
    if (p.size() != n) return mismatch();
  }
  if (alpha && alpha->size() != n) return mismatch();
  if (n > 2147483648ull) return std::unexpected(PsdError::limit("RGBA output exceeds MAX_DECODED_BYTES"));
  auto out = allocate(4 * n, "not enough memory for RGBA output");
  if (!out) return out;
  std::uint8_t* o = out->data();
  const std::uint8_t* a = alpha ? alpha->data() : nullptr;
  for (std::uint64_t i = 0; i < n; ++i) o[4 * i + 3] = a ? a[i] : 255;
  switch (mode) {
    case ColorMode::Rgb: {
      const std::uint8_t *r = planes[0].data(), *g = planes[1].data(), *b = planes[2].data();
      for (std::uint64_t i = 0; i < n; ++i) {
        o[4 * i] = r[i];
        o[4 * i + 1] = g[i];
        o[4 * i + 2] = b[i];
      }
      break;
    }
    case ColorMode::Indexed: {
      const std::uint8_t* p = planes[0].data();
      // The palette is planar: 256 reds, then 256 greens, then 256 blues. Index 5 reads bytes 5,
      // 261 and 517, and entries past the end of a short palette read as 0.
      const auto at = [&](std::size_t k) -> std::uint8_t { return k < color_mode_data.size() ? color_mode_data[k] : 0; };
      for (std::uint64_t i = 0; i < n; ++i) {
        o[4 * i] = at(p[i]);
        o[4 * i + 1] = at(p[i] + 256u);
        o[4 * i + 2] = at(p[i] + 512u);
      }
      break;
    }
    case ColorMode::Cmyk: {
      const std::uint8_t *c = planes[0].data(), *m = planes[1].data(), *y = planes[2].data(), *k = planes[3].data();
      for (std::uint64_t i = 0; i < n; ++i) {
        const unsigned kk = k[i];
        // The samples are stored inverted, 255 meaning no ink, so colour times black gives RGB
        // directly. With c = 200 and k = 100 this is 20127 / 255 = 78.
        o[4 * i] = static_cast<std::uint8_t>((c[i] * kk + 127) / 255);
        o[4 * i + 1] = static_cast<std::uint8_t>((m[i] * kk + 127) / 255);
        o[4 * i + 2] = static_cast<std::uint8_t>((y[i] * kk + 127) / 255);
      }
      break;
    }
    // Bitmap, Grayscale and Duotone end up here, since the first switch has already turned away
    // the modes without a colour count.
    default: {
      const std::uint8_t* g = planes[0].data();
      for (std::uint64_t i = 0; i < n; ++i) o[4 * i] = o[4 * i + 1] = o[4 * i + 2] = g[i];
    }
  }
  return out;
}

// Indexed by alpha * 256 + colour. The table is built on the first call and shared afterwards.
const std::array<std::uint8_t, 65536>& unmatte_u8_table() {
  static const auto table = [] {
    std::array<std::uint8_t, 65536> t{};
    for (unsigned a = 0; a < 256; ++a) {
      for (unsigned c = 0; c < 256; ++c) {
        unsigned v = c;
        if (a >= 1 && a <= 254) {
          // Solves c = v * a / 255 + (255 - a) for v. With a = 128 and c = 200, over is 73 and v
          // is (18615 + 64) / 128 = 145. Colours darker than the matte allows give 0, while alpha
          // 0 and 255 keep c, which also avoids dividing by zero.
          const unsigned over = c + a > 255 ? c + a - 255 : 0;
          v = std::min(255u, (255 * over + a / 2) / a);
        }
        t[a * 256 + c] = static_cast<std::uint8_t>(v);
      }
    }
    return t;
  }();
  return table;
}

}  // namespace ostrel::psd::pixels
