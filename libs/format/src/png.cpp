/*
 * Encodes an 8-bit RGBA image as PNG with default options; if the pixels cannot be wrapped as a
 * codec image or the encoding fails, the caller gets an unsupported-feature error beginning with
 * "preview: ".
 */
#include "ostrel/codecs/encode.hpp"
#include "ostrel/format/store/writer.hpp"

namespace ostrel::format::store {

std::expected<std::vector<std::uint8_t>, FormatError> png(const RgbaImage& image) {
  auto flat = codecs::Image::from_raw(image.width, image.height, codecs::ChannelLayout::Rgba, codecs::SampleType::U8,
                                      image.pixels);
  if (!flat) return std::unexpected(FormatError::unsupported("preview: " + flat.error().message()));
  auto bytes = codecs::encode(*flat, codecs::Format::Png, codecs::EncodeOptions{});
  if (!bytes) return std::unexpected(FormatError::unsupported("preview: " + bytes.error().message()));
  return std::move(*bytes);
}

}  // namespace ostrel::format::store
