/*
 * Resamples a surface through a projective map, either as a whole or cut to a rectangle. Both
 * public entry points end in one routine, which maps the content's corners forward to find the
 * output area and then goes through that area tile by tile. For an output tile it maps the tile's
 * box back through the inverse, reads just that part of the source as floats, samples it at pixel
 * centres and encodes the result into a fresh tile.
 */
#include "ostrel/algo/warp.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "ostrel/raster/tile.hpp"
#include "ostrel/raster/tile_driver.hpp"

namespace ostrel::algo::warp {
namespace {

using color::SampleType;
using raster::Surface;
using raster::Tile;

// The limit applies to the bounding box of the output, not to the pixels the picture covers in it.
constexpr double MAX_PIXELS = 1073741824.0;  // 2^30
constexpr std::int32_t SUPPORT = 3;          // the widest kernel reaches two pixels out, plus rounding

// Keys' cubic with a = −0.5.
inline float cubic(float t) noexcept {
  t = std::abs(t);
  if (t < 1.0f) return (1.5f * t - 2.5f) * t * t + 1.0f;
  if (t < 2.0f) return ((-0.5f * t + 2.5f) * t - 4.0f) * t + 2.0f;
  return 0.0f;
}

// Casting an out-of-range double to an integer is undefined, so the value is clamped first; the
// negated test also sends NaN to the low end. The limits stop more than 600 short of the 32-bit
// range, which lets mapped_bounds apply its margin without overflow.
std::int32_t clamp_i32(double v) {
  if (!(v > -2147483000.0)) return -2147483000;
  if (v > 2147483000.0) return 2147483000;
  return static_cast<std::int32_t>(v);
}

geom::Rect mapped_bounds(const Homography& h, const geom::Rect& r, std::int32_t grow) {
  const geom::Point corners[4] = {h.apply({double(r.x0), double(r.y0)}), h.apply({double(r.x1), double(r.y0)}),
                                  h.apply({double(r.x0), double(r.y1)}), h.apply({double(r.x1), double(r.y1)})};
  double x0 = corners[0].x, x1 = x0, y0 = corners[0].y, y1 = y0;
  for (const geom::Point& p : corners) {
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  }
  return {clamp_i32(std::floor(x0)) - grow, clamp_i32(std::floor(y0)) - grow, clamp_i32(std::ceil(x1)) + grow,
          clamp_i32(std::ceil(y1)) + grow};
}

// Floats of one output tile into the tile's bytes, one sample type for the whole tile.
template <SampleType S>
void encode(const float* in, std::size_t count, std::uint8_t* out) {
  for (std::size_t i = 0; i < count; ++i) {
    const float v = in[i];
    if constexpr (S == SampleType::U8) {
      // The negated test turns NaN into 0. Values between the ends are rounded to nearest: 0.5
      // gives 127.5 + 0.5, stored as 128.
      out[i] = !(v > 0.0f) ? 0 : v >= 1.0f ? 255 : static_cast<std::uint8_t>(v * 255.0f + 0.5f);
    } else if constexpr (S == SampleType::U16) {
      const std::uint16_t s =
          !(v > 0.0f) ? 0 : v >= 1.0f ? 65535 : static_cast<std::uint16_t>(v * 65535.0f + 0.5f);
      // Low byte first, whatever the byte order of the machine.
      out[2 * i] = static_cast<std::uint8_t>(s & 0xff);
      out[2 * i + 1] = static_cast<std::uint8_t>(s >> 8);
    } else {
      // Floats are stored unclamped, so bicubic overshoot is kept here.
      std::memcpy(out + 4 * i, &v, 4);
    }
  }
}

struct Scratch {
  std::vector<float> source;
  std::vector<float> out;
};

}  // namespace

Interp interp_from(std::string_view word) noexcept {
  if (word == "nearest" || word == "nearestNeighbor") return Interp::Nearest;
  if (word == "bilinear") return Interp::Bilinear;
  // An unknown word is no error: it selects bicubic.
  return Interp::Bicubic;
}

Homography Homography::from_affine(const geom::Affine& a) noexcept {
  const auto& m = a.m;
  // The affine is laid out column by column and the homography row by row; the last row 0 0 1
  // keeps the divisor in apply at 1.
  return {{m[0], m[2], m[4], m[1], m[3], m[5], 0, 0, 1}};
}

geom::Point Homography::apply(geom::Point p) const noexcept {
  // Where w is 0 the result is infinite or NaN; clamp_i32 and the range test in warp's pixel loop
  // cope with such values.
  const double w = m[6] * p.x + m[7] * p.y + m[8];
  return {(m[0] * p.x + m[1] * p.y + m[2]) / w, (m[3] * p.x + m[4] * p.y + m[5]) / w};
}

Homography Homography::inverse() const noexcept {
  const auto& a = m;
  // The inverse is the adjugate over the determinant. These cofactors serve twice, for the
  // determinant and as the first column of the result.
  const double c00 = a[4] * a[8] - a[5] * a[7], c01 = a[5] * a[6] - a[3] * a[8], c02 = a[3] * a[7] - a[4] * a[6];
  const double det = a[0] * c00 + a[1] * c01 + a[2] * c02;
  // A singular or non-finite matrix gives a default-constructed Homography, with no error for the
  // caller to see.
  if (det == 0.0 || !std::isfinite(det)) return {};
  const double k = 1.0 / det;
  return {{c00 * k, (a[2] * a[7] - a[1] * a[8]) * k, (a[1] * a[5] - a[2] * a[4]) * k, c01 * k,
           (a[0] * a[8] - a[2] * a[6]) * k, (a[2] * a[3] - a[0] * a[5]) * k, c02 * k,
           (a[1] * a[6] - a[0] * a[7]) * k, (a[0] * a[4] - a[1] * a[3]) * k}};
}

namespace {

// A clip changes two things: it replaces the source's own content bounds, and what lies outside it
// reads as zeros instead of the source's default pixel.
std::expected<Surface, raster::AllocationError> warp(const Surface& source, const std::optional<geom::Rect>& clip,
                                                     const Homography& map, Interp interp) {
  const color::PixelFormat format = source.format();
  const std::vector<float> fallback =
      clip ? std::vector<float>(format.channels(), 0.0f) : source.default_pixel();
  Surface out = Surface::with_default(format, fallback);
  const geom::Rect content = clip ? *clip : source.content_bounds();
  if (content.is_empty()) return out;
  const geom::Rect area = mapped_bounds(map, content, 1);
  if (static_cast<double>(area.width()) * static_cast<double>(area.height()) > MAX_PIXELS)
    return std::unexpected(raster::AllocationError::TooLarge{});
  auto positions = raster::tile_driver::positions(area);
  if (!positions) return std::unexpected(positions.error());

  const Homography back = map.inverse();
  const std::size_t channels = format.channels();
  const bool alpha = format.alpha;
  const std::size_t colour = alpha ? channels - 1 : channels;
  // With a clip the margin must not be read, or source pixels beyond the rectangle would bleed
  // into its edges through the kernel.
  const geom::Rect readable =
      clip ? content : geom::Rect{content.x0 - SUPPORT, content.y0 - SUPPORT, content.x1 + SUPPORT, content.y1 + SUPPORT};
  // Despite its name this is the output's default pixel, which without a clip is the source's
  // default and need not be zero.
  const std::uint8_t* zero_pixel = out.default_bytes().data();

  auto done = raster::tile_driver::run(out, *positions, [&](const raster::tile_driver::Position& at) {
    const geom::Rect from = mapped_bounds(back, at.rect, SUPPORT).intersect(readable);
    if (from.is_empty()) return raster::tile_driver::Result::keep();
    thread_local Scratch scratch;
    source.read_region_into(from, scratch.source);
    const float* src = scratch.source.data();
    const std::int32_t sw = from.width();
    // A source pixel, or the default pixel outside what was read.
    const auto pixel = [&](std::int32_t x, std::int32_t y) -> const float* {
      if (x < from.x0 || y < from.y0 || x >= from.x1 || y >= from.y1) return fallback.data();
      return src + (static_cast<std::size_t>(y - from.y0) * sw + (x - from.x0)) * channels;
    };
    const std::size_t w = static_cast<std::size_t>(at.rect.width());
    scratch.out.resize(w * static_cast<std::size_t>(at.rect.height()) * channels);
    // One sum per channel, so the format may have at most 8 channels.
    float acc[8];
    for (std::int32_t y = at.rect.y0; y < at.rect.y1; ++y) {
      float* dst = scratch.out.data() + static_cast<std::size_t>(y - at.rect.y0) * w * channels;
      for (std::int32_t x = at.rect.x0; x < at.rect.x1; ++x, dst += channels) {
        const geom::Point p = back.apply({x + 0.5, y + 0.5});
        const double fx = p.x - 0.5, fy = p.y - 0.5;
        // Written as a negated test so that NaN fails it too. The bound also keeps the casts
        // below, and the few pixels added for taps, within 32 bits.
        if (!(std::abs(fx) < 2e9 && std::abs(fy) < 2e9)) {
          std::copy_n(fallback.data(), channels, dst);
          continue;
        }
        if (interp == Interp::Nearest) {
          const float* s = pixel(static_cast<std::int32_t>(std::floor(p.x)), static_cast<std::int32_t>(std::floor(p.y)));
          std::copy_n(s, channels, dst);
          continue;
        }
        // Subtracting the half put pixel centres on whole numbers. For p.x = 10.75, fx is 10.25,
        // so ix is 10 and tx 0.25, and bilinear gives pixel 10 the weight 0.75 and pixel 11 the
        // weight 0.25.
        const std::int32_t ix = static_cast<std::int32_t>(std::floor(fx)), iy = static_cast<std::int32_t>(std::floor(fy));
        const float tx = static_cast<float>(fx - ix), ty = static_cast<float>(fy - iy);
        float wx[4], wy[4];
        std::int32_t first, taps;
        if (interp == Interp::Bilinear) {
          first = 0, taps = 2;
          wx[0] = 1 - tx, wx[1] = tx, wy[0] = 1 - ty, wy[1] = ty;
        } else {
          first = -1, taps = 4;
          // The taps sit at −1, 0, 1 and 2 from ix. With tx = 0.5 the weights are −0.0625, 0.5625,
          // 0.5625 and −0.0625, which add up to 1.
          for (int k = 0; k < 4; ++k) wx[k] = cubic(tx - (k - 1)), wy[k] = cubic(ty - (k - 1));
        }
        std::fill_n(acc, channels, 0.0f);
        for (std::int32_t j = 0; j < taps; ++j) {
          for (std::int32_t i = 0; i < taps; ++i) {
            const float wgt = wx[i] * wy[j];
            if (wgt == 0.0f) continue;
            const float* s = pixel(ix + first + i, iy + first + j);
            // Colour is weighted by its alpha so that transparent neighbours do not tint the
            // result. An opaque 1.0 and a transparent pixel at weight 0.5 sum to colour 0.5 and
            // alpha 0.5, and the division below restores 1.0.
            const float a = alpha ? s[colour] * wgt : wgt;
            for (std::size_t c = 0; c < colour; ++c) acc[c] += s[c] * a;
            if (alpha) acc[colour] += a;
          }
        }
        if (alpha) {
          const float a = acc[colour];
          if (a > 1e-6f) {
            for (std::size_t c = 0; c < colour; ++c) dst[c] = acc[c] / a;
          } else {
            for (std::size_t c = 0; c < colour; ++c) dst[c] = fallback[c];
          }
          // Clamped after the division, which needs the raw sum; cubic weights can push alpha
          // outside 0 to 1.
          dst[colour] = std::clamp(a, 0.0f, 1.0f);
          if (a <= 1e-6f) dst[colour] = fallback[colour];
        } else {
          std::copy_n(acc, channels, dst);
        }
      }
    }
    // The position's rectangle may cover just part of the 256 × 256 tile, so the rest must already
    // hold the default pixel.
    auto tile = std::make_shared<Tile>(Tile::filled(format, std::span(zero_pixel, format.bytes_per_pixel())));
    const std::size_t bpp = format.bytes_per_pixel();
    const std::int32_t tx0 = at.coord.tx * 256, ty0 = at.coord.ty * 256;
    for (std::int32_t y = at.rect.y0; y < at.rect.y1; ++y) {
      const float* row = scratch.out.data() + static_cast<std::size_t>(y - at.rect.y0) * w * channels;
      std::uint8_t* bytes = tile->data.data() + (static_cast<std::size_t>(y - ty0) * 256 + (at.rect.x0 - tx0)) * bpp;
      switch (format.sample) {
        case SampleType::U8: encode<SampleType::U8>(row, w * channels, bytes); break;
        case SampleType::U16: encode<SampleType::U16>(row, w * channels, bytes); break;
        case SampleType::F32: encode<SampleType::F32>(row, w * channels, bytes); break;
      }
    }
    return raster::tile_driver::Result::put(std::move(tile));
  }, {.prune = true});
  if (!done) {
    if (const auto* e = std::get_if<raster::AllocationError>(&done.error())) return std::unexpected(*e);
    // The return type carries allocation errors alone, so another kind of failure from the driver
    // is reported as TooLarge.
    return std::unexpected(raster::AllocationError::TooLarge{});
  }
  return out;
}

}  // namespace

std::expected<Surface, raster::AllocationError> warp_surface(const Surface& source, const Homography& map,
                                                             Interp interp) {
  return warp(source, std::nullopt, map, interp);
}

std::expected<Surface, raster::AllocationError> warp_rect(const Surface& source, const geom::Rect& source_rect,
                                                          const Homography& map, Interp interp) {
  return warp(source, source_rect, map, interp);
}

}  // namespace ostrel::algo::warp
