/*
 * Converts a whole surface to another pixel format, as a throwing and as a fallible operation over
 * one template. The default pixel is converted first and the stored tiles follow, each decoded,
 * converted and encoded by rows of 256 pixels. Absent tiles stay absent.
 */
#include <new>

#include "ostrel/raster/surface.hpp"
#include "rgba_rows.hpp"
#include "sample_codec.hpp"
#include "tile_map.hpp"

namespace ostrel::raster {

using color::PixelFormat;

namespace {

// All 65,536 pixels of a source tile into the bytes of a target tile, one tile row at a time.
void convert_tile(const PixelFormat& source, const PixelFormat& target, const std::uint8_t* in,
                  std::uint8_t* out) {
  const std::size_t si = source.channels(), so = target.channels();
  // Rows differ in length between the formats: three 8-bit channels take 768 bytes in, four 16-bit
  // channels 2048 out.
  const std::size_t row_in = 256 * source.bytes_per_pixel(), row_out = 256 * target.bytes_per_pixel();
  detail::with_sample_type(source.sample, [&](auto s) {
    detail::with_sample_type(target.sample, [&](auto d) {
      float samples[256 * color::MAX_CHANNELS];
      float converted[256 * color::MAX_CHANNELS];
      Rgba scratch[256];
      for (std::size_t row = 0; row < 256; ++row) {
        detail::decode_run<decltype(s)::value>(in + row * row_in, samples, 256 * si);
        detail::convert_row(source, target, samples, 256, converted, scratch);
        detail::encode_run<decltype(d)::value>(converted, out + row * row_out, 256 * so);
      }
    });
  });
}

}  // namespace

template <bool Fallible>
std::expected<Surface, AllocationError> Surface::convert_impl(const PixelFormat& target) const {
  Surface out = with_default(target, convert_pixel(format_, target, default_pixel()));
  if (tiles_.empty()) return out;
  auto tiles = detail::remake_tiles(*this, target, [&](const std::uint8_t* in, std::uint8_t* made) {
    convert_tile(format_, target, in, made);
  });
  if (!tiles) {
    // The error becomes an exception here, which is why convert() may dereference the result
    // without a check.
    if constexpr (!Fallible) throw std::bad_alloc();
    return std::unexpected(tiles.error());
  }
  out.put_tiles(std::move(*tiles));
  return out;
}

Surface Surface::convert(const PixelFormat& target) const {
  return *convert_impl<false>(target);
}

std::expected<Surface, AllocationError> Surface::try_convert(const PixelFormat& target) const {
  return convert_impl<true>(target);
}

}  // namespace ostrel::raster
