#include "ostrel/compose/convert.hpp"

#include <algorithm>

#include "ostrel/base/parallel.hpp"
#include "ostrel/base/saturating.hpp"

namespace ostrel::compose {

namespace {

// Large enough that the pool's overhead vanishes, small enough to spread a preview over the cores.
constexpr std::size_t kChunk = 16384;

void for_chunks(std::size_t n, base::FunctionRef<void(std::size_t, std::size_t)> body) {
  const std::size_t chunks = (n + kChunk - 1) / kChunk;
  base::parallel_for(chunks, [&](std::size_t k) { body(k * kChunk, std::min(n, (k + 1) * kChunk)); });
}

inline std::uint8_t to_byte(float v) noexcept {
  // Written so that NaN fails the first test and lands on 0.
  const float c = v > 0.0f ? (v > 1.0f ? 1.0f : v) : 0.0f;
  return static_cast<std::uint8_t>(std::min(base::saturating_cast<std::uint32_t>(c * 255.0f + 0.5f), 255u));
}

}  // namespace

Buffer over_background(const Buffer& buffer, const std::array<float, 3>& background) {
  Buffer out = Buffer::uninitialized(buffer.rect);
  const std::size_t n = std::min(out.pixels.size(), buffer.pixels.size());
  std::fill(out.pixels.begin() + static_cast<std::ptrdiff_t>(n), out.pixels.end(),
            Rgba{0.0f, 0.0f, 0.0f, 0.0f});
  const Rgba* src = buffer.pixels.data();
  Rgba* dst = out.pixels.data();
  for_chunks(n, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const Rgba& p = src[i];
      const float a = p[3];
      dst[i] = Rgba{a * p[0] + (1.0f - a) * background[0], a * p[1] + (1.0f - a) * background[1],
                    a * p[2] + (1.0f - a) * background[2], 1.0f};
    }
  });
  return out;
}

Rgba8Image to_rgba8(const Buffer& buffer) {
  Rgba8Image image;
  image.width = buffer.rect.width();
  image.height = buffer.rect.height();
  const std::size_t count = static_cast<std::size_t>(buffer.rect.area());
  image.bytes.assign(count * 4, 0);
  // A buffer whose pixel list is shorter than its rectangle leaves the rest transparent.
  const std::size_t n = std::min(count, buffer.pixels.size());
  const Rgba* src = buffer.pixels.data();
  std::uint8_t* dst = image.bytes.data();
  for_chunks(n, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      for (int c = 0; c < 4; ++c) dst[i * 4 + static_cast<std::size_t>(c)] = to_byte(src[i][c]);
    }
  });
  return image;
}

}  // namespace ostrel::compose
