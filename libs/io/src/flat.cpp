// Flat images into layer surfaces, converted band by band so that a large image never needs a whole
// second copy.

#include "ostrel/io/flat.hpp"

#include <algorithm>
#include <cstring>

namespace ostrel::io::flat {

// Gives the image's pixels as a surface of the requested layout and sample type. Pixels already in
// that form go over in one call; others are converted in bands, and a band that cannot be made
// ends the whole call with its error.
std::expected<raster::Surface, IoError> image_surface(const codecs::Image& image, codecs::ChannelLayout layout,
                                                      codecs::SampleType sample) {
  using codecs::ChannelLayout;
  color::PixelFormat format;
  const ChannelLayout base = codecs::without_alpha(layout);
  // Alpha is stripped first, so Gray with and without alpha choose the same mode. Layouts not
  // named here become Rgb.
  format.mode = base == ChannelLayout::Gray ? color::ColorMode::Grayscale
                : base == ChannelLayout::Cmyk ? color::ColorMode::Cmyk
                : base == ChannelLayout::Lab  ? color::ColorMode::Lab
                                              : color::ColorMode::Rgb;
  format.alpha = codecs::has_alpha(layout);
  format.sample = sample == codecs::SampleType::U8    ? color::SampleType::U8
                  : sample == codecs::SampleType::U16 ? color::SampleType::U16
                                                      : color::SampleType::F32;
  // Surfaces have no half-float samples, so F16 is widened to F32, matching the format chosen
  // above.
  const codecs::SampleType stored = sample == codecs::SampleType::F16 ? codecs::SampleType::F32 : sample;
  const geom::Rect all{0, 0, static_cast<std::int32_t>(image.width), static_cast<std::int32_t>(image.height)};
  if (image.layout == layout && image.sample == stored) {
    return raster::Surface::from_interleaved(format, all, image.pixels);
  }
  raster::Surface surface(format);
  const std::size_t in_row = std::size_t(image.width) * codecs::bytes_per_pixel(image.layout, image.sample);
  // A band holds up to 32 MiB of source rows, and at least one row however wide. At 4000 RGBA
  // pixels of 8 bits a row takes 16,000 bytes, which gives 2097 rows.
  const std::uint32_t rows = static_cast<std::uint32_t>(
      std::clamp<std::size_t>((32u << 20) / std::max<std::size_t>(in_row, 1), 1, image.height));
  for (std::uint32_t y = 0; y < image.height; y += rows) {
    const std::uint32_t n = std::min(rows, image.height - y);
    std::vector<std::uint8_t> band(image.pixels.begin() + static_cast<std::ptrdiff_t>(y * in_row),
                                   image.pixels.begin() + static_cast<std::ptrdiff_t>((y + n) * in_row));
    auto part = codecs::Image::from_raw(image.width, n, image.layout, image.sample, std::move(band));
    if (!part) return std::unexpected(IoError(part.error()));
    const codecs::Image converted = part->convert(layout, stored);
    // The band was converted as an image starting at row 0, so y puts it back in its place.
    surface.write_interleaved(geom::Rect{0, static_cast<std::int32_t>(y), static_cast<std::int32_t>(image.width),
                                         static_cast<std::int32_t>(y + n)},
                              converted.pixels);
  }
  return surface;
}

}  // namespace ostrel::io::flat
