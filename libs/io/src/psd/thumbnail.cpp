// The preview Photoshop shows for a file (image resource 1036): a JPEG of the composite in sRGB,
// flattened on white, at most 160 pixels a side.

#include <cmath>

#include "ostrel/cms/builtin.hpp"
#include "ostrel/cms/profile.hpp"
#include "ostrel/cms/transform.hpp"
#include "ostrel/codecs/encode.hpp"
#include "ostrel/codecs/image.hpp"
#include "ostrel/compose/thumbnail.hpp"
#include "psd/export_document.hpp"

namespace ostrel::io::psd_thumbnail {
namespace {

using color::ColorMode;

// The profile the composite's RGB values are in; the built-in sRGB one where they already are.
cms::Profile source_profile(const doc::Document& document) {
  const cms::Profile& srgb = *cms::Builtin(cms::Builtin::Srgb).profile();
  std::optional<cms::Profile> own;
  // An embedded profile that does not parse is treated as absent.
  if (document.icc_profile) {
    if (auto parsed = cms::Profile::parse(*document.icc_profile)) own = std::move(*parsed);
  }
  switch (document.mode) {
    case ColorMode::Cmyk:
    case ColorMode::Lab:
      return srgb;
    case ColorMode::Bitmap:
    case ColorMode::Grayscale:
    case ColorMode::Duotone: {
      // The embedded profile counts only if it is a gray one; otherwise gamma 2.2 stands in.
      // Either is then turned into an RGB profile, because the composite has three colour channels
      // even for gray documents.
      const cms::Profile& gray =
          own && own->color_space == cms::ColorSpace::Gray ? *own : *cms::Builtin(cms::Builtin::GrayGamma22).profile();
      if (auto rgb = gray.gray_as_rgb()) return std::move(*rgb);
      return srgb;
    }
    default:
      return own && own->color_space == cms::ColorSpace::Rgb ? *own : srgb;
  }
}

// Writes the highest byte first: 160 becomes 0, 0, 0, 160.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

}  // namespace

std::expected<psd::ImageResource, IoError> resource(const doc::Document& document) {
  const auto refused = [] { return std::unexpected(IoError::unsupported("the image preview could not be rendered")); };
  auto rendered = compose::thumbnail_buffer(document, 160);
  if (!rendered) return refused();
  compose::Buffer& buffer = *rendered;
  const std::uint32_t w = buffer.rect.width(), h = buffer.rect.height();
  // The pixel count must match the sides, since the loop below emits three bytes per pixel and the
  // image is built from `w` and `h`.
  if (w == 0 || w > 160 || h == 0 || h > 160 || buffer.pixels.size() != std::size_t{w} * h) return refused();

  const cms::Profile source = source_profile(document);
  const cms::Profile& srgb = *cms::Builtin(cms::Builtin::Srgb).profile();
  // Matching colours skip the conversion; otherwise the buffer is converted in place, before
  // flattening, so the blend with white happens on sRGB values.
  if (!cms::Profile::same_colors(source, srgb)) {
    auto transform = cms::Transform::with_options(
        source, srgb, cms::TransformOptions{cms::Intent::RelativeColorimetric, true, true});
    if (!transform) return std::unexpected(IoError::unsupported(transform.error().message()));
    transform->apply(std::span(buffer.pixels.data()->data(), buffer.pixels.size() * 4), 4);
  }

  std::vector<std::uint8_t> rgb;
  rgb.reserve(std::size_t{w} * h * 3);
  // NaN needs its own test because clamping lets it through, and casting it to a byte is
  // undefined.
  const auto unit = [](float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); };
  for (const compose::Rgba& px : buffer.pixels) {
    const float a = unit(px[3]);
    // Colour is weighted by alpha and white fills the rest: black at alpha 0.5 gives 0.5 * 255 +
    // 0.5 = 128, and alpha 0 gives 255.
    for (int c = 0; c < 3; ++c)
      rgb.push_back(static_cast<std::uint8_t>(std::min(std::floor((a * unit(px[c]) + (1 - a)) * 255.0f + 0.5f), 255.0f)));
  }
  auto image = codecs::Image::from_raw(w, h, codecs::ChannelLayout::Rgb, codecs::SampleType::U8, std::move(rgb));
  if (!image) return std::unexpected(IoError::codec(image.error()));
  codecs::EncodeOptions options;
  options.jpeg_quality = 80;
  auto jpeg = codecs::encode(*image, codecs::Format::Jpeg, options);
  if (!jpeg) return std::unexpected(IoError::codec(jpeg.error()));
  // The length is stored in a 32-bit field below, so a larger one would be cut short by the cast.
  if (jpeg->size() >= (std::uint64_t{1} << 32)) return std::unexpected(IoError::unsupported("image preview too large"));

  // Row size of the uncompressed 24-bit image, rounded up to a multiple of 4: a width of 150 needs
  // 450 bytes and gives 452.
  const std::uint32_t row_bytes = (w * 24 + 31) / 32 * 4;
  std::vector<std::uint8_t> data;
  put_u32(data, 1);
  put_u32(data, w);
  put_u32(data, h);
  put_u32(data, row_bytes);
  put_u32(data, row_bytes * h);
  put_u32(data, static_cast<std::uint32_t>(jpeg->size()));
  // Two 16-bit values, 24 and 1, complete the 28-byte header; the JPEG bytes must follow it
  // directly.
  data.insert(data.end(), {0, 24, 0, 1});
  data.insert(data.end(), jpeg->begin(), jpeg->end());
  return psd_export::resource(1036, std::move(data));
}

}  // namespace ostrel::io::psd_thumbnail
