// Rectangles of a surface read as straight RGBA. The reader of one tile row is chosen once per call;
// three common formats have their own readers, which give the same bits as the general one.

#include <algorithm>
#include <cstring>

#include "ostrel/base/panic.hpp"
#include "ostrel/color/convert.hpp"
#include "ostrel/raster/row_convert.hpp"
#include "ostrel/raster/surface.hpp"
#include "rgba_rows.hpp"
#include "sample_codec.hpp"

namespace ostrel::raster {

using color::ColorMode;
using color::PixelFormat;
using color::SampleType;
using geom::Rect;
using geom::TileCoord;

static_assert(sizeof(Rgba) == 4 * sizeof(float) && sizeof(Rgba8) == 4);

namespace {

// Converts n stored pixels (at most one tile row) to RGBA.
using SpanReader = void (*)(const PixelFormat& format, const std::uint8_t* px, std::size_t n, Rgba* out);

void read_gray8_alpha(const PixelFormat&, const std::uint8_t* px, std::size_t n, Rgba* out) {
  for (std::size_t i = 0; i < n; ++i) {
    const float g = static_cast<float>(px[2 * i]) / 255.0f;
    out[i] = {g, g, g, static_cast<float>(px[2 * i + 1]) / 255.0f};
  }
}

void read_rgb8_alpha(const PixelFormat&, const std::uint8_t* px, std::size_t n, Rgba* out) {
  // Four bytes per pixel become four floats per quadruple: one run of the sample decoder.
  detail::decode_run<SampleType::U8>(px, out->data(), 4 * n);
}

void read_cmyk8(const PixelFormat& format, const std::uint8_t* px, std::size_t n, Rgba* out) {
  const std::size_t bpp = format.bytes_per_pixel();
  color::convert::Rgb3 rgb{};
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = px + i * bpp;
    // A colour transform costs far more than this comparison; runs of one colour convert once.
    if (i == 0 || std::memcmp(p, p - bpp, 4) != 0) {
      rgb = color::convert::cmyk_to_rgb(static_cast<float>(p[0]) / 255.0f, static_cast<float>(p[1]) / 255.0f,
                                        static_cast<float>(p[2]) / 255.0f, static_cast<float>(p[3]) / 255.0f);
    }
    out[i] = {rgb[0], rgb[1], rgb[2], format.alpha ? static_cast<float>(p[4]) / 255.0f : 1.0f};
  }
}

template <SampleType S>
void read_general(const PixelFormat& format, const std::uint8_t* px, std::size_t n, Rgba* out) {
  float samples[256 * color::MAX_CHANNELS];
  detail::decode_run<S>(px, samples, n * format.channels());
  detail::to_rgba_row(format, samples, n, out);
}

SpanReader reader_for(const PixelFormat& f) {
  if (f.sample == SampleType::U8) {
    if (f.mode == ColorMode::Grayscale && f.alpha) return read_gray8_alpha;
    if (f.mode == ColorMode::Rgb && f.alpha) return read_rgb8_alpha;
    if (f.mode == ColorMode::Cmyk) return read_cmyk8;
  }
  return detail::with_sample_type(f.sample,
                                  [](auto s) -> SpanReader { return read_general<decltype(s)::value>; });
}

// Outputs larger than this do not stay in the caches anyway: their stored bytes are copied with
// non-temporal stores, which skip reading the destination lines before writing them.
constexpr std::size_t STREAM_BYTES = std::size_t{16} << 20;

void copy_streaming(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) noexcept {
#if defined(__SSE2__)
  const std::size_t head = std::min(n, (16 - (reinterpret_cast<std::uintptr_t>(dst) & 15)) & 15);
  std::memcpy(dst, src, head);
  std::size_t i = head;
  for (; i + 64 <= n; i += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 48));
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 48), d);
  }
  std::memcpy(dst + i, src + i, n - i);
#else
  std::memcpy(dst, src, n);
#endif
}

