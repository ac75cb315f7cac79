// Colour-managed conversions of whole flat images, a chunk of rows at a time.

#include <algorithm>

#include "flat/pixels.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/io/flat.hpp"

namespace ostrel::io::flat {
namespace {

using codecs::ChannelLayout;
using codecs::SampleType;

// Rows [y, y + n) of the image as normalised floats.
std::expected<std::vector<float>, IoError> rows_normalized(const codecs::Image& image, std::uint32_t y,
                                                           std::uint32_t n) {
  // The product is formed in 64 bits, as a wide row times its index can exceed 32. Rows y to y + n
  // must exist in the image's pixels.
  const std::uint64_t row = std::uint64_t{image.width} * codecs::bytes_per_pixel(image.layout, image.sample);
  const auto begin = image.pixels.begin() + static_cast<std::ptrdiff_t>(row * y);
  auto chunk = codecs::Image::from_raw(image.width, n, image.layout, image.sample,
                                       std::vector<std::uint8_t>(begin, begin + static_cast<std::ptrdiff_t>(row * n)));
  if (!chunk) return std::unexpected(IoError::codec(chunk.error()));
  return chunk->to_normalized();
}

// The image's own profile when it reads and describes the colour space of its pixels.
std::optional<ProfilePtr> embedded_of_space(const codecs::Image& image, cms::ColorSpace::Kind want) {
  if (!image.icc_profile) return std::nullopt;
  auto p = cms::Profile::parse(*image.icc_profile);
  // A profile that fails to parse or describes another space counts as absent. A Gray profile on
  // an RGB image, for instance, makes convert_rgb fall back to sRGB.
  if (!p || p->color_space.kind() != want) return std::nullopt;
  return std::make_shared<const cms::Profile>(std::move(*p));
}

// Fetches the transform through the cache, so converting many images between the same two profiles
// can reuse one. A failure becomes an unsupported error carrying the transform's message.
std::expected<cms::TransformPtr, IoError> link(const cms::Profile& source, const cms::Profile& destination,
                                               cms::Intent intent, bool black_point) {
  auto t = cms::transform::cached(source, destination, {intent, black_point, true});
  if (!t) return std::unexpected(IoError::unsupported(t.error().message()));
  return std::move(*t);
}

// Copies the size and metadata but not the ICC profile: the new pixels are in other colours, so
// each caller must set the profile that describes them.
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

// An empty result means there is nothing to convert: a profile is missing or both describe the
// same colours. The sample type is not changed then either, so the caller must still handle a
// differing one. Values are transformed in place with the image's channel count, so the
// destination needs as many colour channels as the source.
std::expected<std::optional<codecs::Image>, IoError> convert_from(const codecs::Image& image,
                                                                  const ProfilePtr& source,
                                                                  const ProfilePtr& destination, cms::Intent intent,
                                                                  bool black_point, SampleType sample) {
  if (!source || !destination) return std::nullopt;
  if (cms::Profile::same_colors(*source, *destination)) return std::nullopt;
  auto transform = link(*source, *destination, intent, black_point);
  if (!transform) return std::unexpected(transform.error());
  const std::uint32_t ch = codecs::channels(image.layout);
  // The size is counted in output samples, so too large a result is refused before any row is
  // converted. A 1000 by 1000 RGBA image going to 16 bits needs 8,000,000 bytes.
  const auto bytes = detail::image_bytes(image.width, image.height, std::uint64_t{ch} * codecs::bytes_per_sample(sample));
  if (!bytes) return std::unexpected(bytes.error());
  auto out = detail::reserve(*bytes);
  if (!out) return std::unexpected(out.error());
  // Clearing keeps the capacity, so the inserts below append from the start without reallocating.
  out->clear();
  // A chunk's rows fill CHUNK_BYTES as floats, whatever samples they come in.
  const std::uint32_t rows = detail::chunk_rows(std::uint64_t{image.width} * ch * sizeof(float));
  for (std::uint32_t y = 0; y < image.height; y += rows) {
    const std::uint32_t n = std::min(rows, image.height - y);
    auto values = rows_normalized(image, y, n);
    if (!values) return std::unexpected(values.error());
    (*transform)->apply(*values, ch);
    const std::vector<std::uint8_t> q = codecs::quantize(*values, sample);
    out->insert(out->end(), q.begin(), q.end());
  }
  codecs::Image converted = with_pixels(image, image.layout, sample, std::move(*out));
  // The pixels are now in the destination's colours, so its profile must replace the source's.
  converted.icc_profile = *destination->to_bytes();
  return converted;
}

std::expected<std::optional<codecs::Image>, IoError> convert_rgb(const codecs::Image& image,
                                                                 const ProfilePtr& destination, cms::Intent intent,
                                                                 bool black_point, SampleType sample) {
  if (codecs::without_alpha(image.layout) != ChannelLayout::Rgb) return std::nullopt;
  const auto source = embedded_of_space(image, cms::ColorSpace::Rgb);
  // Pixels without a usable profile of their own are read as sRGB.
  return convert_from(image, source ? *source : cms::Builtin(cms::Builtin::Srgb).profile(), destination, intent, black_point, sample);
}

// Works as convert_rgb does for grey layouts, with sGray as the assumed source; the intent is
// fixed at relative colorimetric without black point compensation.
std::expected<std::optional<codecs::Image>, IoError> convert_gray(const codecs::Image& image,
                                                                  const ProfilePtr& destination, SampleType sample) {
  if (codecs::without_alpha(image.layout) != ChannelLayout::Gray) return std::nullopt;
  const auto source = embedded_of_space(image, cms::ColorSpace::Gray);
  return convert_from(image, source ? *source : cms::Builtin(cms::Builtin::SGray).profile(), destination, cms::Intent::RelativeColorimetric, false, sample);
}

// Turns a CMYK image, with or without alpha, into sRGB tagged as such. The layout must be a CMYK
// one, since the channel counts are derived from its alpha alone. It cannot use convert_from,
// which keeps the layout, because four inks become three colours.
std::expected<codecs::Image, IoError> cmyk_image_to_srgb(const codecs::Image& image) {
  const bool alpha = codecs::has_alpha(image.layout);
  const std::uint32_t in_ch = alpha ? 5 : 4, out_ch = alpha ? 4 : 3;
  // Half floats come out as full floats; other sample types are kept.
  const SampleType sample = image.sample == SampleType::F16 ? SampleType::F32 : image.sample;

  const auto embedded = embedded_of_space(image, cms::ColorSpace::Cmyk);
  const ProfilePtr& srgb = cms::Builtin(cms::Builtin::Srgb).profile();
  auto transform = link(embedded ? **embedded : *cms::Builtin(cms::Builtin::CoatedCmyk).profile(), *srgb,
                        cms::Intent::RelativeColorimetric, true);
  if (!transform) return std::unexpected(transform.error());

  const std::uint64_t width_values = std::uint64_t{in_ch} * image.width;
  // Rows are counted by their size as floats, four bytes a value. A row of more than 8,388,608
  // values already exceeds 32 MiB in that form and goes alone.
  std::uint32_t rows = width_values > 8'388'608
                           ? 1
                           : static_cast<std::uint32_t>(std::max<std::uint64_t>(1, detail::CHUNK_BYTES / (width_values * 4)));
  // At least one row is kept so that the loop below always advances.
  rows = std::max<std::uint32_t>(1, std::min(rows, image.height));
  const std::uint64_t row_bytes = width_values * codecs::bytes_per_sample(image.sample);
  std::vector<std::uint8_t> out;
  std::vector<float> converted;
  for (std::uint32_t y = 0; y < image.height; y += rows) {
    const std::uint32_t n = std::min(rows, image.height - y);
    std::uint64_t end = 0;
    // This must come before rows_normalized, which forms iterators into the pixels from these
    // numbers. With 400-byte rows, y = 10 and n = 5 the end is 6000, so a buffer of 5900 bytes is
    // refused; a product that overflows is refused too.
    if (__builtin_mul_overflow(row_bytes, std::uint64_t{y} + n, &end) || end > image.pixels.size())
      return std::unexpected(IoError::unsupported("CMYK image data is shorter than its dimensions"));
    auto values = rows_normalized(image, y, n);
    if (!values) return std::unexpected(values.error());
    const std::size_t pixels = std::size_t{image.width} * n;
    // Sized anew for each chunk, so a shorter last one leaves no values of the chunk before to be
    // quantized. With alpha, 1000 pixels bring in 5000 values and give 4000.
    converted.resize(pixels * out_ch);
    (*transform)->convert_f32(*values, in_ch, converted, out_ch, true);
    const std::vector<std::uint8_t> q = codecs::quantize(converted, sample);
    out.insert(out.end(), q.begin(), q.end());
  }
  codecs::Image result = with_pixels(image, alpha ? ChannelLayout::Rgba : ChannelLayout::Rgb, sample, std::move(out));
  result.icc_profile = *srgb->to_bytes();
  return result;
}

}  // namespace ostrel::io::flat
