#include <fmt/format.h>
#include <png.h>

#include <new>

#include "ostrel/base/number_format.hpp"
#include "ostrel/format/store/writer.hpp"
#include "png_codec.hpp"

namespace ostrel::format {

namespace detail {

std::expected<std::vector<std::uint8_t>, std::string> encode_png_rgba8(std::uint32_t width,
                                                                       std::uint32_t height,
                                                                       std::span<const std::uint8_t> pixels) {
  using base::format_number;
  const unsigned __int128 need = static_cast<unsigned __int128>(width) * height * 4;
  if (need > PNG_UINT_31_MAX || width > PNG_UINT_31_MAX || height > PNG_UINT_31_MAX)
    return std::unexpected(
        fmt::format("image size {}x{} overflows", format_number(width), format_number(height)));
  if (need != pixels.size())
    return std::unexpected(fmt::format(
        "pixel buffer holds {} bytes, {}x{} RGBA needs {}", format_number(pixels.size()),
        format_number(width), format_number(height), format_number(static_cast<std::uint64_t>(need))));
  if (width == 0 || height == 0)
    return std::unexpected(
        fmt::format("PNG cannot hold a {}x{} image", format_number(width), format_number(height)));

  // The simplified interface reports errors in the image record instead of jumping out of C code.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return std::unexpected("PNG: " + message);
  }
  std::vector<std::uint8_t> out;
  try {
    out.resize(size);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("not enough memory to encode the PNG"));
  }
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return std::unexpected("PNG: " + message);
  }
  out.resize(size);
  return out;
}

}  // namespace detail

namespace store {

std::expected<std::vector<std::uint8_t>, FormatError> png(const RgbaImage& image) {
  auto encoded = detail::encode_png_rgba8(image.width, image.height, image.pixels);
  if (!encoded) return std::unexpected(FormatError::unsupported("preview: " + encoded.error()));
  return std::move(*encoded);
}

}  // namespace store

}  // namespace ostrel::format
