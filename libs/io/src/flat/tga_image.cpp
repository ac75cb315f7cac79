// Which alpha a flat file gets. A Targa holds one alpha channel at most, so the document's alpha
// channels, the image's transparency and the bits asked for decide together; every other format
// that holds alpha takes the channel a flat file's alpha opened as (a Targa's) for its alpha, when
// it is the document's one alpha channel and the picture is opaque. Any other channel (a saved
// selection) stays out of the file, named in a warning.

#include <fmt/format.h>

#include "flat/pixels.hpp"
#include "flat/samples.hpp"
#include "ostrel/base/enum_names.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/codecs/format.hpp"
#include "ostrel/io/flat.hpp"

namespace ostrel::io::flat {
namespace {

using codecs::ChannelLayout;
using codecs::SampleType;

// The opaque image with an alpha from the channel surface, or opaque without one.
std::expected<codecs::Image, IoError> with_alpha_from(const codecs::Image& image, const raster::Surface* channel) {
  // The layout gains an alpha next to its colours, while sample type and size stay those of the
  // input. The caller hands in an image whose own alpha is absent or already composited, since the
  // loop below copies the colour samples and nothing else.
  const ChannelLayout layout = codecs::with_alpha(image.layout);
  const auto bytes = detail::image_bytes(image.width, image.height, codecs::bytes_per_pixel(layout, image.sample));
  if (!bytes) return std::unexpected(bytes.error());
  auto out = detail::reserve(*bytes);
  if (!out) return std::unexpected(out.error());
  const std::size_t bps = codecs::bytes_per_sample(image.sample);
  const std::size_t colours = codecs::color_channels(image.layout);
  // An 8-bit RGB image has 3 bytes per pixel in and 4 out, so pixel 10 is read at byte 30 and
  // written at byte 40.
  const std::size_t in_bpp = codecs::bytes_per_pixel(image.layout, image.sample), out_bpp = (colours + 1) * bps;
  const std::uint32_t rows = detail::chunk_rows(std::uint64_t{image.width} * in_bpp);
  // A channel surface may store more than one component per pixel. The stride lets the loop take
  // the first component of each and step over the rest.
  const std::size_t channel_ch = channel ? channel->format().channels() : 1;
  std::vector<float> alpha;
  // The image is worked through in bands of rows, so that the float copy of the channel covers one
  // band at a time and not the whole picture. The last band may be shorter.
  for (std::uint32_t y = 0; y < image.height; y += rows) {
    const std::uint32_t n = std::min(rows, image.height - y);
    if (channel)
      channel->read_region_into(geom::Rect{0, static_cast<std::int32_t>(y), static_cast<std::int32_t>(image.width),
                                           static_cast<std::int32_t>(y + n)},
                                alpha);
    // The pixel index p restarts at 0 in each band, as does the alpha buffer. The image and the
    // output are whole pictures, so their offsets need the pixels of the earlier bands added.
    const std::size_t first = std::size_t{y} * image.width;
    samples::with_type(image.sample, [&](auto type) {
      constexpr SampleType S = decltype(type)::value;
      base::parallel_for_ranges(std::size_t{n} * image.width, 65536, [&](std::size_t begin, std::size_t end) {
        for (std::size_t p = begin; p < end; ++p) {
          const std::uint8_t* s = image.pixels.data() + (first + p) * in_bpp;
          std::uint8_t* d = out->data() + (first + p) * out_bpp;
          // Colours are copied byte for byte, without conversion, so they stay exact at every
          // sample type.
          std::memcpy(d, s, colours * bps);
          // With no channel every pixel gets 1.0, full opacity, converted to the image's own
          // sample type.
          samples::store<S>(channel ? alpha[p * channel_ch] : 1.0f, d + colours * bps);
        }
      });
    });
  }
  // The result is built field by field: anything that must survive into the written file has to be
  // carried over here.
  codecs::Image result;
  result.width = image.width;
  result.height = image.height;
  result.layout = layout;
  result.sample = image.sample;
  result.metadata = image.metadata;
  result.icc_profile = image.icc_profile;
  result.pixels = std::move(*out);
  return result;
}

// Two channels named A and B give "A", "B" with the quotes included. An empty list gives an empty
// string.
std::string quoted_names(std::span<const doc::AlphaChannel* const> channels) {
  std::string names;
  for (const doc::AlphaChannel* c : channels) names += (names.empty() ? "\"" : ", \"") + c->name + "\"";
  return names;
}

// A channel is read at the image's pixel positions, so both must cover the same canvas. The
// document's size is capped at 2147483647, the largest value the signed coordinates of a Rect can
// hold, before the two are compared.
std::expected<void, IoError> canvas_sized(const codecs::Image& image, const doc::Document& document) {
  if (image.width != std::min<std::uint32_t>(document.size.width, 2147483647u) ||
      image.height != std::min<std::uint32_t>(document.size.height, 2147483647u))
    return std::unexpected(IoError::unsupported("the composite and the alpha channel differ in size"));
  return {};
}

}  // namespace

namespace detail {

// Spot channels are left out, as they are no alpha. The pointers lead into the document's own
// channel list, so they hold only as long as the document lives and that list is not changed.
std::vector<const doc::AlphaChannel*> alpha_channels(const doc::Document& document) {
  std::vector<const doc::AlphaChannel*> channels;
  for (const doc::AlphaChannel& c : document.channels)
    if (!c.spot) channels.push_back(&c);
  return channels;
}

std::string channels_not_saved(std::span<const doc::AlphaChannel* const> channels, codecs::Format format) {
  return fmt::format("{} not saved in {}: {}", channels.size() == 1 ? "alpha channel" : "alpha channels",
                     base::enum_name(format), quoted_names(channels));
}

}  // namespace detail

using detail::alpha_channels;

bool has_alpha_channels(const doc::Document& document) { return !alpha_channels(document).empty(); }

// For formats other than Targa: the image comes back with the channel as its alpha, or unchanged
// with a warning that names what was left out.
std::expected<codecs::Image, IoError> channel_alpha(codecs::Image image, const doc::Document& document,
                                                    codecs::Format format, std::vector<std::string>& warnings) {
  const std::vector<const doc::AlphaChannel*> channels = alpha_channels(document);
  if (channels.empty()) return image;
  // All four conditions must hold: one channel, opened from a file's alpha, an opaque picture, and
  // a format that can store alpha. A selection saved by the user fails the second and is only
  // named in the warning.
  if (channels.size() == 1 && channels.front()->file_alpha && !codecs::has_alpha(image.layout) &&
      codecs::format::caps(format).alpha) {
    // A size mismatch is an error and not a warning, because the channel would otherwise be laid
    // over the wrong pixels.
    if (auto sized = canvas_sized(image, document); !sized) return std::unexpected(sized.error());
    return with_alpha_from(image, &channels.front()->surface);
  }
  warnings.push_back(detail::channels_not_saved(channels, format));
  return image;
}

std::expected<codecs::Image, IoError> tga_image(codecs::Image image, const doc::Document& document,
                                                std::optional<std::uint8_t> tga_bits,
                                                std::vector<std::string>& warnings) {
  // The test ignores alpha, so gray and gray with alpha both leave here unchanged. The bits asked
  // for have no effect on them beyond the warning.
  if (codecs::without_alpha(image.layout) == ChannelLayout::Gray) {
    if (tga_bits)
      warnings.push_back(fmt::format("{}-bit Targa applies to RGB images; the grayscale image is written as it is",
                                     *tga_bits));
    return image;
  }
  const std::vector<const doc::AlphaChannel*> channels = alpha_channels(document);
  const bool transparent = codecs::has_alpha(image.layout);

  // When no bits were asked for, the optional is empty, equals neither 24 nor 32, and the channels
  // and transparency decide.
  if (tga_bits == 24) {
    if (!channels.empty()) warnings.push_back("a 24-bit Targa has no alpha; not saved: " + quoted_names(channels));
    if (!transparent) return image;
    warnings.emplace_back("transparency composited over white; a 24-bit Targa has no alpha");
    return matte_over_white(image);
  }
  if (channels.size() >= 2) {
    warnings.emplace_back("Targa holds one alpha channel; with several, none was written (as in Photoshop)");
    if (transparent) return image;
    // An opaque picture still gets an alpha here, filled with full opacity, whereas a transparent
    // one keeps its own.
    return with_alpha_from(image, nullptr);
  }
  // A single channel takes the alpha whether or not it came from a file, unlike in channel_alpha,
  // and it also wins over the picture's transparency.
  if (channels.size() == 1) {
    if (auto sized = canvas_sized(image, document); !sized) return std::unexpected(sized.error());
    if (transparent) {
      warnings.emplace_back("transparency composited over white; the alpha channel is the Targa's alpha");
      // The matte must come before the channel is attached. with_alpha_from copies colours without
      // looking at the old alpha, so half-transparent pixels would otherwise keep their unblended
      // colours.
      auto matted = matte_over_white(image);
      if (!matted) return std::unexpected(matted.error());
      image = std::move(*matted);
    }
    return with_alpha_from(image, &channels.front()->surface);
  }
  // No channels are left at this point. A transparent picture already has its alpha, and an opaque
  // one gets a solid alpha only when 32 bits were asked for.
  if (transparent || tga_bits != 32) return image;
  return with_alpha_from(image, nullptr);
}

}  // namespace ostrel::io::flat
