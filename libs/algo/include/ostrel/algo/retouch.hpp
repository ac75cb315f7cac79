#pragma once
// The pixel arithmetic of the toning and focus brushes: one colour lightened, darkened, saturated or
// desaturated, and a dab-sized rectangle of a sample buffer blurred or sharpened. The brush commands
// decide where and how strongly; nothing here knows brushes, documents or history, and nothing fails.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ostrel::algo::retouch {

// R, G, B as a pixel's conversion to RGBA gives them: nominally 0..1, above 1 in float documents.
using Rgb = std::array<float, 3>;

enum class ToneRange : std::uint8_t { Shadows, Midtones, Highlights };

// A half-open rectangle in buffer pixels.
struct Area {
  std::size_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::size_t width() const noexcept { return x1 > x0 ? x1 - x0 : 0; }
  std::size_t height() const noexcept { return y1 > y0 ? y1 - y0 : 0; }
};

// A row-major buffer of `channels` interleaved samples per pixel, alpha (when present) at
// `alpha_index` within each pixel.
struct SampleBuffer {
  std::span<const float> samples;
  std::size_t width = 0, height = 0, channels = 0;
  bool has_alpha = false;
  std::size_t alpha_index = 0;
};

// Dodge (burn false) or burn; an exposure of 0 or less leaves the colour, above 1 acts as 1. With
// protect_tones the curve runs on luma and the colour is scaled along, kept in gamut without
// changing hue or luma; otherwise each channel takes the curve on its own.
Rgb dodge_burn(const Rgb& colour, ToneRange range, bool burn, bool protect_tones, float exposure) noexcept;

// Pushes the colour away from (saturate) or towards its grey of equal luma by amount 0..1;
// vibrance spares colours that are already saturated.
Rgb sponge(const Rgb& colour, bool saturate, bool vibrance, float amount) noexcept;

// A Gaussian of `sigma` over `rect` (which may reach past the buffer: the border repeats), filtered
// premultiplied when the buffer has alpha. Returns rect's pixels row-major; empty for an empty
// rectangle, no channels, or a buffer with fewer samples than its size says.
std::vector<float> local_blur(const SampleBuffer& buffer, const Area& rect, float sigma);

// Unsharp mask of `rect` against a fixed 1-pixel blur; alpha is copied. With protect_detail no
// value leaves the range of its 3 × 3 source neighbourhood.
std::vector<float> local_sharpen(const SampleBuffer& buffer, const Area& rect, float amount,
                                 bool protect_detail);

}  // namespace ostrel::algo::retouch