Rgba8 quantize(const Rgba& v) noexcept {
  return {detail::quantize_u8(v[0]), detail::quantize_u8(v[1]), detail::quantize_u8(v[2]),
          detail::quantize_u8(v[3])};
}

// Calls span(out_index, tile bytes of the span or nullptr, pixel count) for every row of every tile
// cell of rect, after checking the span against the output length. Each cell is looked up once.
template <class F>
void for_each_span(const TileMap& tiles, const PixelFormat& format, const Rect& rect, std::size_t out_len,
                   F&& span) {
  const std::size_t bpp = format.bytes_per_pixel(), w = rect.width();
  for (TileCoord t : rect.tiles()) {
    const Rect c = rect.intersect(t.rect());
    if (c.is_empty()) continue;
    auto it = tiles.find(t);
    const std::uint8_t* data = it == tiles.end() ? nullptr : it->second->data.data();
    const std::size_t len = c.width();
    for (std::int64_t y = c.y0; y < c.y1; ++y) {
      const std::size_t start =
          static_cast<std::size_t>(y - rect.y0) * w + static_cast<std::size_t>(c.x0 - rect.x0);
      base::check_range(start, len, out_len);
      const std::uint8_t* px =
          data
              ? data + ((static_cast<std::size_t>(y & 255) << 8) | static_cast<std::size_t>(c.x0 & 255)) * bpp
              : nullptr;
      span(start, px, len);
    }
  }
}

}  // namespace

void read_rgba_run(const PixelFormat& format, const std::uint8_t* px, std::size_t n, Rgba* out) {
  const SpanReader reader = reader_for(format);
  const std::size_t bpp = format.bytes_per_pixel();
  // A reader takes at most a tile row.
  for (std::size_t at = 0; at < n; at += 256)
    reader(format, px + at * bpp, std::min<std::size_t>(256, n - at), out + at);
}

Rgba Surface::rgba(std::int32_t x, std::int32_t y) const {
  std::array<float, color::MAX_CHANNELS> samples{};
  const auto s = std::span(samples).first(format_.channels());
  read_pixel(x, y, s);
  return to_rgba(format_, s);
}

void Surface::read_rgba_into(const Rect& rect, std::span<Rgba> out) const {
  const Rgba fallback = to_rgba(format_, default_pixel());
  if (rect.is_empty()) return;
  const SpanReader reader = reader_for(format_);
  for_each_span(tiles_, format_, rect, out.size(),
                [&](std::size_t start, const std::uint8_t* px, std::size_t len) {
                  if (px) {
                    reader(format_, px, len, out.data() + start);
                  } else {
                    std::fill_n(out.data() + start, len, fallback);
                  }
                });
}

void Surface::read_rgba8_into(const Rect& rect, std::span<Rgba8> out) const {
  const Rgba8 fallback = quantize(to_rgba(format_, default_pixel()));
  if (rect.is_empty()) return;
  const bool stored_as_rgba8 =
      format_.mode == ColorMode::Rgb && format_.sample == SampleType::U8 && format_.alpha;
  const SpanReader reader = reader_for(format_);
  const bool stream = stored_as_rgba8 && rect.area() * sizeof(Rgba8) >= STREAM_BYTES;
  // Spans never exceed one tile row, so one row of scratch serves the whole call.
  Rgba scratch[256];
  for_each_span(tiles_, format_, rect, out.size(), [&](std::size_t start, const std::uint8_t* px, std::size_t len) {
    auto* dst = reinterpret_cast<std::uint8_t*>(out.data() + start);
    if (!px) {
      std::fill_n(out.data() + start, len, fallback);
    } else if (stream) {
      copy_streaming(dst, px, 4 * len);
    } else if (stored_as_rgba8) {
      std::memcpy(dst, px, 4 * len);
    } else {
      reader(format_, px, len, scratch);
      detail::encode_run<SampleType::U8>(scratch[0].data(), dst, 4 * len);
    }
  });
#if defined(__SSE2__)
  // Streamed stores must be ordered before whatever reads the output next.
  if (stream) _mm_sfence();
#endif
}

}  // namespace ostrel::raster
