// Colour-managed conversions of whole flat images, a chunk of rows at a time.

#include <algorithm>

#include "color_link.hpp"
#include "flat/pixels.hpp"
#include "ostrel/color/convert.hpp"
#include "ostrel/io/flat.hpp"

namespace ostrel::io::flat {
namespace {

using codecs::ChannelLayout;
using codecs::SampleType;

// Rows [y, y + n) of the image as normalised floats.
std::expected<std::vector<float>, IoError> rows_normalized(const codecs::Image& image, std::uint32_t y,
                                                           std::uint32_t n) {
  const std::uint64_t row = std::uint64_t{image.width} * codecs::bytes_per_pixel(image.layout, image.sample);
  const auto begin = image.pixels.begin() + static_cast<std::ptrdiff_t>(row * y);
  auto chunk = codecs::Image::from_raw(image.width, n, image.layout, image.sample,
                                       std::vector<std::uint8_t>(begin, begin + static_cast<std::ptrdiff_t>(row * n)));
  if (!chunk) return std::unexpected(IoError::codec(chunk.error()));
  return chunk->to_normalized();
}

std::optional<color_link::ProfilePtr> embedded_of_space(const codecs::Image& image, color_link::Space want) {
  if (!image.icc_profile) return std::nullopt;
  auto p = color_link::parse(*image.icc_profile);
  if (!p || color_link::space(**p) != want) return std::nullopt;
  return std::move(*p);
}

codecs::Image with_pixels(const codecs::Image& like, ChannelLayout layout, SampleType sample,
                          std::vector<std::uint8_t> pixels) {
  codecs::Image out;
  out.width = like.width;
  out.height = like.height;
  out.layout = layout;
  out.sample = sample;
  out.metadata = like.metadata;
  out.pixels = std::move(pixels);
  return out;
}

}  // namespace

std::expected<std::optional<codecs::Image>, IoError> convert_from(const codecs::Image& image,
                                                                  const ProfilePtr& source,
                                                                  const ProfilePtr& destination, cms::Intent intent,
                                                                  bool black_point, SampleType sample) {
  if (!source || !destination || !color_link::available()) return std::nullopt;
  if (color_link::same_colors(*source, *destination)) return std::nullopt;
  auto link = color_link::link(*source, *destination, intent, black_point);
  if (!link) return std::unexpected(IoError::unsupported(link.error()));
  const std::uint32_t ch = codecs::channels(image.layout);
  const auto bytes = detail::image_bytes(image.width, image.height, std::uint64_t{ch} * codecs::bytes_per_sample(sample));
  if (!bytes) return std::unexpected(bytes.error());
  auto out = detail::reserve(*bytes);
  if (!out) return std::unexpected(out.error());
  out->clear();
  const std::uint32_t rows =
      detail::chunk_rows(std::uint64_t{image.width} * codecs::bytes_per_pixel(image.layout, image.sample));
  for (std::uint32_t y = 0; y < image.height; y += rows) {
    const std::uint32_t n = std::min(rows, image.height - y);
    auto values = rows_normalized(image, y, n);
    if (!values) return std::unexpected(values.error());
    link->convert(values->data(), ch, values->data(), ch, std::size_t{image.width} * n, true);
    const std::vector<std::uint8_t> q = codecs::quantize(*values, sample);
    out->insert(out->end(), q.begin(), q.end());
  }
  codecs::Image converted = with_pixels(image, image.layout, sample, std::move(*out));
  converted.icc_profile = color_link::bytes_of(*destination);
  return converted;
}

std::expected<std::optional<codecs::Image>, IoError> convert_rgb(const codecs::Image& image,
                                                                 const ProfilePtr& destination, cms::Intent intent,
                                                                 bool black_point, SampleType sample) {
  if (codecs::without_alpha(image.layout) != ChannelLayout::Rgb) return std::nullopt;
  auto source = embedded_of_space(image, color_link::Space::Rgb);
  if (!source) source = color_link::builtin(color_link::Builtin::Srgb);
  if (!source) return std::nullopt;
  return convert_from(image, *source, destination, intent, black_point, sample);
}

std::expected<std::optional<codecs::Image>, IoError> convert_gray(const codecs::Image& image,
                                                                  const ProfilePtr& destination, SampleType sample) {
  if (codecs::without_alpha(image.layout) != ChannelLayout::Gray) return std::nullopt;
  auto source = embedded_of_space(image, color_link::Space::Gray);
  if (!source) source = color_link::builtin(color_link::Builtin::SGray);
  if (!source) return std::nullopt;
  return convert_from(image, *source, destination, cms::Intent::RelativeColorimetric, false, sample);
}

std::expected<codecs::Image, IoError> cmyk_image_to_srgb(const codecs::Image& image) {
  const bool alpha = codecs::has_alpha(image.layout);
  const std::uint32_t in_ch = alpha ? 5 : 4, out_ch = alpha ? 4 : 3;
  const SampleType sample = image.sample == SampleType::F16 ? SampleType::F32 : image.sample;

  // Without linked profiles the inks go through the pixel layer's own CMYK formula.
  std::optional<color_link::Link> link;
  if (color_link::available()) {
    auto source = embedded_of_space(image, color_link::Space::Cmyk);
    if (!source) source = color_link::builtin(color_link::Builtin::CoatedCmyk);
    const auto srgb = color_link::builtin(color_link::Builtin::Srgb);
    if (source && srgb) {
      auto made = color_link::link(**source, **srgb, cms::Intent::RelativeColorimetric, true);
      if (!made) return std::unexpected(IoError::unsupported(made.error()));
      link = std::move(*made);
    }
  }

  const std::uint64_t width_values = std::uint64_t{in_ch} * image.width;
  std::uint32_t rows = width_values > 8'388'608
                           ? 1
                           : static_cast<std::uint32_t>(std::max<std::uint64_t>(1, detail::CHUNK_BYTES / (width_values * 4)));
  rows = std::max<std::uint32_t>(1, std::min(rows, image.height));
  const std::uint64_t row_bytes = width_values * codecs::bytes_per_sample(image.sample);
  std::vector<std::uint8_t> out;
  std::vector<float> converted;
  for (std::uint32_t y = 0; y < image.height; y += rows) {
    const std::uint32_t n = std::min(rows, image.height - y);
    std::uint64_t end = 0;
    if (__builtin_mul_overflow(row_bytes, std::uint64_t{y} + n, &end) || end > image.pixels.size())
      return std::unexpected(IoError::unsupported("CMYK image data is shorter than its dimensions"));
    auto values = rows_normalized(image, y, n);
    if (!values) return std::unexpected(values.error());
    const std::size_t pixels = std::size_t{image.width} * n;
    converted.resize(pixels * out_ch);
    if (link) {
      link->convert(values->data(), in_ch, converted.data(), out_ch, pixels, true);
    } else {
      for (std::size_t p = 0; p < pixels; ++p) {
        const float* s = values->data() + p * in_ch;
        const auto rgb = color::convert::cmyk_to_rgb(s[0], s[1], s[2], s[3]);
        std::copy(rgb.begin(), rgb.end(), converted.begin() + static_cast<std::ptrdiff_t>(p * out_ch));
        if (alpha) converted[p * out_ch + 3] = s[4];
      }
    }
    const std::vector<std::uint8_t> q = codecs::quantize(converted, sample);
    out.insert(out.end(), q.begin(), q.end());
  }
  codecs::Image result = with_pixels(image, alpha ? ChannelLayout::Rgba : ChannelLayout::Rgb, sample, std::move(out));
  if (const auto srgb = color_link::builtin_bytes(color_link::Builtin::Srgb)) result.icc_profile = *srgb;
  return result;
}

}  // namespace ostrel::io::flat
