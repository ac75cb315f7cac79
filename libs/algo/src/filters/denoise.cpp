/*
 * Reduces noise by splitting the window into one lightness plane and, for colour modes, two colour
 * planes, filtering these and joining them again. The stages run in a fixed order on the same
 * planes: block-edge smoothing, lightness, colour, then sharpening, each working on what the last
 * one left. Lightness and colour both go through the edge-keeping filter guided(), with the
 * lightness plane as the guide. The whole window is filtered, but only the pixels of the requested
 * rectangle are written, over a crop that supplies whatever is not replaced, such as alpha.
 */
#include "ostrel/algo/filters/denoise.hpp"

#include <algorithm>
#include <cmath>

#include "ostrel/algo/filters/fxutil.hpp"
#include "ostrel/raster/rgba.hpp"
#include "pixel_ops.hpp"

namespace ostrel::algo::denoise {
namespace {

enum class Planes { Grey, Lab, Rgb, ViaRgba };

Planes planes_of(color::ColorMode m) {
  using color::ColorMode;
  switch (m) {
    case ColorMode::Bitmap:
    case ColorMode::Grayscale:
    case ColorMode::Duotone: return Planes::Grey;
    case ColorMode::Lab: return Planes::Lab;
    case ColorMode::Rgb: return Planes::Rgb;
    default: return Planes::ViaRgba;
  }
}

// NaN becomes the lower bound, so a NaN strength counts as 0 and turns its stage off.
float clampf(float v, float lo, float hi) { return std::isnan(v) ? lo : (v < lo ? lo : (v > hi ? hi : v)); }

}  // namespace

// Fits p as a · I + b around each pixel, then averages the fits that overlap there. Where the
// guide varies much more than eps, a follows its edges; where it varies less, a falls towards 0
// and the result towards the local mean. With I = p, a variance of 0.01 and eps 0.01, a is 0.5.
// eps must be above 0, or flat areas divide 0 by 0.
std::vector<float> guided(std::span<const float> I, std::span<const float> p, std::size_t width, std::size_t height,
                          std::size_t radius, float eps) {
  const std::size_t n = width * height;
  std::vector<float> m(n * 4);
  for (std::size_t i = 0; i < n; ++i) {
    m[i * 4] = I[i];
    m[i * 4 + 1] = p[i];
    m[i * 4 + 2] = I[i] * I[i];
    m[i * 4 + 3] = I[i] * p[i];
  }
  fxutil::box_blur_n(m, width, height, 4, radius);
  std::vector<float> ab(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    const float mi = m[i * 4], mp = m[i * 4 + 1], mii = m[i * 4 + 2], mip = m[i * 4 + 3];
    // Rounding can push the variance slightly below 0, which could cancel eps, so it is held at 0.
    const float a = (mip - mi * mp) / (eps + std::fmax(mii - mi * mi, 0.0f));
    ab[i * 2] = a;
    ab[i * 2 + 1] = mp - a * mi;
  }
  fxutil::box_blur_n(ab, width, height, 2, radius);
  std::vector<float> q(n);
  for (std::size_t i = 0; i < n; ++i) q[i] = ab[i * 2] * I[i] + ab[i * 2 + 1];
  return q;
}

std::vector<float> reduce_noise(const image::Image& window, const geom::Rect& rect, std::uint8_t mode, bool alpha,
                                float strength, float preserve_details, float reduce_color_noise, float sharpen_details,
                                bool remove_jpeg_artifact) {
  std::vector<float> out = image::crop(window, rect);
  const float s = clampf(strength, 0, 10);
  const float ls = s / 10.0f;
  const float pd = clampf(preserve_details, 0, 100) / 100.0f;
  const float cs = clampf(reduce_color_noise, 0, 100) / 100.0f;
  const float sd = clampf(sharpen_details, 0, 100) / 100.0f;
  const std::size_t c = window.channels, W = window.width(), H = window.height();
  // preserve_details is missing here because it merely tunes the lightness stage and changes
  // nothing alone.
  if ((ls <= 0 && cs <= 0 && sd <= 0 && !remove_jpeg_artifact) || W == 0 || H == 0 || c == 0 || !window.consistent()) {
    return out;
  }
  const auto cmode = static_cast<color::ColorMode>(mode);
  const Planes kind = planes_of(cmode);
  const bool colour = kind != Planes::Grey;
  const color::PixelFormat fmt{cmode, color::SampleType::F32, alpha};
  const std::size_t n = W * H;
  // The colour planes stay empty for grey modes, so later code must check colour or kind before
  // indexing them.
  std::vector<float> Y(n), C1(colour ? n : 0), C2(colour ? n : 0);
  for (std::size_t i = 0; i < n; ++i) {
    const float* px = window.samples.data() + i * c;
    switch (kind) {
      case Planes::Grey: Y[i] = px[0]; break;
      case Planes::Lab:
        Y[i] = px[0];
        C1[i] = px[1];
        C2[i] = px[2];
        break;
      case Planes::Rgb:
      case Planes::ViaRgba: {
        float r, g, b;
        if (kind == Planes::Rgb) {
          r = px[0], g = px[1], b = px[2];
        } else {
          const auto rgba = raster::to_rgba(fmt, std::span(px, c));
          r = rgba[0], g = rgba[1], b = rgba[2];
        }
        Y[i] = 0.299f * r + 0.587f * g + 0.114f * b;
        C1[i] = b - Y[i];
        C2[i] = r - Y[i];
        break;
      }
    }
  }
  if (remove_jpeg_artifact && W >= 3 && H >= 3) {
    // Averages read this untouched copy; reading Y would mix in neighbours already smoothed.
    const std::vector<float> copy = Y;
    for (std::size_t y = 1; y + 1 < H; ++y) {
      const std::int64_t sy = window.rect.y0 + static_cast<std::int64_t>(y);
      // The 8-pixel blocks are counted from coordinate 0, not from the window's corner, so the
      // result does not shift with the window. Adding 8 mends the negative remainder: -1 gives 7.
      const std::int64_t my = ((sy % 8) + 8) % 8;
      for (std::size_t x = 1; x + 1 < W; ++x) {
        const std::int64_t sx = window.rect.x0 + static_cast<std::int64_t>(x);
        const std::int64_t mx = ((sx % 8) + 8) % 8;
        if (!(mx == 0 || mx == 7 || my == 0 || my == 7)) continue;
        float sum = 0;
        for (std::size_t dy = 0; dy < 3; ++dy) {
          for (std::size_t dx = 0; dx < 3; ++dx) sum += copy[(y + dy - 1) * W + x + dx - 1];
        }
        Y[y * W + x] = 0.5f * copy[y * W + x] + 0.5f * sum / 9.0f;
      }
    }
  }
  if (ls > 0) {
    const auto rl = static_cast<std::size_t>(std::min<std::int64_t>(detail::round_half_away(s * 0.4f + 1.0f), 5));
    const float e = ls * 0.05f + 0.004f;
    // The 1.05 leaves a factor of 0.05 at full detail, so eps stays positive. At strength 5 and
    // details 50, e is 0.029 and eps about 0.00046.
    const float eps = e * e * (1.05f - pd);
    const auto G = guided(Y, Y, W, H, rl, eps);
    const float k = std::sqrt(ls);
    for (std::size_t i = 0; i < n; ++i) Y[i] = Y[i] + k * (G[i] - Y[i]);
  }
  if (cs > 0 && colour) {
    const auto rc = static_cast<std::size_t>(std::min<std::int64_t>(detail::round_half_away(cs * 8.0f + 1.0f), 9));
    const float e = cs * 0.05f + 0.01f;
    const float eps = e * e;
    for (auto* plane : {&C1, &C2}) {
      // The guide is the lightness after its own denoising, so noise removed there is not carried
      // into the colour planes.
      const auto G = guided(Y, *plane, W, H, rc, eps);
      for (std::size_t i = 0; i < n; ++i) (*plane)[i] = (*plane)[i] + cs * (G[i] - (*plane)[i]);
    }
  }
  if (sd > 0) {
    std::vector<float> Yb = Y;
    fxutil::gauss_blur_n(Yb, W, H, 1, 1.0f);
    // The gain is 1.2 · sd, so a setting of 50 adds 0.6 of the difference from the blurred copy.
    for (std::size_t i = 0; i < n; ++i) Y[i] = Y[i] + sd * (Y[i] - Yb[i]) * 1.2f;
  }
  const std::size_t rw = rect.width();
  for (std::size_t j = 0; j < rect.height(); ++j) {
    const std::int64_t y = rect.y0 + static_cast<std::int64_t>(j);
    for (std::size_t i = 0; i < rw; ++i) {
      const std::int64_t x = rect.x0 + static_cast<std::int64_t>(i);
      if (!window.rect.contains(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y))) continue;
      const std::size_t wi = static_cast<std::size_t>(y - window.rect.y0) * W + static_cast<std::size_t>(x - window.rect.x0);
      float* px = out.data() + (j * rw + i) * c;
      switch (kind) {
        case Planes::Grey: px[0] = Y[wi]; break;
        case Planes::Lab:
          px[0] = Y[wi];
          px[1] = C1[wi];
          px[2] = C2[wi];
          break;
        case Planes::Rgb:
        case Planes::ViaRgba: {
          const float R = Y[wi] + C2[wi], B = Y[wi] + C1[wi];
          // Solves the lightness sum for green. For (0.5, 0.4, 0.2), Y is 0.4071, C1 -0.2071 and
          // C2 0.0929; R and B come back as 0.5 and 0.2, and G as 0.2348 / 0.587 = 0.4.
          const float G = (Y[wi] - 0.299f * R - 0.114f * B) / 0.587f;
          if (kind == Planes::Rgb) {
            px[0] = R, px[1] = G, px[2] = B;
          } else {
            const float a = alpha ? px[c - 1] : 1.0f;
            float tmp[8];
            const std::size_t wrote = raster::from_rgba_into(fmt, {R, G, B, a}, std::span(tmp, 8));
            std::copy_n(tmp, std::min(wrote, c), px);
          }
          break;
        }
      }
    }
  }
  return out;
}

}  // namespace ostrel::algo::denoise
